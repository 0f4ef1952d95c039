"""What the documentation checks share: the blocks of README.md and of a rendered manual
page, a sandbox to run commands in, and the run's device blocks."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

DEVICE_BLOCK = re.compile(r"^Device (\d+) is an (.*) $")
PHASE = re.compile(r"^Phase Shift = (-?\d+) degrees$")
# Variables of the simulator that a check must not inherit from the caller's shell.
SIMULATOR_VARIABLES = ("ZEK_SIM_CONFIG", "ZEK_SIM_TRACE", "ZEK_SIM_STATE", "ZEK_SIM_POWER_CYCLE",
                       "XDG_STATE_HOME")


class Failure(Exception):
    pass


def fenced_blocks(markdown, heading=None, language="sh"):
    """The fenced blocks of one language of a markdown text, or of one section of it (from
    its heading to the next heading of the same or a higher level), as lists of lines."""
    lines = markdown.splitlines()
    if heading is not None:
        level = heading.split(" ")[0]
        try:
            start = lines.index(heading)
        except ValueError:
            raise Failure(f"no section '{heading}'")
        end, fenced = len(lines), False
        for i in range(start + 1, len(lines)):
            fenced ^= lines[i].startswith("```")
            if not fenced and re.match(r"#{1,%d} " % len(level), lines[i]):
                end = i
                break
        lines = lines[start:end]
    blocks, current, fence_language = [], None, None
    for line in lines:
        if line.startswith("```"):
            if current is None:
                current, fence_language = [], line[3:].strip()
            else:
                if fence_language == language:
                    blocks.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def marked_block(markdown, marker, language="sh"):
    """The fenced block of that language that follows the line starting with marker."""
    lines = markdown.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(marker):
            blocks = fenced_blocks("\n".join(lines[i + 1:]), language=language)
            if blocks:
                return blocks[0]
    raise Failure(f"no block after '{marker}'")


def render_page(page):
    """The manual page as a terminal shows it (UTF-8, 80 columns), without bold or
    underlining, as lines."""
    groff = shutil.which("groff")
    if groff is None:
        raise Failure("groff is not installed")
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    done = subprocess.run([groff, "-man", "-Tutf8", "-P-cbou", str(page)], env=env,
                          capture_output=True, text=True, encoding="utf-8")
    if done.returncode != 0 or done.stderr:
        raise Failure(f"groff failed on {page}: {done.stderr}")
    return done.stdout.splitlines()


def section(rendered, title):
    """The lines of one section of a rendered page, without its title."""
    try:
        start = rendered.index(title)
    except ValueError:
        raise Failure(f"the page has no section {title}")
    end = start + 1
    while end < len(rendered) and (rendered[end] == "" or rendered[end].startswith(" ")):
        end += 1
    return rendered[start + 1:end]


def find_lines(rendered, wanted):
    """The rendered lines that hold the wanted block, at whatever indent, dedented; the
    block's first line locates it."""
    for i, line in enumerate(rendered):
        if line.strip() == wanted[0].strip() and line.strip():
            indent = len(line) - len(line.lstrip(" "))
            found = []
            for got in rendered[i:i + len(wanted)]:
                found.append(got[indent:] if got[:indent].strip() == "" else got)
            return found
    raise Failure(f"the page does not show the line '{wanted[0]}'")


def device_blocks(out):
    """Maps each device number to the lines of its block."""
    blocks, current = {}, None
    for line in out.splitlines():
        match = DEVICE_BLOCK.match(line)
        if match:
            current = blocks.setdefault(int(match.group(1)), [])
        if current is not None:
            current.append(line)
            if line == " --------------------------------- ":
                current = None
    return blocks


def block_phase(out, device):
    blocks = device_blocks(out)
    if device not in blocks:
        raise Failure(f"no block for device {device} in:\n{out}")
    phases = [int(m.group(1)) for m in map(PHASE.match, blocks[device]) if m]
    return phases[0]


def monitor_readings(out):
    """The phase readings that follow the device blocks and the settings."""
    lines = out.splitlines()
    last_block = max((i for i, l in enumerate(lines) if l == " --------------------------------- "),
                     default=-1)
    return [int(m.group(1)) for m in map(PHASE.match, lines[last_block + 1:]) if m]


class Sandbox:
    """A temporary home and working directory, with the simulator's variables cleared: the
    state file is the default one under this home, so nothing touches the caller's."""

    def __init__(self, bin_links=None, tree_links=None):
        self.root = Path(tempfile.mkdtemp(prefix="qrt-docs-"))
        self.home = self.root / "home"
        self.cwd = self.root / "tree"
        self.bin = self.root / "bin"
        for d in (self.home, self.cwd, self.bin):
            d.mkdir()
        for name, target in (tree_links or {}).items():
            (self.cwd / name).symlink_to(target)
        for name, text in (bin_links or {}).items():
            path = self.bin / name
            path.write_text(text)
            path.chmod(0o755)
        self.env = {k: v for k, v in os.environ.items() if k not in SIMULATOR_VARIABLES}
        self.env.update(HOME=str(self.home), LC_ALL="C",
                        PATH=f"{self.bin}{os.pathsep}{os.environ.get('PATH', '')}")

    @property
    def state(self):
        return self.home / ".local/state/ostrel-sim/state"

    def sh(self, script, timeout=60):
        """Runs a shell script; returns (stdout, stderr, status)."""
        done = subprocess.run(["sh", "-c", script], cwd=self.cwd, env=self.env,
                              capture_output=True, text=True, timeout=timeout)
        return done.stdout, done.stderr, done.returncode

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def wrapper(program, emulator=None):
    """A script that runs the built program, through the emulator if there is one."""
    words = shlex.split(emulator) if emulator else []
    command = " ".join(shlex.quote(w) for w in words + [str(program)])
    return f'#!/bin/sh\nexec {command} "$@"\n'
