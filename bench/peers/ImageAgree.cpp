// Says whether two image files hold the same picture, within a tolerance, before a
// comparison script prints a ratio between the programs that wrote them. Both files are
// read by libvips (any format it loads; a bilevel or palette file is compared as the grey
// or colour it shows, a grey one against a colour one as three equal samples) and streamed once, so an image of any length is compared in bounded
// memory.
//
//   image_agree A B [--max-diff N] [--max-fraction F] [--min-psnr DB] [--shrink K] [--inner N]
//
// Prints one line: size, bands, the largest difference of a sample, the fraction of samples
// that differ by more than N, and the PSNR. Exit status 0 when the sizes and bands match,
// no more than F of the samples differ by more than N (default N 0, F 0: identical) and,
// when given, the PSNR is at least DB; 1 when they do not agree; 2 when a file cannot be
// read. --shrink K first averages K x K blocks of both: two dithered renderings of one
// grey agree in their tone, not in their dots. --inner N leaves out the outermost N lines
// and columns, where neighbourhood operations each follow their own edge rule.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vips/vips8>

using vips::VImage;

namespace {

// A palette image shows colours; a 16-bit one is brought to 8 bits; alpha is dropped.
VImage Shown(VImage im) {
  if (im.bands() == 2 || im.bands() == 4) im = im.extract_band(0, VImage::option()->set("n", im.bands() - 1));
  if (im.format() == VIPS_FORMAT_USHORT) im = (im / 257).cast(VIPS_FORMAT_UCHAR);
  return im;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 2;
  if (argc < 3) {
    std::fprintf(stderr, "usage: image_agree A B [--max-diff N] [--max-fraction F] [--min-psnr DB] [--shrink K] [--inner N]\n");
    return 2;
  }
  int maxDiff = 0, shrink = 1, inner = 0;
  double maxFraction = 0, minPsnr = -1;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--max-diff")) maxDiff = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--max-fraction")) maxFraction = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--min-psnr")) minPsnr = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--inner")) inner = std::max(0, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--shrink")) shrink = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "image_agree: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  try {
    auto seq = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    VImage a = Shown(VImage::new_from_file(argv[1], seq));
    VImage b = Shown(VImage::new_from_file(argv[2], VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)));
    if (inner > 0 && a.width() == b.width() && a.height() == b.height() && a.width() > 2 * inner &&
        a.height() > 2 * inner) {
      a = a.crop(inner, inner, a.width() - 2 * inner, a.height() - 2 * inner);
      b = b.crop(inner, inner, b.width() - 2 * inner, b.height() - 2 * inner);
    }
    if (shrink > 1 && a.width() == b.width() && a.height() == b.height()) {
      a = a.shrink(shrink, shrink);
      b = b.shrink(shrink, shrink);
    }
    // A grey image one reader gives as a grey palette's colours (a BMP's, say) is
    // compared as the colour it shows.
    if (a.bands() == 1 && b.bands() == 3) a = a.bandjoin(a).bandjoin(a);
    if (a.bands() == 3 && b.bands() == 1) b = b.bandjoin(b).bandjoin(b);
    if (a.width() != b.width() || a.height() != b.height() || a.bands() != b.bands()) {
      std::printf("differ: %dx%d x%d against %dx%d x%d\n", a.width(), a.height(), a.bands(), b.width(),
                  b.height(), b.bands());
      return 1;
    }
    // One pass: the absolute difference and the mask of samples beyond the tolerance,
    // joined so that one statistics run sees both.
    VImage d = (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs();
    VImage over = (d > maxDiff).cast(VIPS_FORMAT_INT) / 255;
    VImage st = d.bandjoin(over).stats();
    const int n = a.bands();
    double worst = 0, sum2 = 0, overCount = 0;
    for (int c = 0; c < n; ++c) {
      worst = std::max(worst, st.getpoint(1, 1 + c)[0]);   // max
      sum2 += st.getpoint(3, 1 + c)[0];                    // sum of squares
      overCount += st.getpoint(2, 1 + n + c)[0];           // sum of the mask
    }
    const double samples = static_cast<double>(a.width()) * a.height() * n;
    const double mse = sum2 / samples;
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : INFINITY;
    const double fraction = overCount / samples;
    const bool ok = fraction <= maxFraction && (minPsnr < 0 || psnr >= minPsnr);
    std::printf("%s: %dx%d x%d, largest difference %.0f, %.6f of the samples differ by more than %d, PSNR %.2f dB\n",
                ok ? "agree" : "differ", a.width(), a.height(), n, worst, fraction, maxDiff, psnr);
    return ok ? 0 : 1;
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "image_agree: %s\n", e.what());
    return 2;
  }
}
