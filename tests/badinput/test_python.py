"""Bad input through the Python package (found on PYTHONPATH) and its
`python3 -m kelvara plot` entry.

Every case raises ValueError whose message names the layer and field; the
plot entry exits with status 1, names them on standard error and leaves no
image behind.
"""

import json
import math
import os

import numpy as np
import pytest

import kelvara
import warnings
from kelvara.materials import materials_search_path

from cases import ADVICE_CASES, GOOD_STACK, LINE_CASES, QUIET_CASES, SILICA_FILM, STACK_CASES, layers


def stack_argument(case, directory):
    """The case as a user hands it to Python: a dict, or a JSON file path."""
    if not case.raw:
        return case.document
    return str(case.write(directory))


def assert_names(message, case):
    if case.layer is not None:
        assert f"layer {case.layer}" in message, message
    if case.field is not None:
        assert f'"{case.field}"' in message, message
    for text in case.words:
        assert text in message, message


@pytest.mark.parametrize("case", STACK_CASES, ids=lambda c: c.id)
def test_bad_stack_raises_input_error(tmp_path, case):
    stack = stack_argument(case, tmp_path)
    with pytest.raises(kelvara.InputError) as rta_error:
        kelvara.rta(stack, 4.0, treatment=case.treatment)
    assert_names(str(rta_error.value), case)
    with pytest.raises(kelvara.InputError) as hemi_error:
        kelvara.hemispherical(stack, 4.0, treatment=case.treatment)
    assert_names(str(hemi_error.value), case)


@pytest.mark.parametrize("case_id,line,mentions", LINE_CASES, ids=[c[0] for c in LINE_CASES])
def test_bad_one_line_stack_raises_input_error(case_id, line, mentions):
    with pytest.raises(kelvara.InputError) as error:
        kelvara.rta(line, 4.0)
    for text in mentions:
        assert text in str(error.value)
    assert len(str(error.value)) < 1000, "the message quotes the whole input"


def test_text_after_a_nul_character_is_refused():
    with pytest.raises(kelvara.InputError, match="NUL"):
        kelvara.rta("vacuum | silica 0.1 | vacuum\0 | silicon 725", 4.0)
    with pytest.raises(kelvara.InputError, match="NUL"):
        kelvara.nk("silicon\0 donors=1e19", 4.0)


def test_endless_stack_file_is_refused_at_the_size_limit():
    with pytest.raises(kelvara.InputError, match="16 MiB"):
        kelvara.rta("/dev/zero", 4.0)


@pytest.mark.parametrize("name, shown", [
    (os.fsdecode(b"stack-\xff.json"), "stack-\\xFF.json"),  # a surrogate escape in Python
    ("stack\nnext.json", "stack\\x0Anext.json"),  # a line break: the message stays one line
])
def test_file_name_that_is_not_plain_text_is_named_in_the_message(tmp_path, name, shown):
    with pytest.raises(kelvara.InputError) as error:
        kelvara.rta(str(tmp_path / name), 4.0)
    assert shown in str(error.value) and "no such file" in str(error.value)
    assert "\n" not in str(error.value)


# Arguments: (id, keyword arguments of rta, what the message names).
ARGUMENT_CASES = [
    ("negative-wavelength", dict(wavelength=-1.0), "wavelength"),
    ("nan-in-wavelengths", dict(wavelength=[1.0, math.nan]), "wavelength"),
    ("wavelength-as-text", dict(wavelength="one"), "wavelength"),
    ("negative-temperature", dict(wavelength=4.0, temperature=-5.0), "temperature"),
    ("grazing-angle", dict(wavelength=4.0, angle=90.0), "angle"),
    ("unknown-polarization", dict(wavelength=4.0, polarization="q"), "polarization"),
    ("unknown-treatment", dict(wavelength=4.0, treatment="sideways"), "treatment"),
    ("shapes-that-do-not-broadcast", dict(wavelength=[1.0, 2.0], angle=[0.0, 10.0, 20.0]), "broadcast"),
    ("unknown-polarization-in-a-list", dict(wavelength=4.0, polarization=["p", "q"]), r"polarization\[1\]: .*'q'"),
    ("polarizations-that-do-not-broadcast", dict(wavelength=[1.0, 2.0, 3.0], polarization=["p", "s"]),
     r"broadcast.*polarization \(2,\)"),
    ("bad-point-among-polarizations", dict(wavelength=[[1.0, -2.0]], polarization=[["s"], ["p"]]),
     r"wavelength\[0, 1\]"),
]


@pytest.mark.parametrize("case_id,arguments,mention", ARGUMENT_CASES, ids=[c[0] for c in ARGUMENT_CASES])
def test_bad_argument_raises_value_error(case_id, arguments, mention):
    with pytest.raises(ValueError, match=mention):
        kelvara.rta(GOOD_STACK, **arguments)


def test_empty_stack_text_says_so():
    for empty in ("", "  "):
        with pytest.raises(ValueError) as error:
            kelvara.rta(empty, 1.0)
        assert "stack is empty" in str(error.value) and "file" not in error.value.problem


LONG = [1.0 + i / 160 for i in range(161)]


@pytest.mark.parametrize("call", [
    lambda: kelvara.rta(layers({"material": "dispersion", "n": LONG, "thickness": 0.1}), 1.0),
    lambda: kelvara.rta(layers({"material": "dispersion", "n": [math.nan] * 161, "thickness": 0.1}), 1.0),
    lambda: kelvara.rta(layers({"material": "silica", "thickness": "x" * 500}), 1.0),
    lambda: kelvara.rta(GOOD_STACK, LONG + ["one"]),
], ids=["dispersion-list", "non-finite-list", "long-text", "wavelength-list"])
def test_long_invalid_values_are_not_echoed_in_full(call):
    with pytest.raises(ValueError) as error:
        call()
    message = str(error.value)
    assert len(message) < 250 and ("values)" in message or "bytes)" in message), message


def test_the_package_namespace_holds_its_api_only():
    public = {name for name in dir(kelvara) if not name.startswith("_")}
    assert public == set(kelvara.__all__) - {"__version__"}
    namespace = {}
    exec("from kelvara import *", namespace)
    assert not {"np", "os", "json", "warnings", "NamedTuple"} & set(namespace)


# Values numpy converts to float64 silently (or with only a warning) that are
# no real numbers: (id, value, what the message calls it). Found by an
# adversarial review: a datetime array was computed at 18262 µm.
NOT_NUMBERS = [
    ("dates", np.array(["2020-01-01"], dtype="datetime64[D]"), "dates"),
    ("time-span", np.timedelta64(5, "s"), "time spans"),
    ("boolean", True, "booleans"),
    ("numpy-booleans", np.array([True, False]), "booleans"),
    ("boolean-among-numbers", [4.0, True], "booleans"),
    ("text-of-a-number", "4.5", "text"),
    ("text-in-a-list", [4.0, "5"], "text"),
    ("bytes", b"4", "bytes"),
    ("complex-array", np.array([4.0 + 0.5j]), "complex"),
    ("complex-scalar", 4 + 0j, "complex"),
]

# Every numeric argument of every function, with values that are fine.
FUNCTIONS = [
    (kelvara.rta, (GOOD_STACK,), dict(wavelength=4.0, angle=10.0, temperature=300.0)),
    (kelvara.hemispherical, (GOOD_STACK,), dict(wavelength=4.0, temperature=300.0)),
    (kelvara.nk, ("silicon",), dict(wavelength=4.0, temperature=300.0)),
    (kelvara.carriers, (), dict(donors=1e16, acceptors=0.0, temperature=300.0, donor_energy=0.045,
                                acceptor_energy=0.045)),
    (kelvara.treatment_for, (GOOD_STACK,), dict(wavelength=4.0)),
]


@pytest.mark.parametrize("case_id,value,what", NOT_NUMBERS, ids=[c[0] for c in NOT_NUMBERS])
def test_values_that_are_no_real_numbers_are_refused(case_id, value, what):
    for function, positional, good in FUNCTIONS:
        function(*positional, **good)  # the refusals below are due to the one value
        for name in good:
            if name == "temperature" and isinstance(value, str):
                # Temperatures are also typed as text ("950C", "4.5"): read, not refused.
                function(*positional, **dict(good, **{name: value}))
                continue
            with pytest.raises(kelvara.InputError) as error:
                function(*positional, **dict(good, **{name: value}))
            message = str(error.value)
            assert message.startswith(f"{name}: ") and what in message, (function.__name__, message)
            assert error.value.field == name


# Physics out of range: (id, function, positional, keyword arguments, the
# argument named). The C API computes these as the formulas give them; the
# doors refuse them.
OUT_OF_RANGE = [
    ("zero-wavelength", kelvara.rta, (GOOD_STACK,), dict(wavelength=0.0), "wavelength"),
    ("negative-wavelength-hemi", kelvara.hemispherical, (GOOD_STACK,), dict(wavelength=-4.0), "wavelength"),
    ("zero-wavelength-nk", kelvara.nk, ("silica",), dict(wavelength=0.0), "wavelength"),
    ("negative-angle", kelvara.rta, (GOOD_STACK,), dict(wavelength=4.0, angle=-1.0), "angle"),
    ("angle-beyond-90", kelvara.rta, (GOOD_STACK,), dict(wavelength=4.0, angle=135.0), "angle"),
    ("zero-temperature", kelvara.rta, (GOOD_STACK,), dict(wavelength=4.0, temperature=0.0), "temperature"),
    ("negative-temperature-hemi", kelvara.hemispherical, (GOOD_STACK,), dict(wavelength=4.0, temperature=-1.0),
     "temperature"),
    ("zero-temperature-nk", kelvara.nk, ("silicon",), dict(wavelength=4.0, temperature=0.0), "temperature"),
    ("zero-temperature-carriers", kelvara.carriers, (1e16, 0.0), dict(temperature=0.0), "temperature"),
    ("negative-thickness", kelvara.rta, ("vacuum | silica -1 | vacuum",), dict(wavelength=4.0), "thickness"),
    ("negative-thickness-of-an-end", kelvara.rta, (layers(SILICA_FILM, last={"material": "vacuum", "thickness": -1}),),
     dict(wavelength=4.0), "thickness"),
]


@pytest.mark.parametrize("case_id,function,positional,arguments,name", OUT_OF_RANGE,
                         ids=[c[0] for c in OUT_OF_RANGE])
def test_physics_out_of_range_is_refused(case_id, function, positional, arguments, name):
    with pytest.raises(kelvara.InputError) as error:
        function(*positional, **arguments)
    assert name in str(error.value)


def test_nan_thickness_in_a_dict(tmp_path):
    with pytest.raises(ValueError) as error:
        kelvara.rta(layers({"material": "silica", "thickness": math.nan}), 4.0)
    assert "layer 1" in str(error.value) and '"thickness"' in str(error.value)


@pytest.fixture
def plot(capsys, monkeypatch):
    """python3 -m kelvara plot ARGUMENTS run in DIRECTORY, in this interpreter:
    (exit status, standard error). An exception that the entry lets out fails
    the test, as a traceback would."""
    from kelvara.__main__ import main

    def run(arguments, directory):
        monkeypatch.chdir(directory)
        capsys.readouterr()
        try:
            status = main(["plot", *arguments])
        except SystemExit as exit_:
            status = exit_.code
        return status, capsys.readouterr().err

    return run


@pytest.mark.parametrize("case", [c for c in STACK_CASES if c.id in
                                  ("negative-thickness", "unknown-material", "thickness-beyond-double")],
                         ids=lambda c: c.id)
def test_plot_of_bad_stack_leaves_no_image(tmp_path, plot, case):
    stack_file = tmp_path / "stack.json"
    stack_file.write_text(case.document if case.raw else json.dumps(case.document))
    status, stderr = plot(["stack.json", "--wavelength", "1:5:1", "-o", "out.png"], tmp_path)
    assert status == 1, stderr
    assert_names(stderr, case)
    assert "Traceback" not in stderr, stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["stack.json"]


def test_plot_of_good_stack_writes_the_image(tmp_path, plot):
    # The refusals above are meaningful only if this run does write out.png.
    (tmp_path / "stack.json").write_text(json.dumps(GOOD_STACK))
    status, stderr = plot(["stack.json", "--wavelength", "1:5:1", "-o", "out.png"], tmp_path)
    assert status == 0, stderr
    assert (tmp_path / "out.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def run_advice_case(case):
    """The case's computation through the package: (its warnings, its results)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if case.command == "carriers":
            result = kelvara.carriers([[d] for d in case.donors], 0.0, case.temperature)
        elif case.command == "nk":
            result = kelvara.nk(case.subject, [[w] for w in case.wavelength], case.temperature)
        else:
            compute = kelvara.rta if case.command == "rta" else kelvara.hemispherical
            result = compute(case.subject, [[w] for w in case.wavelength], temperature=case.temperature)
    return [str(w.message) for w in caught if issubclass(w.category, kelvara.KelvaraWarning)], result


@pytest.mark.parametrize("case", ADVICE_CASES, ids=lambda c: c.id)
def test_advice_is_one_warning_and_the_call_computes(case):
    messages, result = run_advice_case(case)
    assert len([m for m in messages if all(word in m for word in case.words)]) == 1, messages
    assert result[0].shape[-1] == len(case.temperature)


@pytest.mark.parametrize("case", QUIET_CASES, ids=lambda c: c.id)
def test_calls_inside_the_models_are_quiet(case):
    messages, _ = run_advice_case(case)
    assert messages == []


# Files the package reads, bad as in the command-line table: a FIFO blocked
# the interpreter for ever (Ctrl-C included), a missing folder of materials was
# passed over, a formula page NaN in part of its range gave NaN results.
def test_a_fifo_is_refused_wherever_a_file_is_read(tmp_path):
    fifo = tmp_path / "page.yml"
    os.mkfifo(fifo)
    (tmp_path / "series.yml").write_text("members:\n  - {temperature: 300, file: page.yml}\n")
    calls = [lambda: kelvara.material(str(fifo)), lambda: kelvara.Material.from_file(fifo),
             lambda: kelvara.Material.from_file(tmp_path / "series.yml"),
             lambda: kelvara.fit("vacuum | silica {t} | vacuum", str(fifo), {"t": (0.0, 1.0)})]
    for call in calls:
        with pytest.raises(kelvara.InputError, match="not a regular file"):
            call()


def test_a_missing_folder_of_materials_is_refused(tmp_path):
    before = materials_search_path()
    with pytest.raises(kelvara.InputError, match="nowhere: materials folder: no such directory"):
        kelvara.set_materials_dirs(tmp_path / "nowhere")
    assert materials_search_path() == before


def test_optical_constants_that_are_not_numbers_are_refused(tmp_path):
    page = tmp_path / "pole.yml"
    page.write_text("DATA:\n  - type: formula 2\n    wavelength_range: 0.5 2\n    coefficients: 0 1 1\n")
    with pytest.raises(kelvara.InputError, match=r"layer 1 \(.*pole.yml\).*gives n = nan, k = 0 at 0.9 µm"):
        kelvara.rta(f"vacuum | {page} 0.1 | vacuum", [0.9, 0.95, 1.0, 1.5])
    with pytest.raises(kelvara.InputError, match="gives n = inf"):
        kelvara.material(str(page)).nk([1.0])
