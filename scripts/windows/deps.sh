#!/usr/bin/env bash
# Installs what the Windows build and its Wine runs need, and cross-builds the
# two libraries that Debian ships only for Linux: libwebp (from Debian's own
# source package) and GoogleTest (from the googletest package's sources).
#   scripts/windows/deps.sh PREFIX
# Both land in PREFIX; a library already there is not built again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:?usage: deps.sh PREFIX}
prefix=$(realpath -m "$prefix")  # apt takes relative paths as relative to /etc/apt
toolchain=$root/cmake/mingw-w64-x86_64.cmake
webp_version=1.2.4

packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix wine64
  libxxhash-dev googletest libz-mingw-w64-dev
  xvfb xdotool xclip openssl python3
)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$prefix"
work=$prefix/work
mkdir -p "$work"

if [ ! -f "$prefix/lib/libwebp.a" ]; then
  # The machines' apt sources list binary packages only: a deb-src entry of
  # our own, with its own package lists, fetches the source without touching
  # the system's apt configuration.
  apt_dir=$work/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  cat >"$apt_dir/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(-o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" -o "Dir::Etc::SourceList=/dev/null"
               -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" update -qq
  rm -rf "$work/webp-source" && mkdir -p "$work/webp-source"
  (cd "$work/webp-source" && apt-get "${apt_options[@]}" source --download-only -qq libwebp)
  dsc=$(ls "$work"/webp-source/libwebp_${webp_version}-*.dsc 2>/dev/null | head -n 1)
  if [ -z "$dsc" ]; then
    echo "libwebp ${webp_version} source package not found:" >&2
    ls "$work/webp-source" >&2
    exit 1
  fi
  # Unpacking applies Debian's patches (among them the fix for CVE-2023-4863).
  dpkg-source --no-check -x "$dsc" "$work/webp-source/tree" >/dev/null
  cmake -S "$work/webp-source/tree" -B "$work/webp-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF >/dev/null
  cmake --build "$work/webp-build" -j "${KSV_JOBS:-8}" >/dev/null
  cmake --install "$work/webp-build" >/dev/null
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/gtest-build" -j "${KSV_JOBS:-8}" >/dev/null
  cmake --install "$work/gtest-build" >/dev/null
fi
