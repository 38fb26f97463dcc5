#!/usr/bin/env bash
# Case twins into an ext4 case-folding INCLUDE (mkfs.ext4 -O casefold, the
# folder flagged +F, as Wine prefixes, Steam and Android storage use it).
# Folding needs a kernel with Unicode support, which the machine running the
# tests may lack, so Debian's own kernel is booted under qemu (TCG, no KVM
# needed) with a busybox initramfs that holds the program and its libraries
# and runs it on a kit in an ext4 image. The kernel package is fetched with
# apt-get download into a cache folder and unpacked there, not installed.
#
#   casefold_vm_test.sh PROGRAM [HEADERS]
#
# The kit (in a folder without folding, on the same image): twins that the
# folder takes for one name (é in NFC and NFD, ß and ss, the Kelvin sign and
# k, Lumenar and LUMENAR), HEADERS empty headers, and last Twin.h and
# TWIN.H. Checked afterwards, on the image: no kit file lost (each one's
# bytes under its name in INCLUDE or the kit), of each pair one moved and
# the other still in the kit and named in the report, exit status 1.
#
# Then a second kit of Twin.h and TWIN.H alone, run under strace, which
# holds the run once it has tried to name TWIN.H's copy, after Twin.h's
# copy got its name; meanwhile another program changes that copy's
# metadata (chmod, a hard link), as an indexer or a file server may. The
# copy stays this run's: TWIN.H stays, reported, nothing lost, exit 1.
#
# HEADERS is 20,000 unless given. Under TCG a move takes about 0.7 ms, so
# 200,000 headers, past the 196,608 copies that the record of a run once
# had room for, take three and a half minutes (run by hand, they pass:
# casefold_vm_test.sh PROGRAM 200000). The record now grows without a
# limit; the suite's OwnCopies test records 300,000 copies.
#
# Exits 77 (skipped) when a tool or the kernel package cannot be had,
# except under CI=true, where that fails.
set -u
program=$1
headers=${2:-20000}

cannot_run() {
  echo "casefold test cannot run: $*"
  [ "${CI:-}" = true ] && exit 1 || exit 77
}
fail() { echo "casefold test: $*"; exit 1; }

. "$(dirname "$0")/vm_kernel.sh"
vm_need_tools mkfs.ext4 debugfs strace

work=$(mktemp -d)
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

vm_fetch_kernel
package=$vm_package kernel=$vm_kernel config=$vm_config
grep -qx 'CONFIG_UNICODE=y' "$config" || fail "$package is built without CONFIG_UNICODE"

# The initramfs: busybox, the program with the libraries it is linked
# with, the modules for the disk and ext4 in the order they load, and init.
root=$work/initramfs
vm_initramfs "$root" "$program" "$(command -v strace)"
cp "$(dirname "$0")/strace_stop.sh" "$root/strace_stop.sh"
# ext4 checks its metadata with crc32c, which it asks the crypto layer for
# by name: no module dependency names it.
for module in virtio_pci virtio_blk crc32c_generic ext4; do
  vm_add_module "$module"
done

vm_init "$root" <<'EOF'
# However long the emulated kernel takes to find its disk (qemu's timeout
# on the host is the safety stop).
until [ -b /dev/vda ]; do sleep 0.1; done
if mount -t ext4 /dev/vda /mnt || { echo "mount of /dev/vda failed"; false; }; then
  # The kernel folds: a file of a folder flagged like INCLUDE is found by
  # its name in another case.
  [ -f /mnt/probe/FOLDED ] && echo yes >/mnt/folds || echo no >/mnt/folds
  # Twin.h and TWIN.H are made last, so that the installer, which moves
  # files in the order of their inode numbers, comes to them after all the
  # headers; the numbers are kept to check that.
  cd /mnt/kit
  xargs touch </headers
  echo -n "the bytes of Twin.h" >Twin.h
  echo -n "the bytes of TWIN.H" >TWIN.H
  stat -c %i "$(tail -n 1 /headers)" Twin.h TWIN.H >/mnt/inodes
  cd /
  start=$(date +%s)
  (cd /mnt/kit && /lumenar-install >/mnt/output 2>&1; echo $? >/mnt/status)
  echo $(( $(date +%s) - start )) >/mnt/seconds
  # The second kit, held: only Twin.h and TWIN.H, Twin.h made first.
  echo -n "the bytes of Twin.h" >/mnt/held/Twin.h
  echo -n "the bytes of TWIN.H" >/mnt/held/TWIN.H
  # strace stops the program (SIGSTOP, delivered as the call returns) at
  # its second link, the try to name TWIN.H's copy, which comes after
  # Twin.h's copy has its name and is recorded (the layer links a copy by
  # its name inside the folder's descriptor, which strace -P cannot match
  # to a path). While it is stopped, Twin.h's copy gets another mode and a
  # second link; then it goes on.
  (cd /mnt/held && strace -f -o /mnt/trace -e trace=linkat -e inject=linkat:signal=SIGSTOP:when=2 \
     /lumenar-install >/mnt/held-output 2>&1; echo $? >/mnt/held-status) &
  runner=$!
  . /strace_stop.sh
  stopped=$(strace_stopped /mnt/trace $runner)
  # The change lands in a later second than the copy's own status, so
  # that its change time differs even where the image keeps whole seconds.
  held=no
  [ -n "$stopped" ] && ls /mnt/held/INCLUDE | grep -qx Twin.h && held=yes
  if [ $held = yes ]; then
    while [ "$(date +%s)" -le "$(stat -c %Z /mnt/held/INCLUDE/Twin.h)" ]; do sleep 0.1; done
  fi
  if [ $held = yes ] && chmod 600 /mnt/held/INCLUDE/Twin.h && ln /mnt/held/INCLUDE/Twin.h /mnt/twin-link; then
    echo yes >/mnt/changed
  fi
  [ -n "$stopped" ] && kill -CONT "$stopped"
  wait $runner
  umount /mnt
fi
sync
poweroff -f
EOF

# The image: the kit in a folder without folding, INCLUDE in it empty and
# flagged casefold (EXT4_CASEFOLD_FL, what chattr +F sets; debugfs sets it
# on the image, as no chattr runs inside).
stage=$work/stage
mkdir -p "$stage/kit/INCLUDE" "$stage/held/INCLUDE" "$stage/probe"
python3 - "$stage/kit" "$headers" <<'EOF' || fail "the kit could not be made"
import os, sys
kit, count = sys.argv[1], int(sys.argv[2])
twins = ["\u00e9.h", "e\u0301.h", "\u00df.h", "ss.h", "\u212a.h", "k.h", "Lumenar.h", "LUMENAR.H"]
for name in twins:
    with open(os.path.join(kit, name), "w", encoding="utf-8") as f:
        f.write("the bytes of " + name)
EOF
# The empty headers are made inside the virtual machine, from a list of
# their names: mkfs.ext4 -d fills a large folder slowly (in time that grows
# with the square of its entries).
awk -v count="$headers" 'BEGIN { for (i = 0; i < count; i++) printf "h%06d.h\n", i }' >"$root/headers"
image=$work/image
inodes=$((headers * 2 + 1000))
mkfs.ext4 -q -F -O casefold -N "$inodes" -d "$stage" "$image" $((headers / 1000 * 2 + 64))M >/dev/null 2>&1 ||
  fail "mkfs.ext4 -O casefold failed"
rm -rf "$stage"
for folder in /kit/INCLUDE /held/INCLUDE /probe; do
  flags=$(debugfs -R "stat $folder" "$image" 2>/dev/null | sed -n 's/.*Flags: \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$flags" ] || fail "debugfs cannot read the flags of $folder"
  debugfs -w -R "set_inode_field $folder flags $(printf '0x%x' $((flags | 0x40000000)))" "$image" >/dev/null 2>&1 ||
    fail "debugfs could not flag $folder casefold"
done
# The probe's file is written into it once flagged, with its name hashed
# as a folding folder's.
echo probe >"$work/probe"
debugfs -w -R "write $work/probe /probe/folded" "$image" >/dev/null 2>&1 || fail "debugfs could not write the probe"

vm_pack "$root" "$work/initramfs.gz"

# TCG: the test must not depend on KVM.
timeout 900 qemu-system-x86_64 -accel tcg -m 1024 -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$kernel" -initrd "$work/initramfs.gz" -append "console=ttyS0 loglevel=3 panic=-1" \
  -drive "file=$image,format=raw,if=virtio" >"$work/console" 2>&1 </dev/null &
qemu_pid=$!
wait "$qemu_pid"
qemu_status=$?
qemu_pid=
[ "$qemu_status" -eq 0 ] || fail "qemu ended with $qemu_status: $(tail -n 30 "$work/console")"

read_back() { debugfs -R "cat /$1" "$image" 2>/dev/null; }
[ "$(read_back folds)" = yes ] || fail "INCLUDE did not fold inside the virtual machine: $(tail -n 30 "$work/console")"
status=$(read_back status)
[ -n "$status" ] || fail "the program did not run: $(tail -n 30 "$work/console")"
read_back output >"$work/output"
read_back inodes | { read -r last; read -r first_twin; read -r second_twin
  [ "$first_twin" -gt "$last" ] && [ "$second_twin" -gt "$last" ]; } ||
  fail "Twin.h and TWIN.H were not made after the headers: inodes $(read_back inodes | tr '\n' ' ')"
echo "the run of $headers headers and the twins took $(read_back seconds) s in the virtual machine, exit status $status"
cat "$work/output"
debugfs -R "rdump /kit $work" "$image" >/dev/null 2>&1 || fail "debugfs could not read the kit back"

python3 - "$work/kit" "$work/output" "$status" "$headers" <<'EOF' || exit 1
import os, sys
kit, output, status, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# Each reported name is on a line of its own, followed by its reason.
report = [line.split(": ", 1)[0] for line in open(output, encoding="utf-8", errors="replace").read().split("\n")]
pairs = [("\u00e9.h", "e\u0301.h"), ("\u00df.h", "ss.h"), ("\u212a.h", "k.h"), ("Lumenar.h", "LUMENAR.H"), ("Twin.h", "TWIN.H")]
problems = []
def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()
include = os.path.join(kit, "INCLUDE")
moved = set(os.listdir(include))
stayed = set(os.listdir(kit)) - {"INCLUDE", "LIB"}
for pair in pairs:
    for name in pair:
        places = [folder for folder in (include, kit) if os.path.exists(os.path.join(folder, name))
                  and name in os.listdir(folder) and read(os.path.join(folder, name)) == "the bytes of " + name]
        if not places:
            problems.append("%r lost: its bytes are under its name neither in INCLUDE nor in the kit" % name)
    if sum(name in moved for name in pair) != 1 or sum(name in stayed for name in pair) != 1:
        problems.append("of %r, not one moved and one stayed (moved: %r)" % (pair, [n for n in pair if n in moved]))
    for name in pair:
        if name in stayed and name not in report:
            problems.append("%r stayed but is not reported" % name)
empty = [name for name in moved if name.startswith("h") and name.endswith(".h") and len(name) == 9]
if len(empty) != count:
    problems.append("%d of the %d empty headers are in INCLUDE" % (len(empty), count))
left = stayed - {n for pair in pairs for n in pair}
if left:
    problems.append("left in the kit: %r" % sorted(left)[:10])
extra = moved - set(empty) - {n for pair in pairs for n in pair}
if extra:
    problems.append("in INCLUDE besides the kit's files: %r" % sorted(extra)[:10])
if status != "1":
    problems.append("exit status %s, not 1" % status)
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("nothing lost; of each pair one moved, the other stayed and is reported")
EOF

# The held kit: Twin.h's copy, changed by another program while the run
# was held, is still this run's: TWIN.H stays, reported, and no bytes are
# lost.
[ "$(read_back changed)" = yes ] ||
  fail "the second run was not held with Twin.h's copy named, so nothing changed it: $(read_back trace | tail -n 5)"
read_back held-output >"$work/held-output"
cat "$work/held-output"
debugfs -R "rdump /held $work" "$image" >/dev/null 2>&1 || fail "debugfs could not read the held kit back"
python3 - "$work/held" "$work/held-output" "$(read_back held-status)" <<'EOF'
import os, sys
kit, output, status = sys.argv[1:4]
report = [line.split(": ", 1)[0] for line in open(output, encoding="utf-8", errors="replace").read().split("\n")]
def bytes_of(folder, name):
    if name not in os.listdir(folder):
        return None
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()
include = os.path.join(kit, "INCLUDE")
problems = []
if bytes_of(include, "Twin.h") != "the bytes of Twin.h":
    problems.append("INCLUDE/Twin.h is not Twin.h's copy: %r" % bytes_of(include, "Twin.h"))
if bytes_of(kit, "TWIN.H") != "the bytes of TWIN.H":
    problems.append("TWIN.H did not stay in the kit whole: %r" % bytes_of(kit, "TWIN.H"))
if sorted(os.listdir(include)) != ["Twin.h"]:
    problems.append("INCLUDE holds %r" % sorted(os.listdir(include)))
if "TWIN.H" not in report:
    problems.append("TWIN.H stayed but is not reported")
if status != "1":
    problems.append("exit status %s, not 1" % status)
if problems:
    print("held run: " + "\n".join(problems))
    sys.exit(1)
print("held run: Twin.h's copy, changed meanwhile, was kept; TWIN.H stayed and is reported")
EOF
