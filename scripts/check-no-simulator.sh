#!/usr/bin/env bash
# The shipped scanner library holds no simulated scanner: fails when the symbols of the
# library given (all of them, hidden ones too, unless it was stripped) name the simulator, or
# when it reads a simulator's variable. It may name ORB_SIM_SCANNER alone: that variable
# makes it open its simulator module (libtrennic_sim.so), which holds the simulators.
#   check-no-simulator.sh LIBRARY             the check
#   check-no-simulator.sh --finds ARCHIVE     the check must fail on ARCHIVE (the simulator)
set -eu
expect_found=0
if [ "${1:-}" = "--finds" ]; then
  expect_found=1
  shift
fi
lib="$1"
[ -f "$lib" ] || { echo "no such library: $lib"; exit 2; }
symbols=$(nm -C "$lib" 2>/dev/null || true)
case "$lib" in
  *.a) ;;
  *) [ -n "$symbols" ] || symbols=$(nm -DC "$lib") ;;
esac
hits=$(printf '%s\n' "$symbols" | grep -E 'orb::sim::|Sim(Scanner|ScsiBus|Sti|Attach)' || true)
# The names in its constant strings (whole, up to their end): the bytes of machine code that
# builds a string may follow a part of one anywhere else.
data="$lib"
case "$lib" in
  *.a) ;;
  *)
    data=$(mktemp)
    trap 'rm -f "$data"' EXIT
    objcopy -O binary --only-section=.rodata "$lib" "$data"
    ;;
esac
variables=$(grep -aoP 'ORB_SIM_[A-Z_]*(?=\x00)' "$data" | sort -u | grep -vx 'ORB_SIM_SCANNER' || true)
if [ -n "$variables" ]; then
  hits="$hits"$'\n'"the library reads simulator variables: $variables"
fi
if [ "$expect_found" = 1 ]; then
  [ -n "$hits" ] || { echo "the check found nothing in $lib"; exit 1; }
  exit 0
fi
if [ -n "$hits" ]; then
  echo "$hits" | head -20
  exit 1
fi
