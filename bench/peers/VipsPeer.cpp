// The libvips side of comparisons that the vips command cannot do in one process: the same
// operation as ours, built from libvips operations, file -> file, streamed.
//
//   vips_peer bw-point IN OUT BLACK WHITE
//       A colour pixel whose level (the integer mean of its three samples) is above WHITE
//       becomes white, one below BLACK black, any other stays; a grey sample is its own
//       level. The white test comes first.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vips/vips8>

using vips::VImage;

namespace {

int BWPoint(const char* in, const char* out, int black, int white) {
  VImage im = VImage::new_from_file(in, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  // floor(sum / 3) > white  <=>  sum >= 3 * white + 3;  floor(sum / 3) < black  <=>  sum < 3 * black
  VImage sum = im.bands() == 3 ? im[0].cast(VIPS_FORMAT_INT) + im[1] + im[2] : im.cast(VIPS_FORMAT_INT) * 3;
  VImage blackened = (sum < 3 * black).ifthenelse(std::vector<double>{0}, im);
  VImage result = (sum >= 3 * white + 3).ifthenelse(std::vector<double>{255}, blackened);
  result.cast(VIPS_FORMAT_UCHAR).write_to_file(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 2;
  const std::string op = argc > 1 ? argv[1] : "";
  try {
    if (op == "bw-point" && argc == 6) return BWPoint(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "vips_peer: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: vips_peer bw-point IN OUT BLACK WHITE\n");
  return 2;
}
