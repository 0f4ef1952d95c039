#!/usr/bin/env python3
"""The simulator's persistence figures: system calls of a run's first change, the time of a
changing Set against a plain replace of the same file, and changes per second of many writers
against one.

    python3 bench/bench_store.py --build build [--library other/libZEK_dps64.so]

System calls: strace -f of `QRTTest_64 -p P -b` with a trace, counted between the trace line
before fnQRT_SetPhaseAngle and its own; a run setting the phase it has is the floor. Times:
the library loaded in this process (ctypes) on a state file of 64 and of 1,024 records, each
changing Set against writing the same bytes to a new file and renaming it over. Writers:
processes each setting its own device for a fixed time, all started at once. --library (or
LD_LIBRARY_PATH for the program) measures another build of the library, as before a change.
"""

import argparse
import ctypes
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WRITE = re.compile(r'^\d+\s+write\(\d+, "fnQRT_')


def syscalls_of_set(program, directory, phase, env):
    """System calls between the trace line before fnQRT_SetPhaseAngle and its own."""
    out = Path(directory, "strace.txt")
    subprocess.run(["strace", "-f", "-qq", "-o", str(out), program, "-p", str(phase), "-b"],
                   cwd=directory, env=env, check=True, capture_output=True)
    lines = [line for line in out.read_text().splitlines()
             if "resumed>" not in line and "+++" not in line and "---" not in line]
    end = next(i for i, line in enumerate(lines)
               if WRITE.match(line) and '"fnQRT_SetPhaseAngle' in line)
    start = max(i for i in range(end) if WRITE.match(lines[i]))
    return end - start - 1, [line.split(None, 1)[1].split("(")[0] for line in lines[start + 1:end]]


def first_change(program):
    with tempfile.TemporaryDirectory(prefix="bench-store-") as directory:
        env = dict(os.environ, ZEK_SIM_STATE="state", ZEK_SIM_TRACE="trace")
        env.pop("ZEK_SIM_CONFIG", None)
        subprocess.run([program, "-p", "10", "-b"], cwd=directory, env=env, check=True,
                       capture_output=True)  # the file and its lock exist, as after any change
        same, _ = syscalls_of_set(program, directory, 10, env)
        changing, calls = syscalls_of_set(program, directory, 20, env)
        return same, changing, calls


def configure(state, devices):
    Path(state + ".cfg").write_text(f"devices = {devices}\n")


def library(path, state):
    """The simulator, loaded in this process, on the state file and the configuration beside."""
    os.environ["ZEK_SIM_STATE"] = state
    os.environ["ZEK_SIM_CONFIG"] = state + ".cfg"
    os.environ.pop("ZEK_SIM_TRACE", None)
    lib = ctypes.CDLL(path)
    lib.fnQRT_SetPhaseAngle.argtypes = [ctypes.c_uint32, ctypes.c_int32]
    return lib


def set_times(path, records, rounds):
    """Median µs of a changing Set, and of a plain replace of the same file."""
    with tempfile.TemporaryDirectory(prefix="bench-store-") as directory:
        state = os.path.join(directory, "state")
        configure(state, records)
        code = (
            "import ctypes, os, statistics, sys, time\n"
            "sys.path.insert(0, sys.argv[5])\n"
            "import bench_store\n"
            "lib = bench_store.library(sys.argv[1], sys.argv[2])\n"
            "for d in range(1, int(sys.argv[3]) + 1):\n"
            "    lib.fnQRT_SetPhaseAngle(d, 7)\n"
            "sets, plain = [], []\n"
            "text = open(sys.argv[2], 'rb').read()\n"
            "other = sys.argv[2] + '.plain'\n"
            "for i in range(int(sys.argv[4])):\n"
            "    t = time.perf_counter()\n"
            "    lib.fnQRT_SetPhaseAngle(1, 100 + i % 2)\n"
            "    sets.append(time.perf_counter() - t)\n"
            "    t = time.perf_counter()\n"
            "    fd = os.open(other + '.tmp', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
            "    os.write(fd, text)\n"
            "    os.close(fd)\n"
            "    os.rename(other + '.tmp', other)\n"
            "    plain.append(time.perf_counter() - t)\n"
            "print(statistics.median(sets) * 1e6, statistics.median(plain) * 1e6)\n")
        done = subprocess.run([sys.executable, "-c", code, path, state, str(records),
                               str(rounds), str(Path(__file__).parent)],
                              capture_output=True, text=True, check=True)
        set_us, plain_us = map(float, done.stdout.split())
        return set_us, plain_us


def writers(path, count, seconds):
    """Changes per second of count processes, each setting its own device for seconds."""
    with tempfile.TemporaryDirectory(prefix="bench-store-") as directory:
        state = os.path.join(directory, "state")
        configure(state, count)
        start = time.time() + 0.1 * count + 1.0  # once every writer has started
        code = (
            "import sys, time\n"
            "sys.path.insert(0, sys.argv[6])\n"
            "import bench_store\n"
            "lib = bench_store.library(sys.argv[1], sys.argv[2])\n"
            "device, start, seconds = int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[7])\n"
            "lib.fnQRT_GetNumDevices()\n"
            "while time.time() < start:\n"
            "    time.sleep(0.001)\n"
            "n = 0\n"
            "while time.time() < start + seconds:\n"
            "    lib.fnQRT_SetPhaseAngle(device, n % 300)\n"
            "    n += 1\n"
            "print(n)\n")
        processes = [subprocess.Popen([sys.executable, "-c", code, path, state, str(count),
                                       str(k), str(start), str(Path(__file__).parent),
                                       str(seconds)], stdout=subprocess.PIPE, text=True)
                     for k in range(1, count + 1)]
        total = sum(int(p.communicate()[0]) for p in processes)
        return total / seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--library", help="the simulator to load (default: the build's)")
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--writers", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=1.5)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    program = str(build / "app" / "QRTTest_64")
    path = args.library or str(build / "simulator" / "libZEK_dps64.so")

    print("| figure | measured | target |")
    print("|---|---|---|")
    if shutil.which("strace"):
        same, changing, calls = first_change(program)
        print(f"| system calls of a run's first change beyond one that changes nothing | "
              f"{changing - same} ({changing} against {same}) | at most 16 |")
        print(f"| the unchanged Set's calls | {same} | one stat |", file=sys.stderr)
        print("calls of the change: " + " ".join(calls), file=sys.stderr)
    else:
        print("strace not found: no system-call figure", file=sys.stderr)
    for records in (64, 1024):
        set_us, plain_us = set_times(path, records, args.rounds)
        print(f"| a changing Set, {records} records | {set_us:.0f} µs against {plain_us:.0f} µs "
              f"for a plain replace: {set_us / plain_us:.2f}x | at most 1.5x |")
    one = writers(path, 1, args.seconds)
    many = writers(path, args.writers, args.seconds)
    print(f"| changes per second, {args.writers} writers against one | {many:.0f} against "
          f"{one:.0f}: {100 * many / one:.0f} % | at least 85 % |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
