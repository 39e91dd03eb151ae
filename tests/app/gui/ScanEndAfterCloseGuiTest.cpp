// A network scan whose scanner starts answering nonsense part way through ends with boxes
// that say so. The scan's document goes while a box is up (as when the program is ended
// then): what the scan's end still has queued for that document (its final height, the last
// band, the redrawn view) must find the document gone and leave it be. Run under the
// sanitizer build, a write into the freed record is reported there.
#include <gtest/gtest.h>
#include <wx/docview.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/EngineHostGui.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "scanning/kelvane/KelvaneFunctions.h"
#include "scanning/kelvane/KelvaneScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/kelvane/NetworkScanner.h"

namespace {

using namespace orb::page_ids;
using orb::sim::KelvaneConfigFor;
using orb::sim::SimKelvane;

// Every box is answered OK; the first one closes every document before it is answered.
class ClosingBoxes : public wxModalDialogHook {
 public:
  explicit ClosingBoxes(wxDocManager* manager) : manager_(manager) { Register(); }
  ~ClosingBoxes() override { Unregister(); }
  std::vector<std::string> texts;
  size_t documentsAtFirstBox = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    texts.push_back(box ? box->GetMessage().utf8_string() : dialog->GetTitle().utf8_string());
    if (texts.size() == 1) {
      documentsAtFirstBox = manager_->GetDocumentsVector().size();
      for (wxDocument* d : manager_->GetDocumentsVector()) {
        if (auto* doc = dynamic_cast<COrbalonDoc*>(d)) doc->SetDiscardChanges(true);
      }
      manager_->CloseDocuments(true);
    }
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  wxDocManager* manager_;
};

class ScanEndAfterClose : public orbtest::FrameScanFixture {
 protected:
  // The next scan: an uncompressed grey TIFF of `width` x `length` (hundredths of an inch)
  // into the test's folder. Returns the scan page, which has read the settings again.
  CScanToolsPropPage* SetGreyScan(int32_t width, int32_t length, const char* resolution) {
    orb::SetTextField(ScanSettings.OutputFileName, (data_.path() / "Scan-0001.tif").string());
    ScanSettings.ColourMode = 3;
    ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = width;
    ScanSettings.CustomLength = length;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, resolution);
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    if (page) page->OnSetActive();
    return page;
  }
};

TEST_F(ScanEndAfterClose, TheScansLastWorkLeavesTheClosedDocumentBe) {
  auto config = KelvaneConfigFor(2, "KelvaneRu Scanner", 21);
  // Part way through the sheet every read is refused: the peer has turned to nonsense.
  std::shared_ptr<SimKelvane> sim;
  std::atomic<int> reads{0};
  config.afterEscape = [&](int32_t code) {
    if (code == orb::kelvane::kEscReadData && ++reads == 6 && sim)
      sim->InjectFault(orb::kelvane::kEscReadData, orb::sim::KelvaneFault::Fail, 100000);
  };
  sim = std::make_shared<SimKelvane>(config);
  auto server = orb::kelvane::test::ServeOnNetwork(sim);
  ASSERT_TRUE(server->Running()) << server->Error();
  orb::gui::InstallEngineHost();
  ASSERT_TRUE(StartFrame(true));
  ASSERT_EQ(ScanSettings.ScannerType, 80);
  orbtest::PumpUntil([] { return false; }, 50);

  CScanToolsPropPage* page = SetGreyScan(800, 1100, "300 dpi");
  ASSERT_TRUE(page);

  ClosingBoxes boxes(manager_);
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([&] {
    return !boxes.texts.empty() && !frame_->KelvaneControl().Scanning() && (AppStatus.load() & 3) == 0;
  }, 60000)) << "status " << AppStatus.load() << ", reads " << reads.load();
  orbtest::PumpUntil([] { return false; }, 100);
  // The scan had its document when the scanner failed; nothing brought it back.
  EXPECT_EQ(boxes.documentsAtFirstBox, 1u);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_GE(reads.load(), 6);
  const std::string said = boxes.texts.front();
  EXPECT_NE(said.find("read error"), std::string::npos) << said;
  // The scanner goes after the frame: the frame's status poll would say it was lost.
  frame_->Destroy();
  orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000);
  frame_ = nullptr;
}

// Every box is answered OK; the documents open while each is up are counted.
class CountingBoxes : public wxModalDialogHook {
 public:
  explicit CountingBoxes(wxDocManager* manager) : manager_(manager) { Register(); }
  ~CountingBoxes() override { Unregister(); }
  std::vector<std::string> texts;
  std::vector<size_t> documents;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    texts.push_back(box ? box->GetMessage().utf8_string() : dialog->GetTitle().utf8_string());
    documents.push_back(manager_->GetDocumentsVector().size());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  wxDocManager* manager_;
};

// A network scan that fails before anything arrives leaves no document, neither after its
// message nor behind it.
TEST_F(ScanEndAfterClose, AScanThatFailsAtItsStartLeavesNoDocument) {
  struct Case {
    const char* name;
    int32_t escape;
    orb::sim::KelvaneFault fault;
  } const cases[] = {
      {"window refused", orb::kelvane::kEscSetWindow, orb::sim::KelvaneFault::Fail},
      {"link dropped at the start", orb::kelvane::kEscStartScan, orb::sim::KelvaneFault::Drop},
      {"first read refused", orb::kelvane::kEscReadData, orb::sim::KelvaneFault::Fail},
  };
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(2, "KelvaneRu Scanner", 21));
  auto server = orb::kelvane::test::ServeOnNetwork(sim);
  ASSERT_TRUE(server->Running()) << server->Error();
  orb::gui::InstallEngineHost();
  ASSERT_TRUE(StartFrame(true));
  ASSERT_EQ(ScanSettings.ScannerType, 80);
  orbtest::PumpUntil([] { return false; }, 50);
  CountingBoxes boxes(manager_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScanToolsPropPage* page = SetGreyScan(400, 400, "100 dpi");
    ASSERT_TRUE(page);
    boxes.texts.clear();
    boxes.documents.clear();
    sim->ClearFaults();
    sim->InjectFault(c.escape, c.fault, 100000);
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([&] {
      return !boxes.texts.empty() && !frame_->KelvaneControl().Scanning() && (AppStatus.load() & 3) == 0;
    }, 60000)) << "status " << AppStatus.load();
    orbtest::PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(manager_->GetDocumentsVector().empty());
    for (size_t i = 0; i < boxes.texts.size(); ++i)
      EXPECT_EQ(boxes.documents[i], 0u) << "behind \"" << boxes.texts[i] << "\"";
    sim->ClearFaults();
  }
  frame_->Destroy();
  orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000);
  frame_ = nullptr;
}

}  // namespace
