#!/usr/bin/env bash
# Runs the installer in a kit folder under a virtual X server, checks that its
# box appears with the expected window title, keeps a screenshot of it,
# closes it the way a user would, and checks the exit status and the kit.
#
#   window_test.sh TITLE click|return SCREENSHOT PROGRAM [ARGUMENT...]
#
# "click" presses the OK button with the mouse, "return" presses Return.
# When WINDOW_TEST_EXPECT holds an extended regular expression, the
# program's output must match it. When WINDOW_TEST_LONG_NAME holds a number,
# the screen is 1,024 x 768 and the kit also holds a header with a name of
# that many characters that cannot be moved (a folder of its name is in
# INCLUDE): the run ends with status 1, and the box must lie on the screen.
# Exits 77 (skipped) when the X tools are missing, except under CI.
set -u
title=$1 close_with=$2 screenshot=$3
shift 3

for tool in Xvfb xdotool xwininfo import; do
  if ! command -v "$tool" >/dev/null; then
    echo "window test: $tool is missing"
    [ "${CI:-}" = true ] && exit 1 || exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window test: $*"; exit 1; }

long_name=${WINDOW_TEST_LONG_NAME:-}
screen_width=800 screen_height=600 want_status=0
if [ -n "$long_name" ]; then screen_width=1024 screen_height=768 want_status=1; fi

Xvfb -displayfd 3 -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
# Each wait below lasts until its event or until the process it waits on
# has ended; a run that never gets there is ended by the test's timeout.
until [ -s "$work/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

mkdir "$work/kit"
echo "header" > "$work/kit/window.h"
if [ -n "$long_name" ]; then
  # Both ends of the name differ from its middle, so a shortened name
  # still shows where it begins and ends.
  middle=$(printf '%*s' $((long_name - 10)) '' | tr ' ' m)
  name="begin${middle}end.h"
  [ ${#name} -eq "$long_name" ] || fail "the long name has ${#name} characters"
  echo "long" > "$work/kit/$name"
  mkdir -p "$work/kit/INCLUDE/$name"
fi
(cd "$work/kit" && exec "$@") >"$work/output" 2>&1 &
program_pid=$!

# xwininfo reads the window's name the way the window manager would.
line=
while :; do
  line=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\":" | head -n 1)
  [ -n "$line" ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended without a box: $(cat "$work/output")"
  sleep 0.1
done
window=$(echo "$line" | awk '{print $1}')

# The box may be mapped, moved and resized in steps: wait until it is
# viewable and its geometry holds still.
geometry() {
  xwininfo -id "$window" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State:/ {m=$NF}
    END {print w, h, x, y, m}'
}
previous= current=
while :; do
  current=$(geometry)
  [ "$current" = "$previous" ] && [ "${current##* }" = IsViewable ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the box went away before it was seen whole"
  previous=$current
  sleep 0.2
done
read -r width height x y _ <<<"$current"
echo "window test: \"$title\" is window $window, ${width}x${height} at $x,$y"
if [ -n "$long_name" ]; then
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le "$screen_width" ] &&
    [ $((y + height)) -le "$screen_height" ] ||
    fail "the box, ${width}x${height} at $x,$y, does not lie on the ${screen_width}x${screen_height} screen"
fi
mkdir -p "$(dirname "$screenshot")"
import -window root -crop "${width}x${height}+${x}+${y}" +repage "$screenshot" || fail "no screenshot"
echo "window test: screenshot kept in $screenshot"

if [ "$close_with" = click ]; then
  # A box with one button centres it near its bottom edge.
  xdotool mousemove $((x + width / 2)) $((y + height - 28)) click 1
else
  xdotool windowfocus --sync "$window" key Return
fi

wait "$program_pid"
status=$?
program_pid=
[ "$status" -eq "$want_status" ] || fail "exit status $status, output: $(cat "$work/output")"
if [ -n "${WINDOW_TEST_EXPECT:-}" ]; then
  grep -q -E "$WINDOW_TEST_EXPECT" "$work/output" || fail "the output does not match $WINDOW_TEST_EXPECT: $(cat "$work/output")"
fi
[ -f "$work/kit/INCLUDE/window.h" ] || fail "the header was not moved into INCLUDE"
[ ! -e "$work/kit/window.h" ] || fail "the header is still in the kit folder"
if [ -n "$long_name" ]; then
  [ "$(cat "$work/kit/$name")" = long ] || fail "the long-named header is not in the kit folder"
fi
echo "window test: closed with $close_with, exit status $status"
