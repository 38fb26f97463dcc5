#!/usr/bin/env bash
# Three lumenar-install.exe started together under Wine in one kit folder of
# 1,500 files, several times: the kit ends as the tree of one run, nothing
# is lost, and every run says "Lumenar successfully installed!" (read from
# Wine's relay trace) with exit status 0. Then a run that waits for a killed
# one, which came to the folder by the same path or by another.
#
#   wine_concurrent_test.sh PROGRAM.exe [rounds | killed]
#                                        (WINEPREFIX names a prepared prefix)
#
# "rounds" runs the three rounds alone, "killed" the case of a killed run
# alone, so that the two can run at once; without either, both run.
set -u
. "$(dirname "$0")/strace_stop.sh"
program=$(realpath "$1")
part=${2:-}
case $part in
  "" | rounds | killed) ;;
  *) echo "wine concurrent test: unknown part: $part"; exit 2 ;;
esac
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

if [ "$part" != killed ]; then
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
fi

if [ "$part" != rounds ]; then
  # A run killed while it holds the lock holds back nobody: the mutex of a
  # process that ended goes to the run waiting for it, which then finishes
  # the job. The first run is stopped by strace (SIGSTOP) after its first
  # read of a header, the lock long taken; the second is started and, once
  # its trace shows it waiting on the lock, the first is killed. The second
  # comes by the same path, and then by another: the first run's folder is
  # C:\...\kit, and the second's K:\kit, a drive letter of its own. Either
  # way it must wait for the first run's own mutex, which it then gets as
  # abandoned by a killed holder (WAIT_ABANDONED, 0x80).
  if command -v strace >/dev/null; then
    # The trace of the second run shows its wait; runs started from here on
    # read this setting (Wine's services, started before, keep theirs).
    WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
      /d 'user32.MessageBoxA;kernel32.WaitForSingleObject' /f >/dev/null
    for way in "by the same path" "by another drive letter"; do
      kit="$work/kit"
      rm -rf "$kit"
      make_kit "$kit"
      expected=$(expected_manifest "$kit" | LC_ALL=C sort -k2)
      held_log="$work/held.log"
      rm -f "$held_log"
      (cd "$kit" && exec strace -f -qq -o "$held_log" -P "$(realpath "$kit/header700.h")" -e trace=read \
        -e inject=read:signal=SIGSTOP:when=1 wine "$program" >/dev/null 2>&1) &
      first=$!
      stopped=$(strace_stopped "$held_log" "$first")
      if [ -z "$stopped" ]; then
        fail "$way: the first run never read header700.h"
        continue
      fi
      # Wine names the folder a program starts in by the drive that leads to
      # it most closely: from here on that is K:.
      if [ "$way" = "by another drive letter" ]; then
        ln -s "$work" "$WINEPREFIX/dosdevices/k:"
      fi
      (cd "$kit" && WINEDEBUG=-all,+relay exec wine "$program" 2>"$work/relay-waiting" >/dev/null) &
      waiting=$!
      # The lock is the program's one wait without end (ffffffff); its Ret
      # line comes only once the wait is over.
      until grep -a -q -E 'Call KERNEL32\.WaitForSingleObject\([0-9a-f]+,ffffffff\)' "$work/relay-waiting" 2>/dev/null; do
        kill -0 "$waiting" 2>/dev/null || break
        sleep 0.05
      done
      grep -a -q -E 'Call KERNEL32\.WaitForSingleObject\([0-9a-f]+,ffffffff\)' "$work/relay-waiting" ||
        fail "$way: the second run ended without waiting for the lock"
      grep -a -q -F 'Ret  KERNEL32.WaitForSingleObject()' "$work/relay-waiting" &&
        fail "$way: the second run got the lock while the first run held it"
      kill -KILL "$stopped"
      wait "$first" 2>/dev/null
      # strace ends itself with the signal that ended the program.
      [ $? -eq 137 ] || fail "$way: the first run was not ended by the kill"
      wait "$waiting"
      status=$?
      [ "$status" -eq 0 ] || fail "$way: the run waiting for a killed one: exit status $status"
      grep -a -q -E 'Ret  KERNEL32\.WaitForSingleObject\(\) retval=0*80 ' "$work/relay-waiting" ||
        fail "$way: the second run did not wait for the first run's lock: $(grep -a -F 'Ret  KERNEL32.WaitForSingleObject()' "$work/relay-waiting" | head -n 1)"
      grep -a -qF '"Lumenar successfully installed!"' "$work/relay-waiting" ||
        fail "$way: the run waiting for a killed one did not report success"
      got=$(manifest "$kit" | LC_ALL=C sort -k2)
      [ "$got" = "$expected" ] ||
        fail "$way: after a killed run: the kit is not the tree of one run: $(diff <(echo "$expected") <(echo "$got") | head -5)"
      rm -f "$WINEPREFIX/dosdevices/k:"
    done
  elif [ "${CI:-}" = true ]; then
    fail "strace is missing, so a run cannot be held while it has the lock (needed under CI=true)"
  else
    echo "wine concurrent test: skipped: strace is missing, so a run cannot be held while it has the lock"
    skipped=1
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "wine concurrent test: $failures failures"
  exit 1
fi
[ -z "${skipped:-}" ] || exit 77
echo "wine concurrent test: ${part:-three rounds of three runs at once, and a killed run}: all passed"
