#!/usr/bin/env bash
# scripts/test.sh — installs what is missing, runs the threaded tests under ThreadSanitizer, the
# fuzz targets for a bounded time, and then every test under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

jobs="$(nproc)"

# ThreadSanitizer run: only the tests labelled "threads" (shared tables used from several
# threads), built on their own so it stays cheap. A new executable of such tests goes into
# tsan_targets.
tsan_targets=(zovra_thread_tests zovra_window_thread_tests)
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZOVRA_SANITIZE=thread -DZOVRA_BENCH=OFF -DZOVRA_WERROR=ON >/dev/null
cmake --build "$tsan" -j "$jobs" --target "${tsan_targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$tsan" -j "$jobs" -L threads --output-on-failure

# The fuzz targets, 30 seconds each (scripts/fuzz.sh). A failure is reported at the end, after
# the whole suite has run.
fuzz_status=0
bash "$root/scripts/fuzz.sh" 30 || fuzz_status=$?

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, last, so its summary
# closes the run. The unit binaries run whole and shuffled, each in 4 shards (tests/run_shard.sh).
# The benches are built here too and each runs briefly (label "bench"): every figure measured.
build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZOVRA_SANITIZE=address,undefined -DZOVRA_BENCH=ON -DZOVRA_TEST_SHARDS=4 -DZOVRA_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest_status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure || ctest_status=$?
if [ "$fuzz_status" -ne 0 ]; then echo "test.sh: the fuzz run failed (see the fuzz: lines above)"; fi
[ "$ctest_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ]
