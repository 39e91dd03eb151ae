#!/usr/bin/env bash
# The settings records have one owner: the files that load, reset and store them and the
# store that hands them on. Their storage is declared only in engine/SettingsStorage.h, so
# the compiler refuses a record named anywhere the header is not included. What the
# compiler cannot see is a file that includes the header, or declares the storage again,
# to reach past the store: this check fails on either outside the owner and the tests.
#   check-settings-owner.sh              check the tree
#   check-settings-owner.sh --self-test  show that the check finds planted ways past the store
set -eu
cd "$(dirname "$0")/.."

records='ScanSettings|MiscSettings|WindowSizes|ScanWindowSize|BrightContSettings|BWPointSettings'
records+='|BWThresholdSettings|DescreenSettings|DespeckleSettings|GammaSettings|InvertSettings|MirrorSettings'
records+='|SharpenSettings|PaletteSettings|Rotate90Settings|AcceptAs2ImagesSettings|EditorSettings|IndexSettings'
records+='|ColorClassSettings|JoinImagesSettings'
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]engine/SettingsStorage\.h[">]'
redeclared="^[[:space:]]*extern[[:space:]][^;(]*\\b($records)[[:space:]]*(;|\\[|=)"

# The owner: the storage's header, the records' files and defaults, and the store.
owner='^(engine/SettingsStorage\.h|engine/Settings\.cpp|engine/ToolSettings\.cpp|engine/SettingsStore\.cpp)$'

# Source files under `root` that are not the owner's and not tests (tests set the records
# directly to build their cases), nor build trees.
program_files() {
  local root=$1
  (cd "$root" && find . \( -path ./tests -o -path './build*' -o -path ./.git \) -prune -o -type f \
     \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print) |
    sed 's|^\./||' | grep -vE "$owner" | sort
}

findings() {
  local root=$1 f
  program_files "$root" | while read -r f; do
    grep -nHE "$include|$redeclared" "$root/$f" | sed "s|^$root/||" || true
  done
}

if [ "${1:-}" = "--self-test" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir"/{app/gui,engine/ReadWrite,tools/transform,scanning/kelvane,bench,tests/app}
  # Planted: each of these must be found.
  echo '#include "engine/SettingsStorage.h"' >"$dir/app/gui/Planted.cpp"
  echo '#  include <engine/SettingsStorage.h>' >"$dir/engine/ReadWrite/Planted.h"
  echo '#include "engine/SettingsStorage.h"' >"$dir/bench/Planted.cpp"
  echo 'extern orb::ScanSettingsRecord ScanSettings;' >"$dir/scanning/kelvane/Redeclared.cpp"
  echo '  extern orb::BWThresholdRecord  BWThresholdSettings ;' >"$dir/tools/transform/Redeclared.h"
  # Allowed: the owner, the tests, a comment, a header of a like name, a parameter.
  echo '#include "engine/SettingsStorage.h"' >"$dir/engine/Settings.cpp"
  echo '#include "engine/SettingsStorage.h"' >"$dir/engine/SettingsStore.cpp"
  echo '#include "engine/SettingsStorage.h"' >"$dir/tests/app/PresetsTest.cpp"
  echo '// #include "engine/SettingsStorage.h"' >"$dir/app/gui/Commented.cpp"
  echo '#include "engine/SettingsStore.h"' >"$dir/tools/transform/Store.cpp"
  echo 'extern int Apply(const orb::BWThresholdRecord& BWThresholdSettings2);' >"$dir/tools/transform/Alike.h"
  found=$(findings "$dir" | cut -d: -f1 | sort | tr '\n' ' ')
  want="app/gui/Planted.cpp bench/Planted.cpp engine/ReadWrite/Planted.h scanning/kelvane/Redeclared.cpp "
  want+="tools/transform/Redeclared.h "
  if [ "$found" != "$want" ]; then
    echo "found: ${found:-nothing}"
    echo "want:  $want"
    exit 1
  fi
  echo "ok: the 5 planted ways past the store found, none of the allowed files"
  exit 0
fi

bad=$(findings .)
if [ -n "$bad" ]; then
  echo "The settings records' storage reached outside their owner (hand the code the SettingsStore):"
  echo "$bad"
  exit 1
fi
echo "ok: only the owner and the tests reach the settings records' storage"
