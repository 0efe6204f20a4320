#!/usr/bin/env bash
# The full fault campaign: every random fault case of test_fault_trials, TRIALS times
# each (default 100), against the build in ./build (./run build first). Prints one line
# per case with its outcomes and the slowest stop or return it saw, then the test verdict.
# Usage: tests/faults/run_campaign.sh [TRIALS] [gtest filter]
set -uo pipefail
cd "$(dirname "$0")/../.."
TRIALS=${1:-100}
FILTER=${2:-*}
BIN=build/tests/faults/test_fault_trials
[[ -x $BIN ]] || { echo "no $BIN: run ./run build first" >&2; exit 2; }
LOG=$(mktemp)
start=$SECONDS
QUORVIX_FAULT_TRIALS=$TRIALS "$BIN" --gtest_filter="$FILTER" >"$LOG" 2>&1
status=$?
grep -E '^\[campaign\] .*trials=' "$LOG"
grep -E '^\[  (PASSED|FAILED) ' "$LOG"
if ((status != 0)); then
  grep -E 'Failure|seed=' "$LOG" | head -40
fi
echo "campaign: $TRIALS trials per case, $((SECONDS - start)) s, exit $status (log $LOG)"
exit $status
