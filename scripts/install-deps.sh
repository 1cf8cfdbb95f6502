#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone and apt is not touched.
# Only apt-get needs root: run as root it is called directly, run as another
# user through sudo. Everything else the scripts do runs as the caller, so the
# build directories belong to whoever checked the project out.
set -euo pipefail
# Everything this script and apt print goes to standard error: the scripts
# that call it keep standard output for what they produce (the trace).
exec >&2

PACKAGES=(
  build-essential cmake pkg-config git
  libjavascriptcoregtk-4.1-dev
  libplist-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev googletest
  python3 zip
  # clang with its sanitizer and libFuzzer runtimes: the AddressSanitizer
  # run of the tests and the fuzz targets are built with it.
  clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing Debian packages: ${missing[*]}"
    echo "Installing them needs root, and sudo is not here: install them as root"
    echo "(apt-get install ${missing[*]}), or run this script as root."
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
