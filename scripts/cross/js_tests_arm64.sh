#!/usr/bin/env bash
# Runs the JavaScript tests against an aarch64 module ($1) in Debian's arm64 Node.js under qemu-user. Each
# test file runs in its own emulated Node.js process (node --test would start the files through
# process.execPath, which the machine cannot run without binfmt_misc), several at a time; the files that
# measure time run afterwards one at a time, so that the emulated processes do not compete with them.
# emulated_children.cjs sends the children that the tests start with process.execPath through the emulator.
set -euo pipefail
cd "$(dirname "$0")/../.."
module=$(realpath "$1")
emulator=scripts/cross/qemu-aarch64.sh
node=.deps/sysroot-arm64/usr/bin/node
# One more than the cores: the files wait on the network, on deadlines and on their children much of the
# time (on 2 cores, measured: 2 at a time 297 s, 314 CPU s; 3 at a time 221 s, 282 CPU s; 4 at a time 218 s,
# 330 CPU s).
parallel=${KELDO_JS_JOBS:-$(( $(nproc) + 1 ))}
# V8 without its compilers: qemu translates each piece of machine code V8 writes, again whenever V8 rewrites
# it: about 15% of the stage's processor time (the stage measured side by side, twice: 511 CPU s with them
# against 422 without, 319 against 274); the module's code, which this stage is here to run on Arm, is the
# same either way.
# WebAssembly needs a compiler: --no-expose-wasm, or V8 says on stderr that it drops it, and tests read their
# children's stderr. Node.js takes neither flag from NODE_OPTIONS: emulated_children.cjs hands them on.
export KELDO_EMULATED_NODE_FLAGS="--jitless --no-expose-wasm"
alone=(bindings_settle.test.mjs create_room.test.mjs relay.test.mjs)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_file() {
  local file=$1
  local name
  name=$(basename "$file")
  local start=$SECONDS
  if KELDO_ADDON=$module "$emulator" "$node" $KELDO_EMULATED_NODE_FLAGS "$file" >"$logs/$name.log" 2>&1; then
    echo "js-arm64: $name ok ($((SECONDS - start)) s)"
  else
    echo "js-arm64: $name FAILED ($((SECONDS - start)) s)"
    touch "$logs/$name.failed"
  fi
}
export -f run_file
export module emulator node logs
export NODE_OPTIONS="--require $(pwd)/scripts/cross/emulated_children.cjs${NODE_OPTIONS:+ $NODE_OPTIONS}"

together=()
for f in test/js/*.test.mjs; do
  [[ " ${alone[*]} " == *" $(basename "$f") "* ]] || together+=("$f")
done
"$emulator" "$node" -e 'console.log(`js-arm64: Node.js ${process.version} on ${process.arch}`)'
printf '%s\n' "${together[@]}" | xargs -P "$parallel" -I{} bash -c 'run_file {}'
for f in "${alone[@]}"; do run_file "test/js/$f"; done

passed=0
failed=0
skipped=0
for log in "$logs"/*.log; do
  name=$(basename "$log" .log)
  if [ -e "$logs/$name.failed" ]; then
    echo "----- $name"
    cat "$log"
  fi
  p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
  s=$(sed -n 's/^# skipped \([0-9]*\)$/\1/p' "$log" | tail -1)
  if [ -z "$p" ] || [ -z "$f" ]; then
    echo "js-arm64: $name printed no test summary" >&2
    touch "$logs/$name.failed"
  fi
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  skipped=$((skipped + ${s:-0}))
done
echo "js-arm64: $passed passed, $failed failed, $skipped skipped"
if ls "$logs"/*.failed >/dev/null 2>&1; then exit 1; fi
