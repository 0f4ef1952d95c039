#!/usr/bin/env bash
# A Windows build under Wine: with a recording stand-in for the maker's DLL (recording_device.c)
# on PATH (through WINEPATH, Wine's addition to it) and in WINEDLLPATH, the program copied to
# a folder of its own is first shown to load it; then the end-to-end table, the documentation's
# recipe and the installed tree run, and the stand-in must have recorded nothing: a program
# loads the DLL in its own folder first.
# Usage: check_isolation_windows.sh BUILD_DIR PROGRAM MAKER_DIR RECORD EMULATOR...
set -euo pipefail
build=$(cd "$1" && pwd) program=$2 maker=$(cd "$3" && pwd) record=$4
shift 4
emulator=("$@")

fail() { echo "check_isolation_windows: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export WINEPATH="Z:${maker//\//\\}" WINEDLLPATH=$maker
mkdir "$work/alone"
cp "$build/bin/$program.exe" "$work/alone/"
rm -f "$record"
out=$(cd "$work" && "${emulator[@]}" "$work/alone/$program.exe" -b 2>&1 | tr -d '\r') || true
grep -qx 'Device 1 is an RECORDING-STAND-IN ' <<<"$out" && [ -s "$record" ] ||
    fail "the stand-in on PATH is not reached, so this test would prove nothing: $out"
rm -f "$record"

# The tests, with their own log, so that the log of the run this one is part of stays its own.
mkdir "$work/suite"
echo "subdirs(\"$build\")" >"$work/suite/CTestTestfile.cmake"
status=0
(cd "$work/suite" && ctest -R '^(e2e_(wide|legacy)|install_windows_tree|docs_recipe_.*)$' \
     -j 4 --output-on-failure >"$work/out" 2>&1) || status=$?
grep -E '^[0-9]+% tests passed|\*\*\*' "$work/out" || true
if [ "$status" -ne 0 ]; then
    cat "$work/out" >&2
    failed=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - //p' "$work/out" |
             tr '\n' ' ')
    if [ -s "$record" ]; then
        reached="and they reached the stand-in: $(head -5 "$record" | tr '\n' ' ')"
    else
        reached="the stand-in recorded no call"
    fi
    fail "with the stand-in on PATH these tests failed (their output above): ${failed:-none named};" \
         "$reached"
fi
if [ -s "$record" ]; then
    fail "the tests reached the stand-in on PATH: $(head -5 "$record" | tr '\n' ' ')"
fi
echo "check_isolation_windows: the stand-in on PATH and in WINEDLLPATH recorded no call"
