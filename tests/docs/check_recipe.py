#!/usr/bin/env python3
"""Runs the scripting recipes of README.md as written against the simulator, once for each
outcome they tell apart, and checks that the manual page shows the same `sh` recipe as it
renders and the Windows ZIP's README the same `cmd` recipe.

    check_recipe.py --readme README.md --page build/man/QRTTest_64.1 \\
        --program build/app/QRTTest_64 --examples simulator/examples
    check_recipe.py ... --page build-win64/man/QRTTest_64.1 \\
        --program build-win64/bin/QRTTest_64.exe \\
        --emulator 'scripts/wine-run build-win64/wineprefix' \\
        --windows-readme build-win64/packaging/windows/README.txt

The `sh` recipe's own command line (`out=$(QRTTest_64 -b -d 2 -p 90)`) takes each case's
arguments; everything else runs as it stands, under sh, with the program on PATH by its
name and the state file in a fresh temporary folder. Natively, the script that checks its
own inputs runs too, once for each way it refuses or accepts them. Under an emulator (Wine),
the `cmd` recipe reads each case's output, saved to a file, under the emulator's cmd.
"""

import argparse
import difflib
import shlex
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from docs_support import Failure, Sandbox, marked_block, render_page, find_lines, wrapper  # noqa

MARKER = "<!-- recipe:"
SET_PHASE_MARKER = "<!-- set-phase:"
CMD_MARKER = "<!-- cmd recipe:"
README_PROGRAM = "QRTTest_64"
README_ARGS = "-b -d 2 -p 90"

TWO_FAIL = "devices = 2\n[device 1]\ninit_status = 26\n[device 2]\ninit_status = -1\n"
ONE_DEVICE = "devices = 1\n"

# name, configuration (an example's file name, a text, or None for the default devices),
# arguments, what the recipe prints, and the status of qrt_check itself.
CASES = [
    ("settings sent", None, README_ARGS, "ok", 0),
    ("no device", "no-devices.cfg", README_ARGS, "no device", 3),
    ("device list reports an error", "fault-injection.cfg", README_ARGS, "no device", 3),
    ("selected device not there", None, "-b -d 3 -p 45", "device 3 not found", 4),
    ("selected device not there, one device", ONE_DEVICE, README_ARGS, "device 2 not found", 4),
    ("unknown option", None, "-b -q", "command line rejected", 2),
    ("value missing at the end", None, "-b -d", "command line rejected", 2),
    ("a device fails to open", "lab-bench.cfg", README_ARGS,
     "failed to open: device 4 (status 1f)", 5),
    ("two devices fail to open", TWO_FAIL, README_ARGS,
     "failed to open: device 1 (status 1a) device 2 (status ffffffff)", 5),
    ("the program is missing", "missing program", README_ARGS, "the program did not run", 1),
]

# The legacy rules skip a stray value; the current ones reject it with an error line first.
STRAY = {"QRTTest_64": ("-b 7", "command line rejected", 2)}

# The script that checks its inputs: its call's arguments, what it prints on stdout and on
# stderr (a part of it), and its status.
SET_PHASE_CALL = "set_phase 2 90"
SET_PHASE_CASES = [
    ("2 90", "device 2 at 90 degrees", "", 0),
    ("'' 90", "", "device '' is not 1 or more", 2),
    ("two 90", "", "device 'two' is not 1 or more", 2),
    ("2x 90", "", "device '2x' is not 1 or more", 2),
    ("0 90", "", "device '0' is not 1 or more", 2),
    ("2 -30", "", "phase '-30' is not a whole number", 2),
    ("3 90", "", "device 3 not found", 1),
    ("1 400", "", "device 1 holds 40 degrees, not 400", 1),
]


def expect_shown(wanted, lines, where, what):
    """The lines hold the wanted block, at whatever indent; else a failure with the diff."""
    shown = find_lines(lines, wanted)
    if shown != wanted:
        diff = "\n".join(difflib.unified_diff(wanted, shown, "README.md", str(where), lineterm=""))
        raise Failure(f"{where} shows another {what} than README.md:\n{diff}")


def recipe_function(recipe):
    """The recipe's qrt_check function alone, without the lines that call it."""
    return recipe[:recipe.index("\n}\n") + 3]


def configure(sandbox, args, config):
    """Points the simulator at a case's configuration: an example's file name, or a text."""
    if config is None:
        return
    path = Path(args.examples, config)
    if not path.is_file():
        path = sandbox.cwd / "bench.cfg"
        path.write_text(config)
    sandbox.env["ZEK_SIM_CONFIG"] = str(path.resolve())


def run_case(args, recipe, program_name, case):
    name, config, run_args, verdict, status = case
    bin_links = {program_name: wrapper(Path(args.program).resolve(), args.emulator)}
    if config == "missing program":
        bin_links[program_name] = (f"#!/bin/sh\necho '{program_name}: cannot open shared "
                                   "object file' >&2\nexit 127\n")
        config = None
    sandbox = Sandbox(bin_links=bin_links)
    # Named, so that a Windows program under Wine keeps its state in the sandbox too.
    sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
    try:
        configure(sandbox, args, config)
        usage = f"{program_name} {README_ARGS}"
        if usage not in recipe:
            raise Failure(f"the recipe no longer runs '{usage}'")
        script = recipe.replace(usage, f"{program_name} {run_args}")
        out, err, code = sandbox.sh(script)
        want_code = 0 if status == 0 else 1  # the recipe's `|| exit 1`
        if out.strip() != verdict or code != want_code:
            raise Failure(f"{name} ({run_args}): the recipe printed {out!r} and exited {code}; "
                          f"expected {verdict!r} and {want_code}\nstderr: {err}")
        # qrt_check's own status, on the same program run.
        function = recipe_function(recipe)
        probe = (f"{function}\nout=$({program_name} {run_args})\n"
                 "printf '%s\\n' \"$out\" | qrt_check >/dev/null\necho $?\n")
        out, err, code = sandbox.sh(probe)
        if out.strip() != str(status):
            raise Failure(f"{name} ({run_args}): qrt_check returned {out.strip()}, "
                          f"expected {status}\nstderr: {err}")
    finally:
        sandbox.close()
    return f"{name}: {verdict}"


def run_set_phase(args, recipe, set_phase, program_name):
    """The input-checking script after the recipe's function, for each case."""
    function = recipe_function(recipe)
    if SET_PHASE_CALL not in set_phase:
        raise Failure(f"the script no longer ends in '{SET_PHASE_CALL}'")
    definition = set_phase[:set_phase.index(SET_PHASE_CALL)]
    for call_args, want_out, want_err, status in SET_PHASE_CASES:
        sandbox = Sandbox(bin_links={program_name: wrapper(Path(args.program).resolve())})
        sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
        try:
            script = (function + definition).replace(README_PROGRAM, program_name)
            out, err, code = sandbox.sh(f"{script}\nset_phase {call_args}\n")
        finally:
            sandbox.close()
        if out.strip() != want_out or want_err not in err or code != status:
            raise Failure(f"set_phase {call_args}: printed {out!r}, {err!r} and exited {code}; "
                          f"expected {want_out!r}, {want_err!r} and {status}")
        print(f"set_phase {call_args}: {want_out or want_err}")


def run_cmd_recipe(args, cmd_recipe, program_name, cases):
    """The cmd recipe under the emulator, on each case's output saved to a file."""
    emulator = shlex.split(args.emulator)
    for name, config, run_args, verdict, status in cases:
        sandbox = Sandbox()
        sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
        try:
            (sandbox.cwd / "qrt_check.cmd").write_bytes(
                ("\r\n".join(cmd_recipe) + "\r\n").encode())
            output = b""
            if config != "missing program":
                configure(sandbox, args, config)
                run = subprocess.run(emulator + [str(Path(args.program).resolve())] +
                                     shlex.split(run_args), cwd=sandbox.cwd, env=sandbox.env,
                                     capture_output=True, timeout=120)
                if run.returncode != 0 or not run.stdout:
                    raise Failure(f"cmd recipe, {name} ({run_args}): the program exited "
                                  f"{run.returncode} with {len(run.stdout)} bytes of output; "
                                  f"stderr: {run.stderr[-300:]!r}")
                output = run.stdout
            (sandbox.cwd / "run.txt").write_bytes(output)
            done = subprocess.run(emulator + ["cmd", "/c", "qrt_check.cmd", "run.txt"],
                                  cwd=sandbox.cwd, env=sandbox.env, capture_output=True,
                                  timeout=120)
        finally:
            sandbox.close()
        got = done.stdout.decode(errors="replace").strip()
        if got != verdict or done.returncode != status:
            raise Failure(f"cmd recipe, {name} ({run_args}): printed {got!r} and exited "
                          f"{done.returncode}; expected {verdict!r} and {status}")
        print(f"cmd recipe, {name}: {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--page", help="the built manual page (skipped when groff is missing)")
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True, help="simulator/examples")
    parser.add_argument("--emulator", help="command that runs the program (Wine)")
    parser.add_argument("--windows-readme", help="the Windows ZIP's README.txt (with --emulator)")
    args = parser.parse_args()

    program_name = Path(args.program).name
    if program_name.endswith(".exe"):
        program_name = program_name[:-4]
    try:
        readme = Path(args.readme).read_text()
        block = marked_block(readme, MARKER)
        if args.page:
            expect_shown([line.replace(README_PROGRAM, program_name) for line in block],
                         render_page(args.page), args.page, "recipe")
            print(f"{args.page} shows the recipe of README.md")
        recipe = "\n".join(line.replace(README_PROGRAM, program_name) for line in block) + "\n"
        cases = list(CASES)
        if program_name in STRAY:
            stray_args, verdict, status = STRAY[program_name]
            cases.append(("stray value", None, stray_args, verdict, status))
        for case in cases:
            print(run_case(args, recipe, program_name, case))
        if args.emulator:
            cmd_recipe = marked_block(readme, CMD_MARKER, language="bat")
            if args.windows_readme:
                expect_shown(cmd_recipe, Path(args.windows_readme).read_text().splitlines(),
                             args.windows_readme, "cmd recipe")
                print(f"{args.windows_readme} shows the cmd recipe of README.md")
            run_cmd_recipe(args, cmd_recipe, program_name, cases)
        else:
            run_set_phase(args, recipe, "\n".join(marked_block(readme, SET_PHASE_MARKER)),
                          program_name)
    except Failure as failure:
        print(f"check_recipe: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
