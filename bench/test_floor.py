#!/usr/bin/env python3
"""Keeps the benchmarks' floors honest: in every scenario of bench.py, each floor makes exactly
the program's library calls (the simulator's call traces are identical), the floor prints
nothing and the output floor prints the program's output byte for byte, the library that does
nothing exports exactly the simulator's symbols, and the simulator needs no library at run time
that it does not (its C++ runtime is linked in, hidden), but in a build that links the shared
runtime on purpose (--shared-runtime: the sanitizer builds).

    test_floor.py --program build/app/QRTTest_64 --floor build/bench/qrt_floor64 \
        --output-floor build/bench/qrt_output_floor64 \
        --null build/bench/null64/libZEK_dps64.so --simulator build/simulator/libZEK_dps64.so
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import SCENARIOS  # noqa: E402


def traced_run(command, devices):
    """(stdout, trace) of one run on a fresh simulator with this many devices."""
    with tempfile.TemporaryDirectory(prefix="bench-floor-") as directory:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZEK_SIM_", "LD_"))}
        Path(directory, "sim.cfg").write_text(f"devices = {devices}\n")
        env.update(ZEK_SIM_CONFIG="sim.cfg", ZEK_SIM_STATE="sim.state", ZEK_SIM_TRACE="trace")
        done = subprocess.run(command, cwd=directory, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60, check=False)
        if done.returncode != 0 or done.stderr:
            raise AssertionError(f"{command}: exit status {done.returncode}, "
                                 f"stderr {done.stderr[:300]!r}")
        return done.stdout, Path(directory, "trace").read_bytes()


def exported_symbols(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True,
                         text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def needed_libraries(library):
    """The libraries the dynamic linker loads for this one, but itself (which a library that
    uses thread-local storage names)."""
    out = subprocess.run(["readelf", "-d", library], capture_output=True, text=True,
                         check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)) - {
        name for name in re.findall(r"\[(ld-linux[^]]*)\]", out)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--program", "--floor", "--output-floor", "--null", "--simulator"):
        parser.add_argument(option, required=True, type=lambda path: str(Path(path).resolve()))
    parser.add_argument("--shared-runtime", action="store_true",
                        help="the simulator is built with the shared C++ runtime")
    args = parser.parse_args()

    failures = []
    for name, program_args, devices, floor_args in SCENARIOS:
        program_out, program_trace = traced_run([args.program] + program_args, devices)
        closes = program_trace.count(b"fnQRT_CloseDevice(")
        if closes != min(devices, 64):
            failures.append(f"{name}: the program closed {closes} devices, not {devices}")
            continue
        for floor, want_out in ((args.floor, b""), (args.output_floor, program_out)):
            floor_out, floor_trace = traced_run([floor] + floor_args, devices)
            which = Path(floor).name
            if floor_out != want_out:
                failures.append(f"{name}: {which} printed {floor_out[:100]!r}..., not "
                                f"{want_out[:100]!r}...")
            elif floor_trace != program_trace:
                want, got = program_trace.splitlines(), floor_trace.splitlines()
                first = next((i for i, (p, f) in enumerate(zip(want, got)) if p != f),
                             min(len(want), len(got)))
                failures.append(f"{name}: {which}'s trace differs from call {first + 1} on: "
                                f"program {want[first:first + 1]}, floor {got[first:first + 1]}")
            else:
                print(f"ok   {name}: {which}: {len(floor_trace.splitlines())} calls, the same "
                      f"as the program's, and {len(floor_out)} bytes of output")

    simulator, null = exported_symbols(args.simulator), exported_symbols(args.null)
    if simulator != null:
        failures.append(f"exports: the simulator alone has {sorted(simulator - null)}, the "
                        f"library that does nothing alone {sorted(null - simulator)}")
    else:
        print(f"ok   exports: the same {len(null)} functions in both libraries, nothing else")
    simulator, null = needed_libraries(args.simulator), needed_libraries(args.null)
    if args.shared_runtime:
        print(f"--   run time: the simulator needs {sorted(simulator)}, its C++ runtime shared "
              "in this build")
    elif not simulator <= null:
        failures.append(f"run time: the simulator also needs {sorted(simulator - null)}")
    else:
        print(f"ok   run time: the simulator needs {sorted(simulator)}, as the library that "
              "does nothing")

    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
