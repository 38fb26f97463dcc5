#!/usr/bin/env bash
# lumenar-install.exe end to end under Wine with no display: a kit folder on
# Wine's C: drive before and after, the exit status, and the text and title
# the program passed to MessageBoxA, read from Wine's relay trace.
#
#   wine_program_test.sh PROGRAM.exe      (WINEPREFIX names a prepared prefix)
set -u
program=$(realpath "$1")
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "wine program test: $*"; failures=$((failures + 1)); }

# Trace only the one call, so the trace stays a few lines long.
WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxA /f >/dev/null

# Runs the program in the kit folder; sets status, text and caption.
run_in() {
  local kit=$1 command=$2 call
  # A fresh file each run: the first wine of a server session starts Wine's
  # services (services.exe, explorer.exe, plugplay.exe, ...), which inherit
  # its standard error and go on writing relay lines at their own offset
  # after the program has ended. Into a file truncated for the next run
  # those late writes land as a run of NUL bytes (grep then sees a binary
  # file) or over the next run's lines; into a removed file they are lost.
  rm -f "$kit.relay"
  (cd "$kit" && WINEDEBUG=-all,+relay wine "$command" 2>"$kit.relay" >/dev/null)
  status=$?
  call=$(grep -F 'Call user32.MessageBoxA(' "$kit.relay" | head -n 1)
  text=$(echo "$call" | sed -E 's/^[^"]*"(.*)",[0-9a-f]+ "(.*)",[0-9a-f]+\) ret=.*$/\1/')
  caption=$(echo "$call" | sed -E 's/^[^"]*"(.*)",[0-9a-f]+ "(.*)",[0-9a-f]+\) ret=.*$/\2/')
  [ -n "$call" ] || fail "no MessageBoxA call in the trace of $command"
  [ "$(grep -c -F 'Call user32.MessageBoxA(' "$kit.relay")" -eq 1 ] || fail "MessageBoxA was not called exactly once"
}

tree() { (cd "$1" && find . -mindepth 1 | sort | tr '\n' ' '); }

expect() {
  local what=$1 got=$2 wanted=$3
  [ "$got" = "$wanted" ] || fail "$what: got [$got], wanted [$wanted]"
}

drive_c="$WINEPREFIX/drive_c"

# The program put in the kit's folder, started from there.
kit=$(mktemp -d "$drive_c/kit-XXXXXX")
cp "$program" "$kit/lumenar-install.exe"
echo header > "$kit/lumenar.h"
echo upper > "$kit/CORE.H"
echo library > "$kit/Lumenar.Lib"
echo readme > "$kit/readme.txt"
mkdir "$kit/folder.h"
run_in "$kit" ./lumenar-install.exe
expect "exit status" "$status" 0
expect "text" "$text" "Lumenar successfully installed!"
expect "title" "$caption" "lumenar-install.exe"
expect "kit afterwards" "$(tree "$kit")" \
  "./INCLUDE ./INCLUDE/CORE.H ./INCLUDE/lumenar.h ./LIB ./LIB/Lumenar.Lib ./folder.h ./lumenar-install.exe ./readme.txt "
expect "moved bytes" "$(cat "$kit/INCLUDE/lumenar.h")" header

# A second run finds nothing left to move and still succeeds.
run_in "$kit" ./lumenar-install.exe
expect "second run's exit status" "$status" 0
expect "second run's text" "$text" "Lumenar successfully installed!"

# Started from elsewhere, it sorts its current directory; a library that
# cannot be moved is reported and gives exit status 1.
other=$(mktemp -d "$drive_c/kit-XXXXXX")
echo library > "$other/blocked.lib"
echo header > "$other/other.h"
mkdir -p "$other/LIB/blocked.lib"
run_in "$other" "$program"
expect "failure's exit status" "$status" 1
# The name is followed by the system's message for the refusal.
reason=${text#'Lumenar was not installed completely: 1 file could not be moved.\nblocked.lib: '}
expect "failure's text" "$([ "$reason" != "$text" ] && [ -n "$reason" ] && echo named with a reason)" "named with a reason"
expect "failure's title" "$caption" "$(basename "$program")"
expect "failed kit afterwards" "$(tree "$other")" "./INCLUDE ./INCLUDE/other.h ./LIB ./LIB/blocked.lib ./blocked.lib "
expect "kept bytes" "$(cat "$other/blocked.lib")" library

rm -rf "$kit" "$other" "$kit.relay" "$other.relay"
if [ "$failures" -ne 0 ]; then
  echo "wine program test: $failures failures"
  exit 1
fi
echo "wine program test: all cases passed"
