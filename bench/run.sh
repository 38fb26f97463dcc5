#!/usr/bin/env bash
# Builds the installer for speed and the reference programs, then runs the
# benchmark. Arguments go to bench.py (for example --runs 11 --dir /mnt/disk).
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ gcc pkg-config libsdl2-dev python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMENAR_TESTS=OFF >/dev/null
cmake --build build-bench --target lumenar-install -j"$(nproc)" >/dev/null
gcc -O2 -Wall -o build-bench/copy_unlink bench/copy_unlink.c
gcc -O2 -Wall -o build-bench/trivial bench/trivial.c
gcc -O2 -Wall -o build-bench/measure bench/measure.c
python3 bench/bench.py --installer build-bench/lumenar-install --copy-unlink build-bench/copy_unlink \
  --trivial build-bench/trivial --measure build-bench/measure "$@"
