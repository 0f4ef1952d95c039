#!/usr/bin/env python3
"""What a command line costs grows no faster than the command line: each shape of the
bad-input table's long command lines (many arguments, one very long argument) is run at
three sizes, and the instructions the program executes (valgrind's cachegrind, which counts
them whatever the machine's load) must grow by no more per argument, or per byte, from the
middle size to the largest than from the smallest to the middle. A parser that went
quadratic, or copied every argument for every argument, grows about ten times faster there.

    argument_cost.py --program build/app/QRTTest_64 --rules wide

Exit status: 0 passed, 1 failed, 77 (skipped, the reason on the last line) where valgrind is
missing or cannot start the program; under CI=true that is a failure.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

import run_e2e  # noqa: E402
from bad_input import ONE  # noqa: E402
from cases import Case  # noqa: E402

# Sizes (arguments or bytes): the growth from the first to the second and from the second to
# the third are compared. Linear work grows alike in both; quadratic work ten times faster.
ARGUMENT_COUNTS = (100, 1000, 10000)
BYTE_COUNTS = (1024, 10 * 1024, 100 * 1024)
# A cost per argument (or byte) from the second size on of more than this times the first
# one's fails; linear work stays at 1. A shape whose cost does not grow (the 64-bit rules
# stop at the first stray value) passes, as it may grow by one instruction per unit.
LIMIT = 2.0
COUNT = re.compile(rb"I\s+refs:\s+([\d,]+)")

# name, sizes, the command line of that size (in batch mode on one device, so that no run
# waits for the monitor)
SHAPES = [
    ("-b, N times", ARGUMENT_COUNTS, lambda n: ["-b"] * n),
    ("-p 1, N/2 times", ARGUMENT_COUNTS, lambda n: ["-p", "1"] * (n // 2) + ["-b"]),
    ("N stray values", ARGUMENT_COUNTS, lambda n: ["junk"] * n + ["-b"]),
    ("an option of N bytes", BYTE_COUNTS, lambda n: ["-" + "b" * (n - 1)]),
    ("a phase of N digits", BYTE_COUNTS, lambda n: ["-p", "9" * n, "-b"]),
    ("a phase of N zeros then 42", BYTE_COUNTS, lambda n: ["-p", "0" * (n - 2) + "42", "-b"]),
    ("a phase of N bytes of invalid UTF-8", BYTE_COUNTS, lambda n: ["-p", b"\xff" * n, "-b"]),
    ("a frequency of N digits", BYTE_COUNTS, lambda n: ["-f", "9" * n, "-b"]),
]


def skip_or_fail(reason):
    if os.environ.get("CI") == "true":
        print(f"FAIL: {reason}")
        return 1
    print(f"skip: {reason}")
    return 77


def instructions(program, args):
    """The instructions one run executes, or raises Failure when it does not run as it should:
    an exit status other than 0 or any message of the program or the library on stderr."""
    case = Case("argument_cost", args, config=ONE)
    with tempfile.TemporaryDirectory(prefix="argument-cost-") as directory:
        env = run_e2e.prepare(directory, case, emulator=None)
        command = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
                   "--cachegrind-out-file=/dev/null", program] + list(args)
        done = subprocess.run(command, cwd=directory, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
    # Valgrind's own lines start with ==PID== or --PID--; anything else is the program's.
    others = [line for line in done.stderr.splitlines()
              if line and not re.match(rb"^(==|--)\d+(==|--)", line)]
    found = COUNT.search(done.stderr)
    if done.returncode != 0 or others or not found:
        raise run_e2e.Failure(f"exit status {done.returncode}, stderr "
                              f"{run_e2e.show(done.stderr)}")
    return int(found.group(1).replace(b",", b""))


def check_shape(program, shape):
    """Runs one shape at its three sizes; returns (passed, line to print)."""
    name, sizes, make = shape
    try:
        counts = [instructions(program, make(n)) for n in sizes]
    except run_e2e.Failure as failure:
        return False, f"FAIL {name}: {failure}"
    first = (counts[1] - counts[0]) / (sizes[1] - sizes[0])
    second = (counts[2] - counts[1]) / (sizes[2] - sizes[1])
    unit = "argument" if sizes is ARGUMENT_COUNTS else "byte"
    figures = (f"{', '.join(f'{c:,}' for c in counts)} instructions at N = "
               f"{', '.join(f'{n:,}' for n in sizes)}: {first:.1f}, then {second:.1f} per {unit}")
    if second > LIMIT * max(first, 1.0):
        return False, (f"FAIL {name}: grows faster than the command line: {figures} "
                       f"(at most {LIMIT:g} times the first)")
    return True, f"ok   {name}: {figures}"


def main(argv=None):
    parser = run_e2e.program_parser(__doc__)
    parser.add_argument("--jobs", type=int, default=4, help="runs at once (default 4)")
    args = parser.parse_args(argv)
    if args.emulator or args.crlf:
        parser.error("valgrind runs native programs only")
    if not shutil.which("valgrind"):
        return skip_or_fail("valgrind is not installed (Debian: valgrind)")
    probe = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                            "--cachegrind-out-file=/dev/null", args.program, "-z"],
                           stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if b"Fatal error at startup" in probe.stderr:
        return skip_or_fail(f"valgrind cannot start {args.program}: "
                            f"{run_e2e.show(probe.stderr, limit=300)}")
    program = os.path.abspath(args.program)
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for passed, line in pool.map(lambda s: check_shape(program, s), SHAPES):
            failures += not passed
            print(line)
            sys.stdout.flush()
    print(f"{len(SHAPES) - failures} of {len(SHAPES)} command line shapes grow linearly "
          f"({args.rules} rules)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
