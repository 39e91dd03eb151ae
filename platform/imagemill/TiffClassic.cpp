// A BigTIFF whose rows stopped well before its planned length (an automatic-length scan is
// planned at the scanner's open length, many gigabytes) is rewritten as a classic TIFF when
// the whole file fits classic offsets: many programs cannot read BigTIFF. The pixel strips
// stay where they are; only the header and the directory change. The directory (and every
// value kept outside it) is read into memory, the file is cut after the last strip, and the
// classic directory is written there, with the header pointing at it.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/imagemill/MillInternal.h"

namespace mill {
namespace {


constexpr uint16_t kLong = 4, kLong8 = 16, kSLong8 = 17, kIfd8 = 18, kIfd = 13, kSLong = 9;

// Bytes of one value of a TIFF field type; 0 for a type this does not know.
int TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    case kLong8: case kSLong8: case kIfd8: return 8;
    default: return 0;
  }
}

struct Field {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  std::vector<uint8_t> values;  // in the file's byte order
};

}  // namespace

bool ClassicTiffWhenItFits(int fd, uint64_t limit) {
  uint8_t head[16];
  if (!ReadAt(fd, 0, head, sizeof head)) return false;
  TiffByteOrder o;
  if (head[0] == 'M' && head[1] == 'M') o.big = true;
  else if (!(head[0] == 'I' && head[1] == 'I')) return false;
  if (o.Get(head + 2, 2) != 43) return true;  // already classic
  if (o.Get(head + 4, 2) != 8) return false;
  const uint64_t ifd = o.Get(head + 8, 8);
  uint8_t cnt[8];
  if (ifd == 0 || !ReadAt(fd, ifd, cnt, 8)) return false;
  const uint64_t n = o.Get(cnt, 8);
  if (n == 0 || n > 4096) return false;
  std::vector<uint8_t> entries(static_cast<size_t>(n) * 20 + 8);
  if (!ReadAt(fd, ifd + 8, entries.data(), entries.size())) return false;
  if (o.Get(entries.data() + n * 20, 8) != 0) return true;  // several images: left as written

  std::vector<Field> fields;
  uint64_t pixelEnd = 16;
  std::vector<uint64_t> offsets, counts;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = entries.data() + i * 20;
    Field f;
    f.tag = static_cast<uint16_t>(o.Get(e, 2));
    f.type = static_cast<uint16_t>(o.Get(e + 2, 2));
    f.count = o.Get(e + 4, 8);
    const int size = TypeSize(f.type);
    if (size == 0 || f.count > (uint64_t{1} << 28)) return false;
    const uint64_t bytes = f.count * static_cast<uint64_t>(size);
    f.values.resize(static_cast<size_t>(bytes));
    if (bytes <= 8) {
      std::memcpy(f.values.data(), e + 12, static_cast<size_t>(bytes));
    } else if (!ReadAt(fd, o.Get(e + 12, 8), f.values.data(), f.values.size())) {
      return false;
    }
    // Eight-byte integers become four-byte ones: every offset lies below the limit.
    if (f.type == kLong8 || f.type == kSLong8 || f.type == kIfd8) {
      std::vector<uint8_t> narrow(static_cast<size_t>(f.count) * 4);
      for (uint64_t k = 0; k < f.count; ++k) {
        const uint64_t v = o.Get(f.values.data() + k * 8, 8);
        if (v > 0xFFFFFFFFu) return true;  // cannot be classic: left as written
        o.Put(narrow.data() + k * 4, v, 4);
      }
      f.values = std::move(narrow);
      f.type = f.type == kLong8 ? kLong : f.type == kSLong8 ? kSLong : kIfd;
    }
    if (f.tag == 273 || f.tag == 279) {
      std::vector<uint64_t>& list = f.tag == 273 ? offsets : counts;
      const int vs = TypeSize(f.type);
      for (uint64_t k = 0; k < f.count; ++k) list.push_back(o.Get(f.values.data() + k * vs, vs));
    }
    fields.push_back(std::move(f));
  }
  if (offsets.empty() || offsets.size() != counts.size()) return false;
  for (size_t k = 0; k < offsets.size(); ++k) pixelEnd = std::max(pixelEnd, offsets[k] + counts[k]);

  // The classic directory after the last strip, its longer values after it.
  const uint64_t dirAt = (pixelEnd + 1) & ~uint64_t{1};
  const uint64_t dirBytes = 2 + 12 * n + 4;
  std::vector<uint8_t> out(static_cast<size_t>(dirBytes), 0);
  o.Put(out.data(), n, 2);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    uint8_t* e = out.data() + 2 + 12 * i;
    o.Put(e, f.tag, 2);
    o.Put(e + 2, f.type, 2);
    o.Put(e + 4, f.count, 4);
    if (f.values.size() <= 4) {
      std::memcpy(e + 8, f.values.data(), f.values.size());
    } else {
      if (out.size() % 2) out.push_back(0);
      o.Put(e + 8, dirAt + out.size(), 4);
      out.insert(out.end(), f.values.begin(), f.values.end());
    }
  }
  const uint64_t end = dirAt + out.size();
  if (end >= limit || end > 0xFFFFFFFFu) return true;  // does not fit: stays a BigTIFF
  if (::ftruncate(fd, static_cast<off_t>(pixelEnd)) != 0) return false;
  if (!WriteAt(fd, dirAt, out.data(), out.size())) return false;
  // The header: classic, pointing at the new directory; the pixel data keep their place
  // after the 16 bytes the BigTIFF header took.
  uint8_t classic[16] = {};
  classic[0] = classic[1] = o.big ? 'M' : 'I';
  o.Put(classic + 2, 42, 2);
  o.Put(classic + 4, dirAt, 4);
  return WriteAt(fd, 0, classic, sizeof classic);
}

}  // namespace mill
