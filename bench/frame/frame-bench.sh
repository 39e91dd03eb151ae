#!/usr/bin/env bash
# Open, apply (Invert) and save of a metre-wide colour scan at 600 dpi (23622 x 8000) in the
# program's running main frame, in turns with the engine doing the same work without a
# window (bin/frame_bench, in a private X server when no display is set): uncompressed
# TIFF (the program's own reader; the view reads only the rows its picture needs) and
# PackBits (the imaging library decodes every row on the frame's thread while the picture
# is drawn band by band).
#
#   bench/frame/frame-bench.sh [--height N] [--turns N] [--build DIR] [--work DIR]
#
# Defaults: 8000 lines, 3 turns, build tree build/release (bin/frame_bench,
# bin/make_test_image; tiffcp for the PackBits copy).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
height=8000
turns=3
build="$repo/build/release"
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --height) height=$2; shift ;;
    --turns) turns=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for p in frame_bench make_test_image; do
  [ -x "$build/bin/$p" ] || { echo "missing $build/bin/$p (build the tree first)" >&2; exit 1; }
done
command -v tiffcp >/dev/null || { echo "missing tiffcp (libtiff-tools)" >&2; exit 1; }
source "$repo/bench/lib/xserver.sh"
cleanup() {
  bench_display_end
  if [ -n "${remove_work:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/frame-bench.XXXXXX")
  remove_work=1
fi
mkdir -p "$work"
[ -f "$work/rgb.tif" ] || "$build/bin/make_test_image" 23622 "$height" "$work" >/dev/null
rm -f "$work/grey.tif" "$work/bilevel.tif"
[ -f "$work/rgb-packbits.tif" ] || tiffcp -c packbits "$work/rgb.tif" "$work/rgb-packbits.tif"

bench_display "$work"
mkdir -p "$work/home"
for image in rgb.tif rgb-packbits.tif; do
  DISPLAY=$bench_display HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    TMPDIR="$work" ORB_BENCH_IMAGE="$work/$image" ORB_BENCH_TURNS="$turns" \
    "$build/bin/frame_bench" 2>/dev/null | sed -n '/turns: medians/,$p' | grep -v '^\[' || true
done
