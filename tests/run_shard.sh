#!/usr/bin/env bash
# tests/run_shard.sh — runs one shard of a GoogleTest binary in one process, in a shuffled order.
# Usage: run_shard.sh BINARY TOTAL INDEX. The seed is GTEST_RANDOM_SEED when set (to replay an
# order), else a fresh one; a failing shard ends with the line that replays it.
set -uo pipefail
binary="$1" total="$2" index="$3"
seed="${GTEST_RANDOM_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}"
unset GTEST_RANDOM_SEED
GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$index" "$binary" --gtest_shuffle --gtest_random_seed="$seed"
status=$?
if [ "$status" -ne 0 ]; then
  echo "run_shard: shard $index of $total failed with seed $seed; replay with:"
  echo "  GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index $binary --gtest_shuffle --gtest_random_seed=$seed"
fi
exit "$status"
