#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the Linux build's
# suite, the program as a process and in a real window, and the fault suite;
# all of it again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the fuzzers; then the 32-bit Windows build's suite and program under
# Wine, headless and in a window.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ pkg-config libsdl2-dev libgtest-dev googletest \
  xvfb xfonts-base xdotool x11-utils imagemagick \
  strace clang libclang-rt-14-dev \
  g++-mingw-w64-i686-posix wine wine32:i386
# File systems in image files for the move's tests: FAT32, exFAT and ext4;
# ACLs for the tests of what a move keeps.
ensure_packages fusefat exfat-fuse dosfstools exfatprogs e2fsprogs acl

echo "== Linux build"
rm -rf build build-sanitize build-windows
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure)

echo "== Linux build under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers"
CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMENAR_SANITIZE=ON -DLUMENAR_FUZZ=ON -DLUMENAR_FUZZ_SECONDS=20 >/dev/null
cmake --build build-sanitize -j"$(nproc)"
(cd build-sanitize && LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" ctest --output-on-failure)

echo "== Windows build, tested under Wine"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j"$(nproc)"

# A throwaway prefix for this run. No .NET or browser engine is installed
# (they would ask to download), and a crash ends the program at once
# instead of waiting in the debugger.
wine_home=$(mktemp -d)
export WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d"
trap 'wineserver -k 2>/dev/null; rm -rf "$wine_home"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i >/dev/null 2>&1
# Wine does not resolve drive letters mapped at run time, so the drive-root
# test gets a drive of its own here.
mkdir "$wine_home/root-drive"
ln -s "$wine_home/root-drive" "$WINEPREFIX/dosdevices/r:"
export LUMENAR_TEST_ROOT_DRIVE=R:
(cd build-windows && ctest --output-on-failure)
