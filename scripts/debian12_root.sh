#!/usr/bin/env bash
# Makes .deps/debian12-root: a minimal Debian 12 (debootstrap's minbase) with Debian's own Node.js and npm and
# the /etc/hosts Debian writes (`::1 localhost` among its lines), where scripts/debian12_run.sh runs the
# JavaScript tests as on a fresh Debian 12: this machine's Node.js may be newer, and its /etc/hosts may lack
# the IPv6 line. The packages come from the Debian mirror and suites this machine's apt reads; nothing is
# installed from npm inside (the tests use the checkout's node_modules). Kept while its stamp holds; a root
# left half made is made again.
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

# Its own file system only: a command running in the root binds the checkout in, though in a mount namespace
# of its own (scripts/debian12_run.sh).
rm -rf --one-file-system "$root" "$root.new"
debootstrap --variant=minbase bookworm "$root.new" "$mirror" >"$root.new.log" 2>&1 || {
  echo "debian12_root: debootstrap failed (mirror $mirror); the end of its log:" >&2
  tail -n 20 "$root.new.log" >&2
  tail -n 20 "$root.new/debootstrap/debootstrap.log" >&2 2>/dev/null || true
  exit 1
}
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
bash scripts/debian12_run.sh --root "$root.new" sh -c "
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >/dev/null &&
  apt-get install -y --no-install-recommends ${packages[*]} >/dev/null &&
  apt-get clean" >>"$root.new.log" 2>&1 || {
  echo "debian12_root: installing ${packages[*]} in the root failed; the end of its log:" >&2
  tail -n 20 "$root.new.log" >&2
  exit 1
}
rm -f "$root.new.log"
echo "$want" >"$root.new/.keldo-complete"
mv "$root.new" "$root"
versions
