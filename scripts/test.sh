#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the Linux build's test
# suite, the program as a process and in a real window.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ pkg-config libsdl2-dev libgtest-dev \
  xvfb xfonts-base xdotool x11-utils imagemagick

rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure)
