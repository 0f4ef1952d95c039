#!/usr/bin/env python3
"""Counts the program's own heap blocks with valgrind's DHAT.

The program's own heap use is a copy of each argument, never two alive at once, and the C
library's buffer of standard output: at most one block per argument and one buffer,
whatever the number of devices. The program runs against the device library of
bench/null_device.c, which allocates nothing, so every block made under main is the
program's; the blocks made while the libraries load and unload, outside main, are counted
apart and shown. The same command line of many arguments runs with 2 and 64 devices.

    program_heap.py --program build/app/QRTTest_64 --rules wide --library-dir build/bench/null64

Exit status: 0 passed, 1 failed, 77 when valgrind is missing or cannot start the program
(under CI=true those fail too).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Every option once, then the phase set forty times over.
ARGUMENTS = (["-b", "-d", "2", "-f", "2.45e9", "-s", "10", "-e", "80", "-a", "2", "-c", "3",
              "-t", "50", "-r", "60", "-i", "70", "-h", "80", "-g", "17", "-x", "1",
              "-v", "3", "33", "-y"] + ["-p", "45"] * 40)
DEVICE_COUNTS = (2, 64)
STDOUT_BUFFER = "_IO_file_doallocate"  # where the C library allocates a stream's buffer


def skip_or_fail(reason, details=""):
    """The reason on the last line, where make test finds a skipped test's reason."""
    if details:
        print(details)
    if os.environ.get("CI") == "true":
        print(f"FAIL: {reason}")
        return 1
    print(f"skip: {reason}")
    return 77


def profile(program, library_dir, devices):
    """Runs the program under DHAT; returns its program points with their frame texts."""
    with tempfile.TemporaryDirectory(prefix="heap-") as directory:
        env = dict(os.environ, LD_LIBRARY_PATH=library_dir, QRT_NULL_DEVICES=str(devices))
        out = Path(directory, "dhat.json")
        done = subprocess.run(["valgrind", "--tool=dhat", f"--dhat-out-file={out}",
                               program] + ARGUMENTS, cwd=directory, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if done.returncode != 0 or not out.exists():
            return None, done.stderr.decode(errors="replace")
        data = json.loads(out.read_text())
    return [(pp, [data["ftbl"][f] for f in pp["fs"]]) for pp in data["pps"]], ""


def in_frames(frames, text):
    return any(text in frame for frame in frames)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rules", required=True, choices=["wide", "legacy"])
    parser.add_argument("--library-dir", required=True,
                        help="folder of a device library that allocates nothing")
    args = parser.parse_args(argv)
    if shutil.which("valgrind") is None:
        return skip_or_fail("valgrind is not installed (Debian: valgrind)")
    parse = "ParseCommandLine" if args.rules == "wide" else "ParseLegacyCommandLine"
    program = str(Path(args.program).resolve())

    problems = []
    own_counts = set()
    for devices in DEVICE_COUNTS:
        points, errors = profile(program, str(Path(args.library_dir).resolve()), devices)
        if points is None:
            if "Fatal error at startup" in errors:
                return skip_or_fail(f"valgrind cannot start {program} (a 32-bit program "
                                    f"needs libc6-dbg:i386)", errors[:2000])
            print(f"FAIL: valgrind's run of {program} failed:\n{errors[:4000]}")
            return 1
        copies = buffers = loader = 0
        others = []
        for point, frames in points:
            if not in_frames(frames, " main ("):
                loader += point["tbk"]
            elif in_frames(frames, STDOUT_BUFFER):
                buffers += point["tbk"]
            elif in_frames(frames, parse):
                copies += point["tbk"]
                if point["mbk"] != 1:
                    problems.append(f"{devices} devices: {point['mbk']} argument copies "
                                    f"alive at once from {frames[1]}")
            else:
                others.append(f"{point['tbk']} block(s) from " + " <- ".join(frames[1:6]))
        print(f"{devices} devices: the program's own blocks: {copies} for the copies of "
              f"{len(ARGUMENTS)} arguments, {buffers} output buffer; outside main: {loader}")
        if copies > len(ARGUMENTS):
            problems.append(f"{devices} devices: {copies} blocks for argument copies, more "
                            f"than one for each of the {len(ARGUMENTS)} arguments")
        if buffers != 1:
            problems.append(f"{devices} devices: {buffers} output buffers, expected 1")
        problems += [f"{devices} devices: {other}" for other in others]
        own_counts.add(copies + buffers + len(others))
    if len(own_counts) != 1:
        problems.append(f"the program's own block count changes with the device count: "
                        f"{sorted(own_counts)}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
