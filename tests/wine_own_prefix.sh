#!/usr/bin/env bash
# Runs one Wine test in a Wine prefix of its own: a copy of the booted
# prefix that WINEPREFIX names, with a server of its own (a server belongs
# to one prefix). So the Wine tests can run at once: none sees another's
# registry settings, services or files, and one that ends its server
# (wineserver -k) ends no other's.
#
#   wine_own_prefix.sh COMMAND [ARGUMENT...]
#
# The booted prefix must be at rest (its server ended, so that its registry
# is on disk); it is only read. The copy is removed afterwards.
set -u
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
booted=$WINEPREFIX
own=$(mktemp -d "${TMPDIR:-/tmp}/lumenar-wine-XXXXXX")
# Links in the prefix (the drives, among them a drive the test run maps to
# a folder of its own) are copied as links. The program modules, nearly all
# of a prefix's 590 MB, are hard links where the file system allows (Wine
# only reads them), so a dozen tests at once do not need gigabytes; every
# other file (the registry, the code-page tables, the profile) is a copy
# of its own.
is_module() {
  case ${1,,} in
    *.dll | *.exe | *.drv | *.sys | *.ocx | *.acm | *.cpl | *.tlb | *.ax | *.ds | *.msstyles) return 0 ;;
  esac
  return 1
}
copied=""
if cp -al "$booted" "$own/prefix" 2>/dev/null; then
  copied=yes
  while IFS= read -r -d '' file; do
    is_module "$file" && continue
    cp -a --remove-destination "$booted/$file" "$own/prefix/$file" || { copied=""; break; }
  done < <(cd "$booted" && find . -type f -print0)
fi
if [ -z "$copied" ]; then
  rm -rf "$own/prefix"
  cp -a "$booted" "$own/prefix" || { rm -rf "$own"; echo "wine own prefix: $booted could not be copied"; exit 1; }
fi
export WINEPREFIX="$own/prefix"
"$@"
status=$?
# Whatever the test left running in its prefix ends with it.
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$own"
exit "$status"
