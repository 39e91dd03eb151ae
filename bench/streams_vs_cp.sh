#!/usr/bin/env bash
# Runs the line-stream benchmark (a 23622 x 8000 RGB image file -> read stream -> write
# stream -> file) and prints its throughput beside cp of the same file, with the ratio
# stream time / cp time (1.0: as fast as copying the bytes), and beside dd with 1 MB
# blocks (a copy through user space, as any reader-writer pair does). Then the same copy
# as whole processes, bin/stream_copy against cp, in paired turns, each side replacing the
# output the other wrote in the turn before (bench/lib/paired.sh:
# the copy's pixels checked identical to the source first; medians with ranges, CPU beside
# wall, load average). cp copies inside the kernel (one copy of the bytes); so does
# stream_copy (CopyLineRun: the lines go from file to file with copy_file_range), but for
# the lines its read stream holds already and the part-filled strips around them.
#
#   bench/streams_vs_cp.sh [--paired-only] [--lines N] [BUILD_DIR] [TURNS]
#       default build/streams, 5 turns; built when missing. --paired-only leaves out the
#       in-process benchmark; --lines N gives the whole-process copy an image of N lines
#       (default 8000).
#
# Needs about 2 GB free in $ORB_BENCH_DIR (default $TMPDIR or /tmp).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
paired_only=0
lines=8000
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --paired-only) paired_only=1 ;;
    --lines) lines=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) args+=("$1") ;;
  esac
  shift
done
set -- "${args[@]}"
build=${1:-$repo/build/streams}
# A figure from an optimised build only: the tree is configured in Release when new, and
# one of another build type is refused rather than timed.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORB_BUILD_GUI=OFF >/dev/null
fi
type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt")
if [ "$type" != Release ]; then
  echo "streams_vs_cp.sh: $build is a ${type:-default} build; give a Release build tree" >&2
  exit 1
fi
turns=${2:-5}
cmake --build "$build" --target bench_streams stream_copy make_test_image -j3 >/dev/null
echo "Release build in $build" >&2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
[ "$paired_only" = 1 ] || "$build/bin/bench_streams" --benchmark_format=json >"$out"
[ "$paired_only" = 1 ] || python3 - "$out" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
print(f"{'lines':>6} {'stream MB/s':>12} {'cp MB/s':>9} {'ratio':>6} {'dd MB/s':>9} {'ratio dd':>9} {'RSS growth MB':>14} {'peak RSS MB':>12}")
for b in data["benchmarks"]:
    lines = b["name"].split("/")[1]
    print(f"{lines:>6} {b['stream_MBps']:12.0f} {b['cp_MBps']:9.0f} {b['ratio']:6.2f} "
          f"{b['dd_MBps']:9.0f} {b['ratio_dd']:9.2f} "
          f"{b['rss_growth_MB']:14.1f} {b['peak_rss_MB']:12.1f}")
PY

# Whole processes, paired.
if [ -x "$build/bin/image_agree" ]; then
  work=$(mktemp -d "${ORB_BENCH_DIR:-${TMPDIR:-/tmp}}/orb-streams.XXXXXX")
  trap 'rm -f "$out"; rm -rf "$work"' EXIT
  "$build/bin/make_test_image" 23622 "$lines" "$work" >/dev/null
  source "$repo/bench/lib/paired.sh"
  paired_work=$work
  # The two outputs change hands every turn: ours replaces the file cp wrote in the turn
  # before, and cp the one ours wrote. What replacing a 567 MB file costs the process that
  # truncates it and writes it anew went by the file, whoever wrote it last: some 36 ms
  # apart between two files (each side replacing its own file, the two files traded
  # between the sides after eight turns: ours +43 ms on the one, -29 ms on the other),
  # so a side that kept one file would carry that file's cost in every turn. The turn
  # number is kept in a file and read by the shell's builtins: no process is started
  # outside the timed program.
  echo 0 >"$work/turn"
  echo
  paired_header
  paired_row "stream copy colour" "$turns" \
    "read t <$work/turn; exec $build/bin/stream_copy $work/rgb.tif $work/out\$t.tif" \
    "read t <$work/turn; echo \$((1 - t)) >$work/turn; exec cp $work/rgb.tif $work/out\$((1 - t)).tif" \
    "$build/bin/image_agree $work/out0.tif $work/out1.tif"
  exit "$paired_failed"
else
  echo "streams_vs_cp.sh: no $build/bin/image_agree (needs libvips-dev): the paired row is left out" >&2
fi
