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
for kind in ${ORB_BUILDS:-plain sanitize fuzz}; do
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
  # The two test builds are two of the standard configurations a user may pick: the plain
  # one Release (what users and the benchmarks run), the sanitizer one Debug, so the
  # assertions run under the sanitizers too (at -O1: ASan at -O0 doubles the suite's time).
  if [ "$kind" = sanitize ]; then
    # Line tables (-g1) are all a sanitizer's report needs, and cost far less to build.
    config=(-DCMAKE_BUILD_TYPE=Debug -DORB_SANITIZE=ON -DORB_BUILD_BENCH=OFF
            "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1")
  else
    config=(-DCMAKE_BUILD_TYPE=Release -DORB_SANITIZE=OFF -DORB_BUILD_BENCH=ON)
  fi
  cmake -S . -B "$dir" -G Ninja -DORB_WERROR=ON "${config[@]}"
  cmake --build "$dir" -j "$jobs"
  # A new build has no record of how long each test takes, and ctest would start the longest
  # ones as they come: it is given the times of an earlier full run, so that they start first.
  costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp tests/ctest-costs.txt "$costs"
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
