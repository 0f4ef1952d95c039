#!/usr/bin/env bash
# Installs the build tree into a staging folder, moves the installed tree somewhere else,
# and runs the installed programs against the installed simulator: the RUNPATH must find
# the library relative to the program, and LD_LIBRARY_PATH must still come first.
# Usage: check_install.sh BUILD_DIR EXPECTED_OUTPUT
set -euo pipefail
build=$1
expected=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/qrt >/dev/null
# Wherever the tree is put, the programs find their library.
mv "$work/stage/opt/qrt" "$work/moved"
root="$work/moved"

fail() { echo "check_install: $*" >&2; exit 1; }

for program in QRTTest_64 QRT_Test; do
    exe="$root/bin/$program"
    [ -x "$exe" ] || fail "$program was not installed"
    [ -f "$root/share/man/man1/$program.1.gz" ] || fail "the manual page of $program is missing"

    trace="$work/$program.trace"
    out="$work/$program.out"
    env -u LD_LIBRARY_PATH ZEK_SIM_TRACE="$trace" ZEK_SIM_STATE="$work/$program.state" \
        ZEK_SIM_CONFIG= "$exe" -b >"$out"
    cmp "$out" "$expected" || fail "$program's output differs from $expected"
    grep -q '^fnQRT_CloseDevice(2) -> 0$' "$trace" || fail "$program's library wrote no trace"

    # The dynamic loader resolves the library inside the moved tree...
    library=$(env -u LD_LIBRARY_PATH ldd "$exe" | sed -n 's/^[[:space:]]*\(libZEK_dps[^ ]*\) => \([^ ]*\).*/\2/p')
    case "$library" in
        "$root"/*) ;;
        *) fail "$program loads its library from '$library', not from the installed tree" ;;
    esac
    # ...unless LD_LIBRARY_PATH names another library of the same name.
    mkdir -p "$work/other"
    cp "$library" "$work/other/"
    replaced=$(LD_LIBRARY_PATH="$work/other" ldd "$exe" | sed -n 's/^[[:space:]]*libZEK_dps[^ ]* => \([^ ]*\).*/\1/p')
    [ "$replaced" = "$work/other/$(basename "$library")" ] ||
        fail "LD_LIBRARY_PATH does not replace $program's library (got '$replaced')"
    rm -rf "$work/other"
done
# The simulator's README and its examples, as installed, run as documented.
docs="$root/share/doc/ostrel-phase-shifter-test"
[ -f "$docs/README.simulator.md" ] || fail "the simulator's README was not installed"
out=$(env -u LD_LIBRARY_PATH ZEK_SIM_STATE="$work/docs.state" \
      ZEK_SIM_CONFIG="$docs/examples/lab-bench.cfg" "$root/bin/QRTTest_64" -b)
grep -qx 'InitDevice returned 1f' <<<"$out" || fail "the installed lab-bench.cfg does not run"
echo "check_install: both installed programs run against the installed simulator"
