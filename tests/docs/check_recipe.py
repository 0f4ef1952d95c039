#!/usr/bin/env python3
"""Runs the scripting lines of README.md as written, through qrt-check, against the
simulator, once for each outcome qrt-check tells apart, and against device libraries that
crash; checks that the manual page shows the same `sh` line as it renders and the Windows
ZIP's README the same `cmd` lines.

    check_recipe.py --readme README.md --page build/man/QRTTest_64.1 \\
        --program build/app/QRTTest_64 --examples simulator/examples \\
        --qrt-check packaging/qrt-check --fault LIBRARY --fault LIBRARY
    check_recipe.py ... --program build-win64/bin/QRTTest_64.exe \\
        --emulator 'scripts/wine-run build-win64/wineprefix' \\
        --windows-readme build-win64/packaging/windows/README.txt \\
        --qrt-sim-cmd ... --qrt-check-cmd build-win64/packaging/windows/qrt-check.cmd

The `sh` line (`out=$(qrt-check QRTTest_64 -b -d 2 -p 90) || exit 1`) takes each case's
arguments and runs under sh, with the program and qrt-check on PATH by their names and the
state file in a fresh temporary folder; the output it passes on must be the program's own.
Natively, the scripts that check their own inputs and find a device by serial number run
too, once for each way they refuse or accept them. Under an emulator (Wine), the batch lines
run as written, inside a batch file, in a folder laid out as the ZIP is, once for each
outcome: the program's line with each case's arguments, and the same through qrt-sim. A
fault library (--fault) stands in for the device library in runs that must not be `ok`.
"""

import argparse
import difflib
import re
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
CMD_USE_MARKER = "<!-- cmd use:"
CMD_SIM_MARKER = "<!-- cmd qrt-sim:"
DEVICE_OF_MARKER = "<!-- device-of:"
README_PROGRAM = "QRTTest_64"
README_ARGS = "-b -d 2 -p 90"

MISSING = "missing program"
# A crash after the banner (a program that prints it, then dies of a signal): status 6.
CRASH = "crash after the banner"
# A device library that faults: its run's output is lost with the process, or cut short,
# and its status is named, Linux's 139 (signal 11), Windows' -1073741819 (an access
# violation), or 1 under Wine, whose debugger it starts for the fault ends it so; never ok.
FAULT = r"the program (did not run \(status 139, signal 11\)|ended with status 139 \(signal " \
        r"11\))"
WINDOWS_FAULT = r"the program (did not run \(status (-1073741819|1)\)|ended with status " \
                r"(-1073741819|1))"
FAULT_ARGS = "-b -p 90"  # the fault libraries list one device

TWO_FAIL = "devices = 2\n[device 1]\ninit_status = 26\n[device 2]\ninit_status = -1\n"
ONE_DEVICE = "devices = 1\n"
# Quotes, odd and even, and the characters cmd treats as its own, in the model names.
QUOTED_MODELS = ('devices = 2\n[device 1]\nmodel = ODPS "6G\n'
                 '[device 2]\nmodel = A"B C"D "E ( ) & | < > ^ % !\n')

# name, configuration (an example's file name, a text, or None for the default devices),
# arguments, what qrt-check says (a pattern), and its status.
CASES = [
    ("settings sent", None, README_ARGS, "ok", 0),
    ("no device", "no-devices.cfg", README_ARGS, "no device", 3),
    ("device list reports an error", "fault-injection.cfg", README_ARGS, "no device", 3),
    ("selected device not there", None, "-b -d 3 -p 45", "device 3 not found", 4),
    ("selected device not there, one device", ONE_DEVICE, README_ARGS, "device 2 not found", 4),
    ("unknown option", None, "-b -q", "command line rejected", 2),
    ("value missing at the end", None, "-b -d", "command line rejected", 2),
    ("a device fails to open", "lab-bench.cfg", README_ARGS,
     re.escape("failed to open: device 4 (status 1f)"), 5),
    ("two devices fail to open", TWO_FAIL, README_ARGS,
     re.escape("failed to open: device 1 (status 1a) device 2 (status ffffffff)"), 5),
    # Linux: the shell's 127; cmd: 9009 for a command it cannot find (Wine's: 1); qrt-sim:
    # 127.
    ("the program is missing", MISSING, README_ARGS,
     r"the program did not run \(status (127|9009|1)\)", 1),
    ("model names holding quotes", QUOTED_MODELS, README_ARGS, "ok", 0),
    ("model names holding quotes, a device fails", QUOTED_MODELS + "init_status = 3\n",
     README_ARGS, re.escape("failed to open: device 2 (status 3)"), 5),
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
     ("", "qrt-check: command line rejected", 1)),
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
QRT_CHECK = "qrt-check"
DEVICE_OF_CASES = [
    ("10002", None, "Setting Phase Angle = 90 degrees", "", 0, 2),
    ("10001", None, "Setting Phase Angle = 90 degrees", "", 0, 1),
    ("010002", None, "Setting Phase Angle = 90 degrees", "", 0, 2),
    ("23007", LAB_BENCH, "Setting Phase Angle = 90 degrees", "", 0, 3),
    ("22003", LAB_BENCH, "Setting Phase Angle = 90 degrees", "", 0, 4),  # fails to open
    ("10003", None, "", "no device has serial number 10003", 1, None),
    ("", None, "", "no device has serial number ", 1, None),
    ("10002", "no-devices.cfg", "", "qrt-check: no device", 1, None),
]


def expect_shown(wanted, lines, where, what):
    """The lines hold the wanted block, at whatever indent; else a failure with the diff."""
    shown = find_lines(lines, wanted)
    if shown != wanted:
        diff = "\n".join(difflib.unified_diff(wanted, shown, "README.md", str(where), lineterm=""))
        raise Failure(f"{where} shows another {what} than README.md:\n{diff}")


def configure(sandbox, args, config):
    """Points the simulator at a case's configuration: an example's file name, or a text."""
    if config is None:
        return
    path = Path(args.examples, config)
    if not path.is_file():
        path = sandbox.cwd / "bench.cfg"
        path.write_text(config)
    sandbox.env["ZEK_SIM_CONFIG"] = str(path.resolve())


def verdict_of(err):
    """What qrt-check said: its line, the last of standard error, without the prefix."""
    lines = err.replace("\r", "").strip().splitlines()
    last = lines[-1] if lines else ""
    return last[len("qrt-check: "):] if last.startswith("qrt-check: ") else None


def native_links(args, program_name, config):
    """The program (or what stands in for it) and qrt-check, on PATH by their names."""
    program = wrapper(Path(args.program).resolve())
    if config == MISSING:
        program = (f"#!/bin/sh\necho '{program_name}: cannot open shared object file' >&2\n"
                   "exit 127\n")
    elif config == CRASH:
        program = ("#!/bin/sh\necho 'Ostrel Digital Phase Shifter Test Program'\n"
                   "kill -SEGV $$\n")
    return {program_name: program, QRT_CHECK: Path(args.qrt_check).read_text()}


def run_case(args, line, program_name, case, library=None):
    """The sh line with the case's arguments; the library, when given, stands in for the
    simulator (a fault library)."""
    name, config, run_args, verdict, status = case
    sandbox = Sandbox(bin_links=native_links(args, program_name, config))
    sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
    if library is not None:
        sandbox.env["LD_LIBRARY_PATH"] = str(Path(library).parent)
        # A sanitized program's own handler would turn the library's fault into a report
        # and another status; the fault must end the process as it does everywhere else.
        if "ASAN_OPTIONS" in sandbox.env:
            sandbox.env["ASAN_OPTIONS"] += ":handle_segv=0"
    try:
        if config not in (MISSING, CRASH):
            configure(sandbox, args, config)
        script = line.replace(f"{program_name} {README_ARGS}", f"{program_name} {run_args}")
        # What the script reads afterwards: the output passed on, and qrt-check's status.
        probe = script.replace(" || exit 1", "\necho $? >status\nprintf '%s\\n' \"$out\" >out")
        out, err, code = sandbox.sh(script)
        want_code = 0 if status == 0 else 1  # the line's `|| exit 1`
        said = verdict_of(err)
        if said is None or not re.fullmatch(verdict, said) or code != want_code:
            raise Failure(f"{name} ({run_args}): the line printed {out!r}, said {said!r} and "
                          f"exited {code}; expected {verdict!r} and {want_code}\nstderr: {err}")
        sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state2")
        _, err, _ = sandbox.sh(probe)
        got = (sandbox.cwd / "status").read_text().strip()
        # A crash loses the output, or cuts it short after the banner.
        if got != str(status) and not (verdict == FAULT and got == "6"):
            raise Failure(f"{name} ({run_args}): qrt-check returned {got}, expected {status}"
                          f"\nstderr: {err}")
        # The output passed on is the program's own, byte for byte, from the same state.
        if config not in (MISSING, CRASH) and library is None:
            sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state3")
            own, _, _ = sandbox.sh(f"{program_name} {run_args}")
            passed = (sandbox.cwd / "out").read_text()
            if passed.rstrip("\n") != own.rstrip("\n"):
                raise Failure(f"{name} ({run_args}): qrt-check passed on {passed!r}, the "
                              f"program printed {own!r}")
    finally:
        sandbox.close()
    return f"{name}: qrt-check: {said}"


def run_sh_cases(args, program_name):
    """The input-checking script and the serial-number one after the recipe's function, for
    each case."""
    readme = Path(args.readme).read_text()
    set_phase = "\n".join(marked_block(readme, SET_PHASE_MARKER))
    if SET_PHASE_CALL not in set_phase:
        raise Failure(f"the script no longer ends in '{SET_PHASE_CALL}'")
    definition = set_phase[:set_phase.index(SET_PHASE_CALL)]
    for case in SET_PHASE_CASES:
        call_args, config, want_out, want_err, status = case[:5]
        if program_name != README_PROGRAM and len(case) > 5:
            want_out, want_err, status = case[5]
        script = definition.replace(README_PROGRAM, program_name)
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
        script = device_of.replace(README_PROGRAM, program_name).replace(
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


def run_simulated(args, program_name):
    """qrt-check on a simulated run, through the build's qrt-sim, as on a real one: ok, then
    a device that is not there."""
    qrt_sim = Path(args.program).resolve().parent.parent / "packaging" / "qrt-sim"
    for run_args, verdict, status in ((README_ARGS, "ok", 0),
                                      ("-b -d 3", "device 3 not found", 4)):
        sandbox = Sandbox(bin_links={QRT_CHECK: Path(args.qrt_check).read_text()})
        sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
        try:
            out, err, code = sandbox.sh(f"{QRT_CHECK} {qrt_sim} {program_name} {run_args}")
        finally:
            sandbox.close()
        said = verdict_of(err)
        if said != verdict or code != status or \
                "Ostrel Digital Phase Shifter Test Program" not in out.splitlines():
            raise Failure(f"qrt-check qrt-sim {program_name} {run_args}: said {said!r}, exited "
                          f"{code}, printed {out!r}; expected {verdict!r} and {status}")
        print(f"qrt-check qrt-sim {program_name} {run_args}: qrt-check: {said}")


def label(config):
    if config is None:
        return "default devices"
    return config if config.endswith(".cfg") else "own configuration"


def run_sh(args, program_name, config, script):
    """Runs a script with the program and qrt-check on PATH; returns its output, status and
    the trace."""
    sandbox = Sandbox(bin_links=native_links(args, program_name, config))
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


def run_cmd_lines(args, blocks, program_name, cases):
    """The batch lines as written, in a batch file that goes on after them, once with the
    program's line and once with qrt-sim's, in a folder laid out as the ZIP is; each fault
    library in the maker's place beside the program, with the program's line."""
    emulator = shlex.split(args.emulator)
    program = Path(args.program).resolve()
    library = next(program.parent.glob("ZEK_dps*.dll"))
    usage = f"call qrt-check {README_PROGRAM}.exe {README_ARGS}"
    simulated = f"call qrt-check qrt-sim {README_ARGS}"
    for block, line in ((blocks["use"], usage), (blocks["qrt-sim"], simulated)):
        if line not in block[0]:
            raise Failure(f"the batch lines no longer start with '{line}': {block}")
    goes_on = "echo the batch file goes on"
    runs = [(case, kind, None) for case in cases for kind in ("use", "qrt-sim")]
    runs += [(("fault library " + Path(fault).parent.name, None, FAULT_ARGS, WINDOWS_FAULT,
               1),
              "use", fault) for fault in args.fault]
    for (name, config, run_args, verdict, status), kind, fault in runs:
        sandbox = Sandbox()
        sandbox.env["ZEK_SIM_STATE"] = str(sandbox.root / "state")
        sandbox.env.setdefault("WINEDEBUG", "-all")
        try:
            tree = sandbox.cwd
            # The ZIP: the program at the top with the maker's DLL (here the simulator's, or
            # a fault library) beside it, qrt-check.cmd, qrt-sim.cmd, the simulated copy in
            # simulator\.
            (tree / "simulator").mkdir()
            shutil.copy(args.qrt_sim_cmd, tree / "qrt-sim.cmd")
            shutil.copy(args.qrt_check_cmd, tree / "qrt-check.cmd")
            shutil.copy(program, tree / "simulator" / program.name)
            if config != MISSING:
                shutil.copy(library, tree / "simulator" / library.name)
                shutil.copy(program, tree / program.name)
                shutil.copy(fault or library, tree / library.name)
                configure(sandbox, args, config)
            lines = [l.replace(README_PROGRAM, program_name) for l in blocks[kind]]
            lines[0] = lines[0].replace(README_ARGS, run_args)
            (tree / "use.cmd").write_bytes(
                batch_file(["@echo off", 'set "TEMP=%CD%"'] + lines + [goes_on]))
            done = subprocess.run(emulator + ["cmd", "/c", "use.cmd"], cwd=tree,
                                  env=sandbox.env, capture_output=True, timeout=120)
            got = done.stdout.decode(errors="replace").replace("\r", "").strip()
            said = verdict_of(done.stderr.decode(errors="replace"))
            want = goes_on[5:] if status == 0 else ""
            if got != want or done.returncode != (1 if status else 0) or said is None or \
                    not re.fullmatch(verdict, said):
                raise Failure(f"the batch lines with '{lines[0]}', {name}: printed {got!r}, "
                              f"said {said!r} and exited {done.returncode}; expected {want!r}, "
                              f"{verdict!r} and {1 if status else 0}\n"
                              f"stderr: {done.stderr[-300:]!r}")
            kept = (tree / "run.txt").read_bytes()
            if config != MISSING and fault is None and \
                    not kept.startswith(b"Ostrel Digital Phase Shifter Test Program\r\n"):
                raise Failure(f"the batch lines with '{lines[0]}', {name}: run.txt holds "
                              f"{kept[:200]!r}, not the program's output")
            print(f"batch lines with '{lines[0]}', {name}: qrt-check: {said}")
        finally:
            sandbox.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--page", help="the built manual page (skipped when groff is missing)")
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True, help="simulator/examples")
    parser.add_argument("--qrt-check", required=True, help="packaging/qrt-check")
    parser.add_argument("--fault", action="append", default=[],
                        help="a device library that crashes, under the maker's file name")
    parser.add_argument("--emulator", help="command that runs the program (Wine)")
    parser.add_argument("--windows-readme", help="the Windows ZIP's README.txt (with --emulator)")
    parser.add_argument("--qrt-sim-cmd", help="the ZIP's qrt-sim.cmd (with --emulator)")
    parser.add_argument("--qrt-check-cmd", help="the ZIP's qrt-check.cmd (with --emulator)")
    args = parser.parse_args()

    program_name = Path(args.program).name
    if program_name.endswith(".exe"):
        program_name = program_name[:-4]
    try:
        readme = Path(args.readme).read_text()
        block = marked_block(readme, MARKER)
        if args.page:
            expect_shown([line.replace(README_PROGRAM, program_name) for line in block],
                         render_page(args.page), args.page, "scripting line")
            print(f"{args.page} shows the scripting line of README.md")
        line = "\n".join(l.replace(README_PROGRAM, program_name) for l in block) + "\n"
        usage = f"out=$({QRT_CHECK} {program_name} {README_ARGS}) || exit 1"
        if usage not in line:
            raise Failure(f"README.md's scripting line is no longer '{usage}'")
        cases = list(CASES)
        if program_name in STRAY:
            stray_args, verdict, status = STRAY[program_name]
            cases.append(("stray value", None, stray_args, verdict, status))
        if args.emulator:
            blocks = {kind: marked_block(readme, marker, language="bat")
                      for kind, marker in (("use", CMD_USE_MARKER), ("qrt-sim", CMD_SIM_MARKER))}
            if args.windows_readme:
                shown = Path(args.windows_readme).read_text().splitlines()
                for kind, shown_block in blocks.items():
                    expect_shown([l.replace(f"{README_PROGRAM}.exe", f"{program_name}.exe")
                                  for l in shown_block], shown, args.windows_readme,
                                 f"batch lines ({kind})")
                print(f"{args.windows_readme} shows the batch lines of README.md")
            run_cmd_lines(args, blocks, program_name, cases)
            return 0
        cases.append((CRASH, CRASH, README_ARGS,
                      re.escape("the program ended with status 139 (signal 11)"), 6))
        for case in cases:
            print(run_case(args, line, program_name, case))
        for fault in args.fault:
            case = ("fault library " + Path(fault).parent.name, None, FAULT_ARGS, FAULT, 1)
            print(run_case(args, line, program_name, case, library=fault))
        run_simulated(args, program_name)
        run_sh_cases(args, program_name)
    except Failure as failure:
        print(f"check_recipe: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
