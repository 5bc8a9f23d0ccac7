#!/usr/bin/env bash
# debian12_run.sh [--root DIR] COMMAND...: runs COMMAND on Debian 12's own Node.js and npm, from the checkout's
# folder. On a Debian 12 whose node (as a fresh login finds it) is Debian's own nodejs 18, that is this machine,
# under its own /etc/hosts. Elsewhere it is the Debian 12 root that scripts/debian12_root.sh makes
# (.deps/debian12-root), under its /etc/hosts, with the checkout bound in at the same path (its builds and
# node_modules included), with /proc, /dev and an empty /tmp; --root names the root and always enters it. The
# environment is a fresh login's (HOME, PATH, LANG) with the KELDO_* and CI variables: none of this machine's
# (its NODE_EXTRA_CA_CERTS names a file the root lacks, and Node.js would say so on every child's stderr), on
# this machine too, so that the tests see the same there. The mounts are made in a mount namespace of their own,
# which ends with the command.
#   --host: prints what makes this machine Debian 12 with Debian's Node.js 18 and succeeds; fails silently if it
#     is not.
#   --check DIR: succeeds if a root at DIR can be entered here; otherwise prints why and what to do, and fails.
#   --private DIR COMMAND...: runs COMMAND on this machine in a mount namespace of its own, where what it mounts
#     under DIR stays (debootstrap's proc and sys, which end with it even when it is killed).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
root=$checkout/.deps/debian12-root
login_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# On a Debian 12, the node a fresh login runs: sets `release` (/etc/debian_version), `node` (its path, empty where
# there is none) and `package` (nodejs where that file is Debian's nodejs package's, else empty) in the caller's
# locals; fails on any other system.
login_node() {
  local owner
  release=$(cat /etc/debian_version 2>/dev/null) || return 1
  [[ $release =~ ^12(\.|$) ]] || return 1
  package=
  node=$(PATH=$login_path command -v node) || { node=; return 0; }
  owner=$(dpkg -S "$(readlink -f "$node")" 2>/dev/null) && [ "${owner%%:*}" = nodejs ] && package=nodejs
  return 0
}

# The floor the README states: Debian 12, and the node a fresh login runs is the file of Debian's nodejs 18
# package (Debian's builds are 18.x+dfsg; NodeSource's nodejs, say, is 20.x-1nodesource1).
host_debian12() {
  local release node package version
  login_node && [ "$package" = nodejs ] || return 1
  version=$(dpkg-query -W -f='${Version}' nodejs 2>/dev/null) || return 1
  [[ $version =~ ^18\.[0-9.]+\+dfsg ]] || return 1
  echo "Debian $release with Debian's Node.js $(PATH=$login_path node --version) (nodejs $version)"
}

# The mount points this process sees, unescaped ("\040" is a space), one a line.
mount_points() {
  local point
  while read -r _ _ _ _ point _; do printf '%b\n' "$point"; done </proc/self/mountinfo
}

# The mount point that holds DIR (which may not exist yet), if this process sees it: in a chroot whose own
# folder is no mount point, the file system of / is mounted outside, out of reach.
holder() {
  local dir best="" point
  dir=$(realpath -m "$1")
  while read -r point; do
    if [ "$point" = / ] || [ "$dir" = "$point" ] || [[ $dir == "$point"/* ]]; then
      [ ${#point} -le ${#best} ] || best=$point
    fi
  done < <(mount_points)
  [ -n "$best" ] && echo "$best"
}

# On a Debian 12, what its node is, which makes it not the README's own machine.
host_node() {
  local release node package
  login_node || return 0
  if [ -z "$node" ]; then
    echo "; this Debian 12 has no node"
  elif [ "$package" = nodejs ]; then
    echo "; this Debian 12's node is $node of nodejs $(dpkg-query -W -f='${Version}' nodejs)"
  else
    echo "; this Debian 12's node is $(readlink -f "$node"), of no Debian package"
  fi
}

# Why a root at DIR cannot be entered here, the cause first, then what to do; nothing when it can.
refusal() {
  local why direct="or run the tests on a Debian 12 whose node is Debian's own nodejs 18, where they run directly"
  direct="$direct (apt-get install nodejs npm$(host_node))"
  if [ "$(id -u)" -ne 0 ]; then
    echo "entering the Debian 12 root needs root (unshare, mount and chroot), and this is $(id -un): run as root," \
      "$direct"
    return
  fi
  if ! why=$(unshare --mount --propagation unchanged true 2>&1); then
    echo "this machine refuses a mount namespace (${why:-unshare --mount failed}), in which the Debian 12 root is" \
      "entered: it needs CAP_SYS_ADMIN (a container: docker run --cap-add SYS_ADMIN, or --privileged)," \
      "$direct"
    return
  fi
  if [ -z "$(holder "$1")" ]; then
    echo "/ is no mount point here (a chroot?), and $1 is on its file system, which is mounted outside it:" \
      "the root's mounts could reach the machine outside, whose mounts cannot be made private from in here." \
      "Bind the chroot's folder onto itself before entering it (mount --bind DIR DIR; chroot DIR), or bind the" \
      "checkout in (mount --bind), $direct"
  fi
}

# In a new mount namespace: every mount this process sees, and so the one that holds DIR, stops sharing mounts with
# the machine's, so that what is mounted here ends here (`unshare --propagation private` does this for / alone, and
# fails in a chroot where / is no mount point).
make_private() {
  local point held
  held=$(holder "$1") || held=
  mount_points | LC_ALL=C sort -u | awk '
    { for (i = 1; i <= n; i++) if (top[i] == "/" || index($0, top[i] "/") == 1) next; top[++n] = $0 }
    END { for (i = 1; i <= n; i++) print top[i] }' |
    while read -r point; do
      # Some may not be reachable by their path (a file mounted over); the one that holds DIR must be.
      mount --make-rprivate "$point" 2>/dev/null || [ "$point" != "$held" ] || mount --make-rprivate "$point"
    done
}

case "${1:-}" in
  --host)
    host_debian12
    exit
    ;;
  --check)
    why=$(refusal "$2")
    [ -z "$why" ] || { echo "$why"; exit 1; }
    exit
    ;;
  --private)
    dir=$2
    shift 2
    if [ "${KELDO_DEBIAN12_NAMESPACE:-}" != "private $dir" ]; then
      why=$(refusal "$dir")
      [ -z "$why" ] || { echo "debian12_run: $why" >&2; exit 1; }
      exec env KELDO_DEBIAN12_NAMESPACE="private $dir" unshare --mount --propagation unchanged \
        bash "$0" --private "$dir" "$@"
    fi
    make_private "$dir"
    unset KELDO_DEBIAN12_NAMESPACE
    exec "$@"
    ;;
  --root)
    root=$2
    shift 2
    direct=
    ;;
  *)
    direct=$(host_debian12) || direct=
    if [ -z "$direct" ] && [ ! -f "$root/.keldo-complete" ]; then
      echo "debian12_run: no Debian 12 root in $root: bash scripts/debian12_root.sh makes it" >&2
      exit 1
    fi
    ;;
esac
if [ $# -eq 0 ]; then
  echo "usage: $0 [--root DIR] COMMAND... | --host | --check DIR | --private DIR COMMAND..." >&2
  exit 2
fi

vars=(PATH=$login_path LANG=C.UTF-8)
for name in $(compgen -e); do
  case $name in
    KELDO_DEBIAN12_NAMESPACE) ;;
    KELDO_* | CI) vars+=("$name=${!name}") ;;
  esac
done
if [ -n "$direct" ]; then
  # This machine is the README's own: its login's home, and no root to enter.
  home=$(getent passwd "$(id -u)" | cut -d: -f6) || home=
  exec /usr/bin/env -i HOME="${home:-${HOME:-/}}" "${vars[@]}" sh -c 'cd "$1" && shift && exec "$@"' sh "$checkout" "$@"
fi

if [ "${KELDO_DEBIAN12_NAMESPACE:-}" != "$root" ]; then
  why=$(refusal "$root")
  [ -z "$why" ] || { echo "debian12_run: $why" >&2; exit 1; }
  exec env KELDO_DEBIAN12_NAMESPACE="$root" unshare --mount --propagation unchanged bash "$0" --root "$root" "$@"
fi
make_private "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$root$checkout"
mount --bind "$checkout" "$root$checkout"
exec chroot "$root" /usr/bin/env -i HOME=/root "${vars[@]}" sh -c 'cd "$1" && shift && exec "$@"' sh "$checkout" "$@"
