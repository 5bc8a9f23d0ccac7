#!/usr/bin/env bash
# Makes .deps/debian12-root: a minimal Debian 12 (debootstrap's minbase) with Debian's own Node.js and npm and
# the /etc/hosts Debian writes (`::1 localhost` among its lines), where scripts/debian12_run.sh runs the
# JavaScript tests as on a fresh Debian 12: this machine's Node.js may be newer, and its /etc/hosts may lack
# the IPv6 line. The packages come from the Debian mirror and suites this machine's apt reads; nothing is
# installed from npm inside (the tests use the checkout's node_modules). Kept while its stamp holds; a root
# left half made is made again, after what a killed run left mounted in it is unmounted. On a Debian 12 whose
# node is Debian's own nodejs 18, the README's machine, none is made: the tests run on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)/.deps/debian12-root
stamp=$root/.keldo-complete
# What the root holds; a change here makes it again.
packages=(nodejs npm)
want="bookworm minbase ${packages[*]} hosts-1"
# What the tests run on, in the stage's output.
versions() {
  bash scripts/debian12_run.sh sh -c \
    'echo "debian12_root: Debian $(cat /etc/debian_version), Node.js $(node --version), npm $(npm --version)"'
}
if host=$(bash scripts/debian12_run.sh --host); then
  echo "debian12_root: this machine is $host: the JavaScript tests run on it directly, in no root"
  exit
fi
# Before the minutes of debootstrap: whether the root could be entered here at all.
if ! why=$(bash scripts/debian12_run.sh --check "$root"); then
  echo "debian12_root: $why" >&2
  exit 1
fi
if [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  versions
  exit
fi

# The machine's Debian 12 sources, "URI SUITE" a line, for the suites bookworm, bookworm-updates and
# bookworm-security with the component main, from the one-line and the deb822 lists alike.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/#.*//; s/\[[^]]*\]//' "$f" |
      awk '$1 == "deb" && $3 ~ /^bookworm(-updates|-security)?$/ { for (i = 4; i <= NF; i++) if ($i == "main") print $2, $3 }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are separated by blank lines; a field's value may run on over indented lines.
    awk '
      function flush(   n, c, i, j, main, cs, us, ss) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          main = 0; c = split(comps, cs, " "); for (i = 1; i <= c; i++) if (cs[i] == "main") main = 1
          if (main) {
            n = split(uris, us, " "); c = split(suites, ss, " ")
            for (i = 1; i <= n; i++) for (j = 1; j <= c; j++)
              if (ss[j] ~ /^bookworm(-updates|-security)?$/) print us[i], ss[j]
          }
        }
        types = uris = suites = comps = enabled = ""; last = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]/ {
        if (last == "uris") uris = uris " " $0; else if (last == "suites") suites = suites " " $0
        else if (last == "components") comps = comps " " $0
        next
      }
      {
        key = tolower($0); sub(/:.*/, "", key); val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
        last = key
        if (key == "types") types = val; else if (key == "uris") uris = val; else if (key == "suites") suites = val
        else if (key == "components") comps = val; else if (key == "enabled") enabled = tolower(val)
      }
      END { flush() }
    ' "$f"
  done
}

sources=$(debian_sources | awk '!seen[$0]++')
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
if [ -z "$mirror" ]; then
  echo "debian12_root: this machine's apt sources (/etc/apt/sources.list*) name no mirror of Debian 12" \
    "(bookworm main)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null 2>&1; then
  echo "debian12_root: no debootstrap here: bash scripts/setup.sh installs it" >&2
  exit 1
fi

# unmount_left DIR: unmounts what a killed run left mounted in DIR, deepest first. debootstrap mounts proc and
# sys in its target and unmounts them on INT or TERM, not when it is killed; it runs in a mount namespace of its
# own, where they end with it, but a run of an older checkout may have left them here.
unmount_left() {
  local dir=$1 point left=()
  while read -r point; do
    left+=("$point")
  done < <(while read -r _ _ _ _ point _; do printf '%b\n' "$point"; done </proc/self/mountinfo |
    awk -v dir="$dir" '$0 == dir || index($0, dir "/") == 1 { print gsub("/", "/"), $0 }' | sort -rn | cut -d' ' -f2-)
  [ ${#left[@]} -gt 0 ] || return 0
  echo "debian12_root: unmounting what a killed run left mounted in $dir: ${left[*]#"$dir"/}"
  for point in "${left[@]}"; do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
}

mkdir -p "$(dirname "$root")"
unmount_left "$root.new"
unmount_left "$root"
# Its own file system only: a command running in the root binds the checkout in, though in a mount namespace
# of its own (scripts/debian12_run.sh).
rm -rf --one-file-system "$root" "$root.new"
start=$SECONDS
log=$root.new.log
if ! why=$( { : >"$log"; } 2>&1); then
  echo "debian12_root: cannot write $log: ${why##*: }" >&2
  exit 1
fi
echo "debian12_root: debootstrap of bookworm minbase from $mirror into $root.new (2 to 5 minutes)..."
if ! bash scripts/debian12_run.sh --private "$root.new" \
  debootstrap --variant=minbase bookworm "$root.new" "$mirror" >"$log" 2>&1; then
  # Its errors are its lines "E: ..." or "W: Failure ...", among hundreds of others; else the last line.
  cause=$(cat "$log" "$root.new/debootstrap/debootstrap.log" 2>/dev/null | grep -E '^(E: |W: Failure)' | tail -n 1 ||
    true)
  [ -n "$cause" ] || cause=$(tail -n 1 "$log")
  echo "debian12_root: debootstrap failed (mirror $mirror): $cause; the end of its log ($log):" >&2
  tail -n 20 "$log" >&2
  tail -n 20 "$root.new/debootstrap/debootstrap.log" >&2 2>/dev/null || true
  exit 1
fi
while read -r uri suite; do
  echo "deb $uri $suite main"
done <<<"$sources" >"$root.new/etc/apt/sources.list"
# The machine's own settings for the dates of the mirror's Release files, which the root's apt reads too.
apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' >"$root.new/etc/apt/apt.conf.d/50keldo-mirror" || true
# Debian's installer writes these lines; debootstrap copies the machine's own file.
cat >"$root.new/etc/hosts" <<'EOF'
127.0.0.1	localhost
127.0.1.1	debian

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
EOF
echo "debian12_root: debootstrap done in $((SECONDS - start)) s; installing ${packages[*]} in the root" \
  "(2 to 5 minutes)..."
# A log of its own: its errors ("E: ...") would come after debootstrap's hundreds of lines.
log=$root.new.install.log
if ! bash scripts/debian12_run.sh --root "$root.new" sh -c "
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >/dev/null &&
  apt-get install -y --no-install-recommends ${packages[*]} >/dev/null &&
  apt-get clean" >"$log" 2>&1; then
  cause=$(grep -m 1 -E '^E: ' "$log" || tail -n 1 "$log")
  echo "debian12_root: installing ${packages[*]} in the root failed: $cause; the end of its log ($log):" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
rm -f "$root.new.log" "$log"
echo "$want" >"$root.new/.keldo-complete"
mv "$root.new" "$root"
echo "debian12_root: made $root in $((SECONDS - start)) s"
versions
