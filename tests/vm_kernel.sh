# Shared by the tests that boot Debian's own kernel under qemu (TCG, no KVM
# needed) with a busybox initramfs: the kernel package, fetched with
# apt-get download into a cache folder and unpacked there (never
# installed), and the initramfs's common part. Sourced; the caller defines
# cannot_run WHY (skip, or fail under CI=true) and fail WHY, and sets work
# to a scratch folder of its own.
#
#   vm_fetch_kernel        sets vm_package, vm_kernel, vm_modules, vm_config
#   vm_initramfs ROOT PROG a tree with busybox, PROG as /lumenar-install and
#                          the libraries it is linked with
#   vm_add_module NAME     NAME and what it depends on into ROOT/modules, in
#                          the order they load (ROOT/modules/order)
#   vm_init ROOT           ROOT/init: the guest's common start (busybox's
#                          tools, /proc, /sys, /dev, the modules in their
#                          order), then the script read from standard input
#   vm_pack ROOT OUT       the tree as a gzip'd newc cpio archive

vm_need_tools() {
  local tool
  for tool in qemu-system-x86_64 busybox apt-get apt-cache dpkg-deb cpio gzip python3 ldd timeout "$@"; do
    command -v "$tool" >/dev/null || cannot_run "$tool is missing"
  done
  # The initramfs has no libraries for busybox: it must be the static one.
  ldd "$(command -v busybox)" >/dev/null 2>&1 && cannot_run "busybox is not linked statically (busybox-static)"
  return 0
}

# Debian's kernel: the package that linux-image-amd64 depends on, fetched
# once into the cache and unpacked there.
vm_kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
vm_fetch_kernel() {
  local cache=${LUMENAR_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumenar-kernel} unpacked deb
  mkdir -p "$cache" || cannot_run "no cache folder $cache"
  vm_package=$(vm_kernel_package)
  if [ -z "$vm_package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1
    vm_package=$(vm_kernel_package)
  fi
  [ -n "$vm_package" ] || cannot_run "apt knows no linux-image-amd64"
  unpacked=$cache/$vm_package
  # The VM tests run at once on a fresh machine: one fetches and unpacks
  # while the others wait for it, instead of racing in the same folder.
  exec 9>"$cache/.lock" || cannot_run "no lock in $cache"
  flock 9 || cannot_run "the cache's lock could not be taken"
  if [ ! -e "$unpacked/.complete" ]; then
    deb=$(ls "$cache/${vm_package}_"*.deb 2>/dev/null | head -n 1)
    if [ -z "$deb" ]; then
      (cd "$cache" && apt-get download "$vm_package" >/dev/null 2>&1) ||
        { [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 &&
          (cd "$cache" && apt-get download "$vm_package" >/dev/null 2>&1); } ||
        cannot_run "apt-get download $vm_package failed"
      deb=$(ls "$cache/${vm_package}_"*.deb | head -n 1)
    fi
    rm -rf "$unpacked"
    dpkg-deb -x "$deb" "$unpacked" || cannot_run "dpkg-deb could not unpack $deb"
    touch "$unpacked/.complete"
  fi
  exec 9>&-
  vm_kernel=$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)
  vm_modules=$(ls -d "$unpacked"/lib/modules/* | head -n 1)
  vm_config=$(ls "$unpacked"/boot/config-* | head -n 1)
}

vm_initramfs() {
  local library tool
  vm_root=$1
  mkdir -p "$vm_root"/bin "$vm_root"/proc "$vm_root"/sys "$vm_root"/dev "$vm_root"/mnt "$vm_root"/modules
  cp "$(command -v busybox)" "$vm_root/bin/busybox"
  cp "$2" "$vm_root/lumenar-install"
  # Further programs the guest runs (strace, to hold a run at a step).
  for tool in "${@:3}"; do cp "$tool" "$vm_root/bin/$(basename "$tool")"; done
  for library in $(ldd "${@:2}" | grep -o '/[^ ]*' | grep -v ':$' | sort -u); do
    mkdir -p "$vm_root$(dirname "$library")"
    cp -L "$library" "$vm_root$library"
  done
  vm_order=()
  : >"$vm_root/modules/order"
}

# A module's path by its name (- and _ alike), and what it depends on, from
# its own .modinfo strings, as modinfo would read them.
vm_module_path() { find "$vm_modules/kernel" -name "$(echo "$1" | sed 's/[-_]/[-_]/g').ko*" | head -n 1; }
vm_add_module() {
  local name=$1 path dependency loaded
  for loaded in "${vm_order[@]}"; do [ "$loaded" = "$name" ] && return 0; done
  # Built into the kernel: nothing to load.
  grep -q "/$name.ko" "$vm_modules/modules.builtin" && return 0
  path=$(vm_module_path "$name")
  [ -n "$path" ] || fail "no module $name in $vm_package"
  case $path in
    *.xz) xz -dc "$path" >"$work/$name.ko" ;;
    *.zst) zstd -qdc "$path" >"$work/$name.ko" ;;
    *) cp "$path" "$work/$name.ko" ;;
  esac
  for dependency in $(tr '\0' '\n' <"$work/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
    vm_add_module "$dependency"
  done
  mv "$work/$name.ko" "$vm_root/modules/$name.ko"
  vm_order+=("$name")
  echo "$name" >>"$vm_root/modules/order"
}

vm_init() {
  {
    cat <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do
  insmod /modules/$module.ko || echo "insmod $module failed"
done
EOF
    cat
  } >"$1/init" || fail "the guest's init could not be written"
  chmod +x "$1/init"
}

vm_pack() { (cd "$1" && find . | cpio -o -H newc --quiet | gzip -1) >"$2" || fail "cpio failed"; }
