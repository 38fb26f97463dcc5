#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the Linux build's
# suite, the program as a process and in a real window, and the fault suite;
# all of it again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the fuzzers; the 64-bit ARM build's suite and program under
# qemu-user; then the 32-bit Windows build's suite and program under Wine,
# headless and in a window.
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
