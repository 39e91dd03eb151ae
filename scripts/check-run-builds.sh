#!/usr/bin/env bash
# scripts/run.sh builds what a user runs and nothing else:
#  1. run.sh, started in a copy of the scripts with cmake and the program replaced by
#     recorders, asks cmake to build the target "programs" only;
#  2. in the build tree given, "programs" links the programs and their libraries and no
#     test or benchmark program.
#   check-run-builds.sh BUILD_DIR
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orbrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# 1. The script's own calls.
mkdir -p "$tmp/tree/scripts" "$tmp/tree/build/plain/bin" "$tmp/shim"
cp "$src/scripts/run.sh" "$tmp/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/packages.sh"
log="$tmp/calls.log"
printf '#!/bin/sh\necho "cmake $*" >>"%s"\n' "$log" >"$tmp/shim/cmake"
printf '#!/bin/sh\necho "orbalon $*" >>"%s"\n' "$log" >"$tmp/tree/build/plain/bin/orbalon"
chmod +x "$tmp/shim/cmake" "$tmp/tree/build/plain/bin/orbalon"
PATH="$tmp/shim:$PATH" DISPLAY=:99 bash "$tmp/tree/scripts/run.sh" image.png \
  || fail "run.sh failed"
builds=$(grep -E '^cmake (--build|.* --build )' "$log" || true)
[ -n "$builds" ] || fail "run.sh built nothing: $(cat "$log")"
while IFS= read -r line; do
  case " $line " in
    *" --target programs "*) ;;
    *) fail "run.sh builds more than the programs: $line" ;;
  esac
done <<<"$builds"
grep -qx 'orbalon image.png' "$log" || fail "run.sh did not start the program with its arguments"

# 2. What the target builds.
cmds=$(ninja -C "$build" -t commands programs) || fail "the build tree has no target 'programs'"
outs=$(printf '%s\n' "$cmds" | grep -oE ' -o [^ ]+' | sed 's/^ -o //' | grep -v '\.o$' | sort -u)
# The libraries under their versioned names (libtrennic.so.1.0.0), the modules as they are.
for want in bin/orbalon bin/plovis 'bin/libtrennic\.so\.[0-9.]+' 'bin/libimagemill\.so\.[0-9.]+' \
            'bin/libtintwell\.so\.[0-9.]+' 'bin/libimagemill_pdf\.so' 'bin/libtrennic_sim\.so'; do
  printf '%s\n' "$outs" | grep -qxE "$want" || fail "'programs' does not build $want"
done
printf '%s\n' "$cmds" | grep -q 'Lang9.xrs' || fail "'programs' does not build the language module"
bad=$(printf '%s\n' "$outs" | grep -E '_tests$|bench|fuzz' || true)
[ -z "$bad" ] || fail "'programs' builds tests or benchmarks: $bad"
echo "ok"
