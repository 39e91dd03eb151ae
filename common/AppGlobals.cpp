/*
 * Defines the shell's process-wide values; flags read across threads are atomics, all starting at
 * zero.
 */
#include "common/AppGlobals.h"

std::string g_szAppTitle;
std::atomic<uint8_t> g_bBatchMode{0};
std::string g_szBatchFile;
std::atomic<uint8_t> g_bBatchScanInterrupted{0};
std::atomic<uint8_t> g_bScannerPresent{0};
std::string g_scanFamilyTag;
std::atomic<int32_t> g_bMouseButtonDown{0};
OutputFormatListIds g_outputFormatListIds;
