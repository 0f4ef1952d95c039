"""The bad-input table: command lines and library behaviour that no careful user or library
would produce. Each case must still give the program's ordinary answer, exit 0 and leave
stderr empty (except where the simulator itself objects to its configuration).

Most cases run in batch mode on one simulated device, so that their expected files stay
short, and many share the expected files of a plain case with the same result: the plain
case (`phase_42`, `frequency_inf`, ...) owns the files, the odd spellings of the same value
point at it with `expect`. Where the legacy rules reject what the 64-bit rules accept (a
value that starts with a dash), `legacy_expect` names the usage screen.
"""

from cases import Case, more_devices

ONE = "devices = 1\n"
KB100 = 100 * 1024

# The 100 KB arguments and the ten thousand arguments: that their cost grows no faster than
# the command line is argument_cost.py's check (instructions counted under valgrind), their
# time bench/'s. A run without -b whose selected device is missing must not start the 10 s
# monitor: each reading would be a call in the trace and a line of the output.

USAGE = "unknown_option"  # the usage screen alone, no device touched (cases.py)
SYNTAX_ERROR = "stray_value"  # the 64-bit rules' syntax error line and the usage screen


def batch(name, args, **options):
    """Batch mode on one simulated device."""
    return Case(name, list(args) + ["-b"], config=ONE, **options)


def dash_value(name, args, expect=None, **options):
    """A value that starts with a dash: taken by the 64-bit rules, rejected by the legacy."""
    return batch(name, args, expect=expect, legacy_expect=USAGE, **options)


def stray(name, args, **options):
    """A value where an option belongs: the 64-bit rules reject it, the legacy rules skip it
    and go on in batch mode."""
    return batch(name, args, expect=SYNTAX_ERROR, legacy_expect="one_device_batch", **options)


# Model names around the 32-byte buffer: 31 bytes fit with their terminator; from 32 bytes on
# the library leaves the buffer unterminated and the program shows the first 31.
NAME_32 = "ODPS-6G360 rev B, 32-byte model!"
assert len(NAME_32) == 32
NAME_255 = NAME_32 + "".join(chr(ord("a") + i % 26) for i in range(255 - 32))
assert len(NAME_255) == 255


def model(name, text, **options):
    # The simulator strips blanks around a value: these names have none at their ends.
    return Case(name, ["-b"], config=f"devices = 1\n[device 1]\nmodel = {text}\n", **options)


INIT_STATUS = [0, 1, 26, -1, 2147483647, -2147483648]

DEVICE_KEYS = ["serial", "min_frequency", "max_frequency", "frequency", "phase", "ramp_start",
               "ramp_end", "step", "step_two", "dwell", "dwell_two", "hold", "idle"]


def every_key(device, value):
    return f"[device {device}]\n" + "".join(f"{key} = {value}\n" for key in DEVICE_KEYS)


BAD_INPUT = [
    # --- plain cases whose files the odd ones below share -----------------------------------
    batch("one_device_batch", []),
    batch("phase_0", ["-p", "0"]),
    batch("phase_42", ["-p", "42"]),
    batch("phase_2147483647", ["-p", "2147483647"]),
    dash_value("phase_minus_2147483648", ["-p", "-2147483648"]),
    batch("frequency_0", ["-f", "0"]),
    batch("frequency_inf", ["-f", "inf"]),
    dash_value("frequency_minus_inf", ["-f", "-inf"]),
    # --- 100 KB arguments ----------------------------------------------------------------------
    Case("option_100k", ["-" + "b" * KB100], config=ONE, expect=USAGE),
    stray("stray_100k", ["7" * KB100]),
    batch("phase_100k_digits", ["-p", "9" * KB100], expect="phase_2147483647"),
    # Leading zeros, however many, do not saturate.
    batch("phase_100k_zeros_then_42", ["-p", "0" * KB100 + "42"], expect="phase_42"),
    dash_value("phase_minus_100k_digits", ["-p", "-" + "9" * KB100],
               expect="phase_minus_2147483648"),
    batch("frequency_100k_digits", ["-f", "9" * KB100], expect="frequency_inf"),
    batch("phase_100k_invalid_utf8", ["-p", b"\xff" * KB100], expect="phase_0"),
    # The decoder meets a lead byte whose sequence the terminator cuts short.
    batch("phase_100k_digits_cut_sequence", ["-p", b"9" * (KB100 - 1) + b"\xe2"],
          expect="phase_2147483647"),
    # --- 10,000 arguments ----------------------------------------------------------------------
    batch("batch_10000_times", ["-b"] * 9999, expect="one_device_batch"),
    # The last of 5000 phases wins.
    batch("phase_5000_times", ["-p", "1"] * 4999 + ["-p", "42"], expect="phase_42"),
    stray("stray_10000_values", ["junk"] * 10000),
    # --- control characters ----------------------------------------------------------------
    Case("option_soh", ["-\x01"], config=ONE, expect=USAGE),
    Case("option_b_esc", ["-b\x1b"], config=ONE, expect=USAGE),
    Case("option_tab", ["-\t"], config=ONE, expect=USAGE),
    # A tab before the dash makes the argument a value, not an option.
    stray("tab_then_option", ["\t-p", "5"]),
    stray("escape_sequence_stray", ["\x1b[2J\x1b[H"]),
    stray("empty_argument", [""]),
    # Blanks before the digits are skipped; anything after the digits ends the number.
    batch("phase_blanks_first", ["-p", " \t\n\v\f\r42"], expect="phase_42"),
    batch("phase_tab_after", ["-p", "42\t7"], expect="phase_42"),
    batch("phase_soh_first", ["-p", "\x0142"], expect="phase_0"),
    batch("phase_escape_sequence", ["-p", "\x1b[31m"], expect="phase_0"),
    batch("frequency_tab_first", ["-f", "\tinf"], expect="frequency_inf"),
    # --- bytes that are no UTF-8 ---------------------------------------------------------------
    Case("option_cut_lead", [b"-\xc3"], config=ONE, expect=USAGE),
    Case("option_b_continuation", [b"-b\x80"], config=ONE, expect=USAGE),
    stray("invalid_utf8_stray", [b"\xfe\xff"]),
    batch("phase_overlong", ["-p", b"\xc0\xb4"], expect="phase_0"),  # an overlong '4'
    batch("phase_surrogate", ["-p", b"\xed\xa0\x80"], expect="phase_0"),
    batch("phase_beyond_10ffff", ["-p", b"\xf4\x90\x80\x80"], expect="phase_0"),
    batch("phase_cut_four_byte", ["-p", b"\xf0\x9f\x98"], expect="phase_0"),
    batch("phase_digits_around_invalid", ["-p", b"42\xff7"], expect="phase_42"),
    batch("frequency_inf_invalid_tail", ["-f", b"inf\xff"], expect="frequency_inf"),
    # --- letters whose case a locale might change ----------------------------------------------
    # Only A to Z are lower-cased: -I is the idle time in every locale (Turkish lower-cases
    # I to a dotless i), and neither dotted capital I nor dotless small i is an option.
    batch("capital_i_idle", ["-I", "700"]),
    Case("option_dotted_capital_i", ["-\u0130", "700", "-b"], config=ONE, expect=USAGE,
         ansi_dependent=True),
    Case("option_dotless_small_i", ["-\u0131", "700", "-b"], config=ONE, expect=USAGE,
         ansi_dependent=True),
    batch("frequency_capital_infinity", ["-f", "INFINITY"], expect="frequency_inf"),
    batch("frequency_capital_nan", ["-F", "NAN"], expect="frequency_0"),
    # A decimal comma is where the number ends: 1 Hz.
    batch("frequency_decimal_comma", ["-f", "1,5e9"], expect="frequency_0"),
    # --- 32-bit integer boundaries -------------------------------------------------------------
    batch("phase_2147483648", ["-p", "2147483648"], expect="phase_2147483647"),
    batch("phase_plus_2147483648", ["-p", "+2147483648"], expect="phase_2147483647"),
    batch("phase_20_digits", ["-p", "12345678901234567890"], expect="phase_2147483647"),
    dash_value("phase_minus_2147483649", ["-p", "-2147483649"],
               expect="phase_minus_2147483648"),
    dash_value("phase_minus_20_digits", ["-p", "-12345678901234567890"],
               expect="phase_minus_2147483648"),
    # Every other integer option at once, each past the top in its own spelling: all of them
    # reach the device as 2147483647 (ramp mode 7fffffff has every bit set).
    batch("every_option_past_int32_max",
          ["-s", "2147483647", "-e", "2147483648", "-a", "99999999999",
           "-c", "12345678901234567890", "-t", "+2147483648", "-r", "4294967296",
           "-i", "2147483647.9", "-h", "9" * 30, "-g", "2147483648", "-x", "2147483648",
           "-v", "2147483648", "2147483648", "-y", "-d", "1"]),
    # And past the bottom: -2147483648 (ramp mode 80000000 has the up, repeat and one-way
    # bits, and is not 0, so the ramp starts).
    dash_value("every_option_past_int32_min",
               ["-s", "-2147483648", "-e", "-2147483649", "-a", "-99999999999",
                "-c", "-12345678901234567890", "-t", "-2147483648", "-r", "-4294967296",
                "-i", "-2147483648.9", "-h", "-" + "9" * 30, "-g", "-2147483649",
                "-x", "-2147483649", "-v", "-2147483649", "-2147483649", "-y", "-d", "1"]),
    # The device number: the top is beyond any count, so nothing is sent; zero and below
    # select the first device.
    batch("device_2147483647", ["-d", "2147483647", "-p", "9"]),
    batch("device_2147483648", ["-d", "2147483648", "-p", "9"], expect="device_2147483647"),
    batch("device_20_digits", ["-d", "12345678901234567890", "-p", "9"],
          expect="device_2147483647"),
    # Without -b: no monitor, the closing line before the devices close.
    Case("device_2147483648_no_batch", ["-d", "2147483648", "-p", "9"], config=ONE),
    dash_value("device_minus_2147483649", ["-d", "-2147483649", "-p", "42"], expect="phase_42"),
    dash_value("device_minus_1", ["-d", "-1", "-p", "42"], expect="phase_42"),
    # --- frequencies ---------------------------------------------------------------------------
    batch("frequency_1e39", ["-f", "1e39"], expect="frequency_inf"),  # beyond any 32-bit count
    batch("frequency_1e309", ["-f", "1e309"], expect="frequency_inf"),  # beyond double
    dash_value("frequency_minus_1e39", ["-f", "-1e39"], expect="frequency_minus_inf"),
    batch("frequency_nan", ["-f", "nan"], expect="frequency_0"),
    batch("frequency_nan_payload", ["-f", "nan(0x7fc00001)"], expect="frequency_0"),
    dash_value("frequency_minus_nan", ["-f", "-nan"], expect="frequency_0"),
    batch("frequency_1e_minus_50", ["-f", "1e-50"], expect="frequency_0"),
    # A hexadecimal real is a real: 2^33 Hz is 85899 units of 100 kHz.
    batch("frequency_hex_0x1p33", ["-f", "0x1p33"]),
    batch("frequency_hex_capitals", ["-f", "0X1P33"], expect="frequency_hex_0x1p33"),
    # Just below the top: 2147483646.99999 units truncate to 2147483646 and do not saturate.
    batch("frequency_214748364699999", ["-f", "214748364699999"], same_for_both=True),
    # --- device counts -------------------------------------------------------------------------
    # Whatever GetNumDevices says only feeds the count line; a GetDevInfo count of zero or
    # below ends the run before any device is opened: nothing is sent, nothing closed.
    Case("counts_num_minus_1_devinfo_0", ["-p", "9", "-b"],
         config="devices = 1\nnum_devices_result = -1\ndevinfo_result = 0\n"),
    Case("counts_num_max_devinfo_min", ["-p", "9", "-b"],
         config="devices = 1\nnum_devices_result = 2147483647\n"
                "devinfo_result = -2147483648\n"),
    Case("counts_num_64_devinfo_minus_1", ["-d", "1", "-p", "9"],
         config="devices = 1\nnum_devices_result = 64\ndevinfo_result = -1\n"),
    Case("counts_num_65_devinfo_1", ["-b"], config="devices = 1\nnum_devices_result = 65\n"),
    # No device: not even the not-found line, and no closing line without -b.
    Case("zero_devices_with_settings", ["-d", "1", "-p", "9", "-y"], config="devices = 0\n",
         expect="zero_devices"),
    # The library says two but wrote one id: the program believes the count and uses the
    # table's second entry, never written and so 0, for which every call fails.
    Case("devinfo_2_of_1_written", ["-d", "2", "-p", "9", "-b"],
         config="devices = 1\ndevinfo_result = 2\n"),
    # 64 devices (the table's size) and counts at the top: 64 blocks, device 2147483647 not
    # found, and without -b the closing line, then all 64 close.
    Case("devices_64_counts_max", ["-d", "2147483647", "-p", "9"],
         config="devices = 64\nnum_devices_result = 2147483647\n"
                "devinfo_result = 2147483647\n",
         lines=more_devices(2147483647, "Setting Phase Angle = 7 degrees",
                            ("Device 2147483647 not found", "Closing devices..."))),
    # The simulator itself refuses these device counts; the program then sees none.
    Case("devices_minus_1", ["-b"], config="devices = -1\n", stderr=True),
    Case("devices_2147483647", ["-b"], config="devices = 2147483647\n", stderr=True),
    # --- model names ---------------------------------------------------------------------------
    model("model_31_bytes", NAME_32[:31]),
    model("model_32_bytes", NAME_32),
    model("model_33_bytes", NAME_32 + "X", expect="model_32_bytes"),
    model("model_255_bytes", NAME_255, expect="model_32_bytes"),
    model("model_empty", ""),
    # Printed as text, never as a format.
    model("model_format_directives", "%s%s%n%x%d%%"),
    # Printed as the library wrote them: escape sequences, tab, DEL, Latin-1 bytes.
    Case("model_control_bytes", ["-b"],
         config=b"devices = 1\n[device 1]\nmodel = \x1b[2J\tRED\x7f \xe9\xff\n"),
    # --- what InitDevice returns: no line for 0, otherwise the status in hex ------------------
    Case("init_status_kinds", ["-b"],
         config=f"devices = {len(INIT_STATUS)}\n"
                + "".join(f"[device {i + 1}]\ninit_status = {s}\n"
                          for i, s in enumerate(INIT_STATUS))),
    # --- every value a device reports at the top and the bottom of its range -------------------
    Case("values_int32_extremes", ["-b"],
         config="devices = 2\n" + every_key(1, 2147483647) + every_key(2, -2147483648)),
]
