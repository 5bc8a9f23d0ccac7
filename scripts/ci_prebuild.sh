#!/usr/bin/env bash
# The background lane of .ci/run: the builds and set-ups of the later stages, one after another, at the lowest
# priority, while the stages before them run their tests (which mostly wait, on the network, on deadlines
# and on the emulator, and leave a core idle). Each step's end is written to $KELDO_PREBUILT/NAME.status (its
# exit status), which the stage of that name awaits (await_prebuilt, scripts/stage.sh) before it runs its own
# command, then only a check that all is up to date. A step that fails leaves the stage to build again in the
# foreground, where its error shows. Each step prints its time as a stage named "lane:NAME".
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
source scripts/lib/builds.sh
if [ -z "${KELDO_PREBUILT:-}" ]; then echo "KELDO_PREBUILT must name the folder of the steps' statuses" >&2; exit 2; fi

step() {
  local name=$1
  shift
  local log=$KELDO_PREBUILT/$name.log
  local status=0
  stage "lane:$name" "$@" >"$log" 2>&1 || status=$?
  tail -n 1 "$log"
  echo "$status" >"$KELDO_PREBUILT/$name.status"
}

# In the order the stages need them.
step ct-clang-o3-build build_ct_clang_o3
step sanitizer-build build_sanitize
step arm64-setup bash scripts/cross/setup_arm64.sh
step arm64-build build_arm64
step arm64-release-build build_arm64_release
step arm64-ct-clang-build build_arm64_ct_clang
step macos-setup bash scripts/cross/setup_macos_arm64.sh
step macos-build build_macos
