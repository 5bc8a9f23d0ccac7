# Sourced by the module checks' own tests. verdict TAG WHAT OUT PATTERN judges one run of a check, whose exit
# status is in $status and whose words are in the file OUT: with PATTERN empty it must have passed, else it
# must have failed saying PATTERN (an extended regex). What went wrong is counted in $failures.
verdict() {
  local tag=$1 what=$2 out=$3 pattern=$4
  if [ -z "$pattern" ] && [ "$status" -eq 0 ]; then
    echo "$tag: ok $what passes"
    return
  elif [ -z "$pattern" ]; then
    echo "$tag: FAIL $what is refused:" >&2
  elif [ "$status" -eq 0 ]; then
    echo "$tag: FAIL $what: the check passed" >&2
    failures=$((failures + 1))
    return
  elif grep -q -E -- "$pattern" "$out"; then
    echo "$tag: ok $what: $(grep -E -m1 -- "$pattern" "$out")"
    return
  else
    echo "$tag: FAIL $what: the check failed without saying /$pattern/; it said:" >&2
  fi
  sed 's/^/  /' "$out" >&2
  failures=$((failures + 1))
}
