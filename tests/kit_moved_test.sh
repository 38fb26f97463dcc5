#!/usr/bin/env bash
# The kit folder moved away while the installer runs. strace stops the run
# with SIGSTOP at its first fsync (the copies' flush, or where one journal
# holds the file system the names' flush: the copies are written, no source
# is deleted yet); once the trace says it is stopped, the folder is renamed
# and the run goes on. Nothing may be lost, and the report says the folder's
# fate once, not one "No such file or directory" per file.
#
#   kit_moved_test.sh PROGRAM
#
# Exits 77 (skipped) when strace is missing, except under CI.
set -u
. "$(dirname "$0")/strace_stop.sh"
program=$1
if ! command -v strace >/dev/null; then
  echo "kit moved test: strace is missing"
  [ "${CI:-}" = true ] && exit 1 || exit 77
fi

work=$(mktemp -d)
strace_pid= child=
cleanup() {
  [ -n "$child" ] && kill -CONT "$child" 2>/dev/null
  [ -n "$strace_pid" ] && kill "$strace_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "kit moved test: $*"; exit 1; }

mkdir "$work/kit"
for i in 1 2 3 4 5; do echo "header $i" > "$work/kit/header$i.h"; done
echo "library" > "$work/kit/kit.lib"
echo "readme" > "$work/kit/readme.txt"

# The first fsync comes before the first delete. LeakSanitizer cannot work
# in a traced process.
(cd "$work/kit" && exec env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/trace" \
  -e trace=syncfs,fsync -e inject=fsync:signal=SIGSTOP:when=1 "$program") >"$work/output" 2>&1 &
strace_pid=$!
[ -n "$(strace_stopped "$work/trace" "$strace_pid")" ] ||
  fail "the run ended before it was stopped: $(cat "$work/output")"
child=$(cut -d' ' -f1 "/proc/$strace_pid/task/$strace_pid/children")
[ -n "$child" ] || fail "no installer under strace"

mv "$work/kit" "$work/moved"
kill -CONT "$child"
wait "$strace_pid"
status=$?
strace_pid= child=

# Every file is whole somewhere in the moved folder.
for i in 1 2 3 4 5; do
  grep -qx "header $i" "$work/moved/header$i.h" 2>/dev/null ||
    grep -qx "header $i" "$work/moved/INCLUDE/header$i.h" 2>/dev/null || fail "header$i.h is lost"
done
grep -qx library "$work/moved/kit.lib" 2>/dev/null ||
  grep -qx library "$work/moved/LIB/kit.lib" 2>/dev/null || fail "kit.lib is lost"
[ "$(cat "$work/moved/readme.txt")" = readme ] || fail "readme.txt changed"
[ ! -e "$work/kit" ] || fail "a kit folder was made again at the old path"

[ "$status" -eq 1 ] || fail "exit status $status, output: $(cat "$work/output")"
want="lumenar-install: Lumenar was not installed completely: the kit folder was moved away or deleted while it was installed; what was not moved is still in it."
[ "$(cat "$work/output")" = "$want" ] || fail "the report is not the one line wanted: $(cat "$work/output")"
echo "kit moved test: the moved folder is said once, nothing lost"
