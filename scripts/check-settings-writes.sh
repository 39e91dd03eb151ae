#!/usr/bin/env bash
# The settings records have one owner: the frame's thread reaches them through the
# SettingsStore it hands on (engine/SettingsStore.h). Their process-wide storage may be
# written only by the owner's files, which load, reset and store them, and by the frame
# thread's files listed below; a scan's threads write none (what a scan learns reaches the
# records through ScanHost::ChangeSettings, in the frame's thread). Fails when the program's
# code writes a record's storage anywhere else.
#   check-settings-writes.sh              check the tree
#   check-settings-writes.sh --self-test  show that the check tells writes from reads
set -eu
cd "$(dirname "$0")/.."

records='ScanSettings|MiscSettings|WindowSizes|ScanWindowSize|BrightContSettings|BWPointSettings'
records+='|BWThresholdSettings|DescreenSettings|DespeckleSettings|GammaSettings|InvertSettings|MirrorSettings'
records+='|SharpenSettings|PaletteSettings|Rotate90Settings|AcceptAs2ImagesSettings|EditorSettings|IndexSettings'
records+='|ColorClassSettings|JoinImagesSettings'
rec="\\b($records)\\b"
member='((\s*(\.|->)\s*[A-Za-z_][A-Za-z0-9_]*)|(\s*\[[^]]*\]))*'
# An assignment or step of a record or of a field of one; a field filled by a helper or a
# byte copy; a record decoded or loaded into; a record handed on for writing by address.
writes="${rec}${member}\\s*([-+*/|&^]?=[^=]|\\+\\+|--)"
writes+="|(\\+\\+|--)\\s*${rec}"
writes+="|\\b(Set[A-Za-z]*Field|memcpy|memset|memmove|strncpy|snprintf|std::copy[a-z_]*|std::fill[a-z_]*)\\s*\\(\\s*&?\\s*${rec}"
writes+="|${rec}${member}\\s*\\.\\s*(Decode|assign|clear|push_back|emplace_back|resize|swap)\\s*\\("
writes+="|\\b(Load[A-Za-z]*(File|Record|Settings)|Decode[A-Za-z]*)\\s*\\([^;]*[,(]\\s*${rec}\\s*[,)]"

# The owner: the records' storage, their files and their defaults.
owner='^engine/(Settings|ToolSettings|SettingsStore)\.cpp$'
# Files of the frame's thread that still write the records' storage directly: none, every
# one of them is handed the store.
frame_thread=()

# Lines of the given files that write a record's storage; comments are not code.
findings() {
  grep -nHE "$writes" "$@" 2>/dev/null | grep -vE '^[^:]+:[0-9]+: *//' || true
}

if [ "${1:-}" = "--self-test" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  cat >"$dir/bad.cpp" <<'CASES'
  ScanSettings.CustomLength = length;
  MiscSettings.PresetName[0] = 0;
  GammaSettings = ToneCurveDefaults;
  ++ScanWindowSize.Width;
  BWThresholdSettings.FixedThreshhold += 2;
  orb::SetTextField(MiscSettings.BatchFolder, path);
  std::memcpy(ScanSettings.ResolutionText, b.ResolutionText, 32);
  ScanSettings.Decode(bytes);
  WindowSizes.push_back(size);
  LoadRecordFile(path, SharpenSettings);
CASES
  cat >"$dir/good.cpp" <<'CASES'
  if (ScanSettings.CustomLength == length) return;
  const int32_t unit = MiscSettings.LengthUnit;
  settings.scan.CustomLength = length;
  store.toneCurve = ToneCurveDefaults;
  SaveRecordFile(path, SharpenSettings);
  mover_.Load(ScanSettings, synchronous);
  // ScanSettings.CustomLength = length;
  const bool same = BWThresholdSettings.FixedThreshhold != other.FixedThreshhold;
CASES
  bad_lines=$(wc -l <"$dir/bad.cpp")
  found_bad=$(findings "$dir/bad.cpp" | wc -l)
  found_good=$(findings "$dir/good.cpp")
  if [ "$found_bad" -ne "$bad_lines" ] || [ -n "$found_good" ]; then
    echo "writes found: $found_bad of $bad_lines; in reads: ${found_good:-none}"
    exit 1
  fi
  echo "ok: $found_bad writes found, none in reads"
  exit 0
fi

allowed=$(printf '%s\n' "${frame_thread[@]}")
files=$(git ls-files -- 'app/*.cpp' 'app/*.h' 'scanning/*.cpp' 'scanning/*.h' 'tools/*.cpp' 'tools/*.h' \
        'common/*.cpp' 'common/*.h' 'engine/*.cpp' 'engine/*.h' 'color_control/*.cpp' 'color_control/*.h' \
        'scheduler/*.cpp' 'scheduler/*.h' | grep -vE "$owner" | grep -vxF "$allowed" || true)
hits=$(findings $files)
if [ -n "$hits" ]; then
  echo "settings records written outside their owner (hand the code the SettingsStore):"
  echo "$hits"
  exit 1
fi
