#!/usr/bin/env bash
# A batch of grey A0 scans at 300 dpi (9449 x 13362) thresholded, despeckled and saved as
# Group 4 TIFF: the batch engine (bin/batch_run over a .bch file) against a peer pipeline
# doing the same operations in one process a page, a loop over the pages:
#
#   opencv   bench/peers/opencv_small_blobs.py (OpenCV, Pillow over libtiff): threshold at our
#            cut-off (a sample below 130 turns black), our despeckle's rule (every
#            8-connected black component at most 3 wide and 4 high whitened), Group 4
#            -> every page identical to ours
#   vips     vips relational_const ... [compression=ccittfax4,bitdepth=1]: threshold and
#            Group 4 in one process, no despeckle (vips has none; a lower bound of the
#            work) -> every page within 1 % of the pixels of ours (the specks)
#
# Every output page of both sides is read back (bin/image_agree over libvips) and checked
# before a figure is printed; then the runs go in turns, ours, peer, ours, peer
# (bench/lib/paired.sh: medians with ranges, CPU beside wall, peak memory, load average).
#
#   bench/batch/compare-batch.sh [--files N] [--turns N] [--build DIR] [--work DIR]
#   bench/batch/compare-batch.sh --prepare DIR   # only the inputs and the commands
#
# Defaults: 8 pages, 3 timed turns, build tree build/release (bin/batch_run,
# bin/make_test_image, bin/image_agree; image_agree needs libvips-dev; the OpenCV peer
# python3-opencv and python3-pil). Exit status 1 when a run failed or outputs disagree.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
files=8
turns=3
build="$repo/build/release"
work=""
prepare_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --turns) turns=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --prepare) prepare_only=1; work=$2; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for tool in vips /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
/usr/bin/python3 -c 'import cv2, PIL' 2>/dev/null || { echo "missing python3-opencv or python3-pil" >&2; exit 1; }
for p in batch_run make_test_image image_agree; do
  [ -x "$build/bin/$p" ] || { echo "missing $build/bin/$p (build the tree first; image_agree needs libvips-dev)" >&2; exit 1; }
done
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/batch-compare.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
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
if [ "$prepare_only" = 1 ]; then
  echo "prepared: $work/ours.sh $work/opencv.sh $work/vips.sh $work/check.sh"
  exit 0
fi

source "$repo/bench/lib/paired.sh"
paired_work=$work
printf '\n%s grey A0 pages at 300 dpi (9449 x 13362) -> threshold, despeckle, Group 4; %s timed turns\n' "$files" "$turns"
paired_header
paired_row "batch vs opencv loop" "$turns" "exec $work/ours.sh" "exec $work/opencv.sh" "$work/check.sh opencv"
paired_row "batch vs vips loop (no despeckle)" "$turns" "exec $work/ours.sh" "exec $work/vips.sh" \
  "$work/check.sh vips --max-fraction 0.01"
echo
exit "$paired_failed"
