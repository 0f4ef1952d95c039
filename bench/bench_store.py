#!/usr/bin/env python3
"""The simulator's persistence figures: system calls of a run's first change, the time of a
changing Set against an exchange-and-unlink replace of the same bytes, on the disk and on
tmpfs, and many writers against one.

    python3 bench/bench_store.py --build build [--library other/libZEK_dps64.so]
    taskset -c 0,1 python3 bench/bench_store.py --build build     # held to two cores

System calls: strace -f of `QRTTest_64 -p P -b` with a trace, counted between the trace line
before fnQRT_SetPhaseAngle and its own; a run setting the phase it has is the floor. Times:
the library loaded in this process (ctypes) on a state file of 64 and of 1,024 records, each
changing Set against the same mechanism done by hand: the same bytes written to a new file,
swapped with the last one (renameat2 RENAME_EXCHANGE) and the old one removed. (Renaming over
the last one instead would measure the disk: on ext4 that starts writing the new file out at
once, auto_da_alloc.) Writers: processes each setting its own device for a fixed time, all
started at once: the rate, the longest change, the slowest writer against the mean, the
changes refused (any line on stderr) and the values lost (a device's last value not kept).
--library (or LD_LIBRARY_PATH for the program) measures another build, as before a change.
"""

import argparse
import ctypes
import json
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
        env = dict(os.environ, ZEK_SIM_STATE="state", ZEK_SIM_TRACE="trace",
                   QRT_SIM_LAUNCHER="qrt-sim")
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
    os.environ["QRT_SIM_LAUNCHER"] = "qrt-sim"  # as qrt-sim runs it: its one line is no refusal
    os.environ.pop("ZEK_SIM_TRACE", None)
    lib = ctypes.CDLL(path)
    lib.fnQRT_SetPhaseAngle.argtypes = [ctypes.c_uint32, ctypes.c_int32]
    return lib


def set_times(path, records, rounds, folder):
    """Median µs of a changing Set, of an exchange-and-unlink replace of the same bytes, and of
    the same system calls as the change makes, from Python."""
    with tempfile.TemporaryDirectory(prefix="bench-store-", dir=folder) as directory:
        state = os.path.join(directory, "state")
        configure(state, records)
        code = (
            "import ctypes, fcntl, os, statistics, struct, sys, time\n"
            "sys.path.insert(0, sys.argv[5])\n"
            "import bench_store\n"
            "lib = bench_store.library(sys.argv[1], sys.argv[2])\n"
            "for d in range(1, int(sys.argv[3]) + 1):\n"
            "    lib.fnQRT_SetPhaseAngle(d, 7)\n"
            "libc = ctypes.CDLL(None, use_errno=True)\n"
            "text = open(sys.argv[2], 'rb').read()\n"
            "other = (sys.argv[2] + '.floor').encode()\n"
            "new = other + b'.tmp'\n"
            "open(other, 'wb').write(text)\n"
            "sets, floor, calls = [], [], []\n"
            "lock = os.open(other + b'.lock', os.O_RDWR | os.O_CREAT, 0o600)\n"
            "os.close(lock)\n"
            "whole = struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, 0, 0, 0)\n"
            "for i in range(int(sys.argv[4])):\n"
            "    t = time.perf_counter()\n"
            "    lib.fnQRT_SetPhaseAngle(1, 100 + i % 2)\n"
            "    sets.append(time.perf_counter() - t)\n"
            "    t = time.perf_counter()\n"
            "    fd = os.open(new, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
            "    os.write(fd, text)\n"
            "    os.close(fd)\n"
            "    if libc.renameat2(-100, new, -100, other, 2) != 0:\n"  # AT_FDCWD, RENAME_EXCHANGE
            "        raise OSError(ctypes.get_errno(), 'renameat2')\n"
            "    os.unlink(new)\n"
            "    floor.append(time.perf_counter() - t)\n"
            # The same calls as a change (bench_store.py's first figure), made from Python.
            "    t = time.perf_counter()\n"
            "    os.stat(other)\n"
            "    os.lstat(other + b'.lock')\n"
            "    lock = os.open(other + b'.lock', os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)\n"
            "    fcntl.fcntl(lock, fcntl.F_OFD_SETLK, whole)\n"
            "    os.stat(other)\n"
            "    fd = os.open(new, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)\n"
            "    os.write(fd, text)\n"
            "    os.fstat(fd)\n"
            "    os.close(fd)\n"
            "    os.lstat(other)\n"
            "    if libc.renameat2(-100, new, -100, other, 2) != 0:\n"
            "        raise OSError(ctypes.get_errno(), 'renameat2')\n"
            "    os.unlink(new)\n"
            "    os.close(lock)\n"
            "    calls.append(time.perf_counter() - t)\n"
            "print(*(statistics.median(x) * 1e6 for x in (sets, floor, calls)))\n")
        done = subprocess.run([sys.executable, "-c", code, path, state, str(records),
                               str(rounds), str(Path(__file__).parent)],
                              capture_output=True, text=True, check=True)
        set_us, floor_us, calls_us = map(float, done.stdout.split())
        return set_us, floor_us, calls_us


def writers(path, count, seconds):
    """count processes, each setting its own device for seconds: changes per second in all,
    the longest change in ms, each writer's changes, stderr lines, and devices whose last value
    was not kept."""
    with tempfile.TemporaryDirectory(prefix="bench-store-") as directory:
        state = os.path.join(directory, "state")
        configure(state, count)
        code = (
            "import json, sys, time\n"
            "sys.path.insert(0, sys.argv[5])\n"
            "import bench_store\n"
            "lib = bench_store.library(sys.argv[1], sys.argv[2])\n"
            "device, seconds = int(sys.argv[4]), float(sys.argv[6])\n"
            "lib.fnQRT_GetNumDevices()\n"
            "print('ready', flush=True)\n"
            "start = float(sys.stdin.readline())\n"
            "while time.time() < start:\n"
            "    time.sleep(0.001)\n"
            "n, longest = 0, 0.0\n"
            "while time.time() < start + seconds:\n"
            "    t = time.perf_counter()\n"
            "    lib.fnQRT_SetPhaseAngle(device, n % 300)\n"
            "    longest = max(longest, time.perf_counter() - t)\n"
            "    n += 1\n"
            "print(json.dumps([n, longest]))\n")
        processes = [subprocess.Popen([sys.executable, "-c", code, path, state, str(count),
                                       str(k), str(Path(__file__).parent), str(seconds)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
                     for k in range(1, count + 1)]
        for p in processes:  # every writer loaded and started, then all at once
            p.stdout.readline()
        start = time.time() + 0.2
        for p in processes:
            p.stdin.write(f"{start}\n")
            p.stdin.flush()  # closed by communicate
        results = [p.communicate() for p in processes]
        done = [json.loads(out) for out, _ in results]
        said = sum(len(err.splitlines()) for _, err in results)
        check = ("import json, sys\n"
                 "sys.path.insert(0, sys.argv[4])\n"
                 "import bench_store\n"
                 "lib = bench_store.library(sys.argv[1], sys.argv[2])\n"
                 "print(json.dumps([lib.fnQRT_GetPhaseAngle(k)\n"
                 "                  for k in range(1, int(sys.argv[3]) + 1)]))\n")
        kept = json.loads(subprocess.run(  # a run of its own, reading what the writers left
            [sys.executable, "-c", check, path, state, str(count), str(Path(__file__).parent)],
            capture_output=True, text=True, check=True).stdout)
        lost = sum(1 for (n, _), phase in zip(done, kept) if phase != (n - 1) % 300)
        counts = [n for n, _ in done]
        return (sum(counts) / seconds, 1000 * max(t for _, t in done), counts, said, lost)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--library", help="the simulator to load (default: the build's)")
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--writers", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=1.5)
    parser.add_argument("--tmpfs", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="a tmpfs folder for the second set of times (default /dev/shm)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    program = str(build / "app" / "QRTTest_64")
    path = args.library or str(build / "simulator" / "libZEK_dps64.so")

    print(f"| figure | measured ({os.cpu_count()} cores here, "
          f"{len(os.sched_getaffinity(0))} for this run) | target |")
    print("|---|---|---|")
    if shutil.which("strace"):
        same, changing, calls = first_change(program)
        print(f"| system calls of a run's first change beyond one that changes nothing | "
              f"{changing - same} ({changing} against {same}) | at most 12 |")
        print(f"| the unchanged Set's calls | {same} | one stat |", file=sys.stderr)
        print("calls of the change: " + " ".join(calls), file=sys.stderr)
    else:
        print("strace not found: no system-call figure", file=sys.stderr)
    for where, folder in (("disk", None), ("tmpfs", args.tmpfs)):
        if folder is None and where == "tmpfs":
            continue
        for records in (64, 1024):
            set_us, floor_us, calls_us = set_times(path, records, args.rounds, folder)
            print(f"| a changing Set, {records} records, {where} | {set_us:.0f} µs against "
                  f"{floor_us:.0f} µs for an exchange-and-unlink replace: "
                  f"{set_us / floor_us:.2f}x; against its calls made from Python "
                  f"({calls_us:.0f} µs): {set_us / calls_us:.2f}x | at most 1.3x |")
    one, one_longest, _, one_said, one_lost = writers(path, 1, args.seconds)
    many, longest, counts, said, lost = writers(path, args.writers, args.seconds)
    mean = sum(counts) / len(counts)
    print(f"| {args.writers} writers, each its own device, against one | {many:.0f} changes/s "
          f"against {one:.0f}: {100 * many / one:.0f} % | reported |")
    print(f"| the longest change, {args.writers} writers (one writer) | {longest:.1f} ms "
          f"({one_longest:.1f} ms) | within the 3 s budget |")
    print(f"| the slowest writer's changes against the mean writer's | {min(counts)} against "
          f"{mean:.0f}: {100 * min(counts) / mean:.0f} % | reported |")
    print(f"| changes refused (lines on stderr), values lost | {said + one_said}, "
          f"{lost + one_lost} | none |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
