#!/usr/bin/env python3
"""Regression tests of the kelvara command-line tool, run through the real
executable: golden outputs of the example stacks, every kind of bad input
(exit status and the one-line message), threaded sweeps against serial ones,
output files, the default example and the help texts.

    cli_tests.py --kelvara PATH --source-dir DIR --group GROUP
    cli_tests.py --kelvara PATH --source-dir DIR --update-golden

The golden files under tests/cli/golden are the tool's own output, written by
--update-golden and checked by hand when made; that the numbers in them are
what the C API gives for the same arrays is tested bit for bit in
tests/frontend. Here they guard the whole path from the command line to the
written file: parsing, sweep order, columns, formats. Numbers are compared
with a relative tolerance of 1e-12 (1e-15 absolute near zero).
"""
import argparse
import csv
import io
import json
import math
import os
import pty
import re
import select
import subprocess
import sys
import tempfile

RELATIVE_TOLERANCE = 1e-12
ABSOLUTE_FLOOR = 1e-15

# name, arguments (paths relative to the source tree), format
GOLDEN = [
    ("rta_oxidised_wafer", ["rta", "examples/oxidised-wafer.json", "-w", "0.5:10.5:2.5", "-a", "0,60",
                            "-t", "300,1000"], "csv"),
    ("rta_antireflection_s", ["rta", "examples/antireflection-coating.json", "-w", "0.4:1.2:0.2", "-a", "0,45",
                              "-p", "s"], "csv"),
    ("rta_coated_window_coherent", ["rta", "examples/coated-window.json", "--treatment", "coherent",
                                    "-w", "0.8,0.801,0.802", "-a", "10", "-p", "p"], "csv"),
    ("rta_line_stack", ["rta", "--stack", "vacuum | silica 0.3 | silicon 50 | vacuum", "-w", "2:4:1", "-a", "30",
                        "-t", "600"], "csv"),
    # Lit from nitride (lossless at 5 µm): the substrate is entered at Snell's angle with the
    # nitride's index; R = 0.947, T = 0.053 at 30 deg, and T = 0 at 45 deg, beyond the back face's
    # critical angle.
    ("rta_lit_from_nitride", ["rta", "--stack", "nitride | silicon 725 | vacuum", "-w", "5", "-a", "0,30,45",
                              "-p", "s"], "csv"),
    ("hemi_doped_wafer", ["hemi", "examples/doped-wafer.json", "-w", "2:20:6", "-t", "300,600",
                          "--format", "json"], "json"),
    ("nk_doped_silicon", ["nk", "doped-silicon donors=1e19", "-w", "1:20:4", "-t", "300,900"], "csv"),
    ("nk_silica", ["nk", "silica", "-w", "0.5,7.752,9.5,20"], "csv"),
    ("carriers", ["carriers", "--donors", "1e16,1e19", "--acceptors", "0,1e17", "-t", "300,900"], "csv"),
]

# Bad inputs: name, arguments, stdin text (or None), exit status, text the one
# message line must contain. Stack files are written to a temporary folder;
# {dir} stands for it.
LAYERS_51 = {"layers": [{"material": "vacuum"}] + [{"material": "silica", "thickness": 0.1}] * 49
             + [{"material": "vacuum"}]}
FILMS_24 = " | ".join(["silica 0.1"] * 24)
BAD_FILES = {
    "unknown.json": '{"layers": [{"material": "vacuum"}, {"material": "unobtainium", "thickness": 1}, '
                    '{"material": "vacuum"}]}',
    "missing.json": '{"layers": [{"material": "vacuum"}, {"material": "silica"}, {"material": "vacuum"}]}',
    "negative.json": '{"layers": [{"material": "vacuum"}, {"material": "silicon", "thickness": -725}, '
                     '{"material": "vacuum"}]}',
    "text.json": '{"layers": [{"material": "vacuum"}, {"material": "silicon", "thickness": "725"}, '
                 '{"material": "vacuum"}]}',
    "empty.json": '{"layers": []}',
    "many.json": json.dumps(LAYERS_51),
    "malformed.json": '{"layers": [\n  {"material": "vacuum"},\n  {"material": "silicon" "thickness": 725}\n]}',
    "end.json": '{"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 0.1}, '
                '{"material": "silicon", "thickness": 725}]}',
}
OK_STACK = "vacuum | silica 0.1 | silicon 725 | vacuum"
BAD_INPUT = [
    ("unknown material", ["rta", "{dir}/unknown.json", "-w", "1"], None, 1,
     '{dir}/unknown.json: layer 1: field "material": unknown material "unobtainium"'),
    ("missing thickness", ["rta", "{dir}/missing.json", "-w", "1"], None, 1,
     '{dir}/missing.json: layer 1 (silica): field "thickness": missing'),
    ("negative thickness", ["rta", "{dir}/negative.json", "-w", "1"], None, 1,
     'layer 1 (silicon): field "thickness": must not be negative (got -725)'),
    ("negative thickness, one-line", ["hemi", "--stack", "vacuum | silica -0.1 | vacuum", "-w", "1"], None, 1,
     '--stack: layer 1 (silica): field "thickness": must not be negative'),
    ("text for a number in a file", ["rta", "{dir}/text.json", "-w", "1"], None, 1,
     'field "thickness": must be a number, got "725"'),
    ("text for a number, one-line", ["rta", "--stack", "vacuum | silicon 72x5 | vacuum", "-w", "1"], None, 1,
     'field "thickness": must be a number, got "72x5"'),
    ("text for a number in an option", ["rta", "--stack", OK_STACK, "-w", "1,two"], None, 2,
     '--wavelength: "two" is not a number'),
    ("text for a number in a material", ["nk", "doped-silicon donors=many", "-w", "1"], None, 1,
     'MATERIAL: field "donors": must be a number, got "many"'),
    ("empty stack file", ["rta", "{dir}/empty.json", "-w", "1"], None, 1, "empty stack"),
    ("empty one-line stack", ["rta", "--stack", "", "-w", "1"], None, 1, "--stack: empty stack"),
    ("more than 50 layers", ["rta", "{dir}/many.json", "-w", "1"], None, 1,
     "51 layers; the library computes stacks of at most 50 layers"),
    ("DLL substrate at an end", ["rta", "{dir}/end.json", "-w", "1", "--treatment", "dll-substrate"], None, 1,
     "cannot use the dll-substrate treatment: the DLL's thick-substrate computation takes the thickest layer as "
     "the substrate, and the thickest is layer 2 (silicon, 725 µm), the exit medium"),
    ("DLL substrate at an end, other thick layers", ["hemi", "--stack", "vacuum | silicon 725 | silica 1000", "-w",
                                                     "1", "--treatment", "dll-substrate"], None,
     1, "--stack: cannot use the dll-substrate treatment: the DLL's thick-substrate computation takes the thickest "
        "layer as the substrate, and the thickest is layer 2 (silica, 1000 µm), the exit medium"),
    ("more than 24 layers in front of the DLL substrate",
     ["rta", "--stack", "vacuum | " + FILMS_24 + " | silicon 725 | vacuum", "-w", "1", "--treatment",
      "dll-substrate"], None, 1,
     "25 layers lie in front of the substrate layer 25 (silicon, 725 µm); the DLL's thick-substrate computation "
     "takes at most 24"),
    ("DLL substrate against a layer given incoherent",
     ["rta", "--stack", "vacuum | silica 100 incoherent | silicon 725 | vacuum", "-w", "1", "--treatment",
      "dll-substrate"], None, 1,
     "--stack: layer 1 (silica, 100 µm) is given incoherent, but the dll-substrate treatment takes only the "
     "thickest layer, layer 2 (silicon, 725 µm), incoherently; leave out its coherence or choose another treatment"),
    ("misspelt coherence word", ["rta", "--stack", "vacuum | silica 3000 incoherant | vacuum", "-w", "1"], None, 1,
     "--stack: layer 1: unexpected \"incoherant\" (a layer is MATERIAL [THICKNESS] [coherent|incoherent] "
     "[key=value ...])"),
    ("coherence of an end medium", ["rta", "--stack", "vacuum | silica 3000 | silicon incoherent", "-w", "1"], None,
     1, "--stack: layer 2 (silicon): field \"coherence\": the incidence and exit media are semi-infinite: only the "
        "layers between them are coherent or incoherent"),
    ("unknown treatment", ["rta", "--stack", OK_STACK, "-w", "1", "--treatment", "dll"], None, 2,
     "--treatment: dll not in {auto,coherent,incoherent,dll-substrate}"),
    ("doped silicon as incidence medium", ["rta", "--stack", "doped-silicon donors=1e19 | vacuum", "-w", "1"],
     None, 1, "doped-silicon cannot be the incidence medium"),
    ("range with step 0", ["rta", "--stack", OK_STACK, "-w", "1:5:0"], None, 2,
     "--wavelength: range 1:5:0: the step must not be 0"),
    ("range stepping away", ["hemi", "--stack", OK_STACK, "-w", "5:1:0.5"], None, 2,
     "--wavelength: range 5:1:0.5: the step 0.5 leads away from the stop 1"),
    ("range without step", ["nk", "silicon", "-w", "1", "-t", "300:400"], None, 2,
     "--temperature: range \"300:400\" needs a step"),
    ("angle of 90 degrees", ["rta", "--stack", OK_STACK, "-w", "1", "-a", "0:90:30"], None, 2,
     "--angle: 90 degrees is outside [0, 90)"),
    ("zero temperature", ["rta", "--stack", OK_STACK, "-w", "1", "-t", "0"], None, 2,
     "--temperature: 0 K is not a temperature above absolute zero"),
    ("temperature in degrees Celsius below absolute zero", ["nk", "silicon", "-w", "1", "-t", "-300C"], None, 2,
     "--temperature: -300 °C is not a temperature above absolute zero"),
    ("temperatures mixing units in a range", ["hemi", "--stack", OK_STACK, "-w", "1", "-t", "300K:500C:100"], None, 2,
     "--temperature: \"300K:500C:100\" mixes kelvin and degrees Celsius"),
    ("huge sweep", ["rta", "--stack", OK_STACK, "-w", "0.4:20:1e-6"], None, 2, "more than 10000000 values"),
    ("unreadable file", ["rta", "{dir}/no-such.json", "-w", "1"], None, 1,
     "{dir}/no-such.json: cannot read the stack file: no such file"),
    ("directory as stack file", ["rta", "{dir}", "-w", "1"], None, 1, "cannot read the stack file: it is a directory"),
    ("malformed JSON", ["rta", "{dir}/malformed.json", "-w", "1"], None, 1,
     "{dir}/malformed.json: malformed JSON: parse error at line 3, column 36"),
    ("malformed JSON on stdin", ["rta", "-", "-w", "1"], "{\"layers\": [", 1, "<stdin>: malformed JSON"),
    ("unknown material for nk", ["nk", "unobtainium", "-w", "1"], None, 1, 'unknown material "unobtainium"'),
    ("huge material file", ["nk", "{dir}/huge.csv", "-w", "1"], None, 1,
     "{dir}/huge.csv: cannot read the material file: larger than 64 MiB"),
    ("no wavelength", ["rta", "--stack", OK_STACK], None, 2, "--wavelength is required"),
    ("no stack", ["rta", "-w", "1"], None, 2, "no stack"),
    ("unknown polarization", ["rta", "--stack", OK_STACK, "-w", "1", "-p", "x"], None, 2, "--polarization"),
    ("unknown subcommand", ["reflect"], None, 2, "reflect"),
    # A slip in an option's name gets the closest option (also when it makes a
    # required option look missing); a word far from every option gets none.
    ("mistyped option", ["rta", "--stack", OK_STACK, "--wavelenght", "2"], None, 2,
     "unknown option --wavelenght: did you mean --wavelength? (see kelvara rta --help)"),
    ("mistyped option with a value", ["nk", "silicon", "-w", "1", "--temprature=300"], None, 2,
     "unknown option --temprature: did you mean --temperature?"),
    ("mistyped subcommand", ["hemu", "-w", "1"], None, 2, "unknown subcommand hemu: did you mean hemi?"),
    ("unrelated option", ["carriers", "--colour", "red"], None, 2, "--colour"),
    ("negative threads", ["carriers", "-j", "-2"], None, 2, "--threads"),
    # The angular tolerance of hemispherical values tightens the default, down
    # to the floor the quadrature reaches.
    ("angle tolerance below the floor", ["hemi", "--stack", OK_STACK, "-w", "1", "--angle-tolerance", "1e-14"], None,
     2, "--angle-tolerance must be at least 1e-13, the floor the angular quadrature can reach (got 1e-14)"),
    ("angle tolerance looser than the default", ["hemi", "--stack", OK_STACK, "-w", "1", "--angle-tolerance", "1e-6"],
     None, 2, "--angle-tolerance must be at most the default 1e-08"),
    ("angle tolerance not a number", ["hemi", "--stack", OK_STACK, "-w", "1", "--angle-tolerance", "fine"], None, 2,
     "fine"),
    ("emittance angle tolerance below the floor",
     ["emittance", "--stack", OK_STACK, "-t", "300", "--hemispherical", "--angle-tolerance", "0"], None, 2,
     "--angle-tolerance must be at least 1e-13"),
    ("emittance angle tolerance without --hemispherical",
     ["emittance", "--stack", OK_STACK, "-t", "300", "--angle-tolerance", "1e-10"], None, 2,
     "--angle-tolerance requires --hemispherical"),
    ("negative donors", ["carriers", "--donors", "-1e16"], None, 2, "--donors: -1e+16 cm^-3 is not a concentration"),
    ("output into a missing folder", ["rta", "--stack", OK_STACK, "-w", "1", "-o", "{dir}/no/such/out.csv"], None,
     1, "cannot write {dir}/no/such/out.csv: No such file or directory"),
]


class Failures:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, name, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f": {detail}" if detail else ""))
        return condition


def run(kelvara, args, cwd, stdin=None, stdout_path=None):
    if stdout_path is not None:
        with open(stdout_path, "w") as out:
            result = subprocess.run([kelvara] + args, cwd=cwd, input=stdin, stdout=out, stderr=subprocess.PIPE,
                                    text=True, timeout=600)
        return result.returncode, None, result.stderr
    result = subprocess.run([kelvara] + args, cwd=cwd, input=stdin if stdin is not None else "",
                            capture_output=True, text=True, timeout=600)
    return result.returncode, result.stdout, result.stderr


def close(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= max(RELATIVE_TOLERANCE * max(abs(a), abs(b)), ABSOLUTE_FLOOR)


def split_comments(text):
    """(the "# ..." comment lines heading a CSV output, the CSV text after them)."""
    lines = text.splitlines(keepends=True)
    count = 0
    while count < len(lines) and lines[count].startswith("#"):
        count += 1
    return [line.rstrip("\n") for line in lines[:count]], "".join(lines[count:])


def data_rows(text):
    """The CSV rows of an output as dicts, its comment lines skipped."""
    return list(csv.DictReader(io.StringIO(split_comments(text)[1])))


def compare_csv(actual, expected):
    """None when the CSV texts agree (same comment lines but the version, same
    header, numbers within tolerance)."""
    a_comments, actual = split_comments(actual)
    e_comments, expected = split_comments(expected)
    a_comments = [c for c in a_comments if not c.startswith("# kelvara:")]
    e_comments = [c for c in e_comments if not c.startswith("# kelvara:")]
    if a_comments != e_comments:
        return f"comment lines {a_comments} != {e_comments}"
    a_rows = list(csv.reader(io.StringIO(actual)))
    e_rows = list(csv.reader(io.StringIO(expected)))
    if a_rows[:1] != e_rows[:1]:
        return f"header {a_rows[:1]} != {e_rows[:1]}"
    if len(a_rows) != len(e_rows):
        return f"{len(a_rows)} rows, expected {len(e_rows)}"
    for r, (a_row, e_row) in enumerate(zip(a_rows[1:], e_rows[1:]), start=2):
        if len(a_row) != len(e_row):
            return f"line {r}: {len(a_row)} columns, expected {len(e_row)}"
        for c, (a, e) in enumerate(zip(a_row, e_row)):
            if not close(float(a), float(e)):
                return f"line {r}, column {a_rows[0][c]}: {a} != {e}"
    return None


def compare_json(actual, expected):
    a = json.loads(actual)
    e = json.loads(expected)
    a.pop("kelvara", None)  # the version
    e.pop("kelvara", None)
    a_data = a.pop("data")
    e_data = e.pop("data")
    if a != e:
        return f"metadata {a} != {e}"
    if list(a_data) != list(e_data):
        return f"columns {list(a_data)} != {list(e_data)}"
    for name in e_data:
        if len(a_data[name]) != len(e_data[name]):
            return f"{name}: {len(a_data[name])} values, expected {len(e_data[name])}"
        for i, (x, y) in enumerate(zip(a_data[name], e_data[name])):
            if (x is None) != (y is None) or (x is not None and not close(x, y)):
                return f"{name}[{i}]: {x} != {y}"
    return None


def golden(kelvara, source_dir, update, failures):
    for name, args, fmt in GOLDEN:
        status, out, err = run(kelvara, args, source_dir)
        path = os.path.join(source_dir, "tests", "cli", "golden", f"{name}.{fmt}")
        if not failures.check(status == 0, name, f"exit {status}: {err}"):
            continue
        if update:
            with open(path, "w") as f:
                f.write(out)
            print(f"wrote {path}")
            continue
        with open(path) as f:
            expected = f.read()
        difference = compare_csv(out, expected) if fmt == "csv" else compare_json(out, expected)
        failures.check(difference is None, name, difference)


def bad_input(kelvara, source_dir, failures):
    with tempfile.TemporaryDirectory() as folder:
        for file_name, text in BAD_FILES.items():
            with open(os.path.join(folder, file_name), "w") as f:
                f.write(text)
        # A sparse file far larger than any table of optical constants.
        with open(os.path.join(folder, "huge.csv"), "wb") as f:
            f.truncate(100 << 20)
        for name, args, stdin, status, message in BAD_INPUT:
            args = [a.replace("{dir}", folder) for a in args]
            message = message.replace("{dir}", folder)
            got, out, err = run(kelvara, args, source_dir, stdin=stdin)
            lines = err.splitlines()
            failures.check(got == status, name, f"exit {got}, expected {status}; stderr: {err!r}")
            failures.check(len(lines) == 1 and lines[0].startswith("kelvara: error: ") and message in lines[0],
                           name, f"stderr {err!r} lacks {message!r}")
            failures.check(out == "", name, f"stdout not empty: {out[:200]!r}")
        failures.check(not os.path.exists(os.path.join(folder, "no")), "no output folder made")


def threads(kelvara, source_dir, failures):
    sweeps = [
        ["rta", "examples/doped-wafer.json", "-w", "1:20:0.05", "-a", "0:80:20", "-t", "300,450,600"],
        ["hemi", "examples/oxidised-wafer.json", "-w", "0.4:20:0.25", "-t", "300,1000", "-f", "json"],
        ["hemi", "--stack", "vacuum | silica 3000 | silicon 725 | vacuum", "-w", "2:24:0.5", "-t", "300,1300",
         "--angle-tolerance", "1e-11"],
        ["nk", "doped-silicon donors=1e18 acceptors=1e16", "-w", "1:25:0.5", "-t", "300:1200:100"],
        ["carriers", "--donors", "1e14,1e16,1e18,1e20", "-t", "250:1250:50"],
    ]
    for args in sweeps:
        name = " ".join(args[:2])
        serial = run(kelvara, args + ["--threads", "1"], source_dir)
        for count in ("3", "8", "0"):
            threaded = run(kelvara, args + ["--threads", count], source_dir)
            failures.check(serial[0] == 0 and threaded == serial, f"{name} with {count} threads",
                           "output differs from the serial run")


def outputs(kelvara, source_dir, failures):
    args = ["rta", "--stack", OK_STACK, "-w", "1:3:1", "-a", "0,30"]
    status, stdout_text, _ = run(kelvara, args, source_dir)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out.csv")
        status, out, err = run(kelvara, args + ["-o", path], source_dir)
        failures.check(status == 0 and out == "" and err == "", "-o writes nothing to the terminal", err)
        with open(path) as f:
            failures.check(f.read() == stdout_text, "-o file equals standard output")
        failures.check(os.listdir(folder) == ["out.csv"], "no temporary file left", str(os.listdir(folder)))
        # A failing run leaves an existing file as it was.
        status, _, _ = run(kelvara, ["rta", "--stack", "vacuum | silica -1 | vacuum", "-w", "1", "-o", path],
                           source_dir)
        with open(path) as f:
            failures.check(status == 1 and f.read() == stdout_text, "failed run keeps the old file")
        json_path = os.path.join(folder, "out.json")
        status, _, _ = run(kelvara, args + ["-o", json_path, "-f", "json"], source_dir)
        with open(json_path) as f:
            document = json.load(f)
        columns = ["wavelength_um", "angle_deg", "temperature_K", "R", "T", "A"]
        failures.check(status == 0 and document["columns"] == columns
                       and document["treatment"] == "incoherent layer 2" and document["polarization"] == "mean"
                       and len(document["data"]["R"]) == 6, "JSON output", str(document)[:300])
    with open(os.path.join(source_dir, "examples", "oxidised-wafer.json")) as f:
        text = f.read()
    piped = run(kelvara, ["hemi", "-", "-w", "2"], source_dir, stdin=text)
    from_file = run(kelvara, ["hemi", "examples/oxidised-wafer.json", "-w", "2"], source_dir)
    failures.check(piped[0] == 0 and piped[1] == from_file[1], "stack on standard input")
    # A tightened angular tolerance: named in the header, and the default's
    # values lie within the default tolerance of the tightened ones.
    hemi = ["hemi", "--stack", "vacuum | silica 3000 | silicon 725 | vacuum", "-w", "2:24:1", "-t", "300,1300"]
    default = run(kelvara, hemi, source_dir)
    tight = run(kelvara, hemi + ["--angle-tolerance", "1e-12"], source_dir)
    failures.check(default[0] == 0 and "angle_tolerance" not in default[1], "default angular tolerance not named")
    failures.check(tight[0] == 0 and "# angle_tolerance: 1e-12\n" in tight[1], "tightened angular tolerance named",
                   tight[1][:400])
    pairs = [(float(row_a[key]), float(row_b[key]))
             for row_a, row_b in zip(data_rows(default[1]), data_rows(tight[1]))
             for key in ("absorptance", "one_minus_R")]
    failures.check(len(pairs) == 2 * 2 * 23 and all(abs(a - b) < 1e-8 for a, b in pairs),
                   "tightened hemispherical values within the default tolerance", str(pairs[:4]))
    if os.path.exists("/dev/full"):
        status, _, err = run(kelvara, args, source_dir, stdout_path="/dev/full")
        failures.check(status == 1 and err.startswith("kelvara: error: cannot write standard output"),
                       "full disk is an error", err)
    # Outside a model's validity: computed, one warning per material.
    status, out, err = run(kelvara, ["rta", "--stack", "vacuum | silicon 1 | silica 0.1 | silicon 725 | vacuum",
                                     "-w", "0.3:0.5:0.1"], source_dir)
    warnings = err.splitlines()
    failures.check(status == 0 and len(data_rows(out)) == 3, "out-of-range values are computed", err)
    failures.check(len(warnings) == 2 and warnings[0].startswith("kelvara: warning: silicon: below 0.4 µm")
                   and warnings[1].startswith("kelvara: warning: silica: "), "one warning per material",
                   str(warnings))
    # A carrier-solver failure (no charge balance near 0 K): a warning on
    # standard error and in the JSON warnings, nothing in the data.
    no_root = ["carriers", "--donors", "1.5e13", "--acceptors", "2e17", "--donor-energy", "0.22",
               "--acceptor-energy", "0.06", "-t", "1e-9,300"]
    status, out, err = run(kelvara, no_root + ["-f", "json"], source_dir)
    document = json.loads(out) if status == 0 else {}
    failures.check(status == 0 and any("Fermi-level search" in w for w in document.get("warnings", []))
                   and "Fermi-level search" in err, "carrier-solver failure is a warning in JSON", out[:300])
    status, out, err = run(kelvara, no_root, source_dir)
    failures.check(status == 0 and "-1" not in split_comments(out)[1] and len(data_rows(out)) == 2
                   and "# warning: carrier statistics" in out, "carrier-solver failure in CSV", out)


def default_example(kelvara, source_dir, failures):
    status, out, err = run(kelvara, [], source_dir)
    failures.check(status == 0, "default example runs", err)
    lines = out.splitlines()
    header = next(i for i, line in enumerate(lines) if line.split()[:1] == ["wavelength_um"])
    rows = [line.split() for line in lines[header + 1:] if line.strip()][:19]
    wavelengths = [row[0] for row in rows]
    failures.check(len(rows) == 19 and wavelengths[0] == "0.40" and wavelengths[-1] == "20.00",
                   "default table spans 0.4-20 µm", str(wavelengths))
    # The table is the hemi subcommand on the example file, rounded.
    status, csv_text, _ = run(kelvara, ["hemi", "examples/oxidised-wafer.json", "-w", ",".join(wavelengths),
                                        "-t", "300,1000"], source_dir)
    values = {(float(r["wavelength_um"]), float(r["temperature_K"])): float(r["absorptance"])
              for r in data_rows(csv_text)}
    for row in rows:
        w = float(row[0])
        for column, temperature in ((1, 300.0), (2, 1000.0)):
            failures.check(f"{values[(w, temperature)]:.4f}" == row[column],
                           f"default table at {w} µm, {temperature} K", f"{row[column]} vs {values[(w, temperature)]}")
    # A run the user did not configure warns about nothing; what lies outside
    # the models (the nitride table ends at 1.24 µm) is a note under the table.
    failures.check(err == "", "default example writes nothing to standard error", err)
    notes = [line for line in lines if line.startswith("- ")]
    failures.check("Notes on the models:" in lines and sum(n.startswith("- nitride: ") for n in notes) == 1,
                   "default example notes the nitride table once", out)


def help_texts(kelvara, source_dir, failures):
    for command in ([], ["rta"], ["hemi"], ["nk"], ["carriers"]):
        status, out, err = run(kelvara, command + ["--help"], source_dir)
        expected = "Run kelvara SUBCOMMAND --help" if not command else "Example"
        failures.check(status == 0 and expected in out and err == "", f"kelvara {' '.join(command)} --help",
                       out[-300:] + err)
    status, out, _ = run(kelvara, ["--version"], source_dir)
    failures.check(status == 0 and out.startswith("kelvara "), "--version", out)
    # kelvara materials names each material's default page and why; JSON gives
    # the same reason on the default's row.
    status, out, _ = run(kelvara, ["materials", "-f", "json"], source_dir)
    rows = json.loads(out) if status == 0 else []
    defaults = [r for r in rows if r["default"]]
    failures.check(len(defaults) >= 20 and all(r["why"] for r in defaults)
                   and not any(r["why"] for r in rows if not r["default"]),
                   "materials: a reason on every default row and on no other", out[:300])
    status, out, _ = run(kelvara, ["materials", "tungsten"], source_dir)
    tungsten = [r for r in defaults if r["material"] == "tungsten"]
    failures.check(status == 0 and len(tungsten) == 1 and
                   f"  tungsten -> {tungsten[0]['name']}: {tungsten[0]['why']}\n" in out
                   and "W/Werner" in tungsten[0]["why"], "materials tungsten: the default and why", out)
    # Every --treatment help states the threshold the engine applies, which a
    # run's treatment_reason names.
    status, out, _ = run(kelvara, ["rta", "--stack", "vacuum | silica 1 | vacuum", "-w", "1"], source_dir)
    applied = re.search(r"no inner layer (?:left open )?is (\S+) µm thick or more", out)
    failures.check(status == 0 and applied is not None, "treatment_reason names the threshold", out)
    for command in (["rta"], ["hemi"], ["emittance"], ["pyrometer"], ["fit"]):
        status, out, _ = run(kelvara, command + ["--help"], source_dir)
        stated = re.search(r"--treatment[^\n]*\n?[^\n]*?at least (\S+) µm thick", out)
        failures.check(status == 0 and stated is not None and applied is not None
                       and stated.group(1) == applied.group(1) and "longest wavelength" not in out,
                       f"kelvara {command[0]} --help states the treatment threshold", out)


def progress(kelvara, source_dir, failures):
    """A bar on a terminal, nothing on a pipe, for the same long run."""
    args = [kelvara, "hemi", "examples/oxidised-wafer.json", "-w", "0.4:20:0.00005", "-t", "300,1000",
            "--threads", "2", "-o", os.devnull]
    piped = subprocess.run(args, cwd=source_dir, capture_output=True, text=True, timeout=600)
    failures.check(piped.returncode == 0 and "%" not in piped.stderr and "\r" not in piped.stderr
                   and all(line.startswith("kelvara: warning: ") for line in piped.stderr.splitlines()),
                   "no progress bar on a pipe", piped.stderr[:300])
    primary, secondary = pty.openpty()
    process = subprocess.Popen(args, cwd=source_dir, stdout=subprocess.DEVNULL, stderr=secondary)
    os.close(secondary)
    seen = b""
    while True:
        ready, _, _ = select.select([primary], [], [], 600)
        if not ready:
            break
        try:
            chunk = os.read(primary, 4096)
        except OSError:  # the terminal closes with the process
            break
        if not chunk:
            break
        seen += chunk
    os.close(primary)
    failures.check(process.wait(timeout=600) == 0 and b"%" in seen and b"\r" in seen, "progress bar on a terminal",
                   repr(seen[:300]))
    # The time remaining, once some points are done: "m:ss left".
    import re
    failures.check(re.search(rb"\d+/\d+  \d+:\d\d left", seen) is not None, "progress bar shows the time left",
                   repr(seen[:300]))


GROUPS = {
    "bad-input": bad_input,
    "threads": threads,
    "outputs": outputs,
    "default": default_example,
    "help": help_texts,
    "progress": progress,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kelvara", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--group", choices=["golden"] + sorted(GROUPS))
    parser.add_argument("--update-golden", action="store_true")
    options = parser.parse_args()
    kelvara = os.path.abspath(options.kelvara)
    failures = Failures()
    if options.update_golden or options.group == "golden":
        golden(kelvara, options.source_dir, options.update_golden, failures)
    else:
        GROUPS[options.group](kelvara, options.source_dir, failures)
    print(f"{failures.passed} passed, {failures.failed} failed")
    return 1 if failures.failed else 0


if __name__ == "__main__":
    sys.exit(main())
