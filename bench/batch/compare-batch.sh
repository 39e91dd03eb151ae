#!/usr/bin/env bash
# Batches as users run them, timed against the engine alone and against the tools a user
# would otherwise pick. Two sets:
#
# pages (the program's own road): 20 grey A4 pages at 300 dpi (2550 x 3300, uncompressed
#   TIFF) inverted and mirrored into uncompressed TIFF files:
#   program  `orbalon job.bch`, the program a user starts on a batch file (its window shown,
#            each page drawn as it is worked, the program ending with the batch: the file is
#            a scheduled one), in a private X server when there is no display, with a
#            private home
#   engine   bin/batch_run over the same batch file: the batch engine without a window, a
#            road no user takes; the program must come within 1.3 x of it
#   magick   mogrify -negate -flop on copies of the pages, one thread
#   vips     vips invert + vips flip horizontal per page, a loop over the pages
#   -> every page of every side identical to ImageMagick's negative of its mirror
#
# a0: a batch of grey A0 scans at 300 dpi (9449 x 13362) thresholded, despeckled and saved
#   as Group 4 TIFF: the batch engine (bin/batch_run over a .bch file) against a peer
#   pipeline doing the same operations in one process a page, a loop over the pages:
#   opencv   bench/peers/opencv_small_blobs.py (OpenCV, Pillow over libtiff): threshold at
#            our cut-off (a sample below 130 turns black), our despeckle's rule (every
#            8-connected black component at most 3 wide and 4 high whitened), Group 4
#            -> every page identical to ours
#   vips     vips relational_const ... [compression=ccittfax4,bitdepth=1]: threshold and
#            Group 4 in one process, no despeckle (vips has none; a lower bound of the
#            work) -> every page within 1 % of the pixels of ours (the specks)
#
# Every output page of both sides is read back (bin/image_agree over libvips, or
# ImageMagick for the pages) and checked before a figure is printed; then the runs go in
# turns, ours, peer, ours, peer (bench/lib/paired.sh: medians with ranges, CPU beside wall,
# peak memory, load average).
#
#   bench/batch/compare-batch.sh [--set pages|a0|all] [--files N] [--turns N] [--build DIR] [--work DIR]
#   bench/batch/compare-batch.sh --prepare DIR   # only the inputs and the commands
#
# Defaults: all sets, 20 pages and 8 A0 pages, 3 timed turns, build tree build/release
# (bin/orbalon, bin/batch_run, bin/make_test_image, bin/image_agree; image_agree needs
# libvips-dev; the OpenCV peer python3-opencv and python3-pil; the program Xvfb when no
# display is set). Exit status 1 when a run failed or outputs disagree.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
set_=all
files=""
turns=3
build="$repo/build/release"
work=""
prepare_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --set) set_=$2; shift ;;
    --files) files=$2; shift ;;
    --turns) turns=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --prepare) prepare_only=1; work=$2; shift ;;
    -h|--help) sed -n '2,38p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$set_" in pages|a0|all) ;; *) echo "--set takes pages, a0 or all" >&2; exit 2 ;; esac
want() { [ "$set_" = all ] || [ "$set_" = "$1" ]; }
for tool in vips /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
needs=(batch_run)
want a0 && needs+=(make_test_image image_agree)
want pages && needs+=(orbalon)
for p in "${needs[@]}"; do
  [ -x "$build/bin/$p" ] || { echo "missing $build/bin/$p (build the tree first; image_agree needs libvips-dev)" >&2; exit 1; }
done
if want a0; then
  /usr/bin/python3 -c 'import cv2, PIL' 2>/dev/null || { echo "missing python3-opencv or python3-pil" >&2; exit 1; }
fi
if want pages; then
  for tool in mogrify convert; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }; done
fi
source "$repo/bench/lib/xserver.sh"
cleanup() {
  bench_display_end
  if [ -n "${remove_work:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/batch-compare.XXXXXX")
  remove_work=1
fi

# ----- pages: the program as users run it, the engine alone, ImageMagick, vips -----------
prepare_pages() {
  local n=${files:-20} d="$work/pages"
  mkdir -p "$d/in" "$d/program" "$d/engine" "$d/magick" "$d/vips" "$d/tmp" "$d/home"
  # One page of grey detail (a plasma, so that the mirror moves every sample), copied.
  [ -f "$d/page.tif" ] || convert -seed 7 -size 2550x3300 plasma:grey30-grey70 -colorspace Gray -depth 8 \
    -compress none "$d/page.tif"
  rm -f "$d"/in/*.tif
  for i in $(seq -w 1 "$n"); do cp "$d/page.tif" "$d/in/p$i.tif"; done
  # The batch file; scheduled (AutoRun), so the program ends once it has run it.
  local out
  for out in program engine; do
    {
      printf '[General]\r\nHoldForQC=0\r\nCreateLog=0\r\nSaveAsLocation=%s\r\n' "$d/$out"
      printf 'SaveAsFormat=tif-uncompressed\r\nDeleteOriginalFiles=0\r\nAutoRun=2026/1/1,0:0:0\r\n[Files]\r\n'
      local k=0 f
      for f in "$d"/in/*.tif; do printf 'File%d=%s\r\n' "$k" "$f"; k=$((k + 1)); done
      printf '[Invert]\r\nInvert=True\r\n[Mirror]\r\nMirror=True\r\n'
    } >"$d/$out.bch"
  done
  # A private X server when there is no display: the program's window must be somewhere.
  local display=${DISPLAY:-}
  if [ "$prepare_only" = 0 ]; then
    bench_display "$d" || exit 1
    display=$bench_display
  fi
  cat >"$d/program.sh" <<EOS
#!/bin/sh
# The program on the batch file, with a home, data and settings of its own. The results of
# the run before go first: the batch would otherwise save beside them under new names.
h="$d/home"
rm -rf "\$h"; mkdir -p "\$h/home" "\$h/data" "\$h/config" "\$h/cache" "\$h/run"; chmod 700 "\$h/run"
rm -f "$d"/program/*.tif
DISPLAY=$display HOME="\$h/home" XDG_DATA_HOME="\$h/data" XDG_CONFIG_HOME="\$h/config" XDG_CACHE_HOME="\$h/cache" \
  XDG_RUNTIME_DIR="\$h/run" exec "$build/bin/orbalon" "$d/program.bch" 2>/dev/null
EOS
  cat >"$d/engine.sh" <<EOS
#!/bin/sh
rm -f "$d"/engine/*.tif
exec "$build/bin/batch_run" "$d/engine.bch" "$d/tmp"
EOS
  cat >"$d/magick.sh" <<EOS
#!/bin/sh
# mogrify works in place: on fresh copies of the pages, one thread.
set -e
rm -f "$d"/magick/*.tif
cp "$d"/in/*.tif "$d/magick/"
MAGICK_THREAD_LIMIT=1 exec mogrify -negate -flop "$d"/magick/*.tif
EOS
  cat >"$d/vips.sh" <<EOS
#!/bin/sh
set -e
for f in "$d"/in/*.tif; do
  b=\$(basename "\$f" .tif)
  vips invert "\$f" "$d/tmp/\$b.v"
  vips flip "$d/tmp/\$b.v" "$d/vips/\$b.tif" horizontal
  rm -f "$d/tmp/\$b.v"
done
EOS
  # check SIDE...: every page of each side is ImageMagick's negative of its mirror, 8-bit grey.
  cat >"$d/check.sh" <<EOS
#!/bin/sh
want=\$(convert "$d/page.tif" -negate -flop -depth 8 gray:- | md5sum)
n=0
for side in "\$@"; do
  for f in "$d"/in/*.tif; do
    b=\$(basename "\$f")
    got=\$(convert "$d/\$side/\$b" -depth 8 gray:- 2>/dev/null | md5sum)
    [ "\$got" = "\$want" ] || { echo "$d/\$side/\$b differs from the negative of the mirrored page"; exit 1; }
    n=\$((n + 1))
  done
done
# Nothing but the pages' own names: a result saved beside an earlier one would be missed.
for side in "\$@"; do
  extra=\$(ls "$d/\$side" | grep -v '^p[0-9]*\.tif\$' || true)
  [ -z "\$extra" ] || { echo "$d/\$side holds other files: \$extra"; exit 1; }
done
echo "all \$n pages identical"
EOS
  chmod +x "$d"/*.sh
}

time_pages() {
  local d="$work/pages" n=${files:-20}
  printf '\n%s grey A4 pages at 300 dpi (2550 x 3300, uncompressed TIFF) -> invert, mirror, uncompressed TIFF; %s timed turns\n' "$n" "$turns"
  paired_header
  paired_row "program vs engine" "$turns" "exec $d/program.sh" "exec $d/engine.sh" "$d/check.sh program engine"
  paired_row "program vs mogrify (1 thread)" "$turns" "exec $d/program.sh" "exec $d/magick.sh" "$d/check.sh program magick"
  paired_row "program vs vips loop" "$turns" "exec $d/program.sh" "exec $d/vips.sh" "$d/check.sh program vips"
  paired_row "engine vs mogrify (1 thread)" "$turns" "exec $d/engine.sh" "exec $d/magick.sh" "$d/check.sh engine magick"
  echo
}

# ----- a0: the batch engine against OpenCV and vips loops ------------------------------
prepare_a0() {
files=${files:-8}
mkdir -p "$work/in" "$work/ours" "$work/opencv" "$work/vips" "$work/tmp"
[ -f "$work/grey.tif" ] || "$build/bin/make_test_image" 9449 13362 "$work" >/dev/null
rm -f "$work/rgb.tif" "$work/bilevel.tif"
# The scans: links to one page, so that the A0 pages cost no disk.
rm -f "$work"/in/*.tif
for i in $(seq -w 1 "$files"); do ln -sf "$work/grey.tif" "$work/in/scan$i.tif"; done

# Ours: fixed threshold level 25 (cut-off 255 - 5 x 25 = 130), a despeckle of specks up to
# 3 pixels, Group 4 TIFF into ours/.
{
  printf '[General]\r\nHoldForQC=0\r\nCreateLog=1\r\nSaveAsLocation=%s\r\nSaveAsFormat=tif-g4\r\n' "$work/ours"
  printf 'DeleteOriginalFiles=0\r\n[Files]\r\n'
  n=0
  for f in "$work"/in/*.tif; do printf 'File%d=%s\r\n' "$n" "$f"; n=$((n + 1)); done
  printf '[Palette]\r\nConvertTo=4\r\n[BinaryThreshold]\r\nThresholdingType=0\r\nFixedThreshhold=25\r\n'
  printf '[BinaryDespeckle]\r\nSpeckWidth=3\r\nSpeckHeight=3\r\n'
} >"$work/batch.bch"
cat >"$work/ours.sh" <<EOS
#!/bin/sh
rm -f "$work/batch.log"
exec "$build/bin/batch_run" "$work/batch.bch" "$work/tmp"
EOS
cat >"$work/opencv.sh" <<EOS
#!/bin/sh
set -e
for f in "$work"/in/*.tif; do
  /usr/bin/python3 "$repo/bench/peers/opencv_small_blobs.py" --threshold 130 --speck 3 --g4 "\$f" "$work/opencv/\$(basename "\$f")"
done
EOS
cat >"$work/vips.sh" <<EOS
#!/bin/sh
set -e
for f in "$work"/in/*.tif; do
  vips relational_const "\$f" "$work/vips/\$(basename "\$f")[compression=ccittfax4,bitdepth=1]" moreeq 130
done
EOS
# check PEER OPTIONS: every page of both sides, Group 4, and the same picture.
cat >"$work/check.sh" <<EOS
#!/bin/sh
peer=\$1; shift
n=0
for f in "$work"/in/*.tif; do
  b=\$(basename "\$f")
  for d in ours "\$peer"; do
    tiffinfo "$work/\$d/\$b" 2>/dev/null | grep -q "CCITT Group 4" || { echo "$work/\$d/\$b is not a Group 4 TIFF"; exit 1; }
  done
  "$build/bin/image_agree" "$work/ours/\$b" "$work/\$peer/\$b" "\$@" || exit 1
  n=\$((n + 1))
done
echo "all \$n pages agree"
EOS
chmod +x "$work/ours.sh" "$work/opencv.sh" "$work/vips.sh" "$work/check.sh"
}

time_a0() {
printf '\n%s grey A0 pages at 300 dpi (9449 x 13362) -> threshold, despeckle, Group 4; %s timed turns\n' "$files" "$turns"
paired_header
paired_row "batch vs opencv loop" "$turns" "exec $work/ours.sh" "exec $work/opencv.sh" "$work/check.sh opencv"
paired_row "batch vs vips loop (no despeckle)" "$turns" "exec $work/ours.sh" "exec $work/vips.sh" \
  "$work/check.sh vips --max-fraction 0.01"
echo
}

want pages && prepare_pages
want a0 && prepare_a0
if [ "$prepare_only" = 1 ]; then
  want pages && echo "prepared: $work/pages/{program,engine,magick,vips,check}.sh"
  want a0 && echo "prepared: $work/ours.sh $work/opencv.sh $work/vips.sh $work/check.sh"
  exit 0
fi

source "$repo/bench/lib/paired.sh"
paired_work=$work
want pages && time_pages
want a0 && time_a0
exit "$paired_failed"
