#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test both programs.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-liberation python3
  nlohmann-json3-dev  # every JSON text the upgrader writes or reads (header-only)
  lintian  # the package test checks the .deb with it
  parallel  # the fleet-over-ssh recipe's test runs under GNU parallel
  libclang-rt-14-dev  # FuzzedDataProvider.h: the fuzz targets replay their seeds as tests
)
[ "${WITH_FUZZ:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)
# The Windows program folder: the mingw-w64 cross compiler, and Wine with a
# virtual X server to run its tests.
[ "${WITH_WINDOWS:-0}" = 1 ] && packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 xvfb xauth python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  echo "Installing Debian packages needs root: running apt-get through sudo."
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
# Another installation holding the package lock (an unattended upgrade, a
# second terminal) is waited for rather than failed on.
lock=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock[@]}" update -qq
$SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
