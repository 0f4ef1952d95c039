#!/usr/bin/env python3
"""Runs a built program against the simulator, case by case, and compares its stdout, its
stderr and the simulator's call trace byte for byte with the expected files.

    run_e2e.py --program build/app/QRTTest_64 --rules wide
    run_e2e.py --program build/app/QRT_Test --rules legacy
    run_e2e.py --program QRTTest_64.exe --rules wide --emulator wine --crlf

--regenerate writes the expected files from what the program prints; run it for the wide
rules first, then for the legacy ones (which write only what differs), and review every
changed file before committing it.
"""

import argparse
import difflib
import os
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from cases import CASES, LEGACY, WIDE  # noqa: E402

EXPECTED = HERE / "expected"
CONFIG_NAME = "sim.cfg"  # relative to the case's directory, so messages naming it are stable
TRACE_NAME = "sim.trace"
WIDE_MODEL_CALL = b"fnQRT_GetModelNameA("
LEGACY_MODEL_CALL = b"fnQRT_GetModelName("
KINDS = ("out", "err", "trace")  # the order in which differences are reported


class Failure(Exception):
    pass


# --- running a program -------------------------------------------------------------------------


def command(program, emulator, case):
    prefix = shlex.split(emulator) if emulator else []
    return prefix + [program] + list(case.args)


def prepare(directory, case, emulator):
    """Writes the case's config into the directory and returns the environment of the run.

    The trace file is created empty beforehand: a run that calls no library function leaves
    it empty, whenever the library would have opened it."""
    env = dict(os.environ)
    env.pop("ZEK_SIM_CONFIG", None)
    if case.config is not None:
        Path(directory, CONFIG_NAME).write_bytes(case.config.encode())
        env["ZEK_SIM_CONFIG"] = CONFIG_NAME
    Path(directory, TRACE_NAME).write_bytes(b"")
    env["ZEK_SIM_TRACE"] = TRACE_NAME
    if emulator:
        env.setdefault("WINEDEBUG", "-all")  # keep the emulator's own notes off stderr
    return env


def read_trace(directory):
    path = Path(directory, TRACE_NAME)
    if not path.exists():
        raise Failure("the trace file is gone")
    return path.read_bytes()


def run_case(program, emulator, case, timeout):
    """Returns {"out", "err", "trace"} as bytes; raises Failure when the run itself fails."""
    with tempfile.TemporaryDirectory(prefix="e2e-") as directory:
        env = prepare(directory, case, emulator)
        try:
            done = subprocess.run(command(program, emulator, case), cwd=directory, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running after {timeout} s")
        if done.returncode != 0:
            raise Failure(f"exit status {done.returncode}, expected 0\n"
                          f"stderr: {show(done.stderr)}")
        return {"out": done.stdout, "err": done.stderr, "trace": read_trace(directory)}


# --- expected files ----------------------------------------------------------------------------


def stdout_form(data, crlf):
    """The program's text as a text-mode stdout (or stderr) writes it."""
    return data.replace(b"\n", b"\r\n") if crlf else data


def expected(case, rules, kind, crlf):
    """The expected bytes of one output, or raises Failure when the file is missing."""
    if kind == "err" and not case.stderr:
        return b""
    base = case.base(rules)
    candidates = [EXPECTED / f"{base}.{kind}"]
    if rules == LEGACY:
        candidates.insert(0, EXPECTED / f"{base}.legacy.{kind}")
    for path in candidates:
        if path.exists():
            data = path.read_bytes()
            if rules == LEGACY and kind == "trace" and ".legacy." not in path.name:
                data = data.replace(WIDE_MODEL_CALL, LEGACY_MODEL_CALL)
            if kind != "trace":
                data = stdout_form(data, crlf)
            return data
    raise Failure(f"missing expected file {candidates[-1].name} (see --regenerate)")


def show(data, limit=400):
    text = data.decode("utf-8", "backslashreplace")
    return repr(text if len(text) <= limit else text[:limit] + "...")


def first_hunk(want, got, label):
    """A unified diff of the first difference only, lines shown with their endings."""
    lines = list(difflib.diff_bytes(difflib.unified_diff, want.splitlines(keepends=True),
                                    got.splitlines(keepends=True),
                                    b"expected/" + label.encode(), b"actual", n=3))
    hunk = []
    for line in lines:
        if line.startswith(b"@@") and any(h.startswith(b"@@") for h in hunk):
            break
        hunk.append(line)
    text = []
    for line in hunk:
        body = line.rstrip(b"\n")
        ending = line[len(body):]
        shown = body.decode("utf-8", "backslashreplace").replace("\r", "\\r")
        text.append(shown + ("" if ending or line.startswith((b"---", b"+++", b"@@"))
                             else "   [no newline at end]"))
    return "\n".join(text)


def compare(case, rules, actual, crlf):
    for kind in KINDS:
        want = expected(case, rules, kind, crlf)
        if actual[kind] != want:
            label = f"{case.base(rules)}.{kind}"
            raise Failure(f"{kind} differs\n{first_hunk(want, actual[kind], label)}")


# --- regenerating ------------------------------------------------------------------------------


def owns_files(case, rules):
    return case.base(rules) == case.name


def regenerate(case, rules, actual):
    """Writes the case's own expected files; returns a short note of what it did."""
    if actual["err"] and not case.stderr:
        raise Failure(f"unexpected stderr {show(actual['err'])}")
    kinds = KINDS if case.stderr else ("out", "trace")
    notes = []
    for kind in kinds:
        shared = EXPECTED / f"{case.name}.{kind}"
        override = EXPECTED / f"{case.name}.legacy.{kind}"
        data = actual[kind]
        if rules == WIDE:
            if kind == "trace" and LEGACY_MODEL_CALL in data:
                raise Failure("the 64-bit program used the legacy model-name call")
            shared.write_bytes(data)
            notes.append(shared.name)
            continue
        if not shared.exists():  # a case of the legacy rules alone
            shared.write_bytes(data)
            notes.append(shared.name)
            continue
        common = shared.read_bytes()
        if kind == "trace":
            common = common.replace(WIDE_MODEL_CALL, LEGACY_MODEL_CALL)
        if data == common:
            if override.exists():
                override.unlink()
                notes.append(f"removed {override.name}")
        else:
            override.write_bytes(data)
            notes.append(override.name)
    return "wrote " + ", ".join(notes) if notes else "same as the 64-bit program"


# --- main --------------------------------------------------------------------------------------


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the executable under test")
    parser.add_argument("--rules", required=True, choices=[WIDE, LEGACY])
    parser.add_argument("--emulator", help="command that runs the program, e.g. wine")
    parser.add_argument("--crlf", action="store_true",
                        help="stdout and stderr end their lines in CR LF (Windows text mode)")
    parser.add_argument("--regenerate", action="store_true",
                        help="write the expected files instead of comparing")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds a single run may take (default 60)")
    args = parser.parse_args(argv)
    if args.regenerate and (args.crlf or args.emulator):
        parser.error("--regenerate works from a native run only")
    return args


def main(argv=None):
    args = parse_arguments(argv)
    program = os.path.abspath(args.program) if os.path.exists(args.program) else args.program
    cases = [c for c in CASES if args.rules in c.rules and (not args.only or args.only in c.name)]
    if not cases:
        print(f"no case matches --only {args.only!r} under the {args.rules} rules")
        return 2
    if args.regenerate:
        EXPECTED.mkdir(exist_ok=True)
        # Cases sharing another's files are checked after that case has written them.
        cases.sort(key=lambda c: not owns_files(c, args.rules))

    failures = 0
    for case in cases:
        start = time.monotonic()
        try:
            actual = run_case(program, args.emulator, case, args.timeout)
            if args.regenerate and owns_files(case, args.rules):
                note = regenerate(case, args.rules, actual)
            else:
                compare(case, args.rules, actual, args.crlf)
                note = ""
            elapsed = time.monotonic() - start
            print(f"ok   {case.name} ({elapsed:.2f} s){'  ' + note if note else ''}")
        except Failure as failure:
            failures += 1
            print(f"FAIL {case.name}: {failure}")
        sys.stdout.flush()

    print(f"{len(cases) - failures} of {len(cases)} cases passed ({args.rules} rules)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
