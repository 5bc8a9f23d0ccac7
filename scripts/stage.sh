# Sourced by the test scripts: `stage NAME command...` runs one stage of a test run and prints its elapsed
# and CPU time (user + system, its child processes included); with KELDO_STAGE_LOG set the line is also
# appended there, so that .ci/run can close with every stage's time.
stage() {
  local name=$1
  shift
  echo "=== stage $name"
  local start=$SECONDS
  local before after
  before=$(stage_cpu_ticks)
  local status=0
  "$@" || status=$?
  after=$(stage_cpu_ticks)
  local line
  line=$(printf 'stage %-22s %5d s elapsed, %6d s CPU' "$name" $((SECONDS - start)) \
    $(((after - before) / $(getconf CLK_TCK))))
  if [ $status -ne 0 ]; then line="$line, FAILED ($status)"; fi
  echo "$line"
  if [ -n "${KELDO_STAGE_LOG:-}" ]; then echo "$line" >>"$KELDO_STAGE_LOG"; fi
  return $status
}

# User + system time of the script's finished child processes (and theirs), in clock ticks. The script's own
# process, not the command substitution that calls this.
stage_cpu_ticks() {
  local stat
  read -r stat </proc/$$/stat
  stat=${stat##*) }
  # Fields after "(comm) ": state is 3rd in stat numbering, so cutime (16) and cstime (17) are 14th and 15th.
  set -- $stat
  echo $((${14} + ${15}))
}

# await_prebuilt NAME: with KELDO_PREBUILT set, .ci/run's background lane (scripts/ci_prebuild.sh, process
# $KELDO_PREBUILT_PID) builds ahead what the stage NAME builds; this waits until that step has ended, or the lane
# is gone. The stage then runs its own command, which finds the work done (or, where the lane failed, does it
# again and shows why).
await_prebuilt() {
  [ -n "${KELDO_PREBUILT:-}" ] || return 0
  while [ ! -e "$KELDO_PREBUILT/$1.status" ] && kill -0 "${KELDO_PREBUILT_PID:-0}" 2>/dev/null; do
    sleep 1
  done
}

# prebuilt NAME command...: the command of the stage NAME, once the lane's step NAME has ended.
prebuilt() {
  await_prebuilt "$1"
  shift
  "$@"
}
