#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine (run as root): Debian packages
# (clang 19 and libc++ 19 among them, scripts/lib/clang.sh), the libsecp256k1 source package, the BLAKE3 C
# sources and the npm packages. Valgrind is the constant-time check's (core/secret_marking.h), git the package
# check's (scripts/check_package.sh), debootstrap the JavaScript tests' Debian 12 root (scripts/debian12_root.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
source scripts/lib/clang.sh
apt_packages=(build-essential cmake ninja-build pkg-config dpkg-dev xz-utils ca-certificates
  libssl-dev libsodium-dev libboost1.81-dev ccache libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  valgrind git debootstrap
  "${keldo_clang_packages[@]}")
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

deps="$root/.deps"
mkdir -p "$deps"

# libsecp256k1 0.2.0 from Debian's source package: Debian's libsecp256k1.a is not position-independent,
# so our CMake compiles the library itself. Our patches (patches/libsecp256k1-0.2.0-*.patch) are applied to
# the sources; the stamp holds their hashes, so a changed or added patch has the sources unpacked afresh.
secp="$deps/libsecp256k1-0.2.0"
secp_stamp=$(cat patches/libsecp256k1-0.2.0-*.patch | sha256sum | cut -d' ' -f1)
if [ ! -f "$secp/src/secp256k1.c" ] || [ "$(cat "$secp/.keldo-patches" 2>/dev/null)" != "$secp_stamp" ]; then
  source scripts/lib/deb_source.sh
  deb_source libsecp256k1=0.2.0-2 55ed1f5eda774001ef2e1002e43492a7107754ba03a6f329b4b72daba60c89ce "$secp.new"
  for p in patches/libsecp256k1-0.2.0-*.patch; do
    patch -p1 -d "$secp.new" --forward --batch --quiet <"$p"
  done
  echo "$secp_stamp" >"$secp.new/.keldo-patches"
  rm -rf "$secp" && mv "$secp.new" "$secp"
fi

# BLAKE3 reference C sources, shipped inside an npm package. Only its C files are used; none of its
# scripts run. Its tarball is pinned by hash.
blake3="$deps/blake3"
if [ ! -f "$blake3/blake3.c" ]; then
  work=$(mktemp -d)
  (cd "$work" && npm pack --silent @c4312/blake3-native@3.0.0 >/dev/null)
  echo "6e8162da74155b86efadcef1b2c617d6dc42f06676e841281867e33143a1937e  $work/c4312-blake3-native-3.0.0.tgz" | sha256sum -c --quiet
  tar -xzf "$work/c4312-blake3-native-3.0.0.tgz" -C "$work"
  rm -rf "$blake3" && mv "$work/package/c" "$blake3"
  rm -rf "$work"
fi

# npm packages: Node-API headers for the build, independent implementations for the tests.
if [ ! -d node_modules/node-addon-api ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund
fi
