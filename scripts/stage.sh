# Sourced by the test scripts: `stage NAME command...` runs one stage of a test run and prints its elapsed
# and CPU time (user + system, its child processes included); with KELDO_STAGE_LOG set the line is also
# appended there, so that .ci/run can close with every stage's time.
stage() {
  local name=$1
  shift
  echo "=== stage $name"
  local start=$SECONDS
  local before after self=$BASHPID
  before=$(stage_cpu_ticks "$self")
  local status=0
  "$@" || status=$?
  after=$(stage_cpu_ticks "$self")
  local line
  line=$(printf 'stage %-22s %5d s elapsed, %6d s CPU' "$name" $((SECONDS - start)) \
    $(((after - before) / $(getconf CLK_TCK))))
  if [ $status -ne 0 ]; then line="$line, FAILED ($status)"; fi
  echo "$line"
  if [ -n "${KELDO_STAGE_LOG:-}" ]; then echo "$line" >>"$KELDO_STAGE_LOG"; fi
  return $status
}

# stage_cpu_ticks PID: user + system time of the finished child processes (and theirs) of the shell PID (the
# script's, or a subshell's for a stage run with `together`; not the command substitution that calls this), in
# clock ticks.
stage_cpu_ticks() {
  local stat
  read -r stat </proc/"$1"/stat
  stat=${stat##*) }
  # Fields after "(comm) ": state is 3rd in stat numbering, so cutime (16) and cstime (17) are 14th and 15th.
  set -- $stat
  echo $((${14} + ${15}))
}

# await_prebuilt NAME: with KELDO_PREBUILT set, .ci/run's background lane (scripts/ci_prebuild.sh, process
# $KELDO_PREBUILT_PID) builds ahead what the stage NAME builds; this waits until that step has ended, or the lane
# is gone. The stage then runs its own command, which finds the work done (or, where the lane failed, does it
# again and shows why). A NAME that is not in the lane's plan ($KELDO_PREBUILT/steps, written before the lane
# starts) fails at once: waiting for it would last until the whole lane had ended.
await_prebuilt() {
  [ -n "${KELDO_PREBUILT:-}" ] || return 0
  if [ ! -f "$KELDO_PREBUILT/steps" ]; then
    echo "await_prebuilt: the lane wrote no plan to $KELDO_PREBUILT/steps (scripts/ci_prebuild.sh --plan)" >&2
    return 1
  fi
  if ! grep -qxF -- "$1" "$KELDO_PREBUILT/steps"; then
    echo "await_prebuilt: the lane has no step $1 (its steps: $(tr '\n' ' ' <"$KELDO_PREBUILT/steps"))" >&2
    return 1
  fi
  : >"$KELDO_PREBUILT/$1.awaited"
  while [ ! -e "$KELDO_PREBUILT/$1.status" ] && kill -0 "${KELDO_PREBUILT_PID:-0}" 2>/dev/null; do
    sleep 1
  done
}

# prebuilt NAME command...: the command of the stage NAME, once the lane's step NAME has ended.
prebuilt() {
  await_prebuilt "$1" || return
  shift
  "$@"
}

# prebuilt_skipped NAME: the stage NAME does not run in this run (KELDO_SKIP_SANITIZERS=1, say), so nothing
# awaits the lane's step NAME, which is not a fault.
prebuilt_skipped() {
  [ -n "${KELDO_PREBUILT:-}" ] || return 0
  : >"$KELDO_PREBUILT/$1.awaited"
}

# lane_awaited_all: once the stages have run, each of the lane's steps was awaited by one (or skipped with its
# stage): a step that nothing awaited built for nothing, or for a stage whose name has drifted from it.
lane_awaited_all() {
  [ -n "${KELDO_PREBUILT:-}" ] || return 0
  local name status=0
  while read -r name; do
    if [ ! -e "$KELDO_PREBUILT/$name.awaited" ]; then
      echo "lane: the step $name was awaited by no stage of this run" >&2
      status=1
    fi
  done <"$KELDO_PREBUILT/steps"
  return $status
}

# together command... / joined: `together` runs a command (a stage, or a function running stages one after
# another) in the background with its output held; `joined` waits for each, prints their output in the order
# they started, and fails if one did. For stages that need nothing of each other and write no file another reads,
# where the machine would otherwise leave a core idle (after the lane has ended).
keldo_together_pids=()
keldo_together_outs=()
together() {
  local out
  out=$(mktemp)
  ("$@") >"$out" 2>&1 &
  keldo_together_pids+=($!)
  keldo_together_outs+=("$out")
}
joined() {
  local i status=0
  for i in "${!keldo_together_pids[@]}"; do
    wait "${keldo_together_pids[$i]}" || status=1
    cat "${keldo_together_outs[$i]}"
    rm -f "${keldo_together_outs[$i]}"
  done
  keldo_together_pids=()
  keldo_together_outs=()
  return $status
}
