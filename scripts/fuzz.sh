#!/usr/bin/env bash
# scripts/fuzz.sh — builds the libFuzzer targets of tests/fuzz/ with clang++ (build/fuzz) and runs
# each for a bounded time from its seed corpus, two at a time (or as many as there are cores).
# Prints executions per target and "fuzz: N passed, N failed"; exits 1 when any target failed.
# Usage: scripts/fuzz.sh [seconds per target, default 30; the terminal screen's target gets four times
# as many: its faults have taken minutes to find]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
jobs="$(nproc)"
build="$root/build/fuzz"
targets=(json_fuzz text_fuzz ui_script_fuzz terminal_screen_fuzz replies_fuzz page_fuzz signin_request_fuzz pull_fuzz
  book_fuzz)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVRA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZOVRA_TESTS=OFF -DZOVRA_BENCH=OFF \
  -DZOVRA_WERROR=ON >/dev/null
# The Studio program too: the libraries are compiled here anyway, so clang checks the whole
# product's warnings for the cost of one link.
cmake --build "$build" -j "$jobs" --target zovra_fuzz_targets zovra-studio

logs="$build/logs"
rm -rf "$logs" && mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_target() {
  local target="$1" seconds="$2" build="$3" root="$4" logs="$5" work
  work="$logs/$target.corpus"  # what the run adds stays out of the source tree
  mkdir -p "$work"
  # -timeout: one input that takes longer than 10 s is a hang and fails the target.
  # -close_fd_mask=2: the targets' own messages (the UI-script parser's) stay out of the log.
  if "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 -artifact_prefix="$logs/$target-" "$work" "$root/tests/fuzz/corpus/$target" \
      >"$logs/$target.log" 2>&1; then
    echo ok >"$logs/$target.status"
  else
    echo failed >"$logs/$target.status"
  fi
}
export -f run_target
# The longest run first, so that the others share the remaining cores around it.
for target in "${targets[@]}"; do
  if [ "$target" = terminal_screen_fuzz ]; then echo "$target $((seconds * 4))"; else echo "$target $seconds"; fi
done | sort -k2,2nr | xargs -P "$jobs" -L1 bash -c 'run_target "$4" "$5" "$1" "$2" "$3"' _ "$build" "$root" "$logs"

passed=0 failed=0
for target in "${targets[@]}"; do
  runs="$(grep -oE '^Done [0-9]+ runs in [0-9]+ second' "$logs/$target.log" | tail -1 || true)"
  if [ "$(cat "$logs/$target.status")" = ok ]; then
    passed=$((passed + 1))
    echo "fuzz: $target passed: ${runs:-no summary}"
  else
    failed=$((failed + 1))
    echo "fuzz: $target FAILED (log and the input that failed in $logs):"
    tail -n 40 "$logs/$target.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
