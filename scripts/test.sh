#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the Linux build's
# suite, the program as a process and in a real window, and the fault suite;
# all of it again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the fuzzers; the 64-bit ARM build's suite and program under
# qemu-user; then the 32-bit Windows build's suite and program under Wine,
# headless and in a window. On a machine whose kernel runs no 32-bit
# programs, the Windows suite runs against a 64-bit build of the same
# sources under 64-bit Wine, and the 32-bit build is checked as a file and
# run under Wine through qemu-i386 (see the Windows stages below).
set -eu
cd "$(dirname "$0")/.."

# Each stage's time, shown in a table at the end however the run ends.
stage_names=() stage_seconds=() stage=
stage_began=$SECONDS run_began=$SECONDS
begin_stage() {
  end_stage
  stage=$1 stage_began=$SECONDS
  echo "== $1"
}
end_stage() {
  if [ -n "$stage" ]; then
    stage_names+=("$stage") stage_seconds+=($((SECONDS - stage_began)))
    stage=
  fi
}
show_stage_times() {
  local status=${1:-$?} i
  end_stage
  echo "== Stage times (exit status $status)"
  for i in "${!stage_names[@]}"; do
    printf '%6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%6d s  %s\n' $((SECONDS - run_began)) "the whole run, on $(nproc) processors"
}
trap show_stage_times EXIT
# The tests share no files, ports or devices (loop devices are taken with
# losetup -f, displays with Xvfb -displayfd), and many of them wait on
# the disk, FUSE or an emulator, so a few more run at once than there are
# processors.
jobs=$(($(nproc) + 2))

begin_stage "Packages"
. scripts/packages.sh
ensure_packages cmake make g++ libsdl2-2.0-0 libgtest-dev googletest \
  xvfb xfonts-base xdotool x11-utils imagemagick \
  strace clang libclang-rt-14-dev \
  g++-mingw-w64-i686-posix wine wine32:i386 \
  g++-aarch64-linux-gnu qemu-user \
  python3-pefile osslsigncode openssl
# The Wine names test is a Python script, and runs the program in a Shift JIS
# code page from a locale it makes with localedef (definitions in locales).
ensure_packages python3 locales
# File systems in image files for the move's tests: FAT32, exFAT and ext4;
# ACLs for the tests of what a move keeps.
ensure_packages fusefat exfat-fuse dosfstools exfatprogs e2fsprogs acl
# The file-system matrix: NTFS, btrfs and xfs images besides those, loop
# devices and overlayfs mounts.
ensure_packages ntfs-3g btrfs-progs xfsprogs util-linux mount fuse3
# The case-folding ext4 folder and the block-layer crash test, in Debian's
# kernel (fetched by the tests with apt-get download) booted under qemu with
# a busybox initramfs, with strace in it to hold a run at a step; the crash
# test's states are repaired with e2fsprogs, dosfstools and exfatprogs and
# mounted with xfsprogs' and btrfs-progs' file systems, listed above.
ensure_packages qemu-system-x86 busybox-static cpio e2fsprogs strace

begin_stage "Linux build"
rm -rf build build-sanitize build-windows
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
begin_stage "Linux tests"
(cd build && ctest -j"$jobs" --output-on-failure)

begin_stage "Linux build under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers"
CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMENAR_SANITIZE=ON -DLUMENAR_FUZZ=ON -DLUMENAR_FUZZ_SECONDS=20 >/dev/null
cmake --build build-sanitize -j"$(nproc)"
# What the sanitizers can find is in the program's and the tests' own code:
# the unit and program tests, the fault suite and the fuzzers. The kernel
# under qemu, the matrix of file systems and the power cut test the same
# code through slow devices, and ran in the stage before.
begin_stage "Tests under the sanitizers"
(cd build-sanitize && LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" \
  ctest -j"$jobs" --output-on-failure -LE '^(vm|disk_matrix|power_cut)$')

begin_stage "64-bit ARM build, tested under qemu-user"
# The suite runs under the emulator, and so does the program test, which
# starts the program through the emulator too. Then the program sorts a
# small kit headless, as a user on an arm64 machine would run it.
rm -rf build-arm64
bash scripts/build-arm64.sh
(cd build-arm64 && ctest --output-on-failure)
(
  program=$PWD/build-arm64/lumenar-install
  kit=$(mktemp -d)
  trap 'rm -rf "$kit"' EXIT
  printf 'header' >"$kit/lumenar.h"
  printf 'library' >"$kit/LUMENAR.LIB"
  printf 'readme' >"$kit/readme.txt"
  status=0
  output=$(cd "$kit" && env -u DISPLAY -u WAYLAND_DISPLAY \
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$program") || status=$?
  echo "arm64 program: $output (exit status $status)"
  [ "$output" = "lumenar-install: Lumenar successfully installed!" ] && [ "$status" -eq 0 ] \
    && [ -f "$kit/INCLUDE/lumenar.h" ] && [ -f "$kit/LIB/LUMENAR.LIB" ] && [ -f "$kit/readme.txt" ] \
    && [ "$(ls "$kit")" = "$(printf 'INCLUDE\nLIB\nreadme.txt')" ] \
    || { echo "the arm64 program did not sort the kit" >&2; exit 1; }
)

# Whether this machine's kernel runs 32-bit x86 programs. A 32-bit program
# makes its system calls through interrupt 0x80, which a kernel without its
# 32-bit emulation refuses: the calling program is killed. A 64-bit program
# can make the same call, so the check holds whatever binfmt_misc would
# hand a 32-bit program to (qemu-i386 runs them there, only far slower).
kernel_runs_32_bit() {
  local check status=0
  check=$(mktemp -d)
  printf '%s\n' '#include <unistd.h>' \
    'int main() { long pid; asm volatile("int $0x80" : "=a"(pid) : "a"(20L) : "memory"); return pid != getpid(); }' \
    | g++ -x c++ -o "$check/system-call" - || status=$?
  # In a shell of its own, which says the program was killed to /dev/null.
  [ "$status" -eq 0 ] && { ("$check/system-call"; exit $?) 2>/dev/null || status=$?; }
  rm -rf "$check"
  return "$status"
}

begin_stage "Windows build and its Wine prefix"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j"$(nproc)"

# A throwaway prefix for this run. No .NET or browser engine is installed
# (they would ask to download), and a crash ends the program at once
# instead of waiting in the debugger.
wine_home=$(mktemp -d)
export WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d"
# The server may have ended already; under set -e a failing kill would
# end the clean-up early and fail the run.
trap 'status=$?; wineserver -k 2>/dev/null || true; rm -rf "$wine_home"; show_stage_times $status' EXIT

if kernel_runs_32_bit; then
  echo "This kernel runs 32-bit programs: the 32-bit Windows build's suite runs under Wine."
  env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i >/dev/null 2>&1
  # Each Wine test runs in a copy of this prefix (tests/wine_own_prefix.sh),
  # which must be at rest: its server ended and the registry written out.
  wineserver -w
  # Wine does not resolve drive letters mapped at run time, so the drive-root
  # test gets a drive of its own here.
  mkdir "$wine_home/root-drive"
  ln -s "$wine_home/root-drive" "$WINEPREFIX/dosdevices/r:"
  export LUMENAR_TEST_ROOT_DRIVE=R:
  begin_stage "Windows tests under Wine"
  # At once: each test has a prefix and a server of its own, and the held
  # runs of the fault tests wait for the step itself, however busy Wine is.
  (cd build-windows && ctest -j"$jobs" --output-on-failure)
  exit 0
fi

# This kernel runs no 32-bit programs, so neither Wine's 32-bit loader nor
# the 32-bit program. The suite would take hours under an emulator, so the
# same sources are built for x86-64 too and the whole Windows suite runs
# against that build under 64-bit Wine, natively. The 32-bit build is
# still the one shipped: its resources, manifest, reproducible bytes and
# signing are checked on the file, and it runs under Wine through qemu-i386
# (binfmt_misc hands the kernel's 32-bit programs to the emulator): the
# program sorts a kit headless, and its test program runs the
# floating-point guard and a few file tests.
echo "This kernel runs no 32-bit programs: the Windows suite runs against the 64-bit build under 64-bit Wine;"
echo "the 32-bit build is checked as a file and run under Wine through qemu-i386."
ensure_packages wine64 g++-mingw-w64-x86-64-posix
cmake -S . -B build-windows-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows-x64 -j"$(nproc)"

# binfmt_misc: mounted and the emulator registered by this run unless they
# were there already; whatever this run added it removes at its end. The
# flags: F opens the emulator now, so it runs in any mount namespace.
binfmt=/proc/sys/fs/binfmt_misc
mounted_binfmt="" registered_binfmt=""
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
  mounted_binfmt=yes
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    >"$binfmt/register"
  registered_binfmt=yes
fi
[ "$(head -n 1 "$binfmt/qemu-i386")" = enabled ] \
  || { echo "binfmt_misc's qemu-i386 entry is there but disabled, so no 32-bit program can run" >&2; exit 1; }
remove_binfmt() {
  if [ -n "$registered_binfmt" ]; then echo -1 >"$binfmt/qemu-i386"; fi
  if [ -n "$mounted_binfmt" ]; then umount "$binfmt"; fi
}
wine64_bin=
trap 'status=$?; wineserver -k 2>/dev/null || true; rm -rf "$wine_home" ${wine64_bin:+"$wine64_bin"}; remove_binfmt || true
  show_stage_times $status' EXIT
# Under qemu-i386 the 32-bit loader needs the whole 32-bit address space
# reserved up front, or it cannot map the shared user data page.
export QEMU_RESERVED_VA=0xffff0000

# Debian's wine starts the 32-bit loader whenever it is installed; for the
# 64-bit build the tests' wine (and wineboot and winepath, which start
# wine-stable) is the 64-bit loader. It still starts a 32-bit program
# through the 32-bit loader, so the prefix serves both builds.
# The folder is open to all, as the tests run Wine as an ordinary user too.
wine64_bin=$(mktemp -d)
chmod 755 "$wine64_bin"
printf '%s\n' '#!/bin/sh' 'export WINELOADER=/usr/lib/wine/wine64' 'exec /usr/lib/wine/wine64 "$@"' >"$wine64_bin/wine"
chmod 755 "$wine64_bin/wine"
ln -s wine "$wine64_bin/wine-stable"
ln -s wine "$wine64_bin/wine64"
wine64_path="$wine64_bin:$PATH"
# The boot installs the prefix's 32-bit half too, through the emulator
# (about two minutes).
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$wine64_path" wineboot -i >/dev/null 2>&1
wineserver -w
mkdir "$wine_home/root-drive"
ln -s "$wine_home/root-drive" "$WINEPREFIX/dosdevices/r:"
export LUMENAR_TEST_ROOT_DRIVE=R:

begin_stage "Windows tests of the 64-bit build under 64-bit Wine"
# A window test here has once in a few runs seen the program end before
# its box, with nothing in Wine's trace to say why (docs/testing.md); a
# test that fails is run once more, and the failure stays in the log.
(cd build-windows-x64 && PATH="$wine64_path" ctest -j"$jobs" --output-on-failure --repeat until-pass:2)

begin_stage "32-bit Windows build: its file checks, and a run under Wine through qemu-i386"
# The checks of the file itself, and the signing test, whose signed program
# runs once under the emulator.
(cd build-windows && ctest --output-on-failure -j3 -R '^(windows_resources_test|reproducible_build_test|sign_windows_test)$')
# The program and the test program at once, each in a copy of the prefix,
# with Debian's wine: the 32-bit loader, run by the emulator. Under the
# emulator a 32-bit Wine process that has ended of itself still shows the
# status of a kill (137), so the code the program gave to exit is read from
# Wine's relay trace of that call, as is the box's text. Now and then a
# 32-bit Wine process under the emulator waits for good on an answer of the
# Wine server; the limit ends such a run, which then fails.
pe32_work=$(mktemp -d)
pe32_run() {
  local folder=$1 trace=$2
  shift 2
  tests/wine_own_prefix.sh bash -c '
    WINEDEBUG=-all /usr/lib/wine/wine64 reg add "HKCU\Software\Wine\Debug" /v RelayInclude /t REG_SZ \
      /d "user32.MessageBoxA;msvcrt.exit" /f >/dev/null
    folder=$1 trace=$2
    shift 2
    cd "$folder" && exec timeout 900 env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all,+relay wine "$@" 2>"$trace"' \
    pe32-run "$folder" "$trace" "$@"
}
# The one exit call's code in a trace ("none" without one, "several" with more).
pe32_exit_code() {
  local calls
  calls=$(grep -o 'Call msvcrt\.exit([0-9a-f]*)' "$1" | sed 's/.*(\(.*\))/\1/')
  case $(echo "$calls" | grep -c .) in
    0) echo none ;;
    1) echo "$calls" ;;
    *) echo several ;;
  esac
}
(
  kit=$pe32_work/kit
  mkdir "$kit"
  printf 'header' >"$kit/lumenar.h"
  printf 'library' >"$kit/LUMENAR.LIB"
  printf 'readme' >"$kit/readme.txt"
  cp build-windows/lumenar-install.exe "$kit/"
  status=0
  pe32_run "$kit" "$pe32_work/program.relay" ./lumenar-install.exe >/dev/null || status=$?
  code=$(pe32_exit_code "$pe32_work/program.relay")
  call=$(grep -F 'Call user32.MessageBoxA(' "$pe32_work/program.relay" | head -n 1)
  tree=$(cd "$kit" && find . -mindepth 1 | sort | tr '\n' ' ')
  echo "32-bit program under qemu-i386: exit code $code (process status $status), ${call:-no MessageBoxA call}"
  [ "$code" = 00000000 ] && echo "$call" | grep -qF '"Lumenar successfully installed!"' \
    && [ "$tree" = "./INCLUDE ./INCLUDE/lumenar.h ./LIB ./LIB/LUMENAR.LIB ./lumenar-install.exe ./readme.txt " ] \
    || { echo "the 32-bit program did not sort the kit: $tree" >&2; exit 1; }
) &
pe32_program=$!
# The floating-point guard, which saves and restores the x87 unit the
# 32-bit build computes with, and file tests of a copy and the delete.
# Their batches hold one copy each: a 32-bit Wine process under the
# emulator crashes when threads flush files at once (a plain program that
# flushes eight files from eight threads crashes there too), which a batch
# of several copies flushed whole does; the 64-bit suite above runs those.
(
  filter='FpuGuard.*:WindowsFiles.CopyKeepsBytesAttributesAndLastWriteTime'
  filter+=':WindowsFiles.DeleteRemovesOnlyTheSourceJustCopied'
  mkdir "$pe32_work/tests"
  status=0
  pe32_run "$pe32_work/tests" "$pe32_work/tests.relay" "$PWD/build-windows/tests/lumenar_tests.exe" \
    --gtest_filter="$filter" || status=$?
  code=$(pe32_exit_code "$pe32_work/tests.relay")
  echo "32-bit lumenar_tests.exe under qemu-i386: exit code $code (process status $status)"
  [ "$code" = 00000000 ] || { echo "the 32-bit lumenar_tests.exe failed" >&2; exit 1; }
) &
pe32_tests=$!
pe32_status=0
wait "$pe32_program" || pe32_status=1
wait "$pe32_tests" || pe32_status=1
rm -rf "$pe32_work"
[ "$pe32_status" -eq 0 ] || { echo "the 32-bit build failed under qemu-i386" >&2; exit 1; }
