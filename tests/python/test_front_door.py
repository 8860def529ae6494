"""What a user types reaches the engine the same way through every function:
temperatures with units, threads, warnings that follow the values and point
at the user's own line."""

import warnings

import numpy as np
import pytest

import kelvara

WAFER = "vacuum | silica 0.1 | silicon 725 | vacuum"
THIN = "vacuum | silica 0.1 | silicon 725 | vacuum"


# Each computing function with temperatures, called as fn(temperature=...).
TEMPERATURE_CALLS = {
    "rta": lambda t: kelvara.rta(WAFER, 1.5, temperature=t).R,
    "hemispherical": lambda t: kelvara.hemispherical(WAFER, 1.5, temperature=t).absorptance,
    "nk": lambda t: kelvara.nk("silicon", 1.5, temperature=t).n,
    "carriers": lambda t: kelvara.carriers(1e16, 0.0, t).n,
    "material.nk": lambda t: kelvara.material("silicon").nk(1.5, t).n,
    "parametric rta": lambda t: kelvara.rta("vacuum | silica {d} | silicon 725 | vacuum", 1.5, temperature=t,
                                            params={"d": 0.1}).R,
    "tolerance": lambda t: kelvara.tolerance("vacuum | silica {d} | silicon 725 | vacuum", 1.5,
                                             {"d": kelvara.normal(0.1, 0.005)}, samples=4, temperature=t).mean,
    "emittance": lambda t: kelvara.emittance(THIN, t, band=(0.9, 1.0)).emittance,
    "pyrometer_reading": lambda t: kelvara.pyrometer_reading(THIN, t, 0.95),
}


@pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")
@pytest.mark.parametrize("name", TEMPERATURE_CALLS)
def test_temperatures_with_units_everywhere(name):
    call = TEMPERATURE_CALLS[name]
    kelvin = call(298.15)
    # One temperature typed as text is a scalar, as the number is.
    for typed in ("25C", "298.15K", "298.15", " 25 C "):
        value = call(typed)
        assert np.ndim(value) == 0, (typed, value)
        assert value == kelvin, typed
    listed = call("25C,1000")
    assert np.shape(listed) == (2,)
    assert listed[0] == kelvin and listed[1] == call(1000.0)
    assert np.shape(call("500C:700C:100")) == (3,)
    for bad, words in (("25F", "temperature"), ("-300C", "above absolute zero"), ("300K:500C:100", "mixes")):
        with pytest.raises(kelvara.InputError, match=words):
            call(bad)


@pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")
def test_plot_takes_temperatures_with_units():
    import matplotlib

    matplotlib.use("Agg")
    import kelvara.plot

    fig = kelvara.plot.spectrum(WAFER, np.linspace(1, 5, 9), temperature="25C,1000K")
    labels = [line.get_label() for ax in fig.axes for line in ax.get_lines()]
    assert any("298.15 K" in label for label in labels) and any("1000 K" in label for label in labels)


# Every computing function takes threads= and, without it, KELVARA_THREADS.
THREAD_CALLS = {
    "rta": lambda **o: kelvara.rta(WAFER, [1.0, 2.0], **o).R,
    "hemispherical": lambda **o: kelvara.hemispherical(WAFER, [1.0, 2.0], **o).absorptance,
    "nk": lambda **o: kelvara.nk("silicon", [1.0, 2.0], **o).n,
    "material.nk": lambda **o: kelvara.material("silicon").nk([1.0, 2.0], **o).n,
    "carriers": lambda **o: kelvara.carriers(1e16, 0.0, [300.0, 600.0], **o).n,
    "emittance": lambda **o: kelvara.emittance(THIN, 900.0, band=(0.9, 1.0), **o).emittance,
    "pyrometer_reading": lambda **o: kelvara.pyrometer_reading(THIN, 900.0, 0.95, **o),
    "true_temperature": lambda **o: kelvara.true_temperature(THIN, 900.0, 0.95, **o),
    "fit": lambda **o: kelvara.fit("vacuum | silica {d} | silicon 725 | vacuum",
                                   (np.linspace(0.5, 1.0, 11),
                                    kelvara.rta(WAFER, np.linspace(0.5, 1.0, 11)).R),
                                   {"d": (0.05, 0.2)}, samples=16, starts=1, **o).values["d"],
    "tolerance": lambda **o: kelvara.tolerance("vacuum | silica {d} | silicon 725 | vacuum", [1.0, 2.0],
                                               {"d": kelvara.normal(0.1, 0.005)}, samples=8, **o).mean,
}


@pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")
@pytest.mark.parametrize("name", THREAD_CALLS)
def test_every_computing_function_takes_threads(name, monkeypatch):
    call = THREAD_CALLS[name]
    monkeypatch.delenv("KELVARA_THREADS", raising=False)
    one = call(threads=1)
    assert np.array_equal(call(threads=4), one)  # results do not depend on the thread count
    with pytest.raises(kelvara.InputError, match="threads"):
        call(threads=-3)
    monkeypatch.setenv("KELVARA_THREADS", "two")
    with pytest.raises(kelvara.InputError, match="KELVARA_THREADS"):
        call()
    monkeypatch.setenv("KELVARA_THREADS", "3")
    assert np.array_equal(call(), one)


@pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")
def test_plot_functions_take_threads(monkeypatch):
    import matplotlib

    matplotlib.use("Agg")
    import kelvara.plot

    for draw in (lambda **o: kelvara.plot.spectrum(WAFER, [1.0, 2.0], **o),
                 lambda **o: kelvara.plot.angular(WAFER, [0.0, 30.0], 1.0, **o),
                 lambda **o: kelvara.plot.thermal(WAFER, [300.0, 600.0], 1.0, **o),
                 lambda **o: kelvara.plot.nk("silicon", wavelength=[1.0, 2.0], **o)):
        draw(threads=2)
        with pytest.raises(kelvara.InputError, match="threads"):
            draw(threads=-3)


def test_warnings_point_at_the_callers_line():
    calls = [
        lambda: kelvara.rta(WAFER, 1.0, temperature=1500.0),
        lambda: kelvara.rta("vacuum | silica {d} | silicon 725 | vacuum", 1.0, temperature=1500.0,
                            params={"d": [0.1, 0.2]}),
        lambda: kelvara.emittance(THIN, "1227C", band=(0.9, 1.0)),
        lambda: kelvara.nk("doped-silicon donors=1e19", 1.0),
    ]
    for call in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        assert caught, "expected a warning"
        for w in caught:
            assert w.filename == __file__, (w.filename, str(w.message))


def test_warnings_round_temperatures():
    with pytest.warns(kelvara.KelvaraWarning) as caught:
        kelvara.true_temperature(THIN, 1500.0, 0.95)
    text = " ".join(str(w.message) for w in caught)
    assert "this run reaches" in text
    # Solved temperatures are shown to six digits, not seventeen.
    import re

    for number in re.findall(r"(\d+\.\d+) K", text):
        assert len(number.replace(".", "")) <= 6, text


@pytest.mark.parametrize("imports", ["import kelvara", "import kelvara.emittance; import kelvara",
                                     "from kelvara import emittance; import kelvara",
                                     "from kelvara.emittance import emittance; import kelvara"])
def test_emittance_is_callable_and_holds_planck(imports):
    """kelvara.emittance(...) as documented, and kelvara.emittance.planck,
    whatever was imported first."""
    import subprocess
    import sys

    code = imports + """
import math
t = 1000.0
x = 14387.768775039337 / (1.0 * t)
expected = 1.1910429723971884e8 / (math.expm1(x))
assert abs(kelvara.emittance.planck(1.0, t) - expected) <= 1e-12 * expected, kelvara.emittance.planck(1.0, t)
assert abs(kelvara.emittance.band_fraction(2898.0) - 0.25) < 1e-3
r = kelvara.emittance("vacuum | silica 0.1 | silicon 725 | vacuum", 900.0, band=(0.9, 1.0))
assert r.emittance == kelvara.emittance.emittance("vacuum | silica 0.1 | silicon 725 | vacuum", 900.0,
                                                 band=(0.9, 1.0)).emittance
assert 0.5 < r.emittance < 1.0
print("ok")
"""
    run = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr


def _messages(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    return sorted({str(w.message) for w in caught if issubclass(w.category, kelvara.KelvaraWarning)})


# (stack with a parameter, its value, the same stack written out): a value
# given as a parameter warns as the same value written into the stack does.
PARAMETER_WARNINGS = [
    ("vacuum | doped-silicon 300 donors={nd} | vacuum", {"nd": 1e19},
     "vacuum | doped-silicon 300 donors=1e19 | vacuum"),
    ("vacuum | doped-silicon 300 acceptors={na} | vacuum", {"na": 5e18},
     "vacuum | doped-silicon 300 acceptors=5e18 | vacuum"),
    ("vacuum | nitride {t} | silicon 725 | vacuum", {"t": 80.0}, "vacuum | nitride 80 | silicon 725 | vacuum"),
    ("vacuum | dispersion 0.1 n=1.5 k={k} | vacuum", {"k": -0.01}, "vacuum | dispersion 0.1 n=1.5 k=-0.01 | vacuum"),
]


@pytest.mark.parametrize("template, values, plain", PARAMETER_WARNINGS)
@pytest.mark.parametrize("function", ["rta", "hemispherical"])
def test_warnings_follow_parameter_values(template, values, plain, function):
    compute = getattr(kelvara, function)
    expected = _messages(lambda: compute(plain, [1.0, 5.0]))
    assert expected, "the plain stack warns"
    given = _messages(lambda: compute(template, [1.0, 5.0], params={n: [v] for n, v in values.items()}))
    assert given == expected
    # A harmless value warns as it does written out (without those warnings).
    (name,) = values
    harmless = {"nd": 1e15, "na": 1e15, "t": 0.08, "k": 0.01}[name]
    quiet = _messages(lambda: compute(template, [1.0, 5.0], params={name: [harmless]}))
    assert quiet == _messages(lambda: compute(template.replace("{" + name + "}", repr(harmless)), [1.0, 5.0]))
    assert set(expected) - set(quiet)  # the value-specific warnings are gone
    # Points with different values: each value's warnings, each once.
    both = _messages(lambda: compute(template, [[1.0, 5.0]], params={name: [[values[name]], [harmless]]}))
    assert both == sorted(set(expected) | set(quiet))


# (material, temperatures in K, words of the warning about the temperature of
# its data, or None for no such warning).
DATA_TEMPERATURES = [
    ("W/Ordal", [300.0], None),
    ("W/Ordal", [343.0], None),        # within 50 K of room temperature
    ("W/Ordal", [300.0, 344.0], "room temperature (its page states no temperature; taken as 293.15 K)"),
    ("tungsten", [1000.0], "W/Ordal: its data were measured at room temperature"),
    ("Au/Magnozzi-225C", [498.0], None),
    ("Au/Magnozzi-225C", [300.0],
     "measured at 498 K (the temperature its page states) and are used unchanged at 300 K"),
    ("Au/Magnozzi", [300.0, 600.0], None),  # a temperature series follows temperature
]


@pytest.mark.parametrize("material, temperatures, words", DATA_TEMPERATURES)
def test_data_used_far_from_its_temperature_warns_once(material, temperatures, words):
    wavelength = 1.0
    stack = f"vacuum | {material} 0.05 | silica 1 | {material} 0.05 | vacuum"
    for messages in (_messages(lambda: kelvara.nk(material, wavelength, np.array(temperatures))),
                     _messages(lambda: kelvara.rta(stack, wavelength, temperature=np.array(temperatures)))):
        about = [m for m in messages if "its data were measured" in m]
        if words is None:
            assert about == []
        else:
            assert len(about) == 1 and words in about[0], messages  # once, for two layers of it


def test_table_given_directly_has_no_page_temperature():
    table = kelvara.Material.from_table([0.5, 2.0], [3.0, 3.0], [0.1, 0.1])
    assert not [m for m in _messages(lambda: kelvara.nk(table, 1.0, 1000.0)) if "its data were measured" in m]


def test_nitride_warning_names_the_infrared_page_with_numbers_that_hold():
    """The built-in nitride's warning points to the library page with the
    infrared bands and states what it changes; those numbers are recomputed
    here from the default example."""
    import json
    import pathlib

    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "oxidised-wafer.json"
    layers = json.loads(example.read_text())["layers"]
    messages = _messages(lambda: kelvara.hemispherical(example, 11.0, 300.0))
    (nitride,) = [m for m in messages if m.startswith("nitride: ")]
    import re

    found = re.search(r"use the library's (\S+) .*? is (\d\.\d{3}) with it against (\d\.\d{3}) with nitride", nitride)
    assert found, nitride
    page, with_page, with_builtin = found.group(1), float(found.group(2)), float(found.group(3))
    swapped = [dict(layer, material=page) if layer["material"] == "nitride" else layer for layer in layers]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert round(float(kelvara.hemispherical({"layers": layers}, 11.0, 300.0).absorptance), 3) == with_builtin
        assert round(float(kelvara.hemispherical({"layers": swapped}, 11.0, 300.0).absorptance), 3) == with_page
    # Only a run into the infrared hears of it.
    assert not [m for m in _messages(lambda: kelvara.rta(example, 1.0)) if "Si3N4/Kischkat" in m]
