#!/usr/bin/env bash
# Runs every test in both builds.
set -uo pipefail
cd "$(dirname "$0")/.."
# Most tests wait on engines, peers and child processes rather than
# compute, so more of them run at once than there are processors.
JOBS=$(( $(nproc) * 3 ))
# Tests keep their registry stores, named objects and run folders apart.
export QX_IPC_NAMESPACE="qxt$$"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
rc=0
for b in build build-asan; do
  echo "== tests in $b =="
  t=$SECONDS
  ctest --test-dir "$b" -j "$JOBS" --output-on-failure || rc=1
  echo "[time] tests in $b: $((SECONDS - t)) s"
done
exit $rc
