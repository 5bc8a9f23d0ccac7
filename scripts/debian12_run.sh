#!/usr/bin/env bash
# debian12_run.sh [--root DIR] COMMAND...: runs COMMAND in the Debian 12 root that scripts/debian12_root.sh makes
# (.deps/debian12-root), on its Node.js and npm and under its /etc/hosts, from the checkout's folder, which is
# bound in at the same path (its builds and node_modules included), with /proc, /dev and an empty /tmp. The
# environment is a fresh login's (HOME, PATH, LANG) with the KELDO_* and CI variables: none of this machine's
# (its NODE_EXTRA_CA_CERTS names a file the root lacks, and Node.js would say so on every child's stderr). The
# mounts are made in a mount namespace of their own, which ends with the command.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
root=$checkout/.deps/debian12-root
if [ "${1:-}" = --root ]; then
  root=$2
  shift 2
elif [ ! -f "$root/.keldo-complete" ]; then
  echo "debian12_run: no Debian 12 root in $root: bash scripts/debian12_root.sh makes it" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--root DIR] COMMAND..." >&2
  exit 2
fi

if [ "${KELDO_DEBIAN12_NAMESPACE:-}" != "$root" ]; then
  exec env KELDO_DEBIAN12_NAMESPACE="$root" unshare --mount --propagation private bash "$0" --root "$root" "$@"
fi
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$root$checkout"
mount --bind "$checkout" "$root$checkout"

vars=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
for name in $(compgen -e); do
  case $name in
    KELDO_DEBIAN12_NAMESPACE) ;;
    KELDO_* | CI) vars+=("$name=${!name}") ;;
  esac
done
exec chroot "$root" /usr/bin/env -i "${vars[@]}" sh -c 'cd "$1" && shift && exec "$@"' sh "$checkout" "$@"
