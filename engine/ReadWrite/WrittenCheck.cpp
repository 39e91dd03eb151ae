/*
 * Checks that a file just written holds the lines its writer was handed. The writer's lines are
 * digested as they go out, and the file is decoded again through the imaging library's callback
 * reader. ReadBack carries the expected width and line size into the Header and Lines callbacks.
 * Lines widens each decoded line to one byte a sample and digests it the same way. FileHoldsLines
 * passes only when both the line count and the hash agree.
 */
#include "engine/ReadWrite/WrittenCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "engine/ReadWrite/LinePacking.h"
#include "platform/imagemill/imagemill.h"

namespace orb {

// Each call counts as one line, whatever `bytes` is, so a writer must digest its lines one at a
// time to match the read-back count.
void LinesDigest::Add(const uint8_t* line, size_t bytes) {
  // FNV-1a: cheap beside the coding, and any changed byte changes it.
  uint64_t h = hash_;
  for (size_t i = 0; i < bytes; ++i) {
    h ^= line[i];
    h *= 1099511628211ull;
  }
  hash_ = h;
  ++lines_;
}

// Any container other than JPEG or JPEG 2000, with any compression code but 4, is expected to
// decode byte for byte.
bool ReadsBackExactly(uint32_t format) {
  const uint32_t container = OutputContainer(format);
  return container != OF_JPEG && container != OF_JPEG2000 && OutputCompression(format) != 4;
}

namespace {

struct ReadBack {
  int32_t width = 0;
  size_t lineBytes = 0;
  int bits = 0;
  bool mismatch = false;
  IM_RGBQUAD colours[256] = {};
  std::vector<uint8_t> line;
  LinesDigest digest;
};

int Header(void* user, IM_BITMAPINFOHEADER* h, IM_RGBQUAD* colours, int*) {
  auto* r = static_cast<ReadBack*>(user);
  r->bits = h->biBitCount;
  // IM_STOPPED ends the read, so the final rc check fails for a width or depth the digest cannot
  // match.
  if (h->biWidth != r->width || (r->bits != 1 && r->bits != 4 && r->bits != 8 && r->bits != 24)) return IM_STOPPED;
  if (r->bits <= 8) {
    for (size_t i = 0; i < (size_t{1} << r->bits); ++i) r->colours[i] = colours[i];
  }
  r->line.assign(r->lineBytes, 0);
  return 0;
}

int Lines(void* user, uint8_t* line, int, int bytes) {
  auto* r = static_cast<ReadBack*>(user);
  const size_t n = r->lineBytes;
  const size_t have = static_cast<size_t>(bytes > 0 ? bytes : 0);
  if (r->bits == 1) {
    // A 1-bit line needs at least one bit a pixel: width 10 needs 2 bytes (16 bits), and 1 byte
    // stops the read.
    if (have * 8 < static_cast<size_t>(r->width)) return IM_STOPPED;
    // Black and white travels as 0 and 255, whichever way the file's colours run.
    const uint8_t set = r->colours[1].rgbGreen > 127 ? 255 : 0;
    ExpandBits(line, static_cast<size_t>(r->width), r->line.data(), set, static_cast<uint8_t>(255 - set));
  } else if (r->bits == 4) {
    if (have * 2 < static_cast<size_t>(r->width)) return IM_STOPPED;
    ExpandNibbles(line, static_cast<size_t>(r->width), r->line.data());
  } else {
    if (have < n) return IM_STOPPED;
    std::copy(line, line + n, r->line.begin());
  }
  // All `lineBytes` bytes are digested, so the writer's digest must be over lines of that same
  // unpacked width.
  r->digest.Add(r->line.data(), n);
  return 0;
}

}  // namespace

bool FileHoldsLines(const std::string& path, int32_t width, size_t lineBytes, const LinesDigest& digest) {
  ReadBack r;
  r.width = width;
  r.lineBytes = lineBytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  IM_Init();
  const int rc = IM_ReadByCallback(fd, Lines, Header, &r);
  ::close(fd);
  return rc == IM_OK && r.digest.Lines() == digest.Lines() && r.digest.Value() == digest.Value();
}

}  // namespace orb
