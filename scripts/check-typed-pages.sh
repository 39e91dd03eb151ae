#!/usr/bin/env bash
# The frame's tool pages and its thumbnail dialog are reached through typed handles: the
# frame's parts (app/gui/FrameParts.h) and the sheet that holds the pages. Their window
# handles (common/Messages.h) are message targets and nothing more: this check fails where
# one is turned back into a C++ pointer, by a cast or through a handle variable taken from
# it, and where another page is given an untyped handle of its own.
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
  exit 0
fi

bad=$(findings .)
if [ -n "$bad" ]; then
  echo "A page reached through its window handle (use the typed handle of CFrameParts or the sheet):"
  echo "$bad"
  exit 1
fi
echo "ok: the pages and the thumbnail dialog are reached through typed handles only"
