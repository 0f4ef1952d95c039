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
name and the state file in a fresh temporary folder. Natively, the scripts that check their
own inputs and find a device by serial number run too, once for each way they refuse or
accept them. Under an emulator (Wine), the `cmd` recipe reads each case's output, saved to a
file, under the emulator's cmd; then the batch lines that use it run as written, inside a
batch file, in a folder laid out as the ZIP is, once for each outcome: the program's line
with each case's arguments, and the same through `call qrt-sim`.
"""

import argparse
import difflib
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from docs_support import Failure, Sandbox, marked_block, render_page, find_lines, wrapper  # noqa

MARKER = "<!-- recipe:"
SET_PHASE_MARKER = "<!-- set-phase:"
CMD_MARKER = "<!-- cmd recipe:"
CMD_USE_MARKER = "<!-- cmd use:"
CMD_SIM_MARKER = "<!-- cmd qrt-sim:"
DEVICE_OF_MARKER = "<!-- device-of:"
README_PROGRAM = "QRTTest_64"
README_ARGS = "-b -d 2 -p 90"

TWO_FAIL = "devices = 2\n[device 1]\ninit_status = 26\n[device 2]\ninit_status = -1\n"
ONE_DEVICE = "devices = 1\n"
# Quotes, odd and even, and the characters cmd treats as its own, in the model names.
QUOTED_MODELS = ('devices = 2\n[device 1]\nmodel = ODPS "6G\n'
                 '[device 2]\nmodel = A"B C"D "E ( ) & | < > ^ % !\n')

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
    ("model names holding quotes", QUOTED_MODELS, README_ARGS, "ok", 0),
    ("model names holding quotes, a device fails", QUOTED_MODELS + "init_status = 3\n",
     README_ARGS, "failed to open: device 2 (status 3)", 5),
]

# The legacy rules skip a stray value; the current ones reject it with an error line first.
STRAY = {"QRTTest_64": ("-b 7", "command line rejected", 2)}

LAB_BENCH = "lab-bench.cfg"  # ids 101 to 104, serials 24010, 24011, 23007, 22003; 4 fails

# The script that checks its inputs: its call's arguments, the configuration, what it prints
# on stdout and on stderr (a part of it), and its status. A case whose result the legacy
# rules change has a second result for QRT_Test.
SET_PHASE_CALL = "set_phase 2 90"
SET_PHASE_CASES = [
    ("2 90", None, "device 2 at 90 degrees", "", 0),
    ("0002 0090", None, "device 2 at 90 degrees", "", 0),
    ("2 +90", None, "device 2 at 90 degrees", "", 0),
    ("'' 90", None, "", "device '' is not 1 or more", 2),
    ("two 90", None, "", "device 'two' is not 1 or more", 2),
    ("2x 90", None, "", "device '2x' is not 1 or more", 2),
    ("0 90", None, "", "device '0' is not 1 or more", 2),
    ("000 90", None, "", "device '000' is not 1 or more", 2),
    ("-1 90", None, "", "device '-1' is not 1 or more", 2),
    ("2147483648 90", None, "", "device '2147483648' is not 1 or more", 2),
    ("2 9x", None, "", "phase '9x' is not a whole number", 2),
    ("2 ''", None, "", "phase '' is not a whole number", 2),
    ("2 -2147483649", None, "", "phase '-2147483649' is not a whole number", 2),
    # Sent as the program reads it: the device wraps -30 into its range.
    ("2 -30", None, "", "device 2 holds 690 degrees, not -30", 1,
     ("", "set_phase: command line rejected", 1)),
    ("3 90", None, "", "device 3 not found", 1),
    ("1 400", None, "", "device 1 holds 40 degrees, not 400", 1),
    # Another device that fails to open does not matter; the selected one does.
    ("2 90", LAB_BENCH, "device 2 at 90 degrees", "", 0),
    ("4 90", LAB_BENCH, "", "failed to open: device 4 (status 1f)", 1),
    ("1 90", TWO_FAIL, "", "failed to open: device 1 (status 1a) device 2 (status ffffffff)", 1),
    ("1 90", "devices = 12\n[device 12]\ninit_status = 5\n", "device 1 at 90 degrees", "", 0),
    ("5 90", LAB_BENCH, "", "device 5 not found", 1),
]

# The script that finds a device by serial number: the serial, the configuration, what the
# example's lines print on stdout and on stderr (a part of it), and their status.
DEVICE_OF_CALL = "dev=$(device_of 10002) || exit 1"
DEVICE_OF_CASES = [
    ("10002", None, "Setting Phase Angle = 90 degrees", "", 0, 2),
    ("10001", None, "Setting Phase Angle = 90 degrees", "", 0, 1),
    ("010002", None, "Setting Phase Angle = 90 degrees", "", 0, 2),
    ("23007", LAB_BENCH, "Setting Phase Angle = 90 degrees", "", 0, 3),
    ("22003", LAB_BENCH, "Setting Phase Angle = 90 degrees", "", 0, 4),  # fails to open
    ("10003", None, "", "no device has serial number 10003", 1, None),
    ("", None, "", "no device has serial number ", 1, None),
    ("10002", "no-devices.cfg", "", "device_of: no device", 1, None),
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


def run_sh_cases(args, recipe, program_name):
    """The input-checking script and the serial-number one after the recipe's function, for
    each case."""
    readme = Path(args.readme).read_text()
    function = recipe_function(recipe)
    set_phase = "\n".join(marked_block(readme, SET_PHASE_MARKER))
    if SET_PHASE_CALL not in set_phase:
        raise Failure(f"the script no longer ends in '{SET_PHASE_CALL}'")
    definition = set_phase[:set_phase.index(SET_PHASE_CALL)]
    for case in SET_PHASE_CASES:
        call_args, config, want_out, want_err, status = case[:5]
        if program_name != README_PROGRAM and len(case) > 5:
            want_out, want_err, status = case[5]
        script = (function + definition).replace(README_PROGRAM, program_name)
        out, err, code, trace = run_sh(args, program_name, config,
                                       f"{script}\nset_phase {call_args}\n")
        if out.strip() != want_out or want_err not in err or code != status:
            raise Failure(f"set_phase {call_args} ({config}): printed {out!r}, {err!r} and "
                          f"exited {code}; expected {want_out!r}, {want_err!r} and {status}")
        # Only the selected device gets the phase, and only a number the program reads.
        sent = [line for line in trace if line.startswith("fnQRT_SetPhaseAngle(")]
        if status == 2 and sent:
            raise Failure(f"set_phase {call_args}: refused, yet sent {sent}")
        print(f"set_phase {call_args} ({label(config)}): {want_out or want_err}")

    device_of = "\n".join(marked_block(readme, DEVICE_OF_MARKER))
    if DEVICE_OF_CALL not in device_of:
        raise Failure(f"the serial-number script no longer holds '{DEVICE_OF_CALL}'")
    for serial, config, want_out, want_err, status, device in DEVICE_OF_CASES:
        script = (function + device_of).replace(README_PROGRAM, program_name).replace(
            DEVICE_OF_CALL, DEVICE_OF_CALL.replace("10002", shlex.quote(serial)))
        out, err, code, trace = run_sh(args, program_name, config, script)
        if want_out not in out or want_err not in err or code != status:
            raise Failure(f"device_of {serial!r} ({config}): printed {out!r}, {err!r} and "
                          f"exited {code}; expected {want_out!r}, {want_err!r} and {status}")
        sent = [line.split("(")[1].split(",")[0] for line in trace
                if line.startswith("fnQRT_SetPhaseAngle(")]
        ids = {None: [], 1: ["1"], 2: ["2"], 3: ["103"], 4: ["104"]}[device]
        if sent != ids:
            raise Failure(f"device_of {serial!r} ({config}): the phase went to ids {sent}, "
                          f"expected {ids}")
        print(f"device_of {serial!r} ({label(config)}): {want_out or want_err}")


def label(config):
    if config is None:
        return "default devices"
    return config if config.endswith(".cfg") else "own configuration"


def run_sh(args, program_name, config, script):
    """Runs a script with the program on PATH; returns its output, status and the trace."""
    sandbox = Sandbox(bin_links={program_name: wrapper(Path(args.program).resolve())})
    sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
    sandbox.env["ZEK_SIM_TRACE"] = str(sandbox.root / "trace")
    try:
        configure(sandbox, args, config)
        out, err, code = sandbox.sh(script)
        trace_file = sandbox.root / "trace"
        trace = trace_file.read_text().splitlines() if trace_file.exists() else []
    finally:
        sandbox.close()
    return out, err, code, trace


def batch_file(lines):
    return ("\r\n".join(lines) + "\r\n").encode()


def run_cmd_recipe(args, blocks, program_name, cases):
    """The cmd recipe under the emulator, on each case's output saved to a file; then the
    lines that use it, as written, in a batch file that goes on after them, once with the
    program's line and once with qrt-sim's, in a folder laid out as the ZIP is."""
    emulator = shlex.split(args.emulator)
    program = Path(args.program).resolve()
    library = next(program.parent.glob("ZEK_dps*.dll"))
    usage = f"{README_PROGRAM}.exe {README_ARGS}"
    simulated = f"call qrt-sim {README_ARGS}"
    for block, line in ((blocks["use"], usage), (blocks["qrt-sim"], simulated)):
        if line not in block[0]:
            raise Failure(f"the batch lines no longer start with '{line}': {block}")
    goes_on = "echo the batch file goes on"
    for name, config, run_args, verdict, status in cases:
        sandbox = Sandbox()
        sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
        try:
            tree = sandbox.cwd
            (tree / "qrt_check.cmd").write_bytes(batch_file(blocks["recipe"]))
            # The ZIP: the program at the top with the maker's DLL (here the simulator's)
            # beside it, qrt-sim.cmd, and the simulated copy in simulator\.
            (tree / "simulator").mkdir()
            shutil.copy(args.qrt_sim_cmd, tree / "qrt-sim.cmd")
            shutil.copy(program, tree / "simulator" / program.name)
            shutil.copy(library, tree / "simulator" / library.name)
            output = b""
            if config != "missing program":
                shutil.copy(program, tree / program.name)
                shutil.copy(library, tree / library.name)
                configure(sandbox, args, config)
                run = subprocess.run(emulator + [str(tree / program.name)] +
                                     shlex.split(run_args), cwd=tree, env=sandbox.env,
                                     capture_output=True, timeout=120)
                if run.returncode != 0 or not run.stdout:
                    raise Failure(f"cmd recipe, {name} ({run_args}): the program exited "
                                  f"{run.returncode} with {len(run.stdout)} bytes of output; "
                                  f"stderr: {run.stderr[-300:]!r}")
                output = run.stdout
            (tree / "run.txt").write_bytes(output)
            done = subprocess.run(emulator + ["cmd", "/c", "qrt_check.cmd", "run.txt"],
                                  cwd=tree, env=sandbox.env, capture_output=True, timeout=120)
            got = done.stdout.decode(errors="replace").strip()
            # A line cmd could not parse says so on stderr, and the recipe goes on.
            if got != verdict or done.returncode != status or done.stderr:
                raise Failure(f"cmd recipe, {name} ({run_args}): printed {got!r} and exited "
                              f"{done.returncode}; expected {verdict!r} and {status}; "
                              f"stderr: {done.stderr[-300:]!r}")
            print(f"cmd recipe, {name}: {verdict}")

            # The lines as written, with this case's arguments, and %TEMP% in this folder.
            # Without the program, qrt-sim finds no simulator either.
            if config == "missing program":
                (tree / "simulator" / library.name).unlink()
            for kind, line in (("use", usage), ("qrt-sim", simulated)):
                lines = [l.replace(README_PROGRAM, program_name) for l in blocks[kind]]
                lines[0] = lines[0].replace(README_ARGS, run_args)
                (tree / "use.cmd").write_bytes(
                    batch_file(["@echo off", 'set "TEMP=%CD%"'] + lines + [goes_on]))
                done = subprocess.run(emulator + ["cmd", "/c", "use.cmd"], cwd=tree,
                                      env=sandbox.env, capture_output=True, timeout=120)
                got = done.stdout.decode(errors="replace").replace("\r", "").strip()
                want = f"{verdict}\n{goes_on[5:]}" if status == 0 else verdict
                quiet = config == "missing program" or not done.stderr
                if got != want or done.returncode != (1 if status else 0) or not quiet:
                    raise Failure(f"the batch lines with '{lines[0]}', {name}: printed {got!r} "
                                  f"and exited {done.returncode}; expected {want!r} and "
                                  f"{1 if status else 0}\nstderr: {done.stderr[-300:]!r}")
                print(f"batch lines with '{lines[0]}', {name}: {verdict}")
        finally:
            sandbox.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--page", help="the built manual page (skipped when groff is missing)")
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True, help="simulator/examples")
    parser.add_argument("--emulator", help="command that runs the program (Wine)")
    parser.add_argument("--windows-readme", help="the Windows ZIP's README.txt (with --emulator)")
    parser.add_argument("--qrt-sim-cmd", help="the ZIP's qrt-sim.cmd (with --emulator)")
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
            blocks = {kind: marked_block(readme, marker, language="bat")
                      for kind, marker in (("recipe", CMD_MARKER), ("use", CMD_USE_MARKER),
                                           ("qrt-sim", CMD_SIM_MARKER))}
            if args.windows_readme:
                shown = Path(args.windows_readme).read_text().splitlines()
                for kind, block in blocks.items():
                    expect_shown([line.replace(f"{README_PROGRAM}.exe", f"{program_name}.exe")
                                  for line in block], shown, args.windows_readme,
                                 f"batch lines ({kind})")
                print(f"{args.windows_readme} shows the batch lines of README.md")
            run_cmd_recipe(args, blocks, program_name, cases)
        else:
            run_sh_cases(args, recipe, program_name)
    except Failure as failure:
        print(f"check_recipe: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
