#!/usr/bin/env bash
# The frame's tool pages and its thumbnail dialog are reached through typed handles: the
# frame's parts (app/gui/FrameParts.h) and the sheet that holds the pages. Their window
# handles (common/Messages.h) are message targets and nothing more: this check fails where
# one is turned back into a C++ pointer, by a cast or through a handle variable taken from
# it, and where another page is given an untyped handle of its own. A handle's type is
# opaque, so a plain cast of one does not compile; the ways left are untyped: a void*, a
# reinterpret_cast (to anything but bytes), or a definition of the opaque type. The program's
# own code keeps only the untyped pointers scripts/untyped-pointers.txt lists, file by file.
#   check-typed-pages.sh              check the tree
#   check-typed-pages.sh --self-test  show that the check finds planted ways to a page
set -eu
cd "$(dirname "$0")/.."

pages='g_h(ToolsPage|OtherToolsPage|ThumbDlg)'
# A cast whose operand is a page's handle: `dynamic_cast<T*>(static_cast<wxEvtHandler*>(g_hToolsPage.load()))`.
cast="_cast<[^>]*>[[:space:]]*\\([^;]*\\b$pages\\b"
# A handle variable taken from a page's handle, to be cast later.
held="(WindowHandle|void[[:space:]]*\\*|auto[*&]?)[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(:|=|\\{)[^;]*\\b$pages\\b"
# A new untyped page handle at namespace scope.
declared='^((static|extern|inline)[[:space:]]+)*(std::atomic<)?((orb::)?WindowHandle|void[[:space:]]*\*)>?[[:space:]]+g_h[A-Za-z0-9_]*(Page|Dlg|Sheet)'
# Where the message targets are declared.
registry='^common/Messages\.(h|cpp)$'
# The opaque type behind a window handle, defined: a cast of a handle would compile.
opaque='(class|struct)[[:space:]]+(orb::)?MessageTarget[[:space:]]*(final[[:space:]]*)?[:{]'
# Untyped ways, counted per file of the program's own folders: a void*, a reinterpret_cast to
# anything but bytes.
untyped_dirs='app common engine scanning scheduler tools'
allowed_list=scripts/untyped-pointers.txt

program_files() {
  local root=$1
  (cd "$root" && find . \( -path ./tests -o -path './build*' -o -path ./.git \) -prune -o -type f \
     \( -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.cpp' \) -print) |
    sed 's|^\./||' | sort
}

# One grep over all the files; each hit is looked at again without its comment.
findings() {
  local root=$1 hit f code
  program_files "$root" | (cd "$root" && xargs -r -d '\n' grep -nHE "$cast|$held|$declared") |
    while IFS= read -r hit; do
      f=${hit%%:*}
      code=${hit#*:*:}
      code=${code%%//*}
      if grep -qE "$cast|$held" <<<"$code"; then
        echo "$hit"
      elif ! [[ $f =~ $registry ]] && grep -qE "$declared" <<<"$code"; then
        echo "$hit"
      fi
    done
  program_files "$root" | (cd "$root" && xargs -r -d '\n' grep -nHE "$opaque") | while IFS= read -r hit; do
    code=${hit#*:*:}
    code=${code%%//*}
    if grep -qE "$opaque" <<<"$code"; then echo "$hit (the opaque handle type defined)"; fi
  done
}

# The untyped ways of each file of the program's own folders (comments left out): "file count".
# One pass over all the files.
untyped_counts() {
  local root=$1
  program_files "$root" | grep -E "^($(tr ' ' '|' <<<"$untyped_dirs"))/" |
    (cd "$root" && xargs -r -d '\n' perl -ne '
      s{//.*}{};
      $n{$ARGV} += () = /\bvoid\s*\*/g;
      for my $to (/reinterpret_cast\s*<\s*([^>]*)>/g) {
        $n{$ARGV}++ unless $to =~ /^(const\s+)?(u?int8_t|char|unsigned char|Bytef|std::byte)\s*\*\s*$/;
      }
      END { print "$_ $n{$_}\n" for grep { $n{$_} } sort keys %n }')
}

# Files whose untyped ways differ from the list: more than listed (or not listed), fewer
# (the entry is stale), or an entry without a reason.
untyped_findings() {
  local root=$1 list=$2 f n want why
  declare -A allowed=()
  while read -r f n why; do
    [[ -z $f || $f == \#* ]] && continue
    if [ -z "$why" ]; then
      echo "$f: no reason given in $list"
      continue
    fi
    allowed[$f]=$n
  done <"$list"
  declare -A seen=()
  while read -r f n; do
    seen[$f]=1
    want=${allowed[$f]:-0}
    if [ "$n" -gt "$want" ]; then
      echo "$f: $n untyped pointers or casts, $want allowed (reach it through its type)"
    elif [ "$n" -lt "$want" ]; then
      echo "$f: $n untyped pointers or casts, $want listed (the entry in $list is stale)"
    fi
  done < <(untyped_counts "$root")
  for f in "${!allowed[@]}"; do
    [ -n "${seen[$f]:-}" ] || echo "$f: listed in $list but has no untyped pointer (the entry is stale)"
  done
}

if [ "${1:-}" = "--self-test" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir"/{app/gui,common,tools/gui,tests/app}
  # Planted: each of these must be found.
  echo '    if (auto* host = dynamic_cast<CToolHostPage*>(static_cast<wxEvtHandler*>(g_hToolsPage.load()))) {' \
    >"$dir/app/gui/PlantedCast.cpp"
  echo '  auto* other = dynamic_cast<COtherToolsPropPage*>(static_cast<wxEvtHandler*>(g_hOtherToolsPage.load()));' \
    >"$dir/app/gui/PlantedOther.cpp"
  echo '  auto* thumb = static_cast<CViewThumbDlg*>(g_hThumbDlg.load());' >"$dir/tools/gui/PlantedThumb.cpp"
  echo '    for (orb::WindowHandle h : {g_hToolsPage.load(), g_hOtherToolsPage.load()}) {' \
    >"$dir/app/gui/PlantedLoop.cpp"
  echo '  void* page = g_hOtherToolsPage;' >"$dir/tools/gui/PlantedHeld.cpp"
  echo 'extern std::atomic<orb::WindowHandle> g_hScanPage;' >"$dir/app/gui/PlantedGlobal.h"
  echo 'static void* g_hPresetPage = nullptr;' >"$dir/app/gui/PlantedGlobal.cpp"
  # Allowed: the registry, messages to a page, a handle compared, tests, comments.
  echo 'extern std::atomic<orb::WindowHandle> g_hToolsPage;' >"$dir/common/Messages.h"
  printf '%s\n' '    PostAppMessage(g_hThumbDlg.load(), WM_THUMB_REFRESH);' \
    '  if (g_hToolsPage.load() && s_toolsPageActivate) s_toolsPageActivate(GetDocument());' \
    '  if (g_hToolsPage.load() == orb::gui::HandleOf(this)) g_hToolsPage = nullptr;' \
    '  if (CToolHostPage* host = frame->ToolsPage()) host->EnableTools();' >"$dir/app/gui/Allowed.cpp"
  echo '  auto* p = static_cast<CToolHostPage*>(static_cast<wxEvtHandler*>(g_hToolsPage.load()));' \
    >"$dir/tests/app/FrameTest.cpp"
  echo '// dynamic_cast<CToolHostPage*>(static_cast<wxEvtHandler*>(g_hToolsPage.load()))' >"$dir/app/gui/Commented.cpp"
  found=$(findings "$dir" | cut -d: -f1 | sort -u | tr '\n' ' ')
  want="app/gui/PlantedCast.cpp app/gui/PlantedGlobal.cpp app/gui/PlantedGlobal.h app/gui/PlantedLoop.cpp "
  want+="app/gui/PlantedOther.cpp tools/gui/PlantedHeld.cpp tools/gui/PlantedThumb.cpp "
  if [ "$found" != "$want" ]; then
    echo "found: ${found:-nothing}"
    echo "want:  $want"
    exit 1
  fi
  echo "ok: the 7 planted untyped ways to a page found, none of the allowed files"

  # Untyped ways past the opaque handle and the typed documents, against a list of their own.
  rm -rf "${dir:?}"/*
  mkdir -p "$dir"/{app/gui,common/gui,engine,tools/gui,tests/app,platform}
  list="$dir/untyped.txt"
  printf '%s\n' '# file count why' 'app/gui/Toolkit.cpp 2 the toolkit'"'"'s own C calls' \
    'app/gui/ToolkitMore.cpp 1 the toolkit'"'"'s own C calls' 'engine/Stale.cpp 1 bytes once' \
    'engine/NoReason.cpp 1' >"$list"
  # Planted: each of these must be found.
  printf '%s\n' 'class CPageCache {' ' public:' '  static void* s_page;  // the tools page' '};' \
    >"$dir/tools/gui/PlantedStaticMember.h"
  printf '%s\n' 'CToolHostPage* PageOf(orb::WindowHandle h) {' '  return reinterpret_cast<CToolHostPage*>(h);' '}' \
    >"$dir/app/gui/PlantedPageOfReinterpret.cpp"
  echo 'CToolHostPage* PageOf(orb::WindowHandle h) { return static_cast<CToolHostPage*>(static_cast<wxEvtHandler*>(static_cast<void*>(h))); }' \
    >"$dir/app/gui/PlantedPageOfVoid.cpp"
  echo 'using PageHandle = void *;' >"$dir/app/PlantedAlias.h"
  printf '%s\n' 'namespace orb {' 'class MessageTarget : public wxEvtHandler {};' '}' >"$dir/common/gui/PlantedOpaque.cpp"
  printf '%s\n' 'using F = void (*)(void*);' 'auto f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, "g_free"));' \
    >"$dir/app/gui/ToolkitMore.cpp"
  echo 'int x = 0;' >"$dir/engine/Stale.cpp"
  echo 'void Copy(void* to);' >"$dir/engine/NoReason.cpp"
  # Allowed: as many as listed, casts to bytes, comments, tests, the platform's stand-ins.
  printf '%s\n' 'using F = void (*)(void*);' '// void* old;' >"$dir/app/gui/Toolkit.cpp"
  echo 'auto f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, "g_free"));' >>"$dir/app/gui/Toolkit.cpp"
  echo 'const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);' >"$dir/engine/Bytes.cpp"
  echo 'void* page = nullptr;' >"$dir/tests/app/Test.cpp"
  echo 'int Escape(void* out);' >"$dir/platform/Device.cpp"
  found=$( (findings "$dir"; untyped_findings "$dir" "$list") | cut -d: -f1 | sort -u | tr '\n' ' ')
  want="app/PlantedAlias.h app/gui/PlantedPageOfReinterpret.cpp app/gui/PlantedPageOfVoid.cpp app/gui/ToolkitMore.cpp "
  want+="common/gui/PlantedOpaque.cpp engine/NoReason.cpp engine/Stale.cpp tools/gui/PlantedStaticMember.h "
  if [ "$found" != "$want" ]; then
    echo "found: ${found:-nothing}"
    echo "want:  $want"
    exit 1
  fi
  echo "ok: the 8 planted untyped pointers, casts and list faults found, none of the allowed files"
  exit 0
fi

bad=$(findings .)
if [ -n "$bad" ]; then
  echo "A page reached through its window handle (use the typed handle of CFrameParts or the sheet):"
  echo "$bad"
  exit 1
fi
bad=$(untyped_findings . "$allowed_list")
if [ -n "$bad" ]; then
  echo "Untyped pointers or casts other than $allowed_list lists (reach a window, page or document through its type):"
  echo "$bad"
  exit 1
fi
echo "ok: the pages and the thumbnail dialog are reached through typed handles only, and only the listed toolkit calls take untyped pointers"
