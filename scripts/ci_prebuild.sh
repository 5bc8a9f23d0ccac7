#!/usr/bin/env bash
# The background lane of .ci/run: the builds and set-ups of the later stages, one after another, at the lowest
# priority, while the stages before them run their tests (which mostly wait, on the network, on deadlines
# and on the emulator, and leave a core idle). Each step's end is written to $KELDO_PREBUILT/NAME.status (its
# exit status), which the stage of that name awaits (await_prebuilt, scripts/stage.sh) before it runs its own
# command, then only a check that all is up to date. A step that fails leaves the stage to build again in the
# foreground, where its error shows, after the end of the step's own log. Each step prints its time as a stage
# named "lane:NAME".
# A step and the stage that awaits it share a name; a name on one side only would cost time without failing
# (a stage awaiting a step the lane lacks waits for the whole lane): so the lane's plan is made first.
#   --plan: writes the steps' names to $KELDO_PREBUILT/steps, which `prebuilt NAME` reads (a name not there
#     fails the stage at once), and fails unless each step has a stage line `stage NAME prebuilt NAME ...` in the
#     stage scripts ($KELDO_STAGE_SCRIPTS, by default scripts/test.sh and scripts/cross/test_*.sh) and each of
#     those a step.
#   --check-awaited: after the stages, fails naming each step that no stage awaited (lane_awaited_all).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
source scripts/lib/builds.sh
if [ -z "${KELDO_PREBUILT:-}" ]; then echo "KELDO_PREBUILT must name the folder of the steps' statuses" >&2; exit 2; fi
mode=${1:-run}
case "$mode" in
  --check-awaited) lane_awaited_all; exit ;;
  --plan) rm -f "$KELDO_PREBUILT/steps" ;;
  run) [ -e "$KELDO_PREBUILT/steps" ] || bash "$0" --plan || exit 1 ;;
  *) echo "usage: $0 [--plan|--check-awaited]" >&2; exit 2 ;;
esac

step() {
  if [ "$mode" = --plan ]; then
    echo "$1" >>"$KELDO_PREBUILT/steps"
    return
  fi
  local name=$1
  shift
  local log=$KELDO_PREBUILT/$name.log
  local status=0
  # In a subshell of its own: a stage counts the CPU of the children its shell reaps, and the lane's shell
  # also reaps the `beside` step, whose CPU would land in whichever step was running when it ended.
  (stage "lane:$name" "$@") >"$log" 2>&1 || status=$?
  tail -n 1 "$log"
  echo "$status" >"$KELDO_PREBUILT/$name.status"
}

# beside NAME command...: a step that runs beside the others from here on, at the same priority, when its
# work needs nothing of theirs: the lane's steps each end with a single compile or link that leaves the other
# core idle while a stage awaits it, and this one fills those ends.
beside() {
  if [ "$mode" = --plan ]; then step "$@"; else step "$@" & fi
}

# In the order the stages need them. The Arm set-up first: it is short and installs host packages, which
# the macOS set-up beside it (the macOS OpenSSL and libsodium) might want too.
step arm64-setup bash scripts/cross/setup_arm64.sh
beside macos-setup bash scripts/cross/setup_macos_arm64.sh
macos_setup=${!:-}
# The JavaScript tests' Debian 12 root: one process that waits on the mirror about half the time, so beside
# the builds rather than ten minutes before them.
beside debian12-root bash scripts/debian12_root.sh
debian12_root=${!:-}
step ct-clang-o3-build build_ct_clang_o3
step sanitizer-build build_sanitize
step arm64-build build_arm64
step arm64-release-build build_arm64_release
step arm64-ct-clang-build build_arm64_ct_clang
[ "$mode" = --plan ] || wait "$macos_setup"
step macos-build build_macos
[ "$mode" = --plan ] || wait "$debian12_root"

if [ "$mode" = --plan ]; then
  # The names the stage scripts await, read from their stage lines (`stage NAME prebuilt NAME command...`, or
  # `together stage ...`, a command of its own line): not from comments, or words elsewhere, which await nothing.
  # The lane's tests read this pattern from this line (checks/lane/ci_tree.mjs), so that both read one.
  read -ra stage_scripts <<<"${KELDO_STAGE_SCRIPTS:-scripts/test.sh $(echo scripts/cross/test_*.sh)}"
  stage_line='^[[:space:]]*(together[[:space:]]+)?stage[[:space:]]+[^[:space:]]+[[:space:]]+prebuilt[[:space:]]+'
  awaited=$(sed -nE "s/${stage_line}([A-Za-z0-9_:.-]+)([[:space:]].*)?\$/\\2/p" "${stage_scripts[@]}" | sort -u)
  planned=$(sort -u "$KELDO_PREBUILT/steps")
  status=0
  for name in $(comm -23 <(echo "$planned") <(echo "$awaited")); do
    echo "ci_prebuild: the lane's step $name is awaited by no stage (no stage line 'stage $name prebuilt $name" \
      "...' in ${stage_scripts[*]})" >&2
    status=1
  done
  for name in $(comm -13 <(echo "$planned") <(echo "$awaited")); do
    echo "ci_prebuild: a stage awaits 'prebuilt $name', which is no step of the lane (scripts/ci_prebuild.sh)" >&2
    status=1
  done
  exit $status
fi
