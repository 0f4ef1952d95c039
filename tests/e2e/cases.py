"""The end-to-end cases: each one runs a built program once against the simulator.

A case names its expected files (expected/NAME.out, NAME.trace, and NAME.err when it expects
the simulator to complain). Cases whose result is exactly another case's point at it with
`expect`; `legacy_expect` does the same for the 32-bit program alone. Where only the 32-bit
program's result differs, NAME.legacy.out / NAME.legacy.trace / NAME.legacy.err hold it; a
missing NAME.legacy.trace is NAME.trace with the 32-bit program's model-name call.

A case marked `same_for_both` must give the 32-bit program exactly the 64-bit program's
result: no NAME.legacy.* file may exist for it, and regenerating refuses to write one.

Where a case's result is another case's with a few lines changed, `lines` writes it as that
case's expected files plus the lines in which it differs (`Lines`), and it has no files of
its own.

Arguments may be bytes, to hand the programs bytes that are no UTF-8; so may a config, to
hand the library bytes that are no UTF-8. The bad-input table is in bad_input.py.
"""

from dataclasses import dataclass
from typing import Optional, Sequence, Tuple, Union

WIDE = "wide"
LEGACY = "legacy"
BOTH = (WIDE, LEGACY)


@dataclass(frozen=True)
class Change:
    """In the base's expected file of this kind ("out", "err" or "trace"), the line at this
    number (from 1) is `old` and is replaced by `new`, no lines removing it; with `old` None,
    `new` is put before that line (one past the last: at the end)."""
    kind: str
    line: int
    old: Optional[str]
    new: Tuple[str, ...]


@dataclass(frozen=True)
class Lines:
    """Expected files made of another case's (`base`) with some lines changed."""
    base: str
    changes: Tuple[Change, ...]


@dataclass(frozen=True)
class Case:
    name: str
    args: Sequence[Union[str, bytes]]
    config: Union[str, bytes, None] = None  # None: ZEK_SIM_CONFIG unset, two default devices
    rules: Tuple[str, ...] = BOTH
    expect: Optional[str] = None  # expected files of another case, for both programs
    legacy_expect: Optional[str] = None  # expected files of another case, 32-bit program only
    stderr: bool = False  # expects NAME.err; otherwise stderr must stay empty
    # A non-ASCII argument that the 32-bit Windows program receives through the ANSI code
    # page, whose best-fit mapping (dotted capital I to I, say) differs from system to
    # system: not checked for that program (--crlf with the legacy rules).
    ansi_dependent: bool = False
    # The two programs must give this same result (see above).
    same_for_both: bool = False
    # This case's expected files as another's with some lines changed (see above).
    lines: Optional[Lines] = None

    def __post_init__(self):
        assert not (self.same_for_both and self.legacy_expect), self.name
        assert not (self.lines and self.expect), self.name

    def base(self, rules: str) -> str:
        """The name of the expected files this case is checked against under these rules."""
        if rules == LEGACY and self.legacy_expect:
            return self.legacy_expect
        return self.expect or self.name


# Written so that the library fills all 32 bytes of the program's buffer without a zero.
LONG_MODEL = "ODPS-6G360 with a forty byte model name!"
assert len(LONG_MODEL) == 40

# Ids that are not the table positions, one above INT32_MAX: the program must hand each call
# the id the library gave it.
ODD_IDS = """\
[device 1]
id = 70
[device 2]
id = 3000000000
"""


# The library's answer to the count of devices (GetNumDevices and GetDevInfo) in a trace.
def count_calls(count):
    ids = ", ".join(str(i) for i in range(1, 65))
    return (f"fnQRT_GetNumDevices() -> {count}", f"fnQRT_GetDevInfo([{ids}]) -> {count}")


def count_lines(count):
    return (f"Found {count} Devices", f"Got Device Info for {count} Device[s]")


def more_devices(count, last_line, last_lines):
    """devices_65_select_64 with COUNT devices and the selected one not found: the count
    lines, the last line of its output (its phase line) and no phase sent."""
    return Lines("devices_65_select_64", (
        Change("out", 2, count_lines(65)[0], (count_lines(count)[0],)),
        Change("out", 3, count_lines(65)[1], (count_lines(count)[1],)),
        Change("out", 836, last_line, last_lines),
        Change("trace", 2, count_calls(65)[0], (count_calls(count)[0],)),
        Change("trace", 3, count_calls(65)[1], (count_calls(count)[1],)),
        Change("trace", 964, "fnQRT_SetPhaseAngle(64, 7) -> 0", ()),
    ))


def same_count(name, text, mhz=None, sent=None, answer="0", expect=None):
    """-f text sent to device 2 (20000 to 180000 units): both programs read the frequency to
    the same count of 100 kHz, truncated toward zero and saturated at the 32-bit limits.
    The result is batch_default's with the frequency line after the reports and its call
    (`sent` units, the simulator's answer) before the devices close; a case sharing another's
    result names it with `expect` instead."""
    lines = None
    if expect is None:
        lines = Lines("batch_default", (
            Change("out", 30, None, (f"Setting Working Frequency = {mhz} MHz",)),
            Change("trace", 34, None, (f"fnQRT_SetWorkingFrequency(2, {sent}) -> {answer}",)),
        ))
    return Case(name, ["-b", "-d", "2", "-f", text], expect=expect, same_for_both=True,
                lines=lines)


CLAMPED_LOW = "1 clamped to 20000"
CLAMPED_HIGH = "1 clamped to 180000"


CASES = [
    # --- enumeration and the report blocks ---------------------------------------------------
    Case("batch_default", ["-b"]),
    Case(
        "one_device_odd_values",
        ["-b"],
        config=f"""\
devices = 1
[device 1]
model = {LONG_MODEL}
init_status = 26
frequency = 19
dwell = 1234567
""",
    ),
    # No arguments at all is an accepted command line; with no device the run ends early.
    Case("zero_devices", [], config="devices = 0\n"),
    # GetNumDevices only feeds the count line; GetDevInfo's count alone decides what is used,
    # even when the table holds more ids than it.
    Case(
        "counts_disagree",
        ["-b"],
        config="devices = 2\nnum_devices_result = 0\ndevinfo_result = 1\n",
    ),
    Case("devinfo_negative", [], config="devinfo_result = -1\n"),
    # More devices than the table holds: 64 blocks and closes, the counts as the library said.
    # Device 64 is the last one that can be selected, device 65 is not found.
    Case("devices_65_select_64", ["-d", "64", "-p", "7", "-b"], config="devices = 65\n"),
    Case("devices_70_select_65", ["-d", "65", "-p", "7", "-b"], config="devices = 70\n",
         lines=more_devices(70, "Setting Phase Angle = 7 degrees", ("Device 65 not found",))),
    # An unknown key: the simulator complains on stderr and offers no device.
    Case("broken_config", [], config="devices = 3\nspeed = 9\n", stderr=True),
    # --- device selection (each sets a phase, so the trace shows who received it) ---------------
    Case("select_default", ["-p", "9", "-b"]),
    Case("select_d0", ["-d", "0", "-p", "9", "-b"], expect="select_default"),
    Case("select_d1", ["-d", "1", "-p", "9", "-b"], expect="select_default"),
    Case("select_d2", ["-d", "2", "-p", "9", "-b"]),
    Case("upper_case_letters", ["-D", "2", "-P", "9", "-B"], expect="select_d2"),
    Case("select_d3_batch", ["-d", "3", "-p", "9", "-b"]),
    # Not found without -b: no monitor, but the closing line still comes.
    Case("select_d3_monitor", ["-d", "3", "-p", "9"]),
    # --- settings ----------------------------------------------------------------------------
    # Every option, given out of order, to the second of two devices with ids of their own.
    Case(
        "all_options_device_2",
        ["-y", "-v", "7", "90", "-x", "2", "-g", "5", "-h", "15", "-i", "700", "-r", "40",
         "-t", "250", "-c", "6", "-a", "3", "-e", "350", "-s", "10", "-p", "30",
         "-f", "1.0e9", "-d", "2", "-b"],
        config=ODD_IDS,
    ),
    Case("frequency_2_45e9", ["-f", "2.45e9", "-b"], same_for_both=True),
    Case("ramp_17", ["-g", "17", "-b"]),
    Case("ramp_0", ["-g", "0", "-b"]),
    # --- frequencies both programs read to the same count -------------------------------------
    # Points of the 100 kHz grid, the spellings of one count sharing its result; read and
    # divided in single precision, each of them would lose a unit. Each row: the -f text, the
    # MHz the program prints, the units it sends and what the device answers.
    same_count("same_count_2_45e9", "2.45e9", 2450, 24500),
    same_count("same_count_2450000000", "2450000000", expect="same_count_2_45e9"),
    same_count("same_count_2_45e9_capital", "2.45E9", expect="same_count_2_45e9"),
    same_count("same_count_2_17e9", "2.17e9", 2170, 21700),
    same_count("same_count_2_21e9", "2.21e9", 2210, 22100),
    same_count("same_count_2_41e9", "2.41e9", 2410, 24100),
    # The first and the last such point from 1 to 40 GHz; the device clamps the last.
    same_count("same_count_1_0738e9", "1.0738e9", 1073, 10738, CLAMPED_LOW),
    same_count("same_count_39998900000", "39998900000", 39998, 399989, CLAMPED_HIGH),
    # Around the top of the field: truncated, then saturated.
    same_count("same_count_214748364699999", "214748364699999",
               214748364, 2147483646, CLAMPED_HIGH),
    same_count("same_count_214748364799999", "214748364799999",
               214748364, 2147483647, CLAMPED_HIGH),
    same_count("same_count_214748364800000", "214748364800000",
               expect="same_count_214748364799999"),
    # Around the bottom; a blank first makes the legacy rules take a negative value too.
    same_count("same_count_blank_minus_214748364799999", " -214748364799999",
               -214748364, -2147483647, CLAMPED_LOW),
    same_count("same_count_blank_minus_214748364899999", " -214748364899999",
               -214748364, -2147483648, CLAMPED_LOW),
    same_count("same_count_blank_minus_214748364900000", " -214748364900000",
               expect="same_count_blank_minus_214748364899999"),
    # Tiny values: one unit from 100000 Hz on, none below.
    same_count("same_count_1e5", "1e5", 0, 1, CLAMPED_LOW),
    same_count("same_count_100000", "100000", expect="same_count_1e5"),
    same_count("same_count_199999_99", "199999.99", expect="same_count_1e5"),
    same_count("same_count_99999_99", "99999.99", 0, 0, CLAMPED_LOW),
    same_count("same_count_4_9e_minus_324", "4.9e-324", expect="same_count_99999_99"),
    # --- command lines the rule sets reject or read differently ---------------------------------
    Case("unknown_option", ["-z"]),
    Case("missing_value", ["-p"], expect="unknown_option"),
    Case("invalid_utf8_option", [b"-\xff"], expect="unknown_option"),
    Case("invalid_utf8_value", ["-p", b"\xff", "-b"]),
    # The 64-bit rules read the digits of other Unicode digit sets, as Windows' _wtoi does
    # (full-width 2, full-width 4 5, Arabic-Indic 3 and Thai 5 0); the legacy rules here read
    # none of them. On Windows the 32-bit program gets them through the ANSI code page.
    Case("unicode_digits", ["-d", "\uff12", "-p", "\uff14\uff15", "-v", "\u0663",
                            "\u0e55\u0e50", "-b"], ansi_dependent=True),
    # A bare value where an option belongs: the 64-bit rules object, the legacy rules skip it.
    Case("stray_value", ["30", "-b"], legacy_expect="batch_default"),
    # The legacy rules never take a value that starts with a dash.
    Case("dash_value", ["-p", "-30", "-b"], legacy_expect="unknown_option"),
    Case("option_as_value", ["-v", "5", "-y", "-b"], legacy_expect="unknown_option"),
]



# Run by monitor_pipe.py, through a pipe and timed, not by run_e2e.py: it takes ten seconds.
# The phase set on device 2 is what the twenty readings of device 2 must show.
MONITOR = Case("monitor", ["-d", "2", "-p", "123"])
