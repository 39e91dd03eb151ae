# The X server of the scripts that time the program's windows (sourced, not run).
#
#   source bench/lib/xserver.sh
#   bench_display DIR   # sets bench_display: $DISPLAY, or a private Xvfb started for the
#                       # script (its number noted in DIR), ended by bench_display_end
#   bench_display_end
#
# A private server keeps the runs off the user's screen and gives them one of their own.

bench_xvfb_pid=""
bench_display=""

bench_display() {
  bench_display=${DISPLAY:-}
  [ -n "$bench_display" ] && return 0
  command -v Xvfb >/dev/null || { echo "missing Xvfb (no display set)" >&2; return 1; }
  rm -f "$1/display.num"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$1/display.num" >/dev/null 2>&1 &
  bench_xvfb_pid=$!
  local i num
  for i in $(seq 300); do [ -s "$1/display.num" ] && break; sleep 0.1; done
  num=$(head -n 1 "$1/display.num" 2>/dev/null)
  [ -n "$num" ] || { echo "Xvfb did not start" >&2; return 1; }
  bench_display=":$num"
}

bench_display_end() {
  if [ -n "$bench_xvfb_pid" ]; then kill "$bench_xvfb_pid" 2>/dev/null || true; fi
  bench_xvfb_pid=""
}
