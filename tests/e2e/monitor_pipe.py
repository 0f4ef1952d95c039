#!/usr/bin/env python3
"""Runs the monitor (no -b) with stdout on a pipe and checks that its readings come one by one.

The twenty phase readings must each reach the pipe as the program makes it, not when it
exits: a program that leaves its readings in a buffer until it ends fails here even though
its final output is right. Natively the program runs under strace, and each reading must end
a write of its own, the next one written after a half-second sleep; under an emulator,
whose system calls are its own, the first ten readings must reach the pipe before the trace
shows the devices closed. Neither check depends on how loaded the machine is. The whole
output and the trace are then compared with expected/monitor.* like any other case. Takes
about ten seconds.

    monitor_pipe.py --program build/app/QRTTest_64 --rules wide
"""

import re
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import run_e2e  # noqa: E402
from cases import MONITOR  # noqa: E402

READINGS = 20
READING = re.compile(rb"Phase Shift = -?\d+ degrees")
CLOSING = b"Closing devices..."
SEPARATOR = b" --------------------------------- "
CLOSE_CALL = b"fnQRT_CloseDevice("
# Under an emulator, the readings that must reach the pipe before the devices are closed:
# each is written five seconds or more before the first close, by which no load delays the
# reader. A program that holds its readings back hands them over only as it exits.
CHECKED = READINGS // 2
# strace's lines of the calls that matter: a write to standard output, and a sleep.
WRITE = re.compile(r'^\d+ +write\(1, "((?:[^"\\]|\\.)*)", \d+\) = \d+$')
SLEEP = re.compile(r"^\d+ +(?:clock_)?nanosleep\(.*\{tv_sec=(\d+), tv_nsec=(\d+)\}")


def run_watched(program, emulator, timeout, strace):
    """Returns [(line without its ending, devices closed when it came)], the outputs, and
    strace's log (None under an emulator)."""
    with tempfile.TemporaryDirectory(prefix="e2e-") as directory:
        env = run_e2e.prepare(directory, MONITOR, emulator)
        err_path = Path(directory, "stderr")
        log = Path(directory, "strace.log")
        command = run_e2e.command(program, emulator, MONITOR)
        if strace:
            # LeakSanitizer cannot work under a tracer; every other run checks for leaks.
            if "ASAN_OPTIONS" in env:
                env["ASAN_OPTIONS"] += ":detect_leaks=0"
            command = [strace, "-f", "-qq", "-s", "4096", "-o", str(log),
                       "-e", "trace=write,nanosleep,clock_nanosleep"] + command
        with open(err_path, "wb") as err:
            process = subprocess.Popen(command, cwd=directory, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=err)
            # A program that hangs, silent or not, is killed; readline then sees the end.
            killed = threading.Event()

            def kill():
                killed.set()
                process.kill()

            watchdog = threading.Timer(timeout, kill)
            watchdog.start()
            lines = []
            raw = b""
            try:
                for line in iter(process.stdout.readline, b""):
                    closed = CLOSE_CALL in run_e2e.read_trace(directory)
                    lines.append((line.rstrip(b"\r\n"), closed))
                    raw += line
                process.stdout.close()
                status = process.wait()
            finally:
                watchdog.cancel()
            if killed.is_set():
                raise run_e2e.Failure(f"killed: still running after {timeout} s")
        if status != 0:
            raise run_e2e.Failure(f"exit status {status}, expected 0")
        outputs = {"out": raw, "err": err_path.read_bytes(), "trace": run_e2e.read_trace(directory)}
        calls = log.read_text(errors="replace").splitlines() if strace else None
        return lines, outputs, calls


def check_lines(lines):
    """Raises Failure unless the output ends in the twenty readings and the closing line;
    returns the readings as (text, devices closed when it came)."""
    texts = [text for text, _ in lines]
    if SEPARATOR not in texts:
        raise run_e2e.Failure("no report block before the readings")
    after = len(texts) - texts[::-1].index(SEPARATOR)
    first = next((i for i in range(after, len(texts)) if READING.fullmatch(texts[i])), None)
    if first is None:
        raise run_e2e.Failure("no phase reading after the report blocks")
    readings = lines[first:first + READINGS]
    tail = texts[first + READINGS:]
    if len(readings) < READINGS or not all(READING.fullmatch(t) for t, _ in readings):
        raise run_e2e.Failure(f"expected {READINGS} readings in a row, got "
                              f"{sum(1 for t in texts[first:] if READING.fullmatch(t))}")
    if tail != [CLOSING]:
        raise run_e2e.Failure(f"after the readings expected only {CLOSING!r}, got {tail!r}")
    return readings


def check_calls(calls):
    """Raises Failure unless, in strace's log, each reading ends a write of its own (it
    reached the pipe as it was made), the next one comes after a sleep of half a second, and
    the closing line comes in a later write."""
    events = []  # ("sleep", seconds) or ("write", text)
    for call in calls:
        sleep = SLEEP.match(call)
        write = WRITE.match(call)
        if sleep:
            events.append(("sleep", int(sleep.group(1)) + int(sleep.group(2)) / 1e9))
        elif write:
            events.append(("write", write.group(1).encode().decode("unicode_escape")))
    written = []  # (line, its write's place in events, the write's last line)
    for at, (kind, text) in enumerate(events):
        if kind == "write":
            parts = text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")
            written += [(line, at, n == len(parts) - 1) for n, line in enumerate(parts)]
    texts = [line for line, _, _ in written]
    if CLOSING.decode() not in texts or texts.index(CLOSING.decode()) < READINGS:
        raise run_e2e.Failure("strace saw no closing line after the readings")
    end = texts.index(CLOSING.decode())
    readings = written[end - READINGS:end]
    problems = []
    for number, (line, at, last) in enumerate(readings, 1):
        if not READING.fullmatch(line.encode()):
            problems.append(f"strace saw {line!r} where reading {number} belongs")
        elif not last:
            problems.append(f"reading {number} was written together with what follows it")
    places = [at for _, at, _ in readings] + [written[end][1]]
    for number in range(1, READINGS + 1):
        between = [value for kind, value in events[places[number - 1] + 1:places[number]]
                   if kind == "sleep"]
        if number < READINGS and between != [0.5]:
            problems.append(f"reading {number + 1} was not written 0.5 s after reading "
                            f"{number} (sleeps between them: {between})")
    if places[READINGS] == places[READINGS - 1]:
        problems.append("the closing line was written together with the last reading")
    if problems:
        shown = problems[:6] + ([f"... and {len(problems) - 6} more"] if len(problems) > 6 else [])
        raise run_e2e.Failure("the readings did not reach the pipe one by one:\n  "
                              + "\n  ".join(shown))


def main(argv=None):
    parser = run_e2e.program_parser(__doc__)
    parser.add_argument("--regenerate", action="store_true",
                        help="write expected/monitor.* (the readings are still checked)")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)
    if args.regenerate and (args.crlf or args.emulator):
        parser.error("--regenerate works from a native run only")
    program = str(Path(args.program).resolve()) if Path(args.program).exists() else args.program
    strace = None if args.emulator else shutil.which("strace")
    if not args.emulator and strace is None:
        print("skip: strace is not installed (scripts/install-toolchains installs it)")
        return run_e2e.SKIPPED

    try:
        lines, outputs, calls = run_watched(program, args.emulator, args.timeout, strace)
        readings = check_lines(lines)
        if calls is not None:
            check_calls(calls)
            how = "each in a write of its own after a 0.5 s sleep"
        else:
            late = [n for n, (_, closed) in enumerate(readings[:CHECKED], 1) if closed]
            if late:
                raise run_e2e.Failure(f"readings {late} reached the pipe only after the trace "
                                      "showed the devices closed: the output was held back")
            how = f"the first {CHECKED} before the devices were closed"
        if args.regenerate:
            note = run_e2e.regenerate(MONITOR, args.rules, outputs)
        else:
            run_e2e.compare(MONITOR, args.rules, outputs, args.crlf)
            note = "output and trace as expected"
    except run_e2e.Failure as failure:
        print(f"FAIL {MONITOR.name}: {failure}")
        return 1
    print(f"ok   {MONITOR.name}: {READINGS} readings, {how}; {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
