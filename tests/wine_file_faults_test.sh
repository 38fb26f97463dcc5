#!/usr/bin/env bash
# lumenar-install.exe under Wine, on Wine's own file operations, where a
# move can lose data: a full disk under INCLUDE, links in INCLUDE, a target
# that is the source itself, a source replaced or changed while it is
# copied, and the program killed at chosen steps. After every case each
# original file's bytes are, whole, in the kit folder or in INCLUDE or LIB,
# every file under a final name in INCLUDE or LIB is a whole copy or the
# older file it replaced, and what stayed behind is reported.
#
#   wine_file_faults_test.sh PROGRAM.exe [cases | kills I/N]
#                                          (WINEPREFIX names a prepared prefix)
#
# "cases" runs all but the kills; "kills I/N" the kills alone, every Nth
# step from the Ith (counting from 0), so that parts can run at once.
#
# The full disk needs a tmpfs mount and so root; where that cannot be had
# the case is skipped, and under CI=true it fails.
set -u
. "$(dirname "$0")/strace_stop.sh"
program=$(realpath "$1")
part=${2:-} share_index=0 share_count=1
case $part in
  "" | cases) ;;
  kills\ [0-9]*/[0-9]*)
    share=${part#kills }
    share_index=${share%/*} share_count=${share#*/} part=kills
    ;;
  *) echo "wine file faults test: unknown part: $part"; exit 2 ;;
esac
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
failures=0
skipped=0
fail() { echo "wine file faults test: $*"; failures=$((failures + 1)); }
skip() {
  if [ "${CI:-}" = true ]; then
    fail "$* (needed under CI=true)"
  else
    echo "wine file faults test: skipped: $*"
    skipped=$((skipped + 1))
  fi
}

# A server that outlives each run, so that no run pays for its start and a
# traced run traces the program alone. It must not hold the test's output
# open, or whoever reads that output waits for the server to end; the
# clean-up ends it.
wineserver -p 30 </dev/null >/dev/null 2>&1
WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxA /f >/dev/null

base=$(mktemp -d "$WINEPREFIX/drive_c/faults-XXXXXX")
relay="$base/relay"
mounted=""
user_home=""
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  [ -n "$user_home" ] && WINEPREFIX="$user_home/prefix" setpriv --reuid=65534 --regid=65534 --clear-groups wineserver -k 2>/dev/null
  rm -rf "$base" ${user_home:+"$user_home"}
}
trap cleanup EXIT

# Runs the program in a kit folder, possibly under a wrapper, and sets
# status; read_text then sets text, the text of its one MessageBoxA call.
run_in() {
  local kit=$1
  shift
  # A new file each run: Wine's services, started by an earlier run, may
  # still write into the file they inherited (see wine_program_test.sh).
  rm -f "$relay"
  (cd "$kit" && WINEDEBUG=-all,+relay "$@" wine "$program" 2>"$relay" >/dev/null)
  status=$?
  read_text
}
# The relay trace cuts a long text, and marks the cut with ... behind its
# quote.
read_text() {
  text=$(grep -a -F 'Call user32.MessageBoxA(' "$relay" | head -n 1 |
    sed -E 's/^[^"]*"(.*)"(\.\.\.)?,[0-9a-f]+ "(.*)",[0-9a-f]+\) ret=.*$/\1/')
}

# "checksum name" for each regular file directly in a folder.
sums() {
  [ -d "$1" ] || return 0
  (cd "$1" && find . -maxdepth 1 -type f -printf '%P\0' | sort -z | xargs -0 -r sha1sum | sed 's/  / /')
}

is_kit_file() { [[ ${1,,} == *.h || ${1,,} == *.lib ]]; }

# Remembers the kit's headers and libraries and the files already in
# INCLUDE and LIB.
declare -A source older
capture() {
  local kit=$1 sum name folder
  source=() older=()
  while read -r sum name; do is_kit_file "$name" && source[$name]=$sum; done < <(sums "$kit")
  for folder in INCLUDE LIB; do
    while read -r sum name; do older[$folder/$name]=$sum; done < <(sums "$kit/$folder")
  done
}

# Prints a line for each fault: a source whose bytes are nowhere whole, a
# file under a final name that is neither a whole copy nor the older
# file, an older file gone. Temporaries are allowed unless $2 is "tidy".
damage() {
  local kit=$1 tidy=${2:-} name folder sum found place
  for name in "${!source[@]}"; do
    found=""
    for place in "$kit" "$kit/INCLUDE" "$kit/LIB"; do
      [ -f "$place/$name" ] && [ ! -L "$place/$name" ] &&
        [ "$(sha1sum < "$place/$name" | cut -d' ' -f1)" = "${source[$name]}" ] && found=yes
    done
    [ -n "$found" ] || echo "lost: $name"
  done
  for folder in INCLUDE LIB; do
    while read -r sum name; do
      if [[ $name == .lumenar-*.tmp ]]; then
        [ "$tidy" = tidy ] && echo "a temporary was left: $folder/$name"
        continue
      fi
      [ "$sum" = "${source[$name]:-}" ] || [ "$sum" = "${older[$folder/$name]:-}" ] ||
        echo "not a whole copy: $folder/$name"
    done < <(sums "$kit/$folder")
  done
  for name in "${!older[@]}"; do
    [ -e "$kit/$name" ] || echo "an older file vanished: $name"
  done
}

# The kit's headers and libraries still in the kit folder, sorted.
stayed() {
  local name
  (cd "$1" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort) |
    while read -r name; do if is_kit_file "$name"; then echo "$name"; fi; done
}

# Every stayed file is reported: exit status 1, and the box counts them
# and names each, followed by ": " and a reason; or, for the files of a
# target folder that could not be made, says that once with their count.
check_report() {
  local kit=$1 what=$2 list count name folder unmade="" for_folders=0 rest unrecorded
  list=$(stayed "$kit")
  if [ -z "$list" ]; then
    [ "$status" -eq 0 ] || fail "$what: everything moved, but the exit status is $status"
    return
  fi
  count=$(echo "$list" | wc -l)
  [ "$status" -eq 1 ] || fail "$what: $count files stayed, but the exit status is $status"
  rest=$text
  # Wine's relay trace cuts a long text, so the line is matched up to the
  # count of files it names.
  while [[ $rest =~ the\ folder\ ([A-Z]+)\ could\ not\ be\ made\ \([^\)]*\),\ so\ the\ ([0-9]+)\ files?\ for\ it\ stayed ]]; do
    unmade="$unmade ${BASH_REMATCH[1]}"
    for_folders=$((for_folders + BASH_REMATCH[2]))
    rest=${rest#*"${BASH_REMATCH[0]}"}
  done
  # Sources whose deletes could not be recorded are said once, with their
  # count: they stayed beside their copies, unnamed.
  unrecorded=0
  rest=$text
  while [[ $rest =~ the\ deletes\ of\ ([0-9]+)\ files?\ could\ not\ be\ recorded ]]; do
    unrecorded=$((unrecorded + BASH_REMATCH[1]))
    rest=${rest#*"${BASH_REMATCH[0]}"}
  done
  for_folders=$((for_folders + unrecorded))
  [ "$for_folders" -le "$count" ] || fail "$what: $for_folders files stayed for folders, but $count stayed: $text"
  count=$((count - for_folders))
  if [ "$count" -gt 0 ]; then
    [ "$count" -eq 1 ] && count="1 file" || count="$count files"
    [[ $text == "Lumenar was not installed completely: $count could not be moved."* ]] ||
      fail "$what: the report does not count $count: $text"
  fi
  while read -r name; do
    case $name in *.h) folder=INCLUDE ;; *) folder=LIB ;; esac
    [[ " $unmade " == *" $folder "* ]] && continue
    if [[ "$text\\n" != *"\\n$name: "?*"\\n"* ]]; then
      [ "$unrecorded" -gt 0 ] && { unrecorded=$((unrecorded - 1)); continue; }
      fail "$what: the report does not name $name with a reason: $text"
    fi
  done <<< "$list"
}

check_damage() {
  local found
  found=$(damage "$1" "${3:-}")
  [ -z "$found" ] || fail "$2: $(echo "$found" | tr '\n' ';')"
}

expect() {
  local what=$1 got=$2 wanted=$3
  [ "$got" = "$wanted" ] || fail "$what: got [$got], wanted [$wanted]"
}

bytes() { head -c "$2" /dev/urandom > "$1"; }

# A kit folder made afresh at $1, holding a.h, b.h and core.lib.
small_kit() {
  rm -rf "$1"
  mkdir "$1"
  echo "header a" > "$1/a.h"
  echo "header b" > "$1/b.h"
  echo "library" > "$1/core.lib"
}

if [ "$part" != kills ]; then
  # --- A full disk under INCLUDE: 1 MiB holding an older 600 KB big.h, and
  # a kit whose big.h cannot fit.
  kit="$base/full"
  mkdir -p "$kit/INCLUDE"
  if mount -t tmpfs -o size=1m tmpfs "$kit/INCLUDE" 2>/dev/null; then
    mounted="$kit/INCLUDE"
    bytes "$kit/INCLUDE/big.h" 600000
    bytes "$kit/big.h" 1500000
    bytes "$kit/mid.h" 300000
    echo small > "$kit/small.h"
    bytes "$kit/core.lib" 200000
    capture "$kit"
    run_in "$kit"
    check_damage "$kit" "full disk" tidy
    check_report "$kit" "full disk"
    expect "full disk: exit status" "$status" 1
    expect "full disk: the older big.h" "$(sha1sum < "$kit/INCLUDE/big.h" | cut -d' ' -f1)" "${older[INCLUDE/big.h]}"
    [ -f "$kit/big.h" ] || fail "full disk: big.h did not stay"
    umount "$kit/INCLUDE" && mounted=""
  else
    skip "no tmpfs can be mounted for the full disk"
  fi

  # --- Links in INCLUDE and targets that are the source itself. Each case:
  # what to set up in the fresh kit (which holds a.h, b.h and core.lib), and
  # the headers that must stay.
  outside="$base/outside.h"
  link_cases=(
    "a link in INCLUDE to the kit's own b.h|mkdir INCLUDE && ln -s ../b.h INCLUDE/a.h|"
    "a hard link of the kit's own b.h as INCLUDE/a.h|mkdir INCLUDE && ln b.h INCLUDE/a.h|"
    "a link in INCLUDE to a file elsewhere|mkdir INCLUDE && ln -s '$outside' INCLUDE/a.h|"
    "INCLUDE linked back to the kit folder|ln -s \"\$PWD\" INCLUDE|a.h b.h"
    "a hard link of b.h in INCLUDE|mkdir INCLUDE && ln b.h INCLUDE/b.h|b.h"
  )
  for case in "${link_cases[@]}"; do
    IFS='|' read -r what setup stays <<< "$case"
    kit="$base/links"
    small_kit "$kit"
    echo "outside the kit" > "$outside"
    capture "$kit"
    (cd "$kit" && eval "$setup")
    run_in "$kit"
    check_damage "$kit" "$what" tidy
    check_report "$kit" "$what"
    expect "$what: stayed" "$(stayed "$kit" | tr '\n' ' ')" "$( [ -n "$stays" ] && echo "$stays " )"
    expect "$what: the file outside" "$(cat "$outside")" "outside the kit"
    [ -f "$kit/LIB/core.lib" ] || fail "$what: core.lib was not moved"
    if [ -z "$stays" ]; then
      [ ! -L "$kit/INCLUDE/a.h" ] && [ "$(cat "$kit/INCLUDE/a.h")" = "header a" ] ||
        fail "$what: INCLUDE/a.h is not the copy of a.h"
    fi
    [ -z "$(find "$kit" -name '.lumenar-*')" ] || fail "$what: a temporary was left"
  done

  # --- As an ordinary user, in folders that user may not change: the kit
  # folder, so that no copied file can be deleted (Wine says nothing when
  # the name stays), or INCLUDE, so that no copy can be made. Wine wants a
  # prefix of the user's own.
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    user_home=$(mktemp -d)
    chmod 755 "$user_home"
    chown 65534:65534 "$user_home"
    as_user() {
      setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$user_home" WINEPREFIX="$user_home/prefix" \
        WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-}" "$@"
    }
    as_user wineboot -i >/dev/null 2>&1
    as_user wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxA /f >/dev/null
    cp "$program" "$user_home/lumenar-install.exe"
    # Each case: the folder made read-only, and the files that stay (LIB
    # cannot be made in a read-only kit folder).
    permission_cases=(
      "a kit folder whose files cannot be deleted|.|a.h b.h core.lib"
      "an INCLUDE that cannot be written|INCLUDE|a.h b.h"
    )
    for case in "${permission_cases[@]}"; do
      IFS='|' read -r what locked stays <<< "$case"
      kit="$user_home/kit"
      small_kit "$kit"
      mkdir "$kit/INCLUDE"
      chown -R 65534:65534 "$kit"
      capture "$kit"
      chmod 555 "$kit/$locked"
      rm -f "$user_home/relay"
      (cd "$kit" && as_user env WINEDEBUG=-all,+relay wine "$user_home/lumenar-install.exe" 2>"$user_home/relay" >/dev/null)
      status=$?
      relay="$user_home/relay" read_text
      chmod 755 "$kit/$locked"
      check_damage "$kit" "$what" tidy
      check_report "$kit" "$what"
      expect "$what: stayed" "$(stayed "$kit" | tr '\n' ' ')" "$stays "
    done
    as_user wineserver -k 2>/dev/null
  else
    skip "changing to an ordinary user needs root and setpriv"
  fi

  # --- A source replaced, or written to, while it is copied. strace stops
  # the program (SIGSTOP) right after its first read of that one file; the
  # change is made while it is stopped, and then it goes on (SIGCONT).
  # strace traces without its seccomp filter (--seccomp-bpf), which lets the
  # 32-bit program's calls pass unseen.
  if command -v strace >/dev/null; then
    # Each case: the change, and what INCLUDE/x.h holds afterwards: a whole
    # copy of the file as it was opened, or the older x.h.
    change_cases=(
      "a source replaced during its copy|echo replacement > ../x.new && mv ../x.new x.h|copy"
      "a source written to during its copy|echo more >> x.h|older"
    )
    for case in "${change_cases[@]}"; do
      IFS='|' read -r what change afterwards <<< "$case"
      kit="$base/changed"
      rm -rf "$kit"
      mkdir -p "$kit/INCLUDE"
      bytes "$kit/x.h" 100000
      echo "an older x.h" > "$kit/INCLUDE/x.h"
      echo "stays whole" > "$kit/y.h"
      capture "$kit"
      path=$(realpath "$kit/x.h")
      held_log="$base/held.log"
      rm -f "$relay" "$held_log"
      (cd "$kit" && WINEDEBUG=-all,+relay strace -f -qq -o "$held_log" -P "$path" \
        -e trace=read,pread64 -e inject=read,pread64:signal=SIGSTOP:when=1 \
        wine "$program" 2>"$relay" >/dev/null) &
      runner=$!
      stopped=$(strace_stopped "$held_log" "$runner")
      [ -n "$stopped" ] || fail "$what: the program never read x.h"
      (cd "$kit" && eval "$change")
      [ -n "$stopped" ] && kill -CONT "$stopped"
      changed=$(sha1sum < "$kit/x.h" | cut -d' ' -f1)
      wait "$runner"
      status=$?
      read_text
      copied=${source[x.h]}
      # The changed file stays in the kit folder, reported.
      expect "$what: stayed" "$(stayed "$kit" | tr '\n' ' ')" "x.h "
      check_report "$kit" "$what"
      expect "$what: the kit's x.h" "$(sha1sum < "$kit/x.h" | cut -d' ' -f1)" "$changed"
      if [ "$afterwards" = copy ]; then
        expect "$what: INCLUDE/x.h" "$(sha1sum < "$kit/INCLUDE/x.h" | cut -d' ' -f1)" "$copied"
      else
        expect "$what: INCLUDE/x.h" "$(sha1sum < "$kit/INCLUDE/x.h" | cut -d' ' -f1)" "${older[INCLUDE/x.h]}"
        source[x.h]=$changed
      fi
      check_damage "$kit" "$what" tidy
      expect "$what: y.h" "$(cat "$kit/INCLUDE/y.h")" "stays whole"
    done
  else
    skip "strace is missing, so a source cannot be changed during its copy"
  fi

  # --- A job's folder held while its job runs. The run is stopped at its
  # first read of a.h (INCLUDE's job) or of core.lib (LIB's); meanwhile
  # another Windows program in the prefix (cmd's move, MoveFileW) cannot
  # rename that folder: a sharing violation. In LIB's job INCLUDE is let
  # go. After the run both can be renamed. A Linux process is not stopped
  # by the hold (wineserver's sharing checks are for Windows programs).
  if command -v strace >/dev/null; then
    rename_in() { (cd "$1" && wine cmd /c "move $2 $3" 2>&1); }
    for held_job in "INCLUDE a.h" "LIB core.lib"; do
      read -r folder source_name <<< "$held_job"
      what="a run held in $folder's job"
      kit="$base/held"
      small_kit "$kit"
      mkdir "$kit/INCLUDE" "$kit/LIB"
      capture "$kit"
      path=$(realpath "$kit/$source_name")
      held_log="$base/held.log"
      rm -f "$relay" "$held_log"
      (cd "$kit" && WINEDEBUG=-all,+relay strace -f -qq -o "$held_log" -P "$path" \
        -e trace=read,pread64 -e inject=read,pread64:signal=SIGSTOP:when=1 \
        wine "$program" 2>"$relay" >/dev/null) &
      runner=$!
      stopped=$(strace_stopped "$held_log" "$runner")
      if [ -z "$stopped" ]; then
        fail "$what: the program never read $source_name"
      else
        said=$(rename_in "$kit" "$folder" MOVED)
        [ -d "$kit/$folder" ] && [ ! -e "$kit/MOVED" ] || fail "$what: $folder was renamed while its job ran"
        [[ ${said,,} == *"sharing violation"* ]] || fail "$what: the rename of $folder did not fail for sharing: $said"
        if [ "$folder" = LIB ]; then
          said=$(rename_in "$kit" INCLUDE MOVED)
          [ -d "$kit/MOVED" ] || fail "$what: INCLUDE was still held after its job: $said"
          rename_in "$kit" MOVED INCLUDE >/dev/null
        fi
        kill -CONT "$stopped"
      fi
      wait "$runner"
      status=$?
      read_text
      expect "$what: exit status" "$status" 0
      check_damage "$kit" "$what" tidy
      check_report "$kit" "$what"
      said=$(rename_in "$kit" "$folder" MOVED)
      [ -d "$kit/MOVED" ] || fail "$what: $folder could not be renamed after the run: $said"
    done
  else
    skip "strace is missing, so a run cannot be held in a job"
  fi
fi

if [ "$part" != cases ]; then
  # --- Killed at steps of a run of 300 headers and a few libraries, by
  # strace's SIGKILL at a call the program makes itself on a named path (so
  # the same step every run, however busy the machine is): the first read of
  # chosen sources (while the copies are written) and each flush of INCLUDE,
  # LIB, the record of deletes and the kit folder (after the names, before
  # their flush; before the deletes; after them). The flushes are counted in
  # a traced uninterrupted run of the same kit. Then it is run again, which
  # must finish the job exactly as one uninterrupted run does.
  master="$base/master"
  mkdir -p "$master/INCLUDE"
  for i in $(seq 0 299); do
    name="header$i.h"
    [ $((i % 7)) -eq 3 ] && name="header$i.H"
    bytes "$master/$name" $((512 + (i * 997) % 12000))
    [ $((i % 4)) -eq 0 ] && echo "an older $name" > "$master/INCLUDE/$name"
  done
  for i in 0 1 2 3; do bytes "$master/library$i.lib" $((1000000 + i * 4099)); done
  echo "not part of the kit" > "$master/INCLUDE/kept.h"
  echo stays > "$master/readme.txt"

  # Folders by name; files by name, size, last-write time and checksum.
  listing() {
    (cd "$1" && { find . -mindepth 1 -type d -printf 'folder %P\n'; find . -type f -printf 'file %P %s %T@\n'; } | LC_ALL=C sort &&
      find . -type f -print0 | xargs -0 sha1sum | LC_ALL=C sort)
  }

  kit="$base/kill"
  rm -rf "$kit" && cp -a "$master" "$kit"
  kit_path=$(realpath "$kit")
  run_in "$kit"
  expect "uninterrupted run: exit status" "$status" 0
  expected=$(listing "$kit")

  # The uninterrupted run again, traced: every flush the program asks for
  # and the path it flushes.
  if command -v strace >/dev/null; then
    rm -rf "$kit" && cp -a "$master" "$kit"
    flushes="$base/flushes.log"
    (cd "$kit" && strace -f -qq -y -o "$flushes" -e trace=fsync,fdatasync,syncfs,sync_file_range \
      wine "$program" >/dev/null 2>&1)
    expect "traced run: exit status" "$?" 0
    [ "$(listing "$kit")" = "$expected" ] || fail "the traced run did not do what an uninterrupted run does"
    # The flushes of one path, one a line: the call's name.
    flushes_of() {
      grep -a -F "<$1>" "$flushes" | grep -a -E '^[0-9]+ +(fsync|fdatasync|syncfs|sync_file_range)\([0-9]+<' |
        sed -E 's/^[0-9]+ +([a-z_]+)\(.*/\1/'
    }
    # Each step: the path the call is on, the call, and its number among the
    # calls of that kind on that path.
    steps=()
    for name in header0.h header151.h header296.h library3.lib; do
      steps+=("$kit_path/$name read 1")
    done
    for place in INCLUDE LIB .lumenar-deletes ""; do
      path=$kit_path${place:+/$place}
      [ -n "$(flushes_of "$path")" ] || fail "the traced run never flushed ${place:-the kit folder}"
      declare -A nth_of=()
      while read -r call; do
        nth_of[$call]=$((${nth_of[$call]:-0} + 1))
        steps+=("$path $call ${nth_of[$call]}")
      done < <(flushes_of "$path")
      unset nth_of
    done
    index=-1
    for step in "${steps[@]}"; do
      index=$((index + 1))
      [ $((index % share_count)) -eq "$share_index" ] || continue
      read -r path call nth <<< "$step"
      place=${path#"$kit_path"} place=${place#/}
      when="the ${nth}. $call of ${place:-the kit folder}"
      rm -rf "$kit" && cp -a "$master" "$kit"
      capture "$kit"
      { (cd "$kit" && exec strace -f -qq -o /dev/null -P "$path" -e trace="$call" \
          -e inject="$call":signal=SIGKILL:when="$nth" wine "$program" >/dev/null 2>&1); } 2>/dev/null
      killed=$?
      echo "wine file faults test: killed at $when"
      # strace ends itself with the signal that ended the program.
      expect "killed at $when: the run's status" "$killed" 137
      check_damage "$kit" "killed at $when"
      run_in "$kit"
      expect "run after a kill at $when: exit status" "$status" 0
      [ "$(listing "$kit")" = "$expected" ] || fail "the run after a kill at $when did not finish the job as one run does"
    done
    echo "wine file faults test: killed at every ${share_count}. of ${#steps[@]} steps from the $((share_index + 1)). on, each run again to its end"
  else
    skip "strace is missing, so the program cannot be killed at a step"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "wine file faults test: $failures failures"
  exit 1
fi
if [ "$skipped" -ne 0 ]; then
  exit 77
fi
echo "wine file faults test: all cases passed"
