/*
 * Simulates a SCSI scanner that answers command blocks. Execute holds the mutex and applies any
 * injected fault; otherwise Dispatch picks a handler by opcode, which checks lengths and fields,
 * updates state and returns a status with fixed-format sense, and every command is logged. A scan
 * needs SET WINDOW, then SCAN, which sizes lines and camera segments, then READs that render
 * window lines on demand, pace them and finish with end-of-medium sense and the sheet ejected.
 * Diagnostic pages run as timed or polled jobs whose completion updates calibration and alignment
 * state. Test hooks under the same mutex inject failures, stalls, paper moves and outcomes, and
 * read state back.
 */
#include "platform/sim/SimScanner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace orb::sim {

namespace pt = orb::passthru;

namespace {

// Big-endian readers for CDB and parameter fields, e.g. BE16 of {0x01, 0x2C} is 300; PutBE32
// writes the same layout back.
uint32_t BE16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t BE24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Each sense value is a key, an additional code and a qualifier; keys 0x05 and 0x02 are the
// standard illegal request and not ready.
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kInvalidCdbField{0x05, 0x24, 0x00};
constexpr Sense kInvalidParamField{0x05, 0x26, 0x00};
constexpr Sense kSequenceError{0x05, 0x2C, 0x00};
constexpr Sense kNoMedium{0x02, 0x3A, 0x00};

// Model data as the simulated firmware knows it.
const std::vector<SimModel> kSimModels = {
    {"TESTZK", 400, 21600, 3, 0, 99}, {"TK2231", 600, 14400, 2, 1},    {"TR8835", 508, 21336, 3, 1},
    {"TK3362", 800, 22404, 3, 1},     {"TK5804", 800, 21600, 3, 0, 3}, {"TR9014", 508, 21336, 3, 0, 3},
    {"TR9166", 800, 33600, 5, 0, 3},  {"TR5578", 508, 31496, 5, 0, 3}, {"TR6729", 400, 21600, 3, 1},
    {"TR9020", 508, 21336, 3, 0, 3},  {"TR6641", 300, 14400, 2, 1},    {"TR8857", 400, 16800, 3, 1},
    {"TR8846", 300, 12600, 2, 1},     {"TK7402", 400, 14400, 2, 1},    {"WQ331Z", 400, 14400, 2, 0, 3},
    {"TK7403", 400, 14400, 2, 0, 3},  {"HALD21", 400, 14400, 2, 1},    {"HALD22", 400, 14400, 3, 0, 3},
    {"HALD23", 600, 14400, 2, 0, 3},  {"HALD24", 600, 21600, 3, 0, 3}, {"HALD26", 400, 9600, 2, 0, 3},
    {"TK7190", 200, 7200, 1, 0, 3},   {"TK7191", 200, 7200, 1, 0, 3},  {"VM538+", 400, 15750, 3, 0, 1},
    {"VM447+", 400, 15750, 3, 0, 1},  {"VM538", 300, 10500, 2, 0, 1},  {"VM512", 300, 10500, 2, 0, 1},
    {"VM629", 400, 15750, 3, 0, 1},   {"VM615", 400, 15750, 3, 0, 1},
};

}  // namespace

const std::vector<SimModel>& SimModels() { return kSimModels; }

// Compares case-insensitively and only at equal length, so "tk2231" finds TK2231 but "TK22" finds
// nothing; returns the first match or null.
const SimModel* FindSimModel(std::string_view product) {
  for (const auto& m : kSimModels) {
    std::string_view key = m.product;
    if (key.size() != product.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(key[i])) ==
             std::toupper(static_cast<unsigned char>(product[i]));
    if (same) return &m;
  }
  return nullptr;
}

// A listed model with a non-zero series returns that series; any other product falls back to byte
// 36, e.g. 0x10 gives series 3 and 0 gives series 2.
int SimSeries(std::string_view product, uint8_t byte36) {
  // The product field is blank-padded; the table's keys are not.
  while (!product.empty() && (product.back() == ' ' || product.back() == '\0')) product.remove_suffix(1);
  const SimModel* m = FindSimModel(product);
  if (m && m->series != 0) return m->series;
  return byte36 != 0 ? 3 : 2;
}

// Copies the model's identity and optics into a SimScannerConfig; every other field keeps the
// value SimScannerConfig starts with.
SimScannerConfig ConfigForModel(const SimModel& model) {
  SimScannerConfig c;
  c.product = model.product;
  c.byte36 = model.byte36;
  c.opticalDpi = model.opticalDpi;
  c.pixelsAtOptical = model.pixelsAtOptical;
  c.cameras = model.cameras;
  // A model's service steps take as long as a real scanner's take, give or take:
  // dark and light normalisation, front/back and left/right alignment.
  c.diagnosticMs = {{0x85, 6000}, {0x84, 12000}, {0x91, 15000}, {0xA2, 20000}};
  return c;
}

SimScanner::SimScanner(SimScannerConfig config) : config_(std::move(config)) {
  // Each configured service step starts with its duration and no forced failure;
  // SetDiagnosticDuration can replace these later.
  for (const auto& [page, ms] : config_.diagnosticMs) diagDurations_[page] = {ms, false};
  // Tone tables start as the plain 12-bit to 8-bit cut.
  for (auto& t : tone_)
    for (int i = 0; i < 4096; ++i) t[i] = static_cast<uint8_t>(i >> 4);
}

// Clears scanning and stalling and wakes waiting READs, so a thread blocked in
// WaitWhileStalledLocked finds its release condition true.
SimScanner::~SimScanner() {
  std::lock_guard lock(mutex_);
  scanning_ = false;
  stallReads_ = false;
  readCv_.notify_all();
}

// Builds an error result with fixed-format sense (0x70). E.g. residue 100 with ili gives byte 0
// 0xF0 and byte 2 key|0x20, with the residue big-endian in bytes 3-6 and additional length 10.
SimScanner::Result SimScanner::Check(Sense s, uint32_t residue, bool ili, bool eom,
                                     bool residueValid) const {
  Result r;
  r.status = pt::kStatusError;
  // Valid: the residue in bytes 3-6 means something.
  r.sense[0] = static_cast<uint8_t>(0x70 | (residue || residueValid ? 0x80 : 0));
  r.sense[2] = static_cast<uint8_t>((s.key & 0x0F) | (ili ? 0x20 : 0) | (eom ? 0x40 : 0));
  PutBE32(r.sense + 3, residue);
  r.sense[7] = 10;
  r.sense[12] = s.asc;
  r.sense[13] = s.ascq;
  return r;
}

// mutex_ is held for the whole command; only READ's stall wait and its pacing release it. Every
// command, faulted or not, is appended to the log with its outcome.
SimScanner::Result SimScanner::Execute(const uint8_t* cdb, int cdbLength,
                                       pt::Direction direction, uint8_t* data,
                                       uint32_t dataLength, uint32_t timeLimitMs) {
  std::unique_lock lock(mutex_);
  CommandRecord rec;
  rec.cdb.assign(cdb, cdb + std::max(cdbLength, 0));
  rec.direction = direction;
  rec.dataLength = dataLength;
  // Outgoing data is copied before dispatch so the log keeps what the host sent.
  if (direction == pt::Direction::Out && data) rec.dataOut.assign(data, data + dataLength);

  Result r;
  bool faulted = false;
  // With no CDB the opcode is taken as 0xFF for fault matching.
  const uint8_t opcode = cdbLength > 0 ? cdb[0] : 0xFF;
  // Faults are tried in the order they were added. Each matching fault counts down, and the first
  // to reach zero fires and is removed; e.g. FailCommand(3, s, -1) fails the third command from
  // then on.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->opcode != -1 && it->opcode != opcode) continue;
    // Parameter faults compare CDB bytes 4-5, where SEND carries its parameter number.
    if (it->parameter != -1 && (cdbLength < 6 || static_cast<int>(BE16(cdb + 4)) != it->parameter)) continue;
    if (--it->remaining == 0) {
      // Nothing moves: a command with data reports all of it as residue.
      r = Check(it->sense, direction == pt::Direction::None ? 0 : dataLength);
      faults_.erase(it);
      faulted = true;
      break;
    }
  }
  if (!faulted) r = Dispatch(cdb, cdbLength, direction, data, dataLength, timeLimitMs, lock);

  rec.transferred = r.transferred;
  rec.status = r.status;
  // Only the key, code and qualifier are logged; a success logs whatever Result's sense bytes hold
  // by default.
  rec.sense = Sense{static_cast<uint8_t>(r.sense[2] & 0x0F), r.sense[12], r.sense[13]};
  log_.push_back(std::move(rec));
  return r;
}

SimScanner::Result SimScanner::Dispatch(const uint8_t* cdb, int cdbLength, pt::Direction,
                                        uint8_t* data, uint32_t dataLength,
                                        uint32_t timeLimitMs, std::unique_lock<std::mutex>& lock) {
  if (cdbLength < 6) return Check(kInvalidCdbField);
  const uint8_t op = cdb[0];
  // Opcodes below 0x20 are treated as 6-byte commands and the rest as 10-byte ones, so a READ
  // (0x28) with an 8-byte CDB is rejected as an invalid field.
  const int expected = op < 0x20 ? 6 : 10;
  if (cdbLength != expected) return Check(kInvalidCdbField);
  switch (op) {
    case 0x00:
      // The next turSenseCount_ TEST UNIT READY commands report turSense_; after that they succeed
      // again.
      if (turSenseCount_ > 0) {
        --turSenseCount_;
        return Check(turSense_);
      }
      return Result{};
    case 0x12: return Inquiry(cdb, data, dataLength);
    case 0x24: return SetWindow(cdb, data, dataLength);
    case 0x2A: return Send(cdb, data, dataLength);
    case 0x1B: {
      // A SCAN with a non-zero transfer length in bytes 2-4 needs a buffer; a zero length needs
      // none.
      if (BE24(cdb + 2) > 0 && (!data || dataLength < 1)) return Check(kInvalidCdbField);
      return StartScan();
    }
    case 0x28: {
      Result r = Read(cdb, data, dataLength, timeLimitMs, lock);
      // Pacing comes after the data is copied and may unlock, so stop and stall controls can run
      // during the wait.
      PaceLocked(r.transferred, lock);
      return r;
    }
    case 0x31: return ObjectPosition(cdb);
    case 0x1D: return SendDiagnostic(cdb, data, dataLength);
    case 0x1C: return ReceiveDiagnostic(cdb, data, dataLength);
    case 0x3C: return ReadBuffer(cdb, data, dataLength);
    case 0x3B: return WriteBuffer(cdb, data, dataLength);
    default: return Check(kInvalidOpcode);
  }
}

// Builds a 96-byte inquiry answer: additional length 91, vendor, product and revision padded with
// spaces, and the model bytes at 36-37. It copies the smallest of the allocation length, the
// buffer size and 96.
SimScanner::Result SimScanner::Inquiry(const uint8_t* cdb, uint8_t* data, uint32_t dataLength) {
  uint8_t inq[96] = {};
  inq[0] = config_.peripheralType;
  inq[2] = 2;
  inq[3] = 2;
  inq[4] = sizeof inq - 5;
  auto put = [&](int at, const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) inq[at + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
  };
  put(8, config_.vendor, 8);
  put(16, config_.product, 16);
  put(32, config_.revision, 4);
  inq[36] = config_.byte36;
  inq[37] = config_.byte37;
  uint32_t n = std::min<uint32_t>({cdb[4], dataLength, sizeof inq});
  if (n && data) std::memcpy(data, inq, n);
  Result r;
  r.transferred = n;
  return r;
}

// The length in CDB bytes 6-8 must cover at least one 56-byte window, and only those first 56
// bytes are kept.
SimScanner::Result SimScanner::SetWindow(const uint8_t* cdb, const uint8_t* d,
                                         uint32_t dataLength) {
  const uint32_t len = BE24(cdb + 6);
  if (len < 56 || !d || dataLength < len) return Check(kInvalidCdbField);
  // Bytes 6-7 of the data must read 0x30, or the parameters are rejected.
  if (BE16(d + 6) != 0x30) return Check(kInvalidParamField);
  // A window cannot change while a scan runs; the old one stays.
  if (scanning_) return Check(kSequenceError);
  SimWindow w;
  w.valid = true;
  w.raw.assign(d, d + 56);
  w.xRes = static_cast<int>(BE16(d + 10));
  w.yRes = static_cast<int>(BE16(d + 12));
  w.upperLeftX = static_cast<int>(BE32(d + 14));
  w.upperLeftY = static_cast<int>(BE32(d + 18));
  w.width = static_cast<int>(BE32(d + 22));
  w.length = static_cast<int>(BE32(d + 26));
  w.brightness = d[30];
  w.threshold = d[31];
  w.composition = d[33];
  w.bitsPerPixel = d[34];
  w.flags = d[37];
  w.option = d[40];
  std::memcpy(w.stitchAlign, d + 42, 4);
  w.cameraStitch = d[46];
  w.libraryStitches = d[47];
  std::memcpy(w.vendor, d + 48, 6);
  w.vendorLast = d[55];
  // The checks run after parsing, and window_ is replaced only once all of them pass, so a
  // rejected window leaves the previous one in force.
  if (w.xRes <= 0 || w.yRes <= 0 || w.width <= 0 || w.length <= 0)
    return Check(kInvalidParamField);
  if (w.bitsPerPixel != 1 && w.bitsPerPixel != 4 && w.bitsPerPixel != 8 && w.bitsPerPixel != 24)
    return Check(kInvalidParamField);
  // As the real models: compositions 0 (line art) to 5 (colour), and a window inside the
  // sheet width the model scans.
  if (w.composition > 5 || !InsideScanWidth(w)) return Check(kInvalidParamField);
  PlaceWindowRows(w);
  window_ = std::move(w);
  Result r;
  r.transferred = len;
  return r;
}

// Returns true when the model's optics are unknown; otherwise it measures the window against the
// sheet width at xRes. E.g. at 400 dpi with 21600 pixels, dots is 21600 and at xRes 200 across is
// 10800, so a width of 10801 fails. A 200 dpi model with 7200 pixels is raised to 8000 dots.
bool SimScanner::InsideScanWidth(const SimWindow& w) const {
  const int S = config_.opticalDpi;
  if (S <= 0 || config_.pixelsAtOptical <= 0) return true;
  // The width in the window's pixels, through 64 bits: the fields take any 32-bit value.
  // The scanner clips a window that starts on the sheet and runs over its edge. Every model
  // takes the 39.3-inch windows of the library's paper-extent and grey-strip pre-scans, so
  // none is narrower than 40 inches here.
  const int64_t dots = std::max<int64_t>(config_.pixelsAtOptical, int64_t{40} * S);
  const int64_t across = dots * w.xRes / S;
  return w.upperLeftX >= 0 && w.upperLeftX < across && w.width <= across;
}

// Sets the row step and the first scanner row for the window; a step of 1 and the window's own top
// are the defaults.
void SimScanner::PlaceWindowRows(SimWindow& w) const {
  const int S = config_.opticalDpi;
  const int Y = w.yRes;
  w.rowPitch = 1;
  w.firstRow = w.upperLeftY;
  if (S <= 0) return;
  // Flag 8 asks a series-3 scanner at or below its optical resolution for every other line:
  // each line it sends stands for two lines of the window, which the host fills in. The
  // host sends the window's own top with it. On the older series (and above the optical
  // resolution) the flag asks for nothing of the scanner: the host replicates what it gets.
  if ((w.flags & 8) && Y <= S && SimSeries(config_.product, config_.byte36) == 3) {
    w.rowPitch = 2;
    return;
  }
  // Below the optical resolution the scanner counts the top in lines of the band it works
  // in (the optical resolution, its half or its quarter), as the host converts it.
  int band = 0;
  // Example at S 400: yRes 300 lies in (200, 400), so band is 400 and a top of 1200 becomes
  // (1200*300 + 200) / 400 = 900. A yRes of exactly 200 or 100 matches no band, and the top is
  // kept.
  if (w.upperLeftY != 0 && Y != S) {
    if (S / 2 < Y && Y < S) band = S;
    else if (S / 4 < Y && Y < S / 2) band = S / 2;
    else if (S / 8 < Y && Y < S / 4) band = S / 4;
  }
  if (band > 0)
    w.firstRow = static_cast<int>((int64_t{w.upperLeftY} * Y + band / 2) / band);
}

// Every SEND must carry type code 1 in byte 2; the parameter number is in bytes 4-5 and the length
// in bytes 6-8. Accepted data is also stored whole in params_ under its number.
SimScanner::Result SimScanner::Send(const uint8_t* cdb, const uint8_t* d, uint32_t dataLength) {
  const uint32_t len = BE24(cdb + 6);
  const int param = static_cast<int>(BE16(cdb + 4));
  if (cdb[2] != 1) return Check(kInvalidCdbField);
  if (len > 0 && (!d || dataLength < len)) return Check(kInvalidCdbField);
  // need compares against the CDB's length; the buffer was already checked to be at least that
  // large.
  auto need = [&](uint32_t n) { return len == n; };
  switch (param) {
    case 0:
      if (!need(1)) return Check(kInvalidCdbField);
      // Parameter 0 stops a running scan.
      StopScanLocked();
      break;
    case 1:
      if (!need(1)) return Check(kInvalidCdbField);
      fractionalSpeed_ = d[0];
      break;
    case 7:
      // Starts a calibration from raw data; the stored calibration stays in use until a new
      // one completes.
      normalisedDark_ = normalisedLight_ = false;
      freshDark_ = false;
      break;
    case 8:
      if (!need(1)) return Check(kInvalidCdbField);
      illumination_ = d[0];
      break;
    case 22:
      if (!need(2)) return Check(kInvalidCdbField);
      staging_ = static_cast<int16_t>(BE16(d));
      break;
    case 23:
      if (!need(2)) return Check(kInvalidCdbField);
      runOnParam_ = static_cast<int16_t>(BE16(d));
      break;
    case 26:
    case 27: {
      if (!need(3) && !need(5)) return Check(kInvalidCdbField);
      // Stitch data is 3 or 5 bytes, and only the bytes sent are overwritten, so a 3-byte SEND
      // leaves bytes 3-4 as they were.
      auto& target = param == 26 ? fbAlign_ : lrStitch_;
      std::copy_n(d, std::min<size_t>(len, target.size()), target.begin());
      break;
    }
    case 35:
      if (!need(65536)) return Check(kInvalidCdbField);
      colorTable_.assign(d, d + len);
      break;
    case 39: {
      // Byte 0 picks the channels: 0 loads the same 4096-entry table into all three, and 1-3 load
      // one channel, e.g. 2 fills tone_[1]; any value above 3 is rejected.
      if (!need(4097) || d[0] > 3) return Check(kInvalidParamField);
      for (int c = 0; c < 3; ++c)
        if (d[0] == 0 || d[0] == c + 1) std::memcpy(tone_[c].data(), d + 1, 4096);
      break;
    }
    case 116:
      if (!need(33)) return Check(kInvalidCdbField);
      // The first 32 bytes set the eight counters, big-endian.
      for (int i = 0; i < 8; ++i) counters_[i] = BE32(d + 4 * i);
      break;
    case 113:
    case 114:
      if (!need(4)) return Check(kInvalidCdbField);
      // Each non-zero flag byte clears one counter: parameter 113 works on counters 0-3 and 114 on
      // counters 4-7.
      for (int i = 0; i < 4; ++i)
        if (d[i]) counters_[(param == 113 ? 0 : 4) + i] = 0;
      break;
    case 115:
      if (!need(8)) return Check(kInvalidCdbField);
      // Adds four 16-bit values to counters 4-7; the uint32 sums wrap.
      for (int i = 0; i < 4; ++i) counters_[4 + i] += BE16(d + 2 * i);
      break;
    // These numbers are accepted when the length matches and are only stored.
    case 3: case 53: case 54:
      if (!need(5)) return Check(kInvalidCdbField);
      break;
    case 56:
      if (!need(9)) return Check(kInvalidCdbField);
      break;
    case 80:
      if (!need(6)) return Check(kInvalidCdbField);
      break;
    case 51:
      if (!need(1536)) return Check(kInvalidCdbField);
      break;
    case 112:
      if (!need(8)) return Check(kInvalidCdbField);
      break;
    case 6: case 17: case 18: case 30: case 48: case 50: case 55:
      if (!need(1)) return Check(kInvalidCdbField);
      break;
    default:
      // Numbers whose low byte is 0x31 and whose high byte is below 16 are RGB table pieces placed
      // in 64 KiB steps; e.g. 0x231 writes at offset 131072 and grows the table as needed.
      if ((param & 0xFF) == 0x31 && (param >> 8) < 16 && len > 0 && len <= 65536) {
        const size_t at = static_cast<size_t>(param >> 8) * 65536;
        if (rgbTable_.size() < at + len) rgbTable_.resize(at + len);
        std::memcpy(rgbTable_.data() + at, d, len);
        break;
      }
      return Check(kInvalidParamField);
  }
  params_[param].assign(d, d + len);
  Result r;
  r.transferred = len;
  return r;
}

// Load types 1 and 5 need a sheet in the scanner, type 0 returns the sheet to the entry, and type
// 4 takes it away.
SimScanner::Result SimScanner::ObjectPosition(const uint8_t* cdb) {
  const int type = cdb[1];
  switch (type) {
    case 1:
    case 5:
      if (paper_ == PaperState::None || paper_ == PaperState::Ejected) return Check(kNoMedium);
      paper_ = PaperState::Loaded;
      break;
    case 0:
      if (paper_ != PaperState::None) paper_ = PaperState::AtEntry;
      break;
    case 4:
      paper_ = PaperState::None;
      break;
    default:
      break;  // relative moves and the like leave the sheet where it is
  }
  return Result{};
}

// Bit 0 means the sheet is at the entry, bit 1 that it is loaded or scanning, and bit 2 that it is
// present; e.g. AtEntry gives 0x05 and Loaded gives 0x06.
uint8_t SimScanner::PaperBits() const {
  uint8_t bits = 0;
  if (paper_ == PaperState::AtEntry) bits |= 0x01;
  if (paper_ == PaperState::Loaded || paper_ == PaperState::Scanning) bits |= 0x02;
  if (paper_ != PaperState::None && paper_ != PaperState::Ejected) bits |= 0x04;
  return bits;
}

// A self-test (byte 1 is 0x14) takes no data. Otherwise byte 1 must be 0x10, and the page's length
// byte 3 plus its 4-byte header must equal the CDB length in bytes 3-4.
SimScanner::Result SimScanner::SendDiagnostic(const uint8_t* cdb, const uint8_t* d,
                                              uint32_t dataLength) {
  const uint32_t len = BE16(cdb + 3);
  if (cdb[1] == 0x14) {  // standard self-test
    if (len != 0) return Check(kInvalidCdbField);
    return Result{};
  }
  if (cdb[1] != 0x10 || len < 4 || !d || dataLength < len) return Check(kInvalidCdbField);
  const uint8_t page = d[0];
  const uint32_t plen = d[3];
  if (plen + 4 != len) return Check(kInvalidParamField);
  // Page 0x80 stops a running step: a job that still has polls left is marked stopped, and its
  // polls are cleared.
  if (page == 0x80) {
    if (job_.active && job_.pollsLeft > 0) job_.stopped = true;
    job_.pollsLeft = 0;
    Result r;
    r.transferred = len;
    return r;
  }
  // Page 0x8E sets the sensor mode reported in results byte 6 and drops any job.
  if (page == 0x8E) {
    sensorMode_ = plen ? d[4] : 0;
    job_ = Job{};
    Result r;
    r.transferred = len;
    return r;
  }
  static const uint8_t kPages[] = {0x81, 0x83, 0x84, 0x85, 0x8B, 0x8C, 0x91, 0xA2, 0xA6,
                                   0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                                   0xB9, 0xBA};
  if (std::find(std::begin(kPages), std::end(kPages), page) == std::end(kPages))
    return Check(kInvalidParamField);
  // A new step replaces any previous job. Its poll count and failure come from
  // SetDiagnosticOutcome, or else two polls and success; a configured duration then makes the step
  // timed, and the duration's own fail flag wins.
  job_ = Job{};
  job_.page = page;
  job_.active = true;
  auto it = diagOutcomes_.find(page);
  job_.pollsLeft = it != diagOutcomes_.end() ? it->second.first : 2;
  job_.fail = it != diagOutcomes_.end() && it->second.second;
  if (auto d = diagDurations_.find(page); d != diagDurations_.end()) {
    job_.startMs = ServiceNowLocked();
    job_.durationMs = std::max<int64_t>(d->second.first, 0);
    // A negative duration means the step never finishes.
    job_.endless = d->second.first < 0;
    job_.fail = d->second.second;
  }
  Result r;
  r.transferred = len;
  return r;
}

SimScanner::Result SimScanner::ReceiveDiagnostic(const uint8_t* cdb, uint8_t* data,
                                                 uint32_t dataLength) {
  // The allocation length is in CDB bytes 3-4. The page is built at least 128 bytes long so the
  // fixed offsets below fit even when fewer bytes are asked for.
  const uint32_t alloc = BE16(cdb + 3);
  if (alloc > 0 && (!data || dataLength < alloc)) return Check(kInvalidCdbField);
  std::vector<uint8_t> page(std::max<uint32_t>(alloc, 128), 0);
  uint8_t status = 0;
  // Status order: stopped gives 0x80. Busy gives 0x06 while a timed step's time has not passed, or
  // while polls remain (each busy poll uses one). Next comes a forced end status, reported without
  // applying the step's effects. Then failure gives 0x80. Otherwise the step completes with 0x01.
  if (job_.active) {
    if (job_.stopped) {
      status = 0x80;
    } else if (job_.durationMs >= 0 ? (job_.endless || ServiceNowLocked() - job_.startMs < job_.durationMs)
                                     : job_.pollsLeft > 0) {
      if (job_.durationMs < 0) --job_.pollsLeft;
      status = 0x06;  // busy
    } else if (auto end = diagEndStatus_.find(job_.page); end != diagEndStatus_.end()) {
      status = end->second;
    } else if (job_.fail) {
      status = 0x80;
    } else {
      status = 0x01;
      FinishJobLocked();
    }
  }
  // Page 0xA6 reports the stitch and alignment bytes at scattered offsets instead of the paper
  // bits.
  if (job_.active && job_.page == 0xA6) {
    page[0] = 0xA6;
    page[4] = status;
    page[5] = lrStitch_[0];
    page[6] = lrStitch_[1];
    page[7] = lrStitch_[2];
    page[10] = lrStitch_[3];
    page[11] = lrStitch_[4];
    page[37] = fbAlign_[0];
    page[38] = fbAlign_[1];
    page[39] = fbAlign_[2];
    page[13] = fbAlign_[3];
    page[14] = fbAlign_[4];
  } else {
    // The results page: byte 4 the running step's status (bit 7 failed, bit 0 completed,
    // bits 1-2 busy), byte 5 the paper sensors (bit 2: paper present).
    page[0] = job_.page;
    page[2] = 0;
    page[3] = 124;
    page[4] = status;
    page[5] = PaperBits();
    page[6] = static_cast<uint8_t>(sensorMode_);
  }
  // With an allocation length of 0 nothing is copied and nothing is reported transferred.
  if (alloc) std::memcpy(data, page.data(), alloc);
  Result r;
  r.transferred = alloc;
  return r;
}

// Only mode 1 is accepted. The eight counters come back as 32 big-endian bytes, and a longer
// request is zero-filled, e.g. 40 bytes ends with 8 zeros.
SimScanner::Result SimScanner::ReadBuffer(const uint8_t* cdb, uint8_t* data, uint32_t dataLength) {
  const uint32_t len = BE24(cdb + 6);
  if (cdb[1] != 1 || len > dataLength || (len && !data)) return Check(kInvalidCdbField);
  uint8_t buf[32];
  for (int i = 0; i < 8; ++i) PutBE32(buf + 4 * i, counters_[i]);
  const uint32_t n = std::min<uint32_t>(len, 32);
  if (n) std::memcpy(data, buf, n);
  if (len > n) std::memset(data + n, 0, len - n);
  Result r;
  r.transferred = len;
  return r;
}

// Only mode 5 is accepted. Each write is kept under its CDB offset (bytes 3-5) and replaces an
// earlier write at the same offset.
SimScanner::Result SimScanner::WriteBuffer(const uint8_t* cdb, const uint8_t* d,
                                           uint32_t dataLength) {
  const uint32_t offset = BE24(cdb + 3);
  const uint32_t len = BE24(cdb + 6);
  if (cdb[1] != 5 || len > dataLength || (len && !d)) return Check(kInvalidCdbField);
  firmware_[offset].assign(d, d + len);
  Result r;
  r.transferred = len;
  return r;
}

void SimScanner::StopScanLocked() {
  // The scan ends here: a READ that is pending or comes later reports the end of the
  // medium.
  if (scanning_) {
    scanning_ = false;
    stopRequested_ = true;
    if (paper_ == PaperState::Scanning) EjectSheet();
  }
  // The notify runs even with no scan, so a READ waiting on a stall wakes and checks whether the
  // scan has ended.
  readCv_.notify_all();
}

// ---- faults, paper, diagnostics, state -------------------------------------------------

std::vector<CommandRecord> SimScanner::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<CommandRecord> SimScanner::LogOf(uint8_t opcode) const {
  std::lock_guard lock(mutex_);
  std::vector<CommandRecord> out;
  for (const auto& r : log_)
    if (!r.cdb.empty() && r.cdb[0] == opcode) out.push_back(r);
  return out;
}

void SimScanner::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

size_t SimScanner::CommandCount() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

// Counts below 1 are ignored, since their countdown would never reach zero.
void SimScanner::FailCommand(int nth, Sense sense, int opcode) {
  std::lock_guard lock(mutex_);
  if (nth >= 1) faults_.push_back({nth, opcode, sense});
}

void SimScanner::FailParameter(int number, Sense sense) {
  std::lock_guard lock(mutex_);
  // Fails the next SEND that carries this parameter number, once.
  faults_.push_back({1, 0x2A, sense, number});
}

void SimScanner::SetUnitReadySense(Sense sense, int count) {
  std::lock_guard lock(mutex_);
  turSense_ = sense;
  turSenseCount_ = count;
}

void SimScanner::FailReadAtLine(int line) {
  std::lock_guard lock(mutex_);
  failReadAtLine_ = line;
}

void SimScanner::NoDataFromLine(int line) {
  std::lock_guard lock(mutex_);
  noDataFromLine_ = line;
}

void SimScanner::EmptyReads(int count) {
  std::lock_guard lock(mutex_);
  emptyReads_ = count;
}

void SimScanner::ShortReads(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  shortReads_ = bytes;
}

void SimScanner::StallReads(bool stall) {
  std::lock_guard lock(mutex_);
  stallReads_ = stall;
  // Turning stalls on needs no wake-up; turning them off wakes the waiting READs.
  if (!stall) readCv_.notify_all();
}

void SimScanner::ReleaseReads() {
  std::lock_guard lock(mutex_);
  // Bumping the generation releases only the READs waiting now; a later READ still stalls while
  // stalling is on.
  ++stallGeneration_;
  readCv_.notify_all();
}

int SimScanner::StalledReads() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

void SimScanner::InsertPaper() {
  std::lock_guard lock(mutex_);
  // Inserting does nothing while a sheet is already at the entry, loaded or scanning.
  if (paper_ == PaperState::None || paper_ == PaperState::Ejected) paper_ = PaperState::AtEntry;
}

void SimScanner::RemovePaper() {
  std::lock_guard lock(mutex_);
  paper_ = PaperState::None;
}

// Its callers hold mutex_. A model that feeds sheets brings the next one to the entry; otherwise
// the sheet leaves.
void SimScanner::EjectSheet() {
  paper_ = config_.feedsNextSheet ? PaperState::AtEntry : PaperState::Ejected;
}

PaperState SimScanner::Paper() const {
  std::lock_guard lock(mutex_);
  return paper_;
}

bool SimScanner::PaperPresent() const {
  std::lock_guard lock(mutex_);
  return (PaperBits() & 0x04) != 0;
}

void SimScanner::SetDiagnosticOutcome(uint8_t page, int polls, bool fail) {
  std::lock_guard lock(mutex_);
  // Negative poll counts become zero, so a step without a duration completes on its first poll.
  diagOutcomes_[page] = {std::max(polls, 0), fail};
}

void SimScanner::SetDiagnosticDuration(uint8_t page, int64_t ms, bool fail) {
  std::lock_guard lock(mutex_);
  diagDurations_[page] = {ms, fail};
}

void SimScanner::SetDiagnosticEndStatus(uint8_t page, uint8_t status) {
  std::lock_guard lock(mutex_);
  diagEndStatus_[page] = status;
}

void SimScanner::SetServiceClock(orb::Clock* clock) {
  std::lock_guard lock(mutex_);
  serviceClock_ = clock;
}

int64_t SimScanner::ServiceNowLocked() const {
  // Diagnostic timing reads the service clock when one is set, and the default clock otherwise.
  return (serviceClock_ ? *serviceClock_ : orb::DefaultClock()).NowMs();
}

// What a finished step leaves behind (once: later polls read the same status).
void SimScanner::FinishJobLocked() {
  // The effects apply once per job; later polls repeat status 0x01 without applying them again.
  if (job_.finished) return;
  job_.finished = true;
  // Dark (0x85) marks a fresh dark step. Light (0x84) then counts a calibration and records
  // whether a dark step came since the last SEND parameter 7, so dark followed by light makes
  // LastCalibrationHadDark true.
  if (job_.page == 0x85) {
    normalisedDark_ = true;
    freshDark_ = true;
  }
  if (job_.page == 0x84) {
    normalisedLight_ = true;
    ++calibrationGeneration_;
    lastCalibrationDark_ = freshDark_;
  }
  // The alignment steps copy the results given to SetAlignmentResults into the stored values.
  if (job_.page == 0x91) fbAlign_ = alignFB_;
  if (job_.page == 0xA2) lrStitch_ = alignLR_;
}

int SimScanner::CalibrationGeneration() const {
  std::lock_guard lock(mutex_);
  return calibrationGeneration_;
}

bool SimScanner::LastCalibrationHadDark() const {
  std::lock_guard lock(mutex_);
  return lastCalibrationDark_;
}

void SimScanner::SetAlignmentResults(std::array<uint8_t, 5> lr, std::array<uint8_t, 5> fb) {
  std::lock_guard lock(mutex_);
  alignLR_ = lr;
  alignFB_ = fb;
}

SimWindow SimScanner::Window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

std::optional<std::vector<uint8_t>> SimScanner::Parameter(int number) const {
  std::lock_guard lock(mutex_);
  auto it = params_.find(number);
  if (it == params_.end()) return std::nullopt;
  return it->second;
}

std::array<uint8_t, 4096> SimScanner::ToneTable(int channel) const {
  std::lock_guard lock(mutex_);
  // Channels outside 0-2 are clamped, e.g. -1 reads channel 0.
  return tone_[static_cast<size_t>(std::clamp(channel, 0, 2))];
}

std::vector<uint8_t> SimScanner::ColorTable() const {
  std::lock_guard lock(mutex_);
  return colorTable_;
}

std::vector<uint8_t> SimScanner::RgbTable() const {
  std::lock_guard lock(mutex_);
  return rgbTable_;
}

int SimScanner::FractionalSpeed() const {
  std::lock_guard lock(mutex_);
  return fractionalSpeed_;
}

int SimScanner::StagingPosition() const {
  std::lock_guard lock(mutex_);
  return staging_;
}

int SimScanner::RunOnParameter() const {
  std::lock_guard lock(mutex_);
  return runOnParam_;
}

bool SimScanner::Scanning() const {
  std::lock_guard lock(mutex_);
  return scanning_;
}

bool SimScanner::Normalised() const {
  std::lock_guard lock(mutex_);
  return normalisedDark_ && normalisedLight_;
}

int SimScanner::Illumination() const {
  std::lock_guard lock(mutex_);
  return illumination_;
}

std::array<uint32_t, 8> SimScanner::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void SimScanner::SetCounters(std::array<uint32_t, 8> counters) {
  std::lock_guard lock(mutex_);
  counters_ = counters;
}

std::map<uint32_t, std::vector<uint8_t>> SimScanner::Firmware() const {
  std::lock_guard lock(mutex_);
  return firmware_;
}

std::array<uint8_t, 5> SimScanner::LeftRightStitch() const {
  std::lock_guard lock(mutex_);
  return lrStitch_;
}

std::array<uint8_t, 5> SimScanner::FrontBackAlign() const {
  std::lock_guard lock(mutex_);
  return fbAlign_;
}

// ---- the scan ------------------------------------------------------------------------

SimScanner::Result SimScanner::StartScan() {
  // A scan runs until its medium ends or it is stopped: a second SCAN is out of sequence.
  if (!window_.valid || scanning_) return Check(kSequenceError);
  // Fixes the line size, the line count and the camera segments from the window before any READ.
  PrepareScanLocked();
  if (config_.repeatLines > 0) {
    // The rendered lines stay while everything that shapes them is the same.
    std::vector<uint8_t> key;
    auto add = [&key](const void* p, size_t n) {
      key.insert(key.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const int fields[] = {window_.xRes, window_.yRes, window_.upperLeftX, window_.firstRow, window_.rowPitch,
                          window_.width,
                          window_.threshold, window_.composition, window_.bitsPerPixel,
                          window_.libraryStitches ? 1 : 0};
    add(fields, sizeof fields);
    for (const auto& t : tone_) add(t.data(), t.size());
    add(colorTable_.data(), colorTable_.size());
    // The line store is reset when the key or the configured count has changed; otherwise lines
    // rendered by an earlier scan are reused.
    if (key != repeatedFor_ || repeated_.size() != static_cast<size_t>(config_.repeatLines)) {
      repeatedFor_ = std::move(key);
      repeated_.assign(static_cast<size_t>(config_.repeatLines), {});
    }
  }
  // These are reset for each scan: the pacing debt, the read position and the single-line cache.
  // Counter 0 counts scans.
  paceOwedMs_ = 0;
  scanning_ = true;
  stopRequested_ = false;
  readPos_ = 0;
  cachedLine_ = -1;
  // A sheet at the entry or loaded starts moving; with no sheet the scan still runs.
  if (paper_ == PaperState::Loaded || paper_ == PaperState::AtEntry) paper_ = PaperState::Scanning;
  ++counters_[0];
  Result r;
  r.transferred = 1;
  return r;
}

// Returns false only when the time limit passes first. The read is released when stalls are turned
// off, the scan ends, or ReleaseReads moves past the generation captured here. A zero limit waits
// with no end. The system clock gets a timed wait, and any other clock is checked every 2 ms of
// real time.
bool SimScanner::WaitWhileStalledLocked(uint32_t timeLimitMs, std::unique_lock<std::mutex>& lock) {
  const uint64_t gen = stallGeneration_;
  auto released = [&] { return !stallReads_ || !scanning_ || gen != stallGeneration_; };
  if (timeLimitMs == 0) {
    readCv_.wait(lock, released);
    return true;
  }
  orb::Clock& clock = orb::DefaultClock();
  if (dynamic_cast<orb::SystemClock*>(&clock))
    return readCv_.wait_for(lock, std::chrono::milliseconds(timeLimitMs), released);
  // Another clock moves only when told: look at it between short waits for a release.
  const int64_t start = clock.NowMs();
  while (!released()) {
    if (clock.NowMs() - start >= timeLimitMs) return false;
    readCv_.wait_for(lock, std::chrono::milliseconds(2));
  }
  return true;
}

SimScanner::Result SimScanner::Read(const uint8_t* cdb, uint8_t* data, uint32_t dataLength,
                                    uint32_t timeLimitMs, std::unique_lock<std::mutex>& lock) {
  // The transfer length is in bytes 6-8. A READ before any SCAN is out of sequence, but after a
  // stop it reports end of medium.
  const uint32_t want = BE24(cdb + 6);
  if (want > dataLength || (want && !data)) return Check(kInvalidCdbField);
  if (!scanning_ && !stopRequested_) return Check(kSequenceError);
  if (scanning_ && stallReads_) {
    ++stalled_;
    // The wait releases mutex_; stalled_ lets tests see how many READs are held.
    const bool answered = WaitWhileStalledLocked(timeLimitMs, lock);
    --stalled_;
    // A READ whose time limit ran out while stalled returns aborted status.
    if (!answered) {
      Result r;
      r.status = pt::kStatusAborted;
      return r;
    }
  }
  auto endOfMedium = [&](uint32_t delivered) {
    // The scan is over: a new window is accepted, and a further READ finds the end again.
    scanning_ = false;
    stopRequested_ = true;
    if (paper_ == PaperState::Scanning) EjectSheet();
    // The sense key is 0 with EOM set, the residue is want minus delivered, and ILI is set when
    // the transfer is short; the valid bit is set even with no residue.
    Result r = Check(Sense{0x00, 0x3B, 0x09}, want - delivered, want != delivered, true, true);
    r.transferred = delivered;
    return r;
  };
  if (!scanning_) return endOfMedium(0);
  if (emptyReads_ > 0) {
    --emptyReads_;
    // An empty read transfers nothing and reports the whole request as residue, with ILI set.
    return Check(Sense{}, want, true);
  }
  const int64_t total = static_cast<int64_t>(lineCount_) * lineBytes_;
  int64_t limit = total;
  bool readError = false;
  if (failReadAtLine_ >= 0 && failReadAtLine_ < lineCount_) {
    const int64_t at = static_cast<int64_t>(failReadAtLine_) * lineBytes_;
    if (readPos_ + want > at) {
      limit = at;
      readError = true;
    }
  }
  if (noDataFromLine_ >= 0) {
    const int64_t at = static_cast<int64_t>(noDataFromLine_) * lineBytes_;
    // From noDataFromLine_ on, every READ gets nothing, like an empty read; before that line,
    // transfers stop at it.
    if (readPos_ >= at) return Check(Sense{}, want, true);
    limit = std::min(limit, at);
  }
  uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(limit - readPos_, 0, want));
  // shortReads_ caps the size of each transfer.
  if (shortReads_ && n > shortReads_) n = shortReads_;
  for (uint32_t done = 0; done < n;) {
    const int line = static_cast<int>(readPos_ / lineBytes_);
    const uint32_t off = static_cast<uint32_t>(readPos_ % lineBytes_);
    const uint8_t* from;
    // With repeatLines set, line L reuses slot L mod repeatLines, which is rendered once.
    // Otherwise only the current line is cached, so a line split across READs is rendered once.
    if (config_.repeatLines > 0) {
      auto& kept = repeated_[static_cast<size_t>(line % config_.repeatLines)];
      if (kept.empty()) kept = RenderLineLocked(line % config_.repeatLines);
      from = kept.data();
    } else {
      if (cachedLine_ != line) {
        lineCache_ = RenderLineLocked(line);
        cachedLine_ = line;
      }
      from = lineCache_.data();
    }
    // Copies at most to the end of the current line, then moves on to the next.
    const uint32_t k = std::min(n - done, lineBytes_ - off);
    std::memcpy(data + done, from + off, k);
    done += k;
    readPos_ += k;
  }
  // The medium error is reported only when this READ came up short.
  if (readError && n < want) {
    failReadAtLine_ = -1;
    Result r = Check(Sense{0x03, 0x11, 0x00}, want - n);
    r.transferred = n;
    return r;
  }
  // Example: 10 lines of 100 bytes, position 950, want 100 gives 50 bytes and ends the scan with
  // residue 50.
  if (n < want && readPos_ >= total) return endOfMedium(n);
  // Configs with endOfMediumWithLastData report end of medium on the read that delivers the last
  // byte, even when that read is full.
  if (readPos_ >= total && total > 0 && config_.endOfMediumWithLastData) return endOfMedium(n);
  if (readPos_ >= total) {
    // The read that takes the window's last line ends the scan, as a real scanner does when
    // its window is exhausted: a new window is accepted at once, and a further READ finds
    // the end of the medium with nothing in it.
    scanning_ = false;
    stopRequested_ = true;
    if (paper_ == PaperState::Scanning) EjectSheet();
  }
  // A transfer shortened by shortReads_ or by the no-data limit reports its residue with ILI set
  // and without EOM.
  if (n < want) {
    Result r = Check(Sense{}, want - n, true);
    r.transferred = n;
    return r;
  }
  Result r;
  r.transferred = n;
  return r;
}

void SimScanner::SetReadPace(double linesPerSecond, orb::Clock* clock) {
  std::lock_guard lock(mutex_);
  // A NaN, infinite, zero or negative pace turns pacing off.
  paceLinesPerSecond_ = std::isfinite(linesPerSecond) && linesPerSecond > 0 ? linesPerSecond : 0;
  paceClock_ = clock;
  paceOwedMs_ = 0;
}

double SimScanner::ReadPace() const {
  std::lock_guard lock(mutex_);
  return paceLinesPerSecond_;
}

// Example: with 3000-byte lines at 120 lines a second, a READ of 1000 bytes owes 2.78 ms, so 2 ms
// are slept and 0.78 carried over; the next READ of the same size sleeps 3.
void SimScanner::PaceLocked(uint32_t bytes, std::unique_lock<std::mutex>& lock) {
  if (paceLinesPerSecond_ <= 0 || bytes == 0 || lineBytes_ == 0) return;
  // Whole milliseconds are waited; the rest is carried to the next READ so that a long
  // scan read in small pieces still takes lines / pace seconds in all.
  paceOwedMs_ += static_cast<double>(bytes) / lineBytes_ * 1000.0 / paceLinesPerSecond_;
  const double whole = std::floor(paceOwedMs_ + 1e-6);
  if (whole < 1) return;
  paceOwedMs_ = std::max(0.0, paceOwedMs_ - whole);
  orb::Clock& clock = paceClock_ ? *paceClock_ : orb::DefaultClock();
  // mutex_ is released during the sleep so controls and other callers can run; the scan state may
  // change meanwhile.
  lock.unlock();
  clock.Sleep(orb::Clock::Ms(static_cast<int64_t>(whole)));
  lock.lock();
}

void SimScanner::PrepareScanLocked() {
  lineBytes_ = LineBytesLocked();
  lineCount_ = LineCountLocked();
  segments_ = CameraSegments(window_, SimCameras{config_.cameras, config_.opticalDpi,
                                                 config_.pixelsAtOptical, config_.seamShift});
}

std::vector<uint8_t> SimScanner::RenderLineLocked(int line) const {
  return RenderWindowLine(window_, config_.sheet, segments_, tone_, colorTable_, line);
}

uint32_t SimScanner::LineBytesLocked() const { return WindowLineBytes(window_); }

// runOnParam_ is scaled by 12/10 before it is added to the configured run-on, e.g. 1000 adds 1200.
int SimScanner::LineCountLocked() const {
  // The configured run-on and the run-on parameter (in thousandths of an inch).
  return WindowLineCount(window_, config_.sheet, config_.runOn + int64_t{runOnParam_} * 12 / 10);
}

// These give tests the same lines, sizes and counts READ uses, built from the current window and
// the segments of the last SCAN.
std::vector<uint8_t> SimScanner::RenderDeliveredLine(int line) const {
  std::lock_guard lock(mutex_);
  return RenderLineLocked(line);
}

uint32_t SimScanner::DeliveredLineBytes() const {
  std::lock_guard lock(mutex_);
  return LineBytesLocked();
}

int SimScanner::DeliveredLineCount() const {
  std::lock_guard lock(mutex_);
  return LineCountLocked();
}

}  // namespace orb::sim
