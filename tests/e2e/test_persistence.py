#!/usr/bin/env python3
"""Runs a built program several times against one simulated state file and checks what
lasts from run to run: settings, a save and a power cycle, a ramp that goes on moving,
programs running at once (also while others read), a monitor seeing another program's
setting, runs in a pid namespace, a damaged state file, files at the state path that are not
the simulator's, links planted at the names it makes, a lock held by another program, Linux and Windows programs writing at once
(given --other-program), and a trace with the standard streams closed.

    test_persistence.py --program build/app/QRTTest_64 --rules wide
    test_persistence.py --program build/app/QRT_Test --rules legacy --only ramp_monitor
    test_persistence.py --program QRTTest_64.exe --rules wide --emulator wine --crlf

Each check runs in a fresh temporary directory holding its state file (ZEK_SIM_STATE).
"""

import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import run_e2e  # noqa: E402
from cases import Case  # noqa: E402

DEVICE = re.compile(r"Device (\d+) is an ")
PHASE = re.compile(r"Phase Shift = (-?\d+) degrees")
READINGS = 20


class Skipped(Exception):
    """A check that cannot run here, and why."""


@dataclass(frozen=True)
class Bench:
    """Where and how the program runs: every run in one directory shares its state file."""
    program: str
    emulator: Optional[str]
    crlf: bool
    directory: str

    @property
    def state(self):
        return Path(self.directory, run_e2e.STATE_NAME)


def configure(bench, config):
    """Writes the configuration once, before any run reads it; returns the variables for it."""
    Path(bench.directory, run_e2e.CONFIG_NAME).write_text(config)
    return {"ZEK_SIM_CONFIG": run_e2e.CONFIG_NAME}


def run_with_stderr(bench, args, env=None):
    """Returns the run's stdout as text and its stderr as bytes; fails unless it exits 0."""
    environment = dict(os.environ)
    for name in ("ZEK_SIM_CONFIG", "ZEK_SIM_TRACE", "ZEK_SIM_POWER_CYCLE"):
        environment.pop(name, None)
    environment["ZEK_SIM_STATE"] = run_e2e.STATE_NAME
    if bench.emulator:
        environment.setdefault("WINEDEBUG", "-all")
    environment.update(env or {})
    command = run_e2e.command(bench.program, bench.emulator, Case("persistence", args))
    done = subprocess.run(command, cwd=bench.directory, env=environment,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if done.returncode != 0:
        raise run_e2e.Failure(f"{' '.join(args)}: exit status {done.returncode}\n"
                              f"stderr: {run_e2e.show(done.stderr)}")
    return done.stdout.decode(errors="replace"), done.stderr


def run(bench, args, env=None):
    """Returns the run's stdout as text; fails unless stderr stays empty too."""
    out, err = run_with_stderr(bench, args, env)
    if err:
        raise run_e2e.Failure(f"{' '.join(args)}: unexpected stderr {run_e2e.show(err)}")
    return out


def device_phases(out):
    """{device number: phase} from the report blocks."""
    phases = {}
    device = None
    for line in out.splitlines():
        found = DEVICE.match(line)
        if found:
            device = int(found.group(1))
            continue
        found = PHASE.fullmatch(line)
        if found and device is not None and device not in phases:
            phases[device] = int(found.group(1))
    return phases


def monitor_readings(out):
    """The phase readings after the last report block."""
    lines = out.splitlines()
    last_block = max(i for i, line in enumerate(lines) if line.startswith(" ------"))
    return [int(m.group(1)) for m in map(PHASE.fullmatch, lines[last_block + 1:]) if m]


def expect_phases(out, want, what):
    got = device_phases(out)
    wrong = {device: got.get(device) for device, phase in want.items() if got.get(device) != phase}
    if wrong:
        raise run_e2e.Failure(f"{what}: expected phases {want}, got {wrong}")


# --- the checks --------------------------------------------------------------------------------


def check_settings_last(bench, args):
    first = run(bench, ["-p", "45", "-b"])
    expect_phases(first, {1: 0, 2: 45}, "the first run reports before it sets")
    expect_phases(run(bench, ["-b"]), {1: 45, 2: 45}, "the next run")
    run(bench, ["-d", "2", "-p", "123", "-b"])
    expect_phases(run(bench, ["-b"]), {1: 45, 2: 123}, "a run after one that set device 2")
    return "-p 45 -b, then -b shows 45"


def check_save_and_power_cycle(bench, args):
    run(bench, ["-p", "30", "-y", "-b"])  # set and saved
    run(bench, ["-p", "60", "-b"])  # set after the save
    run(bench, ["-d", "2", "-p", "99", "-b"])  # never saved
    expect_phases(run(bench, ["-b"]), {1: 60, 2: 99}, "without a power cycle")
    cycle = {"ZEK_SIM_POWER_CYCLE": "1"}
    expect_phases(run(bench, ["-b"], env=cycle), {1: 30, 2: 45}, "after a power cycle")
    expect_phases(run(bench, ["-b"]), {1: 30, 2: 45}, "the run after the power cycle")
    return "flash after a power cycle, defaults where nothing was saved"


def check_ramp_monitor(bench, args):
    # 0 to 90 by 5 every 100 ms, then device 1's 200 ms idle: a 2 s cycle, four readings each.
    out = run(bench, ["-g", "2", "-s", "0", "-e", "90", "-a", "5", "-t", "100"])
    readings = monitor_readings(out)
    if len(readings) != READINGS:
        raise run_e2e.Failure(f"expected {READINGS} readings, got {readings}")
    if any(p % 5 != 0 or not 0 <= p <= 90 for p in readings):
        raise run_e2e.Failure(f"readings off the ramp's steps: {readings}")
    rises = sum(1 for a, b in zip(readings, readings[1:]) if b > a)
    restarts = sum(1 for a, b in zip(readings, readings[1:]) if b < a)
    # Ten seconds hold five cycles: about fifteen rises and four or five restarts.
    if rises < 10 or restarts > 7 or len(set(readings)) < 4:
        raise run_e2e.Failure(f"the phase does not climb: {readings}")
    # The ramp goes on after the program has ended.
    later = []
    for _ in range(5):
        later.append(device_phases(run(bench, ["-b"]))[1])
        time.sleep(0.3)
    if len(set(later)) < 2:
        raise run_e2e.Failure(f"later runs show the ramp standing still: {later}")
    return f"readings {readings}, later runs {later}"


def check_programs_at_once(bench, args):
    devices, repeats = 8, args.repeats
    config = configure(bench, f"devices = {devices}\n")

    def value(device, i):
        return (device * 37 + i * 7) % 360  # within every device's range

    def loop(device):
        for i in range(repeats):
            run(bench, ["-d", str(device), "-p", str(value(device, i)), "-b"], env=config)

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=devices) as pool:
        list(pool.map(loop, range(1, devices + 1)))  # re-raises a loop's failure
    elapsed = time.monotonic() - start
    want = {device: value(device, repeats - 1) for device in range(1, devices + 1)}
    expect_phases(run(bench, ["-b"], env=config), want, "after the parallel runs")
    return f"{devices} x {repeats} runs at once in {elapsed:.1f} s, every last value kept"


def check_writers_with_readers(bench, args):
    """Programs setting their own device again and again while other programs keep reading
    every device: no change is refused for a held lock, and every last value is kept."""
    writers, runs, readers = 16, args.writer_runs, 4
    config = configure(bench, f"devices = {writers}\n")
    done = threading.Event()

    def value(device, i):
        return (device * 53 + i * 11) % 360

    def write(device):
        errors = []
        for i in range(runs):
            _, err = run_with_stderr(bench, ["-d", str(device), "-p", str(value(device, i)), "-b"],
                                     env=config)
            errors += err.decode(errors="replace").splitlines()
        return errors

    def read():
        reads = 0
        errors = []
        while not done.is_set():
            errors += run_with_stderr(bench, ["-b"], env=config)[1].decode(
                errors="replace").splitlines()
            reads += 1
        return reads, errors

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=writers + readers) as pool:
        reading = [pool.submit(read) for _ in range(readers)]
        try:
            errors = sum(pool.map(write, range(1, writers + 1)), [])
        finally:
            done.set()
        read_results = [r.result() for r in reading]
    elapsed = time.monotonic() - start
    errors += sum((e for _, e in read_results), [])
    reads = sum(n for n, _ in read_results)
    got = device_phases(run(bench, ["-b"], env=config))
    wrong = {d: got.get(d) for d in range(1, writers + 1) if got.get(d) != value(d, runs - 1)}
    locked = sum(1 for line in errors if "locked by another program" in line)
    note = (f"{writers} writers x {runs} runs with {readers} readers ({reads} reading runs) "
            f"in {elapsed:.1f} s: {locked} 'locked by another program' lines of "
            f"{len(errors)} on stderr, {len(wrong)} of {writers} devices wrong")
    if errors or wrong:
        raise run_e2e.Failure(f"{note}; wrong {wrong}; stderr {errors[:3]}")
    return note


def check_pid_namespace(bench, args):
    """In a pid namespace (a container) every run is process 1: the new file's name is the lock
    holder's, not the process's, so a killed run's leftover there stops no change and goes."""
    if bench.emulator:
        return "skipped: a Windows program has no pid namespace"
    probe = subprocess.run(["unshare", "--pid", "--fork", "--map-root-user", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        return "skipped: unshare --pid is not allowed here"
    leftover = Path(bench.directory, f"{run_e2e.STATE_NAME}.tmp")
    older = Path(bench.directory, f"{run_e2e.STATE_NAME}.tmp.1.7")  # a name of older versions
    for path in (leftover, older):
        path.write_bytes(b"left by a killed run")
    for phase in ("45", "46"):
        command = ["unshare", "--pid", "--fork", "--map-root-user", "--",
                   bench.program, "-p", phase, "-b"]
        done = subprocess.run(command, cwd=bench.directory, capture_output=True, timeout=120,
                              env=dict(os.environ, ZEK_SIM_STATE=run_e2e.STATE_NAME))
        if done.returncode != 0 or done.stderr:
            raise run_e2e.Failure(f"exit status {done.returncode}, "
                                  f"stderr {run_e2e.show(done.stderr)}")
    expect_phases(run(bench, ["-b"]), {1: 46}, "the run after those in a pid namespace")
    if leftover.exists() or older.read_bytes() != b"left by a killed run":
        raise run_e2e.Failure(f"left: {sorted(p.name for p in Path(bench.directory).iterdir())}")
    return "two runs as process 1, the leftover gone, no other name touched"


def check_damaged_state(bench, args):
    run(bench, ["-p", "45", "-b"])
    good = bench.state.read_bytes()
    cut = good[:good.index(b"step =")]  # the file cut short after ramp_end
    cut_lines = cut.count(b"\n")
    damaged = [
        (cut, f"{cut_lines}: no end line, the file is cut short"),
        (good.replace(b"ostrel-sim-state 1", b"ostrel-sim-state 9"),
         "1: not a state file of this version"),
        (b"", " empty"),
    ]
    name = run_e2e.STATE_NAME
    line_end = "\r\n" if bench.crlf else "\n"
    # Each set aside under a name of its own: the earlier ones stay.
    asides = [f"{name}.damaged"] + [f"{name}.damaged.{n}" for n in range(2, len(damaged) + 1)]
    for aside in asides:
        Path(bench.directory, aside).unlink(missing_ok=True)
    for (data, problem), aside in zip(damaged, asides):
        bench.state.write_bytes(data)
        said = re.escape(f"ZEK simulator: {name}:{problem}") + r".*"
        # A run that changes nothing says so and writes nothing; a change sets the file aside.
        out, err = run_with_stderr(bench, ["-b"])
        pattern = said + re.escape(f"; set aside at the next change{line_end}")
        if not re.fullmatch(pattern.encode(), err) or Path(bench.directory, aside).exists() or \
                bench.state.read_bytes() != data:
            raise run_e2e.Failure(f"damaged by {problem!r}, reading: stderr {run_e2e.show(err)}")
        expect_phases(out, {1: 0, 2: 45}, f"damaged by {problem!r}: the defaults")
        out, err = run_with_stderr(bench, ["-p", "45", "-b"])
        pattern += re.escape(f"ZEK simulator: {name}: set aside as {aside}{line_end}")
        if not re.fullmatch(pattern.encode(), err):
            raise run_e2e.Failure(f"damaged by {problem!r}: stderr {run_e2e.show(err)}")
        kept = [Path(bench.directory, a).read_bytes() for a in asides[:asides.index(aside) + 1]]
        if kept != [d for d, _ in damaged[:len(kept)]]:
            raise run_e2e.Failure(f"damaged by {problem!r}: a set-aside file differs")
        expect_phases(run(bench, ["-b"]), {1: 45}, f"damaged by {problem!r}: a new file")
    return f"{len(damaged)} kinds of damage set aside"


def check_foreign_files(bench, args):
    """Anything at the state path but a state file is reported and left as it is."""
    foreign = Path(bench.directory, "hosts")
    foreign.write_bytes(b"127.0.0.1 localhost\n")
    folder = Path(bench.directory, "folder")
    folder.mkdir()
    cases = [("hosts", "not a state file, its first line is '127.0.0.1 localhost'"),
             ("folder", "not a regular file but a directory")]
    if not bench.emulator:
        os.mkfifo(Path(bench.directory, "fifo"))
        os.symlink("hosts", Path(bench.directory, "link"))
        cases += [("fifo", "not a regular file but a FIFO"),
                  ("link", "not a state file, its first line is '127.0.0.1 localhost'")]
    line_end = "\r\n" if bench.crlf else "\n"
    for path, reason in cases:
        env = {"ZEK_SIM_STATE": path}
        out, err = run_with_stderr(bench, ["-p", "45", "-b"], env=env)
        want = f"ZEK simulator: {path}: {reason}; settings are not kept{line_end}".encode()
        if err != want:
            raise run_e2e.Failure(f"{path}: stderr {run_e2e.show(err)}")
        expect_phases(out, {1: 0, 2: 45}, f"{path}: the configured values")
    if foreign.read_bytes() != b"127.0.0.1 localhost\n" or not folder.is_dir():
        raise run_e2e.Failure("a foreign file was changed")
    left = sorted(p.name for p in Path(bench.directory).iterdir())
    if any(name.endswith((".damaged", ".lock")) or ".tmp" in name for name in left):
        raise run_e2e.Failure(f"files were made beside them: {left}")
    return f"{len(cases)} kinds left alone"


def check_hostile_links(bench, args):
    """Links planted at the names the simulator creates are never followed, on Linux and under
    Wine (to which a Unix link is invisible but for where it leads): no file they name is
    removed or created; a link at the state path leads to the file it names, and stays. New
    files and folders are the user's alone. A configuration FIFO nobody writes is said after
    the wait budget."""
    directory = Path(bench.directory)
    victim = directory / "victim"
    victim.write_bytes(b"precious\n")
    name = run_e2e.STATE_NAME
    line_end = "\r\n" if bench.crlf else "\n"
    old_umask = os.umask(0o022)
    try:
        run(bench, ["-p", "10", "-b"], env={"ZEK_SIM_STATE": f"new/{name}"})
    finally:
        os.umask(old_umask)
    modes = {path: oct(Path(directory, path).stat().st_mode & 0o777)
             for path in ("new", f"new/{name}", f"new/{name}.lock")}
    if modes != {"new": "0o700", f"new/{name}": "0o600", f"new/{name}.lock": "0o600"}:
        raise run_e2e.Failure(f"modes {modes}")
    run(bench, ["-p", "10", "-b"])
    wine = bench.emulator is not None
    refused_tmp = (f"ZEK simulator: {name}.tmp: cannot create: a link, not removed: under Wine "
                   f"that would remove the file it names; settings are not kept{line_end}")
    refused_lock = (f"ZEK simulator: {name}.lock: cannot open lock: "
                    f"{'a link, not followed' if wine else os.strerror(40)}; settings are not "
                    f"kept{line_end}")
    cases = [  # the link's name, what it names, stderr, the phase kept
        (f"{name}.tmp", "victim", refused_tmp if wine else "", 10 if wine else 20),
        (f"{name}.tmp", "missing", refused_tmp.replace(
            "not removed: under Wine that would remove the file it names", "not followed")
         if wine else "", 10 if wine else 20),
        (f"{name}.lock", "victim", refused_lock, 10),
        (f"{name}.lock", "missing", refused_lock, 10),
    ]
    for link, target, said, kept in cases:
        lock = directory / f"{name}.lock"
        if link.endswith(".lock"):
            lock.unlink()
        os.symlink(target, directory / link)
        _, err = run_with_stderr(bench, ["-p", "20", "-b"])
        if err != said.encode():
            raise run_e2e.Failure(f"a link at {link} to {target}: stderr {run_e2e.show(err)}")
        if victim.read_bytes() != b"precious\n" or (directory / "missing").exists():
            raise run_e2e.Failure(f"a link at {link} to {target}: its target was touched")
        expect_phases(run(bench, ["-b"]), {1: kept}, f"a link at {link} to {target}")
        if (directory / link).is_symlink():
            (directory / link).unlink()
        if link.endswith(".lock"):
            lock.touch()
        run(bench, ["-p", "10", "-b"])
    (directory / "real").mkdir()
    os.replace(bench.state, directory / "real" / name)
    os.symlink(f"real/{name}", bench.state)
    run(bench, ["-p", "30", "-b"])
    expect_phases(run(bench, ["-b"]), {1: 30}, "through a link at the state path")
    if not bench.state.is_symlink() or b"phase = 30" not in (directory / "real" / name).read_bytes():
        raise run_e2e.Failure("the link at the state path was not followed, or replaced")
    fifo = directory / "config.fifo"
    os.mkfifo(fifo)
    out, err = run_with_stderr(bench, ["-b"], env={"ZEK_SIM_CONFIG": fifo.name})
    said = f"ZEK simulator: {fifo.name}: cannot read: nothing written to it for 3 s{line_end}"
    if err != said.encode() or "Found 0 Devices" not in out:
        raise run_e2e.Failure(f"a FIFO nobody writes: stderr {run_e2e.show(err)}")
    return f"{len(cases)} links left alone, one followed, modes {sorted(modes.values())}, a FIFO"


# Holds the lock file as a program of the other platform would: a record lock of the whole
# file, of the open file description as the Linux simulator takes it, or of the process as
# Wine's LockFileEx does. Each platform's simulator must wait for the other's.
HOLDER = ("import fcntl, struct, sys, time\n"
          "f = open(sys.argv[1], 'a')\n"
          "command = fcntl.F_OFD_SETLKW if sys.argv[2] == 'ofd' else fcntl.F_SETLKW\n"
          "fcntl.fcntl(f, command, struct.pack('hhqqii', fcntl.F_WRLCK, 0, 0, 0, 0, 0))\n"
          "print('held', flush=True)\n"
          "time.sleep(60)\n")


def check_held_lock(bench, args):
    """Another program holding the lock (as the other platform's simulator locks it) delays only
    a change, and only for a few seconds; the run's later changes do not wait again, and
    nothing is written unlocked."""
    run(bench, ["-p", "10", "-b"])
    kind = "ofd" if bench.emulator else "process"
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(bench.state) + ".lock", kind],
                              stdout=subprocess.PIPE, text=True)
    try:
        holder.stdout.readline()
        start = time.monotonic()
        expect_phases(run(bench, ["-b"]), {1: 10}, "a run that changes nothing")
        reading = time.monotonic() - start
        start = time.monotonic()
        out, err = run_with_stderr(bench, ["-p", "20", "-a", "7", "-t", "30", "-b"])
        changing = time.monotonic() - start
    finally:
        holder.kill()
        holder.wait()
    # Only lower bounds on time, which no load can break: the simulator's waits are sleeps,
    # and a wait that runs out says so in a line on stderr. So a run that changes nothing and
    # says nothing (run() refuses any stderr) did not wait, and one line for three changes
    # means the later two did not wait again.
    if changing < 2.5:
        raise run_e2e.Failure(f"three changes took {changing:.1f} s: the first did not wait "
                              f"for the held lock")
    if err.count(b"\n") != 1 or b"locked by another program" not in err:
        raise run_e2e.Failure(f"stderr {run_e2e.show(err)}")
    expect_phases(run(bench, ["-b"]), {1: 10}, "the change that was not kept")
    return (f"a {kind} lock held: reading {reading:.2f} s, three changes {changing:.1f} s "
            "with one line")


def check_mixed_writers(bench, args):
    """Linux and Windows programs (under Wine) changing one state file at once lose nothing:
    the lock of each is the lock of the other."""
    if not args.other_program:
        return "skipped: no --other-program"
    if not os.path.exists(args.other_program):
        raise Skipped(f"{args.other_program} is not built (the native build makes it)")
    devices, runs = 6, args.writer_runs
    config = configure(bench, f"devices = {devices}\n")
    other = Bench(args.other_program, args.other_emulator, bench.crlf, bench.directory)

    def value(device, i):
        return (device * 29 + i * 13) % 360

    def write(device):
        side = bench if device % 2 else other
        for i in range(runs):
            run(side, ["-d", str(device), "-p", str(value(device, i)), "-b"], env=config)

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=devices) as pool:
        list(pool.map(write, range(1, devices + 1)))
    elapsed = time.monotonic() - start
    want = {device: value(device, runs - 1) for device in range(1, devices + 1)}
    expect_phases(run(bench, ["-b"], env=config), want, "after the mixed writers")
    return f"{devices} writers, half each side, x {runs} runs in {elapsed:.1f} s, all kept"


def check_closed_streams(bench, args):
    """With standard input, output and error closed, the trace still gets the calls and nothing
    else, and takes none of their descriptors."""
    if bench.emulator:
        return "skipped: a Windows program has no descriptors to take"
    trace = Path(bench.directory, "closed.trace")
    env = {"ZEK_SIM_TRACE": trace.name}
    run(bench, ["-b"], env={"ZEK_SIM_TRACE": "open.trace"})
    expected = Path(bench.directory, "open.trace").read_bytes()
    command = run_e2e.command(bench.program, bench.emulator, Case("closed", ["-b"]))
    environment = dict(os.environ, ZEK_SIM_STATE=run_e2e.STATE_NAME, **env)
    for name in ("ZEK_SIM_CONFIG", "ZEK_SIM_POWER_CYCLE"):
        environment.pop(name, None)
    environment.setdefault("WINEDEBUG", "-all")

    def close_streams():
        os.close(0)
        os.close(1)
        os.close(2)

    done = subprocess.run(command, cwd=bench.directory, env=environment, stdin=subprocess.DEVNULL,
                          preexec_fn=close_streams, timeout=120)
    if done.returncode != 0:
        raise run_e2e.Failure(f"exit status {done.returncode}")
    if trace.read_bytes() != expected:
        raise run_e2e.Failure(f"trace {run_e2e.show(trace.read_bytes())}")
    return "the trace holds the calls only"


def check_monitor_sees_other(bench, args):
    """A monitor shows at its next readings a phase another program has just set. The monitor
    is stopped from its first reading until the other program has ended, so that which comes
    first does not depend on how fast either runs: its second reading may have been taken
    before the stop, every later one after the change."""
    monitor = subprocess.Popen(
        run_e2e.command(bench.program, bench.emulator, Case("monitor", [])),
        cwd=bench.directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=dict(os.environ, ZEK_SIM_STATE=run_e2e.STATE_NAME, WINEDEBUG="-all"))
    seen = b""
    try:
        # The first reading: a phase line after a block's closing line, before another block.
        between_blocks = False
        for line in iter(monitor.stdout.readline, b""):
            seen += line
            text = line.decode(errors="replace").rstrip("\r\n")
            if text.startswith(" ------"):
                between_blocks = True
            elif text.startswith("Device "):
                between_blocks = False
            elif between_blocks and PHASE.fullmatch(text):
                break
        os.kill(monitor.pid, signal.SIGSTOP)
        try:
            run(bench, ["-p", "77", "-b"])
        finally:
            os.kill(monitor.pid, signal.SIGCONT)
        out, err = monitor.communicate(timeout=120)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
    readings = monitor_readings((seen + out).decode(errors="replace"))
    if err or len(readings) != READINGS or readings[0] == 77 or \
            any(r != 77 for r in readings[2:]):
        raise run_e2e.Failure(f"readings {readings}, stderr {run_e2e.show(err)}")
    return f"readings {readings}"


CHECKS = {
    "settings_last": check_settings_last,
    "save_and_power_cycle": check_save_and_power_cycle,
    "programs_at_once": check_programs_at_once,
    "writers_with_readers": check_writers_with_readers,
    "pid_namespace": check_pid_namespace,
    "damaged_state": check_damaged_state,
    "foreign_files": check_foreign_files,
    "hostile_links": check_hostile_links,  # three seconds
    "held_lock": check_held_lock,  # three seconds
    "mixed_writers": check_mixed_writers,
    "closed_streams": check_closed_streams,
    "monitor_sees_other": check_monitor_sees_other,  # ten seconds
    "ramp_monitor": check_ramp_monitor,  # ten seconds
}


def main(argv=None):
    parser = run_e2e.program_parser(__doc__)
    parser.add_argument("--only", action="append", choices=list(CHECKS),
                        help="run this check only (may be given more than once)")
    parser.add_argument("--skip", action="append", choices=list(CHECKS), default=[],
                        help="leave this check out (may be given more than once)")
    parser.add_argument("--repeats", type=int, default=50,
                        help="runs per program in programs_at_once (default 50)")
    parser.add_argument("--writer-runs", type=int, default=8,
                        help="runs per writer in writers_with_readers and mixed_writers "
                             "(default 8)")
    parser.add_argument("--other-program",
                        help="a program of the other platform for mixed_writers (the Windows "
                             "one with --other-emulator, or the Linux one)")
    parser.add_argument("--other-emulator", help="how to run --other-program (wine)")
    args = parser.parse_args(argv)
    program = os.path.abspath(args.program) if os.path.exists(args.program) else args.program

    failures = 0
    skipped = []
    names = [n for n in (args.only or CHECKS) if n not in args.skip]
    for name in names:
        start = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="e2e-state-") as directory:
            bench = Bench(program, args.emulator, args.crlf, directory)
            try:
                note = CHECKS[name](bench, args)
                print(f"ok   {name} ({time.monotonic() - start:.2f} s)  {note}")
            except Skipped as why:
                skipped.append(f"{name}: {why}")
            except (run_e2e.Failure, subprocess.TimeoutExpired) as failure:
                failures += 1
                print(f"FAIL {name}: {failure}")
        sys.stdout.flush()
    passed = len(names) - failures - len(skipped)
    print(f"{passed} of {len(names)} checks passed ({args.rules} rules)")
    if skipped and not failures:
        print("skipped: " + "; ".join(skipped))  # the last line: CTest's skip (77) and why
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
