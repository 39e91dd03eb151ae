#include "scanning/kelvane/KelvaneScanControl.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/PaletteFile.h"
#include "engine/Settings.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "engine/quantise/Quantise.h"
#include "scanning/ResolutionList.h"
#include "scanning/ScanSession.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"

namespace orb::kelvane {
namespace {

using std::chrono::milliseconds;

// How long a stopped network scan's end may take to reach the scanner, on its link or a new
// one: with the read's grace, a stop ends the scan within two seconds whatever the peer does.
constexpr milliseconds kStopEndWithin{1000};

}  // namespace

struct KelvaneScanControl::ReadWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool stopped = false;
};

namespace {

using ReadWatch = KelvaneScanControl::ReadWatch;

// Reads a scan's blocks through the connection object: the data, then the status, whose
// third value 1 says the scanner has reached the end of the medium.
class KelvaneReader final : public ScanBlockReader {
 public:
  KelvaneReader(CKelvaneScanner& scanner, int32_t lineSize, std::shared_ptr<ReadWatch> watch = nullptr)
      : k_(scanner), lineSize_(lineSize), watch_(std::move(watch)) {
    if (watch_) k_.ScanSaysLoss(true);
  }
  ~KelvaneReader() override {
    if (watch_) k_.ScanSaysLoss(false);
  }

  ReadCompleteType Read(uint8_t* buffer, int32_t requested, int32_t* returned) override {
    *returned = 0;
    if (statusFailed_) return READ_FAILED;
    if (ended_) return READ_END_OF_MEDIUM;
    if (!watch_) return ReadBlock(buffer, requested, returned);
    {
      std::lock_guard lock(watch_->mutex);
      // A stop before the read: none is started, so the end goes out on the open link.
      if (watch_->stopped) return READ_NO_DATA;
      watch_->reading = true;
    }
    const ReadCompleteType r = ReadBlock(buffer, requested, returned);
    {
      std::lock_guard lock(watch_->mutex);
      watch_->reading = false;
    }
    watch_->changed.notify_all();
    return r;
  }
  // A stop tells the scanner with EndScan on the link the scan ran on. Only when the read
  // had to be cut off, or the end is not answered, does it go out on a new connection: the
  // scanner is told either way, within the stop's time. A network scanner reached neither
  // way has stopped answering: the scan says so at its end. An EndScan the scanner refuses
  // changes nothing for this scan, which has ended either way; the next scan's window
  // command starts it afresh.
  void Stop(ScanEnd why) override {
    if (why != ScanEnd::Stopped) return;
    if (k_.GetConnectionKind() != ConnectionKind::Network) {
      (void)k_.EndScan();
      return;
    }
    (void)k_.EndScanWithin(kStopEndWithin);
    lostAtStop_ = k_.ConnectionLost();
  }
  // EndScan is the last command of every scan; it restarts the status poll.
  void Finished() override {
    (void)k_.EndScan();
    if (watch_) k_.ScanSaysLoss(false);
  }
  // A network scanner whose connection went down in the scan: one message says so, with what
  // was kept and what to do, in place of the scanner error the failed read would show.
  bool SayFailure(ScanEnd why, int32_t lines, ScanHost& host) override {
    if (!watch_ || !k_.ConnectionLost()) return false;
    if (why == ScanEnd::Stopped && !lostAtStop_) return false;
    const LossText said = SayLoss(k_.LossFault(), lines > 0);
    std::vector<MessageArg> args{k_.NetworkAddress(), k_.NetworkPort()};
    if (said.seconds > 0) args.emplace_back(said.seconds);
    if (lines > 0) args.emplace_back(int64_t{lines});
    host.ShowMessage(said.stringId, MessageIcon::Exclamation, args);
    return true;
  }

 private:
  ReadCompleteType ReadBlock(uint8_t* buffer, int32_t requested, int32_t* returned) {
    const uint32_t want = static_cast<uint32_t>(std::max(requested, 0));
    uint32_t got = 0;
    // A read may bring part of a line: the rest of it is read at once, so lines never slip.
    while (got < want) {
      uint32_t n = 0;
      if (!k_.ReadData(buffer + got, want - got, &n)) return READ_MEDIUM_ERROR;
      if (n == 0) break;
      got += std::min(n, want - got);
      if (got % static_cast<uint32_t>(lineSize_) == 0) break;
    }
    got -= got % static_cast<uint32_t>(lineSize_);
    if (got == 0) return READ_NO_DATA;
    *returned = static_cast<int32_t>(got);
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    if (!k_.GetStatus(&s0, &s1, &s2, &s3))
      statusFailed_ = true;  // this block is kept; the next read reports the failure
    else if (s2 == 1)
      ended_ = true;
    return READ_COMPLETE;
  }

  CKelvaneScanner& k_;
  int32_t lineSize_;
  std::shared_ptr<ReadWatch> watch_;
  bool ended_ = false;
  bool statusFailed_ = false;
  bool lostAtStop_ = false;
};

// The block of the palette pre-scan: whole lines within 1 MB (the whole image when smaller),
// at most 98 lines.
int32_t PreScanBlockLines(int32_t length, int64_t lineBytes) {
  int64_t lines = kMaxBlockBytes / std::max<int64_t>(lineBytes, 1);
  lines = std::min<int64_t>(lines, length);
  return static_cast<int32_t>(std::clamp<int64_t>(lines, 1, kMaxBlockLines));
}

}  // namespace

LossText SayLoss(const orb::net::PeerFault& fault, bool linesKept) {
  using Kind = orb::net::PeerFault::Kind;
  switch (fault.kind) {
    case Kind::TimedOut:
      return {linesKept ? kStrSilentDuringScan : kStrSilentAtScanStart, std::max<int64_t>(1, (fault.value + 999) / 1000)};
    case Kind::Closed:
      return {linesKept ? kStrClosedDuringScan : kStrClosedAtScanStart, 0};
    case Kind::Oversized:
      return {linesKept ? kStrNoReplyDuringScan : kStrNoReplyAtScanStart, 0};
    case Kind::None:
    case Kind::NotReached:
    case Kind::Refused:
      break;
  }
  return {linesKept ? kStrLostDuringScan : kStrLostAtScanStart, 0};
}

KelvaneScanControl::KelvaneScanControl(CKelvaneScanner& scanner, ScanHost& host)
    : scanner_(scanner), host_(host) {}

KelvaneScanControl::~KelvaneScanControl() {
  if (pipeline_) pipeline_->Join();
  for (auto& p : retired_) p->Join();
  if (stopWatch_.joinable()) stopWatch_.join();
}

void KelvaneScanControl::StopScan() {
  // Only the read thread talks to the scanner during a scan: it sends EndScan itself, on the
  // link the scan runs on, once the read under way has ended. A network scanner's read that
  // does not end within the grace (a scanner that trickles its answer) is cut off by
  // dropping the connection; the read thread then ends the scan on a new one.
  if (!pipeline_ || pipeline_->Finished()) return;
  pipeline_->RequestStop();
  if (!readWatch_) return;
  {
    std::lock_guard lock(readWatch_->mutex);
    readWatch_->stopped = true;
  }
  if (stopWatch_.joinable()) return;  // the first stop's watch is still on it
  stopWatch_ = std::thread([this, watch = readWatch_, grace = stopGrace] {
    std::unique_lock lock(watch->mutex);
    if (!watch->changed.wait_for(lock, grace, [&] { return !watch->reading; })) scanner_.AbortTransfer();
  });
}

bool KelvaneScanControl::EnsureConnected() {
  if (scanner_.EnsureConnected()) return true;
  host_.ShowMessage(kStrNotReachable, MessageIcon::Exclamation,
                    {scanner_.NetworkAddress(), scanner_.NetworkPort()});
  return false;
}

bool KelvaneScanControl::IsPaperPresent() {
  uint8_t first = 0, second = 0;
  return scanner_.GetMediaFlags(&first, &second) && second != 0;
}

PaperSensed KelvaneScanControl::SensePaper() {
  uint8_t first = 0, second = 0;
  if (scanner_.GetMediaFlags(&first, &second)) return second ? PaperSensed::Present : PaperSensed::Absent;
  if (scanner_.GetConnectionKind() != ConnectionKind::Network) return PaperSensed::Absent;
  // The scanner went before the status poll noticed. Marked lost here, the poll does not say
  // it again after the message below.
  scanner_.NoteUnanswered();
  if (scanner_.EnsureConnected() && scanner_.GetMediaFlags(&first, &second))
    return second ? PaperSensed::Present : PaperSensed::Absent;
  scanner_.NoteUnanswered();
  host_.ShowMessage(kStrNotReachable, MessageIcon::Exclamation,
                    {scanner_.NetworkAddress(), scanner_.NetworkPort()});
  return PaperSensed::NotAnswered;
}

void KelvaneScanControl::RestartPoll() {
  // EndScan starts the status poll again after a window command stopped it, so the scan
  // button stays alive after a start that failed. The scanner may refuse it (nothing was
  // started): the poll is started again all the same.
  (void)scanner_.EndScan();
}

bool KelvaneScanControl::Ready() { return scanner_.WaitReadyInSetup(); }

ScanArea KelvaneScanControl::AutoSize(const ScanSettingsRecord& s) {
  // An output that is cut at the paper's end scans to it; otherwise the scanner measures
  // the length first.
  const int32_t flag = (!s.OutputIsPlainTiff && !s.NoPadOutput) ? 1 : 0;
  int32_t width = 0, length = 0;
  // A size the scanner could not measure leaves the width 0: the start then ends on the
  // empty area's message.
  (void)scanner_.GetAreaSize(flag, &width, &length);
  // The scanner is given until it is ready again after measuring. One that does not come
  // ready refuses the window that follows, which ends the start with its message.
  (void)scanner_.WaitReady();
  return ScanArea{width, flag == 1 ? length : kToEndOfPaper, 0, 0};
}

bool KelvaneScanControl::MakeAutoPalette(int32_t width, int32_t length, int32_t colourMode) {
  ScanSettingsRecord& s = host_.Settings().scan;
  host_.ProgressBegin(kStrAutoPaletteCaption, s.SizeMode == 0 ? 100 : std::max(length, 1));
  length = std::min(length, 65536);
  if (!scanner_.SetWindow(width, length, 100, kModeColour)) {
    host_.ProgressEnd();
    host_.ShowMessage(kStrSetWindowFailed, MessageIcon::Error);
    return false;
  }
  // As for a scan (SendParameters), the window is checked and the scanner must come ready
  // after each command; the tuning commands' own results are not checked.
  bool ready = Ready();
  if (ready) {
    (void)scanner_.SetGamma(s.ScanBrightness, s.BlackLevel, s.WhiteLevel, s.GammaRed);
    ready = Ready();
  }
  if (ready) {
    (void)scanner_.SetPaperHandling(3);
    ready = Ready();
  }
  if (ready) {
    (void)scanner_.SetSpeed(2);
    ready = Ready();
  }
  if (!ready) {
    host_.ProgressEnd();
    RestartPoll();
    host_.ShowMessage(kStrInvalidScanParameters, MessageIcon::None);
    return false;
  }
  CancelFlag.store(0);
  if (!scanner_.StartScan()) {
    host_.ProgressEnd();
    RestartPoll();
    return false;
  }

  const int64_t lineBytes = 3 * int64_t{width};
  const int32_t blockLines = PreScanBlockLines(length, lineBytes);
  std::vector<uint8_t> buffer(static_cast<size_t>(lineBytes) * static_cast<size_t>(blockLines));
  auto quantiser = std::make_unique<CQuantise>();
  int32_t received = 0;
  bool endSent = false;
  KelvaneReader reader(scanner_, static_cast<int32_t>(lineBytes));
  while (received < length) {
    host_.PumpMessages();
    if (CancelFlag.load() && !endSent) {
      // The scanner stops delivering; what it still sends is read. A refused EndScan leaves
      // the reads to end at the length asked for.
      (void)scanner_.EndScan();
      endSent = true;
    }
    const int32_t lines = std::min(blockLines, length - received);
    int32_t got = 0;
    if (reader.Read(buffer.data(), static_cast<int32_t>(lines * lineBytes), &got) != READ_COMPLETE) break;
    const int32_t gotLines = static_cast<int32_t>(got / lineBytes);
    quantiser->AddPixels(buffer.data(), gotLines, width);
    received += gotLines;
    for (int32_t i = 0; i < gotLines; ++i) host_.ProgressStep();
  }
  buffer = {};

  // A pre-scan cut short by Esc, or one that saw nothing, has no palette to offer.
  bool ok = !CancelFlag.load() && received > 0;
  if (ok) ok = SaveAutoPalette(*quantiser, colourMode, 2);
  quantiser.reset();
  host_.ProgressEnd();
  // The palette is made by now. A scanner that does not come ready, or refuses the end,
  // refuses the real scan's window next, which ends the start with its message.
  (void)scanner_.WaitReady();
  (void)scanner_.EndScan();
  return ok;
}

KelvaneScanControl::Sent KelvaneScanControl::SendParameters(const KelvanePlan& k) {
  const ScanPlan& p = k.scan;
  // The window is checked, and the scanner must come ready after each command (within the
  // ready wait's limit). The left offset, gamma, paper handling, threshold and speed results
  // are not: they tune a scan the scanner can make with its own values, and models differ in
  // which they take.
  if (k.sendLeftOffset) (void)scanner_.SetLeftOffsetMode(k.leftOffsetOn);
  if (!scanner_.SetWindow(p.widthPx, p.heightPx, p.xDpi, k.modeCode)) return Sent::WindowRefused;
  if (!Ready()) return Sent::NotReady;
  (void)scanner_.SetGamma(k.gammaOffset, k.gammaLow, k.gammaHigh, k.gamma);
  if (!Ready()) return Sent::NotReady;
  (void)scanner_.SetPaperHandling(k.paperHandling);
  if (!Ready()) return Sent::NotReady;
  if (k.sendThreshold) {
    (void)scanner_.SetThreshold(k.thresholdAdaptive, k.threshold, k.thresholdWindow,
                                k.thresholdDynamic);
    if (!Ready()) return Sent::NotReady;
  }
  host_.WaitCursor(true);
  (void)scanner_.SetSpeed(k.speed);
  return Ready() ? Sent::Sent : Sent::NotReady;
}

bool KelvaneScanControl::StartScan(ImageState* image) {
  if (!image) return false;
  if (!RetireFinishedPipeline(pipeline_, retired_)) return false;
  // The last stop's watch has seen its read end (or cut it off) by now, within its grace.
  if (stopWatch_.joinable()) stopWatch_.join();
  readWatch_.reset();
  ScanSession session(*this, host_);
  session.splitPageNames = splitPageNames;
  session.agreedReplacements = replace_.Take();
  session.stageFactory = stageFactory;
  return session.Start(image, pipeline_);
}

// ----- the family's part of a scan start ------------------------------------------------

std::optional<ScanArea> KelvaneScanControl::MeasureArea(const ScanSettingsRecord& s) { return AutoSize(s); }

bool KelvaneScanControl::PaletteScan(const ScanArea& area, int32_t colourMode) {
  if (area.width <= 200) {
    host_.WaitCursor(false);
    host_.ShowMessage(kStrEmptyArea, MessageIcon::Error);
    return false;
  }
  if (!MakeAutoPalette(area.width - area.width % 4, area.length, colourMode)) return false;
  // See AutoSize: a scanner that does not come ready refuses the window that follows.
  (void)scanner_.WaitReady();
  return true;
}

std::optional<ScanPlan> KelvaneScanControl::Plan(const ScanPlanInput& in, PlanError* error) {
  auto plan = MakeKelvaneScanPlan(in, error);
  if (!plan) return std::nullopt;
  plan_ = *plan;
  return plan_.scan;
}

void KelvaneScanControl::ApplyToSettings(ScanSettingsRecord& s) {
  if (plan_.leftOffsetModeToOne) s.LeftOffsetMode = 1;
}

bool KelvaneScanControl::Configure(const std::vector<uint8_t>& lookup, PlanError* error) {
  lookup_ = lookup;
  const Sent sent = SendParameters(plan_);
  if (sent == Sent::Sent) return true;
  // A refused window restarts the status poll itself; after an accepted one the poll is
  // stopped until EndScan.
  if (sent == Sent::NotReady) RestartPoll();
  *error = PlanError{kStrInvalidScanParameters, {}, MessageIcon::None};
  return false;
}

bool KelvaneScanControl::Start() {
  if (!scanner_.StartScan()) return false;
  // The older models need time after the start before their first block is asked for. This
  // stays a pause: the ready question says nothing of when the first block is there, and an
  // empty first block ends the reading.
  host_.GetClock().Sleep(milliseconds(plan_.startBeforeBuffers ? 2000 : 20));
  return true;
}

void KelvaneScanControl::CompleteSetup(ScanPipelineSetup& setup, ImageState&) {
  const KelvanePlan& k = plan_;
  setup.oneBitTransfer = k.packedBits;
  setup.linesPerBlock = k.linesPerBlock;
  setup.noDataLimit = 1;  // a block of nothing ends the reading
  const int32_t lineSize = k.packedBits ? k.scanLineBytes / 8 : k.scanLineBytes;
  if (scanner_.GetConnectionKind() == ConnectionKind::Network) readWatch_ = std::make_shared<ReadWatch>();
  setup.reader = std::make_unique<KelvaneReader>(scanner_, lineSize, readWatch_);
  setup.paletteLookup = std::move(lookup_);
}

void KelvaneScanControl::Abandon(bool) { RestartPoll(); }

}  // namespace orb::kelvane
