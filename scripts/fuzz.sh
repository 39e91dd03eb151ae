#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and
# runs each for a fixed time on its seeds: a crash, a leak or undefined behaviour fails.
#   ORB_FUZZ_SECONDS=10 scripts/fuzz.sh      seconds per target (default 10; fuzz_read_jp2 3x)
#   ORB_FUZZ_JOBS=4 scripts/fuzz.sh          targets run side by side (default half the
#                                            processors: each is one process of one thread)
#   ORB_FUZZ_DIR=build/f2 scripts/fuzz.sh    build folder (default build/fuzz)
#   ORB_FUZZ_BUILD_ONLY=1 ORB_FUZZ_BUILD_JOBS=4 scripts/fuzz.sh
#                                            builds the targets (on 4 processors) and runs none
#   scripts/fuzz.sh fuzz_palette ...         only these targets
# A crash's input is kept in <build folder>/crashes/<target>/; once fixed, copy it into the
# target's seeds (tests/fuzz/seeds/<name>/) so that every later run tries it first.
set -eu
cd "$(dirname "$0")/.."
seconds=${ORB_FUZZ_SECONDS:-10}
dir=${ORB_FUZZ_DIR:-build/fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined"  # UBSAN_OPTIONS below makes its findings fatal
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORB_BUILD_FUZZ=ON -DORB_BUILD_GUI=OFF -DORB_BUILD_BENCH=OFF -DORB_WERROR=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j "${ORB_FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_targets make_seeds lang_module_9 initial_data
[ -z "${ORB_FUZZ_BUILD_ONLY:-}" ] || exit 0
bin="$dir/bin"
work="$dir/run"
rm -rf "$work"
mkdir -p "$work/images" "$dir/crashes"
"$bin/make_seeds" "$work/images"
# Seeds of each target: the repository's, and the build's own files of that kind.
seeds_of() {
  local t=$1 s="$work/seeds-$t"
  mkdir -p "$s"
  case $t in
    fuzz_read_*|fuzz_tiff_header) cp "$work"/images/* "$s"/ ;;
    fuzz_palette) cp "$bin"/OrbalonData/*.apt "$s"/ 2>/dev/null || true ;;
    fuzz_language) cp "$bin"/Lang*.xrs "$s"/ 2>/dev/null || true ;;
  esac
  local own="tests/fuzz/seeds/${t#fuzz_}"
  [ -d "$own" ] && cp "$own"/* "$s"/
  echo "$s"
}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  [ -x "$bin/fuzz_read_jp2" ] && targets+=(fuzz_read_jp2)
  for f in "$bin"/fuzz_*; do
    [ "$(basename "$f")" = fuzz_read_jp2 ] || targets+=("$(basename "$f")")
  done
fi
# One target's run: its seeds, then -max_total_time of fuzzing; its exit code goes into
# <target>.rc beside its log. Every target, the image readers included, runs under
# -rss_limit_mb=2048: an input that takes more memory fails as a crash does (the JPEG 2000
# seeds hold files that once took gigabytes), and a seed that fails so fails the step.
# The JPEG 2000 reader gets three times the seconds, and starts first so that the other
# targets run beside it: its class of headers that ask for gigabytes took minutes to reach.
seconds_of() {
  if [ "$1" = fuzz_read_jp2 ]; then echo $((seconds * 3)); else echo "$seconds"; fi
}
run_target() {
  local t=$1 s rc=0
  s=$(seeds_of "$t")
  mkdir -p "$dir/crashes/$t" "$work/corpus-$t"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$bin/$t" -max_total_time="$(seconds_of "$t")" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/crashes/$t/" "$work/corpus-$t" "$s" >"$work/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.rc"
}
jobs=${ORB_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait
failed=0
for t in "${targets[@]}"; do
  log="$work/$t.log"
  if [ "$(cat "$work/$t.rc" 2>/dev/null)" = 0 ]; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    seeds=$(grep -o 'seed corpus: files: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    peak=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t: $seeds seeds, $runs runs in $(seconds_of "$t")s, at most $peak MB, no crash"
  else
    failed=1
    echo "fuzz: $t FAILED (input in $dir/crashes/$t/):"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -20
  fi
done
exit $failed
