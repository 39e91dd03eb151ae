#include "app/gui/ToolDocumentHostGui.h"

#include <wx/app.h>
#include <wx/docview.h>
#include <wx/window.h>

#include "app/gui/OrbalonDoc.h"
#include "app/gui/ProgressDlg.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "tools/gui/ToolPage.h"

ImageState* ToolDocumentHostGui::ActiveImage() {
  COrbalonDoc* d = Doc();
  return d ? d->WorkingImage() : nullptr;
}

void ToolDocumentHostGui::SetWorkingImage(ImageState* image) {
  if (COrbalonDoc* d = Doc()) d->Image().SetWorking(image);
}

void ToolDocumentHostGui::UpdateView(int hint) {
  COrbalonDoc* d = Doc();
  COrbalonView* v = d ? d->View() : nullptr;
  if (!v) return;
  v->UpdateView(hint);
  if (v->Canvas()) v->Canvas()->Update();
}

void ToolDocumentHostGui::FileChanged() {
  COrbalonDoc* d = Doc();
  if (d && d->ReloadFromFile()) {
    UpdateView(orb::tools::kViewHintWholeImage);
  } else {
    UpdateView(orb::tools::kViewHintRepaint);
  }
}

void ToolDocumentHostGui::ImageChanged() {
  if (COrbalonDoc* d = Doc()) d->UpdateTitle();
  orb::SendAppMessage(g_hThumbDlg.load(), WM_THUMB_REFRESH);
  if (CToolPage::s_refreshHosts) CToolPage::s_refreshHosts();
}

PixelRect ToolDocumentHostGui::RegionShown(const ImageState& image) {
  COrbalonDoc* d = Doc();
  COrbalonView* v = d ? d->View() : nullptr;
  // The active view starts a state for the image when it has none yet: it then watches the
  // image and hears the region it is to keep.
  return v ? v->Shown(image).region : ToolDocumentHost::RegionShown(image);
}

std::unique_ptr<orb::tools::IApplyProgress> ToolDocumentHostGui::MakeProgress(int captionId, int lines) {
  class Progress final : public orb::tools::IApplyProgress {
   public:
    explicit Progress(std::unique_ptr<orb::ProgressReporter> r) : r_(std::move(r)) {}
    void Step(int lines) override {
      for (int i = 0; i < lines && r_; ++i) r_->Step();
    }

   private:
    std::unique_ptr<orb::ProgressReporter> r_;
  };
  wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return std::make_unique<Progress>(orb::gui::DocumentProgressFactory(parent)(captionId, lines));
}

COrbalonDoc* ToolDocumentHostGui::Doc() {
  // While the main frame goes, its documents' windows go with it before the documents do: a
  // refresh still pending then (a preset loaded on a posted message) reaches no document.
  wxWindow* frame = orb::gui::MainWindow();
  if (frame && (frame->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(frame))) return nullptr;
  wxDocManager* m = wxDocManager::GetDocumentManager();
  return m ? dynamic_cast<COrbalonDoc*>(m->GetCurrentDocument()) : nullptr;
}
