#!/usr/bin/env bash
# The Windows suite's permission cases under Wine as an ordinary user, in a
# Wine prefix of that user's own. Wine keeps the read-only attribute in the
# file's permission bits, and a folder's permissions decide what Wine may
# do there (list it, open it for its flush, delete in it); root passes by
# them all, so only an unprivileged run meets the refusals, and the tests
# are told to require them.
#
#   wine_unprivileged_test.sh lumenar_tests.exe
#
# Exits 77 (skipped) when setpriv is missing, except under CI.
set -u
tests=$(realpath "$1")
cases="InstallOnWindows.ReadOnlyTargetIsKeptOrReplacedWhole WindowsReasons.AFolderThatCannotBeReadKeepsItsOlderFile
WindowsReasons.AReadOnlySourceWhoseDeleteFailsKeepsItsAttribute"
export LUMENAR_TEST_UNPRIVILEGED=1

# gtest passes a filter that matches nothing, so each case must be seen to
# pass.
run_case() {
  local output
  output=$("$@" --gtest_filter="$(echo $cases | tr ' ' ':')" 2>&1)
  echo "$output" >&2
  for case in $cases; do
    grep -q -F "[       OK ] $case" <<<"$output" || return 1
  done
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
