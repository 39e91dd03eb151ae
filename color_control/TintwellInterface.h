// The interface of the colour-classification control, libtintwell.so, as its host sees it.
//
// A host links the library (pkg-config orbalon-tintwell, or CMake Orbalon::tintwell) or
// opens it with dlopen, checks TintwellInterfaceVersion, and calls the factory with its own
// window and an event sink. The control lives until Release(). Palettes are R, G, B per
// entry; the lookup table has one palette index per 5-6-5 cell:
//   lut[(r >> 3) * 2048 + (g >> 2) * 32 + (b >> 3)]
//
// What the host provides: C++17 or later; the shared wxWidgets 3.2 (GTK) the library
// links, with a wx GUI application made and its toolkit started (wxIMPLEMENT_APP, or
// wxEntryStart) before InitClassify, whose dialog is a wx window: without one InitClassify
// answers FALSE and touches no toolkit. hostWindow is a wxWindow* (the dialog becomes its
// child) or null. Every call, event and dialog message runs on the host's GUI thread. The
// library's calls never show a message box: a call that fails answers FALSE and
// TintwellLastError says why; only the open dialog speaks to the user. The dialog keeps
// its settings (Hueflock.dat) in the user's data folder ($XDG_DATA_HOME/OrbalonData);
// SetLanguageAndHelpPath names the folder the help files are read from.
//
// Registration (DllRegisterServer) writes $XDG_DATA_HOME/OrbalonData/Controls/Tintwell.reg,
// whose control class section names the library (Library=, an absolute path) for hosts that
// find the control by registration. Such a host loads only a regular file that belongs to
// the user or to root and that no one else may write.
#pragma once
#if __cplusplus < 201703L
#error "TintwellInterface.h needs C++17 or later (-std=c++17)"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using TwBool = int32_t;  // TRUE 1, FALSE 0, as the dispatch methods answer
inline constexpr TwBool kTwTrue = 1;
inline constexpr TwBool kTwFalse = 0;

// Dispatch ids of the methods and events, looked up by name for hosts that call by name.
struct TintwellDispatchEntry {
  int32_t dispid;
  const char* name;
};
inline constexpr TintwellDispatchEntry kTintwellMethods[] = {
    {1, "InitClassify"},          {2, "GetPalette"},
    {3, "SetPalette"},            {4, "SetNumberOfColors"},
    {5, "BuildHistogram"},        {6, "SetCursorToSelectCurrentColor"},
    {7, "SetCurrentColor"},       {8, "SetCursorToAreaMerge"},
    {9, "MergeAreaToCurrentColor"}, {10, "RunClassify"},
    {11, "SetScannerLut"},        {12, "SetLanguageAndHelpPath"},
};
inline constexpr TintwellDispatchEntry kTintwellEvents[] = {
    {-600, "Click"},
    {1, "PaletteModified"},
    {2, "HueflockDlgClosed"},
    {3, "DisplayUsingRGB"},
    {4, "DisplayUsingPalette"},
    {5, "RequestCurrentColor"},
    {6, "CancelRequestCurrentColor"},
    {7, "RequestMergeArea"},
    {8, "CancelRequestMergeArea"},
};
enum TintwellEventId : int32_t {
  kEvClick = -600,
  kEvPaletteModified = 1,
  kEvHueflockDlgClosed = 2,
  kEvDisplayUsingRGB = 3,
  kEvDisplayUsingPalette = 4,
  kEvRequestCurrentColor = 5,
  kEvCancelRequestCurrentColor = 6,
  kEvRequestMergeArea = 7,
  kEvCancelRequestMergeArea = 8,
};
// The dispatch id of a method (or event) by its name; -1 when the control has none of that
// name. Looked up here, in the host, so that a host needs nothing of the library for it.
namespace tintwell_detail {
template <size_t N>
constexpr int32_t FindDispatchId(const TintwellDispatchEntry (&table)[N], const char* name) {
  if (!name) return -1;
  for (const auto& e : table)
    if (std::string_view(e.name) == name) return e.dispid;
  return -1;
}
}  // namespace tintwell_detail
inline int32_t TintwellMethodId(const char* name) { return tintwell_detail::FindDispatchId(kTintwellMethods, name); }
inline int32_t TintwellEventId(const char* name) { return tintwell_detail::FindDispatchId(kTintwellEvents, name); }

// What the control reports. The pointers of PaletteModified are the control's own
// buffers, valid for the call: a sink copies them.
class _DTintwellEvents {
public:
  virtual void Click() {}
  virtual void PaletteModified(const uint8_t* /*pPal*/, uint32_t /*iNbrColorsInPal*/,
                               const uint8_t* /*pScannerLUT*/) {}
  virtual void HueflockDlgClosed(uint32_t /*ulClosedState: 1 OK, 2 Cancel*/) {}
  virtual void DisplayUsingRGB() {}
  virtual void DisplayUsingPalette() {}
  virtual void RequestCurrentColor() {}
  virtual void CancelRequestCurrentColor() {}
  virtual void RequestMergeArea() {}
  virtual void CancelRequestMergeArea() {}

protected:
  virtual ~_DTintwellEvents() = default;
};

class _DTintwell {
public:
  // FALSE when the dialog cannot be made (one is open already, or the host runs no wx
  // application); TintwellLastError says which.
  virtual TwBool InitClassify() = 0;
  virtual std::array<uint8_t, 768> GetPalette() = 0;
  virtual TwBool SetPalette(const uint8_t* pPal) = 0;
  virtual TwBool SetNumberOfColors(int16_t sNbr) = 0;
  // pLines: lLines lines of lLineWid pixels each, packed with no padding between lines;
  // a pixel is 3 bytes, red, green, blue in that order (8 bits each).
  virtual TwBool BuildHistogram(const uint8_t* pLines, int32_t lLineWid, int32_t lLines) = 0;
  virtual TwBool SetCursorToSelectCurrentColor() = 0;
  virtual TwBool SetCurrentColor(uint8_t bPalIdx) = 0;
  virtual TwBool SetCursorToAreaMerge() = 0;
  virtual TwBool MergeAreaToCurrentColor(const uint32_t* pArrMergeIdx) = 0;
  virtual TwBool RunClassify(TwBool fEdit) = 0;
  virtual TwBool SetScannerLut(const uint8_t* pLut) = 0;
  // FALSE when the folder holds no Tintwell<id>.hlp: help then falls back to
  // Tintwell9.hlp, and the dialog tells the user when help is asked for.
  virtual TwBool SetLanguageAndHelpPath(uint16_t usLanguageID, const char* pszHelpPath) = 0;

  // Connection points: every advised sink gets every event, in the order advised.
  virtual void Advise(_DTintwellEvents* sink) = 0;
  virtual void Unadvise(_DTintwellEvents* sink) = 0;
  // Destroys the control (and its dialog, when open).
  virtual void Release() = 0;

protected:
  virtual ~_DTintwell() = default;
};

// The exports of libtintwell.so, by name for dlsym.
inline constexpr uint32_t kTintwellInterfaceVersion = 1;
inline constexpr const char* kTintwellVersionExport = "TintwellInterfaceVersion";
inline constexpr const char* kTintwellFactoryExport = "TintwellCreateControl";
using TintwellVersionFn = uint32_t (*)();
// hostWindow: the wxWindow* the dialog is made a child of (may be null); sink may be null.
using TintwellFactoryFn = _DTintwell* (*)(void* hostWindow, _DTintwellEvents* sink);
using ExportedSetScannerLutFn = TwBool (*)(const uint8_t* pLut);
using ExportedSetPaletteFn = TwBool (*)(const uint8_t* pPal);
using DllRegisterServerFn = uint32_t (*)();

// The same exports, for a host that links the library instead of opening it.
#define TINTWELL_API __attribute__((visibility("default")))
extern "C" {
TINTWELL_API uint32_t TintwellInterfaceVersion();
TINTWELL_API _DTintwell* TintwellCreateControl(void* hostWindow, _DTintwellEvents* sink);
// Give the latest control made a scanner lookup table or a palette; FALSE when none was made.
TINTWELL_API TwBool ExportedSetScannerLut(const uint8_t* pLut);
TINTWELL_API TwBool ExportedSetPalette(const uint8_t* pPal);
// Write (remove) the registration file that names this library in the data folder's
// Controls folder; 0 on success.
TINTWELL_API uint32_t DllRegisterServer();
TINTWELL_API uint32_t DllUnregisterServer();
// Why the latest call of this thread that answered FALSE failed; "" when it did not.
TINTWELL_API const char* TintwellLastError();
}
