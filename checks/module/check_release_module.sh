#!/usr/bin/env bash
# The module as it ships: the checks of check_module.sh, no trace of the test flavour
# (check_no_test_flavour.sh), and no newer glibc or libstdc++ than README.md states (check_floors.sh).
# Usage: checks/module/check_release_module.sh MODULE
set -euo pipefail
module=$1
bash "$(dirname "$0")/check_module.sh" "$module"
bash "$(dirname "$0")/../no_test_flavour/check_no_test_flavour.sh" "$module"
bash "$(dirname "$0")/check_floors.sh" "$module"
