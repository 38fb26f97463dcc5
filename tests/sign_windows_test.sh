#!/usr/bin/env bash
# scripts/sign-windows.sh with a throwaway self-signed certificate made here
# with openssl: the signature verifies (osslsigncode, with the certificate as
# the trusted root) and carries no time stamp, and removing it gives back the
# built program's bytes; the unsigned program is left
# byte for byte as it was; the password, given in the environment or typed
# at the prompt, appears on no command line (every execve is traced) and in
# no output, even with the script traced by bash -x; a wrong password or a
# missing one writes nothing; and the signed program still installs a kit
# under Wine.
#
#   sign_windows_test.sh SIGN_SCRIPT PROGRAM.exe   (WINEPREFIX names a prepared prefix)
set -u
sign=$(realpath "$1")
program=$(realpath "$2")
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY LUMENAR_SIGN_PASSWORD
failures=0
fail() { echo "sign test: $*"; failures=$((failures + 1)); }

for tool in osslsigncode openssl strace wine /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "sign test: $tool is not installed"
    [ "${CI-}" = true ] && exit 1
    exit 77
  fi
done

work=$(mktemp -d)
kit=$(mktemp -d "$WINEPREFIX/drive_c/signed-kit-XXXXXX")
trap 'rm -rf "$work" "$kit"' EXIT

# The certificate, its key and the PKCS#12 file; the password (with a space,
# and random, so that finding it anywhere is no accident) goes to openssl
# through its environment.
password="throwaway $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
export TEST_P12_PASSWORD=$password
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/certificate.pem" -days 2 \
  -subj "/CN=Lumenar throwaway test publisher" -addext extendedKeyUsage=codeSigning >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" -out "$work/publisher.p12" \
    -passout env:TEST_P12_PASSWORD || { echo "sign test: openssl could not make the certificate"; exit 1; }
unset TEST_P12_PASSWORD

mkdir "$work/built"
unsigned=$work/built/lumenar-install.exe
cp -p "$program" "$unsigned"
unsigned_sum=$(sha256sum <"$unsigned")

leaks() {  # FILE WHAT: fails when FILE contains the password
  if grep -a -q -F "$password" "$1"; then fail "the password is in $2"; fi
}

# Checks a signed program: the signature and the unchanged original.
check_signed() {
  local signed=$1 case=$2
  [ -f "$signed" ] || { fail "$case: no signed program"; return; }
  [ "$(sha256sum <"$unsigned")" = "$unsigned_sum" ] || fail "$case: the unsigned program changed"
  cmp -s "$signed" "$unsigned" && fail "$case: the signed program is the unsigned one"
  osslsigncode verify -CAfile "$work/certificate.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "$case: osslsigncode does not verify the signature"; }
  grep -q -F 'Subject: /CN=Lumenar throwaway test publisher' "$work/verify.log" || fail "$case: not signed by the test certificate"
  grep -q -F 'Message digest algorithm  : SHA256' "$work/verify.log" || fail "$case: not a SHA-256 signature"
  grep -q -F 'Timestamp is not available' "$work/verify.log" || fail "$case: a time stamp was added unasked"
  # Without its signature it is the built program again, byte for byte: so a
  # signed program can be compared with a build of one's own.
  rm -f "$work/stripped.exe"
  osslsigncode remove-signature -in "$signed" -out "$work/stripped.exe" >/dev/null 2>&1 &&
    cmp -s "$work/stripped.exe" "$unsigned" || fail "$case: without its signature it is not the built program"
}

# The password in the environment, every program the script starts traced.
LUMENAR_SIGN_PASSWORD=$password strace -f -s 100000 -e trace=execve -o "$work/exec.trace" \
  bash "$sign" "$work/publisher.p12" "$unsigned" >"$work/environment.log" 2>&1 </dev/null
status=$?
[ "$status" -eq 0 ] || { cat "$work/environment.log"; fail "signing with the password in the environment: exit status $status"; }
check_signed "$work/built/signed/lumenar-install.exe" "password in the environment"
grep -q -F 'osslsigncode' "$work/exec.trace" || fail "the trace shows no osslsigncode"
leaks "$work/exec.trace" "a command line"
leaks "$work/environment.log" "the script's output"

# The same, traced by bash -x, into a named file.
LUMENAR_SIGN_PASSWORD=$password bash -x "$sign" "$work/publisher.p12" "$unsigned" "$work/traced/program.exe" \
  >"$work/xtrace.log" 2>&1 </dev/null || { cat "$work/xtrace.log"; fail "signing under bash -x failed"; }
check_signed "$work/traced/program.exe" "bash -x"
leaks "$work/xtrace.log" "the output of bash -x"

# The password typed at the prompt, on a terminal of its own; what the
# terminal shows is kept, and the typing must not be echoed there.
PROMPT_PASSWORD=$password /usr/bin/python3 - "$sign" "$work/publisher.p12" "$unsigned" "$work/prompted/lumenar-install.exe" \
  "$work/terminal.log" <<'EOF'
import os, pty, sys
sign, certificate, program, signed, log = sys.argv[1:6]
password = os.environ.pop("PROMPT_PASSWORD")
pid, terminal = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", sign, certificate, program, signed])
shown = b""
typed = False
# Until the script closes the terminal; a script that never ends is ended
# by ctest's time limit, which fails the test.
while True:
    try:
        chunk = os.read(terminal, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
    if not typed and b"Password of " in shown:
        os.write(terminal, password.encode() + b"\n")
        typed = True
_, status = os.waitpid(pid, 0)
open(log, "wb").write(shown)
sys.exit(os.waitstatus_to_exitcode(status))
EOF
status=$?
[ "$status" -eq 0 ] || { cat "$work/terminal.log"; fail "signing with the password typed at the prompt: exit status $status"; }
grep -q -F 'Password of ' "$work/terminal.log" || fail "no prompt on the terminal"
check_signed "$work/prompted/lumenar-install.exe" "password at the prompt"
leaks "$work/terminal.log" "the terminal's text"

# Refusals: each writes no signed program and leaves the original alone.
refused() {  # CASE OUTPUT EXPECTED-MESSAGE command...
  local case=$1 output=$2 message=$3
  shift 3
  "$@" >"$work/refused.log" 2>&1 </dev/null && fail "$case: the script succeeded"
  grep -q -F "$message" "$work/refused.log" || { cat "$work/refused.log"; fail "$case: no message \"$message\""; }
  [ -e "$output" ] && fail "$case: $output was written"
  [ -z "$(find "$(dirname "$output")" -name '.signing-*' 2>/dev/null)" ] || fail "$case: a work folder was left behind"
  [ "$(sha256sum <"$unsigned")" = "$unsigned_sum" ] || fail "$case: the unsigned program changed"
  leaks "$work/refused.log" "the output of case $case"
}
refused "wrong password" "$work/wrong/lumenar-install.exe" "signing failed; nothing was written" \
  env LUMENAR_SIGN_PASSWORD="not $password" bash "$sign" "$work/publisher.p12" "$unsigned" "$work/wrong/lumenar-install.exe"
refused "no password and no terminal" "$work/none/lumenar-install.exe" "set LUMENAR_SIGN_PASSWORD" \
  bash "$sign" "$work/publisher.p12" "$unsigned" "$work/none/lumenar-install.exe"
refused "signing in place" "$work/none/x.exe" "must be a new file" \
  env LUMENAR_SIGN_PASSWORD="$password" bash "$sign" "$work/publisher.p12" "$unsigned" "$work/built/../built/lumenar-install.exe"

# The signed program installs a kit under Wine, headless.
cp "$work/built/signed/lumenar-install.exe" "$kit/lumenar-install.exe"
echo header >"$kit/lumenar.h"
echo library >"$kit/lumenar.lib"
echo readme >"$kit/readme.txt"
(cd "$kit" && WINEDEBUG=-all wine ./lumenar-install.exe >/dev/null 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the signed program's exit status under Wine: $status"
tree=$(cd "$kit" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$tree" = "./INCLUDE ./INCLUDE/lumenar.h ./LIB ./LIB/lumenar.lib ./lumenar-install.exe ./readme.txt " ] ||
  fail "the kit after the signed program: $tree"
[ "$(cat "$kit/INCLUDE/lumenar.h" 2>/dev/null)" = header ] || fail "the moved header's bytes"

if [ "$failures" -ne 0 ]; then
  echo "sign test: $failures failures"
  exit 1
fi
echo "sign test: all cases passed"
