#!/usr/bin/env bash
# Installs a build as a packager does and uses it from there as its users do:
#  1. `cmake --install` with DESTDIR and a prefix: the files where Linux users and packagers
#     look for them, versioned libraries, modules in their own folder, a search path only
#     where a project library is linked (lintian's rules on the installed files), the
#     components a package installs apart (the simulators left out), and the README's
#     packaging recipe configured (in the background) for /usr and the multiarch folder;
#  2. the tree moved elsewhere and the build tree made unreachable (renamed for the while);
#  3. client programs that include the installed headers alone, built through pkg-config
#     and through find_package(Orbalon) (one asking for C++14, which the targets raise to
#     C++17), run against the installed libraries: a scan from the simulated scanner the
#     library attaches by itself, a scan left running by a destroyed object and the next
#     one, the last error of each failing call, part lines in the scaled read modes, an image
#     written and read back (read once more by tiffinfo and pdfimages) in every format code
#     of the header, a missing profile refused, the control's entry points and the control in
#     a host without a wx application; the README's host example uses installed headers;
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
deb_pid=""
cleanup() {
  if [ -n "$deb_pid" ]; then kill "$deb_pid" 2>/dev/null || true; wait "$deb_pid" 2>/dev/null || true; fi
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

# The packager's recipe of the README, configured for /usr and the multiarch lib folder
# while the rest runs (it builds nothing): the install scripts it makes are read at the end.
recipe=$(sed -n '/^    cmake -S \. -B build\/deb/,/ORB_BUILD_BENCH=OFF$/p' "$src/README.md" | sed 's/^    //; s/\\$//' | tr '\n' ' ')
[ -n "$recipe" ] || fail "the README gives no packaging recipe"
multiarch=$(c++ -print-multiarch)
recipe=${recipe//\$(dpkg-architecture -qDEB_HOST_MULTIARCH)/$multiarch}
recipe=${recipe/-S . -B build\/deb/-S $src -B $tmp/deb}
(eval "$recipe" >"$tmp/deb.log" 2>&1; echo $? >"$tmp/deb.rc") &
deb_pid=$!

# 1. The install.
stage=$tmp/stage
prefix=/opt/orbalon-check
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
root=$stage$prefix
for f in bin/orbalon bin/plovis bin/orb-kelvane-sim \
         "$libdir"/libtrennic.so.1 "$libdir"/libimagemill.so.1 "$libdir"/libtintwell.so.1 \
         "$libdir"/libtrennic.so "$libdir"/libimagemill.so "$libdir"/libtintwell.so \
         "$libdir"/orbalon/libimagemill_pdf.so "$libdir"/orbalon/libtrennic_sim.so \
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
# What lintian asks of the files: every shared object in the lib folder itself is a library
# with its SONAME (modules are in its orbalon/ folder); a search path only in a file that
# links a library of the project, and then the installed lib folder from its own place.
while IFS= read -r so; do
  name=$(basename "$so")
  soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  case "$name" in
    "$soname" | "$soname".*) ;;
    *) fail "$libdir/$name has the SONAME '$soname' (sharedobject-in-library-directory-missing-soname)" ;;
  esac
done < <(find "$root/$libdir" -maxdepth 1 -type f -name '*.so*')
while IFS= read -r elf; do
  rel=${elf#"$root"/}
  [ "$(head -c 4 "$elf" | tail -c 3)" = ELF ] || continue
  dyn=$(readelf -d "$elf")
  runpath=$(sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' <<<"$dyn")
  if grep -qE 'NEEDED.*\[lib(trennic|imagemill|tintwell)\.so' <<<"$dyn"; then
    [ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "$rel links a project library but searches '$runpath'"
  else
    [ -z "$runpath" ] || fail "$rel links no project library but searches '$runpath' (custom-library-search-path)"
  fi
done < <(find "$root/bin" "$root/$libdir" -type f)
readelf -d "$root/bin/orbalon" | grep -q 'NEEDED.*libtrennic\.so\.1' || fail "orbalon does not link libtrennic"
# The components: a package of Runtime and Development has no simulator, and Simulators holds
# exactly the simulated scanners.
for part in Runtime Development Simulators; do
  DESTDIR=$tmp/parts/$part cmake --install "$build" --prefix "$prefix" --component "$part" >>"$tmp/install.log" ||
    fail "install of the component $part"
done
simulators=$(cd "$tmp/parts/Simulators$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$simulators" = "./bin/orb-kelvane-sim ./$libdir/orbalon/libtrennic_sim.so " ] ||
  fail "the Simulators component holds: $simulators"
for part in Runtime Development; do
  if find "$tmp/parts/$part" -name 'libtrennic_sim*' -o -name 'orb-kelvane-sim' | grep -q .; then
    fail "the $part component holds a simulator"
  fi
done
for f in bin/orbalon "$libdir"/libtrennic.so.1 "$libdir"/orbalon/libimagemill_pdf.so share/orbalon/Tintwell9.hlp; do
  [ -e "$tmp/parts/Runtime$prefix/$f" ] || fail "the Runtime component has no $f"
done
runtime=$tmp/parts/Runtime$prefix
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
    *) compile=(c++ -std=c++17 "$src/tests/install/${c}_client.cpp") ;;
  esac
  # shellcheck disable=SC2046
  "${compile[@]}" -Wall -Wextra -Werror $(pkg-config --cflags --libs "orbalon-$c") \
    -Wl,-rpath,"$root/$libdir" -o "$tmp/pc/${c}_client" || fail "the $c client does not build by pkg-config"
  desc=$(sed -n 's/^Description: //p' "$root/$libdir/pkgconfig/orbalon-$c.pc")
  case "$desc" in
    "" | Orbalon\ the*) fail "orbalon-$c.pc's description: '$desc'" ;;
  esac
done
# The C++ headers say which standard they need, where an older one would fail far inside them.
for h in trennic.h TintwellInterface.h; do
  # shellcheck disable=SC2046
  said=$(echo "#include <$h>" | c++ -std=c++14 -x c++ -fsyntax-only $(pkg-config --cflags orbalon-trennic) - 2>&1 || true)
  grep -q "needs C++17" <<<"$said" || fail "$h compiled as C++14 does not say it needs C++17: $said"
done
# The control's dialog is a wx window: its .pc brings the wx its host builds with.
printf '#include <wx/app.h>\n#include <TintwellInterface.h>\nint main() { return wxTheApp == nullptr && TintwellInterfaceVersion() == kTintwellInterfaceVersion ? 0 : 1; }\n' >"$tmp/wxhost.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 "$tmp/wxhost.cpp" $(pkg-config --cflags --libs orbalon-tintwell) -Wl,-rpath,"$root/$libdir" \
  -o "$tmp/wxhost" 2>"$tmp/wxhost.log" && "$tmp/wxhost" ||
  fail "a wx host does not build from orbalon-tintwell.pc alone: $(head -5 "$tmp/wxhost.log")"
grep -q 'red, green, blue' "$root/include/orbalon/TintwellInterface.h" || fail "BuildHistogram's pixel layout is not stated"
# The README's host example includes only headers that are installed.
example=$(sed -n '/A host outside the tree/,/^The library.s calls/p' "$src/README.md" | grep -oE '#include <[^>]+>' | sed 's/#include <//; s/>//')
[ -n "$example" ] || fail "the README has no host example"
for h in $example; do
  [ -e "$root/include/orbalon/$h" ] || fail "the README's host example includes $h, which is not installed"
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
  for mode in --lifecycle --errors --part-lines; do
    out=$(ORB_SIM_SCANNER=scsi "$bin/trennic_client" "$mode" 2>&1) || fail "trennic client $mode: $out"
  done
  "$bin/imagemill_client" "$tmp/client.tif" "$tmp/client.pdf" >"$tmp/mill.log" || fail "imagemill client: $(cat "$tmp/mill.log")"
  info=$(tiffinfo "$tmp/client.tif" 2>&1)
  grep -q 'Image Width: 101 Image Length: 37' <<<"$info" && grep -q 'Bits/Sample: 8' <<<"$info" || fail "tiffinfo: $info"
  pdfimages -list "$tmp/client.pdf" | grep -qE '^ +1 +0 image +101 +37 +gray +1 +8 +jpeg' ||
    fail "pdfimages: $(pdfimages -list "$tmp/client.pdf" 2>&1)"
  mkdir -p "$tmp/tw-data"
  out=$(XDG_DATA_HOME="$tmp/tw-data" "$bin/tintwell_client") || fail "tintwell client: $out"
  grep -qF "$root/$libdir/libtintwell.so.1" <<<"$out" || fail "the control registered another library: $out"
  # No wx application, with and without a display: answers, no box, no crash, no file.
  mkdir -p "$tmp/no-help" "$tmp/tw-home"
  for display in "" :0; do
    out=$(env HOME="$tmp/tw-home" XDG_DATA_HOME="$tmp/tw-home/data" DISPLAY="$display" \
            "$bin/tintwell_client" --no-app "$root/share/orbalon" "$tmp/no-help" 2>&1) ||
      fail "the control in a host without a wx application (DISPLAY='$display'): $out"
  done
  [ -z "$(find "$tmp/no-help" "$tmp/tw-home" "$root/share/orbalon" -name Hueflock.dat)" ] || fail "the control wrote its settings"
done
# Without the Simulators component the library says what the scans come from.
out=$(ORB_SIM_SCANNER=scsi LD_LIBRARY_PATH="$runtime/$libdir" "$tmp/pc/trennic_client" --none 2>&1) ||
  fail "trennic client without the simulators: $out"
grep -q "no simulated scanner attached: the simulators are not installed (.*); only connected scanners are used" <<<"$out" ||
  fail "no word of the simulators left out: $out"
# The packager's recipe: the multiarch lib folder, and no search path in any installed file.
wait "$deb_pid" || true
deb_pid=
[ "$(cat "$tmp/deb.rc")" = 0 ] || { cat "$tmp/deb.log"; fail "the README's packaging recipe does not configure"; }
grep -q "DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/$multiarch\" TYPE SHARED_LIBRARY" "$tmp/deb/cmake_install.cmake" ||
  fail "the packaging recipe does not install into the multiarch lib folder"
grep -q "DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/$multiarch/orbalon\" TYPE MODULE" "$tmp/deb/cmake_install.cmake" ||
  fail "the packaging recipe does not install the modules into their folder"
paths=$(grep -rhE '^ *(NEW_)?RPATH "' --include=cmake_install.cmake "$tmp/deb" | grep -v 'RPATH ""' || true)
[ -z "$paths" ] || fail "the packaging recipe installs files with a search path: $paths"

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
