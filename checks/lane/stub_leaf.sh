#!/usr/bin/env bash
# The stub leaf of checks/lane/ci_tree.mjs, in place of every build, set-up and test that CI's scripts reach:
# says it ran (and how often, in state/calls.NAME), then does what STUB_FAIL, STUB_KILL_LANE or STUB_HANG (lists
# of leaf names) ask of it on its first call, which is the lane's where the lane runs it.
set -u
name=$1
state=$PWD/state
calls=$(( $(cat "$state/calls.$name" 2>/dev/null || echo 0) + 1 ))
echo "$calls" >"$state/calls.$name"
echo "leaf $name, call $calls"
listed() { case " $1 " in *" $name "*) [ "$calls" = 1 ] ;; *) return 1 ;; esac; }
if listed "${STUB_FAIL:-}"; then
  for i in $(seq 1 50); do echo "$name: compile step $i"; done
  echo "$name: error: the stub's fault"
  exit 3
fi
if listed "${STUB_KILL_LANE:-}"; then
  echo $$ >"$state/running.$name"
  # As the kernel's out-of-memory killer would: the lane's shell (bash scripts/ci_prebuild.sh in this process
  # group, whose parent is not one of its own subshells) killed outright, while this step runs on.
  cmdline() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline"; }
  read -r stat </proc/$$/stat
  set -- ${stat##*) }
  group=$3
  for f in /proc/[0-9]*/stat; do
    read -r stat 2>/dev/null <"$f" || continue
    set -- ${stat##*) }
    [ "$3" = "$group" ] || continue
    pid=${f//[^0-9]/}
    if [ "$(cmdline "$pid")" = "bash scripts/ci_prebuild.sh " ] && [ "$(cmdline "$2")" != "$(cmdline "$pid")" ]; then
      kill -9 "$pid"
    fi
  done
  exec sleep 30
fi
if listed "${STUB_HANG:-}"; then
  echo $$ >"$state/running.$name"
  echo "$name: waiting"
  exec sleep 30
fi
exit 0
