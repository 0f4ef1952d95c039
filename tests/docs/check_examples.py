#!/usr/bin/env python3
"""Runs the commands that README.md, simulator/README.md, the example configurations and
the manual pages show, as written, and checks that each shows what its text says.

    check_examples.py readme --source . --build build
    check_examples.py page --page build/man/QRTTest_64.1 --program build/app/QRTTest_64 \\
        --examples simulator/examples

Every command runs under sh in a sandbox: a fresh home, so that the state file is the
default one under it; a working directory where `build/` and `simulator/` lead to the trees
under test; the build tree installed in the sandbox, its bin/ first on PATH, so that
`qrt-sim` and the programs are the installed ones; `make run ARGS="..."` doing what the
Makefile's run target does once the tree is built. A command shown in those blocks with no
check here fails the test, and so does a check whose command is no longer shown.
"""

import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from docs_support import (Failure, Sandbox, block_phase, device_blocks, fenced_blocks,  # noqa
                          marked_block, monitor_readings, render_page, section, wrapper)

MAKE_RUN = """#!/bin/sh
# make run ARGS="..." once the tree is built: build/packaging/qrt-sim QRTTest_64 $(ARGS).
[ "$1" = run ] || { echo "make: only 'run' here" >&2; exit 2; }
shift
args=
for a in "$@"; do case $a in ARGS=*) args=${a#ARGS=} ;; esac; done
exec build/packaging/qrt-sim QRTTest_64 $args
"""
SIMULATED = "qrt-sim QRTTest_64"


def expect(condition, what, out):
    if not condition:
        raise Failure(f"{what}; the output was:\n{out}")


def expect_line(out, line):
    expect(line in out.splitlines(), f"no line '{line}'", out)


def expect_climbing(out):
    readings = monitor_readings(out)
    expect(len(readings) == 20, f"20 readings expected, got {readings}", out)
    expect(all(p % 5 == 0 and 0 <= p <= 90 for p in readings) and len(set(readings)) >= 4 and
           sum(b > a for a, b in zip(readings, readings[1:])) >= 10,
           f"the phase does not climb in 5-degree steps: {readings}", out)


def later_phase(sandbox, program, device):
    out, _, _ = sandbox.sh(f"{program} -b")
    return block_phase(out, device)


# --- README.md ------------------------------------------------------------------------------

def built(sandbox, out):
    expect_line(out, "Got Device Info for 2 Device[s]")


def first_run(sandbox, out):
    expect(block_phase(out, 2) == 45, "device 2 does not start at 45 degrees", out)
    expect_line(out, "Setting Phase Angle = 90 degrees")
    expect(monitor_readings(out) == [90] * 20, "the monitor does not show 90 degrees", out)


def found_at_90(sandbox, out):
    expect(block_phase(out, 2) == 90, "device 2 is not found at 90 degrees", out)


def ramp_watched(sandbox, out):
    expect_climbing(out)


def ramp_stopped(sandbox, out):
    first = later_phase(sandbox, SIMULATED, 1)
    time.sleep(0.4)
    expect(later_phase(sandbox, SIMULATED, 1) == first,
           "the phase still moves after the stop", out)


def saved_at_30(sandbox, out):
    expect_line(out, "Setting Phase Angle = 30 degrees")


def set_to_60(sandbox, out):
    expect(block_phase(out, 1) == 30, "device 1 is not at 30 degrees before", out)
    expect_line(out, "Setting Phase Angle = 60 degrees")


def power_cycled(sandbox, out):
    expect(block_phase(out, 1) == 30, "device 1 does not come back at its saved 30", out)
    expect(block_phase(out, 2) == 45, "device 2, never saved, is not at its configured 45", out)


def state_shown(sandbox, out):
    for line in ("[device 10001]", "phase = 30", "[flash 10001]", "end"):
        expect_line(out, line)


def state_removed(sandbox, out):
    expect(not sandbox.state.exists(), "the state file is still there", out)
    expect(later_phase(sandbox, SIMULATED, 1) == 0,
           "device 1 is not back at its configured 0 degrees", out)


def lab_bench(sandbox, out):
    expect_line(out, "Found 4 Devices")
    expect("InitDevice returned 1f" in device_blocks(out)[4], "device 4 opens", out)
    expect(block_phase(out, 2) == 180, "device 2 of the bench does not start at 180", out)
    expect_line(out, "Setting Phase Angle = 45 degrees")
    trace = (sandbox.root / "calls.log").read_text()
    expect("fnQRT_SetPhaseAngle(102, 45) -> 0" in trace.splitlines(),
           "calls.log does not show the phase sent to device 2", trace)


# Each command of README.md's opening block and of its first run on the simulator, in order:
# they run one after the other on one state file, as a reader would type them.
README_COMMANDS = {
    "make run ARGS=-b": built,
    "make test": None,  # this suite itself
    "qrt-sim QRTTest_64 -d 2 -p 90": first_run,
    "qrt-sim QRTTest_64 -b": found_at_90,
    "qrt-sim QRTTest_64 -g 2 -s 0 -e 90 -a 5 -t 100": ramp_watched,
    "qrt-sim QRTTest_64 -b -g 0": ramp_stopped,
    "qrt-sim QRTTest_64 -b -p 30 -y": saved_at_30,
    "qrt-sim QRTTest_64 -b -p 60": set_to_60,
    "ZEK_SIM_POWER_CYCLE=1 qrt-sim QRTTest_64 -b": power_cycled,
    "cat ~/.local/state/ostrel-sim/state": state_shown,
    "rm ~/.local/state/ostrel-sim/state": state_removed,
    # The examples folder of the installed tree whose qrt-sim is on PATH: the sandbox's.
    'examples=$(dirname "$(command -v qrt-sim)")/../share/doc/ostrel-phase-shifter-test/'
    "examples\n"
    "ZEK_SIM_CONFIG=$examples/lab-bench.cfg ZEK_SIM_TRACE=/tmp/calls.log "
    "qrt-sim QRTTest_64 -b -d 2 -p 45": lab_bench,
}
SAMPLE_RUN = "qrt-sim QRTTest_64 -b -d 2 -p 90"


def command_of(line):
    """A shown line without its trailing comment."""
    return re.sub(r"\s+#\s.*$", "", line).strip()


def shown_commands(block):
    """A block whose every line carries a comment is a list of commands; another is one
    script."""
    if all(re.search(r"\s#\s", line) for line in block):
        return [command_of(line) for line in block]
    return ["\n".join(block)]


def check_sample_output(readme, sandbox):
    """The sample run's lines are the program's, in order, where the sample leaves none out."""
    sample = fenced_blocks(readme, "## What a run prints", language="text")[0]
    out, err, code = sandbox.sh(SAMPLE_RUN)
    expect(code == 0 and not err, f"'{SAMPLE_RUN}' failed: {err}", out)
    lines, at = out.splitlines(), 0
    for line in sample:
        if line == "...":
            continue
        expect(line in lines[at:], f"the sample line '{line}' is not in the run, in order", out)
        at = lines.index(line, at) + 1
    expect(lines[-1] == sample[-1], "the sample does not end as the run does", out)
    print(f"README.md: the sample output of {SAMPLE_RUN}")


def check_readme_commands(source, sandbox):
    readme = Path(source, "README.md").read_text()
    check_sample_output(readme, sandbox)
    sandbox.state.unlink(missing_ok=True)
    blocks = fenced_blocks(readme)[:1] + fenced_blocks(readme, "## A first run on the simulator")
    shown = [c for block in blocks for c in shown_commands(block) if c]
    unchecked = [c for c in shown if c not in README_COMMANDS]
    gone = [c for c in README_COMMANDS if c not in shown]
    if unchecked or gone:
        raise Failure(f"README.md shows commands without a check: {unchecked}; "
                      f"checks whose command is gone: {gone}")
    for command in shown:
        check = README_COMMANDS[command]
        if check is None:
            continue
        script = command.replace("/tmp/calls.log", str(sandbox.root / "calls.log"))
        out, err, code = sandbox.sh(script)
        if code != 0 or err:
            raise Failure(f"'{command}' exited {code}, stderr: {err}")
        check(sandbox, out)
        print(f"README.md: {command}")


def check_simulator_readme(source, sandbox):
    readme = Path(source, "simulator/README.md").read_text()
    blocks = fenced_blocks(readme, "## Configuration file", language="")
    config = sandbox.cwd / "readme.cfg"
    config.write_text("\n".join(blocks[0]) + "\n")
    out, err, _ = sandbox.sh(f"ZEK_SIM_CONFIG={config} build/app/QRTTest_64 -b")
    expect(not err, f"the simulator rejects the configuration of its README: {err}", out)
    for line in ("Found 2 Devices", "Device 2 is an ODPS-3G360 ",
                 "Device 2 has serial number 12345 ", "Working Frequency = 915 Megahertz"):
        expect_line(out, line)
    expect(block_phase(out, 2) == 90 and "InitDevice returned" not in out,
           "device 2 is not as configured", out)
    print("simulator/README.md: its configuration runs as described")
    # The state example, with the installed qrt-sim, on a fresh state file.
    sandbox.state.unlink(missing_ok=True)
    state = fenced_blocks(readme, "## State")[0]
    commands = [command_of(line) for line in state]
    expect(commands == ["qrt-sim QRTTest_64 -p 45 -b", "qrt-sim QRTTest_64 -b"],
           "simulator/README.md's state example changed without its check", str(commands))
    for command in commands:
        out, err, code = sandbox.sh(command)
        expect(code == 0 and not err, f"'{command}' failed: {err}", out)
    expect(block_phase(out, 1) == 45, "device 1 is not reported at 45 degrees", out)
    sandbox.state.unlink()
    print("simulator/README.md: the state example runs as described")


def check_example_files(source, sandbox):
    examples = sorted(Path(source, "simulator/examples").glob("*.cfg"))
    expected = {
        "lab-bench.cfg": lambda out: (
            expect([n for n, b in device_blocks(out).items() if any(
                l.startswith("InitDevice returned") for l in b)] == [4],
                "not only device 4 fails to open", out),
            expect_line(out, "InitDevice returned 1f"),
            expect(sorted(device_blocks(out)) == [1, 2, 3, 4], "not four devices", out)),
        "fault-injection.cfg": lambda out: expect(
            out.splitlines()[1:] == ["Found 65 Devices", "Got Device Info for -1 Device[s]"],
            "the program does not stop after the two counts", out),
        "no-devices.cfg": lambda out: expect(
            out.splitlines()[1:] == ["No device found", "Found 0 Devices",
                                     "Got Device Info for 0 Device[s]"],
            "the program does not report no device", out),
    }
    if sorted(e.name for e in examples) != sorted(expected):
        raise Failure(f"simulator/examples/ holds {[e.name for e in examples]}, "
                      f"checks exist for {sorted(expected)}")
    for example in examples:
        # The command each file's comment shows, run as written.
        commands = [command_of(line[1:]) for line in example.read_text().splitlines()
                    if re.match(r"#\s+ZEK_SIM_CONFIG=", line)]
        expect(len(commands) == 1, "one command to run it expected in its comment",
               example.name)
        # Run in the folder of the file, as the comment says.
        out, err, code = sandbox.sh(f"cd {example.parent} && {commands[0]}")
        expect(code == 0 and not err, f"'{commands[0]}' failed: {err}", out)
        expected[example.name](out)
        print(f"simulator/examples/{example.name}: {commands[0]}")


UNINSTALL_MARKER = "<!-- uninstall:"


def check_uninstall(args, sandbox, prefix):
    """README.md's line that undoes an install, on an install of its own and its manifest
    as build-release/ of the sandbox's tree holds it: no file of the install is left."""
    line = marked_block(Path(args.source, "README.md").read_text(), UNINSTALL_MARKER)
    manifest = Path(args.build, "install_manifest.txt")
    release = sandbox.cwd / "build-release"
    release.mkdir()
    for attempt in range(3):
        # Another test may install the same build at once, rewriting its manifest.
        subprocess.run(["cmake", "--install", str(args.build), "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        files = manifest.read_text().split("\n")
        if all(f.startswith(f"{prefix}/") for f in files):
            break
    else:
        raise Failure(f"{manifest} never listed the sandbox's install alone")
    (release / "install_manifest.txt").write_text("\n".join(files))
    expect(len(files) > 5 and all(Path(f).exists() for f in files),
           "the manifest does not list the installed files", "\n".join(files))
    out, err, code = sandbox.sh("\n".join(line))
    expect(code == 0 and not err, f"'{line}' failed: {err}", out)
    left = [str(p) for p in prefix.rglob("*") if not p.is_dir()]
    expect(not left, "files of the install are left", "\n".join(left))
    print(f"README.md: {' / '.join(line)}")


def readme_main(args):
    sandbox = Sandbox(bin_links={"make": MAKE_RUN},
                      tree_links={"build": Path(args.build).resolve(),
                                  "simulator": Path(args.source, "simulator").resolve()})
    try:
        # The build installed in the sandbox: qrt-sim and the programs as a user has them.
        prefix = sandbox.root / "prefix"
        subprocess.run(["cmake", "--install", str(args.build), "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        sandbox.env["PATH"] = f"{prefix / 'bin'}:{sandbox.env['PATH']}"
        check_example_files(args.source, sandbox)
        check_simulator_readme(args.source, sandbox)
        check_readme_commands(args.source, sandbox)
        # A prefix with a blank in it, as a home folder may have.
        check_uninstall(args, sandbox, sandbox.root / "a prefix")
    finally:
        sandbox.close()


# --- the manual pages -----------------------------------------------------------------------

def page_list(sandbox, out):
    expect_line(out, "Got Device Info for 2 Device[s]")


def page_saved(sandbox, out):
    expect_line(out, "Setting Working Frequency = 2400 MHz")
    expect_line(out, "Setting Phase Angle = 90 degrees")


def page_ramp(sandbox, out):
    expect_climbing(out)


def page_lab_bench(sandbox, out):
    expect_line(out, "Found 4 Devices")
    expect_line(out, "InitDevice returned 1f")
    expect_line(out, "Setting Phase Angle = 45 degrees")
    expect("fnQRT_SetPhaseAngle(102, 45) -> 0" in (sandbox.cwd / "calls.log").read_text(),
           "calls.log does not show the phase sent", out)


def page_power_cycle(sandbox, out):
    # Device 2 was saved at 90 degrees by the example before; the ramp on device 1 stops.
    expect(block_phase(out, 2) == 90, "device 2 does not come back from flash at 90", out)
    expect(not sandbox.state.exists(), "the state file is still there", out)


PAGE_EXAMPLES = {
    "@ -b": page_list,
    "@ -b -d 2 -f 2.4e9 -p 90 -y": page_saved,
    "@ -g 2 -s 0 -e 90 -a 5 -t 100": page_ramp,
    'examples=$(dirname "$(command -v qrt-sim)")/..\n'
    "examples=$examples/share/doc/ostrel-phase-shifter-test/examples\n"
    "ZEK_SIM_CONFIG=$examples/lab-bench.cfg ZEK_SIM_TRACE=calls.log \\\n"
    "    qrt-sim @ -b -d 2 -p 45": page_lab_bench,
    "ZEK_SIM_POWER_CYCLE=1 qrt-sim @ -b\nrm ~/.local/state/ostrel-sim/state": page_power_cycle,
}


def page_example_blocks(rendered):
    """The indented blocks of the EXAMPLES section, dedented, up to the scripting recipe
    (which check_recipe.py runs)."""
    blocks, current = [], []
    for line in section(rendered, "EXAMPLES"):
        if line.startswith(" " * 14):
            current.append(line[14:])
        elif current:
            blocks.append("\n".join(current))
            current = []
    if current:
        blocks.append("\n".join(current))
    return [b for b in blocks if "qrt-check " not in b]


def page_main(args):
    program = Path(args.program).name
    shown = [b.replace(program, "@") for b in page_example_blocks(render_page(args.page))]
    unchecked = [b for b in shown if b not in PAGE_EXAMPLES]
    gone = [b for b in PAGE_EXAMPLES if b not in shown]
    if unchecked or gone:
        raise Failure(f"{args.page} shows examples without a check: {unchecked}; "
                      f"checks whose example is gone: {gone}")
    # The built program loads the build's simulator by itself: qrt-sim only checks the name.
    simulated = (f'#!/bin/sh\n[ "$1" = {program} ] || exit 2\nshift\n'
                 f'exec {Path(args.program).resolve()} "$@"\n')
    sandbox = Sandbox(bin_links={program: wrapper(Path(args.program).resolve()),
                                 "qrt-sim": simulated})
    # The tree of that qrt-sim holds the source tree's examples where an install has them.
    docs = sandbox.root / "share/doc/ostrel-phase-shifter-test"
    docs.mkdir(parents=True)
    (docs / "examples").symlink_to(Path(args.examples).resolve())
    try:
        for block in shown:
            script = block.replace("@", program)
            out, err, code = sandbox.sh(script)
            if code != 0 or err:
                raise Failure(f"'{script}' exited {code}, stderr: {err}")
            PAGE_EXAMPLES[block](sandbox, out)
            print(f"{args.page}: {block.replace('@', program)}")
    finally:
        sandbox.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="what", required=True)
    readme = commands.add_parser("readme")
    readme.add_argument("--source", required=True)
    readme.add_argument("--build", required=True)
    page = commands.add_parser("page")
    page.add_argument("--page", required=True)
    page.add_argument("--program", required=True)
    page.add_argument("--examples", required=True)
    args = parser.parse_args()
    try:
        (readme_main if args.what == "readme" else page_main)(args)
    except Failure as failure:
        print(f"check_examples: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
