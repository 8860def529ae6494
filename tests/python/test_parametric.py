"""Parameterised stacks: {name} fields with values per point."""

import pickle

import numpy as np
import pytest

import kelvara
from kelvara import parametric as P
from conftest import assert_bitwise_equal

WAVELENGTH = np.array([0.45, 0.8, 1.3, 2.5, 6.0, 9.2, 15.0])
TEMPERATURE = np.array([[300.0], [700.0]])

# (parametric description, values, the same stack written with the numbers).
CASES = [
    ("vacuum | silica {t_ox} | silicon 725 | vacuum", {"t_ox": 0.3},
     "vacuum | silica 0.3 | silicon 725 | vacuum"),
    ("vacuum | nitride {t} | silica {t} | silicon {sub} | vacuum", {"t": 0.1, "sub": 380.0},
     "vacuum | nitride 0.1 | silica 0.1 | silicon 380 | vacuum"),
    ("vacuum | dispersion 0.2 n=0,{a},{n0} k={k} | silica 3", {"a": -0.01, "n0": 1.8, "k": 0.002},
     "vacuum | dispersion 0.2 n=0,-0.01,1.8 k=0.002 | silica 3"),
    ("vacuum | dispersion 0.2 n={n} | silicon", {"n": 2.1}, "vacuum | dispersion 0.2 n=2.1 | silicon"),
    ({"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": "{t}"},
                 {"material": "doped-silicon", "thickness": 725, "donors": "{nd}", "acceptors": "{na}",
                  "donor_energy": "{ed}"},
                 {"material": "vacuum"}]},
     {"t": 0.05, "nd": 3e18, "na": 1e15, "ed": 0.05},
     "vacuum | silica 0.05 | doped-silicon 725 donors=3e18 acceptors=1e15 donor_energy=0.05 | vacuum"),
    ([{"material": "vacuum"}, {"material": "doped-silicon", "thickness": 20, "electrons": "{e}", "holes": "{h}"},
      {"material": "dispersion", "n": ["{c0}", 0, 3.4], "thickness": 500}, {"material": "vacuum"}],
     {"e": 1e19, "h": 2e5, "c0": 0.001},
     "vacuum | doped-silicon 20 electrons=1e19 holes=2e5 | dispersion 500 n=0.001,0,3.4 | vacuum"),
    ("vacuum | silica 0.3 | silicon 725 | vacuum", {}, "vacuum | silica 0.3 | silicon 725 | vacuum"),
]


@pytest.mark.parametrize("description, values, plain", CASES)
def test_constant_parameters_give_the_written_stack_bit_for_bit(description, values, plain):
    for treatment in ("coherent", "auto"):
        got = kelvara.rta(description, WAVELENGTH, angle=[[0.0], [35.0]], temperature=TEMPERATURE,
                          params=values, treatment=treatment)
        expected = kelvara.rta(plain, WAVELENGTH, angle=[[0.0], [35.0]], temperature=TEMPERATURE,
                               treatment=treatment)
        for g, e in zip(got, expected):
            assert_bitwise_equal(g, e)
    got = kelvara.hemispherical(description, WAVELENGTH[:3], temperature=TEMPERATURE, params=values)
    expected = kelvara.hemispherical(plain, WAVELENGTH[:3], temperature=TEMPERATURE)
    for g, e in zip(got, expected):
        assert_bitwise_equal(g, e)


def test_parameter_arrays_broadcast_with_the_other_arguments():
    stack = "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"
    t_ox = np.array([0.05, 0.2, 0.5])[:, None, None]  # (3, 1, 1)
    t_sin = np.array([0.01, 0.09])[None, :, None]     # (1, 2, 1)
    result = kelvara.rta(stack, WAVELENGTH, params={"t_ox": t_ox, "t_sin": t_sin}, treatment="coherent")
    assert result.R.shape == (3, 2, WAVELENGTH.size)
    for i, ox in enumerate(t_ox.ravel()):
        for j, sin in enumerate(t_sin.ravel()):
            plain = kelvara.rta(f"vacuum | nitride {sin!r} | silica {ox!r} | silicon 725 | vacuum", WAVELENGTH,
                                treatment="coherent")
            assert_bitwise_equal(result.R[i, j], plain.R)
            assert_bitwise_equal(result.A[i, j], plain.A)
    # Scalars everywhere give numpy scalars, as the plain functions do.
    scalar = kelvara.rta(stack, 1.0, params={"t_ox": 0.1, "t_sin": 0.05})
    assert np.ndim(scalar.R) == 0


def test_doped_layer_carriers_follow_their_parameters_and_temperature():
    # Donors as a parameter: the carriers are solved per point; the fixed
    # acceptor layer is solved per temperature. Both as the plain stacks give.
    stack = "vacuum | doped-silicon 5 donors={nd} | doped-silicon 500 acceptors=1e16 | vacuum"
    donors = np.array([1e15, 1e17, 1e19])[:, None]
    result = kelvara.rta(stack, WAVELENGTH, temperature=[[[400.0]], [[900.0]]], params={"nd": donors},
                         treatment="coherent")
    assert result.A.shape == (2, 3, WAVELENGTH.size)
    for t_index, t in enumerate((400.0, 900.0)):
        for d_index, nd in enumerate(donors.ravel()):
            plain = kelvara.rta(f"vacuum | doped-silicon 5 donors={nd!r} | doped-silicon 500 acceptors=1e16 | vacuum",
                                WAVELENGTH, temperature=t, treatment="coherent")
            assert_bitwise_equal(result.A[t_index, d_index], plain.A)


def test_json_file_and_one_line_forms_agree(tmp_path):
    path = tmp_path / "wafer.json"
    path.write_text('{"name": "wafer", "layers": [{"material": "vacuum"}, // film\n'
                    '{"material": "silica", "thickness": "{ t_ox }"}, {"material": "silicon", "thickness": 725},'
                    '{"material": "vacuum"}]}')
    from_file = kelvara.rta(str(path), WAVELENGTH, params={"t_ox": [[0.1], [0.4]]})
    from_line = kelvara.rta("vacuum | silica {t_ox} | silicon 725 | vacuum", WAVELENGTH,
                            params={"t_ox": [[0.1], [0.4]]})
    for a, b in zip(from_file, from_line):
        assert_bitwise_equal(a, b)
    stack = P.parametric(path)
    assert stack.names == ["t_ox"]
    assert stack.to_line() == "vacuum | silica {t_ox} | silicon 725 | vacuum"


def test_parametric_stack_pickles_as_its_description():
    stack = P.parametric([{"material": "vacuum"}, {"material": "dispersion", "n": [0, "{a}", "{b}"],
                                                   "thickness": "{a}"}, {"material": "silicon"}])
    copy = pickle.loads(pickle.dumps(stack))
    assert copy.names == stack.names == ["a", "b"]
    assert copy.to_line() == stack.to_line() == "vacuum | dispersion {a} n=0,{a},{b} k=0 | silicon"
    values = {"a": [0.1, 0.3], "b": 1.7}
    for x, y in zip(kelvara.rta(copy, 0.7, params=values), kelvara.rta(stack, 0.7, params=values)):
        assert_bitwise_equal(x, y)
    plain = stack.stack(a=0.1, b=1.7)
    assert isinstance(plain, kelvara.Stack) and plain.to_line() == "vacuum | dispersion 0.1 n=0,0.1,1.7 k=0 | silicon"


@pytest.mark.parametrize("description, params, message", [
    ("vacuum | silica {t} | silicon", {"t": [0.1, -0.2]}, 't[1]: must not be negative as thickness (got -0.2)'),
    ("vacuum | silica {t} | silicon", {"t": np.nan}, "t[0]: must be a finite number (got nan)"),
    ("vacuum | silica {t} | silicon", {}, "params: no value for parameter {t}"),
    ("vacuum | silica {t} | silicon", {"t": 1, "u": 2}, "params: unknown parameter 'u' (the stack's parameters: t)"),
    ("vacuum | silica {1t} | silicon", {"t": 1}, 'layer 1: field "thickness": "{1t}" is not a parameter'),
    ("vacuum | silica 0.1 nope={t} | silicon", {"t": 1}, 'layer 1: field "nope": cannot be a parameter ({t})'),
    ([{"material": "vacuum"}, {"material": "silica", "thickness": 1, "label": "{t}"}, {"material": "silicon"}],
     {"t": 1}, "params: unknown parameter 't'"),
    ("vacuum | silica {t} | silicon", {"t": [[0.1], [0.2]], "wavelength": 1}, "params: unknown parameter"),
])
def test_bad_parameters_name_the_parameter(description, params, message):
    with pytest.raises(kelvara.InputError, match=None) as caught:
        kelvara.rta(description, [1.0, 2.0], params=params)
    assert message in str(caught.value)


def test_automatic_treatment_is_decided_per_point_from_its_thicknesses():
    stack = "vacuum | silicon {t} | vacuum"
    thin, thick = 10.0, kelvara.INCOHERENT_THICKNESS_UM
    assert P.treatment_for(stack, params={"t": thin}) == "coherent"
    assert P.treatment_for(stack, params={"t": thick}) == "incoherent layer 1"
    both = kelvara.rta(stack, [[2.0], [3.0]], params={"t": [thin, thick]})
    assert both.treatment.tolist() == [["coherent", "incoherent layer 1"]] * 2
    for j, t in enumerate((thin, thick)):
        alone = kelvara.rta(f"vacuum | silicon {t!r} | vacuum", [[2.0], [3.0]])
        assert alone.treatment == both.treatment[0, j]
        assert_bitwise_equal(both.R[:, j], alone.R[:, 0])
    assert kelvara.rta(stack, 2.0, params={"t": [thin, 20.0]}).treatment == "coherent"
    # The DLL's thick-substrate computation needs the thickest layer inside
    # the stack at every point: here the second point's exit medium is the thickest.
    with pytest.raises(kelvara.InputError, match=r"treatment\[1\]: .*the exit medium"):
        kelvara.rta("vacuum | silica 50 | silicon {t}", 1.0, params={"t": [0.0, 60.0]}, treatment="dll-substrate")


def test_runs_of_equal_thicknesses_share_a_solver_call_without_changing_a_bit():
    # Thicknesses that change every few points, across the 100 µm limit and
    # with a DLL-substrate run among them: every point equals the stack
    # written out with its values, computed alone.
    stack = "vacuum | silica {t} | silicon {w} | vacuum"
    rng = np.random.default_rng(7)
    count = 700
    t = np.repeat(rng.choice([0.1, 40.0, 150.0], size=count // 7), 7)
    w = np.repeat(rng.choice([50.0, 725.0], size=count // 5), 5)
    wavelength = rng.uniform(1.0, 20.0, count)
    angle = rng.uniform(0.0, 80.0, count)
    for treatment in ("auto", "dll-substrate"):
        got = kelvara.rta(stack, wavelength, angle, params={"t": t, "w": w}, treatment=treatment)
        for i in range(0, count, 23):
            alone = kelvara.rta(f"vacuum | silica {t[i]!r} | silicon {w[i]!r} | vacuum", wavelength[i], angle[i],
                                treatment=treatment)
            assert_bitwise_equal(np.stack(got)[:, i], np.stack(alone))
            assert got.treatment[i] == alone.treatment


def test_data_materials_take_thickness_parameters():
    wavelength = np.array([1.0, 2.5, 5.0])
    got = kelvara.rta("vacuum | tungsten {t} | silica {s} | vacuum", wavelength,
                      params={"t": [[0.005], [0.02]], "s": 1.0})
    for row, t in enumerate((0.005, 0.02)):
        plain = kelvara.rta(f"vacuum | tungsten {t!r} | silica 1 | vacuum", wavelength)
        for g, e in zip(got, plain):
            assert_bitwise_equal(g[row], e)
    # The data's range is checked as for a plain stack.
    with pytest.raises(kelvara.InputError, match="W/Ordal covers"):
        kelvara.rta("vacuum | tungsten {t} | vacuum", 0.3, params={"t": 0.01})


@pytest.mark.parametrize("flaw", [
    '"thickness": 1, "thickness": 2',  # a key given twice: the last value would win
    '"thickness": 1e-400',  # too small for a double: it would be read as 0
])
def test_json_with_parameters_is_refused_as_the_plain_text_is(tmp_path, flaw):
    # Parameters are replaced in the parsed document; the reader must still
    # see the user's own text, so a parameterised file is refused with the
    # message of the same file without parameters.
    text = ('{"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": %s},'
            ' {"material": "nitride", %s}, {"material": "vacuum"}]}')
    plain, with_parameter = tmp_path / "plain.json", tmp_path / "with_parameter.json"
    plain.write_text(text % ("0.1", flaw))
    with_parameter.write_text(text % ('"{t}"', flaw))
    messages = []
    for path, params in ((plain, None), (with_parameter, {"t": 0.1})):
        with pytest.raises(kelvara.InputError) as caught:
            kelvara.rta(str(path), 1.0, params=params)
        messages.append(str(caught.value).replace(path.name, "FILE"))
    assert messages[0] == messages[1]
    assert "malformed JSON" in messages[0]


TUNGSTEN = kelvara.material("tungsten")  # a Material object from the library
# (parametric description, values, the same stack without parameters, polarization)
LIKE_PLAIN_CALLS = [
    ("vacuum | silica {t} | silicon 725 | vacuum", {"t": 0.3}, "vacuum | silica 0.3 | silicon 725 | vacuum",
     ["p", "s", "mean"]),
    ({"layers": [{"material": "vacuum"}, {"material": TUNGSTEN, "thickness": "{t}"}, {"material": "silica"}]},
     {"t": 0.02}, {"layers": [{"material": "vacuum"}, {"material": TUNGSTEN, "thickness": 0.02},
                              {"material": "silica"}]}, "mean"),
    ([{"material": "vacuum"}, {"material": 1.9 + 0.01j, "thickness": "{t}"}, TUNGSTEN],
     {"t": 0.1}, [{"material": "vacuum"}, {"material": 1.9 + 0.01j, "thickness": 0.1}, TUNGSTEN], [["s"], ["p"]]),
]


@pytest.mark.parametrize("description, values, plain, polarization", LIKE_PLAIN_CALLS)
def test_polarization_lists_and_material_objects_work_as_in_plain_calls(description, values, plain, polarization):
    w = np.array([0.7, 1.1, 2.0])
    got = kelvara.rta(description, w, 30.0, params=values, polarization=polarization)
    want = kelvara.rta(plain, w, 30.0, polarization=polarization)
    for a, b in zip(got, want):
        assert_bitwise_equal(a, b)
    got = kelvara.hemispherical(description, w, params=values, polarization=polarization)
    want = kelvara.hemispherical(plain, w, polarization=polarization)
    for a, b in zip(got, want):
        assert_bitwise_equal(a, b)


def test_a_stack_with_material_objects_says_why_it_cannot_travel():
    stack = P.parametric(LIKE_PLAIN_CALLS[1][0])
    with pytest.raises(kelvara.InputError, match="Material objects cannot be sent to another process"):
        pickle.dumps(stack)


def test_emittance_and_pyrometer_take_parameter_values_broadcast_with_temperature():
    stack = "vacuum | silica {t} | doped-silicon 725 donors={nd} | vacuum"
    temperature = np.array([500.0, 900.0, 1300.0])
    values = {"t": [[0.1], [0.4]], "nd": 1e18}  # shape (2, 1) with (3,): (2, 3)
    options = dict(band=(2.0, 8.0), angle=20.0)
    got = kelvara.emittance(stack, temperature, params=values, **options)
    reading = kelvara.pyrometer_reading(stack, temperature, (3.0, 4.0), params=values)
    assert got.emittance.shape == reading.shape == (2, 3)
    for row, t in enumerate((0.1, 0.4)):
        plain = f"vacuum | silica {t} | doped-silicon 725 donors=1e18 | vacuum"
        want = kelvara.emittance(plain, temperature, **options)
        for a, b in zip(got, want):
            assert_bitwise_equal(a[row], b)
        assert_bitwise_equal(reading[row], kelvara.pyrometer_reading(plain, temperature, (3.0, 4.0)))
    # The two oxide thicknesses give different emittances: the values reach the stack.
    assert np.all(got.emittance[0] != got.emittance[1])
    # Readings back to true temperatures, per parameter value.
    back = kelvara.true_temperature(stack, reading, (3.0, 4.0), params=values)
    np.testing.assert_allclose(back, np.broadcast_to(temperature, (2, 3)), atol=1e-3)
