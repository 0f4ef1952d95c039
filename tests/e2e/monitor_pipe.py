#!/usr/bin/env python3
"""Runs the monitor (no -b) with stdout on a pipe and times each line as it arrives.

The twenty phase readings must come one by one while the program is still running, and the
run must last at least its twenty half-second pauses: a program that leaves its readings in
the pipe's buffer until it exits, or does not pause, fails here even though its final output
is right. Only what no load can break is timed (a reader is never early, a pause never
short); the cadence itself is measured by bench/bench.py. The whole output and the trace
are then compared with expected/monitor.* like any other case. Takes about ten seconds.

    monitor_pipe.py --program build/app/QRTTest_64 --rules wide
"""

import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import run_e2e  # noqa: E402
from cases import MONITOR  # noqa: E402

READINGS = 20
INTERVAL = 0.5  # seconds between readings
READING = re.compile(rb"Phase Shift = -?\d+ degrees")
CLOSING = b"Closing devices..."
SEPARATOR = b" --------------------------------- "
CLOSE_CALL = b"fnQRT_CloseDevice("
# The readings that must arrive while the devices are still open: each is written five seconds
# or more before the first close, by which no load delays the reader. A program that leaves
# its readings in the pipe's buffer hands them over only as it exits, after the closes.
CHECKED_ARRIVALS = READINGS // 2
# A pause may end a little early on some systems' clocks; a missing pause ends 0.5 s early.
PAUSE_SLACK = 0.95


def run_timed(program, emulator, timeout):
    """Returns [(arrival, line without its ending, the devices still open)], the outputs: the
    devices are open while the library's trace, written call by call, holds no close."""
    _, lines, outputs = run_timed_from(program, emulator, timeout)
    return lines, outputs


def run_timed_from(program, emulator, timeout):
    """run_timed's results after the time just before the program was started."""
    with tempfile.TemporaryDirectory(prefix="e2e-") as directory:
        env = run_e2e.prepare(directory, MONITOR, emulator)
        err_path = Path(directory, "stderr")
        with open(err_path, "wb") as err:
            started = time.monotonic()
            process = subprocess.Popen(run_e2e.command(program, emulator, MONITOR),
                                       cwd=directory, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err)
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
                trace = Path(directory, run_e2e.TRACE_NAME)
                for line in iter(process.stdout.readline, b""):
                    arrival = time.monotonic()
                    still_open = CLOSE_CALL not in trace.read_bytes()
                    lines.append((arrival, line.rstrip(b"\r\n"), still_open))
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
        return started, lines, outputs


def check_timing(started, lines):
    """Raises Failure unless the readings trickled out one by one and the run lasted at least
    its pauses; returns the seconds from the start to the closing line."""
    texts = [text for _, text, _ in lines]
    if SEPARATOR not in texts:
        raise run_e2e.Failure("no report block before the readings")
    after = len(texts) - texts[::-1].index(SEPARATOR)
    first = next((i for i in range(after, len(texts)) if READING.fullmatch(texts[i])), None)
    if first is None:
        raise run_e2e.Failure("no phase reading after the report blocks")
    readings = lines[first:first + READINGS]
    tail = texts[first + READINGS:]
    if len(readings) < READINGS or not all(READING.fullmatch(t) for _, t, _ in readings):
        raise run_e2e.Failure(f"expected {READINGS} readings in a row, got "
                              f"{sum(1 for t in texts[first:] if READING.fullmatch(t))}")
    if tail != [CLOSING]:
        raise run_e2e.Failure(f"after the readings expected only {CLOSING!r}, got {tail!r}")

    problems = []
    for number, (_, text, still_open) in enumerate(readings[:CHECKED_ARRIVALS], 1):
        if not still_open:
            problems.append(f"reading {number} arrived after the devices were closed")
    # Each reading is followed by a pause, the last one before the closing line.
    closing = lines[first + READINGS][0] - started
    least = READINGS * INTERVAL * PAUSE_SLACK
    if closing < least:
        problems.append(f"the closing line came {closing:.3f} s after the start, before "
                        f"{READINGS} pauses of {INTERVAL} s ({least:.2f} s at least)")
    if problems:
        shown = problems[:6] + ([f"... and {len(problems) - 6} more"] if len(problems) > 6 else [])
        raise run_e2e.Failure("the readings as they arrived:\n  " + "\n  ".join(shown))
    return closing


def main(argv=None):
    parser = run_e2e.program_parser(__doc__)
    parser.add_argument("--regenerate", action="store_true",
                        help="write expected/monitor.* (the timing is still checked)")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)
    if args.regenerate and (args.crlf or args.emulator):
        parser.error("--regenerate works from a native run only")
    program = str(Path(args.program).resolve()) if Path(args.program).exists() else args.program

    try:
        started, lines, outputs = run_timed_from(program, args.emulator, args.timeout)
        closing = check_timing(started, lines)
        if args.regenerate:
            note = run_e2e.regenerate(MONITOR, args.rules, outputs)
        else:
            run_e2e.compare(MONITOR, args.rules, outputs, args.crlf)
            note = "output and trace as expected"
    except run_e2e.Failure as failure:
        print(f"FAIL {MONITOR.name}: {failure}")
        return 1
    print(f"ok   {MONITOR.name}: {READINGS} readings, the closing line after {closing:.2f} s, "
          f"{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
