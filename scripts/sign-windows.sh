#!/usr/bin/env bash
# Signs the Windows program with a publisher's code-signing certificate
# (Authenticode, SHA-256, with osslsigncode) into a new file. The unsigned
# program stays exactly as it was built.
#
#   scripts/sign-windows.sh [--timestamp URL] CERTIFICATE.p12 [PROGRAM.exe [SIGNED.exe]]
#
# PROGRAM is build-windows/lumenar-install.exe unless given, SIGNED is
# build-windows/signed/lumenar-install.exe (the same file name, as the
# program's box shows its file name as the title).
#
# The PKCS#12 file's password is taken from the environment variable
# LUMENAR_SIGN_PASSWORD or, when that is not set, asked for on the terminal
# without echo. It reaches osslsigncode through a pipe, so it is on no
# command line and in no log. No time stamp is added unless --timestamp
# names an RFC 3161 time-stamping server.
{ set +x; } 2>/dev/null  # a trace of this script would show the password
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 [--timestamp URL] CERTIFICATE.p12 [PROGRAM.exe [SIGNED.exe]]" >&2
  exit 2
}

timestamp=()
if [ "${1-}" = --timestamp ]; then
  [ $# -ge 2 ] || usage
  timestamp=(-ts "$2")
  shift 2
fi
[ $# -ge 1 ] && [ $# -le 3 ] || usage
certificate=$1
program=${2:-$root/build-windows/lumenar-install.exe}
signed=${3:-$(dirname "$program")/signed/$(basename "$program")}

[ -r "$certificate" ] || { echo "$0: cannot read the certificate $certificate" >&2; exit 1; }
[ -f "$program" ] || { echo "$0: no program at $program (build it with scripts/build-windows.sh)" >&2; exit 1; }
if [ "$(realpath -m "$signed")" = "$(realpath -m "$program")" ]; then
  echo "$0: the signed program must be a new file; $program stays unsigned" >&2
  exit 1
fi

. "$root/scripts/packages.sh"
ensure_packages osslsigncode

# The password is kept in a shell variable only; no program this script
# starts gets it in its environment.
if [ -n "${LUMENAR_SIGN_PASSWORD+set}" ]; then
  password=$LUMENAR_SIGN_PASSWORD
  unset LUMENAR_SIGN_PASSWORD
elif [ -t 0 ]; then
  read -r -s -p "Password of $certificate: " password
  echo >&2
else
  echo "$0: set LUMENAR_SIGN_PASSWORD to the certificate's password, or run this on a terminal to be asked for it" >&2
  exit 1
fi

# Sign into a folder of our own beside the target, then move the result into
# place, so a failed signing leaves no half-written program behind.
mkdir -p "$(dirname "$signed")"
work=$(mktemp -d "$(dirname "$signed")/.signing-XXXXXX")
trap 'rm -rf "$work"' EXIT
before=$(sha256sum <"$program")
# printf is a shell builtin: the password is written into the pipe without
# becoming any process's argument.
printf '%s' "$password" |
  osslsigncode sign -pkcs12 "$certificate" -readpass - -h sha256 -n "Lumenar kit installer" \
    ${timestamp[@]+"${timestamp[@]}"} -in "$program" -out "$work/signed.exe" >"$work/osslsigncode.log" 2>&1 ||
  { cat "$work/osslsigncode.log" >&2; echo "$0: signing failed; nothing was written" >&2; exit 1; }
[ "$(sha256sum <"$program")" = "$before" ] || { echo "$0: $program changed while it was signed" >&2; exit 1; }
chmod --reference="$program" "$work/signed.exe"
mv -f "$work/signed.exe" "$signed"
echo "Signed $signed"
