#!/usr/bin/env bash
# Stands in for one of Debian's LLVM 19 tools (checks/lib/llvm.mjs runs them) in a checker's fast test, which
# needs no LLVM, cross compiler or Zig: it prints what the real tool printed for the same arguments, recorded
# once from the checker's fixtures and committed beside its test. A file argument counts by its name only, so
# a recording made on one machine serves every checkout. Run as
#   recorded_llvm_tool.sh NAME ARG... (NAME: objdump, nm, readobj, dwarfdump, readtapi, ...)
# with KELDO_LLVM_RECORDED naming the folder of recordings. With KELDO_LLVM_RECORD=1 it runs the real tool
# (llvm-NAME-19) and keeps what it printed there (NAME.txt, or NAME.txt.gz). An output file (--o=FILE, llvm-readtapi's) is recorded and
# written back in its place. A tool reading its standard input (llvm-cxxfilt) is not served.
set -eu
name=$1
shift
dir=${KELDO_LLVM_RECORDED:?KELDO_LLVM_RECORDED must name the folder of recordings}
key=$name
out=
for a in "$@"; do
  case $a in
    --o=*) out=${a#--o=}; a=--o=OUT ;;
    *) if [ -f "$a" ]; then a=${a##*/}; fi ;;
  esac
  key="$key $a"
done
recording=$dir/${key//[^A-Za-z0-9._=+-]/_}.txt
if [ "${KELDO_LLVM_RECORD:-0}" = 1 ]; then
  mkdir -p "$dir"
  if [ -n "$out" ]; then
    "llvm-$name-19" "$@"
    cp "$out" "$recording"
  else
    "llvm-$name-19" "$@" >"$recording.new"
    mv "$recording.new" "$recording"
    cat "$recording"
  fi
  exit 0
fi
# A recording may be kept compressed (NAME.txt.gz).
if [ -f "$recording" ]; then
  read_recording() { cat "$recording"; }
elif [ -f "$recording.gz" ]; then
  read_recording() { gzip -dc "$recording.gz"; }
else
  echo "recorded llvm-$name: nothing recorded for: $key ($recording)" >&2
  exit 1
fi
if [ -n "$out" ]; then read_recording >"$out"
elif [ -f "$recording" ]; then exec cat "$recording"
else read_recording; fi
