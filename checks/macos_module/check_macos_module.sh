#!/usr/bin/env bash
# The form of the macOS arm64 module, read from the file on this machine (check_macos_module.mjs): a signed
# arm64 Mach-O library for macOS 11.0 whose page hashes match, exporting exactly the Linux module's entry
# points, importing only Node-API (looked up at load) and what libSystem exports, dladdr and dlopen among it
# (the module pins itself in memory when registered), linking only the system's libraries, taking the stack
# protector's guard from libSystem and calling its failure from our own functions
# (not only from libsodium's and OpenSSL's), with unwind data through which C++ exceptions are caught (a
# personality routine, exception tables, DWARF entries on their FDEs, an LSDA on each function that turns an
# exception into a JavaScript one), setting data-independent timing (msr DIT, #1, and #0 to give a thread its
# value back), carrying the 71 export names, and no trace of the test flavour
# (check_no_test_flavour.sh).
# Usage: KELDO_LIBSYSTEM_TBD=<libSystem stub linked against> checks/macos_module/check_macos_module.sh [--skip-code-if-refused]
#   MACOS_MODULE LINUX_MODULE
# (--skip-code-if-refused: see check_macos_module.mjs; for the check's own test.)
set -euo pipefail
here=$(dirname "$0")
flags=()
if [ "${1:-}" = --skip-code-if-refused ]; then
  flags=("$1")
  shift
fi
if [ $# -ne 2 ]; then
  echo "usage: KELDO_LIBSYSTEM_TBD=FILE $0 [--skip-code-if-refused] MACOS_MODULE LINUX_MODULE" >&2
  exit 2
fi
macos=$1
linux=$2
tbd=${KELDO_LIBSYSTEM_TBD:-}
if [ -z "$tbd" ] || [ ! -f "$tbd" ]; then
  echo "check_macos_module: KELDO_LIBSYSTEM_TBD must name the libSystem text stub the module was linked against (now '$tbd')" >&2
  exit 2
fi
for f in "$macos" "$linux"; do
  if [ ! -f "$f" ]; then
    echo "check_macos_module: no file $f" >&2
    exit 1
  fi
done
# The Linux module's entry points, as check_module.sh reads them.
if ! entry_points=$(nm -D --defined-only "$linux" | awk '{print $3}') || [ -z "$entry_points" ]; then
  echo "check_macos_module: cannot read the exported symbols of the Linux module $linux" >&2
  exit 1
fi
status=0
node "$here/check_macos_module.mjs" "${flags[@]}" "$macos" "$tbd" $entry_points || status=1
bash "$here/../no_test_flavour/check_no_test_flavour.sh" "$macos" || status=1
exit $status
