#include "scanning/ScsiScanControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <fstream>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "engine/ImageState.h"
#include "engine/PaletteFile.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/ScanOutput.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "engine/filters/FilterChain.h"
#include "engine/quantise/Quantise.h"
#include "platform/Bytes.h"
#include "platform/Files.h"
#include "platform/TempNames.h"
#include "scanner_library/trennic.h"

namespace orb {
namespace {

// The scanner's own word on its last failure: the sense code it answered with (additional
// sense code and qualifier), or the library's kind of failure when there was none.
std::string ScannerErrorText(CTrennic& scanner) {
  char text[64];
  const ErrorTrennicType kind = scanner.GetLastTrennicError();
  if (kind == TRENNIC_SCSI_ERROR) {
    const unsigned code = scanner.GetLastTrennicScsiError();
    std::snprintf(text, sizeof text, "sense %02X/%02X", code >> 8, code & 0xFFu);
  } else {
    std::snprintf(text, sizeof text, "failure %d", static_cast<int>(kind));
  }
  return text;
}

}  // namespace

ScsiScanControl::ScsiScanControl(CTrennic& scanner, ScanHost& host)
    : scanner_(scanner), host_(host), mover_(scanner, host) {}

ScsiScanControl::~ScsiScanControl() {
  if (pipeline_) pipeline_->Join();
  for (auto& p : retired_) p->Join();
  mover_.Join();
}

IdentifyResult ScsiScanControl::Identify() {
  return IdentifyScsiScanner(scanner_, host_.Settings().scan);
}

void ScsiScanControl::StopScan() {
  if (!pipeline_ || pipeline_->Finished()) return;
  pipeline_->RequestStop();
  // The scanner may be holding a READ back: the stop goes to it now, not after that read
  // returns (the library takes a stop from another thread while a read is pending).
  // A scanner that has just ended the scan by itself refuses the stop: the read thread's
  // own end is reported then.
  if (!pipeline_->ReadingDone()) (void)scanner_.StopScan();
}
void ScsiScanControl::SendTables(const ScanPlan& plan) {
  std::vector<uint8_t> table(4097);
  for (const ScanCommand& c : plan.commands) {
    if (c.kind != ScanCommand::Kind::LoadTrcTable) continue;
    table[0] = static_cast<uint8_t>(c.a0);
    BuildGammaTable12To8(c.gamma, table.data() + 1);
    // A tone table tunes the pre-scan; a model that refuses it scans with its own (see
    // Configure).
    (void)scanner_.LoadTrcTable(table.data());
  }
}
bool ScsiScanControl::StartScan(ImageState* image) {
  if (!image) return false;
  if (!RetireFinishedPipeline(pipeline_, retired_)) return false;
  ScanSession session(*this, host_);
  session.splitPageNames = splitPageNames;
  session.agreedReplacements = replace_.Take();
  session.stageFactory = stageFactory;
  session.trace = trace;
  return session.Start(image, pipeline_);
}

// ----- the family's part of a scan start ------------------------------------------------

std::optional<ScanArea> ScsiScanControl::MeasureArea(const ScanSettingsRecord& s) {
  _WINDOWSIZES a{};
  a.Top = s.AreaTop;
  // A width pre-scan that could not start leaves the area empty: the start ends on it.
  if (AutoSizePass(a) == PassStart::WindowRefused) return std::nullopt;
  return ScanArea{a.Width, a.Length, a.Left, a.Top};
}

bool ScsiScanControl::PaletteScan(const ScanArea& area, int32_t colourMode) {
  return PreScanPass(area.width, area.length, colourMode);
}

std::optional<ScanPlan> ScsiScanControl::Plan(const ScanPlanInput& in, PlanError* error) {
  auto plan = MakeScanPlan(in, error);
  if (plan) plan_ = *plan;
  return plan;
}

bool ScsiScanControl::Configure(const std::vector<uint8_t>& lookup, PlanError* error) {
  // The window and a palette scan's colour table are the commands the scan cannot do
  // without. The others tune a scan the
  // scanner can also make with its own defaults, and several models refuse some of them
  // (no adaptive threshold, no fractional speed, no staging position, no RGB control): their
  // results are left aside, as every model has always been driven.
  using K = ScanCommand::Kind;
  const ScanPlan& p = plan_;
  for (const ScanCommand& c : p.commands) {
    switch (c.kind) {
      case K::LoadColorTranslationTable: {
        // The scanner turns colours into palette indices by this table: one that refused it
        // would deliver indices of another palette, an image of wrong colours with no word.
        std::vector<uint8_t> table = lookup;  // the library's call takes a table it may change
        if (!scanner_.LoadColorTranslationTable(table.data())) {
          *error = PlanError{kStrColourTableRefused, ScannerErrorText(scanner_)};
          return false;
        }
        break;
      }
      case K::SetIAT:
        (void)scanner_.SetIAT(c.a0, 0, 255, 255, static_cast<unsigned char>(c.a1));
        break;
      case K::SetWindow:
        if (!scanner_.SetWindow(p.window, static_cast<unsigned char>(c.a0), c.a1 != 0)) {
          *error = PlanError{kStrSetWindowFailed, {}};
          return false;
        }
        break;
      case K::SetFractionalSpeed:
        (void)scanner_.SetFractionalSpeed(c.a0);
        break;
      case K::LoadTrcTable: {
        std::vector<uint8_t> table(4097);
        table[0] = static_cast<uint8_t>(c.a0);
        BuildGammaTable12To8(c.gamma, table.data() + 1);
        (void)scanner_.LoadTrcTable(table.data());
        break;
      }
      case K::SetPaperStagingPosition:
        (void)scanner_.SetPaperStagingPosition(static_cast<short>(c.a0));
        break;
      case K::RGBControl:
        (void)scanner_.RGBControl(static_cast<RGBControlType>(c.a0));
        break;
      case K::StartScan:
        break;  // Start()
    }
  }
  return true;
}

bool ScsiScanControl::Start() { return scanner_.StartScan(); }

void ScsiScanControl::CompleteSetup(ScanPipelineSetup& setup, ImageState& image) {
  const ScanPlan& p = plan_;
  const ScanSettingsRecord& s = host_.Settings().scan;
  setup.scanner = &scanner_;
  setup.oneBitTransfer = p.oneBitTransfer;
  setup.paperEndTest = s.SizeMode == 0 && s.PaperEndDetection == 1 && p.customLength == kToEndOfPaper;
  setup.autoSize = CurrentAutoSize();
  if (p.paletteMode) {
    const int entries = p.colourMode == 2 ? 16 : 256;
    setup.colourTable.assign(static_cast<size_t>(entries) * 4, 0);
    for (int i = 0; i < entries; ++i) {
      setup.colourTable[i * 4 + 0] = static_cast<uint8_t>(image.palette[i].blue);
      setup.colourTable[i * 4 + 1] = static_cast<uint8_t>(image.palette[i].green);
      setup.colourTable[i * 4 + 2] = static_cast<uint8_t>(image.palette[i].red);
    }
  }
}

void ScsiScanControl::Abandon(bool started) {
  // A started scanner is stopped; one that was only configured takes the next window as is.
  // A stop the scanner refuses leaves it to end the scan by itself; the next start's window
  // finds out whether it can scan again.
  if (started) (void)scanner_.StopScan();
}

ScsiScanControl::PassStart ScsiScanControl::AutoSizePass(_WINDOWSIZES& area) {
  ScanSettingsRecord& s = host_.Settings().scan;
  host_.ProgressBegin(kStrAutoSizeCaption, 30);
  const bool cutLater = s.OutputIsPlainTiff || s.NoPadOutput;
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = 100;
  w.UpperLeftX = 0;
  w.UpperLeftY = s.PaperEndDetection == 1 ? std::max(area.Top - 50, 0) : 0;
  w.Width = s.MaxWidth;
  w.Length = cutLater ? 300 : kToEndOfPaper;
  w.ImageComposition = 2;
  w.BitsPerPixel = 8;
  w.Flags = 131;
  w.Vendor[5] = s.PaperEndDetection == 1 ? 0 : 48;
  if (!scanner_.SetWindow(w, 0, false)) {
    host_.ProgressEnd();
    host_.ShowMessage(kStrSetWindowFailed, MessageIcon::Error);
    return PassStart::WindowRefused;
  }
  // The speed and the tone table tune the pre-scan; a model that refuses them scans with
  // its own (see Configure).
  const int m = s.ModelCode;
  (void)scanner_.SetFractionalSpeed((m == 17 || m == 20 || m == 21 || m == 22) ? 2 : 1);
  std::vector<uint8_t> table(4097);
  table[0] = 0;
  BuildGammaTable12To8(1.0, table.data() + 1);
  (void)scanner_.LoadTrcTable(table.data());

  const int32_t lineBytes = std::max(s.MaxWidth, 1);
  std::vector<uint8_t> buffer(1048576);
  const int32_t linesPerRead = std::max<int32_t>(1, static_cast<int32_t>(buffer.size() / lineBytes));
  if (static_cast<size_t>(lineBytes) > buffer.size()) buffer.resize(static_cast<size_t>(lineBytes));
  ReplaceAutoSize(new CAutoSize(lineBytes, 100));
  CAutoSize* detector = CurrentAutoSize();

  if (!scanner_.StartScan()) {
    host_.ProgressEnd();
    return PassStart::NotStarted;
  }
  for (int i = 0; i < 10; ++i) host_.ProgressStep();
  int64_t received = 0;
  int noData = 0;
  bool edgesDone = false;
  bool reading = true;
  while (reading && received < w.Length) {
    host_.PumpMessages();
    const int64_t want = std::min<int64_t>(linesPerRead, w.Length - received);
    DataTransferType t{};
    t.RequestedBytes = static_cast<int32_t>(want * lineBytes);
    t.Buffer = buffer.data();
    t.ReturnedBytes = 0;
    const ReadCompleteType r = scanner_.ReadData(&t);
    const int64_t got = std::clamp(t.ReturnedBytes, 0, t.RequestedBytes) / lineBytes;
    reading = false;  // a value the library does not define ends the pass too
    auto take = [&] {
      for (int64_t i = 0; i < got; ++i) {
        if (received + i < CAutoSize::kCapacity) detector->AddLine(buffer.data() + i * lineBytes);
      }
      received += got;
      if (!edgesDone && received >= CAutoSize::kCapacity) {
        edgesDone = true;
        for (int i = 0; i < 10; ++i) host_.ProgressStep();
        detector->DetectEdges();
        int32_t left = -1, right = -1;
        detector->WidenEdges(&left, &right);
        area.Width = right - left;
        area.Length = kToEndOfPaper;
        area.Left = left;
        if (s.PaperEndDetection != 1) area.Top = 0;
      }
    };
    switch (r) {
      case READ_COMPLETE:
        take();
        reading = true;
        break;
      case READ_END_OF_MEDIUM:
        take();
        // The scanner that reported the end may have stopped already and refuse the stop.
        (void)scanner_.StopScan();
        break;
      case READ_NO_DATA:
        if (++noData >= 21) break;
        host_.GetClock().Sleep(std::chrono::milliseconds(20));
        reading = true;
        break;
      case READ_FAILED:
      case READ_MEDIUM_ERROR:
      case READ_NOT_WHOLE_LINES:
        reading = false;
        break;
    }
  }
  // A sheet that ended before the edges could be measured still gets a length.
  if (!edgesDone) area.Length = kToEndOfPaper;
  if (!cutLater) area.Length = static_cast<int32_t>(received);
  Load(true);
  host_.ProgressEnd();

  const int32_t le = detector->LeftEdge(), re = detector->RightEdge();
  if (le < 0 || re < 0) {
    host_.ShowMessage(le < 0 && re < 0 ? kStrNoEdges : (le < 0 ? kStrNoLeftEdge : kStrNoRightEdge),
                      MessageIcon::Error);
    area.Width = s.MaxWidth;
    area.Left = 0;
  }
  return PassStart::Ran;
}

bool ScsiScanControl::PreScanPass(int32_t width, int32_t length, int32_t colourMode) {
  ScanSettingsRecord& s = host_.Settings().scan;
  host_.ProgressBegin(kStrPreScanCaption, std::max(length, 1));
  Load(true);
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = 100;
  int32_t ulx = host_.Settings().scanWindow.Left;
  ulx = (ulx + 15) / 16 * 16;
  if (ulx == 0 && s.LeftOffsetMode == 1) ulx = 1;
  else if (ulx == 1 && s.LeftOffsetMode == 0) ulx = 0;
  w.UpperLeftX = ulx;
  w.UpperLeftY = host_.Settings().scanWindow.Top;
  w.Width = width;
  w.Length = length;
  w.Brightness = s.ScanBrightness;
  w.ImageComposition = 5;
  w.BitsPerPixel = 24;
  w.Flags = 131;
  w.Vendor[5] = 48;
  if (!scanner_.SetWindow(w, 0, false)) {
    host_.ProgressEnd();
    host_.ShowMessage(kStrSetWindowFailed, MessageIcon::Error);
    return false;
  }
  // Tuning, as in AutoSizePass.
  const int m = s.ModelCode;
  (void)scanner_.SetFractionalSpeed((m == 17 || m == 20 || m == 21 || m == 22) ? 2 : 1);
  ScanPlan tones;
  if (s.GammaRed == s.GammaGreen && s.GammaRed == s.GammaBlue) {
    tones.commands.push_back({ScanCommand::Kind::LoadTrcTable, 0, 0, s.GammaRed});
  } else {
    tones.commands.push_back({ScanCommand::Kind::LoadTrcTable, 1, 0, s.GammaRed});
    tones.commands.push_back({ScanCommand::Kind::LoadTrcTable, 2, 0, s.GammaGreen});
    tones.commands.push_back({ScanCommand::Kind::LoadTrcTable, 3, 0, s.GammaBlue});
  }
  SendTables(tones);

  const int64_t lineBytes = 3 * int64_t{std::max(width, 1)};
  std::vector<uint8_t> buffer(std::max<size_t>(1048576, static_cast<size_t>(lineBytes)));
  const int64_t linesPerRead = std::max<int64_t>(1, static_cast<int64_t>(buffer.size()) / lineBytes);
  auto quantiser = std::make_unique<CQuantise>();

  if (!scanner_.StartScan()) {
    host_.ProgressEnd();
    return false;
  }
  CancelFlag.store(0);
  int64_t received = 0;
  int noData = 0;
  bool ok = true;
  bool stopSent = false;
  while (received < length) {
    host_.PumpMessages();
    if (CancelFlag.load() && !stopSent) {
      // A refused stop leaves the reads to end at the length asked for.
      (void)scanner_.StopScan();
      stopSent = true;
    }
    DataTransferType t{};
    t.RequestedBytes = static_cast<int32_t>(std::min<int64_t>(linesPerRead, length - received) * lineBytes);
    t.Buffer = buffer.data();
    t.ReturnedBytes = 0;
    const ReadCompleteType r = scanner_.ReadData(&t);
    bool reading = false;  // a value the library does not define ends the pre-scan too
    switch (r) {
      case READ_COMPLETE:
      case READ_END_OF_MEDIUM: {
        // The lines that came with the end of the medium are the sheet's colours too.
        const int64_t got = std::clamp(t.ReturnedBytes, 0, t.RequestedBytes) / lineBytes;
        if (got > 0) quantiser->AddPixels(buffer.data(), static_cast<int>(got), width);
        received += got;
        for (int64_t i = 0; i < got; ++i) host_.ProgressStep();
        reading = r == READ_COMPLETE && got > 0;
        break;
      }
      case READ_NO_DATA:
        if (++noData >= 21 || CancelFlag.load()) {
          ok = false;
          reading = false;
          break;
        }
        host_.GetClock().Sleep(std::chrono::milliseconds(20));
        reading = true;
        break;
      case READ_FAILED:
        host_.GetClock().Sleep(std::chrono::milliseconds(20));
        if (scanner_.GetLastTrennicError() == TRENNIC_SCSI_ERROR) {
          host_.GetClock().Sleep(std::chrono::milliseconds(20));
        } else {
          host_.ShowMessage(kStrScanThreadTimedOut, MessageIcon::None, {int64_t{received}});
        }
        ok = false;
        reading = false;
        break;
      case READ_MEDIUM_ERROR:
      case READ_NOT_WHOLE_LINES:
        // The pre-scan cannot go on (retrying would never end).
        ok = false;
        reading = false;
        break;
    }
    if (!reading) break;
  }
  // A pre-scan that was cancelled, or that saw nothing, has no colours to build a palette from.
  if (CancelFlag.load() || received == 0) ok = false;

  if (ok) ok = SaveAutoPalette(*quantiser, colourMode, 0);
  quantiser.reset();
  Load(true);
  host_.ProgressEnd();
  return ok;
}

bool ScsiScanControl::IsPaperPresent() { return IsPaperPresentScsi(scanner_, host_.GetClock()); }
void ScsiScanControl::ApplyStaging() { ApplyPaperStaging(scanner_, host_.Settings().scan); }
void ScsiScanControl::ApplyTransport() { ApplyPaperTransport(scanner_, host_.Settings().scan); }
void ScsiScanControl::Unload(bool synchronous) { mover_.Unload(host_.Settings().scan, synchronous); }
void ScsiScanControl::Load(bool synchronous) { mover_.Load(host_.Settings().scan, synchronous); }

}  // namespace orb
