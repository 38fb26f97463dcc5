#!/usr/bin/env bash
# Three lumenar-install.exe started together under Wine in one kit folder of
# 1,500 files, several times: the kit ends as the tree of one run, nothing
# is lost, and every run says "Lumenar successfully installed!" (read from
# Wine's relay trace) with exit status 0.
#
#   wine_concurrent_test.sh PROGRAM.exe      (WINEPREFIX names a prepared prefix)
set -u
program=$(realpath "$1")
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "wine concurrent test: $*"; failures=$((failures + 1)); }

WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxA /f >/dev/null

work=$(mktemp -d "$WINEPREFIX/drive_c/concurrent-XXXXXX")
trap 'rm -rf "$work"' EXIT

# 1,400 headers and 100 libraries of a few kilobytes, older copies of some
# headers in INCLUDE, and a file that stays.
make_kit() {
  local kit=$1 i
  mkdir -p "$kit/INCLUDE"
  head -c 3000000 /dev/urandom > "$work/random"
  for i in $(seq 0 1399); do
    tail -c +$((i * 1500 + 1)) "$work/random" | head -c $((200 + i % 37 * 100)) > "$kit/header$i.h"
  done
  for i in $(seq 0 99); do
    tail -c +$((i * 9000 + 1)) "$work/random" | head -c $((1000 + i * 97)) > "$kit/library$i.lib"
  done
  for i in $(seq 0 50 1399); do echo "an older header$i.h" > "$kit/INCLUDE/header$i.h"; done
  echo stays > "$kit/readme.txt"
}

# Every file below a folder with a checksum of its bytes, one a line.
manifest() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# What one run makes of the kit: headers in INCLUDE, libraries in LIB.
expected_manifest() {
  (cd "$1" && for f in *; do
     [ -f "$f" ] || continue
     case $f in
       *.h) echo "$(sha256sum < "$f" | cut -d' ' -f1)  ./INCLUDE/$f" ;;
       *.lib) echo "$(sha256sum < "$f" | cut -d' ' -f1)  ./LIB/$f" ;;
       *) echo "$(sha256sum < "$f" | cut -d' ' -f1)  ./$f" ;;
     esac
   done
   for f in INCLUDE/*; do [ -e "${f#INCLUDE/}" ] || echo "$(sha256sum < "$f" | cut -d' ' -f1)  ./$f"; done
  )
}

for round in 1 2 3; do
  kit="$work/kit"
  rm -rf "$kit"
  make_kit "$kit"
  expected=$(expected_manifest "$kit" | LC_ALL=C sort -k2)
  pids=()
  for run in 1 2 3; do
    (cd "$kit" && WINEDEBUG=-all,+relay exec wine "$program" 2>"$work/relay$run" >/dev/null) &
    pids+=($!)
  done
  for run in 1 2 3; do
    wait "${pids[$((run - 1))]}"
    status=$?
    [ "$status" -eq 0 ] || fail "round $round, run $run: exit status $status"
    call=$(grep -F 'Call user32.MessageBoxA(' "$work/relay$run" | head -n 1)
    case $call in
      *'"Lumenar successfully installed!"'*) ;;
      *) fail "round $round, run $run: the box said: $call" ;;
    esac
  done
  got=$(manifest "$kit" | LC_ALL=C sort -k2)
  [ "$got" = "$expected" ] || fail "round $round: the kit is not the tree of one run: $(diff <(echo "$expected") <(echo "$got") | head -5)"
done

# A run killed while it holds the lock holds back nobody: the mutex of a
# process that ended goes to the run waiting for it, which then finishes
# the job.
kit="$work/kit"
rm -rf "$kit"
make_kit "$kit"
expected=$(expected_manifest "$kit" | LC_ALL=C sort -k2)
(cd "$kit" && exec wine "$program" >/dev/null 2>&1) &
killed=$!
for wait in $(seq 600); do
  [ "$(ls "$kit/INCLUDE" | wc -l)" -gt 200 ] && break
  sleep 0.05
done
(cd "$kit" && WINEDEBUG=-all,+relay exec timeout 120 wine "$program" 2>"$work/relay-waiting" >/dev/null) &
waiting=$!
sleep 0.5
kill -9 "$killed"
wait "$killed" 2>/dev/null
[ $? -eq 137 ] || fail "the first run ended before it could be killed"
wait "$waiting"
status=$?
[ "$status" -eq 0 ] || fail "the run waiting for a killed one: exit status $status"
grep -qF '"Lumenar successfully installed!"' "$work/relay-waiting" || fail "the run waiting for a killed one did not report success"
got=$(manifest "$kit" | LC_ALL=C sort -k2)
[ "$got" = "$expected" ] || fail "after a killed run: the kit is not the tree of one run: $(diff <(echo "$expected") <(echo "$got") | head -5)"

if [ "$failures" -ne 0 ]; then
  echo "wine concurrent test: $failures failures"
  exit 1
fi
echo "wine concurrent test: three runs at once, three rounds, and a killed run: all passed"
