#!/usr/bin/env bash
# A Linux module needs no newer glibc, and no newer libstdc++, than README.md tells its users: the newest
# GLIBC_ symbol version it imports is at most the README's, and so is the newest GLIBCXX_ one, where the README
# names one; where it says "no libstdc++", the module neither needs libstdc++.so.6 nor imports any of its
# versions (GLIBCXX_, CXXABI_). The floors are read from the README's own sentence, of this form (lines may
# wrap anywhere between its words):
#   On Linux, the modules need glibc 2.34 or newer (`GLIBC_2.34`), and no libstdc++
#   On Linux, the modules need glibc 2.34 or newer (`GLIBC_2.34`) and libstdc++ from GCC 12 or newer
#   (`GLIBCXX_3.4.30`)
# and every other `GLIBC_...` or `GLIBCXX_...` the README writes must be the sentence's. Whatever the README
# says, the module imports no symbol of the C++ runtime (a mangled name, __cxa_*, __gxx_*, __dynamic_cast)
# unversioned or weak: the loader would bind it to whichever copy the process has (Node.js's libstdc++'s), or
# to nothing. glibc's own __cxa_ functions (__cxa_atexit, __cxa_finalize: versioned GLIBC_) are not the C++
# runtime's; libstdc++'s weak references to the transactional-memory library (_ZGTt*, with libitm's _ITM_*,
# bound only where a program loads that library) may stay. It reads the ELF file itself (readelf), so it checks
# a module built for another architecture as well as a native one.
# Usage: checks/module/check_floors.sh MODULE [README] (default: the checkout's README.md)
set -euo pipefail
module=$1
readme=${2:-$(dirname "$0")/../../README.md}
fail() {
  echo "check_floors: $*" >&2
  exit 1
}

# The README with its lines joined, so that a sentence wrapped across lines reads as one.
text=$(tr '\n' ' ' <"$readme" | tr -s ' ')
form='On Linux, the modules need glibc [0-9.]+ or newer \(`GLIBC_[0-9.]+`\)'
form+='(, and no libstdc\+\+| and libstdc\+\+ from GCC [0-9.]+ or newer \(`GLIBCXX_[0-9.]+`\))'
sentences=$(grep -o -E "$form" <<<"$text" || true)
if [ "$(grep -c . <<<"$sentences")" != 1 ]; then
  fail "$readme must state the Linux floors in one sentence of the form" \
    "'On Linux, the modules need glibc X or newer (\`GLIBC_X\`), and no libstdc++' (or '... and libstdc++ from" \
    "GCC G or newer (\`GLIBCXX_Y\`)'); found ${sentences:-none}"
fi
glibc_words=$(sed -E 's/.*need glibc ([0-9.]+) or newer.*/\1/' <<<"$sentences")
glibc_floor=$(grep -o -E 'GLIBC_[0-9.]+' <<<"$sentences")
glibcxx_floor=$(grep -o -E 'GLIBCXX_[0-9.]+' <<<"$sentences" || true)
[ "GLIBC_$glibc_words" = "$glibc_floor" ] ||
  fail "$readme says glibc $glibc_words but \`$glibc_floor\` in the same sentence: $sentences"
others=$(grep -o -E '`GLIBC(XX)?_[0-9.]+`' <<<"$text" | tr -d '`' | sort -u |
  grep -v -x -F -e "$glibc_floor" ${glibcxx_floor:+-e "$glibcxx_floor"} || true)
[ -z "$others" ] || fail "$readme names other versions than its floors sentence's: $(echo $others)"

# The versions the module needs, library by library (the version needs section: "File:" then its "Name:"s).
if ! versions=$(readelf -V --wide "$module" 2>&1); then
  fail "cannot read the symbol versions of $module: $versions"
fi
needs=$(awk '/^Version needs section/ { on = 1; next } /^Version [a-z]+ section/ { on = 0 }
  on && /File:/ { for (i = 1; i < NF; i++) if ($i == "File:") file = $(i + 1) }
  on && /Name:/ { for (i = 1; i < NF; i++) if ($i == "Name:") print file, $(i + 1) }' <<<"$versions")
[ -n "$needs" ] || fail "$module needs no symbol version at all: not a module linked against glibc"
newest() { awk -v form="^$1[0-9.]+$" '$2 ~ form { print $2 }' <<<"$needs" | sort -u -V | tail -1; }
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
glibc=$(newest GLIBC_)
glibcxx=$(newest GLIBCXX_)
cxxabi=$(newest CXXABI_)
gcc=$(newest GCC_)
echo "check_floors: $module needs ${glibc:-no GLIBC_}, ${glibcxx:-no GLIBCXX_}, ${cxxabi:-no CXXABI_}" \
  "(libgcc_s: ${gcc:-none}); NEEDED $(echo $needed)"
echo "check_floors: $readme states $glibc_floor, ${glibcxx_floor:-no libstdc++}"

failures=()
# Beyond the number, only GLIBC_PRIVATE and the like: never to be imported.
odd=$(awk '$2 ~ /^GLIBC_/ && $2 !~ /^GLIBC_[0-9.]+$/ { print $2 }' <<<"$needs" | sort -u)
[ -z "$odd" ] || failures+=("it imports glibc's $(echo $odd), which no release of glibc promises")
above() { [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -1)" != "$2" ]; }
if [ -z "$glibc" ]; then
  failures+=("it imports no GLIBC_ version: not a module linked against glibc")
elif above "$glibc" "$glibc_floor"; then
  failures+=("it needs $glibc, newer than the $glibc_floor that $readme states:" \
    "$(awk -v v="$glibc" '$2 == v' <<<"$needs" | wc -l) of its imports are at that version")
fi
if [ -z "$glibcxx_floor" ]; then
  if grep -q -x 'libstdc++\.so\.6' <<<"$needed" || [ -n "$glibcxx$cxxabi" ]; then
    failures+=("it needs libstdc++ (${glibcxx:-${cxxabi:-libstdc++.so.6}}), which $readme says it does not")
  fi
elif [ -n "$glibcxx" ] && above "$glibcxx" "$glibcxx_floor"; then
  failures+=("it needs $glibcxx, newer than the $glibcxx_floor that $readme states")
fi
# The C++ runtime's imports without a version, or weak ("Num: Value Size Type Bind Vis Ndx Name [(index)]").
if ! symbols=$(readelf --dyn-syms --wide "$module" 2>&1); then
  fail "cannot read the dynamic symbols of $module: $symbols"
fi
loose=$(awk '$7 == "UND" && $8 ~ /^(_Z|__cxa_|__gxx_|__dynamic_cast)/ {
    name = $8; versioned = sub(/@.*/, "", name)
    if ($8 ~ /@GLIBC_/ || ($5 == "WEAK" && name ~ /^_ZGTt/)) next
    if (!versioned) print name " (unversioned" ($5 == "WEAK" ? ", weak)" : ")")
    else if ($5 == "WEAK") print name " (weak)"
  }' <<<"$symbols" | sort -u)
[ -z "$loose" ] ||
  failures+=("it imports the C++ runtime's $(echo $loose), which the loader binds to another copy or to none")
if [ ${#failures[@]} -gt 0 ]; then
  for f in "${failures[@]}"; do echo "check_floors: $module: $f" >&2; done
  exit 1
fi
echo "check_floors: $module needs no more than $readme states"
