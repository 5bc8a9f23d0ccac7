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
# is gone. The stage then runs its own command, which finds the work done or, where the lane's step failed or never
# ran, does it again; the lane's account of why is printed here first, since the run would pass without it. A NAME
# that is not in the lane's plan ($KELDO_PREBUILT/steps, written before the lane starts) fails at once: waiting
# for it would last until the whole lane had ended.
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
  lane_wait "$1" && return 0
  if [ -e "$KELDO_PREBUILT/$1.status" ]; then
    echo "=== lane:$1 failed (exit $(cat "$KELDO_PREBUILT/$1.status")), the last 40 lines of its log; the stage" \
      "builds it again"
    tail -n 40 "$KELDO_PREBUILT/$1.log" 2>/dev/null
    echo "=== end of lane:$1's log"
  elif [ -z "${KELDO_PREBUILT_PID:-}" ]; then
    echo "await_prebuilt: no lane process is named (KELDO_PREBUILT_PID): the stage builds $1 itself" >&2
  else
    lane_ended_early "$1"
  fi
}

# lane_wait NAME: waits until the lane's step NAME has ended, or the lane is gone (at once where no lane process is
# named: `kill -0` of an empty pid is that of this process group, which lives); succeeds if the step succeeded.
lane_wait() {
  if [ -n "${KELDO_PREBUILT_PID:-}" ]; then
    while [ ! -e "$KELDO_PREBUILT/$1.status" ] && kill -0 "$KELDO_PREBUILT_PID" 2>/dev/null; do
      sleep 1
    done
  fi
  [ "$(cat "$KELDO_PREBUILT/$1.status" 2>/dev/null)" = 0 ]
}

# lane_ended_early NAME: the lane is gone without the step NAME's status (killed, say by the kernel when memory ran
# out, or ended by a fault of its own). What is left of its process group (a step it was running) is ended, so that
# no build of the lane's runs on into the folder where the stage builds again. The first stage to find this shows
# lane.log's last lines and the log of each step that never ended; the later ones say so in a line.
lane_ended_early() {
  kill -- "-$KELDO_PREBUILT_PID" 2>/dev/null || true
  local name how unended
  how=$(lane_end)
  if ! (set -C; : >"$KELDO_PREBUILT/lane.ended-early.shown") 2>/dev/null; then
    echo "=== the lane ended early ($how) before its step $1 (lane.log shown where a stage first found it);" \
      "the stage builds it"
    return 0
  fi
  unended=$(lane_unended | tr '\n' ' ')
  echo "=== the lane ended early ($how) before: ${unended% }"
  echo "=== the last 40 lines of lane.log (a line for each step that ended)"
  tail -n 40 "$KELDO_PREBUILT/lane.log" 2>/dev/null
  for name in $(lane_unended); do
    [ -e "$KELDO_PREBUILT/$name.log" ] || continue
    echo "=== lane:$name was running, the last 40 lines of its log"
    tail -n 40 "$KELDO_PREBUILT/$name.log"
  done
  echo "=== the stage builds $1, and each later stage its own"
}

# lane_end: how the lane ended, from $KELDO_PREBUILT/lane.exit (written by .ci/run's wrapper around the lane):
# "killed by signal 9 (KILL)" or "exit N".
lane_end() {
  local status
  status=$(cat "$KELDO_PREBUILT/lane.exit" 2>/dev/null) || status=
  if [ -z "$status" ]; then
    echo "killed, with no exit status recorded"
  elif [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    echo "killed by signal $((status - 128)) ($(kill -l "$status"))"
  else
    echo "exit $status"
  fi
}

# lane_unended: the lane's steps that wrote no status, one a line.
lane_unended() {
  local name
  while read -r name; do
    [ -e "$KELDO_PREBUILT/$name.status" ] || echo "$name"
  done <"$KELDO_PREBUILT/steps"
}

# lane_summary: a line for the closing table where the lane did not end all its steps: ended early, or still
# running when the run ended (call it before ending the lane).
lane_summary() {
  [ -n "${KELDO_PREBUILT:-}" ] && [ -f "$KELDO_PREBUILT/steps" ] && [ -n "${KELDO_PREBUILT_PID:-}" ] || return 0
  local unended
  unended=$(lane_unended | tr '\n' ' ')
  if kill -0 "$KELDO_PREBUILT_PID" 2>/dev/null; then
    [ -z "$unended" ] || echo "lane still running when the run ended, before: ${unended% }"
  elif [ -n "$unended" ]; then
    echo "lane ended early ($(lane_end)) before: ${unended% }"
  elif [ "$(cat "$KELDO_PREBUILT/lane.exit" 2>/dev/null)" != 0 ]; then
    echo "lane ended with $(lane_end) after its last step"
  fi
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
# where the machine would otherwise leave a core idle (after the lane has ended). The output is held in the folder
# $KELDO_HELD (by default the temporary one), in files named by their start, so that a run stopped before `joined`
# can still show it (held_leftover).
keldo_together_pids=()
keldo_together_outs=()
together() {
  local out
  out=$(mktemp "${KELDO_HELD:-${TMPDIR:-/tmp}}/held.$(date +%s%N).XXXXXX")
  echo "$*" >"$out.what"
  ("$@") >"$out" 2>&1 &
  keldo_together_pids+=($!)
  keldo_together_outs+=("$out")
}
joined() {
  local i status=0
  for i in "${!keldo_together_pids[@]}"; do
    wait "${keldo_together_pids[$i]}" || status=1
    cat "${keldo_together_outs[$i]}"
    rm -f "${keldo_together_outs[$i]}.what" "${keldo_together_outs[$i]}"
  done
  keldo_together_pids=()
  keldo_together_outs=()
  return $status
}

# held_leftover: prints the output held in $KELDO_HELD for the commands that `together` started and no `joined`
# printed (those of a run stopped while they ran, ended first), in the order they started, and removes it.
held_leftover() {
  [ -n "${KELDO_HELD:-}" ] || return 0
  local what
  for what in "$KELDO_HELD"/held.*.what; do
    [ -e "$what" ] || continue
    echo "=== held output of $(cat "$what") (stopped with the run)"
    cat "${what%.what}" 2>/dev/null
    rm -f "$what" "${what%.what}"
  done
}

# with_terminal command...: runs the command with a pseudo-terminal for its output (util-linux's `script`, which
# Debian's essential bsdutils has), as a person's terminal would be, and passes its exit status back; where the
# output is a terminal already, it runs the command as it is. Programs change their ways on a terminal: `node
# --test` hands its test files FORCE_COLOR there, and a test that reads a child's output in colour fails only
# there. The run's standard input is empty (none in CI). What reaches the log is kept readable: the terminal's
# colour and cursor sequences and its carriage returns are taken out.
with_terminal() {
  if [ -t 1 ]; then
    "$@"
    return
  fi
  if ! command -v script >/dev/null; then
    echo "with_terminal: no \`script\` on this machine (util-linux's; Debian's bsdutils)" >&2
    return 127
  fi
  # `script -c` hands its command to a shell: each word is quoted for any POSIX shell.
  local command='' word quote="'\\''"
  for word in "$@"; do
    command+=" '${word//\'/$quote}'"
  done
  # A person's terminal has no CI variable, and where one is set Node.js colours nothing (and node --test hands
  # its files no FORCE_COLOR): it is hidden from the command, which learns of the CI run from KELDO_CI instead.
  env -u CI ${CI:+KELDO_CI="$CI"} script -qec "$command" /dev/null </dev/null |
    sed -u -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r$//'
  return "${PIPESTATUS[0]}"
}
