#!/usr/bin/env bash
# Times the engine's streaming operations against libvips (or ImageMagick, or OpenCV, where
# vips has no such operation) on one generated image the size of a 1 m wide scan at 600 dpi
# (23622 x 8000 pixels; RGB, grey and bilevel variants), each file -> operation -> file as
# a whole process. Each peer does the same work as ours and writes the same depth, and the
# two outputs are checked against each other before any figure is printed (bench/lib/paired.sh:
# warm-ups, the check, then turns ours, peer, ours, peer; medians with ranges, CPU beside
# wall, peak memory, load average).
#
# The peers and the agreement each row asks of them:
#   brightness-contrast  vips maplut through our table (contrast 30, brightness 20: 0-38 -> 51,
#                        a ramp, then white), computed apart below          identical
#   bw-point             vips_peer bw-point (libvips: a pixel whose mean level is above
#                        the white point turns white, below the black point black)  identical
#   threshold            vips relational_const >= 130, written 1-bit       identical
#   median-3             vips rank 3 x 3           identical but the outermost line and
#                        column, where each side has its own edge rule
#   sharpen              vips conv, our kernel, integer: identical within 1 (ours truncates
#                        toward zero, vips rounds) but the outermost line and column
#   resize-half          vips resize 0.5, Lanczos-3     <= 0.1 % of the samples beyond 8, PSNR >= 40 dB
#                        (both Lanczos-3; the tap placement and rounding differ)
#   adaptive-threshold   ImageMagick -lat 25x25-5% (the nearest: a local mean, where ours is
#                        its own adaptive rule)     <= 5 % of the pixels differ
#   error-diffusion      ImageMagick Floyd-Steinberg to black and white   the same tone: 8 x 8 block means
#                        within PSNR >= 25 dB (the dots themselves differ by design)
#   quantise-256         ImageMagick -colors 256 +dither   PSNR between the two >= 30 dB
#                        (each its own palette builder)
#   despeckle            OpenCV 8-connected components, those within 3 x 4 whitened (ours'
#                        rule)                        identical
#
#   bench/compare.sh [--small] [--turns N] [--only REGEX] [--build DIR] [--work DIR] [--keep]
#
#   --small       a tenth of the size each way (2362 x 800): a quick check, seconds
#   --turns N     timed turns per operation (default 3)
#   --only REGEX  only the operations whose name matches
#   --build DIR   build tree holding bin/filter_driver, bin/make_test_image, bin/image_agree
#                 and bin/vips_peer (default build/compare, configured in Release and built
#                 when a program is missing; image_agree and vips_peer need libvips-dev)
#   --work DIR    where the images go (default a fresh folder under $TMPDIR or /tmp; the
#                 full-size run needs about 3 GB there)
#   --keep        keep the images
#
# Slow (minutes at full size, mostly ImageMagick): never part of the test suite. Exit
# status 1 when any row failed or its outputs did not agree.
# ImageMagick's resource policy is raised for this size through a private policy file
# (MAGICK_CONFIGURE_PATH); the system's files are not touched.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
small=0
turns=3
only=""
build="$repo/build/compare"
work=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --small) small=1 ;;
    --turns) turns=$2; shift ;;
    --only) only=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,44p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$small" = 1 ]; then W=2362; H=800; else W=23622; H=8000; fi

for tool in vips convert /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done
/usr/bin/python3 -c 'import cv2, PIL' 2>/dev/null ||
  { echo "compare.sh: the despeckle peer needs python3-opencv and python3-pil" >&2; exit 1; }

programs="filter_driver make_test_image image_agree vips_peer"
for p in $programs; do
  if [ ! -x "$build/bin/$p" ]; then
    echo "Building the programs in $build ..." >&2
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORB_BUILD_GUI=OFF >/dev/null
    cmake --build "$build" --target $programs -j4 >/dev/null ||
      { echo "compare.sh: cannot build $programs (image_agree and vips_peer need libvips-dev)" >&2; exit 1; }
    break
  fi
done
driver="$build/bin/filter_driver"
agree="$build/bin/image_agree"

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/orb-compare.XXXXXX")
else
  mkdir -p "$work"
fi
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi; }
trap cleanup EXIT

source "$repo/bench/lib/paired.sh"
paired_magick "$work"

echo "Generating the ${W} x ${H} test images in $work ..." >&2
"$build/bin/make_test_image" "$W" "$H" "$work"

# Our brightness/contrast table at contrast 30, brightness 20, written apart from the engine
# as a 256 x 1 grey image for vips maplut: contrast c >= 0 sends the lowest int(256 c / 200)
# levels to 0, ramps the next int(256 - 256 c / 100) as int(j * 256 / (256 - 256 c / 100)),
# the rest to 255; brightness b adds int(2.55 b); the sum is clipped to 0..255.
{
  printf 'P5\n256 1\n255\n'
  for v in $(awk -v c=30 -v b=20 'BEGIN {
      w = c / 100 * 256; n = int(256 - w); z = int(w / 2); d = int(b * 2.55)
      for (i = 0; i < 256; i++) {
        if (i < z) x = 0; else if (i - z < n) x = int((i - z) * 256 / (256 - w)); else x = 255
        x += d; if (x < 0) x = 0; if (x > 255) x = 255; print x } }'); do
    printf "\\$(printf '%03o' "$v")"
  done
} >"$work/brightcont.pgm"
# Our sharpen kernel at level 5 (see engine/filters/Sharpen.h): out = c - (s - 8c) / 2 for
# the 8 neighbours' sum s, that is (10c - s) / 2.
printf '3 3 2 0\n-1 -1 -1\n-1 10 -1\n-1 -1 -1\n' >"$work/sharpen.mat"

paired_work=$work

o="$work/ours.tif"
p="$work/peer.tif"
rows=()
# name | input | peer command (@IN@, @OUT@) | agreement options of image_agree
rows+=("brightness-contrast|rgb.tif|vips maplut @IN@ @OUT@ $work/brightcont.pgm|")
rows+=("bw-point|rgb.tif|$build/bin/vips_peer bw-point @IN@ @OUT@ 40 220|")
rows+=("threshold|grey.tif|vips relational_const @IN@ @OUT@[bitdepth=1] moreeq 130|")
rows+=("median-3|rgb.tif|vips rank @IN@ @OUT@ 3 3 4|--inner 1")
rows+=("sharpen|rgb.tif|vips conv @IN@ @OUT@ $work/sharpen.mat --precision integer|--inner 1 --max-diff 1")
rows+=("resize-half|rgb.tif|vips resize @IN@ @OUT@ 0.5 --kernel lanczos3|--max-diff 8 --max-fraction 0.001 --min-psnr 40")
rows+=("adaptive-threshold|grey.tif|convert @IN@ -lat 25x25-5% -type bilevel @OUT@|--max-fraction 0.05")
rows+=("error-diffusion|grey.tif|convert @IN@ -dither FloydSteinberg -remap pattern:gray50 -type bilevel @OUT@|--shrink 8 --max-fraction 1 --min-psnr 25")
rows+=("quantise-256|rgb.tif|convert @IN@ +dither -colors 256 @OUT@|--max-fraction 1 --min-psnr 30")
rows+=("despeckle|bilevel.tif|/usr/bin/python3 $repo/bench/peers/opencv_small_blobs.py @IN@ @OUT@|")

printf '\nImage %s x %s; libvips %s; %s; OpenCV %s; %s timed turns\n' "$W" "$H" \
  "$(vips --version | sed 's/vips-//')" "$(convert -version | head -n1 | awk '{print $2, $3}')" \
  "$(/usr/bin/python3 -c 'import cv2; print(cv2.__version__)')" "$turns"
paired_header
for row in "${rows[@]}"; do
  IFS='|' read -r name input peer opts <<<"$row"
  if [ -n "$only" ] && ! echo "$name" | grep -Eq "$only"; then continue; fi
  peer=${peer//@IN@/$work/$input}
  peer=${peer//@OUT@/$p}
  paired_row "$name" "$turns" "exec $driver $name $work/$input $o" "exec $peer" "$agree $o $p $opts"
  rm -f "$o" "$p"
done
echo
exit "$paired_failed"
