#!/usr/bin/env bash
# Builds the Windows installer and the plain-copy reference, then runs the
# Wine benchmark (wine_bench.py) in a throwaway Wine prefix. Arguments go to
# wine_bench.py (for example --runs 7 --before old/lumenar-install.exe --count).
# With --64 first, both are 64-bit programs run by 64-bit Wine, for a
# machine whose kernel runs no 32-bit programs; the wine in front on PATH
# must then be the 64-bit one.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
if [ "${1:-}" = --64 ]; then
  shift
  ensure_packages cmake make g++-mingw-w64-x86-64-posix wine wine64 python3 strace
  cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DLUMENAR_TESTS=OFF >/dev/null
  cmake --build build-win64 --target lumenar-install -j"$(nproc)" >/dev/null
  build=build-win64 compiler=x86_64-w64-mingw32-gcc
else
  ensure_packages cmake make g++-mingw-w64-i686-posix wine wine32:i386 python3 strace
  bash scripts/build-windows.sh >/dev/null
  build=build-windows compiler=i686-w64-mingw32-gcc
fi
$compiler -O2 -Wall -Wextra -mwindows -o $build/wine_plain_move.exe bench/wine_plain_move.c
wine_home=$(mktemp -d)
export WINEPREFIX="$wine_home/prefix"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$wine_home"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d" \
  wineboot -i >/dev/null 2>&1
python3 bench/wine_bench.py --installer $build/lumenar-install.exe \
  --plain $build/wine_plain_move.exe "$@"
