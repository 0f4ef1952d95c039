#!/usr/bin/env python3
"""Runs the scripting recipe of README.md as written against the simulator, once for each
outcome it tells apart, and checks that the manual page shows the same text as it renders.

    check_recipe.py --readme README.md --page build/man/QRTTest_64.1 \\
        --program build/app/QRTTest_64 --examples simulator/examples
    check_recipe.py ... --page build-win64/man/QRTTest_64.1 \\
        --program build-win64/bin/QRTTest_64.exe \\
        --emulator 'scripts/wine-run build-win64/wineprefix'

The recipe's own command line (`out=$(QRTTest_64 -b -d 2 -p 90)`) takes each case's
arguments; everything else runs as it stands, under sh, with the program on PATH by its
name and the state file in a fresh temporary folder.
"""

import argparse
import difflib
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from docs_support import Failure, Sandbox, marked_block, render_page, find_lines, wrapper  # noqa

MARKER = "<!-- recipe:"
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


def compare_with_page(readme_block, page, program):
    wanted = [line.replace(README_PROGRAM, program) for line in readme_block]
    shown = find_lines(render_page(page), wanted)
    if shown != wanted:
        diff = "\n".join(difflib.unified_diff(wanted, shown, "README.md", str(page), lineterm=""))
        raise Failure(f"the manual page shows another recipe than README.md:\n{diff}")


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
        if config is not None:
            path = Path(args.examples, config)
            if not path.is_file():
                path = sandbox.cwd / "bench.cfg"
                path.write_text(config)
            sandbox.env["ZEK_SIM_CONFIG"] = str(path.resolve())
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
        function = recipe[:recipe.index("\n}\n") + 3]
        probe = (f"{function}\nout=$({program_name} {run_args})\n"
                 "printf '%s\\n' \"$out\" | qrt_check >/dev/null\necho $?\n")
        out, err, code = sandbox.sh(probe)
        if out.strip() != str(status):
            raise Failure(f"{name} ({run_args}): qrt_check returned {out.strip()}, "
                          f"expected {status}\nstderr: {err}")
    finally:
        sandbox.close()
    return f"{name}: {verdict}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--page", help="the built manual page (skipped when groff is missing)")
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True, help="simulator/examples")
    parser.add_argument("--emulator", help="command that runs the program (Wine)")
    args = parser.parse_args()

    program_name = Path(args.program).name
    if program_name.endswith(".exe"):
        program_name = program_name[:-4]
    try:
        block = marked_block(Path(args.readme).read_text(), MARKER)
        if args.page:
            compare_with_page(block, args.page, program_name)
            print(f"{args.page} shows the recipe of README.md")
        recipe = "\n".join(line.replace(README_PROGRAM, program_name) for line in block) + "\n"
        cases = list(CASES)
        if program_name in STRAY:
            stray_args, verdict, status = STRAY[program_name]
            cases.append(("stray value", None, stray_args, verdict, status))
        for case in cases:
            print(run_case(args, recipe, program_name, case))
    except Failure as failure:
        print(f"check_recipe: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
