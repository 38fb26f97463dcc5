#!/usr/bin/env bash
# The Windows program under Wine beside a scanner of the project's own
# (wine_scanner.cpp), which opens every new file in INCLUDE and LIB without
# sharing for 100 to 300 ms, as virus scanners do: the run waits for it and
# moves everything. A file held for good (here a kit file, from before the
# run) is reported after the wait's bound, with nothing lost.
set -eu
program=$1
scanner=$2
work=$(mktemp -d)
scanner_pid=
cleanup() {
  [ -n "$scanner_pid" ] && kill "$scanner_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all

make_kit() { # folder headers
  mkdir -p "$1/INCLUDE" "$1/LIB"
  for i in $(seq 1 "$2"); do head -c 4096 /dev/urandom >"$1/h$i.h"; done
  head -c 1000000 /dev/urandom >"$1/a.lib"
  head -c 1000000 /dev/urandom >"$1/b.lib"
  (cd "$1" && sha256sum -- *.h *.lib | sort -k2) >"$1.sums"
}

# Every kit file whole, in the kit or in its folder.
check_whole() { # folder
  while read -r sum name; do
    found=
    for place in "$1/$name" "$1/INCLUDE/$name" "$1/LIB/$name"; do
      [ -f "$place" ] && [ "$(sha256sum <"$place" | cut -d' ' -f1)" = "$sum" ] && found=1
    done
    [ -n "$found" ] || { echo "$1: $name was lost or changed" >&2; exit 1; }
  done <"$1.sums"
}

start_scanner() { # kit [--forever]
  local kit=$1
  shift
  rm -f "$work/scanner.out"
  wine "$scanner" "$@" "$(winepath -w "$kit/INCLUDE")" "$(winepath -w "$kit/LIB")" >"$work/scanner.out" \
    2>"$work/scanner.err" &
  scanner_pid=$!
  # Until it says it is watching (a file held for good is held by then),
  # or it has ended: then what it and Wine said is shown.
  until grep -q "^watching" "$work/scanner.out" 2>/dev/null; do
    if ! kill -0 "$scanner_pid" 2>/dev/null; then
      local status=0
      wait "$scanner_pid" || status=$?
      grep -q "^watching" "$work/scanner.out" 2>/dev/null && break
      echo "the scanner did not start (exit status $status):" >&2
      cat "$work/scanner.out" "$work/scanner.err" >&2
      exit 1
    fi
    sleep 0.05
  done
}

stop_scanner() {
  kill "$scanner_pid" 2>/dev/null || true
  wait "$scanner_pid" 2>/dev/null || true
  scanner_pid=
}

echo "== a scanner holding each new file for 100-300 ms"
make_kit "$work/kit" 300
start_scanner "$work/kit"
status=0
(cd "$work/kit" && wine "$program") || status=$?
stop_scanner
left=$(cd "$work/kit" && ls | grep -E '\.(h|lib)$' | wc -l)
temporaries=$(ls -a "$work/kit/INCLUDE" "$work/kit/LIB" | grep -c '^\.lumenar-' || true)
check_whole "$work/kit"
[ "$status" = 0 ] && [ "$left" = 0 ] && [ "$temporaries" = 0 ] \
  || { echo "with a brief holder: exit $status, $left left in the kit, $temporaries temporaries" >&2; exit 1; }
echo "exit 0, everything moved"

echo "== a holder that never lets go"
make_kit "$work/held" 5
start_scanner "$work/held" --forever "$(winepath -w "$work/held/h3.h")"
status=0
start=$(date +%s)
# A run that waited for good would be ended by ctest's time limit, which
# fails it; the time it took is shown, not judged.
(cd "$work/held" && wine "$program") || status=$?
elapsed=$(( $(date +%s) - start ))
stop_scanner
left=$(cd "$work/held" && ls | grep -E '\.(h|lib)$' | wc -l)
check_whole "$work/held"
[ "$status" = 1 ] && [ "$left" = 1 ] && [ -f "$work/held/h3.h" ] \
  || { echo "with a holder for good: exit $status, $left left in the kit, $elapsed s" >&2; exit 1; }
echo "exit 1 after $elapsed s, the held file reported and still in the kit"
