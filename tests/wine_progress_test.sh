#!/usr/bin/env bash
# The progress window of the Windows build under Wine and a virtual X
# server, with runs held at steps by strace. Wine's relay trace of
# SetWindowTextA and MessageBoxA shows what the window and the final box
# say.
#
#   wine_progress_test.sh PROGRAM.exe SCREENSHOT   (WINEPREFIX: a prepared prefix)
#
# 1. A run that holds the kit folder's lock is stopped (SIGSTOP) at its
#    first read of a header; a second run, started then, shows "Waiting for
#    another Lumenar installer in this folder". Once the first is killed,
#    the second moves the headers, and is held (strace's delay) at the
#    flush of INCLUDE once the batch's copies are named: its window says
#    "100 of 103 files" (every header of the batch, of all the kit's
#    files) and is kept as the screenshot. Cancel is pressed while it is
#    held: the sources are kept, and the report tells all 103 files as not
#    moved.
# 2. A run held at a read of a header, its batch's copies waiting: Cancel
#    gives them up, INCLUDE ends empty, and every file is in the kit.
# The holds are at calls the program makes itself (reads, flushes), not
# at those Wine's server makes for it (opens, renames), so that the
# server, started outside strace, serves the window all along.
# Each wait lasts until its event, or until the run waited on has ended;
# the test's timeout ends a run that never gets there.
# Exits 77 (skipped) when a tool is missing, except under CI.
set -u
program=$(realpath "$1")
screenshot=$2
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
for tool in Xvfb xdotool xwininfo import strace; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine progress test: $tool is missing"
    [ "${CI:-}" = true ] && exit 1 || exit 77
  fi
done
failures=0
fail() { echo "wine progress test: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/strace_stop.sh"

work=$(mktemp -d "$WINEPREFIX/drive_c/progress-XXXXXX")
xvfb_pid=
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
until [ -s "$work/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "wine progress test: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# A fresh Wine server, so that this run's desktop uses the X display.
WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
  /d 'user32.SetWindowTextA;user32.MessageBoxA' /f >/dev/null
wineserver -k 2>/dev/null
wineserver -w
wineserver -p

# 100 headers and 3 libraries of 1 MB, each of bytes of its own; their
# checksums are kept to tell each file whole wherever it is.
make_kit() {
  local kit=$1 i
  rm -rf "$kit"
  mkdir -p "$kit"
  for i in $(seq 0 99); do printf 'header %d\n%0500d\n' "$i" "$i" > "$kit/h$i.h"; done
  for i in 0 1 2; do head -c 1000000 /dev/urandom > "$kit/l$i.lib"; done
  (cd "$kit" && sha256sum -- * > "$work/sums")
}

# Every kit file whole in the kit folder, and whatever INCLUDE and LIB hold
# a whole copy of a kit file under its own name.
check_kit() {
  local kit=$1 what=$2 file name
  (cd "$kit" && sha256sum --quiet -c "$work/sums") >/dev/null 2>&1 ||
    fail "$what: a kit file is missing or changed in the kit folder"
  for file in "$kit"/INCLUDE/* "$kit"/LIB/*; do
    [ -e "$file" ] || continue
    name=$(basename "$file")
    cmp -s "$file" "$kit/$name" || fail "$what: $file is not a whole copy of a kit file"
  done
}

# The relay line of a SetWindowTextA with the text given (a fixed string),
# whole, or, ending in "...", as its start.
window_says() {
  case $2 in
    *...) grep -a -q -F "\"${2%...}" "$1" 2>/dev/null ;;
    *) grep -a -q -F "\"$2\")" "$1" 2>/dev/null ;;
  esac
}
wait_for_text() {
  local log=$1 text=$2 runner=$3
  until window_says "$log" "$text"; do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.05
  done
  window_says "$log" "$text"
}
# The run's window, found by its title, once it is viewable.
find_window() {
  xdotool search --sync --onlyvisible --name '^lumenar-install\.exe$' 2>/dev/null | head -n 1
}
cancelled_report='Lumenar was not installed completely: the install was cancelled, so 103 files were not moved; they are still in the kit folder. Run the installer again to move them.'
held_delay=600000000 # microseconds: longer than the test may last

# A run under strace whose exit status outlives the tracer: strace lets go
# of the run when it is ended (SIGTERM), and the held call goes on. The
# shell's own number is kept in NAME.pid, the run's status in NAME.status.
#   traced NAME LOG STRACE-ARGUMENT...
traced() {
  local name=$1 log=$2
  shift 2
  rm -f "$work/$name.pid" "$work/$name.status"
  (cd "$kit" && WINEDEBUG=-all,+relay exec strace -I1 -f -qq -o "$work/$name.trace" "$@" \
    sh -c 'echo $$ > "$0.pid"; wine "$1" >/dev/null; echo $? > "$0.status"' "$work/$name" "$program" 2>"$log" >/dev/null) &
}
# Ends the tracer, closes the final box with Return once the run has
# called it (the progress window is gone by then), and waits for the
# run's status.
release() {
  local name=$1 tracer=$2 log=$3 shell box
  kill -TERM "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  shell=$(cat "$work/$name.pid" 2>/dev/null)
  until grep -a -q -F 'Call user32.MessageBoxA(' "$log"; do
    [ -n "$shell" ] && kill -0 "$shell" 2>/dev/null || break
    sleep 0.05
  done
  # Return goes to each window of the title until the run has ended, in
  # case the window that has just closed is still listed.
  while [ ! -s "$work/$name.status" ] && [ -n "$shell" ] && kill -0 "$shell" 2>/dev/null; do
    for box in $(xdotool search --onlyvisible --name '^lumenar-install\.exe$' 2>/dev/null); do
      xdotool windowfocus "$box" key Return 2>/dev/null
    done
    sleep 0.2
  done
  cat "$work/$name.status" 2>/dev/null || echo none
}

# --- 1. A run waiting for another, then held once its copies are named.
kit="$work/kit"
make_kit "$kit"
mkdir "$kit/INCLUDE"
headers=()
for i in $(seq 0 99); do headers+=(-P "$(realpath "$kit")/h$i.h"); done
(cd "$kit" && WINEDEBUG=-all exec strace -I1 -f -qq -o "$work/first.log" "${headers[@]}" \
  -e trace=read -e inject=read:signal=SIGSTOP:when=1 wine "$program" >/dev/null 2>&1) &
first=$!
pids+=("$first")
stopped=$(strace_stopped "$work/first.log" "$first")
if [ -z "$stopped" ]; then
  fail "the first run never read a header"
else
  flushes=fsync,fdatasync,syncfs
  traced second "$work/second.log" -P "$(realpath "$kit")/INCLUDE" -e trace=$flushes \
    -e inject=$flushes:delay_enter=$held_delay:when=1
  second=$!
  pids+=("$second")
  wait_for_text "$work/second.log" "Waiting for another Lumenar installer in this folder" "$second" ||
    fail "the second run did not show that it waits for the first"
  # The killed run's mutex goes to the waiting one; its tracer is ended
  # too, since Wine's helpers it traces may outlive the run.
  kill -KILL "$stopped"
  kill -TERM "$first" 2>/dev/null
  wait "$first" 2>/dev/null
  wait_for_text "$work/second.log" "Installing Lumenar: 100 of 103 files" "$second" ||
    fail "the held run's window does not show 100 of 103 files: $(grep -a -o 'Installing Lumenar: [^"]*' "$work/second.log" | tail -n 1)"
  window=$(find_window)
  if [ -z "$window" ]; then
    fail "no window titled lumenar-install.exe"
  else
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 800 ] && [ $((Y + HEIGHT)) -le 600 ] ||
      fail "the window, ${WIDTH}x${HEIGHT} at $X,$Y, does not lie on the 800x600 screen"
    mkdir -p "$(dirname "$screenshot")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$screenshot" || fail "no screenshot"
    echo "wine progress test: window ${WIDTH}x${HEIGHT} at $X,$Y, screenshot kept in $screenshot"
    xdotool windowfocus --sync "$window" key Escape
    wait_for_text "$work/second.log" "Cancelling: the install stops at its next safe step" "$second" ||
      fail "Cancel was not taken"
  fi
  status=$(release second "$second" "$work/second.log")
  [ "$status" = 1 ] || fail "cancelled once named: exit status $status"
  grep -a -q -F "\"$cancelled_report\"" "$work/second.log" ||
    fail "cancelled once named: the report is not $cancelled_report: $(grep -a -o 'MessageBoxA([^"]*"[^"]*"' "$work/second.log")"
  check_kit "$kit" "cancelled once named"
  [ "$(ls -A "$kit/INCLUDE" | wc -l)" -eq 100 ] ||
    fail "cancelled once named: INCLUDE holds $(ls -A "$kit/INCLUDE" | wc -l) files, not the 100 headers"
fi

# --- 2. Cancel while the batch's copies wait.
make_kit "$kit"
reads=()
for i in $(seq 0 99); do reads+=(-P "$(realpath "$kit")/h$i.h"); done
traced third "$work/third.log" "${reads[@]}" -e trace=read -e inject=read:delay_enter=$held_delay:when=40
third=$!
pids+=("$third")
window=
until [ -n "$window" ]; do
  window=$(xdotool search --onlyvisible --name '^lumenar-install\.exe$' 2>/dev/null | head -n 1)
  kill -0 "$third" 2>/dev/null || break
  [ -n "$window" ] || sleep 0.1
done
if [ -z "$window" ]; then
  fail "the run held among its copies showed no window"
else
  wait_for_text "$work/third.log" "Installing Lumenar: ..." "$third" || fail "the window shows no progress"
  xdotool windowfocus --sync "$window" key Escape
  wait_for_text "$work/third.log" "Cancelling: the install stops at its next safe step" "$third" ||
    fail "Cancel was not taken among the copies"
fi
status=$(release third "$third" "$work/third.log")
[ "$status" = 1 ] || fail "cancelled among its copies: exit status $status"
grep -a -q -F "\"$cancelled_report\"" "$work/third.log" ||
  fail "cancelled among its copies: the report is not $cancelled_report: $(grep -a -o 'MessageBoxA([^"]*"[^"]*"' "$work/third.log")"
check_kit "$kit" "cancelled among its copies"
[ -z "$(ls -A "$kit/INCLUDE" 2>/dev/null)" ] || fail "cancelled among its copies: INCLUDE holds $(ls -A "$kit/INCLUDE")"

[ "$failures" -eq 0 ] || exit 1
echo "wine progress test: passed"
