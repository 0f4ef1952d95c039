#!/usr/bin/env python3
"""Reads the Windows ZIP's README.txt as a Windows user does, in the tree the ZIP unpacks to:
at most 80 columns (it is read with `type` in an 80-column console), its table of the
folder's files aligned and naming exactly what the folder holds, and every command it
shows run as written under the emulator's cmd, in order, in that folder: each block of
`cmd` lines inside a batch file, which must go on after it; the PowerShell lines checked
for the `.\\` that PowerShell needs (no PowerShell runs under Wine). The ZIP's other texts
(the simulator's document, the example configurations, qrt-sim.cmd and qrt-check.cmd) are
held to the same columns and line ends, and speak of no file of the source tree or of
Linux; the cmd lines of the simulator's document and of the examples' comments run too.

    check_windows_readme.py --build build-win64 --program QRTTest_64 \\
        --emulator 'scripts/wine-run build-win64/wineprefix'

The scripting recipe and the batch lines that use it are check_recipe.py's.
"""

import argparse
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from docs_support import (Failure, Sandbox, block_phase, device_blocks, fenced_blocks,  # noqa
                          monitor_readings)

COLUMNS = 80
INDENT = "  "
POWERSHELL = ("Get-Content", "Remove-Item", "$env:", ".\\")
GOES_ON = "echo the batch file goes on"


def indented_blocks(lines):
    """The runs of lines indented by two or more spaces, dedented by two."""
    blocks, current = [], []
    for line in lines + [""]:
        if line.startswith(INDENT) and line.strip():
            current.append(line[len(INDENT):])
        elif current:
            blocks.append(current)
            current = []
    return blocks


def check_columns(lines, path):
    for number, line in enumerate(lines, 1):
        if len(line) > COLUMNS or "\t" in line:
            raise Failure(f"{path}:{number}: {len(line)} columns (at most {COLUMNS}, no tab)")


def check_table(lines, tree, path):
    """The rows after "This folder holds:", aligned, naming what the folder holds."""
    start = lines.index("This folder holds:") + 2
    rows = []
    while start < len(lines) and lines[start].startswith(INDENT):
        rows.append(lines[start])
        start += 1
    columns = set()
    named = set()
    for row in rows:
        match = re.match(r"  (\S+)( +)\S", row)
        if not match:
            raise Failure(f"{path}: the table row '{row}' has no second column")
        columns.add(len(match.group(1)) + len(match.group(2)))
        named.add(match.group(1).rstrip("\\"))
    if len(columns) != 1:
        raise Failure(f"{path}: the table's second column is not aligned:\n" + "\n".join(rows))
    held = {p.name for p in tree.iterdir()} - {"README.txt"}
    if named != held:
        raise Failure(f"{path}: the table names {sorted(named)}, the folder holds {sorted(held)}")
    print(f"{path}: {len(rows)} table rows, aligned, naming what the folder holds")


def run_batch(args, sandbox, lines):
    """Runs lines in a batch file in the tree, the state file under the sandbox's
    LOCALAPPDATA; returns (stdout with LF line ends, stderr, status)."""
    tree = sandbox.cwd
    setup = ["@echo off", f'set "LOCALAPPDATA={windows_path(sandbox.root / "appdata")}"']
    (tree / "block.cmd").write_bytes(("\r\n".join(setup + lines) + "\r\n").encode())
    done = subprocess.run(shlex.split(args.emulator) + ["cmd", "/c", "block.cmd"], cwd=tree,
                          env=sandbox.env, capture_output=True, timeout=120)
    return (done.stdout.decode(errors="replace").replace("\r\n", "\n"),
            done.stderr.decode(errors="replace"), done.returncode)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def state_file(sandbox):
    return sandbox.root / "appdata" / "ostrel-sim" / "state"


def check_output(block, out, sandbox):
    """What each kind of block must have done."""
    text = "\n".join(block)
    blocks = device_blocks(out)
    if text.startswith("type "):
        if not out.startswith("ostrel-sim-state "):
            raise Failure(f"'{text}' does not show the state file: {out!r}")
        if block[-1].startswith("del ") and state_file(sandbox).exists():
            raise Failure(f"'{text}' leaves the state file")
    elif "lab-bench.cfg" in text:
        trace = (sandbox.cwd / "calls.log").read_text()
        if "InitDevice returned 1f" not in blocks.get(4, []) or \
                "fnQRT_SetPhaseAngle(102, 45) -> 0" not in trace.splitlines():
            raise Failure(f"'{text}' does not run the lab bench with a trace: {out}")
    elif "-d 2 -p 90" in text:
        if monitor_readings(out) != [90] * 20 or not out.endswith("Closing devices...\n"):
            raise Failure(f"'{text}' does not set device 2 and watch it: {out}")
    elif re.search(r"(qrt-sim|\.exe) -b$", block[-1]) or "ZEK_SIM_POWER_CYCLE=1" in text:
        if sorted(blocks) != [1, 2]:
            raise Failure(f"'{text}' does not list two devices: {out}")
    else:
        raise Failure(f"no check for the lines '{text}'")


def run_readme(args, sandbox, lines):
    program = f"{args.program}.exe"
    for block in indented_blocks(lines):
        first = block[0].split(" ")[0]
        if block[0] == "@echo off" or any("qrt-check " in line for line in block):
            continue  # check_recipe.py's
        if block[0].startswith(POWERSHELL):
            for line in block:
                if re.search(r"(^|\s)(qrt-sim|\S+\.exe)\b", line) and \
                        not re.search(r"(^|\s)\.\\(qrt-sim|\S+\.exe)\b", line):
                    raise Failure(f"the PowerShell line '{line}' runs a program without .\\")
            print(f"PowerShell: {' / '.join(block)}")
            continue
        if first not in (program, "qrt-sim", "call", "set", "type", "del") or \
                any("  " in line for line in block):
            continue  # a table (its columns apart by blanks) or a path
        # A bare qrt-sim ends a batch file: only as the last line, and then nothing follows.
        bare = [i for i, line in enumerate(block) if line.startswith("qrt-sim ")]
        if bare and bare != [len(block) - 1]:
            raise Failure(f"'{block[bare[0]]}' runs qrt-sim without call, and lines follow")
        tail = [] if bare else [GOES_ON]
        out, err, code = run_batch(args, sandbox, block + tail)
        went_on = out.endswith(GOES_ON[5:] + "\n")
        if code != 0 or err or (tail and not went_on):
            raise Failure(f"the lines '{' / '.join(block)}' exited {code}, went on: {went_on}, "
                          f"stderr: {err[-300:]!r}; output:\n{out}")
        if tail:
            out = out[:-len(GOES_ON[5:] + "\n")]
        check_output(block, out, sandbox)
        print(f"cmd: {' / '.join(block)}")


# Words of the source tree, of Linux or of the build, which the ZIP's texts do not speak of.
FOREIGN = ("build", ".so", ".cpp", "sim_", "$XDG", "~/", "/etc/", "F_OFD", "LD_", "cat ",
           "bin\\", "Linux", "<!--", "```", "manual page")


def check_text(path, foreign=()):
    """A text of the ZIP as a Windows user reads it: CR LF line ends, at most 80 columns, none
    of the foreign words; returns its lines."""
    raw = path.read_bytes()
    if b"\n" in raw.replace(b"\r\n", b""):
        raise Failure(f"{path}: a line ends without CR LF")
    lines = raw.decode().split("\r\n")
    check_columns(lines, path)
    for word in foreign:
        if word in raw.decode():
            raise Failure(f"{path} speaks of '{word}', which the ZIP does not hold")
    return lines


def run_simulator_readme(args, sandbox):
    """The ZIP's simulator document speaks of the ZIP's files, and its cmd lines run as
    written, in order."""
    path = sandbox.cwd / "README.simulator.txt"
    lines = check_text(path, FOREIGN)
    blocks = [b for b in indented_blocks(lines)
              if b[0].split(" ")[0] in ("call", "set", "type", "del")]
    ran = []
    for block in blocks:
        out, err, code = run_batch(args, sandbox, block + [GOES_ON])
        if code != 0 or err or not out.endswith(GOES_ON[5:] + "\n"):
            raise Failure(f"{path}: '{' / '.join(block)}' exited {code}, stderr {err[-300:]!r}, "
                          f"output:\n{out}")
        text = "\n".join(block)
        if "ZEK_SIM_TRACE=calls.log" in text:
            trace = (sandbox.cwd / "calls.log").read_text().splitlines()
            if "fnQRT_SetPhaseAngle(102, 45) -> 0" not in trace:
                raise Failure(f"{path}: '{text}' does not trace the lab bench: {trace[:5]}")
        elif "lab-bench.cfg" in text:
            if "Found 4 Devices" not in out.splitlines():
                raise Failure(f"{path}: '{text}' does not run the lab bench:\n{out}")
        elif block[0].startswith("type "):
            if not out.startswith("ostrel-sim-state ") or state_file(sandbox).exists():
                raise Failure(f"{path}: '{text}' does not show and delete the state file")
        elif block == ["call qrt-sim -p 45 -b", "call qrt-sim -b"]:
            last_run = out[out.rindex("Ostrel Digital Phase Shifter Test Program"):]
            if block_phase(last_run, 1) != 45:
                raise Failure(f"{path}: '{text}' does not find device 1 at 45:\n{out}")
        else:
            raise Failure(f"{path}: no check for the lines '{text}'")
        ran.append(text)
        print(f"README.simulator.txt: {' / '.join(block)}")
    if len(ran) != 4:
        raise Failure(f"{path}: 4 blocks of cmd lines expected, ran {ran}")


def run_examples(args, sandbox):
    """The cmd lines of each example configuration's comment, from the ZIP's folder."""
    for example in sorted((sandbox.cwd / "examples").glob("*.cfg")):
        check_text(example)
        comment = [line[1:].strip() for line in example.read_text().splitlines()
                   if line.startswith("#")]
        starts = [i for i, line in enumerate(comment) if line.startswith('set "ZEK_SIM_CONFIG=')]
        if len(starts) != 1:
            raise Failure(f"{example.name}: one cmd line setting ZEK_SIM_CONFIG expected")
        if not comment[:starts[0]] or any("qrt-sim QRT" in line for line in comment[:starts[0]]):
            raise Failure(f"{example.name}: its cmd lines do not come first")
        block = comment[starts[0]:starts[0] + 2]
        if not block[1].startswith("call qrt-sim "):
            raise Failure(f"{example.name}: call qrt-sim expected after '{block[0]}'")
        out, err, code = run_batch(args, sandbox, block)
        if code != 0 or err or "Ostrel Digital Phase Shifter Test Program" not in out:
            raise Failure(f"{example.name}: '{' / '.join(block)}' exited {code}, stderr "
                          f"{err[-300:]!r}, output:\n{out}")
        want = {"lab-bench.cfg": "Found 4 Devices", "no-devices.cfg": "No device found",
                "fault-injection.cfg": "Got Device Info for -1 Device[s]"}[example.name]
        if want not in out.splitlines():
            raise Failure(f"{example.name}: no line '{want}' in:\n{out}")
        print(f"examples\\{example.name}: {' / '.join(block)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the Windows build tree")
    parser.add_argument("--program", required=True, help="QRTTest_64 or QRT_Test")
    parser.add_argument("--emulator", required=True)
    args = parser.parse_args()
    sandbox = Sandbox()
    try:
        tree = sandbox.cwd
        subprocess.run(["cmake", "--install", args.build, "--prefix", str(tree)], check=True,
                       stdout=subprocess.DEVNULL)
        path = tree / "README.txt"
        lines = check_text(path)
        check_table(lines, tree, path)
        for launcher in ("qrt-sim.cmd", "qrt-check.cmd"):
            check_text(tree / launcher, FOREIGN)
            print(f"{launcher}: CR LF, at most {COLUMNS} columns")
        # The maker's DLL, here the simulator's, beside the program.
        library = next((tree / "simulator").glob("ZEK_dps*.dll"))
        shutil.copy(library, tree / library.name)
        run_readme(args, sandbox, lines)
        run_examples(args, sandbox)
        run_simulator_readme(args, sandbox)
    except Failure as failure:
        print(f"check_windows_readme: {failure}", file=sys.stderr)
        return 1
    finally:
        sandbox.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
