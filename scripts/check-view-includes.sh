#!/usr/bin/env bash
# What a view keeps of an image (the region shown, the drawn bitmaps, the scales) is the
# view's own: the readers, writers, filters, tools, joins, scans and the batch engine make
# and change versions and tell the version's watchers what they did (engine/RecordWatch.h),
# and never reach into a view. Fails when one of their files includes a view header.
#   check-view-includes.sh              check the tree
#   check-view-includes.sh --self-test  show that the check finds a planted include
set -eu
cd "$(dirname "$0")/.."

# The view's headers: its state and cache, the display, and the application's views.
views='engine/(VersionViews|ViewState)\.h|app/(Display|DisplaySink|LupeView|ViewContextOf|ViewGeometry|ViewInteraction)\.h'
views+='|app/gui/[^">]+'
include="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($views)[\">]"

# The data path under `root`: the streams, readers and writers, the filters and pixel
# stages, the version records and their writer, the tools and the join without their
# pages, the scan without its windows, and the batch engine.
data_path_files() {
  local root=$1 d
  for d in engine/ReadWrite engine/filters engine/resample engine/quantise tools scanning app/batch; do
    [ -d "$root/$d" ] && find "$root/$d" -type f \( -name '*.h' -o -name '*.cpp' \)
  done
  find "$root/engine" -maxdepth 1 -type f \
    \( -name 'ImageState.*' -o -name 'ImageFile.*' -o -name 'PixelDescription.h' \
       -o -name 'RecordWatch.h' \) 2>/dev/null
}

# The data path's lines that include a view header; a gui/ folder is a window's, not the
# data path's.
findings() {
  local root=$1
  data_path_files "$root" | grep -vE '(^|/)gui/' | sort | while read -r f; do
    grep -nHE "$include" "$f" || true
  done
}

if [ "${1:-}" = "--self-test" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir"/{engine/ReadWrite,engine/filters,tools/transform,tools/join,tools/gui/join,scanning/kelvane,scanning/gui}
  mkdir -p "$dir"/{app/batch,app/gui}
  # Planted: each of these must be found.
  echo '#include "engine/VersionViews.h"' >"$dir/tools/transform/Planted.cpp"
  echo '#  include "engine/ViewState.h"' >"$dir/engine/ReadWrite/Planted.h"
  echo '#include "app/Display.h"' >"$dir/scanning/kelvane/Planted.cpp"
  echo '#include "app/gui/OrbalonDoc.h"' >"$dir/app/batch/Planted.cpp"
  echo '#include <app/LupeView.h>' >"$dir/tools/join/Planted.h"
  echo '#include "app/ViewContextOf.h"' >"$dir/engine/filters/Planted.cpp"
  echo '#include "engine/VersionViews.h"' >"$dir/engine/ImageState.h"
  # Allowed: a window's files, the view's own, a comment, a header of a like name.
  echo '#include "engine/VersionViews.h"' >"$dir/tools/gui/join/Page.cpp"
  echo '#include "engine/ViewState.h"' >"$dir/scanning/gui/Page.cpp"
  echo '#include "app/Display.h"' >"$dir/app/gui/View.cpp"
  echo '// #include "engine/VersionViews.h"' >"$dir/tools/transform/Commented.cpp"
  echo '#include "engine/ViewStateNames.h"' >"$dir/tools/transform/Alike.cpp"
  echo '#include "tools/ToolViewHooks.h"' >"$dir/tools/join/Hooks.cpp"
  found=$(findings "$dir" | sed "s|^$dir/||" | cut -d: -f1 | sort | tr '\n' ' ')
  want="app/batch/Planted.cpp engine/ImageState.h engine/ReadWrite/Planted.h engine/filters/Planted.cpp "
  want+="scanning/kelvane/Planted.cpp tools/join/Planted.h tools/transform/Planted.cpp "
  if [ "$found" != "$want" ]; then
    echo "found: ${found:-nothing}"
    echo "want:  $want"
    exit 1
  fi
  echo "ok: the 7 planted includes found, none of the allowed ones"
  exit 0
fi

bad=$(findings .)
if [ -n "$bad" ]; then
  echo "The data path includes a view header (tell the version's watchers instead):"
  echo "$bad"
  exit 1
fi
echo "ok: no data-path file includes a view header"
