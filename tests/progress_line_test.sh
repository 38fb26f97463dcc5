#!/usr/bin/env bash
# The Linux progress line: a run whose standard error is a terminal (a
# pseudo-terminal of script) shows it once it has lasted a second, and
# clears it before the final message; a run whose standard error is a pipe
# writes nothing there. Both are held by strace at their first name given
# to a copy. The run on the terminal first waits for the kit folder's lock,
# which this test holds: its line says so, and once the lock is let go
# the run counts its files and is held with 5 of 6 files done. The run in
# a pipe is held first, and the terminal's line is waited for second, so
# that when it shows, the piped run has been held longer than the line's
# second.
#
#   progress_line_test.sh PROGRAM
#
# Exits 77 (skipped) when strace or script is missing, except under CI.
set -u
program=$(realpath "$1")
for tool in strace script; do
  if ! command -v "$tool" >/dev/null; then
    echo "progress line test: $tool is missing"
    [ "${CI:-}" = true ] && exit 1 || exit 77
  fi
done
work=$(mktemp -d)
tracers=()
cleanup() {
  pkill -KILL -f -- "-o $work/" 2>/dev/null
  for pid in "${tracers[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "progress line test: $*"; failures=$((failures + 1)); }

names=rename,renameat,renameat2,linkat
make_kit() {
  mkdir -p "$1"
  for i in 0 1 2 3 4; do echo "header $i" > "$1/h$i.h"; done
  echo library > "$1/l.lib"
}
# The run, held at its first name by a delay longer than the test lasts:
# its shell writes the run's status once the tracer has let go of it, and
# the script that started it stays until then, so that a terminal's
# session outlives the tracer. With "pipe", the run's standard error is a
# pipe into NAME.err; else it is the script's.
#   held.sh NAME [pipe]
cat > "$work/held.sh" <<HELD
#!/bin/sh
run='"\$0" > "\$1.out"; echo \$? > "\$1.status"'
[ "\${2:-}" = pipe ] && run='{ "\$0" 2>&1 > "\$1.out"; echo \$? > "\$1.status"; } | cat > "\$1.err"'
strace -I1 -f -qq -o "$work/\$1.trace" -e trace=$names -e inject=$names:delay_enter=600s:when=1 \\
  sh -c "\$run" "$program" "$work/\$1"
while [ ! -s "$work/\$1.status" ]; do sleep 0.05; done
HELD
chmod +x "$work/held.sh"
wait_for() {
  local file=$1 text=$2 runner=$3
  until LC_ALL=C grep -a -q -F -- "$text" "$file" 2>/dev/null; do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.05
  done
  LC_ALL=C grep -a -q -F -- "$text" "$file" 2>/dev/null
}
# Ends the run's tracer, which lets go of the run, and waits for the
# script that started it, which waits for the run's status.
release() {
  local name=$1 runner=$2
  pkill -TERM -f -- "-o $work/$name.trace"
  while [ ! -s "$work/$name.status" ] && kill -0 "$runner" 2>/dev/null; do sleep 0.05; done
  cat "$work/$name.status" 2>/dev/null || echo none
}

make_kit "$work/piped"
(cd "$work/piped" && exec "$work/held.sh" piped pipe >/dev/null 2>&1 9<&-) &
piped=$!
tracers+=("$piped")
wait_for "$work/piped.trace" "linkat(" "$piped" || fail "the piped run was not held at its first name"

make_kit "$work/terminal"
# The lock another installer would hold: flock on the kit folder.
exec 9<"$work/terminal"
flock 9
(cd "$work/terminal" && exec script -q -f -c "$work/held.sh terminal" "$work/terminal.typescript" </dev/null >/dev/null 9<&-) &
terminal=$!
tracers+=("$terminal")
wait_for "$work/terminal.typescript" "Waiting for another Lumenar installer in this folder" "$terminal" ||
  fail "no waiting line on the terminal: $(cat -v "$work/terminal.typescript")"
flock -u 9
exec 9<&-
wait_for "$work/terminal.typescript" "Installing Lumenar: 5 of 6 files " "$terminal" ||
  fail "the line does not show 5 of 6 files: $(cat -v "$work/terminal.typescript")"

status=$(release piped "$piped")
[ "$status" = 0 ] || fail "the piped run: exit status $status"
status=$(release terminal "$terminal")
[ "$status" = 0 ] || fail "the run on the terminal: exit status $status"
wait "$piped" "$terminal"

[ ! -s "$work/piped.err" ] || fail "the piped run wrote to its standard error: $(cat -v "$work/piped.err")"
grep -q -x -F "lumenar-install: Lumenar successfully installed!" "$work/piped.out" ||
  fail "the piped run's message: $(cat "$work/piped.out")"
# The line: each rewrite starts with a carriage return and ends with an
# erase to the line's end, and the last thing the run writes before it
# ends (script's own trailer aside) is the clearing.
typescript=$(tr -d '\n' < "$work/terminal.typescript")
[[ $typescript == *$'\r'"Installing Lumenar: 5 of 6 files ["* ]] ||
  fail "the line is not rewritten in place: $(cat -v "$work/terminal.typescript")"
typescript=${typescript%%Script done*}
[[ $typescript == *$'\r\e[K' ]] || [[ $typescript == *$'\r\e[K\r' ]] ||
  fail "the line was not cleared at the end: $(cat -v "$work/terminal.typescript")"
grep -q -x -F "lumenar-install: Lumenar successfully installed!" "$work/terminal.out" ||
  fail "the terminal run's message: $(cat "$work/terminal.out")"
[ "$failures" -eq 0 ] || exit 1
echo "progress line test: passed"
