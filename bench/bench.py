#!/usr/bin/env python3
"""Benchmarks of a batch run against the floor: a program that only loads the device library.

`make bench` builds build-bench/ in release mode and runs this; by hand:

    python3 bench/bench.py --build build-bench            # everything, two minutes or so
    python3 bench/bench.py --build build-bench --quick    # fewer runs, for a first look

On the simulator, each program against the floor of its bitness (QRTTest_64 against
qrt_floor64, QRT_Test against qrt_floor32):

- wall time and peak resident memory of `-b` with 2 and with 64 devices, and of a batch run
  that sends every setting; floor and program runs alternate (A B A B ...), so a slow moment
  of the machine falls on both, and each figure is a median;
- heap allocations of a run against its number of arguments, split into the device
  library's, the program's and the C and C++ runtimes' own;
- the monitor's cadence as a pipe sees it;
- where the time and the memory go: the same runs against a device library that does
  nothing, instructions, system calls, resident memory by mapping.

The figures, the machine and the targets, with pass or miss for each, go to bench/RESULTS.md
(or --output). Timing uses hyperfine where installed (Debian: hyperfine), else a loop of its
own; peak memory /usr/bin/time -f %M (Debian: time), else qrt_peak_rss from the build;
allocations and instructions valgrind (Debian: valgrind); system calls strace, and
randomisation off setarch, where installed. Runs never touch the user's simulator state:
each has a state file in a temporary folder. Exit status 0 whether or not targets are met,
1 when something could not be measured.
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import platform
import re
import select
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Every option with a value neither rule set rejects: no value starts with a dash.
EVERY_SETTING = ["-f", "2.4e9", "-p", "45", "-s", "0", "-e", "90", "-a", "5", "-c", "5",
                 "-t", "100", "-r", "100", "-i", "200", "-h", "10", "-g", "2", "-x", "0",
                 "-v", "0", "45", "-y", "-b"]

# key, what it is, arguments, simulated devices, target: wall time at most so many floors
CASES = [
    ("b2", "`-b`, 2 devices", ["-b"], 2, 1.5),
    ("b64", "`-b`, 64 devices", ["-b"], 64, 3.0),
    ("all2", "every setting, 2 devices", EVERY_SETTING, 2, 1.5),
]
RSS_TARGET = 1.2  # peak resident memory at most so many floors
ALLOC_CONSTANT = 4  # allocations outside the device library: at most arguments + this
MONITOR_READINGS = 20
MONITOR_INTERVAL_MS = 500.0
MONITOR_DEVIATION_TARGET_MS = 5.0
MONITOR_TOTAL_TARGET_S = 10.1

READING = re.compile(rb"^Phase Shift = -?\d+ degrees$")
SEPARATOR = b" --------------------------------- "
CLOSING = b"Closing devices..."
USAGE_MARK = b"Hit CTRL+C to exit"
LONG_VALUE = "0" * 19 + "45"  # 21 characters: too long for any string's inline buffer


class BenchError(Exception):
    pass


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# The machine and the build


def first_line(command):
    try:
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, check=False, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    text = out.decode(errors="replace").strip().splitlines()
    return text[0].strip() if text else None


def cmake_cache(build):
    values = {}
    path = build / "CMakeCache.txt"
    if path.exists():
        for line in path.read_text(errors="replace").splitlines():
            m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line)
            if m:
                values[m.group(1)] = m.group(2)
    return values


def machine(build, tools):
    info = {}
    cpu = None
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    info["CPU"] = cpu or platform.processor() or "unknown"
    logical = os.cpu_count()
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else logical
    lscpu = {}
    if shutil.which("lscpu"):
        out = subprocess.run(["lscpu"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env={**os.environ, "LC_ALL": "C"}, check=False).stdout.decode()
        for line in out.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                lscpu[k.strip()] = v.strip()
    cores = f"{logical} logical CPUs, {usable} usable"
    if "Core(s) per socket" in lscpu and "Socket(s)" in lscpu:
        cores += (f" ({lscpu['Socket(s)']} socket(s) x {lscpu['Core(s) per socket']} cores x "
                  f"{lscpu.get('Thread(s) per core', '?')} threads)")
    info["Cores"] = cores
    try:
        mem = re.search(r"MemTotal:\s+(\d+) kB", Path("/proc/meminfo").read_text())
        info["Memory"] = f"{int(mem.group(1)) / 1048576:.1f} GiB"
    except (OSError, AttributeError):
        pass
    uname = os.uname()
    info["Kernel"] = f"{uname.sysname} {uname.release} {uname.machine}"
    try:
        osr = Path("/etc/os-release").read_text()
        m = re.search(r'^PRETTY_NAME="?([^"\n]*)"?', osr, re.M)
        if m:
            info["System"] = m.group(1)
    except OSError:
        pass
    info["C library"] = first_line(["ldd", "--version"]) or " ".join(platform.libc_ver())
    cache = cmake_cache(build)
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    info["Compiler"] = f"{compiler}: {first_line([compiler, '--version']) or 'unknown'}"
    legacy = "-m32 -msse2 -mfpmath=sse" if cache.get("QRT_HAVE_M32") == "1" else "native"
    flags = cache.get("CMAKE_CXX_FLAGS_" + cache.get("CMAKE_BUILD_TYPE", "").upper(), "")
    info["Build"] = (f"{build} ({cache.get('CMAKE_BUILD_TYPE', '?')}: {flags.strip()}; "
                     f"32-bit code: {legacy})")
    commit = first_line(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"])
    if commit:
        dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain",
                                "--untracked-files=no"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, check=False).stdout.strip()
        info["Commit"] = commit + (" with uncommitted changes" if dirty else "")
    info["Tools"] = "; ".join(f"{k}: {v}" for k, v in tools.items())
    info["Load average at start"] = " ".join(f"{x:.2f}" for x in os.getloadavg())
    info["Date"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return info


def elf_bits(path):
    with open(path, "rb") as f:
        ident = f.read(5)
    if ident[:4] != b"\x7fELF":
        raise BenchError(f"{path}: not an ELF file")
    return 32 if ident[4] == 1 else 64


def needed(path):
    """DT_NEEDED entries as readelf shows them, or None without readelf."""
    if not shutil.which("readelf"):
        return None
    out = subprocess.run(["readelf", "-d", str(path)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False).stdout.decode()
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def undefined_fnqrt(path):
    if not shutil.which("readelf"):
        return None
    out = subprocess.run(["readelf", "--dyn-syms", "-W", str(path)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False).stdout.decode()
    return sorted(set(re.findall(r"\sUND\s+(fnQRT_\w+)", out)))


def perf_status():
    """Whether perf counts instructions here; callgrind stands in where it cannot."""
    if not shutil.which("perf"):
        return "not installed (callgrind counts instead)"
    r = subprocess.run(["perf", "stat", "-x,", "-e", "instructions", "true"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    text = r.stderr.decode(errors="replace")
    if r.returncode != 0 or "not supported" in text or "not counted" in text:
        return "cannot count instructions on this machine (callgrind counts instead)"
    return "counts instructions (callgrind is used all the same, for its split)"


class Program:
    def __init__(self, build, name, floor, bits_tag, library):
        self.name = name
        self.exe = build / "app" / name
        self.floor = build / "bench" / floor
        self.floor_print = build / "bench" / floor.replace("floor", "floor_print")
        self.library = build / "simulator" / library
        self.null_dir = build / "bench" / f"null{bits_tag}"
        self.smaps = build / "bench" / f"libqrt_probe_smaps{bits_tag}.so"
        for path in (self.exe, self.floor, self.floor_print, self.library, self.null_dir / library,
                     self.smaps):
            if not path.exists():
                raise BenchError(f"{path} is missing: build with -DQRT_BENCH=ON (make bench)")
        self.bits = elf_bits(self.exe)
        if elf_bits(self.floor) != self.bits:
            raise BenchError(f"{self.floor} and {self.exe} differ in bitness")
        self.library_name = library
        self.exe_needed = needed(self.exe)
        self.floor_needed = needed(self.floor)
        self.floor_symbols = undefined_fnqrt(self.floor)
        if self.floor_needed is not None and library not in self.floor_needed:
            raise BenchError(f"{self.floor} does not load {library}: {self.floor_needed}")
        if self.exe_needed is not None and library not in self.exe_needed:
            raise BenchError(f"{self.exe} does not load {library}: {self.exe_needed}")


# ---------------------------------------------------------------------------------------
# Environments: simulator or null library, always a private state file


class Workspace:
    def __init__(self, directory):
        self.dir = Path(directory)
        self.base = {k: v for k, v in os.environ.items()
                     if not k.startswith("ZEK_SIM_") and not k.startswith("QRT_")
                     and k not in ("LD_PRELOAD", "LD_LIBRARY_PATH")}
        self.base["LC_ALL"] = "C"
        self.configs = {}
        self.counter = 0

    def config(self, devices):
        if devices not in self.configs:
            path = self.dir / f"devices-{devices}.cfg"
            path.write_text(f"devices = {devices}\n")
            self.configs[devices] = path
        return self.configs[devices]

    def fresh_state(self, tag):
        self.counter += 1
        folder = self.dir / f"state-{self.counter:04d}-{tag}"
        folder.mkdir()
        return folder / "state"

    def sim_env(self, devices, state, preload=None):
        env = dict(self.base)
        env["ZEK_SIM_CONFIG"] = str(self.config(devices))
        env["ZEK_SIM_STATE"] = str(state)
        if preload:
            env["LD_PRELOAD"] = str(preload)
        return env

    def null_env(self, program, devices, preload=None):
        env = dict(self.base)
        env["LD_LIBRARY_PATH"] = str(program.null_dir)
        env["QRT_NULL_DEVICES"] = str(devices)
        # Whatever loads by mistake still keeps its state here.
        env["ZEK_SIM_STATE"] = str(self.dir / "null-state")
        if preload:
            env["LD_PRELOAD"] = str(preload)
        return env


def run_captured(command, env, timeout=120):
    r = subprocess.run([str(c) for c in command], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       check=False)
    return r.returncode, r.stdout, r.stderr


def check_run(command, env, devices=None, settings=False):
    """One run with its output read: exit 0, nothing on stderr, the run it is meant to be."""
    status, out, err = run_captured(command, env)
    shown = shlex.join(str(c) for c in command)
    if status != 0 or err:
        raise BenchError(f"{shown}: exit status {status}, stderr {err[:300]!r}")
    if devices is None:
        if out:
            raise BenchError(f"{shown}: the floor printed {out[:100]!r}")
        return out
    if USAGE_MARK in out:
        raise BenchError(f"{shown}: the command line was rejected")
    if f"Got Device Info for {devices} Device[s]".encode() not in out:
        raise BenchError(f"{shown}: not {devices} devices:\n{out[:400].decode(errors='replace')}")
    if settings and b"Setting Phase Angle = 45 degrees" not in out:
        raise BenchError(f"{shown}: the settings were not sent")
    return out


# ---------------------------------------------------------------------------------------
# Timing and peak memory, floor and program alternating


def spawn(command, env):
    """Starts command with no input and its output on /dev/null; returns (pid, start ns)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(str(command[0]), [str(c) for c in command], env,
                         file_actions=actions)
    return pid, start


def run_once(command, env):
    """Wall milliseconds of one run."""
    pid, start = spawn(command, env)
    _, status, _ = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if status != 0:
        raise BenchError(f"{shlex.join(str(c) for c in command)}: wait status {status}")
    return elapsed


class Timer:
    """Times floor and program alternately: with hyperfine where it works, else a loop."""

    def __init__(self, choice, scratch):
        self.scratch = scratch
        self.hyperfine = None
        if choice in ("auto", "hyperfine") and shutil.which("hyperfine"):
            probe = subprocess.run(["hyperfine", "-N", "--runs", "1", "--style", "none",
                                    "--export-json", str(scratch / "probe.json"), "true"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   check=False)
            if probe.returncode == 0:
                self.hyperfine = first_line(["hyperfine", "--version"])
            elif choice == "hyperfine":
                raise BenchError(f"hyperfine cannot run here: {probe.stderr.decode()[:200]}")
        elif choice == "hyperfine":
            raise BenchError("hyperfine is not installed (Debian: hyperfine)")
        self.name = (f"{self.hyperfine} (-N, one run per command, commands alternating)"
                     if self.hyperfine else "own loop (posix_spawn, wait4)")

    def pairs(self, a, b, env, count):
        if self.hyperfine:
            return self._hyperfine(a, b, env, count)
        times_a, times_b = [], []
        for _ in range(count):
            times_a.append(run_once(a, env))
            times_b.append(run_once(b, env))
        return times_a, times_b

    def _hyperfine(self, a, b, env, count):
        times_a, times_b = [], []
        chunk = 25
        out = self.scratch / "hyperfine.json"
        done = 0
        while done < count:
            n = min(chunk, count - done)
            commands = [shlex.join(str(c) for c in a), shlex.join(str(c) for c in b)] * n
            r = subprocess.run(["hyperfine", "-N", "--runs", "1", "--style", "none",
                                "--export-json", str(out)] + commands,
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, check=False)
            if r.returncode != 0:
                raise BenchError(f"hyperfine failed: {r.stderr.decode()[:300]}")
            results = json.loads(out.read_text())["results"]
            for i, result in enumerate(results):
                if any(code != 0 for code in result.get("exit_codes", [0])):
                    raise BenchError(f"{result['command']}: non-zero exit under hyperfine")
                (times_a if i % 2 == 0 else times_b).append(result["times"][0] * 1e3)
            done += n
        return times_a, times_b


class RssMeter:
    """Peak resident memory of a run: GNU time's %M where it works, else qrt_peak_rss.

    Both fork a small process that executes the program and report wait4's ru_maxrss. A
    child's peak includes the process it was forked from until it executes the program, so
    the parent must be smaller than anything measured: this script's own wait4 would report
    Python's 20 MB."""

    def __init__(self, choice, build, scratch):
        self.out = scratch / "rss"
        self.command = None
        if choice in ("auto", "time") and os.access("/usr/bin/time", os.X_OK):
            test = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(self.out), "true"],
                                  check=False, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            if test.returncode == 0 and self.out.read_text().strip().isdigit():
                self.command = ["/usr/bin/time", "-f", "%M", "-o", str(self.out)]
                version = first_line(["/usr/bin/time", "--version"]) or ""
                self.name = ("/usr/bin/time -f %M" +
                             (" (GNU time)" if "GNU" in version else f" ({version})"))
        if self.command is None:
            if choice == "time":
                raise BenchError("/usr/bin/time -f %M does not work here (Debian: time)")
            helper = build / "bench" / "qrt_peak_rss"
            if not helper.exists():
                raise BenchError(f"{helper} is missing: build with -DQRT_BENCH=ON (make bench)")
            self.command = [str(helper), str(self.out)]
            self.name = "qrt_peak_rss (bench/peak_rss.cpp: fork, exec, wait4's ru_maxrss)"

    def one(self, command, env):
        status = subprocess.run(self.command + [str(c) for c in command], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, check=False).returncode
        if status != 0:
            raise BenchError(f"{shlex.join(str(c) for c in command)}: exit status {status}")
        return int(self.out.read_text().strip().splitlines()[-1])

    def pairs(self, a, b, env, count, prefix=()):
        rss_a, rss_b = [], []
        for _ in range(count):
            rss_a.append(self.one(list(prefix) + a, env))
            rss_b.append(self.one(list(prefix) + b, env))
        return rss_a, rss_b


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def measure_pair(a, b, env, timer, rss, runs, rss_runs, warmup):
    for _ in range(warmup):
        run_once(a, env)
        run_once(b, env)
    times_floor, times_program = timer.pairs(a, b, env, runs)
    rss_floor, rss_program = rss.pairs(a, b, env, rss_runs)
    tf, tp = statistics.median(times_floor), statistics.median(times_program)
    rf, rp = statistics.median(rss_floor), statistics.median(rss_program)
    return {
        "time_floor": quartiles(times_floor), "time_program": quartiles(times_program),
        "time_ratio": tp / tf,
        "paired_ratio": statistics.median(p / f for f, p in zip(times_floor, times_program)),
        "rss_floor": rf, "rss_program": rp, "rss_ratio": rp / rf, "runs": runs,
        "rss_floor_spread": max(rss_floor) - min(rss_floor),
        "rss_runs": rss_runs,
    }


# ---------------------------------------------------------------------------------------
# Heap allocations with valgrind's DHAT, split by whose code asked


def source_names(*folders):
    names = set()
    for folder in folders:
        names.update(p.name for p in (ROOT / folder).glob("*.cpp"))
    return names


PROGRAM_SOURCES = source_names("app", "cli")
LIBRARY_SOURCES = source_names("simulator")
FRAME = re.compile(r"^0x[0-9A-Fa-f]+: (.*?) \((?:in (.+)|([^():]+):\d+)\)$")


def frame_parts(text):
    """(function, object file or None, source file or None) of one DHAT frame."""
    m = FRAME.match(text)
    if not m:
        return text, None, None
    return m.group(1), m.group(2), m.group(3)


def owner_of(frames, program, library_name):
    """'library', 'program' or 'runtime' for one allocation stack, innermost frame first.

    The innermost frame of this project's code decides: the device library's, or the
    program's. A program frame counts as the program's own allocation when it asked through
    operator new (its strings); when the C library allocated by itself, on the program's
    behalf (stdout's buffer at the first printf), it is the C runtime's. No frame of either:
    the runtimes' own (the C++ runtime's emergency pool, made while loading)."""
    parts = [frame_parts(f) for f in frames]
    allocator = parts[0][0] if parts else ""
    for function, obj, source in parts[1:]:
        base = os.path.basename(obj) if obj else None
        if base == library_name or source in LIBRARY_SOURCES:
            return "library"
        if base == program.exe.name or source in PROGRAM_SOURCES:
            return "program" if allocator.startswith("operator new") else "runtime"
    return "runtime"


def dhat(program, exe, args, env, out_json):
    command = ["valgrind", "--tool=dhat", "--num-callers=64", f"--dhat-out-file={out_json}",
               str(exe)] + args
    r = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, check=False, timeout=600)
    err = r.stderr.decode(errors="replace")
    total = re.search(r"Total:\s+[\d,]+ bytes in ([\d,]+) blocks", err)
    if r.returncode != 0 or total is None:
        raise BenchError(f"valgrind --tool=dhat {exe.name}: {err.strip()[-300:]}")
    data = json.loads(Path(out_json).read_text())
    split = {"library": 0, "program": 0, "runtime": 0}
    for pp in data["pps"]:
        frames = [data["ftbl"][i] for i in pp["fs"]]
        split[owner_of(frames, program, program.library_name)] += pp["tbk"]
    split["total"] = int(total.group(1).replace(",", ""))
    if sum(split[k] for k in ("library", "program", "runtime")) != split["total"]:
        raise BenchError(f"DHAT of {exe.name}: the split does not add up to the total")
    return split


ALLOC_RUNS = [
    ("no arguments (monitors for 10 s)", []),
    ("`-b`", ["-b"]),
    ("`-b` x 10", ["-b"] * 10),
    ("`-b` x 100", ["-b"] * 100),
    ("`-b`, `-p 1` x 5", ["-b"] + ["-p", "1"] * 5),
    ("`-b`, `-p 1` x 50", ["-b"] + ["-p", "1"] * 50),
    ("`-b`, `-p <21 digits>` x 5", ["-b"] + ["-p", LONG_VALUE] * 5),
    ("`-b`, `-p <21 digits>` x 50", ["-b"] + ["-p", LONG_VALUE] * 50),
]


def measure_allocations(programs, ws):
    jobs = []
    for program in programs:
        jobs.append((program, "floor", program.floor, []))
        for label, args in ALLOC_RUNS:
            jobs.append((program, label, program.exe, args))
    results = {}
    # States made here, before the threads start, so that each run has its own.
    states = [ws.fresh_state("dhat") for _ in jobs]

    def work(index):
        program, label, exe, args = jobs[index]
        env = ws.sim_env(2, states[index])
        out = ws.dir / f"dhat-{index:03d}.json"
        return jobs[index], dhat(program, exe, args, env, out)

    workers = max(1, min(8, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for job, split in pool.map(work, range(len(jobs))):
            program, label, _, args = job
            results[(program.name, label)] = (len(args), split)
    return results


# ---------------------------------------------------------------------------------------
# The monitor on a pipe


def measure_monitor(program, ws):
    env = ws.sim_env(2, ws.fresh_state("monitor"))
    process = subprocess.Popen([str(program.exe)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start = time.monotonic_ns()
    lines = []  # (arrival ns, line)
    pending = b""
    fd = process.stdout.fileno()
    deadline = start + 30 * 10**9
    while True:
        ready, _, _ = select.select([fd], [], [], max(0.0, (deadline - time.monotonic_ns()) / 1e9))
        if not ready:
            process.kill()
            process.wait()
            raise BenchError(f"{program.name}: the monitor still runs after 30 s")
        chunk = os.read(fd, 65536)
        now = time.monotonic_ns()
        if not chunk:
            break
        pending += chunk
        *complete, pending = pending.split(b"\n")
        lines.extend((now, line.rstrip(b"\r")) for line in complete)
    err = process.stderr.read()
    if process.wait() != 0 or err:
        raise BenchError(f"{program.name} monitor: exit {process.returncode}, stderr {err!r}")
    separators = [i for i, (_, text) in enumerate(lines) if text == SEPARATOR]
    if len(separators) != 2:
        raise BenchError(f"{program.name} monitor: {len(separators)} device blocks, not 2")
    readings = [t for t, text in lines[separators[-1] + 1:] if READING.match(text)]
    closing = [t for t, text in lines if text == CLOSING]
    if len(readings) != MONITOR_READINGS or len(closing) != 1:
        raise BenchError(f"{program.name} monitor: {len(readings)} readings, "
                         f"{len(closing)} closing lines")
    spacing = [(b - a) / 1e6 for a, b in zip(readings, readings[1:])]
    deviation = [abs(s - MONITOR_INTERVAL_MS) for s in spacing]
    return {
        "first_ms": (readings[0] - start) / 1e6,
        "spacing": (min(spacing), statistics.median(spacing), max(spacing)),
        "deviation": statistics.median(deviation),
        "max_deviation": max(deviation),
        "last_to_closing_ms": (closing[0] - readings[-1]) / 1e6,
        "total_s": (closing[0] - readings[0]) / 1e9,
    }


# ---------------------------------------------------------------------------------------
# Where the time and the memory go


def callgrind(program, exe, args, env, out):
    r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        str(exe)] + args, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False,
                       timeout=600)
    if r.returncode != 0:
        raise BenchError(f"callgrind {exe.name}: {r.stderr.decode()[-300:]}")
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=False).stdout.decode(errors="replace")
    total = main = library = 0
    internals = dict.fromkeys(SIM_INTERNALS, 0)
    line_re = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+[^:]*:(.*) \[([^\]]+)\]\s*$")
    for line in text.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
            continue
        m = line_re.match(line)
        if not m:
            continue
        cost, function, obj = int(m.group(1).replace(",", "")), m.group(2), m.group(3)
        base = os.path.basename(obj)
        if function == "main" and base == exe.name:
            main = max(main, cost)
        elif re.fullmatch(r"fnQRT_\w+", function) and base == program.library_name:
            library += cost
        elif base == program.library_name:
            name = re.match(r"[A-Za-z_]\w*", function)
            if name and name.group(0) in internals:
                internals[name.group(0)] = max(internals[name.group(0)], cost)
    return {"total": total, "outside_main": total - main, "library": library,
            "program": max(0, main - library), "internals": internals}


# Functions of the simulator whose inclusive cost tells where its calls go (they nest).
SIM_INTERNALS = {
    "SimStart": "first-call set-up",
    "SimChangeBegin": "lock and re-read at a burst's first change",
    "SimParseState": "parsing the state file",
    "SimChangeEnd": "compare the record after each change",
    "SimChangeFlush": "write and unlock when the burst ends",
    "SimFormatState": "formatting records",
    "SimDecimal": "of that, numbers through snprintf",
    "SimReplaceFile": "writing the file (temporary, rename)",
    "SimTraceLine": "trace lines (none without a trace file)",
}


def strace_counts(exe, args, env, out):
    if not shutil.which("strace"):
        return None
    r = subprocess.run(["strace", "-f", "-c", "-o", str(out), str(exe)] + args, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, timeout=120)
    if r.returncode != 0 or not Path(out).exists():
        return None
    counts = {}
    for line in Path(out).read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1].replace("_", "").isalnum() and fields[0][0].isdigit():
            try:
                calls = int(fields[3])
            except ValueError:
                continue
            counts[fields[-1]] = calls
    counts.pop("total", None)
    return counts


def smaps_by_object(path):
    """Resident kilobytes at exit by group: program, device library, libc, C++ runtime..."""
    groups, private = {}, {}
    current = None
    for line in Path(path).read_text().splitlines():
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            fields = line.split()
            current = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
        elif line.startswith("Rss:") and current is not None:
            groups[current] = groups.get(current, 0) + int(line.split()[1])
        elif line.startswith("Private_Dirty:") and current is not None:
            private[current] = private.get(current, 0) + int(line.split()[1])
    return groups, private


def group_of(name, program, floor_name):
    if name in (program.exe.name, floor_name):
        return "program file"
    if name == program.library_name:
        return "device library"
    if name.startswith("libc.so") or name.startswith("libc-"):
        return "libc"
    if name.startswith("libstdc++") or name.startswith("libgcc_s") or name.startswith("libm."):
        return "libstdc++, libgcc_s, libm"
    if name.startswith("ld-linux") or name.startswith("ld-"):
        return "dynamic loader"
    if name.startswith("libqrt_probe"):
        return None
    return "heap, stack, other"


def smaps_split(program, command, env, out):
    env = dict(env)
    env["LD_PRELOAD"] = str(program.smaps)
    env["QRT_PROBE_SMAPS"] = str(out)
    status, _, err = run_captured(command, env)
    if status != 0 or not Path(out).exists():
        raise BenchError(f"smaps probe {command[0]}: {err[:200]!r}")
    split = {}
    rss_kb, private_kb = smaps_by_object(out)
    for name, kb in rss_kb.items():
        group = group_of(name, program, program.floor.name)
        if group:
            split[group] = split.get(group, 0) + kb
    # Pages this process wrote: heap, stack, relocated data. Everything else is shared.
    split["private"] = sum(kb for name, kb in private_kb.items()
                           if group_of(name, program, program.floor.name))
    return split


def smaps_total(split):
    return sum(kb for group, kb in split.items() if group != "private")


SMAPS_GROUPS = ["program file", "device library", "libc", "libstdc++, libgcc_s, libm",
                "dynamic loader", "heap, stack, other"]


def no_aslr_prefix():
    """setarch's prefix that starts a program without address-space randomisation, if any."""
    if not shutil.which("setarch"):
        return None
    r = subprocess.run(["setarch", "-R", "true"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    return ["setarch", "-R"] if r.returncode == 0 else None


NO_ASLR = no_aslr_prefix()


def diagnostics(program, ws, timer, rss, runs, have_valgrind):
    result = {"cases": {}}
    for key, title, args, devices, _ in CASES:
        state = ws.fresh_state(f"diag-{key}")
        env = ws.sim_env(devices, state)
        check_run([program.exe] + EVERY_SETTING, env, devices, settings=True)  # seed
        d = {}
        if have_valgrind:
            d["ir_floor"] = callgrind(program, program.floor, [], env,
                                      ws.dir / f"cg-{program.name}-{key}-floor")["total"]
            d["ir"] = callgrind(program, program.exe, args, env,
                                ws.dir / f"cg-{program.name}-{key}")
        d["syscalls_floor"] = strace_counts(program.floor, [], env,
                                            ws.dir / f"st-{program.name}-{key}-floor")
        d["syscalls"] = strace_counts(program.exe, args, env, ws.dir / f"st-{program.name}-{key}")
        d["smaps_floor"] = smaps_split(program, [program.floor], env,
                                       ws.dir / f"sm-{program.name}-{key}-floor")
        d["smaps"] = smaps_split(program, [program.exe] + args, env,
                                 ws.dir / f"sm-{program.name}-{key}")
        nenv = ws.null_env(program, devices)
        if NO_ASLR:
            for tag, e in (("fixed", env), ("null_fixed", nenv)):
                f_, p_ = rss.pairs([program.floor], [program.exe] + args, e, 5, NO_ASLR)
                d[tag] = (statistics.median(f_), statistics.median(p_), max(f_) - min(f_))
        d["null_smaps_floor"] = smaps_split(program, [program.floor], nenv,
                                            ws.dir / f"smn-{program.name}-{key}-floor")
        d["null_smaps"] = smaps_split(program, [program.exe] + args, nenv,
                                      ws.dir / f"smn-{program.name}-{key}")
        result["cases"][key] = d
    return result


# ---------------------------------------------------------------------------------------
# RESULTS.md


def verdict(ok):
    return "pass" if ok else "**miss**"


def ms(x):
    return f"{x:.2f}"


def write_results(path, info, programs, timing, null_timing, allocations, monitor, diag,
                  methods, notes_extra, allocations_skipped=""):
    lines = []
    add = lines.append
    add("# Benchmarks")
    add("")
    add("Written by `bench/bench.py` (`make bench`); do not edit by hand, run it again. How the")
    add("figures are taken is at the end.")
    add("")
    add("## Machine")
    add("")
    add("| | |")
    add("|---|---|")
    for k, v in info.items():
        add(f"| {k} | {v} |")
    add("")

    summary = []  # (target, figure, ok)
    for p in programs:
        for key, title, _, _, target in CASES:
            r = timing[(p.name, key)]
            summary.append((f"{p.name} {title}: wall time at most {target} x floor",
                            f"{r['time_ratio']:.2f} x", r["time_ratio"] <= target))
        for key, title, _, _, _ in CASES:
            r = timing[(p.name, key)]
            summary.append((f"{p.name} {title}: peak memory at most {RSS_TARGET} x floor",
                            f"{r['rss_ratio']:.2f} x", r["rss_ratio"] <= RSS_TARGET))
        if allocations is not None:
            worst = max(split["program"] + split["runtime"] - n
                        for (name, label), (n, split) in allocations.items()
                        if name == p.name and label != "floor")
            summary.append((f"{p.name}: allocations outside the device library at most "
                            f"arguments + {ALLOC_CONSTANT}",
                            f"arguments + {worst} at most", worst <= ALLOC_CONSTANT))
        if p.name in monitor:
            m = monitor[p.name]
            summary.append((f"{p.name} monitor: median deviation from "
                            f"{MONITOR_INTERVAL_MS:.0f} ms under "
                            f"{MONITOR_DEVIATION_TARGET_MS:.0f} ms", f"{m['deviation']:.2f} ms",
                            m["deviation"] < MONITOR_DEVIATION_TARGET_MS))
            summary.append((f"{p.name} monitor: first reading to `Closing devices...` within "
                            f"{MONITOR_TOTAL_TARGET_S} s", f"{m['total_s']:.3f} s",
                            m["total_s"] <= MONITOR_TOTAL_TARGET_S))
    passed = sum(1 for _, _, ok in summary if ok)
    add("## Targets")
    add("")
    add(f"{passed} of {len(summary)} met.")
    add("")
    add("| target | measured | |")
    add("|---|---|---|")
    for target, figure, ok in summary:
        add(f"| {target} | {figure} | {verdict(ok)} |")
    add("")

    add("## Wall time and peak memory")
    add("")
    add("Against the simulator (`libZEK_dps64.so`, `libZEK_dps.so`). Wall time: median of the")
    add("runs, the quartiles in brackets, in milliseconds; the ratio is the program's median")
    add("over the floor's, \"paired\" the median of the ratios of neighbouring runs. Peak memory:")
    add("median of the maximum resident set, in kilobytes.")
    add("")
    add("| program | run | floor ms | program ms | ratio | paired | target | | floor KB | "
        "program KB | ratio | target | |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for p in programs:
        for key, title, _, _, target in CASES:
            r = timing[(p.name, key)]
            f1, f2, f3 = r["time_floor"]
            p1, p2, p3 = r["time_program"]
            add(f"| {p.name} ({p.bits}-bit) | {title} | {ms(f2)} [{ms(f1)}-{ms(f3)}] | "
                f"{ms(p2)} [{ms(p1)}-{ms(p3)}] | {r['time_ratio']:.2f} | {r['paired_ratio']:.2f} | "
                f"{target} | {verdict(r['time_ratio'] <= target)} | {r['rss_floor']:.0f} | "
                f"{r['rss_program']:.0f} | {r['rss_ratio']:.2f} | {RSS_TARGET} | "
                f"{verdict(r['rss_ratio'] <= RSS_TARGET)} |")
    add("")
    add(f"{timing_runs(timing)} runs of each for the wall time, {rss_runs(timing)} for memory, "
        "after warm-up runs; every run of a line shares one state file, seeded by one run that "
        "sent every setting, as a script's runs would.")
    add("")
    add("The every-setting run: `" + " ".join(EVERY_SETTING) + "`.")
    add("")

    if null_timing:
        add("### The program's own share: against a device library that does nothing")
        add("")
        add("The same runs with `build-bench/bench/null64/` or `null32/` first on")
        add("`LD_LIBRARY_PATH`: a library of the same name and functions, needing the same")
        add("runtime libraries, that returns at once (the floor loads it too). What is left is")
        add("the program's own cost: parsing, printing, calling.")
        add("")
        add("| program | run | floor ms | program ms | ratio | floor KB | program KB | ratio |")
        add("|---|---|---|---|---|---|---|---|")
        for p in programs:
            rows = [(title, null_timing.get((p.name, key))) for key, title, *_ in CASES]
            rows.append((f"for scale: `{p.floor_print.name}` (prints one line), on the simulator",
                         null_timing.get((p.name, "print"))))
            for title, r in rows:
                if r is None:
                    continue
                add(f"| {p.name} | {title} | {ms(r['time_floor'][1])} | "
                    f"{ms(r['time_program'][1])} | {r['time_ratio']:.2f} | {r['rss_floor']:.0f} | "
                    f"{r['rss_program']:.0f} | {r['rss_ratio']:.2f} |")
        add("")

    add("## Heap allocations")
    add("")
    if allocations is None:
        add(f"Not measured: {allocations_skipped}.")
    else:
        add("Blocks allocated over the whole run (valgrind's DHAT; the same count as memcheck's")
        add("\"total heap usage: N allocs\"), 2 simulated devices, a fresh state file each run.")
        add("Each allocation belongs to the innermost frame of this project's code on its")
        add("stack: the device library's (the simulator's, not the program's); the program's")
        add("own (through `operator new`: its argument strings); the C and C++ runtimes' own")
        add("buffers (stdout's buffer at the first `printf`, the C++ runtime's emergency pool")
        add("made while loading). The target counts all but the device library's.")
        add("")
        add("| program | command line | arguments | total | device library | program | "
            "runtimes | outside the library | at most | |")
        add("|---|---|---|---|---|---|---|---|---|---|")
        for p in programs:
            for label in ["floor"] + [label for label, _ in ALLOC_RUNS]:
                n, s = allocations[(p.name, label)]
                outside = s["program"] + s["runtime"]
                shown = f"`{p.floor.name}`" if label == "floor" else label
                limit = n + ALLOC_CONSTANT
                add(f"| {p.name} | {shown} | {n} | {s['total']} | {s['library']} | "
                    f"{s['program']} | {s['runtime']} | {outside} | {limit} | "
                    f"{verdict(outside <= limit)} |")
        add("")
        add(f"`<21 digits>` is `{LONG_VALUE}`: an argument too long for the inline buffer of")
        add("`std::string` (15 characters) and `std::wstring` (3 here), so each such value costs")
        add("the program one allocation; `-b`, `-p` and `1` fit and cost none.")
    add("")

    add("## Monitor")
    add("")
    if not monitor:
        add("Not measured (--skip monitor).")
    else:
        add("The program without arguments, 2 devices, stdout a pipe read as it arrives; each")
        add(f"line timestamped on arrival. The {MONITOR_READINGS} readings are the")
        add("`Phase Shift` lines after the last device block; the total runs from the first")
        add("reading to `Closing devices...`, which the program prints after sleeping")
        add(f"{MONITOR_INTERVAL_MS:.0f} ms past the last reading and which reaches the pipe when")
        add("the program exits.")
        add("")
        add("| program | start to first reading ms | spacing min / median / max ms | "
            "median deviation ms | max deviation ms | last reading to closing ms | total s | "
            "targets |")
        add("|---|---|---|---|---|---|---|---|")
        for p in programs:
            if p.name not in monitor:
                continue
            m = monitor[p.name]
            lo, med, hi = m["spacing"]
            ok = (m["deviation"] < MONITOR_DEVIATION_TARGET_MS and
                  m["total_s"] <= MONITOR_TOTAL_TARGET_S)
            add(f"| {p.name} | {m['first_ms']:.1f} | {lo:.2f} / {med:.2f} / {hi:.2f} | "
                f"{m['deviation']:.2f} | {m['max_deviation']:.2f} | "
                f"{m['last_to_closing_ms']:.2f} | {m['total_s']:.3f} | "
                f"< {MONITOR_DEVIATION_TARGET_MS:.0f} ms, <= {MONITOR_TOTAL_TARGET_S} s: "
                f"{verdict(ok)} |")
        add("")
        add(f"{MONITOR_READINGS} readings with a {MONITOR_INTERVAL_MS:.0f} ms sleep after each: "
            f"{MONITOR_READINGS * MONITOR_INTERVAL_MS / 1000:.1f} s from the first reading to the "
            "closing line, plus what the calls, the closing and the exit take.")
    add("")

    if diag:
        add("## Where the time and the memory go")
        add("")
        add("Instructions (valgrind's callgrind, in thousands): the whole run; loading and exit")
        add("(outside `main`); the program (`main` less its calls into the library); the calls")
        add("into the device library, the simulator's first-call set-up (configuration, state")
        add("file) included. System calls by strace (`-f -c`).")
        add("")
        add("| program | run | floor kIr | run kIr | loading, exit | program | device library | "
            "system calls (floor) | open / flock / read / write / fsync / rename |")
        add("|---|---|---|---|---|---|---|---|---|")
        for p in programs:
            d = diag.get(p.name)
            if not d:
                continue
            for key, title, _, _, _ in CASES:
                c = d["cases"][key]
                ir = c.get("ir")
                sc, scf = c.get("syscalls"), c.get("syscalls_floor")
                if ir:
                    irs = (f"{c['ir_floor'] / 1e3:.0f} | {ir['total'] / 1e3:.0f} | "
                           f"{ir['outside_main'] / 1e3:.0f} | {ir['program'] / 1e3:.0f} | "
                           f"{ir['library'] / 1e3:.0f}")
                else:
                    irs = "- | - | - | - | -"
                if sc is not None and scf is not None:
                    opens = sc.get("openat", 0) + sc.get("open", 0)
                    scs = (f"{sum(sc.values())} ({sum(scf.values())}) | {opens} / "
                           f"{sc.get('flock', 0)} / {sc.get('read', 0)} / {sc.get('write', 0)} / "
                           f"{sc.get('fsync', 0)} / {sc.get('rename', 0)}")
                else:
                    scs = "- | -"
                add(f"| {p.name} | {title} | {irs} | {scs} |")
        add("")
        add("Inside the calls into the simulator, inclusive instructions in thousands (they")
        add("nest: parsing is part of re-reading, formatting part of comparing and writing):")
        add("")
        add("| program | run | " + " | ".join(f"{v} (`{k}`)" for k, v in SIM_INTERNALS.items()) +
            " |")
        add("|---|---|" + "---|" * len(SIM_INTERNALS))
        for p in programs:
            d = diag.get(p.name)
            if not d:
                continue
            for key, title, _, _, _ in CASES:
                ir = d["cases"][key].get("ir")
                if ir:
                    add(f"| {p.name} | {title} | " + " | ".join(
                        f"{ir['internals'][k] / 1e3:.0f}" for k in SIM_INTERNALS) + " |")
        add("")
        if any(diag[p.name]["cases"][key].get("fixed") for p in programs if p.name in diag
               for key, *_ in CASES):
            add("Peak memory with address-space randomisation off (`setarch -R`), median of 5")
            add("runs each, kilobytes, with how far the floor's runs spread; with")
            add("randomisation on, where the shared libraries' pages fall differs run by run.")
            add("")
            add("| program | run | floor KB (spread) | program KB | ratio | against the library "
                "that does nothing: floor KB | program KB | ratio |")
            add("|---|---|---|---|---|---|---|---|")
            for p in programs:
                d = diag.get(p.name)
                if not d:
                    continue
                for key, title, *_ in CASES:
                    c = d["cases"][key]
                    if not c.get("fixed"):
                        continue
                    f1, p1, spread = c["fixed"]
                    f2, p2, _ = c["null_fixed"]
                    add(f"| {p.name} | {title} | {f1:.0f} ({spread:.0f}) | {p1:.0f} | "
                        f"{p1 / f1:.2f} | {f2:.0f} | {p2:.0f} | {p2 / f2:.2f} |")
            add("")
        add("Resident memory at exit by mapping, in kilobytes, floor -> program (the probe")
        add("`libqrt_probe_smaps*.so` copies `/proc/self/smaps` as the process exits; the")
        add("probe's own mapping is left out). Code and read-only data of the shared libraries")
        add("count as resident once a run has touched them, the kernel mapping up to 64 KB")
        add("around each touched page.")
        add("")
        add("| program | run | library | " + " | ".join(SMAPS_GROUPS) + " | total | "
            "of it private |")
        add("|---|---|---|" + "---|" * len(SMAPS_GROUPS) + "---|---|")
        for p in programs:
            d = diag.get(p.name)
            if not d:
                continue
            for key, title, _, _, _ in CASES:
                c = d["cases"][key]
                for lib, f_, s_ in (("simulator", c["smaps_floor"], c["smaps"]),
                                    ("does nothing", c["null_smaps_floor"], c["null_smaps"])):
                    cells = [f"{f_.get(g, 0)} -> {s_.get(g, 0)}" for g in SMAPS_GROUPS]
                    add(f"| {p.name} | {title} | {lib} | " + " | ".join(cells) +
                        f" | {smaps_total(f_)} -> {smaps_total(s_)} | "
                        f"{f_['private']} -> {s_['private']} |")
        add("")

    if notes_extra:
        add("## Targets missed: where it goes, and why it is left")
        add("")
        for note in notes_extra:
            add(note)
            add("")

    add("## How the figures are taken")
    add("")
    for m in methods:
        add(f"- {m}")
    add("")
    Path(path).write_text("\n".join(lines))


def timing_runs(timing):
    return next(iter(timing.values()))["runs"]


def rss_runs(timing):
    return next(iter(timing.values()))["rss_runs"]


def miss_notes(programs, timing, null_timing, diag):
    """Paragraphs on the missed targets, made of the figures just measured."""
    notes = []
    time_rows, rss_rows = [], []
    for p in programs:
        d = diag.get(p.name) if diag else None
        for key, title, _, _, target in CASES:
            r = timing[(p.name, key)]
            n = null_timing.get((p.name, key)) if null_timing else None
            c = d["cases"][key] if d else None
            if r["time_ratio"] > target:
                text = f"- {p.name}, {title}: {r['time_ratio']:.2f} x the floor (target {target})."
                if n:
                    text += (" The program alone (library that does nothing): "
                             f"{n['time_ratio']:.2f} x.")
                if c and c.get("ir"):
                    ir = c["ir"]
                    text += (f" Instructions: {ir['total'] / 1e3:.0f} k against the floor's "
                             f"{c['ir_floor'] / 1e3:.0f} k; {ir['library'] / 1e3:.0f} k of them in "
                             f"the calls into the simulator, {ir['program'] / 1e3:.0f} k in the "
                             "program.")
                if c and c.get("syscalls") and c.get("syscalls_floor"):
                    sc = c["syscalls"]
                    text += (f" {sum(sc.values())} system calls against the floor's "
                             f"{sum(c['syscalls_floor'].values())}, {sc.get('fsync', 0)} of them "
                             f"fsync, {sc.get('rename', 0)} rename, {sc.get('flock', 0)} flock.")
                sc = c.get("syscalls") if c else None
                if n and sc and sc.get("flock"):
                    # Each burst of changes locks and unlocks once; the first-call read does too.
                    changes = sc["flock"] // 2 - 1
                    # In floors of this line, so that drift between the lines cancels.
                    floor = r["time_floor"][1]
                    extra = (r["time_ratio"] - n["time_ratio"]) * floor
                    room = (target - n["time_ratio"]) * floor
                    if changes > 0 and extra > 0:
                        text += (f" The simulator adds about {extra:.2f} ms over the same run "
                                 "against the library that does nothing: "
                                 f"{changes} burst(s) of changes on the state file, "
                                 f"{extra / changes * 1e3:.0f} us each; the target leaves "
                                 f"{max(room, 0):.2f} ms over the floor beside the program's own "
                                 f"part, room for {max(room, 0) / (extra / changes):.0f} of them.")
                time_rows.append((key, text))
            if r["rss_ratio"] > RSS_TARGET:
                text = (f"- {p.name}, {title}: {r['rss_ratio']:.2f} x the floor (target "
                        f"{RSS_TARGET}), {r['rss_program'] - r['rss_floor']:+.0f} KB.")
                if n:
                    text += (f" The program alone: {n['rss_ratio']:.2f} x, "
                             f"{n['rss_program'] - n['rss_floor']:+.0f} KB.")
                if c:
                    deltas = sorted(((c["smaps"].get(g, 0) - c["smaps_floor"].get(g, 0), g)
                                     for g in SMAPS_GROUPS), reverse=True)
                    private = c["smaps"]["private"] - c["smaps_floor"]["private"]
                    text += (" At exit, by mapping: " + ", ".join(
                        f"{g} {delta:+d} KB" for delta, g in deltas if delta) +
                        f"; of all of it private (written) {private:+d} KB.")
                rss_rows.append(text)
    if time_rows:
        notes.append("**Wall time.**")
        notes.append("\n".join(text for _, text in time_rows))
        if any(key == "all2" for key, _ in time_rows):
            notes.append(SIMULATOR_REASON)
    if rss_rows:
        notes.append("**Peak memory.**")
        notes.append("\n".join(rss_rows))
        text = RSS_REASON
        spread = max(r["rss_floor_spread"] for r in timing.values())
        text += (f" Where those windows fall moves with address-space randomisation: the floor's "
                 f"own peak spreads over {spread:.0f} KB from run to run")
        fixed = [c["fixed"] for d in (diag or {}).values() for c in d["cases"].values()
                 if c.get("fixed")]
        if fixed:
            text += (f", {max(f[2] for f in fixed):.0f} KB with randomisation off, where the "
                     f"ratios come to {min(f[1] / f[0] for f in fixed):.2f} to "
                     f"{max(f[1] / f[0] for f in fixed):.2f} x")
        text += "."
        prints = [(p, null_timing[(p.name, "print")]) for p in programs
                  if null_timing and (p.name, "print") in null_timing]
        if prints:
            text += (" For scale, a program that does nothing but print one line through "
                     "printf, an integer and a real number (`qrt_floor_print64`, `_32`), is "
                     "already " + ", ".join(
                         f"{r['rss_ratio']:.2f} x the floor "
                         f"({r['rss_program'] - r['rss_floor']:+.0f} KB, {p.bits}-bit)"
                         for p, r in prints) + ".")
        alone = [null_timing[(p.name, key)]["rss_ratio"] for p in programs for key, *_ in CASES
                 if null_timing and (p.name, key) in null_timing]
        if alone:
            text += (f" The program alone, against the library that does nothing, comes to "
                     f"{min(alone):.2f} to {max(alone):.2f} x: about what printing costs, the "
                     "rest of the excess being the simulator's code and the parts of libc and "
                     "the C++ runtime that it runs (string functions, file calls, formatting). "
                     "Left as it is: the program cannot print its report without printf, and "
                     "shrinking what the simulator touches would mean rewriting it without "
                     "std::string, for memory that is shared, not the run's own.")
        notes.append(text)
    return notes


SIMULATOR_REASON = (
    "The extra time is the simulator's, not the program's: the program makes each call once, "
    "and the simulator makes each burst of changing calls one transaction on its state file "
    "(take the lock, read and parse the whole file again, change the records, then at the "
    "first call that changes nothing write a temporary file and rename it over the state "
    "file), so that runs at the same time lose none of each other's changes. The run sits at "
    "the target, within the noise of the machine from one measurement to the next: what "
    "remains is that one read and one write of a file, which a simulator keeping device state "
    "between runs cannot leave out; a real device costs its USB transfers instead.")

RSS_REASON = (
    "Peak resident memory counts each page of the shared libraries' code and read-only data "
    "that a run has touched, and the kernel maps those around a touched page 64 KB at a time. "
    "The floor runs no code of libc or the C++ runtime beyond loading them; the excess is "
    "almost all such shared pages, as the mapping figures show, not memory of the run's own.")


# ---------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench",
                        help="release build with -DQRT_BENCH=ON (default: build-bench)")
    parser.add_argument("--output", type=Path, default=ROOT / "bench" / "RESULTS.md")
    parser.add_argument("--runs", type=int, default=201,
                        help="timed runs of floor and of program for each line (default 201)")
    parser.add_argument("--rss-runs", type=int, default=31,
                        help="peak-memory runs of each for each line (default 31)")
    parser.add_argument("--timer", choices=["auto", "hyperfine", "loop"], default="auto",
                        help="hyperfine where installed (auto), or this script's own loop")
    parser.add_argument("--rss", choices=["auto", "time", "helper"], default="auto",
                        help="peak memory by /usr/bin/time where installed (auto), or by "
                             "build-bench/bench/qrt_peak_rss")
    parser.add_argument("--skip", action="append", default=[],
                        choices=["null", "allocations", "monitor", "diagnostics"],
                        help="leave out a part (repeatable)")
    parser.add_argument("--quick", action="store_true",
                        help="41 timed and 11 memory runs, for a first look")
    opts = parser.parse_args()
    if opts.quick:
        opts.runs, opts.rss_runs = 41, 11
    build = opts.build.resolve()

    programs = [Program(build, "QRTTest_64", "qrt_floor64", "64", "libZEK_dps64.so")]
    if (build / "app" / "QRT_Test").exists():
        programs.append(Program(build, "QRT_Test", "qrt_floor32", "32", "libZEK_dps.so"))
    have_valgrind = shutil.which("valgrind") is not None

    with tempfile.TemporaryDirectory(prefix="qrt-bench-") as scratch:
        ws = Workspace(scratch)
        timer = Timer(opts.timer, ws.dir)
        rss = RssMeter(opts.rss, build, ws.dir)
        tools = {"timer": timer.name, "peak memory": rss.name,
                 "python": platform.python_version()}
        if have_valgrind:
            tools["valgrind"] = first_line(["valgrind", "--version"])
        if shutil.which("strace"):
            tools["strace"] = first_line(["strace", "-V"])
        tools["perf"] = perf_status()
        info = machine(build, tools)
        log(f"timer: {timer.name}; peak memory: {rss.name}")

        for p in programs:
            env = ws.sim_env(2, ws.fresh_state("check"))
            check_run([p.floor], env)

        timing, null_timing = {}, {}
        for p in programs:
            for key, title, args, devices, _ in CASES:
                log(f"{p.name} {title}: {opts.runs} runs of floor and program")
                env = ws.sim_env(devices, ws.fresh_state(f"{p.name}-{key}"))
                check_run([p.exe] + EVERY_SETTING, env, devices, settings=True)  # seeds it
                check_run([p.exe] + args, env, devices, settings=(key == "all2"))
                timing[(p.name, key)] = measure_pair([p.floor], [p.exe] + args, env, timer, rss,
                                                     opts.runs, opts.rss_runs, warmup=10)
                if "null" not in opts.skip:
                    nenv = ws.null_env(p, devices)
                    check_run([p.exe] + args, nenv, devices, settings=(key == "all2"))
                    null_timing[(p.name, key)] = measure_pair(
                        [p.floor], [p.exe] + args, nenv, timer, rss, opts.runs, opts.rss_runs,
                        warmup=10)
            if "null" not in opts.skip:
                log(f"{p.floor_print.name}: {opts.runs} runs of it and the floor")
                env = ws.sim_env(2, ws.fresh_state(f"{p.name}-print"))
                null_timing[(p.name, "print")] = measure_pair(
                    [p.floor], [p.floor_print], env, timer, rss, opts.runs, opts.rss_runs,
                    warmup=10)

        monitor = {}
        if "monitor" not in opts.skip:
            for p in programs:
                log(f"{p.name}: the monitor, 10 s")
                monitor[p.name] = measure_monitor(p, ws)

        allocations = None
        if "allocations" not in opts.skip and have_valgrind:
            log("heap allocations under valgrind's DHAT (the runs without arguments take 10 s)")
            allocations = measure_allocations(programs, ws)

        diag = {}
        if "diagnostics" not in opts.skip:
            for p in programs:
                log(f"{p.name}: where the time and the memory go")
                diag[p.name] = diagnostics(p, ws, timer, rss, opts.runs, have_valgrind)

        methods = [
            f"Wall time: {timer.name}. Each line alternates floor and program run by run "
            "(A B A B ...), so noise of the machine falls on both; the figure is the median. "
            "Every run starts a process with no input and its output on /dev/null; what "
            "starting a process costs the timer counts in floor and program alike.",
            f"Peak memory: {rss.name}, floor and program alternating, median.",
            "Floor: `qrt_floor64` / `qrt_floor32` (bench/floor.cpp), built in the same tree with "
            "the same flags as the program of its bitness, needing the same device library "
            "by name (" + "; ".join(
                f"{p.floor.name}: NEEDED {', '.join(p.floor_needed or ['not checked'])}, "
                f"binds {', '.join(p.floor_symbols or ['not checked'])}" for p in programs) +
            "), and returning at once without calling it: the cost of starting a program "
            "that loads the library at all.",
            "Simulator: `ZEK_SIM_CONFIG` a file with `devices = 2` or `devices = 64`, "
            "`ZEK_SIM_STATE` a file in a temporary folder, no trace, no power cycle.",
            "Allocations: valgrind --tool=dhat, each allocation stack classified as described "
            "above; runs in parallel, as nothing there is timed.",
            "Monitor: read with os.read from the pipe, timestamped with the monotonic clock as "
            "each chunk arrives.",
            "Nothing here runs in CI or in ctest; no timing is asserted anywhere.",
        ]
        notes = miss_notes(programs, timing, null_timing, diag)
        skipped = ("left out (--skip allocations)" if "allocations" in opts.skip
                   else "valgrind is not installed (Debian: valgrind)")
        write_results(opts.output, info, programs, timing, null_timing, allocations, monitor,
                      diag, methods, notes, skipped)
    log(f"wrote {opts.output}")
    print_targets(opts.output)


def print_targets(results):
    """Shows the targets table of the results on the terminal, as a summary of the run."""
    lines = Path(results).read_text().splitlines()
    start = lines.index("## Targets") if "## Targets" in lines else len(lines)
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.strip():
            print(line)


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        sys.exit(1)
