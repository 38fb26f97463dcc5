#!/usr/bin/env bash
# Builds the installer for speed and the reference programs, then runs the
# benchmark. Arguments go to bench.py (for example --runs 11 --dir /mnt/disk);
# with "parts" first, the rest go to parts.py, which prices the installer's
# per-file steps one by one instead.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ gcc python3 strace e2fsprogs mount
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMENAR_TESTS=OFF >/dev/null
cmake --build build-bench --target lumenar-install -j"$(nproc)" >/dev/null
for program in copy_unlink trivial measure parts; do
  gcc -O2 -Wall -o build-bench/$program bench/$program.c
done
if [ "${1:-}" = parts ]; then
  shift
  exec python3 bench/parts.py --installer build-bench/lumenar-install --parts build-bench/parts \
    --measure build-bench/measure "$@"
fi
exec python3 bench/bench.py --installer build-bench/lumenar-install --copy-unlink build-bench/copy_unlink \
  --trivial build-bench/trivial --measure build-bench/measure "$@"
