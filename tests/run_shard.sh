#!/usr/bin/env bash
# tests/run_shard.sh — runs one shard of a GoogleTest binary in one process, in a shuffled order.
# Usage: run_shard.sh BINARY TOTAL INDEX. The seed is GTEST_RANDOM_SEED when set (to replay an
# order), else a fresh one; a failing shard ends with the line that replays it. A shard still
# running after ZOVRA_SHARD_LIMIT seconds (1500, below ctest's time-out, which kills it without a
# word) prints every thread's stack and is stopped, so a hang shows where it waits.
set -uo pipefail
binary="$1" total="$2" index="$3"
limit="${ZOVRA_SHARD_LIMIT:-1500}"
seed="${GTEST_RANDOM_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}"
unset GTEST_RANDOM_SEED
GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$index" "$binary" --gtest_shuffle --gtest_random_seed="$seed" &
pid=$!
# One-second steps: the watcher ends within a second of the shard, holding ctest's output no longer.
(
  for ((waited = 0; waited < limit; ++waited)); do
    sleep 1
    kill -0 "$pid" 2>/dev/null || exit 0
  done
  echo "run_shard: shard $index of $total still running after $limit s; its threads:"
  gdb -batch -nx -p "$pid" -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)'
  kill -KILL "$pid" 2>/dev/null
) &
watcher=$!
wait "$pid"
status=$?
wait "$watcher"
if [ "$status" -ne 0 ]; then
  echo "run_shard: shard $index of $total failed with seed $seed; replay with:"
  echo "  GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index $binary --gtest_shuffle --gtest_random_seed=$seed"
fi
exit "$status"
