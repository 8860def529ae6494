"""Bad input through the real `kelvara` executable (path in KELVARA_EXECUTABLE).

Every case: a non-zero exit status (1 for bad input, 2 for bad usage), one
line on standard error naming the file, layer and field, nothing on standard
output, and nothing left behind where the output file (-o) would go.
"""

import json
import os
import signal
import subprocess
import time

import pytest

from cases import (ADVICE_CASES, GOOD_STACK, LINE_CASES, QUIET_CASES, SILICA_FILM, STACK_CASES, WAFER, WAFER_LINE,
                   layers)

WAFER_LINE_CLI = WAFER_LINE

EXECUTABLE = os.environ["KELVARA_EXECUTABLE"]


def run(arguments, cwd):
    return subprocess.run([EXECUTABLE, *arguments], cwd=cwd, capture_output=True, text=True, timeout=300)


def write_stack(directory, case_id, document):
    path = directory / f"{case_id}.json"
    path.write_text(document if isinstance(document, str) else json.dumps(document))
    return path


def assert_refused(result, status, directory, inputs, *mentions):
    assert result.returncode == status, result.stderr
    message = result.stderr.strip()
    assert message and "\n" not in message, f"expected one line on standard error, got {result.stderr!r}"
    for text in mentions:
        assert text in message, f"{text!r} not named in: {message}"
    assert "unexpected failure" not in message and "exception" not in message, message
    assert result.stdout == ""
    left = sorted(p.name for p in directory.iterdir() if p.name not in inputs)
    assert left == [], f"a refused run left {left}"


@pytest.mark.parametrize("command", ["rta", "hemi"])
@pytest.mark.parametrize("case", STACK_CASES, ids=lambda c: c.id)
def test_bad_stack_file(tmp_path, case, command):
    stack_file = case.write(tmp_path)
    result = run([command, stack_file.name, "--wavelength", "4", "--treatment", case.treatment, "-o", "out.csv"],
                 tmp_path)
    mentions = [stack_file.name, *case.words]
    if case.layer is not None:
        mentions.append(f"layer {case.layer}")
    if case.field is not None:
        mentions.append(f'"{case.field}"')
    assert_refused(result, 1, tmp_path, {stack_file.name}, *mentions)


# Option values: (id, arguments after the stack file, exit status, what the
# message names).
OPTION_CASES = [
    ("wavelength-range-step-zero", ["--wavelength", "1:5:0"], 2, ["--wavelength", "step"]),
    ("wavelength-range-wrong-direction", ["--wavelength", "5:1:0.5"], 2, ["--wavelength", "step"]),
    ("negative-wavelength", ["--wavelength=-1"], 2, ["--wavelength", "-1"]),
    ("wavelength-as-text", ["--wavelength", "one"], 2, ["--wavelength", "one"]),
    ("wavelength-overflows", ["--wavelength", "1e999"], 2, ["--wavelength"]),
    ("wavelength-below-double", ["--wavelength", "1e-400"], 2, ["--wavelength", "too small"]),
    ("wavelength-two-signs", ["--wavelength", "+-5"], 2, ["--wavelength", "+-5"]),
    ("negative-temperature", ["--wavelength", "4", "--temperature=-5"], 2, ["--temperature", "-5"]),
    ("grazing-angle", ["--wavelength", "4", "--angle", "90"], 2, ["--angle", "90"]),
    # Out-of-range physics, which the C API computes as its formulas give.
    ("zero-wavelength", ["--wavelength", "0"], 2, ["--wavelength", "0"]),
    ("zero-temperature", ["--wavelength", "4", "--temperature", "0"], 2, ["--temperature", "0"]),
    ("negative-angle", ["--wavelength", "4", "--angle=-10"], 2, ["--angle", "-10"]),
    ("angle-beyond-90", ["--wavelength", "4", "--angle", "135"], 2, ["--angle", "135"]),
    ("unknown-polarization", ["--wavelength", "4", "--polarization", "q"], 2, ["--polarization"]),
    ("unknown-treatment", ["--wavelength", "4", "--treatment", "sideways"], 2, ["--treatment"]),
]


@pytest.mark.parametrize("case_id,options,status,mentions", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_bad_option_value(tmp_path, case_id, options, status, mentions):
    stack_file = write_stack(tmp_path, "good", GOOD_STACK)
    result = run(["rta", stack_file.name, *options, "-o", "out.csv"], tmp_path)
    assert_refused(result, status, tmp_path, {stack_file.name}, *mentions)


# The other subcommands: wavelength and temperature out of range.
OTHER_COMMAND_CASES = [
    ("hemi-zero-wavelength", ["hemi", "--stack", "vacuum | silica 1 | vacuum", "-w", "0"], ["--wavelength"]),
    ("hemi-zero-temperature", ["hemi", "--stack", "vacuum | silica 1 | vacuum", "-w", "4", "-t", "0"],
     ["--temperature"]),
    ("nk-negative-wavelength", ["nk", "silica", "--wavelength=-4"], ["--wavelength"]),
    ("nk-zero-temperature", ["nk", "silicon", "-w", "4", "-t", "0"], ["--temperature"]),
    ("carriers-zero-temperature", ["carriers", "--donors", "1e16", "-t", "0"], ["--temperature"]),
    ("carriers-negative-temperature", ["carriers", "--donors", "1e16", "--temperature=-300"], ["--temperature"]),
]


@pytest.mark.parametrize("case_id,arguments,mentions", OTHER_COMMAND_CASES, ids=[c[0] for c in OTHER_COMMAND_CASES])
def test_out_of_range_physics_in_every_command(tmp_path, case_id, arguments, mentions):
    result = run([*arguments, "-o", "out.csv"], tmp_path)
    assert_refused(result, 2, tmp_path, set(), *mentions)


def test_unreadable_stack_file(tmp_path):
    result = run(["rta", "no-such-stack.json", "--wavelength", "4", "-o", "out.csv"], tmp_path)
    assert_refused(result, 1, tmp_path, set(), "no-such-stack.json")


@pytest.mark.parametrize("case_id,line,mentions", LINE_CASES, ids=[c[0] for c in LINE_CASES])
def test_bad_one_line_stack(tmp_path, case_id, line, mentions):
    result = run(["rta", "--stack", line, "--wavelength", "4", "-o", "out.csv"], tmp_path)
    assert_refused(result, 1, tmp_path, set(), "--stack", *mentions)
    assert len(result.stderr) < 1000, "the message quotes the whole input"


def test_endless_stack_file_is_refused_at_the_size_limit(tmp_path):
    # Read until the limit, not until memory runs out.
    result = run(["rta", "/dev/zero", "--wavelength", "4", "-o", "out.csv"], tmp_path)
    assert_refused(result, 1, tmp_path, set(), "/dev/zero", "16 MiB")
    process = subprocess.run([EXECUTABLE, "rta", "-", "--wavelength", "4"], stdin=open("/dev/zero", "rb"),
                             capture_output=True, text=True, timeout=300)
    assert process.returncode == 1 and "<stdin>: larger than 16 MiB" in process.stderr, process.stderr


def test_good_stack_writes_its_output(tmp_path):
    # The refusals above are meaningful only if this run does write out.csv.
    stack_file = write_stack(tmp_path, "good", GOOD_STACK)
    result = run(["rta", stack_file.name, "--wavelength", "4", "-o", "out.csv"], tmp_path)
    assert result.returncode == 0, result.stderr
    lines = (tmp_path / "out.csv").read_text().splitlines()
    assert [line for line in lines if not line.startswith("#")][0].startswith("wavelength_um,")
    assert len([line for line in lines if not line.startswith("#")]) == 2


def test_interrupted_sweep_leaves_no_output_file(tmp_path):
    # A long hemispherical sweep stopped part way: out.csv must not appear.
    stack_file = write_stack(tmp_path, "wafer", layers(SILICA_FILM, WAFER, SILICA_FILM))
    process = subprocess.Popen([EXECUTABLE, "hemi", stack_file.name, "--wavelength", "0.5:20:0.000005",
                                "-o", "out.csv"], cwd=tmp_path,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    assert process.poll() is None, "the sweep ended before it could be interrupted"
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    assert not (tmp_path / "out.csv").exists()


def advice_arguments(case):
    def listed(values):
        return ",".join(repr(float(v)) for v in values)

    if case.command == "carriers":
        return ["carriers", "--donors", listed(case.donors), "-t", listed(case.temperature)]
    subject = [case.subject] if case.command == "nk" else ["--stack", case.subject]
    return [case.command, *subject, "-w", listed(case.wavelength), "-t", listed(case.temperature)]


@pytest.mark.parametrize("case", ADVICE_CASES, ids=lambda c: c.id)
def test_advice_is_one_warning_and_the_run_is_computed(tmp_path, case):
    result = run(advice_arguments(case), tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert all(line.startswith("kelvara: warning: ") for line in lines), lines
    matching = [line for line in lines if all(word in line for word in case.words)]
    assert len(matching) == 1, f"{case.words} in {lines}"
    # The CSV output carries the warnings as comments above its data.
    assert "# warning: " + matching[0][len("kelvara: warning: "):] in result.stdout.splitlines()


@pytest.mark.parametrize("case", QUIET_CASES, ids=lambda c: c.id)
def test_runs_inside_the_models_are_quiet(tmp_path, case):
    result = run(advice_arguments(case), tmp_path)
    assert result.returncode == 0 and result.stderr == "", result.stderr


def test_outputs_name_the_treatment_and_the_stack(tmp_path):
    result = run(["rta", "--stack", "vacuum | silicon 725", "-w", "1.5"], tmp_path)
    comments = [line for line in result.stdout.splitlines() if line.startswith("# ")]
    assert "# treatment: coherent" in comments
    assert "# stack_line: vacuum | silicon 725 (the last layer, silicon 725, is the exit medium: semi-infinite, " \
           "its 725 µm are not used; end the stack with the medium behind it (| vacuum) to compute a 725 µm " \
           "layer)" in comments
    document = json.loads(run(["hemi", "--stack", WAFER_LINE_CLI, "-w", "2", "-f", "json"], tmp_path).stdout)
    assert document["treatment"] == "incoherent layer 2"
    assert document["treatment_reason"] == \
        "incoherent layer 2 (automatic: layer 2, silicon 725 µm is at least 100 µm thick)"
    assert document["stack_line"] == WAFER_LINE_CLI


def test_a_point_does_not_depend_on_the_other_points(tmp_path):
    # One long wavelength used to turn the whole run coherent.
    alone = run(["rta", "--stack", WAFER_LINE_CLI, "-w", "1.5"], tmp_path).stdout
    together = run(["rta", "--stack", WAFER_LINE_CLI, "-w", "1.5,80"], tmp_path).stdout

    def rows(text):
        return [line for line in text.splitlines() if line.startswith("1.5,")]

    assert rows(alone) == rows(together) and len(rows(alone)) == 1


# Files a run reads, each bad in a way an adversarial review found passing or
# hanging: a FIFO where a file is read (it blocked for ever), a folder of
# materials that does not exist (the shipped library was used instead), a
# catalogue name that is a map (an internal error without the file's name),
# a key given twice in a page (the first was used), a formula page whose n is
# not a number in part of its range (NaN results reported as success).
POLE_PAGE = "DATA:\n  - type: formula 2\n    wavelength_range: 0.5 2\n    coefficients: 0 1 1\n"
TWICE_PAGE = ("DATA:\n  - type: formula 1\n    wavelength_range: 0.2 2\n    coefficients: 0 0.6 0.07\n"
              "    coefficients: 0 0.9 0.07\n")


def make_files(directory):
    os.mkfifo(directory / "fifo.yml")
    os.mkfifo(directory / "fifo.csv")
    (directory / "series.yml").write_text("members:\n  - {temperature: 300, file: fifo.yml}\n")
    (directory / "pole.yml").write_text(POLE_PAGE)
    (directory / "twice.yml").write_text(TWICE_PAGE)
    (directory / "lib").mkdir()
    (directory / "lib" / "catalogue.yml").write_text("materials:\n  - name: {a: 1}\n    default: x\n")
    return {"fifo.yml", "fifo.csv", "series.yml", "pole.yml", "twice.yml", "lib"}


FILE_CASES = [
    ("page-is-a-fifo", ["nk", "./fifo.yml", "-w", "1"], ["fifo.yml", "is not a regular file"]),
    ("series-member-is-a-fifo", ["nk", "./series.yml", "-w", "1"],
     ["series.yml", "fifo.yml", "not a regular file (a FIFO)"]),
    ("response-is-a-fifo", ["emittance", "--stack", "vacuum | silica 0.1 | vacuum", "--band", "1:2", "--response",
                            "fifo.csv", "-t", "1000"],
     ["fifo.csv", "cannot read the response file: not a regular file"]),
    ("materials-dir-missing", ["nk", "silicon", "-w", "1", "--materials-dir", "nowhere"],
     ["nowhere: materials folder: no such directory"]),
    ("materials-dir-a-file", ["nk", "silicon", "-w", "1", "--materials-dir", "pole.yml"],
     ["pole.yml: materials folder: not a directory"]),
    ("catalogue-name-a-map", ["nk", "Si/Unknown", "-w", "1", "--materials-dir", "lib"],
     ["catalogue.yml: line 2: \"name\" must be text (got a map)"]),
    ("page-key-twice", ["nk", "./twice.yml", "-w", "1"],
     ["twice.yml", "line 5: key \"coefficients\" given twice (first on line 4)"]),
    ("formula-nan-in-a-stack", ["rta", "--stack", "vacuum | ./pole.yml 0.1 | vacuum", "-w", "0.9:1.1:0.05"],
     ["layer 1 (./pole.yml)", "gives n = nan, k = 0 at 0.9 µm (3 wavelengths of this run, 0.9-1 µm)",
      "not finite numbers"]),
    ("formula-nan-alone", ["nk", "./pole.yml", "-w", "0.9:1.1:0.05"],
     ["material: ./pole.yml: gives n = nan"]),
    # NaN inside the band, not at its ends (0.5 and 2 µm, where the formula is finite).
    ("formula-nan-inside-an-emittance-band", ["emittance", "--stack", "vacuum | ./pole.yml 0.1 | vacuum", "-t", "1000"],
     ["layer 1 (./pole.yml)", "gives n = nan, k = 0 at", "inside the band of the emittance", "not finite numbers"]),
    ("formula-nan-inside-a-hemispherical-band", ["emittance", "--stack", "vacuum | ./pole.yml 0.1 | vacuum", "-t",
                                                 "600", "--hemispherical", "--band", "0.6:1.8"],
     ["layer 1 (./pole.yml)", "gives n = nan, k = 0 at", "inside the band of the emittance"]),
]


@pytest.mark.parametrize("case_id,arguments,mentions", FILE_CASES, ids=[c[0] for c in FILE_CASES])
def test_bad_files_a_run_reads(tmp_path, case_id, arguments, mentions):
    inputs = make_files(tmp_path)
    result = subprocess.run([EXECUTABLE, *arguments, "-o", "out.csv"], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60)
    assert_refused(result, 1, tmp_path, inputs, *mentions)


def test_data_material_gain_and_non_positive_n_are_named_by_layer_and_range(tmp_path):
    # Computed (as the built-in dispersion's gain media are), with a warning.
    (tmp_path / "odd.csv").write_text("0.5 1.5 0\n1.0 0 0.1\n2.0 1.5 -0.2\n")
    result = run(["rta", "--stack", "vacuum | ./odd.csv 0.1 | vacuum", "-w", "0.5,1,1.5,2"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert ("layer 1 (./odd.csv 0.1): n is not positive (n = 0 at 1 µm; 1 wavelength of this run, 1 µm)"
            in result.stderr), result.stderr
    assert ("layer 1 (./odd.csv 0.1): k is negative (k = -0.05000000000000002 at 1.5 µm; 2 wavelengths of this "
            "run, 1.5-2 µm), a gain medium" in result.stderr), result.stderr


def test_not_a_number_is_written_nan(tmp_path):
    # The silicon models give NaN far above the melting point; the table says
    # nan, never -nan, in every writer.
    for more in ([], ["-o", "out.csv"], ["-j", "2", "-o", "out.csv"]):
        result = run(["nk", "silicon", "-w", "1,5", "-t", "5000", *more], tmp_path)
        assert result.returncode == 0, result.stderr
        text = (tmp_path / "out.csv").read_text() if more else result.stdout
        rows = [line for line in text.splitlines() if not line.startswith("#")]
        assert rows[1].split(",")[2] == "nan" and rows[2].split(",")[2] == "nan", text
        assert "-nan" not in text


# A band beyond the covered wavelengths once got "no true temperature gives
# some of the readings" and nothing more; a fully covered band at a source of
# 0.001 K (no power to weigh with) warned "0.00 % covered".
COVERAGE_CASES = [
    ("reading-band-outside", ["pyrometer", "--band", "0.05:0.1", "--reading", "1000"],
     ["no true temperature gives some of the readings (NaN in the output): the band 0.05-0.1 µm lies outside the "
      "wavelengths the stack's optical constants cover (0.30215-25 µm): it has no emittance there (choose beyond "
      "grey to hold the emittance at the nearest covered end)"], ["%"]),
    ("true-temperature-band-outside", ["pyrometer", "--band", "0.05:0.1", "-t", "1000"],
     ["the band 0.05-0.1 µm lies outside the wavelengths the stack's optical constants cover (0.30215-25 µm)"],
     ["%"]),
    ("covered-band-at-a-millikelvin", ["emittance", "--band", "1:2", "-t", "0.001"], [], ["%", "outside"]),
]


@pytest.mark.parametrize("case_id,arguments,said,unsaid", COVERAGE_CASES, ids=[c[0] for c in COVERAGE_CASES])
def test_bands_and_coverage_are_named(tmp_path, case_id, arguments, said, unsaid):
    result = run([arguments[0], "--stack", "vacuum | silica 0.1 | vacuum", *arguments[1:]], tmp_path)
    assert result.returncode == 0, result.stderr
    for text in said:
        assert text in result.stderr, result.stderr
    for text in unsaid:
        assert text not in result.stderr, result.stderr
