#!/usr/bin/env bash
# Builds the Linux program and the core's test suite for 64-bit ARM with
# Debian's cross compiler, in build-arm64/; `ctest` there runs the suite
# under qemu-user.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++-aarch64-linux-gnu googletest qemu-user
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-arm64 -j"${LUMENAR_JOBS:-$(nproc)}"
echo "Built $(pwd)/build-arm64/lumenar-install and its tests for arm64"
