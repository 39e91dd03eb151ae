#!/usr/bin/env bash
# The settings records have one owner: the files that load, reset and store them and the
# store that hands them on. Their storage is declared only in engine/SettingsStorage.h, so
# the compiler refuses a record named anywhere the header is not included. What the
# compiler cannot see is a file that includes the header, or declares the storage again,
# to reach past the store: this check fails on either outside the owner and the tests.
# It fails too on the other ways past the store: a store made from nothing, the store of
# the process-wide records asked for by anyone but the start-up, a global that hands out
# the scan host or a store, and a settings record kept as a global.
#   check-settings-owner.sh              check the tree
#   check-settings-owner.sh --self-test  show that the check finds planted ways past the store
set -eu
cd "$(dirname "$0")/.."

records='ScanSettings|MiscSettings|WindowSizes|ScanWindowSize|BrightContSettings|BWPointSettings'
records+='|BWThresholdSettings|DescreenSettings|DespeckleSettings|GammaSettings|InvertSettings|MirrorSettings'
records+='|SharpenSettings|PaletteSettings|Rotate90Settings|AcceptAs2ImagesSettings|EditorSettings|IndexSettings'
records+='|ColorClassSettings|JoinImagesSettings|ScanLogTotals'
types='ScanSettingsRecord|MiscSettingsRecord|_WINDOWSIZES|BrightContRecord|BWPointRecord|BWThresholdRecord'
types+='|DescreenRecord|DespeckleRecord|GammaRecord|EnabledByteRecord|InvertRecord|MirrorRecord|SharpenRecord'
types+='|PaletteRecord|Rotate90Record|AcceptAs2ImagesRecord|EditorRecord|IndexRecord|ColorClassRecord'
types+='|JoinImagesRecord|ScanLogTotalsRecord'
name='[A-Za-z_][A-Za-z0-9_]*'
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]engine/SettingsStorage\.h[">]'
redeclared="^[[:space:]]*extern[[:space:]][^;(]*\\b($records)[[:space:]]*(;|\\[|=)"
# A store made from nothing: `SettingsStore s;`, `SettingsStore s{}`, `SettingsStore{}`.
empty='(\{[[:space:]]*\}|\([[:space:]]*\))'
made="(^|[^A-Za-z0-9_])SettingsStore([[:space:]]+$name[[:space:]]*(;|$empty)|[[:space:]]*$empty)"
asked='(^|[^A-Za-z0-9_])ProgramSettingsStore[[:space:]]*\('
# At namespace scope (unindented): a function or variable that gives out the scan host or a
# store, and a settings record kept as a global.
scope='^((static|extern|inline|thread_local|constexpr)[[:space:]]+)*'
handout="$scope((std::)?(atomic|unique_ptr|shared_ptr)<)?(orb::)?(ScanHost|SettingsStore)[[:space:]]*[*&]?[[:space:]]*>?"
handout+="[[:space:]]*[*&]?[[:space:]]*$name[[:space:]]*(\\(|;|=|\\{)"
global="$scope((std::)?vector<)?(orb::)?($types)[[:space:]]*>?[[:space:]]+$name[[:space:]]*(;|=|\\{)"

# The owner: the storage's header, the records' files and defaults, and the store.
owner='^(engine/SettingsStorage\.h|engine/Settings\.cpp|engine/ToolSettings\.cpp|engine/ScanLog\.cpp'
owner+='|engine/SettingsStore\.(h|cpp))$'
# The start-up, which asks the owner for the store of the process-wide records.
startup='^app/gui/OrbalonApp\.(h|cpp)$'

# Source files under `root` that are not the owner's and not tests (tests set the records
# directly to build their cases), nor build trees.
program_files() {
  local root=$1
  (cd "$root" && find . \( -path ./tests -o -path './build*' -o -path ./.git \) -prune -o -type f \
     \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print) |
    sed 's|^\./||' | grep -vE "$owner" | sort
}

# One grep over all the files; each hit is looked at again without its comment.
findings() {
  local root=$1 hit f code
  program_files "$root" | (cd "$root" && xargs -r -d '\n' grep -nHE "$include|$redeclared|$made|$handout|$global|$asked") |
    while IFS= read -r hit; do
      f=${hit%%:*}
      code=${hit#*:*:}
      code=${code%%//*}
      if grep -qE "$include|$redeclared|$made|$handout|$global" <<<"$code"; then
        echo "$hit"
      elif ! [[ $f =~ $startup ]] && grep -qE "$asked" <<<"$code"; then
        echo "$hit"
      fi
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
  printf '%s\n' 'void Plant() {' '  orb::SettingsStore records;' '  records.threshold.SoftwareThreshold = 0;' '}' \
    >"$dir/tools/transform/Planted.cpp"
  echo '  orb::RemoveStaleTemporaries(orb::SettingsStore{});' >"$dir/app/PlantedMadeInPlace.cpp"
  echo '  orb::SettingsStore& settings = orb::ProgramSettingsStore();' >"$dir/app/gui/PlantedAsked.cpp"
  echo 'ScanHost* CurrentScanHost();' >"$dir/scanning/PlantedHost.h"
  echo 'std::atomic<ScanHost*> g_host{nullptr};' >"$dir/scanning/PlantedHost.cpp"
  echo 'static orb::SettingsStore* g_store = nullptr;' >"$dir/app/PlantedStore.cpp"
  echo 'orb::ScanLogTotalsRecord ScanLogTotals;' >"$dir/engine/PlantedTotals.cpp"
  echo 'extern orb::ScanLogTotalsRecord ScanLogTotals;' >"$dir/engine/PlantedTotals.h"
  # Allowed: the owner, the start-up, the tests, comments, a header of a like name, a
  # parameter, members and references handed on, a store of records of its own, a constant.
  echo '#include "engine/SettingsStorage.h"' >"$dir/engine/Settings.cpp"
  echo '#include "engine/SettingsStorage.h"' >"$dir/engine/SettingsStore.cpp"
  echo 'orb::ScanLogTotalsRecord ScanLogTotals;' >"$dir/engine/ScanLog.cpp"
  echo '#include "engine/SettingsStorage.h"' >"$dir/tests/app/PresetsTest.cpp"
  echo '  orb::SettingsStore settings_;' >>"$dir/tests/app/PresetsTest.cpp"
  echo '  orb::SettingsStore& m_settings = orb::ProgramSettingsStore();' >"$dir/app/gui/OrbalonApp.h"
  echo '// #include "engine/SettingsStorage.h"' >"$dir/app/gui/Commented.cpp"
  echo '// orb::SettingsStore records; orb::ProgramSettingsStore()' >>"$dir/app/gui/Commented.cpp"
  printf '%s\n' '#include "engine/SettingsStore.h"' 'class SettingsStore;' '  orb::SettingsStore& settings_;' \
    '  SettingsStore scratch(store.Settings(), values);' 'orb::SettingsStore& CMainFrame::Settings() {' \
    '  virtual SettingsStore& Settings() = 0;' '  orb::OwnSettingsStore settings;' \
    'orb::OwnSettingsStore& BenchSettings() {' 'extern const orb::GammaRecord ToneCurveDefaults;' \
    'bool ApplySearch(CKelvaneScanner& scanner, ScanHost* host,' >"$dir/tools/transform/Store.cpp"
  echo 'extern int Apply(const orb::BWThresholdRecord& BWThresholdSettings2);' >"$dir/tools/transform/Alike.h"
  found=$(findings "$dir" | cut -d: -f1 | sort -u | tr '\n' ' ')
  want="app/PlantedMadeInPlace.cpp app/PlantedStore.cpp app/gui/Planted.cpp app/gui/PlantedAsked.cpp bench/Planted.cpp "
  want+="engine/PlantedTotals.cpp engine/PlantedTotals.h engine/ReadWrite/Planted.h scanning/PlantedHost.cpp "
  want+="scanning/PlantedHost.h scanning/kelvane/Redeclared.cpp tools/transform/Planted.cpp "
  want+="tools/transform/Redeclared.h "
  if [ "$found" != "$want" ]; then
    echo "found: ${found:-nothing}"
    echo "want:  $want"
    exit 1
  fi
  echo "ok: the 13 planted ways past the store found, none of the allowed files"
  exit 0
fi

bad=$(findings .)
if [ -n "$bad" ]; then
  echo "The settings records reached outside their owner (hand the code the SettingsStore, or the host):"
  echo "$bad"
  exit 1
fi
echo "ok: only the owner and the tests reach the settings records, the start-up alone asks for the program's store"
