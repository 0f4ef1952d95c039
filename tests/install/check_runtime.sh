#!/usr/bin/env bash
# What the built and the installed programs need at run time, read with readelf: no library
# but their device library and the C library (and libm, should it ever be needed), and a
# run path without an empty or relative entry, since either means the working directory.
# Both must also run unharmed from a directory holding files named like every library they
# could load.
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
    [ -n "$paths" ] || fail "$exe has no run path"
    if [ "$where" = installed ]; then
        [ "$paths" = '$ORIGIN/../lib/ostrel-qrt' ] ||
            fail "the installed $exe has the run path '$paths', not \$ORIGIN/../lib/ostrel-qrt"
        return
    fi
    # An empty entry (a leading, doubled or trailing colon) is as relative as "lib".
    local rest=$paths:
    while [ -n "$rest" ]; do
        entry=${rest%%:*}
        rest=${rest#*:}
        case $entry in
            /* | '$ORIGIN' | '$ORIGIN'/*) ;;
            *) fail "$exe has the run path '$paths', whose entry '$entry' is relative" ;;
        esac
    done
}

decoys="$work/decoys"
mkdir "$decoys"
for program in QRTTest_64:libZEK_dps64.so QRT_Test:libZEK_dps.so; do
    name=${program%%:*}
    library=${program#*:}
    check_program "$build/app/$name" "$library" build
    check_program "$installed/bin/$name" "$library" installed
    # Empty files under the names the loader would take from the working directory, had
    # the run path an entry that means it: such a file stops the program at load time.
    for decoy in "$library" libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1; do
        : >"$decoys/$decoy"
    done
    for exe in "$build/app/$name" "$installed/bin/$name"; do
        out=$(cd "$decoys" && env -u LD_LIBRARY_PATH ZEK_SIM_STATE="$work/$name.state" \
              ZEK_SIM_CONFIG= ZEK_SIM_TRACE= "$exe" -b) ||
            fail "$exe does not start in a directory holding files named like its libraries"
        rm -f "$work/$name.state"
        [ "$out" = "$(cat "$expected")" ] ||
            fail "$exe's output in that directory differs from $expected"
    done
done
echo "check_runtime: both programs, built and installed, need only their device library and" \
     "the C library, and find them by absolute or \$ORIGIN paths"
