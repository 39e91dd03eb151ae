// Classifies the colours of an RGB PNG with the control's palette builder and writes the
// image mapped through its lookup table as a palette PNG, strip by strip in two passes
// (histogram, then mapping, the encoding on a thread of its own), so memory stays bounded
// whatever the image size.
//   tintwell_quantise IN.png OUT.png COLOURS
#include <png.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <memory>
#include <vector>

#include "color_control/MedianCutQuantizer.h"

namespace {

struct PngReader {
  FILE* f = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint32_t width = 0, height = 0;

  bool Open(const char* path) {
    f = std::fopen(path, "rb");
    if (!f) return false;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // Whatever it holds, it arrives as 8-bit R, G, B.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    return png_get_channels(png, info) == 3;
  }
  bool Rows(uint8_t* buf, uint32_t n) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (uint32_t i = 0; i < n; ++i) png_read_row(png, buf + size_t(i) * width * 3, nullptr);
    return true;
  }
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, &info, nullptr);
    if (f) std::fclose(f);
  }
};

constexpr uint32_t kStrip = 64;

bool Histogram(const char* in, CMedianCutQuantizer& q, uint32_t* w, uint32_t* h) {
  PngReader r;
  if (!r.Open(in)) return false;
  std::vector<uint8_t> strip(size_t(r.width) * 3 * kStrip);
  for (uint32_t y = 0; y < r.height; y += kStrip) {
    const uint32_t n = std::min(kStrip, r.height - y);
    if (!r.Rows(strip.data(), n)) return false;
    q.AddPixels(strip.data(), r.width, n);
  }
  *w = r.width;
  *h = r.height;
  return true;
}

// Mapped strips travel from the thread that decodes and maps to the one that encodes, so
// inflating the input and deflating the output overlap; three strips at most are alive.
class StripQueue {
public:
  struct Strip {
    std::vector<uint8_t> rows;
    uint32_t count = 0;
  };
  explicit StripQueue(size_t bytes) {
    for (int i = 0; i < 3; ++i) free_.push_back(Strip{std::vector<uint8_t>(bytes), 0});
  }
  Strip TakeFree() { return Take(free_); }
  void GiveFree(Strip s) { Give(free_, std::move(s)); }
  // A strip of count 0 ends the stream.
  Strip TakeFull() { return Take(full_); }
  void GiveFull(Strip s) { Give(full_, std::move(s)); }

private:
  Strip Take(std::deque<Strip>& q) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !q.empty(); });
    Strip s = std::move(q.front());
    q.pop_front();
    return s;
  }
  void Give(std::deque<Strip>& q, Strip s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      q.push_back(std::move(s));
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Strip> free_, full_;
};

void DecodeAndMap(PngReader& r, const uint8_t* lut, StripQueue& q) {
  std::vector<uint8_t> rgb(size_t(r.width) * 3 * kStrip);
  for (uint32_t y = 0; y < r.height; y += kStrip) {
    StripQueue::Strip s = q.TakeFree();
    s.count = std::min(kStrip, r.height - y);
    if (!r.Rows(rgb.data(), s.count)) s.count = 0;
    const uint8_t* p = rgb.data();
    for (size_t i = 0; i < size_t(s.count) * r.width; ++i, p += 3) {
      s.rows[i] = lut[CMedianCutQuantizer::CellOf(p[0], p[1], p[2])];
    }
    const bool last = s.count == 0;
    q.GiveFull(std::move(s));
    if (last) return;
  }
  q.GiveFull(StripQueue::Strip{});
}

// Writes every strip the queue brings; false when the input ended early.
bool Encode(png_structp png, uint32_t width, uint32_t height, StripQueue& q) {
  uint32_t written = 0;
  for (;;) {
    StripQueue::Strip s = q.TakeFull();
    if (s.count == 0) return written == height;
    for (uint32_t i = 0; i < s.count; ++i) png_write_row(png, s.rows.data() + size_t(i) * width);
    written += s.count;
    q.GiveFree(std::move(s));
  }
}

bool Map(const char* in, const char* out, const uint8_t* lut, const uint8_t* pal, int colours) {
  PngReader r;
  if (!r.Open(in)) return false;
  FILE* f = std::fopen(out, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> plte(colours);
  for (int i = 0; i < colours; ++i) plte[i] = {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
  StripQueue queue(size_t(r.width) * kStrip);
  std::thread decoder([&] { DecodeAndMap(r, lut, queue); });
  volatile bool ok = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    // The level and row filter the imaging library writes PNG with (zlib's default level
    // 6, no row filter), so that the time compares the classification, not a cheaper deflate.
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, r.width, r.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte.data(), colours);
    png_write_info(png, info);
    if (Encode(png, r.width, r.height, queue)) {
      png_write_end(png, nullptr);
      ok = true;
    }
  } else {
    // The encoder failed: drain the decoder so that it can finish.
    for (StripQueue::Strip s = queue.TakeFull(); s.count != 0; s = queue.TakeFull()) queue.GiveFree(std::move(s));
  }
  decoder.join();
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tintwell_quantise IN.png OUT.png COLOURS\n");
    return 2;
  }
  auto q = std::make_unique<CMedianCutQuantizer>(24);
  uint32_t w = 0, h = 0;
  if (!Histogram(argv[1], *q, &w, &h)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> lut(65536), pal(768);
  std::vector<uint32_t> counts(256);
  int made = 0;
  if (!q->Run(std::atoi(argv[3]), &made, lut.data(), pal.data(), counts.data())) return 1;
  if (!Map(argv[1], argv[2], lut.data(), pal.data(), made)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%u x %u -> %d colours\n", w, h, made);
  return 0;
}
