#!/usr/bin/env bash
# Writes and reads every format and kind libimagemill writes, with libimagemill and with
# `vips` (and `tiffcp` or `opj_compress`/`opj_decompress` where they do the same work), on one
# generated image the size of a 1 m wide scan at 600 dpi (23622 x 8000: colour, grey and
# bilevel variants), each as a whole process. Every row pairs ours with one peer
# (bench/lib/paired.sh): both run once, their outputs are read back (bin/image_agree over
# libvips) and checked against each other, and only then they run in turns, ours, peer,
# ours, peer; the row gives medians with ranges, CPU beside wall, peak memory, the
# per-turn ratio ours / peer and the load average.
#
#   write: the uncompressed TIFF of the kind -> the format (the same input for everyone);
#          lossless formats must decode to the same pixels, JPEG and TIFF-JPEG (quality 75
#          on both sides, each its own encoder settings) to within PSNR 38 dB of each other
#   read:  the file libimagemill wrote -> an uncompressed TIFF (the same output for everyone;
#          bilevel stays 1 bit); identical pixels, JPEG within 2 a sample (the decoders'
#          upsampling)
#
#   bench/formats.sh [--small] [--height H] [--turns N] [--only REGEX] [--rows REGEX]
#                    [--build DIR] [--work DIR] [--keep]
#
#   --small       a tenth of the size each way (2362 x 800): a quick check
#   --height H    another image height (the memory should not follow it)
#   --turns N     timed turns per row (default 3)
#   --only REGEX  only the rows whose "format kind" matches, e.g. 'jp2|png'
#   --rows REGEX  only the rows whose whole name matches, e.g. '^png rgb read / vips$' (a read
#                 row without its write row still reads the file ours writes)
#   --build DIR   build tree with bin/mill_convert, bin/make_test_image and bin/image_agree
#                 (default build/formats, configured and built in Release when they are
#                 missing; image_agree needs libvips-dev)
#   --work DIR    where the images go (default a fresh folder under $TMPDIR or /tmp; the
#                 full size needs about 2.5 GB); removed at the end unless --keep
#
# Quality settings are the library's defaults, given to the others too: JPEG and TIFF-JPEG
# quality 75, JPEG 2000 lossless, PNG zlib level 6 without row filters (vips' default).
# Formats no peer writes (PDF, BMP) print our figures alone, marked "no peer", once an
# outside reader has checked our output: the PDF's image taken out by pdfimages -tiff, the
# BMP read by ImageMagick (through libvips), against the source image (identical; the PDF's
# JPEG within PSNR 30 dB of it) or against our read of the same file (identical; JPEG
# within 2 a sample). Slow: minutes at full size; never part of the test suite. Exit
# status 1 when a row failed or its outputs did not agree.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
W=23622
H=8000
turns=3
only=""
rows=""
build="$repo/build/formats"
work=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --small) W=2362; H=800 ;;
    --height) H=$2; shift ;;
    --turns) turns=$2; shift ;;
    --only) only=$2; shift ;;
    --rows) rows=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,40p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

for tool in vips tiffcp opj_compress opj_decompress pdfimages /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "formats.sh: $tool is missing" >&2; exit 1; }
done

conv="$build/bin/mill_convert"
maker="$build/bin/make_test_image"
agree="$build/bin/image_agree"
if [ ! -x "$conv" ] || [ ! -x "$maker" ] || [ ! -x "$agree" ]; then
  echo "Building the converter in $build ..." >&2
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORB_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target mill_convert make_test_image image_agree -j4 >/dev/null ||
    { echo "formats.sh: cannot build the programs (image_agree needs libvips-dev)" >&2; exit 1; }
fi

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/orb-formats.XXXXXX")
else
  mkdir -p "$work"
  work=$(mktemp -d "$work/orb-formats.XXXXXX")
fi
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi; }
trap cleanup EXIT

# ImageMagick (the BMP check's reader, under libvips) refuses a scan this wide by its
# default policy: a private policy file raises the limits; the system's is not touched.
source "$repo/bench/lib/paired.sh"
paired_magick "$work"

echo "Generating the ${W} x ${H} test images in $work ..." >&2
"$maker" "$W" "$H" "$work" >/dev/null
cpus=$(nproc)

paired_work=$work

# expand TEMPLATE IN OUT -> the command's words
expand() {
  local s=${1//@IN@/$2}
  echo "${s//@OUT@/$3}"
}

printf '\nImage %s x %s; libvips %s; %s timed turns\n' "$W" "$H" "$(vips --version | sed 's/vips-//')" "$turns"
paired_header

# row FORMAT KIND WORK INPUT OURS_TEMPLATE EXT TOLERANCE [PEER_NAME PEER_TEMPLATE]...
# Templates use @IN@ and @OUT@; "-" as a peer's template leaves it out. The peer name
# "check" instead gives the outside check of a row no peer can time (see above).
row() {
  local format=$1 kind=$2 what=$3 input=$4 ours=$5 ext=$6 tol=$7
  shift 7
  if [ -n "$only" ] && ! echo "$format $kind" | grep -Eq "$only"; then return; fi
  local o="$work/ours.$ext" p="$work/peer.$ext" any=0 solo_check=""
  while [ $# -ge 2 ]; do
    local name=$1 peer=$2
    shift 2
    [ "$peer" = - ] && continue
    [ "$name" = check ] && { solo_check=$peer; continue; }
    if [ -n "$rows" ] && ! echo "$format $kind $what / $name" | grep -Eq "$rows"; then continue; fi
    any=1
    paired_row "$format $kind $what / $name" "$turns" "exec $(expand "$ours" "$input" "$o")" \
      "exec $(expand "$peer" "$input" "$p")" "$agree $o $p $tol"
    rm -f "$p"
  done
  if [ "$any" = 0 ] && [ -n "$rows" ] && ! echo "$format $kind $what" | grep -Eq "$rows"; then
    # Not asked for: the write's file is still made, once, for a read row that is.
    [ "$what" = write ] && sh -c "exec $(expand "$ours" "$input" "$o")" >/dev/null 2>&1 &&
      mv -f "$o" "$work/kept.$format.$kind.$ext"
    rm -f "$o"
    return
  fi
  if [ "$any" = 0 ]; then
    # No peer writes this: our figures alone, from the same number of runs.
    local w=() c=() m=() i a b x verdict="no peer" rc=0
    for ((i = 0; i <= turns; i++)); do
      read -r a b x <<<"$(paired_time "exec $(expand "$ours" "$input" "$o")")"
      [ "$a" = failed ] && { paired_failed=1; printf "$paired_fmt" "$format $kind $what" failed "" "" "" "" "" "" "" "" "" "" "" ""; return; }
      [ "$i" -gt 0 ] && { w+=("$a"); c+=("$b"); m+=("$x"); }
      if [ "$i" = 0 ] && [ -n "$solo_check" ]; then
        verdict=$(sh -c "$(expand "$solo_check" "$input" "$o")" 2>&1) || rc=$?
        verdict=$(printf '%s' "$verdict" | tail -n 1)
        if [ "$rc" != 0 ]; then
          paired_failed=1
          printf "$paired_fmt" "$format $kind $what" - "" "" "" - "" "" "" - "" "" "$(paired_load)" "outputs differ: $verdict"
          rm -f "$o"; return
        fi
        verdict="no peer; $verdict"
      fi
    done
    read -r a b x <<<"$(printf '%s\n' "${w[@]}" | paired_stats)"
    printf "$paired_fmt" "$format $kind $what" "$a" "[$b-$x]" "$(printf '%s\n' "${c[@]}" | paired_stats | awk '{ print $1 }')" \
      "$(printf '%s\n' "${m[@]}" | paired_stats | awk '{ printf "%.0f", $1 / 1024 }')" - "" "" "" - "" "" "$(paired_load)" "$verdict"
  fi
  if [ "$what" = write ] && [ -f "$o" ]; then mv -f "$o" "$work/kept.$format.$kind.$ext"; fi
  rm -f "$o"
}

src() { echo "$work/$1.tif"; }
# The outside checks of the formats no peer writes: our file read by another program.
pdf_image() { echo "pdfimages -tiff @IN@ $work/pdfimage && mv -f $work/pdfimage-000.tif $work/pdfimage.tif"; }
pdf_check_write() { echo "pdfimages -tiff @OUT@ $work/pdfimage && exec $agree @IN@ $work/pdfimage-000.tif $1"; }
pdf_check_read() { echo "$(pdf_image) && exec $agree @OUT@ $work/pdfimage.tif $1"; }
bmp_check_write="exec $agree @IN@ @OUT@"
bmp_check_read="exec $agree @OUT@ @IN@"
# solo FORMAT KIND NAME EXT WRITE_CHECK READ_CHECK: a format no peer writes.
solo() {
  local format=$1 kind=$2 name=$3 ext=$4
  row "$format" "$kind" write "$(src "$kind")" "$conv $name @IN@ @OUT@" "$ext" "" check "$5"
  [ -f "$(kept "$format" "$kind" "$ext")" ] || return 0
  row "$format" "$kind" read "$(kept "$format" "$kind" "$ext")" "$conv tiff @IN@ @OUT@" tif "" check "$6"
  rm -f "$(kept "$format" "$kind" "$ext")" "$work"/pdfimage*.tif
}
kept() { echo "$work/kept.$1.$2.$3"; }
opj_threads="-threads $cpus"

# Each format: the write row, then the read row of the file we wrote.
both() {  # both FORMAT KIND NAME EXT WRITE_TOL READ_TOL VIPS_WRITE OTHER_NAME OTHER_WRITE VIPS_READ OTHER_READ
  local format=$1 kind=$2 name=$3 ext=$4 wtol=$5 rtol=$6
  row "$format" "$kind" write "$(src "$kind")" "$conv $name @IN@ @OUT@" "$ext" "$wtol" vips "$7" "$8" "$9"
  [ -f "$(kept "$format" "$kind" "$ext")" ] || return 0
  row "$format" "$kind" read "$(kept "$format" "$kind" "$ext")" "$conv tiff @IN@ @OUT@" tif "$rtol" vips "${10}" "$8" "${11}"
  rm -f "$(kept "$format" "$kind" "$ext")"
}

lossy_w="--max-fraction 1 --min-psnr 38"
lossy_r="--max-diff 2"
for kind in rgb grey bilevel; do
  bd=""; [ "$kind" = bilevel ] && bd="--bitdepth 1"
  both tiff "$kind" tiff tif "" "" "vips tiffsave @IN@ @OUT@ $bd" tiffcp "tiffcp -c none @IN@ @OUT@" "vips tiffsave @IN@ @OUT@ $bd" "tiffcp -c none @IN@ @OUT@"
  both packbits "$kind" packbits tif "" "" "vips tiffsave @IN@ @OUT@ --compression packbits $bd" tiffcp "tiffcp -c packbits @IN@ @OUT@" \
    "vips tiffsave @IN@ @OUT@ $bd" "tiffcp -c none @IN@ @OUT@"
done
both g3 bilevel g3 tif "" "" - tiffcp "tiffcp -c g3:2d @IN@ @OUT@" "vips tiffsave @IN@ @OUT@ --bitdepth 1" "tiffcp -c none @IN@ @OUT@"
both g4 bilevel g4 tif "" "" "vips tiffsave @IN@ @OUT@ --compression ccittfax4 --bitdepth 1" tiffcp "tiffcp -c g4 @IN@ @OUT@" \
  "vips tiffsave @IN@ @OUT@ --bitdepth 1" "tiffcp -c none @IN@ @OUT@"
for kind in rgb grey; do
  both tiffjpeg "$kind" tiffjpeg tif "$lossy_w" "$lossy_r" "vips tiffsave @IN@ @OUT@ --compression jpeg --Q 75" tiffcp "tiffcp -c jpeg:75 -r 128 @IN@ @OUT@" \
    "vips tiffsave @IN@ @OUT@" "tiffcp -c none @IN@ @OUT@"
  both jpeg "$kind" jpeg jpg "$lossy_w" "$lossy_r" "vips jpegsave @IN@ @OUT@ --Q 75" - - "vips tiffsave @IN@ @OUT@" -
  both png "$kind" png png "" "" "vips pngsave @IN@ @OUT@" - - "vips tiffsave @IN@ @OUT@" -
  both jp2 "$kind" jp2 jp2 "" "" "vips jp2ksave @IN@ @OUT@ --lossless" opj "opj_compress -i @IN@ -o @OUT@ $opj_threads" \
    "vips tiffsave @IN@ @OUT@" "opj_decompress -i @IN@ -o @OUT@ $opj_threads"
  solo pdfjpeg "$kind" pdfjpeg pdf "$(pdf_check_write "--max-fraction 1 --min-psnr 30")" "$(pdf_check_read "--max-diff 2")"
  solo bmp "$kind" bmp bmp "$bmp_check_write" "$bmp_check_read"
done
both png bilevel png png "" "" "vips pngsave @IN@ @OUT@ --bitdepth 1" - - "vips tiffsave @IN@ @OUT@ --bitdepth 1" -
solo pdfg4 bilevel pdfg4 pdf "$(pdf_check_write "")" "$(pdf_check_read "")"
solo bmp bilevel bmp bmp "$bmp_check_write" "$bmp_check_read"
echo
exit "$paired_failed"
