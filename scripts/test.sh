#!/usr/bin/env bash
# Builds the suite and runs every test: once in a plain build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer. GUI tests run under Xvfb by themselves.
# Then the fuzz targets run, each for a short fixed time on its seeds (scripts/fuzz.sh).
#   ORB_BUILDS="plain" scripts/test.sh     runs only the plain build
#   ORB_BUILDS="threads" scripts/test.sh   runs the scans of both scanner families, the tools'
#                                          apply and the batch runs under ThreadSanitizer
set -eu
cd "$(dirname "$0")/.."
bash scripts/packages.sh
jobs=$(nproc)
# The tests run ImageMagick thousands of times, side by side: one thread each, or its
# OpenMP threads spin against each other and the tests on a loaded machine.
export MAGICK_THREAD_LIMIT=1
# A test build's configuration: the two are two of the standard configurations a user may
# pick, the plain one Release (what users and the benchmarks run), the sanitizer one Debug, so
# the assertions run under the sanitizers too (at -O1: ASan at -O0 doubles the suite's time;
# line tables (-g1) are all a sanitizer's report needs, and cost far less to build).
configure() {
  local kind=$1 config
  if [ "$kind" = sanitize ]; then
    config=(-DCMAKE_BUILD_TYPE=Debug -DORB_SANITIZE=ON -DORB_BUILD_BENCH=OFF
            "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1")
  else
    config=(-DCMAKE_BUILD_TYPE=Release -DORB_SANITIZE=OFF -DORB_BUILD_BENCH=ON)
  fi
  cmake -S . -B "build/$kind" -G Ninja -DORB_WERROR=ON "${config[@]}"
}
# The suites leave about a third of the processors idle (scanners paced to their real speed,
# timeouts waited out, the display server): the next build is made in that idle time, at a
# low priority so that the tests' timings keep what they measure. Its log is shown if it fails.
# A sanitizer compile takes up to 0.6 GB: beside a suite, the build keeps to one job for
# each 3 GB of memory, so that a machine of many processors and little memory is not run out.
build_beside() {
  local kind=$1 mem_jobs
  mem_jobs=$(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 3145728 ))
  [ "$mem_jobs" -ge 1 ] || mem_jobs=1
  [ "$mem_jobs" -le "$jobs" ] || mem_jobs=$jobs
  configure "$kind" >"build/$kind.configure.log" 2>&1 &&
    nice -n 10 ionice -c 3 cmake --build "build/$kind" -j "$mem_jobs" >"build/$kind.build.log" 2>&1
}
kinds=(${ORB_BUILDS:-plain sanitize fuzz})
next_built=""   # the pid of the build of the next test kind, made beside the tests
for i in "${!kinds[@]}"; do
  kind=${kinds[$i]}
  if [ "$kind" = fuzz ]; then bash scripts/fuzz.sh; continue; fi
  dir="build/$kind"
  if [ "$kind" = threads ]; then
    cmake -S . -B "$dir" -G Ninja -DORB_WERROR=ON -DORB_SANITIZE_THREAD=ON -DORB_BUILD_BENCH=OFF
    cmake --build "$dir" -j "$jobs" --target scanning_tests kelvane_tests tools_tests app_tests
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    "$dir/bin/scanning_tests" --gtest_filter='ScsiScan*:*/ScsiScan*'
    "$dir/bin/kelvane_tests" --gtest_filter='KelvaneScan*:*/KelvaneScan*'
    "$dir/bin/tools_tests" --gtest_filter='ApplyPipeline*'
    "$dir/bin/app_tests" --gtest_filter='Batch*'
    continue
  fi
  if [ -n "$next_built" ]; then
    if ! wait "$next_built"; then
      cat "build/$kind.configure.log" "build/$kind.build.log" | tail -200
      exit 1
    fi
    next_built=""
  fi
  # Built beside the last tests, or here; ninja finds nothing left to do in the first case.
  configure "$kind"
  cmake --build "$dir" -j "$jobs"
  following=${kinds[$((i + 1))]:-}
  if [ "$following" = plain ] || [ "$following" = sanitize ]; then
    build_beside "$following" &
    next_built=$!
  fi
  # A new build has no record of how long each test takes, and ctest would start the longest
  # ones as they come: it is given the times of an earlier full run, so that they start first.
  costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp tests/ctest-costs.txt "$costs"
  fi
  tested=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 || tested=$?
  [ "$tested" = 0 ] || exit "$tested"
done
