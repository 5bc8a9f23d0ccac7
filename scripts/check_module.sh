#!/usr/bin/env bash
# The module must need nothing but libc, libstdc++ and Node.js, and export only its entry points.
set -euo pipefail
module=$1
if ldd "$module" | grep -E 'libcrypto|libssl|libsodium|libsecp256k1|libblake3|libboost'; then
  echo "check_module: $module links a library dynamically that must be linked statically" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
expected=$(printf '%s\n' napi_register_module_v1 node_api_module_get_api_version_v1 | sort)
extra=$(comm -23 <(echo "$exported") <(echo "$expected"))
if [ -n "$extra" ]; then
  echo "check_module: unexpected exported symbols:" >&2
  echo "$extra" >&2
  exit 1
fi
echo "check_module: $module exports only its entry points"
