#!/usr/bin/env bash
# No trace of the test flavour in a module as it ships, whatever its format: no test variable (KELDO_TEST_*),
# no lookup of the tests' free watcher (keldo_freed_watch_*: the test flavour hands it the secret marks), no
# test double or test-only entry point (they live in the test-support libraries, which the module does not
# link: their names would show in its symbols, type names or line tables) and no line of the test root CA
# compiled in. checks/no_test_flavour/check_no_test_flavour_test.sh is its control. Usage: checks/no_test_flavour/check_no_test_flavour.sh MODULE
set -euo pipefail
module=$1
if found=$(grep -a -o -E 'KELDO_TEST_[A-Z_]*' "$module" | sort -u) && [ -n "$found" ]; then
  echo "check_no_test_flavour: $module reads test variables: $(echo $found)" >&2
  exit 1
fi
if found=$(grep -a -o -E 'keldo_freed_watch[a-z_]*' "$module" | sort -u) && [ -n "$found" ]; then
  echo "check_no_test_flavour: $module looks up the tests' free watcher: $(echo $found)" >&2
  exit 1
fi
# The names of the test doubles and test-only entry points, as they show mangled or plain, and the folders
# of test code.
test_code='RelayDouble|InMemoryNetwork|InMemoryCommunicator|LocalSession|start_local_session|end_local_session|hold_message|HeldMessage|NoiseKkTestAccess|with_fixed_ephemeral|trusts_test_root|WireTap|TestRuntime|tests/support/'
if found=$(grep -a -o -E "$test_code" "$module" | sort -u) && [ -n "$found" ]; then
  echo "check_no_test_flavour: $module holds test code: $(echo $found)" >&2
  exit 1
fi
root_ca=$(dirname "$0")/../../test/fixtures/tls/test-only-root-ca.crt
if [ -f "$root_ca" ]; then
  # The test root is compiled in as its PEM text; any line of its base64 body would show it. One pass over
  # the module looks for all of them.
  if found=$(grep -a -o -m1 -F -f <(grep -v -e '^-----' -e '^$' "$root_ca") "$module" | head -n1) && [ -n "$found" ]; then
    echo "check_no_test_flavour: $module carries the test root CA (its line $found)" >&2
    exit 1
  fi
fi
echo "check_no_test_flavour: $module reads no test variable, looks up no free watcher, holds no test code and carries no test root"
