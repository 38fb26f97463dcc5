#!/usr/bin/env bash
# The Windows build is reproducible: lumenar-install.exe built twice more,
# from two copies of the same sources in folders of different names and
# depths, at different times, has the same bytes as the program under test;
# and no path of a source or build folder appears in any of the files.
#
#   reproducible_build_test.sh SOURCE_DIR PROGRAM.exe CONFIGURATION [TOOLCHAIN]
#
# TOOLCHAIN is the file in cmake/ the program was built with (the 32-bit
# one unless given).
set -u
source=$(realpath "$1")
program=$(realpath "$2")
configuration=$3
toolchain=${4:-mingw-i686.cmake}
failures=0
fail() { echo "reproducible build test: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Copies the sources, without build folders or the repository's history.
copy_sources() {
  mkdir -p "$2"
  tar -C "$1" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$2" -xf -
}

# Builds the program from the sources in $1 into $1/$2; prints the second
# the link ended in.
build() {
  cmake -S "$1" -B "$1/$2" -DCMAKE_TOOLCHAIN_FILE="$1/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE="$configuration" -DLUMENAR_TESTS=OFF >"$work/configure.log" 2>&1 &&
    cmake --build "$1/$2" --target lumenar-install -j4 >"$work/build.log" 2>&1 ||
    { cat "$work/configure.log" "$work/build.log"; return 1; }
  date +%s
}

first=$work/first
second=$work/elsewhere/at/another/depth/second-copy
copy_sources "$source" "$first"
copy_sources "$source" "$second"
first_time=$(build "$first" out) || fail "the first build failed"
# The link time stamp, if one were written, would have a second's steps.
sleep 2
second_time=$(build "$second" windows-build) || fail "the second build failed"
[ "$failures" -eq 0 ] || exit 1
[ "$second_time" -gt "$first_time" ] || fail "the builds did not end in different seconds"

first_program=$first/out/lumenar-install.exe
second_program=$second/windows-build/lumenar-install.exe
cmp "$first_program" "$second_program" || fail "the two new builds differ"
cmp "$program" "$first_program" || fail "the program under test differs from the new build"

# No folder path, in single-byte or UTF-16 strings.
for file in "$program" "$first_program" "$second_program"; do
  found=$( (strings -a -n 5 "$file"; strings -a -n 5 -el "$file") |
    grep -F -e "$work" -e "$source" -e "$(dirname "$program")" -e first/out -e second-copy)
  [ -z "$found" ] || fail "$file holds a build path: $found"
done

if [ "$failures" -ne 0 ]; then
  echo "reproducible build test: $failures failures"
  exit 1
fi
echo "reproducible build test: three builds, $(stat -c %s "$program") bytes each, identical; no build path in them"
