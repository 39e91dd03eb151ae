// Not a plant: the typed ways to the pages, the frame and a workflow's document compile with
// the flags the plants are compiled with, so each plant fails for its own fault.
#include "app/ScanDecision.h"
#include "app/gui/FrameParts.h"
#include "app/gui/OrbalonDoc.h"
#include "common/gui/AppMessage.h"
#include "tools/gui/sheet/ToolsPropPages.h"

COrbalonDoc* AsDoc(orb::DocHandle d) { return static_cast<COrbalonDoc*>(d); }

void Typed(CFrameParts& frame, orb::DocHandle d) {
  if (CToolHostPage* host = frame.ToolsPage()) host->EnableTools();
  if (wxWindow* main = orb::gui::MainWindow()) main->Refresh();
  orb::PostAppMessage(g_hToolsPage.load(), WM_TOOL_ENABLE);
  AsDoc(d)->UpdateTitle();
}
