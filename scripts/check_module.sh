#!/usr/bin/env bash
# The module must need nothing but libc, libm, libstdc++, libgcc_s and the dynamic loader, and export only its
# entry points. It reads the ELF file itself (readelf, nm), so it checks a module built for another
# architecture as well as a native one.
set -euo pipefail
module=$1
if ! dynamic=$(readelf -d "$module" 2>&1) || ! grep -q '(NEEDED)' <<<"$dynamic"; then
  echo "check_module: cannot read the dynamic section of $module" >&2
  echo "$dynamic" >&2
  exit 1
fi
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | sort)
if command -v file >/dev/null; then
  echo "check_module: $(file -b "$module")"
else
  echo "check_module: $(readelf -h "$module" | sed -n 's/^ *Machine: *//p')"
fi
echo "check_module: NEEDED $(echo $needed)"
unexpected=$(grep -v -E '^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux-(x86-64|aarch64)\.so\.[12])$' <<<"$needed" || true)
if [ -n "$unexpected" ]; then
  echo "check_module: $module needs libraries beyond libc, libm, libstdc++, libgcc_s and the loader:" >&2
  echo "$unexpected" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
expected=$(printf '%s\n' napi_register_module_v1 node_api_module_get_api_version_v1 | sort)
if [ "$exported" != "$expected" ]; then
  echo "check_module: the exported symbols are not exactly the entry points:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
echo "check_module: exports $(echo $exported)"
echo "check_module: $module exports only its entry points"
