#!/usr/bin/env bash
# Times the transform tools against libvips and ImageMagick on the generated image of a
# 1 m wide scan at 600 dpi (23622 x LINES pixels, colour and bilevel), each file -> file
# between uncompressed TIFFs, as whole processes. Every row does the same work on both
# sides and checks the two outputs against each other before it prints (bench/lib/paired.sh:
# warm-ups, the check, then turns ours, peer, ours, peer; medians with ranges, CPU beside
# wall, peak memory, load average). Run it at two lengths to see that the peak memory does
# not grow with the length.
#
#   bench/transform/compare.sh [--lines N] [--turns N] [--only REGEX] [--build DIR] [--work DIR]
#
#   rotate-90 colour / bilevel   vs vips rot d90 (bilevel written 1-bit)       identical
#   deskew measure 0.7 degree    vs convert -deskew 40% (angle only)   both within 0.05 degree
#   deskew rotation bilevel      vs vips affine: the same turn, nearest pixel, white
#                                corners, our canvas, 1-bit    <= 0.1 % of the pixels differ
#                                (where a position falls on a pixel's edge the two can
#                                pick neighbours)
#   reduce to half colour        vs vips resize 0.5 (Lanczos-3)      PSNR >= 40 dB
#
# Defaults: 8000 lines, 3 timed turns, build tree build/release (bin/transform_driver,
# bin/make_test_image, bin/image_agree; built when missing; image_agree needs libvips-dev).
# Slow and needs several GB in the work folder: never part of the test suite. Exit status
# 1 when a row failed or its outputs did not agree.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lines=8000
turns=3
only=""
build="$repo/build/release"
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --lines) lines=$2; shift ;;
    --turns) turns=$2; shift ;;
    --only) only=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for tool in vips convert tiffinfo /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transform/compare.sh: $tool is missing" >&2; exit 1; }
done
programs="transform_driver make_test_image image_agree"
for p in $programs; do
  if [ ! -x "$build/bin/$p" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORB_BUILD_GUI=OFF >/dev/null
    cmake --build "$build" --target $programs -j4 >/dev/null ||
      { echo "transform/compare.sh: cannot build $programs (image_agree needs libvips-dev)" >&2; exit 1; }
    break
  fi
done
driver="$build/bin/transform_driver"
agree="$build/bin/image_agree"
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/orb-transform.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
source "$repo/bench/lib/paired.sh"
paired_magick "$work" 8GiB 32GiB
[ -f "$work/rgb.tif" ] && [ "$(tiffinfo "$work/rgb.tif" 2>/dev/null | awk '/Image Length/ { print $NF }')" = "$lines" ] ||
  "$build/bin/make_test_image" 23622 "$lines" "$work" >/dev/null
# The tilted scan: our own rotation of the bilevel page by 0.7 degree (made only when a
# deskew row is asked for: at 32000 lines it is minutes of work for the rotation rows).
wants() { [ -z "$only" ] || echo "$1" | grep -Eq "$only"; }
if wants "deskew measure" || wants "deskew rotation bilevel"; then
  "$driver" deskew 0.7 "$work/bilevel.tif" "$work/tilted.tif"
else
  cp "$work/bilevel.tif" "$work/tilted.tif"  # only its size is read below
fi

# The deskew's canvas: the turned page's bounding box exactly, laid centred on the turned
# page, with the source pixel of output (x, y) the one under that pixel's centre turned
# back. As an affine map of vips (output = M input + offset, positions under pixel centres)
# on the same canvas:
read -r tw th <<<"$(tiffinfo "$work/tilted.tif" | awk '/Image Width/ { print $3, $6 }')"
affine=$(awk -v w="$tw" -v h="$th" -v deg=-0.7 'BEGIN {
  t = deg * atan2(0, -1) / 180; c = cos(t); s = sin(t)
  xs[0] = 0; xs[1] = w * c; xs[2] = -h * s; xs[3] = w * c - h * s
  ys[0] = 0; ys[1] = w * s; ys[2] = h * c; ys[3] = w * s + h * c
  minx = maxx = xs[0]; miny = maxy = ys[0]
  for (i = 1; i < 4; i++) { if (xs[i] < minx) minx = xs[i]; if (xs[i] > maxx) maxx = xs[i]
                            if (ys[i] < miny) miny = ys[i]; if (ys[i] > maxy) maxy = ys[i] }
  W = int(maxx - minx - 1e-9 + 0.999999999); H = int(maxy - miny - 1e-9 + 0.999999999)
  x0 = minx - (W - (maxx - minx)) / 2; y0 = miny - (H - (maxy - miny)) / 2
  # input (u, v) = A (x, y) + t, A = [c -s; s c], counted from the top-left edge; so
  # output = A^-1 (input - t), A^-1 = [c s; -s c]
  tx = (x0 + 0.5) * c + (y0 + H - 0.5) * s; ty = h - (y0 + H - 0.5) * c + (x0 + 0.5) * s
  odx = -(c * tx + s * ty); ody = -(-s * tx + c * ty)
  printf "%.12f %.12f %.12f %.12f|%.6f|%.6f|%d|%d\n", c, s, -s, c, odx, ody, W, H }')
IFS='|' read -r matrix odx ody cw ch <<<"$affine"

paired_work=$work
o="$work/ours.tif"
p="$work/peer.tif"
half=$(( $(tiffinfo "$work/rgb.tif" | awk -F"[ ,]+" "/Resolution/ {print int(\$3)}") / 2 ))
[ "$half" -gt 0 ] || half=300

printf '\n23622 x %s; libvips %s; %s; %s timed turns\n' "$lines" "$(vips --version | sed 's/vips-//')" \
  "$(convert -version | head -n1 | awk '{print $2, $3}')" "$turns"
paired_header
row() {  # NAME OURS PEER CHECK
  wants "$1" || return 0
  paired_row "$@"
  rm -f "$o" "$p"
}
row "rotate-90 colour" "$turns" "exec $driver rotate-right $work/rgb.tif $o" \
  "exec vips rot $work/rgb.tif $p d90" "$agree $o $p"
row "rotate-90 bilevel" "$turns" "exec $driver rotate-right $work/bilevel.tif $o" \
  "exec vips rot $work/bilevel.tif $p[bitdepth=1] d90" "$agree $o $p"
row "deskew measure" "$turns" "exec $driver measure $work/tilted.tif >$work/ours.angle" \
  "exec convert $work/tilted.tif -deskew 40% -format '%[deskew:angle]' info: >$work/peer.angle" \
  "awk 'FNR == 1 { a[++n] = (\$1 < 0 ? -\$1 : \$1) } END { printf \"ours %.3f, peer %.3f degree\\n\", a[1], a[2]
     exit !(a[1] - 0.7 <= 0.05 && 0.7 - a[1] <= 0.05 && a[2] - 0.7 <= 0.05 && 0.7 - a[2] <= 0.05) }' $work/ours.angle $work/peer.angle"
row "deskew rotation bilevel" "$turns" "exec $driver deskew -0.7 $work/tilted.tif $o" \
  "exec vips affine $work/tilted.tif $p[bitdepth=1] '$matrix' --interpolate nearest --background 255 --oarea '0 0 $cw $ch' --odx=$odx --ody=$ody" \
  "$agree $o $p --max-fraction 0.001"
row "reduce to half colour" "$turns" "exec $driver reduce $half $work/rgb.tif $o" \
  "exec vips resize $work/rgb.tif $p 0.5" "$agree $o $p --max-diff 8 --max-fraction 0.001 --min-psnr 40"
echo
exit "$paired_failed"
