#!/usr/bin/env bash
# Builds the installer and runs it on a small sample kit made in a temporary
# folder, showing the folder before and after.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ libsdl2-2.0-0

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMENAR_TESTS=OFF >/dev/null
cmake --build build --target lumenar-install -j"$(nproc)" >/dev/null

kit=$(mktemp -d)
cp build/lumenar-install "$kit/"
for name in lumenar.h lumenar_math.h LUMENAR_IO.H; do echo "/* $name */" > "$kit/$name"; done
for name in lumenar.lib lumenar_math.lib; do head -c 4096 /dev/urandom > "$kit/$name"; done
echo "Read me first." > "$kit/README.TXT"
mkdir -p "$kit/INCLUDE"
echo "/* an older copy */" > "$kit/INCLUDE/lumenar.h"

show() { (cd "$kit" && find . -mindepth 1 | sort | sed 's|^\./|  |'); }
echo "The kit folder $kit before:"
show
echo
echo "Running ./lumenar-install in it:"
status=0
(cd "$kit" && ./lumenar-install) || status=$?
echo "Exit status: $status"
echo
echo "The kit folder after:"
show
