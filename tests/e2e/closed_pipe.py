#!/usr/bin/env python3
"""Runs programs whose stdout is a pipe that its reader closes early, as `| head -n 1` does.

A write to such a pipe must fail quietly: the run goes on, makes the very calls it makes with
its output open (so the trace equals the case's expected trace: every setting sent, in
monitor mode all twenty readings, every device closed), leaves stderr empty and exits with
status 0. The reader goes away either before the program starts or after the first line (in
monitor mode, after the first reading). The monitor runs take about ten seconds, side by side.

    closed_pipe.py --program build/app/QRTTest_64 --rules wide --only batch
    closed_pipe.py --program build/app/QRT_Test --rules legacy --only monitor
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import run_e2e  # noqa: E402
from cases import MONITOR  # noqa: E402

MONITOR_SECONDS = 9.0  # twenty readings half a second apart, less a little for the clock
MONITOR_TAIL = 20  # lines after the first reading: nineteen more and "Closing devices..."


@dataclass(frozen=True)
class Closing:
    name: str
    case: object
    # How many lines the reader takes, given the lines the case prints, before it goes;
    # None: it is gone before the program starts.
    lines_read: Optional[Callable[[int], int]] = None


def case_named(name):
    return next(c for c in run_e2e.ALL_CASES if c.name == name)


CLOSINGS = [
    Closing("batch_closed_before_start", case_named("batch_default")),
    # 64 report blocks, far more than one buffer of output: the writes after the first line
    # meet a reader that has gone.
    Closing("batch_64_devices_closed_after_first_line", case_named("devices_65_select_64"),
            lambda lines: 1),
    Closing("monitor_closed_before_start", MONITOR),
    Closing("monitor_closed_after_first_reading", MONITOR, lambda lines: lines - MONITOR_TAIL),
]


def run(program, emulator, rules, closing, crlf, timeout):
    case = closing.case
    want_out = run_e2e.expected(case, rules, "out", crlf)
    with tempfile.TemporaryDirectory(prefix="e2e-") as directory:
        env = run_e2e.prepare(directory, case, emulator)
        err_path = Path(directory, "stderr")
        reader, writer = os.pipe()
        if closing.lines_read is None:
            os.close(reader)
            reader = None
        start = time.monotonic()
        with open(err_path, "wb") as err:
            process = subprocess.Popen(run_e2e.command(program, emulator, case), cwd=directory,
                                       env=env, stdin=subprocess.DEVNULL, stdout=writer,
                                       stderr=err)
        os.close(writer)
        read = b""
        if reader is not None:
            with os.fdopen(reader, "rb") as stream:
                for _ in range(closing.lines_read(want_out.count(b"\n"))):
                    read += stream.readline()
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise run_e2e.Failure(f"still running after {timeout} s")
        elapsed = time.monotonic() - start
        if status != 0:
            raise run_e2e.Failure(f"exit status {status}, expected 0")
        err = err_path.read_bytes()
        if err:
            raise run_e2e.Failure(f"stderr: {run_e2e.show(err)}")
        trace = run_e2e.read_trace(directory)

    want_trace = run_e2e.expected(case, rules, "trace", crlf)
    if trace != want_trace:
        closes = [t.count(b"fnQRT_CloseDevice(") for t in (trace, want_trace)]
        hunk = run_e2e.first_hunk(want_trace, trace, case.base(rules) + ".trace")
        raise run_e2e.Failure(f"the trace differs from the run with its output open "
                              f"({closes[0]} of {closes[1]} devices closed)\n{hunk}")
    if not want_out.startswith(read):
        raise run_e2e.Failure(f"what the reader got before it left is not how the output "
                              f"begins: {run_e2e.show(read)}")
    if case is MONITOR and elapsed < MONITOR_SECONDS:
        raise run_e2e.Failure(f"the monitor ended after {elapsed:.2f} s, before its twenty "
                              f"readings half a second apart")
    return f"exit status 0, trace as with the output open, {len(read)} bytes read, " \
           f"{elapsed:.2f} s"


def main(argv=None):
    parser = run_e2e.program_parser(__doc__)
    parser.add_argument("--only", help="run the closings whose name contains this text")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)
    program = str(Path(args.program).resolve()) if Path(args.program).exists() else args.program
    closings = [c for c in CLOSINGS if not args.only or args.only in c.name]
    if not closings:
        print(f"no closing matches --only {args.only!r}")
        return 2

    def check(closing):
        try:
            note = run(program, args.emulator, args.rules, closing, args.crlf, args.timeout)
        except run_e2e.Failure as failure:
            return False, f"FAIL {closing.name}: {failure}"
        return True, f"ok   {closing.name}: {note}"

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(closings)) as pool:
        for passed, line in pool.map(check, closings):
            failures += not passed
            print(line)
    print(f"{len(closings) - failures} of {len(closings)} closed-pipe runs passed "
          f"({args.rules} rules)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
