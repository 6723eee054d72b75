#!/usr/bin/env bash
# Runs the fuzz targets of a sanitized clang build tree.
#
#   bash fuzz/run.sh <build dir> <seconds> [load|save ...]  fuzz each target for <seconds>
#   bash fuzz/run.sh <build dir> replay [load|save ...]     run every seed and regression file once
#
# A run grows its corpus under <build dir>/fuzz/corpus/<target>; a finding is kept as
# <build dir>/fuzz/findings/<target>-crash-... and the script exits non-zero.
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 <build dir> <seconds>|replay [load|save ...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
mode=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load save)
here=$(cd "$(dirname "$0")" && pwd)
fuzz=$build/fuzz

# A short file may claim 32767 x 32767 x 4 bytes: a 4 GiB buffer that the reader leaves
# untouched. No allocation may be larger. The sanitizer's shadow of it, 512 MiB, is resident.
flags=(-malloc_limit_mb=4096 -rss_limit_mb=3072 -print_final_stats=1)
# The fuzzed reader works in blocks of 1 KiB: inputs of up to 8 KiB end inside any of eight
# blocks, those of more than two are shared by two to four threads, and each runs in a fraction
# of a millisecond. The replay takes every seed whole.
fuzz_flags=(-max_len=8192)
# A buffer costs its size / 8 in shadow writes when the sanitizer frees it, touched or not: a
# second per 4 GiB claim, a millisecond per 64 MiB. Fuzzing leaves out claims above 4 MiB, which
# take no path that the smaller ones do not (the huge-page advice starts at 4 MiB); the replay
# runs every seed file, the 4 GiB claims among them.
fuzz_claim_limit_mb=4

status=0
summary=()
for target in "${targets[@]}"; do
  binary=$fuzz/tga_${target}_fuzzer
  if [ ! -x "$binary" ]; then
    echo "run.sh: $binary is not built" >&2
    exit 2
  fi
  extra=()
  inputs=("$fuzz/seeds/$target")
  [ -d "$here/regressions/$target" ] && inputs+=("$here/regressions/$target")
  log=$fuzz/$target-$mode.log

  mkdir -p "$fuzz/findings"
  extra+=(-artifact_prefix="$fuzz/findings/$target-")
  if [ "$mode" = replay ]; then
    # A 4 GiB claim's shadow takes seconds to map and free on a busy machine.
    "$binary" "${flags[@]}" "${extra[@]}" -timeout=120 -runs=0 "${inputs[@]}" >"$log" 2>&1
  else
    mkdir -p "$fuzz/corpus/$target"
    [ "$target" = load ] && extra+=("${fuzz_flags[@]}")
    QUILLOMAR_FUZZ_CLAIM_LIMIT_MB=$fuzz_claim_limit_mb "$binary" "${flags[@]}" "${extra[@]}" \
      -timeout=20 -max_total_time="$mode" "$fuzz/corpus/$target" "${inputs[@]}" >"$log" 2>&1
  fi
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  threads=$(sed -n 's/^load fuzzer: \([0-9]*\) of .* more than one thread.*/\1/p' "$log" | tail -n 1)
  shared=""
  [ -n "$threads" ] && shared="; $threads inputs read by more than one thread"
  # The seeds must keep reaching the threaded reader wherever it may run on two processors.
  if [ $result -eq 0 ] && [ "$target $mode" = "load replay" ] && [ "$(nproc)" -gt 1 ] &&
    [ "${threads:-0}" -eq 0 ]; then
    echo "run.sh: no seed was read by more than one thread" >&2
    result=1
  fi
  if [ $result -ne 0 ]; then
    status=1
    tail -n 60 "$log"
    summary+=("$target: FAILED after ${runs:-?} executions$shared (log: $log)")
  else
    summary+=("$target: ${runs:-?} executions without a finding$shared")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
