#!/usr/bin/env bash
# Installs a build as a packager does and uses it from there as its users do:
#  1. `cmake --install` with DESTDIR and a prefix: the files where Linux users and packagers
#     look for them, versioned libraries, programs that run from the installed libraries;
#  2. the tree moved elsewhere and the build tree made unreachable (renamed for the while);
#  3. client programs that include the installed headers alone, built through pkg-config
#     and through find_package(Orbalon), run against the installed libraries: a scan from the
#     simulated scanner the library attaches by itself, an image written and read back (read
#     once more by tiffinfo and pdfimages), the control's entry points;
#  4. the installed orbalon, started from another folder in an X server of its own, shows its
#     frame with the same menu texts as the build tree's program, and found its data.
#   check-install.sh [BUILD_DIR]       (default build/plain; the programs must be built)
set -eu
# Inside the X server: the program in PROGRAM, its menu bar to OUT (see menu_strip).
if [ "${1:-}" = "--shot" ]; then
  program=$2 out=$3
  "$program" >"$out.log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
  win=
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || { cat "$out.log" >&2; exit 1; }
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || exit 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The frame is drawn when its scanner is identified: wait for that, then for a quiet screen.
  for _ in $(seq 300); do
    grep -q 'simulated scanner attached' "$out.log" && break
    sleep 0.1
  done
  prev=
  for _ in $(seq 50); do
    import -window root -crop "${WIDTH}x40+${X}+${Y}" +repage "$out"
    sum=$(md5sum <"$out")
    [ "$sum" = "$prev" ] && break
    prev=$sum
    sleep 0.2
  done
  exit 0
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/plain}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orbinstall.XXXXXX")
hidden=""
cleanup() {
  if [ -n "$hidden" ]; then mv "$hidden" "$build"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "$build is not a configured build tree"

# A private X server and desktop folders for a program started here.
private_env() {
  local home=$1
  mkdir -p "$home/home/Documents" "$home/data" "$home/config" "$home/cache" "$home/run"
  chmod 700 "$home/run"
  echo HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" XDG_DOCUMENTS_DIR="$home/home/Documents" XDG_RUNTIME_DIR="$home/run"
}

# The menu bar of a program's frame, cut from the screen: starts PROGRAM in an X server of
# its own with ORB_SIM_SCANNER=scsi, waits (bounded) for its window, saves the strip to OUT
# and the program's standard error to OUT.log.
menu_strip() {
  local program=$1 out=$2 home=$3
  # shellcheck disable=SC2046
  (cd "$tmp" && env $(private_env "$home") ORB_SIM_SCANNER=scsi xvfb-run -a -s "-screen 0 1280x900x24" \
     bash "$src/scripts/check-install.sh" --shot "$program" "$out") || return 1
}

# 1. The install.
stage=$tmp/stage
prefix=/opt/orbalon-check
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
root=$stage$prefix
for f in bin/orbalon bin/plovis bin/orb-kelvane-sim \
         "$libdir"/libtrennic.so.1 "$libdir"/libimagemill.so.1 "$libdir"/libtintwell.so.1 \
         "$libdir"/libtrennic.so "$libdir"/libimagemill.so "$libdir"/libtintwell.so \
         "$libdir"/libimagemill_pdf.so "$libdir"/libtrennic_sim.so \
         "$libdir"/pkgconfig/orbalon-trennic.pc "$libdir"/pkgconfig/orbalon-imagemill.pc \
         "$libdir"/pkgconfig/orbalon-tintwell.pc "$libdir"/cmake/Orbalon/OrbalonConfig.cmake \
         share/orbalon/Lang9.xrs share/orbalon/Lang9_ColorClass.xrs share/orbalon/Tintwell9.hlp \
         share/orbalon/OrbalonData/def16.apt share/orbalon/OrbalonData/def256.apt \
         share/applications/orbalon.desktop share/applications/plovis.desktop \
         share/icons/hicolor/scalable/apps/orbalon.svg share/icons/hicolor/scalable/apps/plovis.svg; do
  [ -e "$root/$f" ] || fail "the install has no $f"
done
headers=$(cd "$root/include/orbalon" && ls | tr '\n' ' ')
[ "$headers" = "TintwellInterface.h imagemill.h trennic.h " ] || fail "installed headers: $headers"
for lib in trennic imagemill tintwell; do
  soname=$(readelf -d "$root/$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has the SONAME '$soname'"
  [ -L "$root/$libdir/lib$lib.so" ] || fail "lib$lib.so is not the development link"
done
for p in orbalon plovis orb-kelvane-sim; do
  runpath=$(readelf -d "$root/bin/$p" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    *"$build"*) fail "$p still looks into the build tree: $runpath" ;;
    "\$ORIGIN/../$libdir"*) ;;
    *) fail "$p does not look into the installed lib folder: '$runpath'" ;;
  esac
done
desktop-file-validate "$root"/share/applications/*.desktop || fail "desktop entries"
xmllint --noout "$root"/share/icons/hicolor/scalable/apps/*.svg || fail "icons"

# 2. The build tree's program as the reference, then the tree moved and the build hidden.
menu_strip "$build/bin/orbalon" "$tmp/reference.png" "$tmp/reference-home" || fail "the build tree's program showed no frame"
root=$tmp/moved
mv "$stage$prefix" "$root"
mv "$build" "$build.away"
hidden=$build.away

# 3. Clients: pkg-config and find_package.
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
mkdir -p "$tmp/pc"
for c in trennic imagemill tintwell; do
  case $c in
    imagemill) compile=(cc -std=c11 "$src/tests/install/${c}_client.c") ;;
    *) compile=(c++ -std=c++20 "$src/tests/install/${c}_client.cpp") ;;
  esac
  # shellcheck disable=SC2046
  "${compile[@]}" -Wall -Wextra -Werror $(pkg-config --cflags --libs "orbalon-$c") \
    -Wl,-rpath,"$root/$libdir" -o "$tmp/pc/${c}_client" || fail "the $c client does not build by pkg-config"
done
cmake -S "$src/tests/install" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$root" >"$tmp/cm.log" 2>&1 &&
  cmake --build "$tmp/cm" >>"$tmp/cm.log" 2>&1 || { cat "$tmp/cm.log"; fail "the clients do not build by find_package"; }
for bin in "$tmp/pc" "$tmp/cm"; do
  ldd "$bin/trennic_client" | grep -q "libtrennic.so.1 => $root/$libdir/" || fail "$bin/trennic_client: $(ldd "$bin/trennic_client")"
  out=$(env -u ORB_SIM_SCANNER "$bin/trennic_client" --none 2>&1) || fail "trennic client without a scanner: $out"
  out=$(ORB_SIM_SCANNER=scsi "$bin/trennic_client" 2>&1) || fail "trennic client with the simulated scanner: $out"
  grep -q '^trennic: ORB_SIM_SCANNER="scsi": simulated scanner attached: TR6729$' <<<"$out" || fail "no word of the scanner attached: $out"
  grep -qE '^product TR6729, [1-9][0-9]* dpi$' <<<"$out" || fail "identification: $out"
  grep -q '^lines 192$' <<<"$out" || fail "scan: $out"
  "$bin/imagemill_client" "$tmp/client.tif" "$tmp/client.pdf" >"$tmp/mill.log" || fail "imagemill client: $(cat "$tmp/mill.log")"
  info=$(tiffinfo "$tmp/client.tif" 2>&1)
  grep -q 'Image Width: 101 Image Length: 37' <<<"$info" && grep -q 'Bits/Sample: 8' <<<"$info" || fail "tiffinfo: $info"
  pdfimages -list "$tmp/client.pdf" | grep -qE '^ +1 +0 image +101 +37 +gray +1 +8 +jpeg' ||
    fail "pdfimages: $(pdfimages -list "$tmp/client.pdf" 2>&1)"
  mkdir -p "$tmp/tw-data"
  out=$(XDG_DATA_HOME="$tmp/tw-data" "$bin/tintwell_client") || fail "tintwell client: $out"
  grep -qF "$root/$libdir/libtintwell.so.1" <<<"$out" || fail "the control registered another library: $out"
done

# 4. The installed program, started from another folder.
menu_strip "$root/bin/orbalon" "$tmp/installed.png" "$tmp/installed-home" || fail "the installed program showed no frame"
grep -q 'trennic: ORB_SIM_SCANNER="scsi": simulated scanner attached: TR6729' "$tmp/installed.png.log" ||
  fail "the installed program attached no simulated scanner: $(cat "$tmp/installed.png.log")"
cmp -s "$tmp/installed-home/data/OrbalonData/def16.apt" "$root/share/orbalon/OrbalonData/def16.apt" ||
  fail "the first run did not copy the installed initial data"
dark=$(convert "$tmp/installed.png" -colorspace Gray -threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:)
[ "$dark" -gt 100 ] || fail "the installed program's menu bar shows no text ($dark dark pixels)"
diff=$(compare -metric AE "$tmp/reference.png" "$tmp/installed.png" null: 2>&1 || true)
[ "$diff" = 0 ] || fail "the installed program's menu bar differs from the build tree's in $diff pixels"
[ -z "${ORB_INSTALL_SHOTS:-}" ] || cp "$tmp/reference.png" "$tmp/installed.png" "$ORB_INSTALL_SHOTS"/
echo "ok: installed, moved and used from $root"
