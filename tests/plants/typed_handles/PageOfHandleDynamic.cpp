// Planted: the same helper asking the run-time type instead.
#include "common/Messages.h"
#include "tools/gui/sheet/ToolsPropPages.h"

CToolHostPage* PageOf(orb::WindowHandle h) { return dynamic_cast<CToolHostPage*>(h); }

void Plant() {
  if (CToolHostPage* host = PageOf(g_hOtherToolsPage.load())) host->EnableTools();
}
