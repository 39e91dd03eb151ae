#!/usr/bin/env bash
# Classifies the colours of one generated scan (23622 x 8000, a metre-wide colour map at
# 600 dpi: parcels in a few dozen tints, contours, rivers, roads, labels, antialiased
# edges and sensor noise; bin/make_map_image) to 256 and to 16 colours with the control's
# palette builder against pngquant and ImageMagick, each PNG -> palette PNG as a whole
# process. Our side writes its PNG as the imaging library does (zlib level 6, no row filter).
#
# Before a row's figures, the two results are checked: the same size, and the two mapped
# images within PSNR 30 dB (256 colours) or 24 dB (16) of each other (each side builds its
# own palette, so the pixels are not the same). Then the two run in turns, ours, peer, ours,
# peer (bench/lib/paired.sh: medians with ranges, CPU beside wall, peak memory, load
# average). A second table gives each result's PSNR against the original
# (ImageMagick's compare): the builder's median cut stays 2-4 dB below pngquant by design,
# it is the control's classification, not a fault of speed work.
#
#   color_control/bench/compare-quantise.sh [--small] [--turns N] [--build DIR] [--work DIR] [--keep]
#
#   --small       a tenth of the size each way: a quick check
#   --turns N     timed turns per row (default 3)
#   --build DIR   build tree holding bin/tintwell_quantise, bin/make_map_image and
#                 bin/image_agree (default build/compare, configured and built when missing;
#                 image_agree needs libvips-dev)
#   --work DIR    where the images go (about 1 GB at full size)
#
# Neither competitor dithers here (pngquant --nofs, ImageMagick +dither): the builder does
# not. Slow (minutes): never part of the test suite. Exit status 1 when a row failed or its
# results did not agree.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
small=0; turns=3; build="$repo/build/compare"; work=""; keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --small) small=1 ;;
    --turns) turns=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$small" = 1 ]; then W=2362; H=800; else W=23622; H=8000; fi
for tool in pngquant convert compare /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare-quantise.sh: $tool is missing" >&2; exit 1; }
done

programs="tintwell_quantise make_map_image image_agree"
for p in $programs; do
  if [ ! -x "$build/bin/$p" ]; then
    echo "Building the programs in $build ..." >&2
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORB_BUILD_GUI=OFF >/dev/null
    cmake --build "$build" --target $programs -j4 >/dev/null ||
      { echo "compare-quantise.sh: cannot build $programs (image_agree needs libvips-dev)" >&2; exit 1; }
    break
  fi
done
driver="$build/bin/tintwell_quantise"
if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/orb-quantise.XXXXXX"); else mkdir -p "$work"; fi
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi; }
trap cleanup EXIT

# ImageMagick's resource policy, raised for this size in a private file.
source "$repo/bench/lib/paired.sh"
paired_magick "$work" 16GiB

img="$work/rgb.png"
if [ ! -f "$img" ]; then
  echo "Generating the ${W} x ${H} image in $work ..." >&2
  "$build/bin/make_map_image" "$W" "$H" "$img"
fi
# compare answers 1 when the images differ, which they do.
psnr() { { compare -metric PSNR "$img" "$1" null: 2>&1 || true; } | awk '{ print $1 }'; }

paired_work=$work
printf '\nImage %s x %s; %s; pngquant %s; %s timed turns\n' "$W" "$H" \
  "$(convert -version | head -n1 | awk '{print $2, $3}')" "$(pngquant --version | awk '{print $1}')" "$turns"
paired_header
quality=()
for n in 256 16; do
  min=30; [ "$n" = 16 ] && min=24
  for tool in pngquant imagemagick; do
    case $tool in
      pngquant) peer="exec pngquant --nofs --force --output $work/peer.png $n $img" ;;
      imagemagick) peer="exec convert $img +dither -colors $n PNG8:$work/peer.png" ;;
    esac
    paired_row "$n colours vs $tool" "$turns" "exec $driver $img $work/ours.png $n" "$peer" \
      "$build/bin/image_agree $work/ours.png $work/peer.png --max-fraction 1 --min-psnr $min"
    [ -f "$work/ours.png" ] && [ "$tool" = pngquant ] && quality+=("$n tintwell $(psnr "$work/ours.png")")
    [ -f "$work/peer.png" ] && quality+=("$n $tool $(psnr "$work/peer.png")")
    rm -f "$work/ours.png" "$work/peer.png"
  done
done
printf '\nPSNR of each result against the original (dB; median cut by design, see above)\n'
for q in "${quality[@]}"; do printf '  %-4s %-12s %s\n' $q; done
echo
exit "$paired_failed"
