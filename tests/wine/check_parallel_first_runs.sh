#!/usr/bin/env bash
# Eight runs of PROGRAM started at once through wine-run on a prefix that does not exist yet:
# each must finish, listing the simulated devices, within the time one creation of a prefix
# takes plus a margin. Without the lock in wine-run they started Wine on a half-made prefix
# and could hang for minutes.
# Usage: check_parallel_first_runs.sh WINE_RUN PREFIX PROGRAM
set -euo pipefail
wine_run=$1
prefix=$2
program=$3
runs=8
limit=150  # seconds: a new prefix takes 10 to 40 here, on a busy machine

fail() { echo "check_parallel_first_runs: $*" >&2; exit 1; }
# The prefix's wineserver ends with the test, or it would outlive it by ten seconds.
stop() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$prefix" "$prefix.lock" "$work"; }
work=$(mktemp -d)
trap stop EXIT
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
rm -rf "$prefix" "$prefix.lock"

start=$SECONDS
pids=()
for i in $(seq $runs); do
    ZEK_SIM_STATE="$work/state$i" ZEK_SIM_CONFIG= ZEK_SIM_TRACE= \
        timeout $limit "$wine_run" "$prefix" "$program" -b >"$work/out$i" 2>&1 &
    pids+=($!)
done
failed=0
for i in $(seq $runs); do
    wait "${pids[$((i - 1))]}" || { echo "run $i failed ($?): $(tail -3 "$work/out$i")"; failed=1; }
done
elapsed=$((SECONDS - start))
[ "$failed" -eq 0 ] || fail "not every run finished within ${limit}s (after ${elapsed}s)"
for i in $(seq $runs); do
    grep -q 'Got Device Info for 2 Device\[s\]' "$work/out$i" ||
        fail "run $i did not list the simulated devices: $(cat "$work/out$i")"
done
echo "check_parallel_first_runs: $runs first runs on a new prefix finished in ${elapsed}s"
