#!/usr/bin/env python3
"""A simulator message naming a path that is not ASCII, from a Windows program under Wine:
on a console (Wine makes one of a terminal) it shows the path's characters; redirected to a
file or a pipe it is the path's UTF-8 bytes, as it has always been.

    console_message.py --program build-win64/bin/QRTTest_64.exe \\
        --emulator 'scripts/wine-run build-win64/wineprefix'
"""

import argparse
import os
import pty
import re
import select
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

# What Wine's console sends a terminal besides text: a cursor moved right over blanks (ESC [
# n C) and other sequences that show nothing.
FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def as_shown(out):
    spaced = FORWARD.sub(lambda m: b" " * int(m.group(1) or b"1"), out)
    return ESCAPES.sub(b"", spaced).replace(b"\r", b"")


def on_terminal(command, env, cwd):
    """Everything the run writes, standard output and error, to a terminal of its own."""
    master, slave = pty.openpty()
    with subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                          start_new_session=True) as run:
        os.close(slave)
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                run.kill()
                raise AssertionError(f"no end of output in 60 s; so far {out!r}")
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            out += chunk
        run.wait(timeout=60)
    os.close(master)
    return as_shown(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", required=True)
    args = parser.parse_args()
    command = shlex.split(args.emulator) + [str(Path(args.program).resolve()), "-b"]

    failures = []
    with tempfile.TemporaryDirectory(prefix="console-\u03a9mega-") as directory:
        config = Path(directory, "bad \u03a9.cfg")
        config.write_bytes(b"devices = 2\nbad line\n")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZEK_SIM_")}
        # The terminal's characters are UTF-8, which is what Wine writes to it.
        env.update(ZEK_SIM_CONFIG=str(config), ZEK_SIM_STATE="state", LC_ALL="C.UTF-8",
                   WINEDEBUG="-all")
        line = f"ZEK simulator: {config}:2: missing '='".encode()

        shown = on_terminal(command, env, directory)
        if line not in shown.split(b"\n"):
            failures.append(f"on a console the message is not shown as {line!r}: {shown!r}")

        piped = subprocess.run(command, env=env, cwd=directory, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if piped.stderr != line + b"\r\n":
            failures.append(f"to a pipe the message is {piped.stderr!r}, not {line!r} CR LF")

        with open(Path(directory, "err"), "wb") as err:
            subprocess.run(command, env=env, cwd=directory, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=err, timeout=60)
        written = Path(directory, "err").read_bytes()
        if written != line + b"\r\n":
            failures.append(f"to a file the message is {written!r}, not {line!r} CR LF")

    for failure in failures:
        print(f"console_message: {failure}", file=sys.stderr)
    if not failures:
        print("console_message: the message shows its path on a console, and is its UTF-8 "
              "bytes in a pipe and in a file")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
