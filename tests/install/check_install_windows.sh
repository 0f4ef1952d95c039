#!/usr/bin/env bash
# The installed Windows tree, as the ZIP holds it, run under the emulator (Wine): the
# program at the top loads the DLL put beside it and does not start without one; qrt-sim.cmd
# runs the simulated copy in simulator\, and nothing when that is not complete. The program
# at the top that reaches the simulator's DLL all the same (from inside simulator\, or with
# that folder on PATH) is refused: no device, and one line naming qrt-sim.cmd; with the DLL
# copied beside it, it gets the simulated devices and one line saying they are. The ZIP's
# qrt-check.cmd is there too.
# Usage: check_install_windows.sh BUILD_DIR PROGRAM DLL EXPECTED_OUTPUT STAND_IN_DLL EMULATOR...
set -euo pipefail
build=$1 program=$2 dll=$3 expected=$4 standin=$5
shift 5
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_install_windows: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/tree" >/dev/null
cd "$work/tree"
for file in "$program.exe" qrt-sim.cmd qrt-check.cmd README.txt "simulator/$program.exe" "simulator/$dll"; do
    [ -f "$file" ] || fail "the tree lacks $file"
done
[ ! -e "$dll" ] || fail "a $dll lies beside the program at the top"
export ZEK_SIM_STATE="$work/state" ZEK_SIM_CONFIG= ZEK_SIM_TRACE=

# No DLL beside it: the program does not start.
if out=$("${emulator[@]}" "$program.exe" -b 2>/dev/null); then
    fail "$program.exe started without $dll, on a library that printed: $out"
fi
[ -z "$out" ] || fail "$program.exe without $dll printed: $out"

# qrt-sim runs it on the simulator, the program's output as it is, and the simulator says
# nothing of itself, whatever the caller's environment held.
out=$(env -u QRT_SIM_LAUNCHER "${emulator[@]}" cmd /c qrt-sim.cmd -b 2>"$work/err" |
      tr -d '\r')
[ "$out" = "$(cat "$expected")" ] || fail "qrt-sim -b printed: $out"
[ ! -s "$work/err" ] || fail "qrt-sim -b said on stderr: $(cat "$work/err")"

# The simulator's DLL copied beside the program serves it, and says in one line each run
# that it is the simulator.
cp "simulator/$dll" "$dll"
for run in 1 2; do
    out=$(env -u QRT_SIM_LAUNCHER "${emulator[@]}" "$program.exe" -b 2>"$work/err" |
          tr -d '\r')
    [ "$out" = "$(cat "$expected")" ] || fail "$program.exe with the simulator's $dll beside" \
        "it printed: $out"
    err=$(tr -d '\r' <"$work/err")
    [ "$(wc -l <<<"$err")" -eq 1 ] &&
        grep -q "^ZEK simulator: this is the simulator, not the maker's library" <<<"$err" ||
        fail "$program.exe with the simulator's $dll beside it, run $run: stderr '$err'"
done
rm "$dll"

# The program at the top finding the simulator's DLL in its working directory, or on PATH
# (WINEPATH is Wine's addition to it): the simulator serves it no device, traces nothing,
# keeps no state, and says why in one line.
zero_devices=$(dirname "$expected")/zero_devices.out
for where in "working directory" PATH; do
    rm -f "$work/refused.trace" "$work/state"
    if [ "$where" = PATH ]; then
        out=$(cd "$work" && WINEPATH="Z:${work//\//\\}\\tree\\simulator" \
              ZEK_SIM_TRACE="$work/refused.trace" "${emulator[@]}" "$work/tree/$program.exe" \
              -b 2>"$work/err" | tr -d '\r')
    else
        out=$(cd simulator && ZEK_SIM_TRACE="$work/refused.trace" \
              "${emulator[@]}" "../$program.exe" -b 2>"$work/err" | tr -d '\r')
    fi
    [ "$out" = "$(cat "$zero_devices")" ] ||
        fail "$program.exe reaching the simulator's $dll from its $where printed: $out"
    err=$(tr -d '\r' <"$work/err")
    [ "$(wc -l <<<"$err")" -eq 1 ] && grep -q 'qrt-sim.cmd' <<<"$err" &&
        grep -q "^ZEK simulator: .*simulator.$dll is the simulator" <<<"$err" &&
        grep -qF "put the maker's $dll beside the program" <<<"$err" ||
        fail "$program.exe reaching the simulator's $dll from its $where: stderr '$err'"
    [ ! -e "$work/refused.trace" ] && [ ! -e "$work/state" ] ||
        fail "the simulator refusing $program.exe from its $where wrote a trace or a state file"
done

# The maker's DLL, here a do-nothing stand-in, beside the program is the one it loads.
cp "$standin" "$dll"
out=$(QRT_NULL_DEVICES=3 "${emulator[@]}" "$program.exe" -b | tr -d '\r')
grep -qx 'Device 3 is an NULL-DEVICE ' <<<"$out" || fail "$program.exe with $dll beside it printed: $out"
rm "$dll"

# Without the simulator's DLL, qrt-sim runs nothing.
rm "simulator/$dll"
if out=$("${emulator[@]}" cmd /c qrt-sim.cmd -b 2>"$work/err"); then
    fail "qrt-sim ran without the simulator"
fi
[ -z "$(tr -d '\r' <<<"$out")" ] && grep -q 'nothing was run' "$work/err" ||
    fail "qrt-sim without the simulator printed '$out' and '$(cat "$work/err")'"
echo "check_install_windows: $program.exe loads the DLL beside it; qrt-sim, the simulator"
