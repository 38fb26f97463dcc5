#!/usr/bin/env bash
# The Windows suite's read-only case under Wine as an ordinary user, in a
# Wine prefix of that user's own. Wine keeps the read-only attribute in the
# file's permission bits, which root passes by; only an unprivileged run
# meets the refusal that Windows gives, and the test is told to require it.
#
#   wine_unprivileged_test.sh lumenar_tests.exe
#
# Exits 77 (skipped) when setpriv is missing, except under CI.
set -u
tests=$(realpath "$1")
filter=InstallOnWindows.ReadOnlyTargetIsKeptOrReplacedWhole
export LUMENAR_TEST_UNPRIVILEGED=1

# gtest passes a filter that matches nothing, so the one case must be seen
# to pass.
run_case() {
  "$@" --gtest_filter="$filter" 2>&1 | tee /dev/stderr | grep -q -F "[       OK ] $filter"
}

if [ "$(id -u)" -ne 0 ]; then
  # Already an ordinary user, in the prefix that the test run prepared.
  run_case wine "$tests"
  exit
fi
if ! command -v setpriv >/dev/null; then
  echo "wine unprivileged test: setpriv is missing"
  [ "${CI:-}" = true ] && exit 1 || exit 77
fi

user=65534
home=$(mktemp -d)
as_user() {
  setpriv --reuid=$user --regid=$user --clear-groups -- \
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" WINEPREFIX="$home/prefix" "$@"
}
cleanup() {
  as_user wineserver -k 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
cp "$tests" "$home/lumenar_tests.exe"
chown -R $user:$user "$home"
as_user wineboot -i >/dev/null 2>&1 || { echo "wine unprivileged test: wineboot failed as user $user"; exit 1; }
run_case as_user wine "$home/lumenar_tests.exe"
