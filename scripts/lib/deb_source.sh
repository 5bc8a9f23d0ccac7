# Sourced: deb_source PACKAGE=VERSION DSC_SHA256 DEST unpacks one of Debian's source packages into DEST. The
# deb-src list lives in a private apt directory (its own lists), so the machine's apt setup is left alone;
# the .dsc is pinned by hash, and dpkg-source checks the tarballs against the checksums it lists.
deb_source() {
  local spec=$1 sha=$2 dest=$3
  local name=${spec%%=*} version=${spec#*=}
  local work
  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/parts" "$work/dl"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/parts/legacy.list"
  fi
  local opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::State::Lists=$work/lists" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" update >/dev/null
  (cd "$work/dl" && apt-get "${opts[@]}" source --download-only "$spec" >/dev/null 2>&1)
  local dsc="$work/dl/${name}_${version#*:}.dsc"
  echo "$sha  $dsc" | sha256sum -c --quiet
  (cd "$work/dl" && dpkg-source -x "$dsc" src >/dev/null 2>&1)
  rm -rf "$dest" && mkdir -p "$(dirname "$dest")" && mv "$work/dl/src" "$dest"
  rm -rf "$work"
}
