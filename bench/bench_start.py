#!/usr/bin/env python3
"""A program's start on a state file of 2, 64 and 1,024 records against the same start on the
C-only library that does nothing, by instructions and by wall time.

    python3 bench/bench_start.py --build build-bench [--runs 200]

Each start is `-b` on a configuration of N devices whose state file holds a record for every
one of them (each set once through the simulator, loaded into this process), against the
do-nothing library (bench/null_device.c) with as many devices as the program reports, at most
64. Both run by the program's own dynamic linker with --library-path naming the one library's
folder, alternating in one hyperfine session; instructions are callgrind's total of one run
each, and the state read's own are those of SimParseState in the same run, per record. A
third start, on the do-nothing library built to stat the state file before each call on a
stored setting as the simulator does (null64stats/), shows what of the difference those
system calls are: the simulator against it is what is left. A figure whose tool is missing is
left out with one line saying so.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402  (its run checks, hyperfine session and figures)

RECORDS = (2, 64, 1024)
TIME_TARGET = 1.15  # times the do-nothing start, at 2 and at 64 records
INSTRUCTION_TARGET = 2.0  # at 64 records
PER_RECORD_TARGET = 3000  # instructions of the state read a record
# program, the do-nothing library's folder, the simulator's file name
PROGRAMS = [("QRTTest_64", "null64", "libZEK_dps64.so"), ("QRT_Test", "null32", "libZEK_dps.so")]
# the folders of the do-nothing library, of the one making the simulator's stats, and the simulator


def seed(simulator, folder, records):
    """A state file with a record for each of records devices, and their configuration."""
    state = Path(folder, "state")
    Path(folder, "sim.cfg").write_text(f"devices = {records}\n")
    code = ("import ctypes, os, sys\n"
            "os.environ.update(ZEK_SIM_STATE=sys.argv[2], ZEK_SIM_CONFIG=sys.argv[3],\n"
            "                  QRT_SIM_LAUNCHER=\"qrt-sim\")\n"
            "lib = ctypes.CDLL(sys.argv[1])\n"
            "for d in range(1, int(sys.argv[4]) + 1):\n"
            "    lib.fnQRT_SetPhaseAngle(ctypes.c_uint32(d), ctypes.c_int32(7))\n")
    subprocess.run([sys.executable, "-c", code, str(simulator), str(state),
                    str(Path(folder, "sim.cfg")), str(records)], check=True)
    return state


def parse_instructions(out_file, records):
    """SimParseState's instructions, with all it calls, per record, from a callgrind file."""
    if not shutil.which("callgrind_annotate"):
        return None
    done = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(out_file)],
                          capture_output=True, text=True, check=False)
    found = re.search(r"^\s*([\d,]+) .*\bSimParseState\(", done.stdout, re.M)
    return int(found.group(1).replace(",", "")) / records if found else None


def runs(loader):
    """Whether this machine runs the dynamic linker (a 32-bit one needs the kernel's ia32
    support)."""
    try:
        return subprocess.run([loader, "--version"], capture_output=True,
                              check=False).returncode == 0
    except OSError:
        return False


def measure(build, opts, scratch):
    rows = []
    for name, null_name, simulator_name in PROGRAMS:
        program = build / "app" / name
        if not program.exists():
            continue
        loader = re.search(r"program interpreter: (\S+)\]",
                           subprocess.run(["readelf", "-l", str(program)], capture_output=True,
                                          text=True, check=True).stdout).group(1)
        if not runs(loader):
            print(f"bench: {name} skipped: its dynamic linker {loader} cannot run here",
                  file=sys.stderr)
            continue
        folders = [build / "bench" / null_name, build / "simulator",
                   build / "bench" / (null_name + "stats")]
        commands = [[loader, "--library-path", str(f), str(program), "-b"] for f in folders]
        for records in RECORDS:
            print(f"bench: {name}, its start on {records} records", file=sys.stderr)
            folder = tempfile.mkdtemp(dir=scratch)
            state = seed(build / "simulator" / "libZEK_dps64.so", folder, records)
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("ZEK_SIM_", "QRT_NULL_", "LD_"))}
            env.update(LC_ALL="C", QRT_SIM_LAUNCHER="qrt-sim", ZEK_SIM_STATE=str(state),
                       ZEK_SIM_CONFIG=str(Path(folder, "sim.cfg")),
                       QRT_NULL_DEVICES=str(min(records, 64)))
            devices = [min(records, 64), records, min(records, 64)]
            for command, folder_of, count in list(zip(commands, folders, devices)) * 2:
                bench.check_run(command, env, count, folder_of / simulator_name)
            times = (bench.wall_times(commands, env, opts.runs, scratch)
                     if shutil.which("hyperfine") else None)
            counts, per_record = None, None
            if shutil.which("valgrind"):
                counts = [bench.instructions(c, env, scratch) for c in commands[:2]]
                per_record = parse_instructions(Path(scratch, "callgrind.out"), records)
            rows.append((name, records, times, counts, per_record))
    return rows


def report(rows):
    out = ["## Start on a state file of N records against the C-only library (-b)", "",
           "| program | records | do-nothing ms | simulator ms | ratio [quartiles] | "
           f"at most {TIME_TARGET} (2, 64) | do-nothing with the stats ms | ratio to it "
           "[quartiles] | do-nothing instructions | simulator instructions "
           f"| ratio | at most {INSTRUCTION_TARGET} (64) | state read a record | at most "
           f"{PER_RECORD_TARGET} |", "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, records, times, counts, per_record in rows:
        target = TIME_TARGET if records <= 64 else 1e9
        wall = (bench.figures(times[0], times[1], 1e3, 2, target) if times else "- | - | - | -")
        if records > 64:
            wall = wall.rsplit("|", 1)[0] + "| -"
        # the floor with the stats, and the simulator's ratio to it: no target of its own
        stats = bench.figures(times[2], times[1], 1e3, 2, 1e9).split(" | ") if times else []
        wall += " | " + (f"{stats[0]} | {stats[2]}" if stats else "- | -")
        if counts and None not in counts:
            ratio = counts[1] / counts[0]
            verdict = bench.verdict(ratio, INSTRUCTION_TARGET) if records == 64 else "-"
            count = f"{counts[0]:,} | {counts[1]:,} | {ratio:.2f} | {verdict}"
        else:
            count = "- | - | - | -"
        read = (f"{per_record:,.0f} | {bench.verdict(round(per_record), PER_RECORD_TARGET)}"
                if per_record else "- | -")
        out.append(f"| {name} | {records:,} | {wall} | {count} | {read} |")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=bench.ROOT / "build-bench")
    parser.add_argument("--runs", type=int, default=200, help="rounds of timed runs")
    opts = parser.parse_args()
    for tool, what in (("hyperfine", "wall time"), ("valgrind", "instructions")):
        if not shutil.which(tool):
            print(f"bench: {what} skipped: {tool} is not installed", file=sys.stderr)
    with tempfile.TemporaryDirectory(prefix="qrt-bench-start-") as scratch:
        text = report(measure(opts.build.resolve(), opts, scratch))
    print(text, end="")


if __name__ == "__main__":
    try:
        main()
    except (bench.BenchError, subprocess.CalledProcessError) as error:
        sys.exit(f"bench: {error}")
