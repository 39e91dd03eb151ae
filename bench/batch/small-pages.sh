#!/usr/bin/env bash
# Many small pages, as a scanning bureau's batch holds them: N grey 8 x 8 uncompressed TIFF
# pages, [Invert], saved as uncompressed TIFF, no log. Prepares the inputs and one command a
# side, for a paired timer to run in turns:
#   DIR/engine.sh   bin/batch_run over DIR/engine.bch (the batch engine, no window)
#   DIR/program.sh  bin/orbalon DIR/program.bch (a scheduled batch file: the program shows
#                   each page and ends with the batch), private home, the X server below
#   DIR/magick.sh   mogrify -negate on fresh copies of the pages, one thread
#   DIR/check.sh    after one run of each: every output of every side holds ImageMagick's
#                   negative of its page (exit 1 and the first difference otherwise)
# The per-file cost is the run's time over N; give the load average beside every figure.
#
#   bench/batch/small-pages.sh DIR N [BUILD]   # BUILD: the tree with bin/ (build/release)
#
# The program needs a display: DISPLAY, or a private Xvfb started here and left running
# for the runs (its pid in DIR/xvfb.pid; end it with kill after the runs).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ $# -ge 2 ] || { sed -n '2,16p' "$0"; exit 2; }
d=$(mkdir -p "$1" && cd "$1" && pwd)
n=$2
build=$(cd "${3:-$repo/build/release}" && pwd)
for p in batch_run orbalon; do [ -x "$build/bin/$p" ] || { echo "missing $build/bin/$p" >&2; exit 1; }; done
for tool in convert mogrify; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }; done

rm -rf "$d/in" "$d/program" "$d/engine" "$d/magick" "$d/tmp" "$d/home"
mkdir -p "$d/in" "$d/program" "$d/engine" "$d/magick" "$d/tmp" "$d/home"
convert -size 8x8 xc:'gray(40)' -colorspace Gray -depth 8 -compress none "$d/page.tif"
for i in $(seq 0 $((n - 1))); do cp "$d/page.tif" "$d/in/p$(printf %05d "$i").tif"; done
for out in program engine; do
  {
    printf '[General]\r\nHoldForQC=0\r\nCreateLog=0\r\nSaveAsLocation=%s\r\n' "$d/$out"
    printf 'SaveAsFormat=tif-uncompressed\r\nDeleteOriginalFiles=0\r\nAutoRun=2026/1/1,0:0:0\r\n[Files]\r\n'
    k=0
    for f in "$d"/in/*.tif; do printf 'File%d=%s\r\n' "$k" "$f"; k=$((k + 1)); done
    printf '[Invert]\r\nInvert=True\r\n'
  } >"$d/$out.bch"
done

display=${DISPLAY:-}
if [ -z "$display" ]; then
  source "$repo/bench/lib/xserver.sh"
  bench_display "$d" || exit 1
  display=$bench_display
  echo "$bench_xvfb_pid" >"$d/xvfb.pid"
fi

cat >"$d/engine.sh" <<EOS
#!/bin/sh
rm -f "$d"/engine/*.tif
exec "$build/bin/batch_run" "$d/engine.bch" "$d/tmp"
EOS
# The results of the run before go first: the batch would otherwise save beside them
# under new names.
cat >"$d/program.sh" <<EOS
#!/bin/sh
h="$d/home"
rm -rf "\$h"; mkdir -p "\$h/home" "\$h/data" "\$h/config" "\$h/cache" "\$h/run"; chmod 700 "\$h/run"
rm -f "$d"/program/*.tif
DISPLAY=$display HOME="\$h/home" XDG_DATA_HOME="\$h/data" XDG_CONFIG_HOME="\$h/config" XDG_CACHE_HOME="\$h/cache" \\
  XDG_RUNTIME_DIR="\$h/run" exec "$build/bin/orbalon" "$d/program.bch" 2>/dev/null
EOS
cat >"$d/magick.sh" <<EOS
#!/bin/sh
set -e
rm -f "$d"/magick/*.tif
cp "$d"/in/*.tif "$d/magick/"
MAGICK_THREAD_LIMIT=1 exec mogrify -negate "$d"/magick/*.tif
EOS
cat >"$d/check.sh" <<EOS
#!/bin/sh
want=\$(convert "$d/page.tif" -negate -depth 8 gray:- | md5sum)
for side in engine program magick; do
  count=\$(ls "$d/\$side" | wc -l)
  [ "\$count" = "$n" ] || { echo "\$side: \$count files, not $n"; exit 1; }
  # The first page is read back by ImageMagick; every other page of the side is its copy.
  first=\$(ls "$d/\$side"/*.tif | head -n 1)
  [ "\$(convert "\$first" -depth 8 gray:- | md5sum)" = "\$want" ] || { echo "\$first differs"; exit 1; }
  for f in "$d/\$side"/*.tif; do cmp -s "\$first" "\$f" || { echo "\$f differs from \$first"; exit 1; }; done
done
echo "all $n pages of the three sides agree"
EOS
chmod +x "$d"/*.sh
echo "prepared $n pages in $d"
