#!/usr/bin/env python3
"""Runs a built program against the simulator, case by case, and compares its stdout, its
stderr and the simulator's call trace byte for byte with the expected files.

    run_e2e.py --program build/app/QRTTest_64 --rules wide
    run_e2e.py --program build/app/QRT_Test --rules legacy
    run_e2e.py --program QRTTest_64.exe --rules wide --emulator wine --crlf
    run_e2e.py --program build/app/QRT_Test --rules legacy --locale tr_TR.UTF-8
    run_e2e.py --program build/app/QRT_Test --rules legacy --jobs 8 \
        --emulator "valgrind -q --error-exitcode=1 --leak-check=full"

It runs the cases of cases.py and of bad_input.py. Exit status: 0 when every case passed,
1 when one failed, 2 when no case matched, 77 when the requested locale is not installed
(outside CI; under CI=true that is a failure).

--regenerate writes the expected files from what the program prints; run it for the wide
rules first, then for the legacy ones (which write only what differs), and review every
changed file before committing it.
"""

import argparse
import concurrent.futures
import difflib
import locale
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

from bad_input import BAD_INPUT  # noqa: E402
from cases import CASES, LEGACY, WIDE  # noqa: E402

ALL_CASES = CASES + BAD_INPUT
BY_NAME = {c.name: c for c in ALL_CASES}
assert len(BY_NAME) == len(ALL_CASES), "two cases share a name"

EXPECTED = HERE / "expected"
CONFIG_NAME = "sim.cfg"  # relative to the case's directory, so messages naming it are stable
TRACE_NAME = "sim.trace"
STATE_NAME = "sim.state"  # each case's devices start afresh, whatever ran before
WIDE_MODEL_CALL = b"fnQRT_GetModelNameA("
LEGACY_MODEL_CALL = b"fnQRT_GetModelName("
KINDS = ("out", "err", "trace")  # the order in which differences are reported
SKIPPED = 77  # the exit status CTest is told means "skipped"


class Failure(Exception):
    pass


# --- running a program -------------------------------------------------------------------------


def command(program, emulator, case):
    prefix = shlex.split(emulator) if emulator else []
    return prefix + [program] + list(case.args)


def prepare(directory, case, emulator, locale_name=None):
    """Writes the case's config into the directory and returns the environment of the run.

    The trace file is created empty beforehand: a run that calls no library function leaves
    it empty, whenever the library would have opened it. The state file starts absent, in
    the directory, so that no case sees another's settings or the user's. A locale name
    becomes the run's LC_ALL, which overrides LANG and every other LC_ variable."""
    env = dict(os.environ)
    env.pop("ZEK_SIM_CONFIG", None)
    env.pop("ZEK_SIM_POWER_CYCLE", None)
    env["ZEK_SIM_STATE"] = STATE_NAME
    if locale_name is not None:
        env["LC_ALL"] = locale_name
    if case.config is not None:
        config = case.config if isinstance(case.config, bytes) else case.config.encode()
        Path(directory, CONFIG_NAME).write_bytes(config)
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


def run_case(program, emulator, case, options):
    """Returns {"out", "err", "trace"} as bytes; raises Failure when the run itself fails:
    a time-out (a run that hangs) or an exit status other than 0."""
    with tempfile.TemporaryDirectory(prefix="e2e-") as directory:
        env = prepare(directory, case, emulator, options.locale)
        try:
            done = subprocess.run(command(program, emulator, case), cwd=directory, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=options.timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running after {options.timeout} s")
        except OSError as error:  # no such program or emulator (relative to the case's dir)
            raise Failure(f"cannot start {command(program, emulator, case)[0]}: {error}")
        if done.returncode != 0:
            # A checker run through --emulator (valgrind) explains itself on stderr.
            raise Failure(f"exit status {done.returncode}, expected 0\n"
                          f"stderr: {show(done.stderr, limit=6000)}")
        return {"out": done.stdout, "err": done.stderr, "trace": read_trace(directory)}


# --- expected files ----------------------------------------------------------------------------


def stdout_form(data, crlf):
    """The program's text as a text-mode stdout (or stderr) writes it."""
    return data.replace(b"\n", b"\r\n") if crlf else data


def expected(case, rules, kind, crlf):
    """The expected bytes of one output, or raises Failure when they cannot be had."""
    if kind == "err" and not case.stderr:
        return b""
    data = expected_native(case.base(rules), rules, kind, case.same_for_both)
    if kind != "trace":
        data = stdout_form(data, crlf)
    return data


def expected_native(name, rules, kind, same_for_both):
    """The expected bytes of one output of the case NAME as a native run writes them: its
    files, or for a case with `lines` its base's expected bytes with those lines changed."""
    owner = BY_NAME.get(name)
    if owner is not None and owner.lines is not None:
        own = sorted(p.name for p in EXPECTED.glob(f"{name}.*"))
        if own:
            raise Failure(f"{', '.join(own)} exist, but this case's result is its lines in "
                          f"cases.py")
        base = expected_native(owner.lines.base, rules, kind, same_for_both)
        data = changed(base, owner.lines, kind)
        if rules == LEGACY and kind == "trace":
            data = data.replace(WIDE_MODEL_CALL, LEGACY_MODEL_CALL)
        return data
    candidates = [EXPECTED / f"{name}.{kind}"]
    override = EXPECTED / f"{name}.legacy.{kind}"
    if same_for_both and override.exists():
        raise Failure(f"{override.name} exists, but both programs must give this result")
    if rules == LEGACY:
        candidates.insert(0, override)
    for path in candidates:
        if path.exists():
            data = path.read_bytes()
            if rules == LEGACY and kind == "trace" and ".legacy." not in path.name:
                data = data.replace(WIDE_MODEL_CALL, LEGACY_MODEL_CALL)
            return data
    raise Failure(f"missing expected file {candidates[-1].name} (see --regenerate)")


def changed(base, lines, kind):
    """BASE (the bytes of lines.base's file of this kind) with the changes of that kind made,
    the last line first, so that each line number counts in the base as it stands."""
    text = base.splitlines(keepends=True)
    changes = sorted((c for c in lines.changes if c.kind == kind), key=lambda c: -c.line)
    for change in changes:
        new = [line.encode() + b"\n" for line in change.new]
        if change.old is None:
            if not 1 <= change.line <= len(text) + 1:
                raise Failure(f"{lines.base}.{kind} has no line {change.line} to insert before "
                              f"(cases.py)")
            text[change.line - 1:change.line - 1] = new
            continue
        if change.line > len(text) or text[change.line - 1] != change.old.encode() + b"\n":
            raise Failure(f"line {change.line} of {lines.base}.{kind} is not "
                          f"{change.old!r} (cases.py)")
        text[change.line - 1:change.line] = new
    return b"".join(text)


def show(data, limit=400):
    text = data.decode("utf-8", "backslashreplace")
    if len(text) > limit:
        text = text[:limit] + "..."
    # Many lines (a valgrind report) read better as lines than as one repr.
    return repr(text) if text.count("\n") < 3 else "\n" + text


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
    """Whether regenerating writes this case's files: not for a case whose result is another
    case's, nor for one whose lines in cases.py give it (checked once its base is written)."""
    return case.base(rules) == case.name and case.lines is None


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
        elif case.same_for_both:
            raise Failure(f"{kind} differs from the 64-bit program's, which it must equal")
        else:
            override.write_bytes(data)
            notes.append(override.name)
    return "wrote " + ", ".join(notes) if notes else "same as the 64-bit program"


# --- main --------------------------------------------------------------------------------------


def program_parser(doc):
    """An argument parser with the options that every end-to-end script takes."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the executable under test")
    parser.add_argument("--rules", required=True, choices=[WIDE, LEGACY])
    parser.add_argument("--emulator", help="command that runs the program, e.g. wine")
    parser.add_argument("--crlf", action="store_true",
                        help="stdout and stderr end their lines in CR LF (Windows text mode)")
    return parser


def parse_arguments(argv):
    parser = program_parser(__doc__)
    parser.add_argument("--regenerate", action="store_true",
                        help="write the expected files instead of comparing")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds a single run may take (default 60)")
    parser.add_argument("--locale", metavar="NAME",
                        help="run the programs with LC_ALL=NAME; exit 77 (skipped) when the "
                             "locale is not installed, unless CI=true")
    parser.add_argument("--jobs", type=int, default=1,
                        help="cases run at once (default 1); the report keeps the table's order")
    parser.add_argument("--max-command-line", type=int, metavar="CHARS",
                        help="skip cases whose command line is longer (32767 on Windows)")
    args = parser.parse_args(argv)
    if args.regenerate and (args.crlf or args.emulator or args.locale):
        parser.error("--regenerate works from a native run in the inherited locale only")
    if args.jobs < 1:
        parser.error("--jobs needs at least 1")
    return args


def locale_description(name):
    """Something that tells the locale apart, or None when it is not installed."""
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, name)
        conventions = locale.localeconv()
        return (f"decimal point {conventions['decimal_point']!r}, "
                f"thousands separator {conventions['thousands_sep']!r}")
    except locale.Error:
        return None
    finally:
        locale.setlocale(locale.LC_ALL, saved)


def command_line_length(program, emulator, case):
    """The length of the command line a Windows process would be handed, quotes included."""
    words = [w.decode("utf-8", "surrogateescape") if isinstance(w, bytes) else w
             for w in command(program, emulator, case)]
    return len(subprocess.list2cmdline(words))


def check_case(program, case, args):
    """Runs and checks one case; returns (passed, line to print)."""
    start = time.monotonic()
    try:
        actual = run_case(program, args.emulator, case, args)
        if args.regenerate and owns_files(case, args.rules):
            note = regenerate(case, args.rules, actual)
        else:
            compare(case, args.rules, actual, args.crlf)
            note = ""
        elapsed = time.monotonic() - start
        return True, f"ok   {case.name} ({elapsed:.2f} s){'  ' + note if note else ''}"
    except Failure as failure:
        return False, f"FAIL {case.name}: {failure}"


def main(argv=None):
    args = parse_arguments(argv)
    program = os.path.abspath(args.program) if os.path.exists(args.program) else args.program
    if args.locale is not None:
        described = locale_description(args.locale)
        if described is None:
            ci = os.environ.get("CI") == "true"
            print(f"{'FAIL' if ci else 'skip'}: the locale {args.locale} is not installed "
                  f"(`locale -a` lists the installed ones; scripts/install-test-locales "
                  f"generates the ones these tests use)")
            return 1 if ci else SKIPPED
        print(f"LC_ALL={args.locale}: {described}")
    cases = [c for c in ALL_CASES
             if args.rules in c.rules and (not args.only or args.only in c.name)]
    if not cases:
        print(f"no case matches --only {args.only!r} under the {args.rules} rules")
        return 2
    skipped = []
    for case in cases:
        if (args.max_command_line is not None
                and command_line_length(program, args.emulator, case) > args.max_command_line):
            skipped.append(case)
            print(f"skip {case.name}: its command line is longer than "
                  f"{args.max_command_line} characters")
        elif case.ansi_dependent and args.crlf and args.rules == LEGACY:
            skipped.append(case)
            print(f"skip {case.name}: a Windows narrow program sees its argument through "
                  f"the ANSI code page")
    cases = [c for c in cases if c not in skipped]
    jobs = args.jobs
    if args.regenerate:
        EXPECTED.mkdir(exist_ok=True)
        # Cases sharing another's files are checked after that case has written them.
        cases.sort(key=lambda c: not owns_files(c, args.rules))
        jobs = 1

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for passed, line in pool.map(lambda c: check_case(program, c, args), cases):
            failures += not passed
            print(line)
            sys.stdout.flush()

    print(f"{len(cases) - failures} of {len(cases)} cases passed ({args.rules} rules"
          f"{', LC_ALL=' + args.locale if args.locale else ''})"
          f"{f', {len(skipped)} skipped' if skipped else ''}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
