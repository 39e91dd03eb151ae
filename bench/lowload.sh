#!/usr/bin/env bash
# Takes the figures where the suite was behind or level with its peers, on a quiet machine,
# through the comparison scripts (each row in paired whole-process turns, ours, peer, ours,
# peer, after both outputs were checked against each other; bench/lib/paired.sh):
#
#   jp2       JPEG 2000 lossless write, colour and grey, against vips (23622 x 8000)
#   codecs    PackBits colour write, PNG colour read, JPEG and TIFF-JPEG colour write and
#             read, against vips; then the scan into an uncompressed, a PackBits and a
#             TIFF-JPEG file (bench_scan_kelvane: each turn pairs the scanner's raw delivery
#             with the scan run; rate_ratio is the scan's pace over the raw one)
#   batch     A0 pages thresholded, despeckled and saved as Group 4 against the one-process-
#             a-page OpenCV peer (and a vips loop without the despeckle)
#   rotate    rotate by 90, colour, at 2000, 8000 and 32000 lines against vips, and our
#             32000-line time over our 8000-line time (linear: 4.4 at most)
#   streams   the line streams' copy against cp, CPU beside wall
#
#   bench/lowload.sh [--quick] [--max-load L] [--turns N] [--items LIST] [--build DIR]
#                    [--work DIR] [--log FILE]
#
#   --quick       a smoke test: a tenth of each image's lines, one page, one turn a row,
#                 the scan at 1200 lines; no figure of it counts
#   --max-load L  refuse to start when the one-minute load average is above L (default 3);
#                 an item that starts above it is flagged in the log
#   --turns N     timed turns a row (default 5)
#   --items LIST  some of jp2,codecs,batch,rotate,streams (default all, in that order)
#   --build DIR   a Release build tree (default build/lowload, configured and built when
#                 missing; another build type is refused)
#   --work DIR    where the scripts put their images (default $TMPDIR or /tmp; the 32000-
#                 line rotation needs about 8 GB)
#   --log FILE    a copy of everything printed (default $TMPDIR/orb-lowload-DATE.txt)
#
# Takes about an hour with the defaults. Exit status 1 when a row failed or its outputs did
# not agree, 3 when the load was too high to start.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0
max_load=3
turns=""
items="jp2,codecs,batch,rotate,streams"
build="$repo/build/lowload"
work=""
log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --max-load) max_load=$2; shift ;;
    --turns) turns=$2; shift ;;
    --items) items=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --log) log=$2; shift ;;
    -h|--help) sed -n '2,33p' "$0"; exit 0 ;;
    *) echo "lowload.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$turns" ] || { [ "$quick" = 1 ] && turns=1 || turns=5; }
# shellcheck source=bench/lib/paired.sh
source "$repo/bench/lib/paired.sh"
load() { paired_load; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { if (y + 0 > 0) printf "%.2f", x / y; else printf "-" }'; }

if above "$(load)" "$max_load"; then
  echo "lowload.sh: the one-minute load average is $(load), above $max_load: these figures are for a quiet machine. Try again later (or give --max-load)." >&2
  exit 3
fi

# A figure from an optimised build only.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORB_BUILD_BENCH=ON \
    -DORB_BUILD_TESTS=OFF -DORB_BUILD_GUI=OFF >/dev/null
fi
type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt")
if [ "$type" != Release ]; then
  echo "lowload.sh: $build is a ${type:-default} build; give a Release build tree" >&2
  exit 1
fi
echo "Building the programs in $build ..." >&2
cmake --build "$build" -j3 --target mill_convert make_test_image image_agree vips_peer transform_driver \
  batch_run stream_copy bench_streams bench_scan_kelvane >/dev/null ||
  { echo "lowload.sh: cannot build the programs (image_agree and vips_peer need libvips-dev)" >&2; exit 1; }

if [ -n "$work" ]; then
  mkdir -p "$work"
  export TMPDIR=$work ORB_BENCH_DIR=$work
fi
[ -n "$log" ] || log="${TMPDIR:-/tmp}/orb-lowload-$(date -u +%Y%m%d-%H%M).txt"
: >"$log"
failed=0
say() { printf '%s\n' "$*" | tee -a "$log"; }
# run TITLE COMMAND...: one item's script, its output kept, the load before and after.
run() {
  local title=$1 rc=0
  shift
  say ""
  say "== $title"
  local l0; l0=$(load)
  if above "$l0" "$max_load"; then say "   (the load has risen to $l0, above $max_load: not a low-load figure)"; fi
  "$@" 2>&1 | tee -a "$log" || rc=$?
  [ "$rc" = 0 ] || { failed=1; say "   ($title: exit status $rc)"; }
  say "   load before $l0, after $(load)"
}

# scan_row FORMAT LINES: the scan benchmark's turns into one format, and a summary line.
scan_row() {
  local json="${TMPDIR:-/tmp}/orb-lowload-scan.$$.json"
  ORB_BENCH_SCAN_FORMAT=$1 "$build/bin/bench_scan_kelvane" --benchmark_filter="^BM_KelvaneScanRun/$2/" \
    --benchmark_counters_tabular=true --benchmark_out="$json" --benchmark_out_format=json || return 1
  python3 - "$json" "$1" <<'PY' || { rm -f "$json"; return 1; }
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if "rate_ratio" in b]
if not runs:
    sys.exit("no scan ran")
b = runs[0]
print(f"   scan into {sys.argv[2]}: {b['lines_per_s']:.0f} lines/s against the scanner's raw "
      f"{b['raw_lines_per_s']:.0f}: rate_ratio {b['rate_ratio']:.2f}, bound_ratio "
      f"{b.get('bound_ratio', 0):.2f}, peak {b['peak_rss_MB']:.0f} MB")
PY
  rm -f "$json"
}

small=(); [ "$quick" = 1 ] && small=(--small)
say "bench/lowload.sh at $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, load $(cat /proc/loadavg | cut -d' ' -f1-3)," \
  "$turns turns a row$([ "$quick" = 1 ] && echo ', quick form: not figures')"
say "commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown), build $build"

for item in ${items//,/ }; do
  case "$item" in
    jp2)
      run "JPEG 2000 lossless write against vips (goal: 0.8 x vips or less)" \
        "$repo/bench/formats.sh" "${small[@]}" --turns "$turns" --build "$build" \
        --rows '^jp2 (rgb|grey) write / vips$'
      ;;
    codecs)
      run "Codec paths against vips (goal: 0.7 x vips or less)" \
        "$repo/bench/formats.sh" "${small[@]}" --turns "$turns" --build "$build" \
        --rows '^(packbits rgb write|png rgb read|jpeg rgb (write|read)|tiffjpeg rgb (write|read)) / vips$'
      scan_lines=4800; [ "$quick" = 1 ] && scan_lines=1200
      # The uncompressed scan first: the pace the compressed ones are held against, taken
      # in the same minutes.
      for format in tiff packbits tiffjpeg; do
        run "Scan into $format, $scan_lines lines (goal for packbits and tiffjpeg: rate_ratio 0.8 or more)" \
          scan_row "$format" "$scan_lines"
      done
      ;;
    batch)
      files=8; [ "$quick" = 1 ] && files=1
      run "Batch against the one-process-a-page peer (goal: 0.5 x or less)" \
        "$repo/bench/batch/compare-batch.sh" --files "$files" --turns "$turns" --build "$build"
      ;;
    rotate)
      lengths=(2000 8000 32000); [ "$quick" = 1 ] && lengths=(200 800 3200)
      declare -A wall cpu
      for n in "${lengths[@]}"; do
        run "Rotate by 90, colour, $n lines, against vips (goal: 0.5 x or less)" \
          "$repo/bench/transform/compare.sh" --lines "$n" --turns "$turns" --build "$build" \
          --only '^rotate-90 colour$'
        # Our medians, from the row just printed: "rotate-90 colour | wall [range] CPU MB | ...".
        read -r wall[$n] cpu[$n] <<<"$(awk -F'|' '/^rotate-90 colour/ { split($2, f, " "); w = f[1]; c = f[3] } END { print w, c }' "$log")"
      done
      a=${lengths[1]} b=${lengths[2]}
      say ""
      say "   Rotation's growth, $b lines over $a (goal: 4.4 or less): wall $(ratio "${wall[$b]:-}" "${wall[$a]:-}")," \
        "CPU $(ratio "${cpu[$b]:-}" "${cpu[$a]:-}")"
      ;;
    streams)
      slines=8000; [ "$quick" = 1 ] && slines=800
      run "Line streams' copy against cp (goal: CPU no more than cp's)" \
        "$repo/bench/streams_vs_cp.sh" --paired-only --lines "$slines" "$build" "$turns"
      ;;
    *) echo "lowload.sh: unknown item $item" >&2; exit 2 ;;
  esac
done
say ""
say "Load at the end $(cat /proc/loadavg | cut -d' ' -f1-3); the whole log is in $log"
exit "$failed"
