#!/usr/bin/env python3
"""Runs the monitor (no -b) with stdout on a pipe and times each line as it arrives.

The twenty phase readings must come one by one, half a second apart, while the program is
still running: a program that leaves its readings in the pipe's buffer until it exits fails
here even though its final output is right. The whole output and the trace are then
compared with expected/monitor.* like any other case. Takes about ten seconds.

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


def run_timed(program, emulator, timeout):
    """Returns [(arrival, line without its ending, program still running)], the outputs."""
    with tempfile.TemporaryDirectory(prefix="e2e-") as directory:
        env = run_e2e.prepare(directory, MONITOR, emulator)
        err_path = Path(directory, "stderr")
        with open(err_path, "wb") as err:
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
                for line in iter(process.stdout.readline, b""):
                    lines.append((time.monotonic(), line.rstrip(b"\r\n"), process.poll() is None))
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
        return lines, outputs


def check_timing(lines, tolerance, min_span):
    """Raises Failure unless the readings trickled out one by one, half a second apart."""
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
    for number, (_, text, running) in enumerate(readings, 1):
        if not running:
            problems.append(f"reading {number} arrived after the program had ended")
    # When the closing line comes after the last reading is left open: the program may or may
    # not wait once more. A last reading held back until the end shows in the gap before it.
    arrivals = [t for t, _, _ in readings]
    for number in range(1, READINGS):
        gap = arrivals[number] - arrivals[number - 1]
        if abs(gap - INTERVAL) > tolerance:
            problems.append(f"reading {number + 1} came {gap:.3f} s after reading {number}, "
                            f"expected {INTERVAL} +- {tolerance} s")
    span = arrivals[READINGS - 1] - arrivals[0]
    if span < min_span:
        problems.append(f"readings 1 and {READINGS} arrived {span:.3f} s apart, "
                        f"expected at least {min_span} s")
    if problems:
        shown = problems[:6] + ([f"... and {len(problems) - 6} more"] if len(problems) > 6 else [])
        raise run_e2e.Failure("the readings did not arrive one by one:\n  " + "\n  ".join(shown))
    return span


def main(argv=None):
    parser = run_e2e.program_parser(__doc__)
    parser.add_argument("--regenerate", action="store_true",
                        help="write expected/monitor.* (the timing is still checked)")
    parser.add_argument("--tolerance", type=float, default=0.15,
                        help="seconds a gap between readings may differ from 0.5")
    parser.add_argument("--min-span", type=float, default=9.0,
                        help="seconds at least between the first and the last reading")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)
    if args.regenerate and (args.crlf or args.emulator):
        parser.error("--regenerate works from a native run only")
    program = str(Path(args.program).resolve()) if Path(args.program).exists() else args.program

    try:
        lines, outputs = run_timed(program, args.emulator, args.timeout)
        span = check_timing(lines, args.tolerance, args.min_span)
        if args.regenerate:
            note = run_e2e.regenerate(MONITOR, args.rules, outputs)
        else:
            run_e2e.compare(MONITOR, args.rules, outputs, args.crlf)
            note = "output and trace as expected"
    except run_e2e.Failure as failure:
        print(f"FAIL {MONITOR.name}: {failure}")
        return 1
    print(f"ok   {MONITOR.name}: {READINGS} readings over {span:.2f} s, {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
