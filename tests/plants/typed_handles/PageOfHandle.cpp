// Planted: a helper that turns a page's message handle back into the page.
#include "common/Messages.h"
#include "tools/gui/sheet/ToolsPropPages.h"

CToolHostPage* PageOf(orb::WindowHandle h) { return static_cast<CToolHostPage*>(static_cast<wxEvtHandler*>(h)); }

void Plant() {
  if (CToolHostPage* host = PageOf(g_hToolsPage.load())) host->EnableTools();
}
