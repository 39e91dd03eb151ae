# Paired whole-process timing for the comparison scripts (sourced, not run).
#
# A ratio between two programs is only worth printing when both did the same work and the
# machine moved both alike. So every row: each side runs once untimed (a warm-up that also
# makes the outputs), the outputs are checked against each other (paired_check), and only
# then the two run in turns, ours, peer, ours, peer, ..., each as a whole process timed to
# the microsecond (bench/lib/timed.c). The row gives medians with their ranges (min-max),
# CPU (user + system) beside wall, peak resident memory, the median and range of the
# per-turn wall ratios ours / peer, and the one-minute load average before and after the
# row. On a loaded machine a ratio favours the side with fewer threads; on an idle one, the
# side with more.
#
#   source bench/lib/paired.sh
#   paired_header
#   paired_row NAME TURNS 'OUR COMMAND' 'PEER COMMAND' 'CHECK COMMAND'
#
# Commands are shell words run by sh -c (use exec to time the program, not a shell). The
# check command runs after the warm-ups; a non-zero status prints "outputs differ" with its
# message in place of the figures, and paired_failed is set. An empty check prints
# "not checked" (only for rows whose outputs cannot be compared; say why in the script).

paired_failed=0
paired_work=${paired_work:-${TMPDIR:-/tmp}}

paired_load() { awk '{ print $1 }' /proc/loadavg; }

# ImageMagick refuses a scan this size by its default resource policy: paired_magick DIR
# [MEMORY] [DISK] writes a private policy under DIR that raises the limits and points
# ImageMagick at it (and its temporary files at DIR); the system's files are not touched.
paired_magick() {
  mkdir -p "$1/magick" "$1/magick-tmp"
  cat >"$1/magick/policy.xml" <<POLICY
<policymap>
  <policy domain="resource" name="memory" value="${2:-8GiB}"/>
  <policy domain="resource" name="map" value="${2:-8GiB}"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="${3:-64GiB}"/>
</policymap>
POLICY
  export MAGICK_CONFIGURE_PATH="$1/magick" MAGICK_TEMPORARY_PATH="$1/magick-tmp"
}

# paired_time CMD -> "wall cpu kb" or "failed", to the microsecond (bench/lib/timed.c,
# built once into the temporary folder and again when its source changes).
paired_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
paired_timer=${TMPDIR:-/tmp}/orb-paired-timed-$(id -u)
if [ ! "$paired_timer" -nt "$paired_lib/timed.c" ]; then
  cc -O2 -Wall -Wextra -Werror -o "$paired_timer.$$" "$paired_lib/timed.c" && mv -f "$paired_timer.$$" "$paired_timer"
fi
paired_time() {
  "$paired_timer" "$paired_work/paired.log.$$" "$1" || echo failed
}

# Median and range of the numbers on standard input: "median min max".
paired_stats() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - -"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}

paired_fmt='%-28s | %6s %-13s %6s %5s | %6s %-13s %6s %5s | %5s %-11s %5s | %-9s | %s\n'

paired_header() {
  printf '%s processors; load average (1 min) now %s; medians [min-max] of the turns; wall and\n' \
    "$(nproc)" "$(paired_load)"
  printf 'CPU (user + system) in seconds, peak resident MB; ratio = ours / peer, per turn.\n\n'
  printf "$paired_fmt" operation "ours" "[range]" "CPU" "MB" "peer" "[range]" "CPU" "MB" \
    "ratio" "[range]" "CPU r" "load" "outputs"
  printf '%s\n' "-----------------------------------------------------------------------------------------------------------------------------------------"
}

# paired_row NAME TURNS OURS PEER CHECK
paired_row() {
  local name=$1 turns=$2 ours=$3 peer=$4 check=$5
  local load0 agree rc=0 i a b ow oc om pw pc pm
  load0=$(paired_load)
  if [ "$(paired_time "$ours")" = failed ]; then
    printf "$paired_fmt" "$name" failed "" "" "" "" "" "" "" "" "" "" "$load0" "$(tail -n 3 "$paired_work/paired.log.$$" | tr '\n' ' ')"
    paired_failed=1; return
  fi
  if [ "$(paired_time "$peer")" = failed ]; then
    printf "$paired_fmt" "$name" "" "" "" "" failed "" "" "" "" "" "" "$load0" "$(tail -n 3 "$paired_work/paired.log.$$" | tr '\n' ' ')"
    paired_failed=1; return
  fi
  if [ -n "$check" ]; then
    agree=$(sh -c "$check" 2>&1) || rc=$?
    agree=$(printf '%s' "$agree" | tail -n 1)
    if [ "$rc" != 0 ]; then
      printf "$paired_fmt" "$name" - "" "" "" - "" "" "" - "" "" "$load0" "outputs differ: $agree"
      paired_failed=1; return
    fi
  else
    agree="not checked"
  fi
  local wo=() co=() mo=() wp=() cp=() mp=() rw=() rc_=()
  for ((i = 1; i <= turns; i++)); do
    read -r a b c <<<"$(paired_time "$ours")"
    read -r ow oc om <<<"$a $b $c"
    read -r a b c <<<"$(paired_time "$peer")"
    read -r pw pc pm <<<"$a $b $c"
    if [ "$ow" = failed ] || [ "$pw" = failed ]; then paired_failed=1; continue; fi
    wo+=("$ow"); co+=("$oc"); mo+=("$om"); wp+=("$pw"); cp+=("$pc"); mp+=("$pm")
    rw+=("$(awk -v x="$ow" -v y="$pw" 'BEGIN { printf "%.3f", (y > 0) ? x / y : 0 }')")
    rc_+=("$(awk -v x="$oc" -v y="$pc" 'BEGIN { printf "%.3f", (y > 0) ? x / y : 0 }')")
  done
  local s
  med() { printf '%s\n' "$@" | paired_stats; }
  read -r ow a b <<<"$(med "${wo[@]}")"; local orng="[$a-$b]"
  read -r pw a b <<<"$(med "${wp[@]}")"; local prng="[$a-$b]"
  read -r s a b <<<"$(med "${rw[@]}")"; local rrng ratio=$s
  rrng=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "[%.2f-%.2f]", a, b }')
  oc=$(med "${co[@]}" | awk '{ print $1 }'); pc=$(med "${cp[@]}" | awk '{ print $1 }')
  local rcpu; rcpu=$(med "${rc_[@]}" | awk '{ printf "%.2f", $1 }')
  om=$(med "${mo[@]}" | awk '{ printf "%.0f", $1 / 1024 }'); pm=$(med "${mp[@]}" | awk '{ printf "%.0f", $1 / 1024 }')
  printf "$paired_fmt" "$name" "$ow" "$orng" "$oc" "$om" "$pw" "$prng" "$pc" "$pm" \
    "$(awk -v r="$ratio" 'BEGIN { printf "%.2f", r }')" "$rrng" "$rcpu" "$load0-$(paired_load)" "$agree"
}
