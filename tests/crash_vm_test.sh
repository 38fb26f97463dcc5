#!/usr/bin/env bash
# The installer and a power cut, seen at the block layer: every write and
# flush that the file system sends to the disk is logged, and every crash
# state a disk's cache could leave is rebuilt from the log and checked (the
# method of xfstests' dm-log-writes and replay-log, without device mapper).
#
#   crash_vm_test.sh PROGRAM [FS...]
#
# FS: ext4 xfs xfs-reflink btrfs vfat exfat (all unless named). Debian's own
# kernel (see vm_kernel.sh) is booted under qemu with TCG and a busybox
# initramfs holding the program, the kit and the file systems' modules.
# Each file system gets two disks behind QEMU's blklogwrites driver, which
# writes each disk's log in dm-log-writes' format: on one the program moves
# the kit, on the other busybox's cp and rm do (no flush; then another
# program saves a file in the kit folder with fsync) as the control, which
# must lose files or the test could not see a loss. The guest marks each
# run's start and end on a partition of the disk of its own, then powers off
# without syncing; the periodic write-back is off, so only what a run and
# the file systems' own journal commits ask for reaches the disks.
#
# On the host crash_states.py rebuilds the states (at every flush, a cut
# between flushes, random subsets of the writes since the last flush,
# bounded per file system and seeded: LUMENAR_CRASH_STATES,
# LUMENAR_CRASH_SEED), repairs each as a user's system would, mounts it and
# checks it, and for the installer runs the program once more in it (see
# there for the checks).
#
# FAT32's and exFAT's states are checked in a second boot, with the guest
# kernel's own drivers: the machine running the test may have none, and
# fusefat takes minutes per state.
#
# Needs root (loop devices, mounts). Exits 77 (skipped) when a tool or the
# kernel package cannot be had, except under CI=true, where that fails.
set -u
program=$(realpath "$1")
shift
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(ext4 xfs xfs-reflink btrfs vfat exfat)
here=$(dirname "$(realpath "$0")")

cannot_run() {
  echo "crash test cannot run: $*"
  [ "${CI:-}" = true ] && exit 1 || exit 77
}
fail() { echo "crash test: $*"; exit 1; }

. "$here/vm_kernel.sh"
vm_need_tools dd losetup mount umount realpath
for kind in "${kinds[@]}"; do
  case $kind in
    ext4) tools="mkfs.ext4 e2fsck" ;;
    xfs | xfs-reflink) tools="mkfs.xfs" ;;
    btrfs) tools="mkfs.btrfs" ;;
    vfat) tools="mkfs.vfat fsck.vfat" ;;
    exfat) tools="mkfs.exfat fsck.exfat" ;;
    *) fail "no file system $kind (ext4 xfs xfs-reflink btrfs vfat exfat)" ;;
  esac
  for tool in $tools; do command -v "$tool" >/dev/null || cannot_run "$tool is missing"; done
  case $kind in
    xfs*) grep -qw xfs /proc/filesystems || modprobe xfs 2>/dev/null || cannot_run "this kernel cannot mount xfs" ;;
    ext4 | btrfs) grep -qw "$kind" /proc/filesystems || modprobe "$kind" 2>/dev/null ||
      cannot_run "this kernel cannot mount $kind" ;;
  esac
done
[ "$(id -u)" -eq 0 ] || cannot_run "needs root for loop devices and mounts"

base=/var/tmp
[ -d "$base" ] || base=/tmp
work=$(mktemp -d "$base/lumenar-crash-XXXXXX")
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  [ -n "${host_check:-}" ] && kill "$host_check" 2>/dev/null && wait "$host_check"
  # Whatever a state's check left mounted or attached below the work folder.
  awk -v work="$work/" 'index($2, work) == 1 { print $2 }' /proc/mounts | sort -r | while read -r point; do
    umount -l "$point"
  done
  for image in "$work"/states/*/fs; do
    [ -e "$image" ] || continue
    for loop in $(losetup -j "$image" -O NAME -n); do losetup -d "$loop"; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

vm_fetch_kernel

root=$work/initramfs
vm_initramfs "$root" "$program"
# The file systems check their metadata with crc32c, which they ask the
# crypto layer for by name: no module dependency names it. FAT's names
# need the code page and the character set it is mounted with.
for module in virtio_pci virtio_blk loop crc32c_generic ext4 xfs btrfs vfat nls_cp437 nls_ascii exfat nls_utf8; do
  vm_add_module "$module"
done

python3 "$here/crash_states.py" prepare "$work" "${kinds[@]}" || fail "the disks could not be made"
mv "$work"/kit-* "$root/"
cp "$work/disks" "$root/disks"

vm_init "$root" <<'EOF'
# No periodic write-back: what reaches a disk is what a run or a file
# system's own commit asks for.
echo 0 >/proc/sys/vm/dirty_writeback_centisecs
mark() { printf 'LUMENAR-MARK %s\n' "$2" | dd of="$1" bs=512 count=1 conv=sync$3 oflag=direct 2>/dev/null; }
# The second boot checks the states of FAT32 and exFAT that the host
# rebuilt: each mounted with the kernel's own driver from its place on the
# states' disk, the digests of the kit folder's files listed, the installer
# run once more, and the digests listed again, into the results' disk.
if [ -e /guest-states ]; then
  results= states=
  for disk in /dev/vd?; do
    if [ "$(dd if="$disk" bs=512 count=1 2>/dev/null | head -n 1)" = LUMENAR-RESULTS ]; then
      results=$disk
    else
      states=$disk
    fi
  done
  list() { (cd /mnt/kit && find . -type f | sort | xargs -r sha256sum); }
  while read -r number offset kind rerun; do
    loop=$(losetup -f)
    losetup -o "$offset" "$loop" "$states"
    if mount -t "$kind" "$loop" /mnt 2>/error; then
      { echo "== before"; list; } >/result
      if [ "$rerun" = 1 ]; then
        (cd /mnt/kit && /lumenar-install >/output 2>&1)
        status=$?
        { echo "== output"; cat /output; echo "== status $status"; echo "== after"; list; } >>/result
      fi
      umount /mnt
    else
      echo "== mount failed: $(cat /error)" >/result
    fi
    echo "== end" >>/result
    losetup -d "$loop"
    dd if=/result of="$results" bs=512 seek=$((1 + number * 2048)) 2>/dev/null
  done </guest-states
  sync
  echo "checks done"
  poweroff -f
fi
while read -r kind role name kit; do
  # However long the emulated kernel takes to find the disk (qemu's
  # timeout on the host is the safety stop).
  device=
  while [ -z "$device" ]; do
    for partition in /dev/vd*2; do
      [ -b "$partition" ] || continue
      [ "$(dd if="$partition" bs=512 count=1 2>/dev/null | head -n 1)" = "LUMENAR-DISK $name" ] &&
        device=${partition%2}
    done
    [ -n "$device" ] || sleep 0.1
  done
  case $kind in xfs*) type=xfs ;; *) type=$kind ;; esac
  mount -t "$type" "${device}1" /mnt || { echo "mount of $name failed"; continue; }
  echo "$name: copying the kit at $(date +%s)"
  mkdir /mnt/kit && cp -r "/$kit/." /mnt/kit/ && sync
  echo "$name: running at $(date +%s)"
  # The kit is on the disk: written, and flushed with the marker.
  mark "${device}2" start ,fsync
  if [ "$role" = installer ]; then
    # With 1,088 open files a batch holds 1,024 copies, so that the kit
    # makes two batches and the states between them are seen; the guest's
    # own limit would let one batch hold the whole kit.
    (cd /mnt/kit && ulimit -n 1088 && /lumenar-install >/output 2>&1)
    status=$?
  else
    (cd /mnt/kit && cp *.h INCLUDE/ && rm *.h && cp *.lib LIB/ && rm *.lib) >/output 2>&1
    status=$?
  fi
  dd if=/output of="${device}2" bs=512 seek=8 count=120 conv=sync oflag=direct 2>/dev/null
  mark "${device}2" "end $status"
  echo "$name: exit status $status at $(date +%s)"
  # Another program saves a file of its own in the kit folder: its fsync
  # commits the file system's journal with the control's metadata.
  [ "$role" = control ] && dd if=/dev/zero of=/mnt/kit/saved.txt bs=4096 count=1 conv=fsync 2>/dev/null
  cd /
done </disks
echo "runs done"
poweroff -n -f
EOF
vm_pack "$root" "$work/initramfs.gz"

# Boots the virtual machine with the initramfs and the disks given, and
# waits for it to power off, and for the line that says it did its work.
boot() {
  local done_line=$1
  shift
  timeout 1200 qemu-system-x86_64 -accel tcg -m 1024 -nographic -no-reboot -nodefaults -serial stdio \
    -kernel "$vm_kernel" -initrd "$work/initramfs.gz" -append "console=ttyS0 loglevel=3 panic=-1" \
    "$@" >"$work/console" 2>&1 </dev/null &
  qemu_pid=$!
  wait "$qemu_pid"
  qemu_status=$?
  qemu_pid=
  [ "$qemu_status" -eq 0 ] || fail "qemu ended with $qemu_status: $(tail -n 30 "$work/console")"
  grep -q "$done_line" "$work/console" || fail "the virtual machine did not finish: $(tail -n 30 "$work/console")"
}

drives=()
i=0
while read -r kind role name kit; do
  drives+=(-blockdev "driver=file,node-name=file$i,filename=$work/$name.disk"
    -blockdev "driver=file,node-name=log$i,filename=$work/$name.log"
    -blockdev "driver=blklogwrites,node-name=disk$i,file=file$i,log=log$i,log-append=off,log-sector-size=512"
    -device "virtio-blk-pci,drive=disk$i")
  i=$((i + 1))
done <"$work/disks"

began=$(date +%s)
# TCG: the test must not depend on KVM.
boot "runs done" "${drives[@]}"
echo "the runs in the virtual machine took $(($(date +%s) - began)) s"
grep -a "exit status" "$work/console" | tr -d '\r'

host_kinds=() guest_kinds=()
for kind in "${kinds[@]}"; do
  case $kind in vfat | exfat) guest_kinds+=("$kind") ;; *) host_kinds+=("$kind") ;; esac
done
# The host's checks run while the second boot checks FAT32's and exFAT's.
status=0
host_check=
if [ ${#host_kinds[@]} -gt 0 ]; then
  python3 "$here/crash_states.py" check "$work" "$program" "${host_kinds[@]}" >"$work/host-check" 2>&1 &
  host_check=$!
fi
if [ ${#guest_kinds[@]} -gt 0 ]; then
  began=$(date +%s)
  python3 "$here/crash_states.py" guest-prepare "$work" "${guest_kinds[@]}" || fail "the states could not be made"
  cp "$work/guest-states" "$root/guest-states"
  vm_pack "$root" "$work/initramfs.gz"
  boot "checks done" -drive "file=$work/guest-states.disk,format=raw,if=virtio" \
    -drive "file=$work/guest-results.disk,format=raw,if=virtio"
  python3 "$here/crash_states.py" guest-check "$work" "${guest_kinds[@]}" || status=1
  echo "the states of ${guest_kinds[*]} were made and checked in $(($(date +%s) - began)) s"
fi
if [ -n "$host_check" ]; then
  wait "$host_check" || status=1
  host_check=
  cat "$work/host-check"
fi
exit "$status"
