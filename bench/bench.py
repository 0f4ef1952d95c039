#!/usr/bin/env python3
"""Each program against its floors: C programs making the same library calls, one printing the
program's output with the same printf calls, the other printing nothing.

    python3 bench/bench.py --build build-bench [--results bench/RESULTS.md]

Every scenario runs on the simulator and on the library that does nothing (bench/null64,
null32, first on LD_LIBRARY_PATH), floors and program alternating in one session. Wall time
by hyperfine's JSON export, peak memory by GNU time, heap allocations by valgrind, the
monitor by the reader of tests/e2e/monitor_pipe.py. The start figure compares one program
start on the simulator with the same start on the library that does nothing, by wall time and
by callgrind's instruction count (--start-only measures nothing else, in a few seconds). A
measurement whose tool is missing, or
cannot run a program, is skipped with one line saying so, and its column left empty. The
report goes to <build>/bench.md and stdout; --results also writes it over that file up to
HAND_WRITTEN.
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import monitor_pipe  # noqa: E402

EVERY_SETTING = ("-d 2 -f 2.4e9 -p 45 -s 0 -e 90 -a 5 -c 5 -t 100 -r 100 -i 200 -h 10 -g 2 "
                 "-x 0 -v 0 45 -y -b").split()
# The long command lines of the bad-input table (tests/e2e/bad_input.py), whose cost in
# instructions the tests check: the floor is handed the same arguments, which it ignores, so
# that what the system does with them cancels out. Device 1 selected with 100 KB of digits
# sends nothing, as -b alone.
MANY_B = ["-b"] * 10000
LONG_DEVICE = ["-d", "0" * (100 * 1024 - 1) + "1", "-b"]
# name, the program's arguments, devices, the floor's arguments (bench/floor.c)
SCENARIOS = [
    ("-b, 2 devices", ["-b"], 2, []),
    ("-b, 64 devices", ["-b"], 64, []),
    ("every setting on device 2", EVERY_SETTING, 2, ["settings"]),
    ("-b 10,000 times, 2 devices", MANY_B, 2, MANY_B),
    ("a 100 KB device number, 2 devices", LONG_DEVICE, 2, LONG_DEVICE),
]
# program, its bit width (the floors' suffix), its device library, the folder of the one that
# does nothing
PROGRAMS = [
    ("QRTTest_64", "64", "libZEK_dps64.so", "null64"),
    ("QRT_Test", "32", "libZEK_dps.so", "null32"),
]
LIBRARIES = ("simulator", "do-nothing")
# Each floor's name (bench/floor.c, built with and without printing), its heading, and the
# targets for wall time and peak memory, times the floor. The output floor does all the
# program's work but reading the command line, so the program stays close to it.
FLOORS = [
    ("qrt_output_floor", "the output floor (the same calls and the same output)", 1.03, 1.05),
    ("qrt_floor", "the call floor (the same calls, no output)", 1.05, 1.05),
]
HAND_WRITTEN = "<!-- Written by hand from here on; make bench-results keeps it. -->"
# The start figure: the program's arguments, its devices (the simulator's defaults, without a
# configuration) and the target for the simulator's start, times the do-nothing library's.
START_ARGS = ["-b"]
START_DEVICES = 2
START_TARGET = 1.15


class BenchError(Exception):
    pass


def first_line(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=False).stdout
    except OSError:
        return None
    return out.strip().splitlines()[0] if out.strip() else None


def git(*args):
    """Git's answer, or None outside a git work tree."""
    try:
        done = subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              check=False)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def machine():
    cpu = re.search(r"^model name\s*:\s*(.+)$", Path("/proc/cpuinfo").read_text(), re.M)
    system = re.search(r'^PRETTY_NAME="?([^"\n]*)', Path("/etc/os-release").read_text(), re.M)
    return (f"{cpu.group(1) if cpu else platform.machine()}, {os.cpu_count()} cores; "
            f"{system.group(1) if system else 'Linux'}, Linux {platform.release()}, "
            f"{os.confstr('CS_GNU_LIBC_VERSION')}")


def environment(scratch, library, devices, null_dir):
    """A run's environment: its own state file, and the library chosen by LD_LIBRARY_PATH."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZEK_SIM_", "QRT_NULL_", "LD_"))}
    env["LC_ALL"] = "C"
    env["QRT_SIM_LAUNCHER"] = "qrt-sim"  # the simulator run as qrt-sim runs it, silent
    state = Path(tempfile.mkdtemp(dir=scratch))
    env["ZEK_SIM_STATE"] = str(state / "state")
    if library == "simulator":
        (state / "sim.cfg").write_text(f"devices = {devices}\n")
        env["ZEK_SIM_CONFIG"] = str(state / "sim.cfg")
    else:
        env["LD_LIBRARY_PATH"] = str(null_dir)
        env["QRT_NULL_DEVICES"] = str(devices)
    return env


def start_commands(program, folders):
    """The program run by its own dynamic linker with each folder first in the library search,
    as LD_LIBRARY_PATH would put it, so that the runs of one hyperfine session differ only in
    the library they load."""
    out = subprocess.run(["readelf", "-l", str(program)], capture_output=True, text=True,
                         check=True).stdout
    loader = re.search(r"program interpreter: (\S+)\]", out).group(1)
    return [[loader, "--library-path", str(folder), str(program)] + START_ARGS
            for folder in folders]


def instructions(command, env, scratch):
    """Callgrind's count of the instructions of one run, or None when valgrind cannot start
    it (see allocations)."""
    done = subprocess.run(["valgrind", "--tool=callgrind",
                           f"--callgrind-out-file={Path(scratch, 'callgrind.out')}"] + command,
                          env=env, capture_output=True, stdin=subprocess.DEVNULL, check=False)
    found = re.search(rb"Collected : (\d+)", done.stderr)
    if b"Fatal error at startup" in done.stderr:
        return None
    if done.returncode != 0 or not found:
        raise BenchError(f"callgrind {shlex.join(command)}: exit status {done.returncode}")
    return int(found.group(1))


def start(build, opts, scratch):
    """Each program's start on the library that does nothing and on the simulator: the wall
    times of both, alternating in one hyperfine session, and their instruction counts."""
    rows = []
    for name, _, library_name, null_name in PROGRAMS:
        program = build / "app" / name
        if not program.exists():
            continue
        print(f"bench: {name}, its start on each library", file=sys.stderr)
        folders = [build / "bench" / null_name, build / "simulator"]
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ZEK_SIM_", "QRT_NULL_", "LD_"))}
        env.update(LC_ALL="C", QRT_SIM_LAUNCHER="qrt-sim",
                   ZEK_SIM_STATE=str(Path(tempfile.mkdtemp(dir=scratch)) / "state"))
        commands = start_commands(program, folders)
        for command, folder in list(zip(commands, folders)) * 3:  # checks, seeds, warms
            check_run(command, env, START_DEVICES, folder / library_name)
        times = wall_times(commands, env, opts.runs, scratch) if opts.wall else None
        counts = ([instructions(c, env, scratch) for c in commands]
                  if shutil.which("valgrind") else None)
        rows.append((name, times, counts))
    return rows


def check_run(command, env, devices, library_path):
    """Runs once: exit 0, nothing on stderr, the floor silent, the program reporting the
    devices, and the dynamic linker loading the device library from library_path."""
    done = subprocess.run(command, env={**env, "LD_DEBUG": "libs"}, capture_output=True,
                          stdin=subprocess.DEVNULL, check=False)
    shown = shlex.join(command)
    if done.returncode != 0:
        raise BenchError(f"{shown}: exit status {done.returncode}")
    loaded = [Path(p.decode()).resolve() for p in
              re.findall(rb"calling init: (\S+)", done.stderr)]
    loaded = [str(p) for p in loaded if p.name == library_path.name]
    if loaded != [str(library_path.resolve())]:
        raise BenchError(f"{shown}: loads {loaded}, not {library_path}")
    if re.sub(rb"(?m)^ *\d+:.*\n", b"", done.stderr):
        raise BenchError(f"{shown}: wrote to stderr")
    silent = Path(command[0]).name.startswith("qrt_floor")
    if silent and done.stdout:
        raise BenchError(f"{shown}: the floor printed something")
    if not silent and f"Got Device Info for {devices} Device[s]".encode() not in done.stdout:
        raise BenchError(f"{shown}: not {devices} devices")


def wall_times(commands, env, rounds, scratch):
    """Seconds of each run of each command, run in turn, round after round, in one hyperfine
    session."""
    out = Path(scratch, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--runs", "1", "--style", "none", "--export-json",
                    str(out)] + [shlex.join(c) for c in commands] * rounds,
                   env=env, stdout=subprocess.DEVNULL, check=True)
    times = [r["times"][0] for r in json.loads(out.read_text())["results"]]
    return [times[i::len(commands)] for i in range(len(commands))]


def peak_memory(commands, env, rounds, scratch):
    """Kilobytes of peak resident memory of each run of each command, in turn."""
    out = Path(scratch, "time.txt")
    peaks = []
    for command in commands * rounds:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(out)] + command, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        peaks.append(int(out.read_text().split()[-1]))
    return [peaks[i::len(commands)] for i in range(len(commands))]


def figures(floor, program, scale, digits, target):
    """Table cells: the medians, and the median and quartiles of the ratios of neighbouring
    runs, program over floor, against the target."""
    q1, median, q3 = statistics.quantiles([p / f for f, p in zip(floor, program)], n=4,
                                          method="inclusive")
    return (f"{statistics.median(floor) * scale:.{digits}f} | "
            f"{statistics.median(program) * scale:.{digits}f} | "
            f"{median:.3f} [{q1:.3f}-{q3:.3f}] | {verdict(median, target)}")


def allocations(command, env):
    """Valgrind's count of heap blocks, or None when valgrind cannot start the command (a
    32-bit one without the i386 C library's debug symbols, Debian's libc6-dbg:i386)."""
    done = subprocess.run(["valgrind", "--tool=memcheck", "--leak-check=no"] + command,
                          env=env, capture_output=True, stdin=subprocess.DEVNULL, check=False)
    err = done.stderr.decode(errors="replace")
    if "Fatal error at startup" in err:
        return None
    found = re.search(r"total heap usage: ([\d,]+) allocs", err)
    if done.returncode != 0 or not found:
        last = err.strip().splitlines()[-1] if err.strip() else f"exit status {done.returncode}"
        raise BenchError(f"valgrind {shlex.join(command)}: {last}")
    return int(found.group(1).replace(",", ""))


def monitor(program):
    """Gaps between the twenty readings, and how late the last one is on the half-second beat."""
    lines, _ = monitor_pipe.run_timed(str(program), None, 60)
    ends = [i for i, (_, text, _) in enumerate(lines) if text == monitor_pipe.SEPARATOR]
    after = ends[-1] + 1 if ends else 0  # the readings follow the last report block
    arrivals = [t for t, text, _ in lines[after:] if monitor_pipe.READING.fullmatch(text)]
    if len(arrivals) != monitor_pipe.READINGS:
        raise BenchError(f"{program.name}: {len(arrivals)} readings in the monitor")
    gaps = [(b - a) * 1e3 for a, b in zip(arrivals, arrivals[1:])]
    drift = (arrivals[-1] - arrivals[0] - len(gaps) * monitor_pipe.INTERVAL) * 1e3
    return statistics.median(gaps), min(gaps), max(gaps), drift


def verdict(value, limit):
    by = value - limit
    if by <= 0:
        return "pass"
    if isinstance(by, int):
        return f"**miss** by {by}"
    return f"**miss** by {by:.3f}" if by >= 0.0005 else "**miss** by less than 0.001"


def measure(build, opts, scratch):
    rows, heap, cadence = [], [], []
    jobs = []
    for name, bits, library_name, null_name in PROGRAMS:
        program = build / "app" / name
        if not program.exists():
            continue
        floors = [build / "bench" / (floor + bits) for floor, _, _, _ in FLOORS]
        for library in LIBRARIES:
            folder = build / ("simulator" if library == "simulator" else "bench/" + null_name)
            for scenario, args, devices, floor_args in SCENARIOS:
                print(f"bench: {name}, {library} library, {scenario}", file=sys.stderr)
                env = environment(scratch, library, devices, folder)
                commands = [[str(f)] + floor_args for f in floors] + [[str(program)] + args]
                for command in commands * 3:  # checks, seeds the state file, warms the caches
                    check_run(command, env, devices, folder / library_name)
                times = wall_times(commands, env, opts.runs, scratch) if opts.wall else None
                peaks = (peak_memory(commands, env, opts.memory_runs, scratch) if opts.memory
                         else None)
                rows.append((name, library, scenario, times, peaks))
                # Allocations against the call floor, the last floor.
                for command in commands[-2:]:
                    jobs.append((environment(scratch, library, devices, folder), command))
                heap.append((name, library, scenario, len(args)))
        cadence.append((name, monitor(program)))
    if not shutil.which("valgrind"):
        return rows, [], cadence
    print("bench: heap allocations under valgrind", file=sys.stderr)
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        counts = list(pool.map(lambda job: allocations(job[1], job[0]), jobs))
    heap = [row + (counts[2 * i], counts[2 * i + 1]) for i, row in enumerate(heap)]
    for name in dict.fromkeys(row[0] for row in heap if None in row):
        opts.skipped.append((f"{name}'s heap allocations", "valgrind cannot start it (a 32-bit "
                             "program needs the i386 C library's debug symbols, Debian: "
                             "libc6-dbg:i386)"))
    return rows, [row for row in heap if None not in row], cadence


def start_report(starts):
    out = [f"## Start on the simulator against the library that does nothing "
           f"({' '.join(START_ARGS)}, {START_DEVICES} devices, no configuration)", "",
           "| program | do-nothing ms | simulator ms | ratio [quartiles] | "
           f"at most {START_TARGET} | do-nothing instructions | simulator instructions | "
           "ratio |", "|---|---|---|---|---|---|---|---|"]
    for name, times, counts in starts:
        wall = figures(times[0], times[1], 1e3, 2, START_TARGET) if times else "- | - | - | -"
        count = (f"{counts[0]:,} | {counts[1]:,} | {counts[1] / counts[0]:.2f}"
                 if counts and None not in counts else "- | - | -")
        out.append(f"| {name} | {wall} | {count} |")
    return out + [""]


def report(build, opts, rows, heap, cadence, starts, commit):
    tools = [first_line(["hyperfine", "--version"]) or "no hyperfine (no wall time)"]
    tools.append(first_line(["/usr/bin/time", "--version"]) if opts.memory else
                 "no GNU time (no peak memory)")
    tools.append(first_line(["valgrind", "--version"]) or "no valgrind (no heap allocations)")
    cache = Path(build, "CMakeCache.txt").read_text()
    for language in ("CXX", "C"):
        compiler = re.search(rf"^CMAKE_{language}_COMPILER:\w+=(.*)$", cache, re.M).group(1)
        tools.append(first_line([compiler, "--version"]))
    tools.append(f"Python {platform.python_version()}")
    legacy = "-m32" if re.search(r"^QRT_HAVE_M32:\w+=1$", cache, re.M) else "native"
    out = ["# Benchmarks", "",
           f"- Commit: {commit}",
           f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
           f"- Machine: {machine()}",
           f"- Build: Release, QRT_Test {legacy}",
           f"- Tools: {'; '.join(tools)}",
           f"- Runs: {opts.runs} rounds for wall time, {opts.memory_runs} for peak memory", ""]
    if opts.start_only:
        return "\n".join(out + start_report(starts))
    for f, (_, heading, time_target, memory_target) in enumerate(FLOORS):
        out += [f"## Wall time and peak memory against {heading}", "",
                "| program | library | scenario | floor ms | program ms | ratio [quartiles] | "
                f"at most {time_target} | floor KB | program KB | ratio [quartiles] | "
                f"at most {memory_target} |", "|---|---|---|---|---|---|---|---|---|---|---|"]
        for name, library, scenario, times, peaks in rows:
            wall = (figures(times[f], times[-1], 1e3, 2, time_target) if times else
                    "- | - | - | -")
            memory = (figures(peaks[f], peaks[-1], 1, 0, memory_target) if peaks else
                      "- | - | - | -")
            out.append(f"| {name} | {library} | {scenario} | {wall} | {memory} |")
        out.append("")
    out += ["## Heap allocations (valgrind's total heap usage, against the call floor)", ""]
    if heap:
        out += ["| program | library | scenario | arguments | floor | program | "
                "program's own | at most arguments + 1 | |",
                "|---|---|---|---|---|---|---|---|---|"]
    for name, library, scenario, n, floor, program in heap:
        out.append(f"| {name} | {library} | {scenario} | {n} | {floor} | {program} | "
                   f"{program - floor} | {n + 1} | {verdict(program - floor, n + 1)} |")
    notes = [f"Not measured: {what}, as {why}." for what, why in opts.skipped
             if what.endswith("heap allocations")]
    out += [""] + notes if heap and notes else notes
    out += [""] + start_report(starts)
    out += ["## Monitor (one run each, on the simulator, read through a pipe)", "",
            "| program | gap between readings: median ms | min ms | max ms | "
            f"drift over {monitor_pipe.READINGS - 1} gaps ms |", "|---|---|---|---|---|"]
    for name, (median, low, high, drift) in cadence:
        out.append(f"| {name} | {median:.2f} | {low:.2f} | {high:.2f} | {drift:+.2f} |")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench")
    parser.add_argument("--runs", type=int, default=200,
                        help="rounds of timed runs (each floor, then the program) a line")
    parser.add_argument("--memory-runs", type=int, default=40, help="rounds of memory runs")
    parser.add_argument("--results", type=Path, help="also write this file (RESULTS.md)")
    parser.add_argument("--start-only", action="store_true",
                        help="measure only the programs' start on each library")
    opts = parser.parse_args()
    if opts.results and opts.start_only:
        parser.error("--results takes every figure, so not --start-only")
    build = opts.build.resolve()
    commit = git("rev-parse", "--short", "HEAD")
    dirty = git("status", "--porcelain")
    if opts.results and (commit is None or dirty):
        raise BenchError(f"not a clean git work tree; {opts.results} names the commit it "
                         "measured, so commit or stash the changes first")
    opts.wall = shutil.which("hyperfine") is not None
    opts.memory = os.access("/usr/bin/time", os.X_OK)
    # What is not measured, and why: each is one line at the end, and in the report.
    opts.skipped = [(what, f"{tool} is not installed (Debian: {package})")
                    for what, tool, package, there in (
                        ("wall time", "hyperfine", "hyperfine", opts.wall),
                        ("peak memory", "GNU time", "time", opts.memory),
                        ("heap allocations", "valgrind", "valgrind", shutil.which("valgrind")))
                    if not there]
    with tempfile.TemporaryDirectory(prefix="qrt-bench-") as scratch:
        rows, heap, cadence = ([], [], []) if opts.start_only else measure(build, opts, scratch)
        starts = start(build, opts, scratch)
    text = report(build, opts, rows, heap, cadence, starts,
                  "none (not a git work tree)" if commit is None
                  else commit + (" with uncommitted changes" if dirty else ""))
    (build / "bench.md").write_text(text)
    print(text, end="")
    if opts.results:
        old = opts.results.read_text() if opts.results.exists() else ""
        kept = old[old.index(HAND_WRITTEN):] if HAND_WRITTEN in old else HAND_WRITTEN + "\n"
        opts.results.write_text(text + "\n" + kept)
    print(f"bench: written to {build / 'bench.md'}{' and ' if opts.results else ''}"
          f"{opts.results or ''}", file=sys.stderr)
    for what, why in opts.skipped:
        print(f"bench: {what} skipped: {why}", file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except (BenchError, subprocess.CalledProcessError, monitor_pipe.run_e2e.Failure) as error:
        sys.exit(f"bench: {error}")
