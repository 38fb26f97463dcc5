#!/usr/bin/env bash
# Runs the file-system tests with all their mounts in one work folder, and
# clears whatever is still mounted there when they end, however they end:
# mounts deepest first, then the loop devices of the images, then the
# folder.
#
#   file_system_test.sh TEST-PROGRAM [ARGUMENT...]
set -u
work=$(mktemp -d)
cleanup() {
  awk -v work="$work/" 'index($2, work) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r mount; do umount "$mount" 2>/dev/null || umount -l "$mount"; done
  for image in "$work"/*/image; do
    [ -e "$image" ] && losetup -j "$image" -O NAME -n | xargs -r -n 1 losetup -d
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
LUMENAR_MOUNT_WORK=$work "$@"
