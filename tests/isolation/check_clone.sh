#!/usr/bin/env bash
# A clone's first run as README.md shows it: the build tree's qrt-sim is executable as
# configured, and the clone's form of the README's first sample command runs, as written,
# from the clone's top folder, on the build's simulator even with another library first on
# LD_LIBRARY_PATH (the benchmarks' do-nothing one, whose devices the sample does not show),
# and prints the sample's lines.
# Usage: check_clone.sh BUILD_DIR SOURCE_DIR OTHER_LIBRARY_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) other=$(cd "$3" && pwd)

fail() { echo "check_clone: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$build/packaging/qrt-sim" ] || fail "$build/packaging/qrt-sim is not executable"

# The sample's heading, its command in a clone, and the sample's lines up to the next fence.
readme=$source/README.md
command=$(sed -n '/^## What a run prints/,/^```text/p' "$readme" | tr '\n' ' ' |
          grep -o 'in a clone, *once built, *`build/packaging/qrt-sim [^`]*`' |
          sed 's/.*`\(.*\)`/\1/') || true
[ -n "$command" ] || fail "README.md's sample names no clone form of its command"
sed -n '/^## What a run prints/,/^## /p' "$readme" | sed -n '/^```text/,/^```$/p' |
    sed '1d;$d' >"$work/sample"

# The clone's top folder: build/ is the tree under test, and nothing else is there.
mkdir "$work/clone" "$work/home"
ln -s "$build" "$work/clone/build"
out=$(cd "$work/clone" && env -u ZEK_SIM_CONFIG -u ZEK_SIM_TRACE -u ZEK_SIM_STATE \
      -u XDG_STATE_HOME HOME="$work/home" LD_LIBRARY_PATH="$other" sh -c "$command" 2>&1) ||
    fail "'$command' failed: $out"
# Each of the sample's lines, in order, where "..." leaves some out.
rest=$out
while IFS= read -r line; do
    [ "$line" = ... ] && continue
    case $rest in
        *"$line"*) rest=${rest#*"$line"} ;;
        *) fail "'$command' does not print the sample's line '$line' in order: $out" ;;
    esac
done <"$work/sample"
echo "check_clone: $command prints README.md's sample, on the build's simulator"

# A tree where make run built only QRTTest_64: the build's qrt-sim says that QRT_Test is not
# built, and how to build it.
mkdir -p "$work/partial/packaging" "$work/partial/app" "$work/partial/simulator"
cp "$build/packaging/qrt-sim" "$work/partial/packaging/"
cp "$build/simulator/libZEK_dps64.so" "$build/simulator/libZEK_dps.so" "$work/partial/simulator/"
cp "$build/app/QRTTest_64" "$work/partial/app/"
status=0
out=$("$work/partial/packaging/qrt-sim" QRT_Test -b 2>&1) || status=$?
[ "$status" -eq 127 ] && [ "$(wc -l <<<"$out")" -eq 1 ] &&
    grep -q "app/QRT_Test is not built; nothing was run (cmake --build .* builds both" <<<"$out" ||
    fail "the build's qrt-sim without QRT_Test exited $status: $out"
echo "check_clone: the build's qrt-sim names a program not built: $out"
