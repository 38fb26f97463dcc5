#!/usr/bin/env bash
# Builds the 32-bit Windows program, build-windows/lumenar-install.exe, with
# the MinGW-w64 cross compiler.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++-mingw-w64-i686-posix
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DLUMENAR_TESTS=OFF >/dev/null
cmake --build build-windows --target lumenar-install -j"$(nproc)"
echo "Built $(pwd)/build-windows/lumenar-install.exe"
# The same sources and toolchain give the same bytes: compare this with
# another build of the same commit.
sha256sum build-windows/lumenar-install.exe
