#!/usr/bin/env bash
# Installs the Debian packages that building and testing the agent need.
# The package lists are updated only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libturbojpeg0-dev libwebp-dev libxxhash-dev
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev libxdamage-dev libxtst-dev
  xvfb x11-xserver-utils
  xterm xdotool python3-tk
  zlib1g-dev libdeflate-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
