#!/usr/bin/env bash
# What the built and the installed programs need at run time, read with readelf: no library
# but their device library and the C library (and libm, should it ever be needed). A built
# program's run path holds absolute entries only (an empty or relative entry means the
# working directory, and $ORIGIN costs every start a read of /proc/self/exe); an installed
# one has none, so the system's search finds the device library. Both must also run
# unharmed from a directory holding files named like every library they could load.
# Usage: check_runtime.sh BUILD_DIR EXPECTED_OUTPUT
set -euo pipefail
build=$(cd "$1" && pwd)
expected=$2

fail() { echo "check_runtime: $*" >&2; exit 1; }
if ! command -v readelf >/dev/null; then
    [ "${CI:-}" = true ] && fail "readelf is missing (Debian: binutils)"
    echo "check_runtime: skipped: readelf is not installed (Debian: binutils)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/qrt >/dev/null
installed="$work/stage/opt/qrt"

# dynamic_entries FILE TAGS: the values of the file's dynamic entries of those tags (an
# extended regular expression), one a line.
dynamic_entries() {
    readelf -d "$1" | sed -En "s/^.*\((${2})\).*\[(.*)\]\$/\2/p"
}

# check_program FILE LIBRARY WHERE: WHERE is "build" or "installed".
check_program() {
    local exe=$1 library=$2 where=$3 entry
    [ -f "$exe" ] || fail "$exe is missing"
    local needed
    needed=$(dynamic_entries "$exe" NEEDED)
    grep -qx "$library" <<<"$needed" || fail "$exe does not load $library"
    while read -r entry; do
        case $entry in
            "$library" | libc.so.6 | libm.so.6) ;;
            *) fail "$exe needs $entry at run time (needed: $(echo $needed))" ;;
        esac
    done <<<"$needed"

    local paths
    paths=$(dynamic_entries "$exe" 'RUNPATH|RPATH')
    if [ "$where" = installed ]; then
        [ -z "$paths" ] || fail "the installed $exe has the run path '$paths'"
        return
    fi
    [ -n "$paths" ] || fail "$exe has no run path"
    # An empty entry (a leading, doubled or trailing colon) is as relative as "lib".
    local rest=$paths:
    while [ -n "$rest" ]; do
        entry=${rest%%:*}
        rest=${rest#*:}
        case $entry in
            /*) ;;
            *) fail "$exe has the run path '$paths', whose entry '$entry' is not absolute" ;;
        esac
    done
}

decoys="$work/decoys"
mkdir "$decoys"
for program in QRTTest_64:libZEK_dps64.so QRT_Test:libZEK_dps.so; do
    name=${program%%:*}
    library=${program#*:}
    check_program "$build/app/$name" "$library" build
    # The built program loads the build's simulator, with no setting.
    loaded=$(env -u LD_LIBRARY_PATH ldd "$build/app/$name" |
             sed -n "s/^[[:space:]]*$library => \([^ ]*\).*/\1/p")
    [ "$loaded" = "$build/simulator/$library" ] ||
        fail "$build/app/$name loads '$loaded', not the build's simulator"
    check_program "$installed/bin/$name" "$library" installed
    # Empty files under the names the loader would take from the working directory, had
    # the run path an entry that means it: such a file stops the program at load time.
    for decoy in "$library" libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1; do
        : >"$decoys/$decoy"
    done
    # The installed program runs there on the simulator through its launcher.
    for run in "$build/app/$name" "$installed/bin/qrt-sim $name"; do
        out=$(cd "$decoys" && env -u LD_LIBRARY_PATH ZEK_SIM_STATE="$work/$name.state" \
              ZEK_SIM_CONFIG= ZEK_SIM_TRACE= $run -b) ||
            fail "$run does not start in a directory holding files named like its libraries"
        rm -f "$work/$name.state"
        [ "$out" = "$(cat "$expected")" ] ||
            fail "$run's output in that directory differs from $expected"
    done
done
echo "check_runtime: both programs, built and installed, need only their device library and" \
     "the C library; built, they find it by an absolute run path, installed, by the system's search"
