#!/usr/bin/env bash
# The re-install of a kit whose headers all have one size and one time (as
# a kit unpacked from an archive made with a fixed date) over its first
# install, on a FAT32 stick (fusefat) and an exFAT stick (exfat-fuse),
# each an image file mounted with its driver's default options, as a
# desktop mounts a stick, as the kit's INCLUDE; the kit folder is on the
# local disk. (A kit unpacked on fusefat itself meets another fault today:
# some sources are taken for changed while they are moved.)
# Prints the first install's and the re-install's seconds (the median of
# the rounds) for each kit size and their ratio.
#
#   bench/fat_reinstall.sh [INSTALLER] [ROUNDS] [SIZES...]
#
# INSTALLER defaults to a Release build in build-bench; ROUNDS to 3; SIZES
# to 200 2000; FILESYSTEMS (in the environment) to "fat32 exfat". Needs
# root (loop devices, FUSE mounts). fusefat's own lookups grow with the
# folder, so that a first install of 2,000 headers takes it over half an
# hour; exfat-fuse takes seconds.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages cmake make g++ fusefat exfat-fuse dosfstools exfatprogs python3
installer=${1:-}
rounds=${2:-3}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200 2000)
if [ -z "$installer" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMENAR_TESTS=OFF >/dev/null
  cmake --build build-bench --target lumenar-install -j4 >/dev/null
  installer=build-bench/lumenar-install
fi
installer=$(realpath "$installer")
[ "$(id -u)" -eq 0 ] || { echo "fat_reinstall.sh needs root" >&2; exit 1; }

work=$(mktemp -d)
kit=$work/kit
stick=$kit/INCLUDE
mkdir -p "$stick"
loop=
unmount() {
  if mountpoint -q "$stick"; then
    # The FUSE driver may be busy for a moment after the last close.
    for attempt in $(seq 50); do umount "$stick" 2>/dev/null && break; sleep 0.1; done
    mountpoint -q "$stick" && umount -l "$stick"
  fi
  [ -n "$loop" ] && losetup -d "$loop"
  loop=
}
trap 'unmount; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

mount_stick() { # fat32|exfat
  unmount
  truncate -s 0 "$work/image" && truncate -s 256M "$work/image"
  if [ "$1" = fat32 ]; then
    mkfs.vfat -F 32 "$work/image" >/dev/null
    fusefat -o rw+ "$work/image" "$stick" >/dev/null 2>&1
  else
    mkfs.exfat "$work/image" >/dev/null
    loop=$(losetup -f --show "$work/image")
    mount.exfat-fuse "$loop" "$stick" >/dev/null 2>&1
  fi
}

# The kit's headers: one size and one time for all, their
# bytes told apart by the run that wrote them.
make_kit() { # count run
  python3 - "$kit" "$1" "$2" <<'PY'
import os, sys
kit, count, run = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(count):
    name = os.path.join(kit, "h%05d.h" % i)
    with open(name, "w") as f:
        f.write(("%s run of h%05d.h " % (run, i)).ljust(1000, "."))
    os.utime(name, (1614834368, 1614834368))
PY
}

seconds() { # runs the installer in the kit, prints its seconds
  local start=$EPOCHREALTIME status
  (cd "$kit" && env -u DISPLAY -u WAYLAND_DISPLAY "$installer" >/dev/null) && status=0 || status=$?
  local end=$EPOCHREALTIME
  [ "$status" -eq 0 ] || { echo "the installer ended with $status" >&2; exit 1; }
  python3 -c "print('%.3f' % ($end - $start))"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

printf '%-6s %6s %10s %12s %6s\n' fs files first_s reinstall_s ratio
for fs in ${FILESYSTEMS:-fat32 exfat}; do
  for count in "${sizes[@]}"; do
    firsts=() reinstalls=()
    for round in $(seq "$rounds"); do
      mount_stick "$fs"
      make_kit "$count" first
      firsts+=("$(seconds)")
      make_kit "$count" second
      reinstalls+=("$(seconds)")
      grep -q '^second' "$stick/h00000.h" || { echo "the re-install did not replace h00000.h" >&2; exit 1; }
    done
    first=$(median "${firsts[@]}") reinstall=$(median "${reinstalls[@]}")
    printf '%-6s %6d %10s %12s %6.2f\n' "$fs" "$count" "$first" "$reinstall" \
      "$(python3 -c "print($reinstall / $first)")"
  done
done
