#!/usr/bin/env bash
# Nothing the tests or `make run` start reaches a device library but the build's own, whatever
# the environment holds. A recording stand-in for the maker's library (recording_device.c,
# which appends a line to RECORD for every load and every call) is put first on
# LD_LIBRARY_PATH and, in a private mount namespace, into the system's library search as
# ldconfig installs a library (its folder first in a cache bound over /etc/ld.so.cache).
# Each arrangement is first shown to reach the stand-in (a program without run path, or one
# of the build's started directly, answers from it); then `make run` and the whole suite
# but these tests run in it, and the stand-in must have recorded nothing.
# Usage: check_isolation.sh BUILD_DIR SOURCE_DIR MAKER_DIR RECORD
# Exit status 77, the reason on the last line, where no private mount namespace can be made
# (after the LD_LIBRARY_PATH arrangement has passed): the machine cannot give that situation,
# which no installed tool would change, so it is a skip under CI=true too.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) maker=$(cd "$3" && pwd) record=$4
stage=${5:-}
if [ -z "$stage" ]; then
    QRT_ISOLATION_WORK=$(mktemp -d)
    export QRT_ISOLATION_WORK
    trap 'rm -rf "$QRT_ISOLATION_WORK"' EXIT
fi
work=$QRT_ISOLATION_WORK

fail() { echo "check_isolation: $*" >&2; exit 1; }

# recorded WHAT: fails when the stand-in has recorded anything, showing the first lines.
recorded() {
    if [ -s "$record" ]; then
        fail "$1 reached the maker's stand-in $maker: $(wc -l <"$record") lines recorded," \
             "the first: $(head -5 "$record" | tr '\n' ' ')"
    fi
}

# reaches_stand_in WHAT PROGRAM...: the program, run with -b, answers from the stand-in.
reaches_stand_in() {
    local what=$1 out
    shift
    rm -f "$record"
    out=$("$@" -b 2>&1) || true
    grep -qx 'Device 1 is an RECORDING-STAND-IN ' <<<"$out" && [ -s "$record" ] ||
        fail "the stand-in is not reached by $what, so this test would prove nothing: $out"
    rm -f "$record"
}

# The suite, but these tests, with the environment as it is: its own log, so that the log of
# the run this test is part of stays that run's.
run_suite() {
    local suite=$work/suite
    mkdir "$suite"
    echo "subdirs(\"$build\")" >"$suite/CTestTestfile.cmake"
    local status=0
    (cd "$suite" && ctest -E '^isolation_' -j 4 --output-on-failure >"$suite/out" 2>&1) ||
        status=$?
    grep -E '^[0-9]+% tests passed|\*\*\*(Skipped|Not Run)|\*\*\*Failed|Timeout' \
        "$suite/out" || true
    # Why each skipped test skipped: its last line.
    grep -h 'skipped: ' "$suite/Testing/Temporary/LastTest.log" || true
    if [ "$status" -ne 0 ]; then
        cat "$suite/out" >&2
        rm -rf "$suite"
        fail "the suite fails with $1"
    fi
    rm -rf "$suite"
    recorded "the suite, with $1,"
}

# make_run WITH: make run, with the stand-in where WITH says, runs on the build's simulator.
make_run() {
    local out
    out=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL ZEK_SIM_CONFIG= ZEK_SIM_TRACE= \
          ZEK_SIM_STATE= make -s -C "$source" run BUILD_DIR="$build" ARGS=-b 2>&1) ||
        fail "make run with $1 failed: $out"
    grep -qx 'Device 1 is an ODPS-6G360 ' <<<"$out" ||
        fail "make run with $1 did not run on the simulator: $out"
    recorded "make run, with $1,"
}

# In the private mount namespace: the stand-in's folder first in the system's search, as
# ldconfig would have it after an install, shown to be found there by the installed programs
# (no run path); then make run and the suite.
in_system_search() {
    DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/qrt >/dev/null
    for program in QRTTest_64 QRT_Test; do
        reaches_stand_in "the installed $program, from the system's search" \
            env -u LD_LIBRARY_PATH "$work/stage/opt/qrt/bin/$program"
    done
    local with="the stand-in first on LD_LIBRARY_PATH and in the system's search"
    export LD_LIBRARY_PATH=$maker${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    make_run "$with"
    run_suite "$with"
    echo "check_isolation: make run and the suite with $with (a private mount namespace):" \
         "no call recorded"
}

if [ "$stage" = --inside ]; then
    printf '%s\ninclude /etc/ld.so.conf\n' "$maker" >"$work/ld.so.conf"
    ldconfig -X -f "$work/ld.so.conf" -C "$work/ld.so.cache" 2>/dev/null ||
        fail "ldconfig cannot write a cache naming $maker"
    mount --bind "$work/ld.so.cache" /etc/ld.so.cache
    if [ -n "${QRT_ISOLATION_USER:-}" ]; then
        # Back to the caller's own user, without privileges, the mount kept.
        exec unshare --user --map-user="${QRT_ISOLATION_USER%:*}" \
            --map-group="${QRT_ISOLATION_USER#*:}" "$0" "$1" "$2" "$3" "$4" --as-user
    fi
    in_system_search
    exit 0
fi
if [ "$stage" = --as-user ]; then
    in_system_search
    exit 0
fi

rm -f "$record"
# The build's programs started directly take LD_LIBRARY_PATH first, as documented: the way
# to try the maker's library from a build tree.
for program in QRTTest_64 QRT_Test; do
    reaches_stand_in "$build/app/$program with the stand-in on LD_LIBRARY_PATH" \
        env LD_LIBRARY_PATH="$maker" "$build/app/$program"
done
LD_LIBRARY_PATH=$maker make_run "the stand-in on LD_LIBRARY_PATH"
echo "check_isolation: make run with the stand-in on LD_LIBRARY_PATH: the simulator"

# program_records WHAT: fails when a program of ours loaded the stand-in or called it; a
# preloaded stand-in is loaded by the shell and make too, which call nothing.
program_records() {
    local found
    found=$(grep -sE '^fnQRT_|^loaded by (QRTTest_64|QRT_Test)' "$record" || true)
    [ -z "$found" ] || fail "$1 reached the maker's stand-in $maker:" \
        "$(wc -l <<<"$found") lines recorded, the first: $(head -5 <<<"$found" | tr '\n' ' ')"
    rm -f "$record"
}

# A preloaded stand-in answers a program's calls before any library it loads. qrt-sim and
# make run leave LD_PRELOAD out, saying so.
for program in QRTTest_64:libZEK_dps64.so QRT_Test:libZEK_dps.so; do
    preload=$maker/${program#*:}
    program=${program%%:*}
    reaches_stand_in "$build/app/$program with the stand-in in LD_PRELOAD" \
        env LD_PRELOAD="$preload" "$build/app/$program"
    out=$(env LD_PRELOAD="$preload" ZEK_SIM_CONFIG= ZEK_SIM_STATE="$work/state" \
          "$build/packaging/qrt-sim" "$program" -b 2>&1) || fail "qrt-sim $program failed: $out"
    grep -qx 'Device 1 is an ODPS-6G360 ' <<<"$out" && grep -q '^qrt-sim: LD_PRELOAD' <<<"$out" ||
        fail "qrt-sim $program with the stand-in in LD_PRELOAD did not say it left it out" \
             "and run on the simulator: $out"
    program_records "qrt-sim $program, with the stand-in in LD_PRELOAD,"
done
out=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL LD_PRELOAD="$maker/libZEK_dps64.so" \
      ZEK_SIM_CONFIG= ZEK_SIM_STATE="$work/state" \
      make -s -C "$source" run BUILD_DIR="$build" ARGS=-b 2>&1) ||
    fail "make run with the stand-in in LD_PRELOAD failed: $out"
grep -qx 'Device 1 is an ODPS-6G360 ' <<<"$out" ||
    fail "make run with the stand-in in LD_PRELOAD did not run on the simulator: $out"
program_records "make run, with the stand-in in LD_PRELOAD,"
echo "check_isolation: qrt-sim and make run with the stand-in in LD_PRELOAD: the simulator"

# A tree whose path holds ':' or ';', where the loader splits the search path: the
# simulator's entry would name other folders, and the search would go on to the stand-in
# after it. Its qrt-sim runs nothing, and a build there runs no test.
for mark in : ';'; do
    tree="$work/tree${mark}here"
    cmake --install "$build" --prefix "$tree" >/dev/null
    reaches_stand_in "the installed QRTTest_64 with LD_LIBRARY_PATH '$tree/lib/...:$maker'" \
        env LD_LIBRARY_PATH="$tree/lib/ostrel-qrt/simulator:$maker" "$tree/bin/QRTTest_64"
    status=0
    out=$(LD_LIBRARY_PATH=$maker "$tree/bin/qrt-sim" QRTTest_64 -b 2>&1) || status=$?
    [ "$status" -eq 127 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "holds ':' or ';'" <<<"$out" ||
        fail "qrt-sim in '$tree' exited $status, printing: $out"
    program_records "qrt-sim in '$tree'"
    rm -rf "$tree"
done
status=0
out=$(cmake -S "$source" -B "$work/build:here" 2>&1) || status=$?
[ "$status" -ne 0 ] && grep -q "holds ':' or ';'" <<<"$out" ||
    fail "configuring a build in '$work/build:here' exited $status: $out"
rm -rf "$work/build:here"
echo "check_isolation: qrt-sim in a folder holding ':' or ';' runs nothing; a build there is refused"

# The system's search: in a private mount namespace, entered as root, or as a user mapped
# to root for the mounts and then back to that user.
inside=(unshare --mount)
if [ "$(id -u)" -ne 0 ]; then
    inside=(env QRT_ISOLATION_USER="$(id -u):$(id -g)" unshare --map-root-user --mount)
fi
if why=$("${inside[@]}" true 2>&1) && command -v ldconfig >/dev/null &&
   [ -f /etc/ld.so.cache ]; then
    "${inside[@]}" "$0" "$build" "$source" "$maker" "$record" --inside
    exit 0
fi
command -v ldconfig >/dev/null || why="ldconfig is missing"
[ -f /etc/ld.so.cache ] || why="the system has no /etc/ld.so.cache"
LD_LIBRARY_PATH=$maker${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} run_suite \
    "the stand-in first on LD_LIBRARY_PATH"
echo "check_isolation: the stand-in first on LD_LIBRARY_PATH recorded no call"
why="no private mount namespace for the system's search (${why:-unknown}): $(uname -r)"
echo "check_isolation: skipped: the stand-in in the system's library search: $why"
exit 77
