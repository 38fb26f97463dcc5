# Sourced by the set-up scripts: installs the Debian packages that are
# missing, as root or through sudo, and says clearly when neither works.

# Prints the packages of the arguments that are not installed yet.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

ensure_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0

  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      as_root=(sudo)
    elif command -v sudo >/dev/null && [ -t 0 ]; then
      as_root=(sudo)
    else
      echo "These Debian packages are needed: $(echo $missing)" >&2
      echo "Install them as root (apt-get install ...), or run this again as root or with sudo rights." >&2
      exit 1
    fi
  fi

  echo "Installing: $(echo $missing)"
  if echo "$missing" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  "${as_root[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq $missing >/dev/null \
    || { echo "apt-get could not install: $(echo $missing)" >&2; exit 1; }
}
