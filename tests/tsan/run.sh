#!/usr/bin/env bash
# Runs the reader's and writer's tests built under ThreadSanitizer in a test tree.
#
#   bash tests/tsan/run.sh <build dir> all    every test, in shards side by side
#   bash tests/tsan/run.sh <build dir> short  the tests of threaded loads and saves, in seconds
#
# A report of a data race, a lock-order inversion or a misused lock ends its test binary with
# status 66, which fails the run.
set -u

if [ $# -ne 2 ] || { [ "$2" != all ] && [ "$2" != short ]; }; then
  echo "usage: $0 <build dir> all|short" >&2
  exit 2
fi
tsan=$(cd "$1" && pwd)/tests/tsan || exit 2
mode=$2
for binary in tga_tests_tsan tga_write_named_tests_tsan; do
  if [ ! -x "$tsan/$binary" ]; then
    echo "run.sh: $tsan/$binary is not built" >&2
    exit 2
  fi
done

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The runs share no temporary file with each other or with the test tree's own tests.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillomar-tsan.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT

# The huge claims measure what the reader's calloc leaves untouched; the sanitizer's calloc
# writes every byte of a block, 4 GiB of them.
all_filter=-ShortFiles/HugeClaimTest.*
# Loads that several threads share (a failing and an interrupted disk) and a pipe's, saves written
# from the writer's own thread, whole and cut short, to a pipe's reader and one abandoned by the
# thread that ends the process.
short_filter=FailingDisk.*:InterruptedReads.*:Pipe.*
short_filter+=:SaveTgaTest.LoadsBackToTheSamePixels:SaveTgaTest.WriteCutShort*
short_filter+=:SaveTgaTest.FifoWithReaderGetsTheWholeFile:SaveTgaTest.AbandonedMidWrite*

# Runs $1 with gtest filter $2 as shard $3 of $4, in a folder of its own, into a log.
run_shard() {
  local folder=$scratch/$1-$3
  mkdir -p "$folder"
  TEST_TMPDIR=$folder/ GTEST_TOTAL_SHARDS=$4 GTEST_SHARD_INDEX=$3 \
    "$tsan/$1" --gtest_filter="$2" >"$folder.log" 2>&1
}

shards=1
[ "$mode" = all ] && shards=$(( $(nproc) < 8 ? $(nproc) : 8 ))
filter=$all_filter
[ "$mode" = short ] && filter=$short_filter
pids=()
names=()
for ((shard = 0; shard < shards; ++shard)); do
  run_shard tga_tests_tsan "$filter" "$shard" "$shards" &
  pids+=($!)
  names+=("tga_tests_tsan-$shard")
done
if [ "$mode" = all ]; then
  run_shard tga_write_named_tests_tsan '*' 0 1 &
  pids+=($!)
  names+=("tga_write_named_tests_tsan-0")
fi

status=0
passed=0
for i in "${!pids[@]}"; do
  log=$scratch/${names[$i]}.log
  if ! wait "${pids[$i]}"; then
    status=1
    echo "--- ${names[$i]} failed:"
    cat "$log"
  fi
  count=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
  passed=$((passed + ${count:-0}))
done
races=$(cat "$scratch"/*.log | grep -c '^WARNING: ThreadSanitizer')
echo "ThreadSanitizer, $mode: $passed tests passed, $races reports"
exit $status
