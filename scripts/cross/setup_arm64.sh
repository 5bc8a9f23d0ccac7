#!/usr/bin/env bash
# Installs what the aarch64 cross build needs on a Debian 12 machine (run as root): the cross compiler and
# qemu-user from the host's apt, and a sysroot in .deps/sysroot-arm64 holding Debian's arm64 -dev packages,
# their run-time libraries and Debian's arm64 Node.js. The arm64 packages are fetched with a private apt
# state (its own lists, an empty dpkg status) and unpacked with dpkg -x: installing them through the host's
# dpkg would want the host's OpenSSL at the same version and can upgrade host packages.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
# llvm-19: llvm-objdump reads the module's code for checks/arm_selects/check.mjs.
host_packages=(g++-aarch64-linux-gnu qemu-user-static binutils-aarch64-linux-gnu file llvm-19)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Build inputs, then what the test programs and Node.js load at run time.
arm_packages=(libc6 libc6-dev linux-libc-dev libgcc-s1 libstdc++6 libstdc++-12-dev libgcc-12-dev
  libssl3 libssl-dev libsodium23 libsodium-dev libboost1.81-dev libgtest-dev libgmock-dev
  nodejs libnode108 libuv1 libc-ares2 libnghttp2-14 libbrotli1 zlib1g libicu72
  node-acorn node-cjs-module-lexer node-undici nlohmann-json3-dev
  # The constant-time check on Arm code (scripts/cross/ct_memcheck_arm64.sh): Valgrind's arm64 build, run under
  # qemu-user, with its header (the test build's marks become client requests) and the loader's symbols,
  # which memcheck needs to redirect strlen in ld.so.
  valgrind libc6-dbg
  # The same check on clang's Arm code (build_arm64_ct_clang): LLVM's C++ library 19 for arm64, which the
  # macOS module's compiler builds with.
  libc++-19-dev libc++abi-19-dev libc++1-19 libc++abi1-19)

sysroot="$root/.deps/sysroot-arm64"
stamp="$sysroot/.complete"
want=$(printf '%s\n' "${arm_packages[@]}" | sha256sum | cut -c1-16)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/debs"
: >"$work/status"
opts=(-o "APT::Architecture=arm64" -o "APT::Architectures::=arm64"
      -o "Dir::State::Lists=$work/lists" -o "Dir::State::status=$work/status"
      -o "Dir::Cache::Archives=$work/archives" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
      -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" update >/dev/null
(cd "$work/debs" && apt-get "${opts[@]}" download "${arm_packages[@]}" >/dev/null)

unpacked="$sysroot.tmp.$$"
trap 'rm -rf "$work" "$unpacked"' EXIT
rm -rf "$unpacked" && mkdir -p "$unpacked"
for deb in "$work"/debs/*.deb; do
  dpkg -x "$deb" "$unpacked"
done
# Debian's merged /usr: the dynamic loader is looked up as /lib/ld-linux-aarch64.so.1.
for d in lib lib64 bin sbin; do
  if [ -d "$unpacked/usr/$d" ] && [ ! -e "$unpacked/$d" ]; then ln -s "usr/$d" "$unpacked/$d"; fi
done
# Absolute symbolic links inside the packages (libc.so's linker script aside) point into the sysroot.
find "$unpacked" -type l | while read -r link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfn "$sysroot${target}" "$link" ;;
  esac
done
rm -rf "$sysroot" && mv "$unpacked" "$sysroot"
# The links were made for the final path; check that the loader and Node.js start.
qemu-aarch64-static -L "$sysroot" "$sysroot/usr/bin/node" --version >/dev/null
echo "$want" >"$stamp"
echo "setup_arm64: sysroot ready in $sysroot ($(du -sh "$sysroot" | cut -f1))"
