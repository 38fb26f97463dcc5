#!/usr/bin/env bash
# Builds the Windows installer and the plain-copy reference, then runs the
# Wine benchmark (wine_bench.py) in a throwaway Wine prefix. Arguments go to
# wine_bench.py (for example --runs 7 --before old/lumenar-install.exe --count).
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++-mingw-w64-i686-posix wine wine32:i386 python3 strace
bash scripts/build-windows.sh >/dev/null
i686-w64-mingw32-gcc -O2 -Wall -Wextra -mwindows -o build-windows/wine_plain_move.exe bench/wine_plain_move.c
wine_home=$(mktemp -d)
export WINEPREFIX="$wine_home/prefix"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$wine_home"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d" \
  wineboot -i >/dev/null 2>&1
python3 bench/wine_bench.py --installer build-windows/lumenar-install.exe \
  --plain build-windows/wine_plain_move.exe "$@"
