#!/usr/bin/env bash
# The package as a user installs it. Usage: scripts/check_package.sh PLATFORM-ARCH=MODULE...
# (Node.js's names: linux-x64, linux-arm64, darwin-arm64), each an already built release module.
# - Packs this checkout's files with `npm pack`, each module placed where index.js looks for it
#   (dist/<platform>-<arch>/), the Linux ones stripped as scripts/release.sh strips them; npm runs the pack
#   step (scripts/prepack.mjs), which checks each module's form and its Node.js entry points (exported to the
#   dynamic loader, as Node.js looks them up) and names the platforms the tarball lacks. The
#   tarball must hold the entry, the declarations, the README, package.json and those modules, and nothing
#   else: no sources, tests, corpora or test keys.
# - Installs the tarball with npm into an empty folder, offline (the package needs nothing at run time), and
#   there loads it with require and with import (named, namespace and default) and runs local calls: a
#   transport key pair, and a derivation from a public xpub checked against @scure/bip32.
# The install and load run where a module for this machine was given. KELDO_PACK_OUT=DIR keeps the tarball there.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: $0 PLATFORM-ARCH=MODULE..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage"
# Every file of the checkout (tracked, or new and not ignored), so that what "files" in package.json leaves
# out is really there to be left out.
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f - | tar -x -C "$stage"
expected=(package/README.md package/index.d.ts package/index.js package/package.json)
here=$(node -p '`${process.platform}-${process.arch}`')
loadable=0
for arg in "$@"; do
  platform=${arg%%=*} module=${arg#*=}
  [ -f "$module" ] || { echo "check_package: no module $module for $platform" >&2; exit 1; }
  out=$stage/dist/$platform
  mkdir -p "$out"
  case "$platform" in
    linux-x64) objcopy --strip-all "$module" "$out/libkeldo_executor.node" ;;
    linux-arm64) aarch64-linux-gnu-objcopy --strip-all "$module" "$out/libkeldo_executor.node" ;;
    darwin-arm64) cp "$module" "$out/libkeldo_executor.node" ;; # stripping would break its signature
    *) echo "check_package: unknown platform $platform" >&2; exit 2 ;;
  esac
  # What scripts/release.sh leaves beside a module stays out of the package.
  touch "$out/libkeldo_executor.node.debug" "$out/SHA256SUMS"
  expected+=("package/dist/$platform/libkeldo_executor.node")
  [ "$platform" != "$here" ] || loadable=1
done

# In the foreground: npm 9 (Debian 12's) otherwise keeps the prepack step's refusal from a --silent run.
tarball=$(cd "$stage" && npm pack --silent --foreground-scripts --pack-destination "$work")
tarball=$work/$tarball
echo "check_package: $(basename "$tarball"), $(stat -c %s "$tarball") bytes:"
tar -tzvf "$tarball" | awk '{ printf "  %12s  %s\n", $3, $6 }'
diff <(printf '%s\n' "${expected[@]}" | sort) <(tar -tzf "$tarball" | sort) ||
  { echo "check_package: the tarball holds other files than the ones above marked > / lacks those marked <" >&2; exit 1; }
if [ -n "${KELDO_PACK_OUT:-}" ]; then mkdir -p "$KELDO_PACK_OUT" && cp "$tarball" "$KELDO_PACK_OUT/"; fi
if [ $loadable = 0 ]; then
  echo "check_package: no module for $here in the package, so it is not installed here"
  exit 0
fi

# BIP-32's first test vector: its master xpub, and the key at m/0/1 as @scure/bip32 derives it.
xpub=xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8
expected_key=$(node --input-type=module -e "
  import { HDKey } from '@scure/bip32';
  import { secp256k1 } from '@noble/curves/secp256k1';
  const key = HDKey.fromExtendedKey('$xpub').derive('m/0/1').publicKey;
  console.log(secp256k1.ProjectivePoint.fromHex(key).toHex(false));")

app=$work/app
mkdir -p "$app"
echo '{ "name": "app", "version": "1.0.0", "private": true }' >"$app/package.json"
(cd "$app" && npm install --offline --no-audit --no-fund --ignore-scripts "$tarball")
cat >"$app/load.cjs" <<EOF
const assert = require('node:assert/strict');
const keldo = require('libkeldo_executor');
(async () => {
  assert.equal(Object.keys(keldo).length, 71);
  const { pubkey, keypair } = await keldo.initKeygen();
  assert.match(pubkey, /^[1-9A-HJ-NP-Za-km-z]{32,44}\$/);
  assert.match(keypair, /^[0-9a-f]{64}\$/);
  assert.equal(await keldo.ecdsaDerivePubkeyFromXpub('$xpub', [0, 1]), '$expected_key');
  console.log('require: 71 functions, initKeygen and ecdsaDerivePubkeyFromXpub answer');
})().catch((e) => { console.error(e); process.exit(1); });
EOF
cat >"$app/load.mjs" <<EOF
import assert from 'node:assert/strict';
import keldo from 'libkeldo_executor';
import * as namespace from 'libkeldo_executor';
import { ecdsaDerivePubkeyFromXpub, initKeygen } from 'libkeldo_executor';
const names = Object.keys(namespace).filter((name) => name !== 'default');
assert.equal(names.length, 71);
for (const name of names) assert.equal(namespace[name], keldo[name], name);
assert.match((await initKeygen()).pubkey, /^[1-9A-HJ-NP-Za-km-z]{32,44}\$/);
assert.equal(await ecdsaDerivePubkeyFromXpub('$xpub', [0, 1]), '$expected_key');
console.log('import: 71 named exports, the namespace and the default agree; initKeygen and ecdsaDerivePubkeyFromXpub answer');
EOF
(cd "$app" && node load.cjs && node load.mjs)
echo "check_package: installed from $(basename "$tarball") into an empty folder and loaded there"
