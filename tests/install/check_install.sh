#!/usr/bin/env bash
# The installed programs load the device library the system's search finds, never the
# simulator installed beside them; qrt-sim runs them on the simulator, and on nothing else,
# naming the package of a program that is not there. The simulator reached without qrt-sim
# says so in one line; through it, nothing.
# Checked on two trees: `cmake --install` staged and moved elsewhere, and the contents of
# the Debian packages that cpack makes of the same build.
# Usage: check_install.sh BUILD_DIR EXPECTED_OUTPUT NULL64_LIBRARY NULL32_LIBRARY
# (the NULL libraries: a C-only stand-in for the maker's, under the maker's file names)
# Exit status 77, the reason on the last line, where the system's search finds a device
# library of its own (a maker's installed with ldconfig): the programs cannot be shown not to
# start without one, and are not started on it; everything else is checked.
set -euo pipefail
build=$1
expected=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
null64=$(cd "$(dirname "$3")" && pwd)
null32=$(cd "$(dirname "$4")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check_install: $*" >&2; exit 1; }

# loaded_from PROGRAM [FOLDER]: where the dynamic loader finds the program's device library
# with FOLDER alone on LD_LIBRARY_PATH, or with none ("not" for nowhere). ldd only maps the
# libraries: it runs no code of theirs.
loaded_from() {
    env -u LD_LIBRARY_PATH ${2:+LD_LIBRARY_PATH="$2"} ldd "$1" |
        sed -n 's/^[[:space:]]*libZEK_dps[^ ]* => \([^ ]*\).*/\1/p'
}
system_library=

# check_tree ROOT: ROOT holds bin/, lib/ and share/ of an installed tree.
check_tree() {
    local root=$1 program null library exe out err trace found
    [ -x "$root/bin/qrt-sim" ] || fail "qrt-sim is not in $root/bin"
    [ -x "$root/bin/qrt-check" ] || fail "qrt-check is not in $root/bin"
    for page in qrt-sim qrt-check; do
        [ -f "$root/share/man/man1/$page.1.gz" ] || fail "the manual page of $page is missing"
    done
    out=$("$root/bin/qrt-sim" --version)
    [ "$out" = "qrt-sim $version" ] || fail "qrt-sim --version printed '$out'"
    for program in QRTTest_64:libZEK_dps64.so QRT_Test:libZEK_dps.so; do
        library=${program#*:}
        program=${program%%:*}
        package=qrttest-64
        [ "$program" = QRT_Test ] && package=qrt-test
        exe=$root/bin/$program
        null=$null64
        [ "$program" = QRT_Test ] && null=$null32
        [ -x "$exe" ] || fail "$program is not in $root/bin"
        [ -f "$root/share/man/man1/$program.1.gz" ] || fail "the manual page of $program is missing"

        # No device library on the search path: the program does not start, and the
        # loader says why. Where the system's folders hold one, the program would run on
        # it: that one is named, and the program is not started.
        found=$(loaded_from "$exe")
        if [ "$found" != not ]; then
            case ", $system_library, " in
                *", $found, "*) ;;
                *) system_library="${system_library:+$system_library, }$found" ;;
            esac
        else
            if err=$(env -u LD_LIBRARY_PATH "$exe" -b 2>&1 >/dev/null); then
                fail "$exe started without a device library"
            fi
            grep -q "$library: cannot open shared object file" <<<"$err" ||
                fail "$exe without a device library says '$err'"
        fi

        # A maker's library on the search path is the one it loads.
        found=$(loaded_from "$exe" "$null")
        [ "$found" = "$null/$library" ] ||
            fail "$exe loads '$found', not $library from LD_LIBRARY_PATH ($null)"
        out=$(LD_LIBRARY_PATH=$null QRT_NULL_DEVICES=3 "$exe" -b)
        grep -qx 'Device 3 is an NULL-DEVICE ' <<<"$out" ||
            fail "$exe with the stand-in library on LD_LIBRARY_PATH printed: $out"

        # qrt-sim runs it on the installed simulator, even with another library first on
        # the search path, and the simulator says nothing of itself.
        trace=$work/$program.trace
        for path in "" "$null"; do
            rm -f "$trace"
            out=$(env -u QRT_SIM_LAUNCHER LD_LIBRARY_PATH=$path ZEK_SIM_TRACE="$trace" \
                  ZEK_SIM_STATE="$work/state" ZEK_SIM_CONFIG= "$root/bin/qrt-sim" "$program" \
                  -b 2>"$work/err")
            [ "$out" = "$(cat "$expected")" ] && [ ! -s "$work/err" ] ||
                fail "qrt-sim $program (LD_LIBRARY_PATH='$path') printed: $out" \
                     "and on stderr: $(cat "$work/err")"
            grep -q '^fnQRT_CloseDevice(2) -> 0$' "$trace" ||
                fail "qrt-sim $program did not run on the simulator"
        done

        # The simulator's folder put on the search path by hand: the program runs on it, and
        # the simulator says in one line that it is the simulator.
        local folder
        folder=$(dirname "$(find "$root" -name "$library" -print -quit)")
        out=$(env -u QRT_SIM_LAUNCHER LD_LIBRARY_PATH="$folder" ZEK_SIM_STATE="$work/state" \
              ZEK_SIM_CONFIG= "$exe" -b 2>"$work/err")
        [ "$out" = "$(cat "$expected")" ] || fail "$exe on the simulator by hand printed: $out"
        [ "$(wc -l <"$work/err")" -eq 1 ] &&
            grep -q "^ZEK simulator: this is the simulator, not the maker's library" "$work/err" ||
            fail "$exe on the simulator by hand said on stderr: $(cat "$work/err")"

        # Without the program, qrt-sim names its package.
        mv "$exe" "$exe.gone"
        if out=$("$root/bin/qrt-sim" "$program" -b 2>&1); then
            fail "qrt-sim ran $program, which is not there"
        fi
        mv "$exe.gone" "$exe"
        [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "is not installed beside qrt-sim" <<<"$out" &&
            grep -q "its package is ostrel-${package}\b" <<<"$out" ||
            fail "qrt-sim without $program said: $out"
    done
    # The simulator's README and its examples, as installed, run as documented.
    local docs="$root/share/doc/ostrel-phase-shifter-test"
    [ -f "$docs/README.simulator.md" ] || fail "the simulator's README was not installed"
    out=$(env -u LD_LIBRARY_PATH ZEK_SIM_STATE="$work/state" \
          ZEK_SIM_CONFIG="$docs/examples/lab-bench.cfg" "$root/bin/qrt-sim" QRTTest_64 -b)
    grep -qx 'InitDevice returned 1f' <<<"$out" || fail "the installed lab-bench.cfg does not run"

    # Without the simulator, qrt-sim runs nothing, not even the library first on the path.
    local simulator
    simulator=$(dirname "$(find "$root" -name libZEK_dps64.so -print -quit)")
    [ -d "$simulator" ] && [ "$simulator" != . ] || fail "no simulator in $root"
    mv "$simulator" "$simulator.gone"
    if out=$(LD_LIBRARY_PATH=$null "$root/bin/qrt-sim" QRTTest_64 -b 2>"$work/err"); then
        fail "qrt-sim ran without the simulator"
    fi
    [ -z "$out" ] && grep -q 'nothing was run' "$work/err" ||
        fail "qrt-sim without the simulator printed '$out' and '$(cat "$work/err")'"
    mv "$simulator.gone" "$simulator"
}

# cmake --install, the tree then moved: qrt-sim finds the simulator relative to itself.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/qrt >/dev/null
mv "$work/stage/opt/qrt" "$work/moved"
check_tree "$work/moved"
echo "check_install: the installed tree loads the library on the search path; qrt-sim, the simulator"

# The Debian package's contents.
if command -v dpkg-deb >/dev/null; then
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null
    # The three packages unpacked together: the shared one and each program's.
    for deb in "$work"/deb/*.deb; do
        dpkg-deb -x "$deb" "$work/unpacked"
    done
    check_tree "$work/unpacked/usr"
    echo "check_install: so do the Debian packages'"
elif [ "${CI:-}" = true ]; then
    fail "dpkg-deb is missing"
else
    echo "check_install: dpkg-deb not installed, the Debian package not checked"
fi
if [ -n "$system_library" ]; then
    echo "check_install: skipped: that the programs do not start without a device library:" \
         "the system's library search finds $system_library"
    exit 77
fi
