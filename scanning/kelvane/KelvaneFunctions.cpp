/*
 * Turns the IKelvaneFunctions calls into escape commands on an IScannerCommand transport, packing
 * arguments as little-endian 32-bit words and reading fixed-size replies. CKelvaneFunctionsBase
 * holds the send helpers (Send, SendFull for replies that must fill their buffer, SendAck for a
 * one-byte acknowledgement) and the escapes both generations share. Generations 1 and 2 differ in
 * window layout, status decoding, info parsing and how gamma reaches the scanner. Generation 2
 * remembers the colour code of its last accepted window, and SetGamma uploads a tone table shaped
 * for that window, so a window must be set before gamma.
 */
#include "scanning/kelvane/KelvaneFunctions.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/Bytes.h"
#include "scanning/kelvane/ScannerCommand.h"

namespace kv = orb::kelvane;

namespace {

// Writes each value as four little-endian bytes in order: {5, 7} gives 05 00 00 00 07 00 00 00.
std::vector<uint8_t> Int32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> b(values.size() * 4);
  size_t i = 0;
  for (int32_t v : values) orb::PutI32LE(b.data() + 4 * i++, v);
  return b;
}

// The one byte the status escapes send; its value means nothing to the scanner.
const std::vector<uint8_t> kStatusByte = {0};

// Keeps a 64-bit product inside the int32 range instead of letting it wrap; used where reply
// values are scaled by 100.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Built once, on first use. Each entry is one byte placed in the top eight bits and shifted
// most-significant-bit first through the polynomial 0x04C11DB7.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

namespace orb::kelvane {

// Codes 3, 4, 5, negative codes and codes above 8 give -1, which SetWindow and SetWindowEx reject
// before anything is sent.
int32_t WireColourCode(int32_t modeCode) {
  switch (modeCode) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    default: return -1;
  }
}

// The register starts at all ones, takes each byte in at its top through the table and is inverted
// at the end.
uint32_t Crc32Bzip2(const uint8_t* data, size_t size) {
  const auto& table = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

bool BuildToneTable(int32_t offset, int32_t low, int32_t high, float gamma,
                    std::array<uint8_t, kToneTableSize>& table) {
  // On any rejected parameter the table is left as it was.
  if (!std::isfinite(gamma) || low >= high || gamma < 1.0f || gamma > 3.0f) return false;
  double range = 16.0 * high - 16.0 * low;
  // When high is 255 (16 × 255 = 4080) the range grows by 16: low 0, high 255 gives 4096, so entry
  // 2048 at gamma 1 becomes 128 before the offset.
  if (16 * static_cast<int64_t>(high) == 4080) range += 16;
  const double e = 1.0 / gamma;
  const double scale = 255.0 / std::pow(range, e);
  for (size_t i = 0; i < kToneTableSize; ++i) {
    const double x = static_cast<double>(i) - 16.0 * low;
    int64_t v = 0;
    // Entries at or below 16 × low stay 0 and get no offset; the others are 255 × (x /
    // range)^(1/gamma), rounded, plus the offset, then clamped to 0..255.
    if (x > 0) v = static_cast<int64_t>(std::pow(x, e) * scale + 0.5) + offset;
    table[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  }
  return true;
}

}  // namespace orb::kelvane

// ---- IKelvaneFunctions ---------------------------------------------------------------

IKelvaneFunctions::~IKelvaneFunctions() = default;
// Calls a generation does not offer report failure without sending anything.
bool IKelvaneFunctions::GetDeviceFlags(int32_t*, int32_t*, int32_t*) { return false; }
bool IKelvaneFunctions::GetReadState(int32_t*, int32_t*) { return false; }
bool IKelvaneFunctions::SetWindowEx(const std::array<int32_t, 6>&, int32_t) { return false; }
bool IKelvaneFunctions::Reserved() { return false; }

// ---- CKelvaneFunctionsBase -----------------------------------------------------------

bool CKelvaneFunctionsBase::Send(int32_t code, const std::vector<uint8_t>& in, void* out,
                                 uint32_t outLength, uint32_t* actual) {
  uint32_t got = 0;
  // The count is cleared first so that every failure reports no bytes; with no transport nothing
  // is sent.
  if (actual) *actual = 0;
  if (!m_transport) return false;
  const bool ok = m_transport->Escape(code, in.empty() ? nullptr : in.data(),
                                      static_cast<uint32_t>(in.size()), out, outLength, &got);
  // The reported count never exceeds the buffer, whatever the transport says it returned.
  if (actual) *actual = std::min(got, outLength);
  return ok;
}

bool CKelvaneFunctionsBase::SendFull(int32_t code, const std::vector<uint8_t>& in, void* out,
                                     uint32_t outLength) {
  uint32_t got = 0;
  // A reply shorter than the buffer counts as failure even when the escape itself succeeded.
  return Send(code, in, out, outLength, &got) && got >= outLength;
}

bool CKelvaneFunctionsBase::SendAck(int32_t code, const std::vector<uint8_t>& in) {
  uint8_t ack = 0;
  // The acknowledgement byte is read but never checked: only the escape's own result decides.
  return Send(code, in, &ack, 1);
}

bool CKelvaneFunctionsBase::SetPaperHandling(int32_t value) {
  return SendAck(kv::kEscPaperHandling, Int32s({value}));
}

bool CKelvaneFunctionsBase::SetThreshold(int32_t adaptive, int32_t threshold, int32_t windowSize,
                                         int32_t dynamic) {
  return SendAck(kv::kEscThreshold, Int32s({adaptive, threshold, windowSize, dynamic}));
}

bool CKelvaneFunctionsBase::AreaSize(int32_t flag, int32_t* r1, int32_t* r2) {
  uint8_t reply[12] = {};
  // The flag goes out with two zero words; of the 12-byte reply the first word is skipped, and on
  // failure the outputs are not touched.
  if (!SendFull(kv::kEscAreaSize, Int32s({flag, 0, 0}), reply, sizeof reply)) return false;
  *r1 = orb::GetI32LE(reply + 4);
  *r2 = orb::GetI32LE(reply + 8);
  return true;
}

// ---- Generation 1 --------------------------------------------------------------------

CKelvaneFunctionsV1::CKelvaneFunctionsV1(IScannerCommand* transport, orb::Clock* clock)
    : CKelvaneFunctionsBase(transport), m_clock(clock ? clock : &orb::DefaultClock()) {}

bool CKelvaneFunctionsV1::SetWindow(int32_t width, int32_t length, int32_t dpi, int32_t modeCode) {
  // The mode code is sent as given, unlike generation 2, which translates it first.
  return SendAck(kv::kEscSetWindow, Int32s({width, length, 0, dpi, modeCode}));
}

bool CKelvaneFunctionsV1::GetMediaFlags(uint8_t* first, uint8_t* second) {
  *first = *second = 0;
  int32_t s0, s1, s2, s3;
  if (!GetStatus(&s0, &s1, &s2, &s3)) return false;
  *first = (s3 & 3) == 3 ? 1 : 0;
  *second = (*first && !(s3 & 4)) ? 1 : 0;
  return true;
}

// Generation 1 sends the single byte 1; generation 2 sends a four-byte word.
bool CKelvaneFunctionsV1::StartScan() { return SendAck(kv::kEscStartScan, {1}); }
bool CKelvaneFunctionsV1::EndScan() { return SendAck(kv::kEscEndScan, {1}); }

bool CKelvaneFunctionsV1::ReadData(uint8_t* buffer, uint32_t requested, int32_t,
                                   uint32_t* returned) {
  *returned = 0;
  std::vector<uint8_t> in = Int32s({static_cast<int32_t>(requested), 0});
  in[4] = 1;  // the byte 1, then three bytes that carry nothing
  // The reply is written straight into the buffer, at most `requested` bytes; the third parameter
  // is not used.
  return Send(kv::kEscReadData, in, buffer, requested, returned);
}

bool CKelvaneFunctionsV1::SetSpeed(uint8_t value) {
  uint8_t code = value == 0 ? 1 : value;
  // 0 becomes 1, and 5..8 and anything above 9 become 4: 3 stays 3, 7 gives 4, 9 stays 9, 12 gives
  // 4.
  if (code >= 5 && code != 9) code = 4;
  return SendAck(kv::kEscSetSpeed, {code});
}

bool CKelvaneFunctionsV1::GetStatus(int32_t* s0, int32_t* s1, int32_t* s2, int32_t* s3) {
  *s0 = *s1 = *s2 = *s3 = 0;
  uint8_t d[16] = {};
  // The first word of the 16-byte reply is never read, so s0 stays 0 on this generation.
  if (!SendFull(kv::kEscStatusV1, kStatusByte, d, sizeof d)) return false;
  *s1 = orb::GetI32LE(d + 4);
  *s2 = orb::GetI32LE(d + 8);
  *s3 = orb::GetI32LE(d + 12);
  return true;
}

bool CKelvaneFunctionsV1::GetAreaSize(int32_t flag, int32_t* width, int32_t* length) {
  *width = *length = 0;
  int32_t r1 = 0, r2 = 0;
  if (!AreaSize(flag, &r1, &r2)) return false;
  *width = ClampToInt32(int64_t{r1} * 100);
  *length = ClampToInt32(int64_t{r2} * 100);
  // A width of zero or less counts as failure, though the scaled values stay in the outputs.
  return *width > 0;
}

bool CKelvaneFunctionsV1::SetLeftOffsetMode(bool on) {
  return SendAck(kv::kEscLeftOffsetV1, Int32s({on ? 1 : 0}));
}

bool CKelvaneFunctionsV1::GetInfo(KelvaneInfoType& record) {
  // The record's current contents go out as the query and the reply overwrites all three fields;
  // on failure the record is unchanged.
  std::vector<uint8_t> in = Int32s({record.ModelCode, record.Firmware, record.Third});
  uint8_t reply[12] = {};
  if (!SendFull(kv::kEscInfoV1, in, reply, sizeof reply)) return false;
  record.ModelCode = orb::GetI32LE(reply);
  record.Firmware = orb::GetI32LE(reply + 4);
  record.Third = orb::GetI32LE(reply + 8);
  return true;
}

bool CKelvaneFunctionsV1::SetGamma(int32_t offset, int32_t low, int32_t high, float gamma) {
  std::vector<uint8_t> in = Int32s({offset, low, high, 0});
  // The fourth word is replaced by the bytes of gamma as a float.
  orb::PutF32LE(in.data() + 12, gamma);
  return SendAck(kv::kEscGammaV1, in);
}

bool CKelvaneFunctionsV1::WaitReady() {
  // The scanner is asked every 250 ms; a scanner that never becomes ready is given up on
  // after kWaitReadyLimitMs rather than waited for without end.
  std::vector<uint8_t> buffer(4, 0);
  const int64_t start = m_clock->NowMs();
  for (;;) {
    uint8_t reply[4] = {};
    if (!SendFull(kv::kEscWaitReady, buffer, reply, sizeof reply)) return false;
    if (orb::GetI32LE(reply) == 1) return true;
    // Each reply goes back as the payload of the next query.
    std::copy(reply, reply + 4, buffer.begin());
    if (m_clock->NowMs() - start >= kv::kWaitReadyLimitMs) return false;
    m_clock->Sleep(std::chrono::milliseconds(kv::kWaitReadyPollMs));
  }
}

int CKelvaneFunctionsV1::GetMaxResolution() {
  KelvaneInfoType info;
  // A failed query or model codes 0..2 give 400; every other code gives 600.
  if (!GetInfo(info) || (info.ModelCode >= 0 && info.ModelCode <= 2)) return 400;
  return 600;
}

// ---- Generation 2 --------------------------------------------------------------------

bool CKelvaneFunctionsV2::SendWindow(const std::array<int32_t, 7>& fields, int32_t wire) {
  std::vector<uint8_t> in(28);
  for (size_t i = 0; i < fields.size(); ++i) orb::PutI32LE(in.data() + 4 * i, fields[i]);
  // The colour code is kept only once the scanner accepts the window, so a rejected window leaves
  // the earlier code for UploadLut.
  if (!SendAck(kv::kEscSetWindow, in)) return false;
  m_wireCode = wire;
  return true;
}

bool CKelvaneFunctionsV2::SetWindow(int32_t width, int32_t length, int32_t dpi, int32_t modeCode) {
  const int32_t wire = kv::WireColourCode(modeCode);
  if (wire < 0) return false;
  // The plain window puts zeros in the fields SetWindowEx fills from its values: width, length, 0,
  // 0, dpi, 0, colour code.
  return SendWindow({width, length, 0, 0, dpi, 0, wire}, wire);
}

bool CKelvaneFunctionsV2::SetWindowEx(const std::array<int32_t, 6>& values, int32_t modeCode) {
  const int32_t wire = kv::WireColourCode(modeCode);
  if (wire < 0) return false;
  return SendWindow({values[0], values[1], values[2], values[3], values[4], values[5], wire}, wire);
}

bool CKelvaneFunctionsV2::GetMediaFlags(uint8_t* first, uint8_t* second) {
  *first = *second = 0;
  int32_t a = 0, flags = 0, c = 0;
  if (!GetDeviceFlags(&a, &flags, &c)) return false;
  *first = (a & 1) ? 1 : 0;
  *second = (!(a & 2) && c == 3) ? 1 : 0;
  return true;
}

bool CKelvaneFunctionsV2::StartScan() { return SendAck(kv::kEscStartScan, Int32s({1})); }
bool CKelvaneFunctionsV2::EndScan() { return SendAck(kv::kEscEndScan, Int32s({1})); }

bool CKelvaneFunctionsV2::ReadData(uint8_t* buffer, uint32_t requested, int32_t,
                                   uint32_t* returned) {
  *returned = 0;
  int32_t a = 0, b = 0;
  if (!GetReadState(&a, &b)) return false;
  if (a == 0 && b == 1) return false;  // the scanner says no data will come
  // A request for zero bytes checks the read state only and sends no read.
  if (requested == 0) return true;
  return Send(kv::kEscReadData, Int32s({static_cast<int32_t>(requested), 1}), buffer, requested,
              returned);
}

bool CKelvaneFunctionsV2::SetSpeed(uint8_t value) {
  // Value minus one, with 0 staying 0; results of 5 and above become 4 unless the value is 9: 1
  // gives 0, 6 gives 4, 9 gives 8, 10 gives 4.
  int32_t code = std::max(0, value - 1);
  if (code >= 5 && value != 9) code = 4;
  return SendAck(kv::kEscSetSpeed, Int32s({code}));
}

bool CKelvaneFunctionsV2::GetStatus(int32_t* s0, int32_t* s1, int32_t* s2, int32_t* s3) {
  *s0 = *s1 = *s2 = *s3 = 0;
  int32_t a = 0, flags = 0, c = 0;
  if (!GetDeviceFlags(&a, &flags, &c)) return false;
  *s3 = (c & 2) ? (a | 4) : a;
  *s1 = flags;
  int32_t p = 0, q = 0;
  if (!GetReadState(&p, &q)) return false;
  *s2 = (q & 1) ? 1 : (q & 2) ? 2 : 0;
  *s0 = (q & 16) ? 16 : (q & 8) ? 8 : 0;
  return true;
}

bool CKelvaneFunctionsV2::GetAreaSize(int32_t flag, int32_t* width, int32_t* length) {
  *width = *length = 0;
  int32_t r1 = 0, r2 = 0;
  if (!AreaSize(flag, &r1, &r2)) return false;
  *width = ClampToInt32((int64_t{r2} + 60) * 100);
  *length = ClampToInt32(int64_t{r1} * 100);
  return *width > 0;
}

bool CKelvaneFunctionsV2::SetLeftOffsetMode(bool on) {
  return SendAck(kv::kEscLeftOffsetV2, Int32s({on ? 1 : 0}));
}

bool CKelvaneFunctionsV2::GetInfo(KelvaneInfoType& record) {
  // Forty-eight zero bytes are sent whatever the record holds.
  std::vector<uint8_t> block(48, 0);
  uint8_t reply[48] = {};
  if (!SendFull(kv::kEscInfoV2, block, reply, sizeof reply)) return false;
  const int32_t r3 = orb::GetI32LE(reply + 12);
  record.ModelCode = orb::GetI32LE(reply + 4);
  // Built from bytes 1 and 0 of the fourth word: 0x0102 gives 10200, which FirmwareText shows as
  // "v01.02.00".
  record.Firmware = (((r3 >> 8) & 255) * 100 + (r3 & 255)) * 100;
  record.Third = orb::GetI32LE(reply);
  return true;
}

bool CKelvaneFunctionsV2::SetGamma(int32_t offset, int32_t low, int32_t high, float gamma) {
  std::array<uint8_t, kv::kToneTableSize> table{};
  // Invalid parameters fail before anything is sent.
  if (!kv::BuildToneTable(offset, low, high, gamma, table)) return false;
  return UploadLut(table);
}

bool CKelvaneFunctionsV2::UploadLut(const std::array<uint8_t, kv::kToneTableSize>& table) {
  int copies = 0;
  int32_t escape = 0;
  switch (m_wireCode) {
    // The colour window takes three copies of the table, the grey windows one.
    case 0: copies = 3, escape = kv::kEscUploadColourLut; break;
    case 1:
    case 2: copies = 1, escape = kv::kEscUploadGreyLut; break;
    case 3:
    case 4:
    case 5: return true;  // these windows take no tone table
    default: return false;  // no window accepted yet
  }
  std::vector<uint8_t> payload;
  payload.reserve(copies * table.size() + 4);
  for (int i = 0; i < copies; ++i) payload.insert(payload.end(), table.begin(), table.end());
  const uint32_t crc = kv::Crc32Bzip2(payload.data(), payload.size());
  // The checksum goes after the tables, most significant byte first; no reply is read.
  for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(crc >> shift));
  return Send(escape, payload, nullptr, 0);
}

// Generation 2 is not asked about readiness: this succeeds at once without sending.
bool CKelvaneFunctionsV2::WaitReady() { return true; }

int CKelvaneFunctionsV2::GetMaxResolution() {
  // Every generation 2 model answers 600: the query is sent as the scanner expects it, and
  // its answer, or its failure, changes nothing.
  KelvaneInfoType info;
  (void)GetInfo(info);
  return 600;
}

bool CKelvaneFunctionsV2::GetDeviceFlags(int32_t* a, int32_t* flags, int32_t* c) {
  *a = *flags = *c = 0;
  uint8_t r[12] = {};
  if (!SendFull(kv::kEscDeviceFlags, kStatusByte, r, sizeof r)) return false;
  const int32_t r1 = orb::GetI32LE(r + 4);
  *a = orb::GetI32LE(r);
  *flags = ((r1 & 0x10) ? 1 : 0) + ((r1 & 0x40) ? 4 : 0) + ((r1 & 0x04) ? 8 : 0);
  *c = orb::GetI32LE(r + 8);
  return true;
}

bool CKelvaneFunctionsV2::GetReadState(int32_t* a, int32_t* b) {
  *a = *b = 0;
  uint8_t r[8] = {};
  orb::PutI32LE(r + 4, 2);  // preset: a scanner that answers nothing reads as "not ended"
  if (!SendFull(kv::kEscReadState, kStatusByte, r, sizeof r)) return false;
  *a = orb::GetI32LE(r);
  *b = orb::GetI32LE(r + 4);
  return true;
}
