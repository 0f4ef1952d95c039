#!/usr/bin/env python3
"""The simulator's changing Set under Wine against its floor, the plain Win32 replace of the
same bytes (CreateFileW, WriteFile, CloseHandle, MoveFileExW): the Linux system calls each
makes, as strace -f counts them, and the median time of one, taken in turn in one run so that
both meet the same load.

    python3 bench/bench_wine.py --build build-win64 [--records 64] [--rounds 300]

bench/wine_set.c is built with the MinGW-w64 compiler and run in the build's Wine prefix
(scripts/wine-run); the calls are counted between the two lines it writes around one Set, or
one replace, on a state file of --records records written just before, and only those of the
thread that writes them (not the wineserver's, should it start under the trace). Both name the
state file alike, "state" in the folder they run in: Wine resolves a Unix path such as
/tmp/x/state through more calls than a Windows one. --dll measures another build of the DLL,
as before a change.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MARK = re.compile(r'^(\d+)\s+write\(\d+, "(begin|end)\\n"')


def wine(args, prefix, directory, env, trace=None):
    command = [str(ROOT / "scripts" / "wine-run"), str(prefix)] + args
    if trace:
        command = ["strace", "-f", "-qq", "-o", str(trace)] + command
    done = subprocess.run(command, cwd=directory, env=env, capture_output=True, text=True,
                          timeout=600)
    if done.returncode != 0:
        sys.exit(f"bench_wine: {' '.join(args)}: exit status {done.returncode}: {done.stderr}")
    return done.stdout


def calls_between_marks(trace):
    """The system calls of the marking thread between its lines "begin" and "end", by name."""
    lines = [line for line in Path(trace).read_text().splitlines()
             if "resumed>" not in line and "+++" not in line and "---" not in line]
    marks = [i for i, line in enumerate(lines) if MARK.match(line)]
    if len(marks) != 2:
        sys.exit(f"bench_wine: {trace}: {len(marks)} marks, not 2")
    thread = MARK.match(lines[marks[0]]).group(1)
    inside = [line for line in lines[marks[0] + 1:marks[1]] if line.split(None, 1)[0] == thread]
    return collections.Counter(line.split(None, 1)[1].split("(")[0] for line in inside)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-win64", help="the mingw-x86_64 build tree")
    parser.add_argument("--dll", help="the DLL to measure (default: the build's)")
    parser.add_argument("--records", type=int, default=64, help="devices in the state file")
    parser.add_argument("--rounds", type=int, default=300, help="timed Sets and replaces")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    dll = Path(args.dll or build / "bin" / "ZEK_dps64.dll").resolve()
    prefix = build / "wineprefix"
    for tool in ("strace", "x86_64-w64-mingw32-gcc"):
        if not shutil.which(tool):
            sys.exit(f"bench_wine: {tool} not found")
    with tempfile.TemporaryDirectory(prefix="bench-wine-") as directory:
        program = Path(directory, "wine_set.exe")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-static", "-o", str(program),
                        str(ROOT / "bench" / "wine_set.c")], check=True)
        # Beside the program, which the simulator serves only there.
        dll = Path(shutil.copy(dll, directory))
        state = Path(directory, "state")
        Path(directory, "cfg").write_text(f"devices = {args.records}\n")
        env = dict(os.environ, ZEK_SIM_STATE="state", ZEK_SIM_CONFIG="cfg",
                   WINEDEBUG="-all")
        env.pop("ZEK_SIM_TRACE", None)
        wine([str(program), "set", str(dll), "1"], prefix, directory, env)  # the prefix started
        counts = {}
        for kind, target in (("set", dll), ("replace", state.name)):
            trace = Path(directory, f"{kind}.strace")
            wine([str(program), kind, str(target), "1"], prefix, directory, env, trace)
            counts[kind] = calls_between_marks(trace)
        # A Set and a replace in turn, the replaces of a copy ("floor") of the state file.
        medians = wine([str(program), "both", str(dll), state.name, "floor", str(args.rounds)],
                       prefix, directory, env).split()[-2:]
        times = {"set": float(medians[0]), "replace": float(medians[1])}
        size = state.stat().st_size
    total = {kind: sum(c.values()) for kind, c in counts.items()}
    print(f"Under Wine, a state file of {args.records} records ({size} bytes), {dll.name}:")
    print(f"  Linux system calls: changing Set {total['set']}, plain replace "
          f"{total['replace']} ({total['set'] / total['replace']:.2f}x)")
    for kind in ("set", "replace"):
        top = ", ".join(f"{n} {name}" for name, n in counts[kind].most_common(8))
        print(f"    {kind}: {top}")
    print(f"  median time: changing Set {times['set']:.0f} us, plain replace "
          f"{times['replace']:.0f} us ({times['set'] / times['replace']:.2f}x)")


if __name__ == "__main__":
    main()
