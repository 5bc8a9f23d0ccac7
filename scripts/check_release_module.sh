#!/usr/bin/env bash
# The module as it ships: the checks of check_module.sh, and no trace of the test flavour: no test variable
# (KELDO_TEST_*) and no test root CA compiled in. Usage: scripts/check_release_module.sh MODULE
set -euo pipefail
module=$1
bash "$(dirname "$0")/check_module.sh" "$module"
if found=$(grep -a -o -E 'KELDO_TEST_[A-Z_]*' "$module" | sort -u) && [ -n "$found" ]; then
  echo "check_release_module: $module reads test variables: $(echo $found)" >&2
  exit 1
fi
root_ca=$(dirname "$0")/../test/fixtures/tls/test-only-root-ca.crt
if [ -f "$root_ca" ]; then
  # The test root's base64 body, one line of it, would be in the module if the test root were compiled in.
  line=$(sed -n '2p' "$root_ca")
  if grep -a -q -F "$line" "$module"; then
    echo "check_release_module: $module carries the test root CA" >&2
    exit 1
  fi
fi
echo "check_release_module: $module reads no test variable and carries no test root"
