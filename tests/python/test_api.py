"""Vectorised results equal the C API called point by point, bit for bit, and
broadcasting follows numpy's rules."""

import json
import os
import pathlib

import numpy as np
import pytest

import kelvara
from conftest import DISPERSION, DOPED, NITRIDE, SILICA, SILICON, VACUUM, Layers, assert_bitwise_equal

# Each case: a description in one of the accepted forms and the same stack as
# hand-written C API arrays; `carriers` says which doped rows get their free
# carriers from the carrier solver at each temperature (cm^-3, energies 0.045 eV).
WAFER = dict(
    description="vacuum | silica 0.1 | silicon 725 | nitride 0.08 | vacuum",
    layers=Layers([VACUUM, SILICA, SILICON, NITRIDE, VACUUM], [0, 0.1, 725, 0.08, 0]),
)
FILMS = dict(
    description={"layers": [
        {"material": "vacuum"},
        {"material": "dispersion", "n": [0.01, 0, 1.9], "k": [0, 0.001, 0], "thickness": 0.2},
        {"n": 1.45, "thickness": 0.05},
        {"material": "silica", "thickness": 0.5},
        {"material": "silicon", "thickness": 30},
        {"material": "vacuum"},
    ]},
    layers=Layers([VACUUM, DISPERSION, DISPERSION, SILICA, SILICON, VACUUM], [0, 0.2, 0.05, 0.5, 30, 0],
                  n_coefficients=[[0.01, 0, 1.9], [0, 0, 1.45], [0, 0, 0], [0, 0, 0], [0, 0, 0]],
                  k_coefficients=[[0, 0.001, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]]),
)
DOPED_SOLVED = dict(
    description=[{"material": "vacuum"},
                 {"material": "doped-silicon", "donors": 1e19, "thickness": 0.5},
                 {"material": "silicon", "thickness": 300},
                 {"material": "vacuum"}],
    layers=Layers([VACUUM, DOPED, SILICON, VACUUM], [0, 0.5, 300, 0], donors=[1e19, 0, 0]),
    carriers={0: (1e19, 0.0)},
)
DOPED_GIVEN = dict(
    description="vacuum | doped-silicon 2 acceptors=1e18 electrons=100 holes=9e17 | silicon 500 | vacuum",
    layers=Layers([VACUUM, DOPED, SILICON, VACUUM], [0, 2, 500, 0], acceptors=[1e18, 0, 0],
                  electrons=[100, 0, 0], holes=[9e17, 0, 0]),
)
pytestmark = pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")  # nitride beyond its table

CASES = {"wafer": WAFER, "films": FILMS, "doped-solved": DOPED_SOLVED, "doped-given": DOPED_GIVEN}


def layers_at(case, temperature, capi):
    """The case's arrays at one temperature (free carriers solved where asked)."""
    layers = case["layers"]
    for row, (donors, acceptors) in case.get("carriers", {}).items():
        layers.doping[2][row], layers.doping[3][row] = capi.carriers(donors, acceptors, 0.045, 0.045, temperature)
    return layers


def random_points(rng, count):
    return (rng.uniform(0.4, 20.0, count), rng.uniform(0.0, 89.9, count), rng.uniform(250.0, 1200.0, count))


def thick_layers(case, treatment):
    """The layers a treatment of the general solver takes as incoherent: with
    "auto" every inner layer of 100 µm or more."""
    thickness = case["layers"].thickness
    if treatment == "coherent":
        return set()
    return {j for j in range(1, len(thickness) - 1) if thickness[j] >= 100.0}


def expected_rta(case, treatment, w, a, t, polarization, doped, capi):
    layers = layers_at(case, t, capi)
    if treatment == "dll-substrate":
        return capi.rta(layers, w, a, t, polarization, "incoherent", doped)
    return capi.general_rta(layers, thick_layers(case, treatment), w, a, t, polarization, doped)


@pytest.mark.parametrize("treatment", ["coherent", "auto", "dll-substrate"])
@pytest.mark.parametrize("name", list(CASES))
def test_rta_equals_c_api_point_by_point(name, treatment, capi, rng):
    case = CASES[name]
    wavelength, angle, temperature = random_points(rng, 300)
    # Large enough to run on several threads where there are several cores.
    assert kelvara._kelvara.thread_count(wavelength.size) > 1 or os.cpu_count() == 1
    doped = "doped" in name
    for polarization in ("p", "s", "mean"):
        result = kelvara.rta(case["description"], wavelength, angle, temperature, polarization, treatment)
        expected = np.array([expected_rta(case, treatment, w, a, t, polarization, doped, capi)
                             for w, a, t in zip(wavelength, angle, temperature)])
        assert_bitwise_equal(np.stack(result, axis=-1), expected)


@pytest.mark.parametrize("name, treatment, tolerance", [
    ("wafer", "auto", 1e-8), ("wafer", "dll-substrate", 1e-8), ("films", "coherent", 1e-8),
    ("doped-solved", "coherent", 1e-8), ("doped-solved", "auto", 1e-8), ("doped-solved", "dll-substrate", 1e-8),
    # A tightened angular tolerance reaches the C API call.
    ("wafer", "auto", 1e-12), ("doped-solved", "coherent", 1e-13)])
def test_hemispherical_equals_c_api(name, treatment, tolerance, capi, rng):
    case = CASES[name]
    doped = "doped" in name
    wavelength, _, temperature = random_points(rng, 12)
    result = kelvara.hemispherical(case["description"], wavelength, temperature, "mean", treatment,
                                   angle_tolerance=tolerance)
    if treatment == "dll-substrate":
        expected = np.array([capi.hemispherical(layers_at(case, t, capi), w, t, "mean", "incoherent")
                             for w, t in zip(wavelength, temperature)])
    else:
        expected = np.array([capi.general_hemi(layers_at(case, t, capi), thick_layers(case, treatment), w, t, "mean",
                                               doped, tolerance)
                             for w, t in zip(wavelength, temperature)])
    assert_bitwise_equal(np.stack(result, axis=-1), expected)


def test_tighter_angle_tolerance_stays_within_the_default():
    stack = "vacuum | silica 3000 | silicon 725 | vacuum"
    wavelength = np.linspace(2.0, 24.0, 45)
    default = kelvara.hemispherical(stack, wavelength, 1300.0)
    tight = kelvara.hemispherical(stack, wavelength, 1300.0, angle_tolerance=1e-12)
    difference = np.abs(np.stack(default) - np.stack(tight))
    assert difference.max() < 1e-8 and difference.max() > 0.0
    # The emittance integral takes it through to every wavelength.
    e_default = kelvara.emittance(stack, 1300.0, band=(2.0, 24.0), hemispherical=True, tolerance=1e-9)
    e_tight = kelvara.emittance(stack, 1300.0, band=(2.0, 24.0), hemispherical=True, tolerance=1e-9,
                                angle_tolerance=1e-12)
    assert abs(e_default.emittance - e_tight.emittance) < 1e-8


@pytest.mark.parametrize("tolerance, message", [
    (1e-14, "must be at least 1e-13, the floor the angular quadrature can reach (got 1e-14)"),
    (0.0, "must be at least 1e-13"), (-1.0, "must be at least 1e-13"),
    (1e-6, "must be at most the default 1e-08"), (float("nan"), "must be a number")])
def test_angle_tolerance_outside_its_bounds_is_refused(tolerance, message):
    stack = "vacuum | silica 3000 | vacuum"
    with pytest.raises(kelvara.InputError, match="angle_tolerance") as caught:
        kelvara.hemispherical(stack, 9.0, angle_tolerance=tolerance)
    assert message in str(caught.value)
    with pytest.raises(kelvara.InputError, match=message.replace("(", r"\(").replace(")", r"\)")):
        kelvara.emittance(stack, 300.0, hemispherical=True, angle_tolerance=tolerance)
    with pytest.raises(kelvara.InputError, match="not taken with params"):
        kelvara.hemispherical("vacuum | silica {d} | vacuum", 9.0, params={"d": [3000.0]}, angle_tolerance=1e-12)


def test_nk_equals_c_api(capi, rng):
    wavelength, _, temperature = random_points(rng, 200)
    lib = capi.lib

    def doped(w, t):
        electrons, holes = capi.carriers(3e18, 1e16, 0.045, 0.045, t)
        return capi.doped_silicon_index(w, t, 3e18, 1e16, electrons * 1e6, holes * 1e6)

    table = {
        "silicon": lambda w, t: (lib.kelvara_silicon_n(t, w), lib.kelvara_silicon_k(t, w)),
        "silica": lambda w, t: (lib.kelvara_silica_n(w), lib.kelvara_silica_k(w)),
        "nitride": lambda w, t: (lib.kelvara_nitride_n(w), lib.kelvara_nitride_k(w)),
        "vacuum": lambda w, t: (1.0, 0.0),
        "dispersion n=0.01,-0.2,3 k=0,0.001,0": lambda w, t: ((w * 0.01 + -0.2) * w + 3, (w * 0 + 0.001) * w + 0),
        "doped-silicon donors=3e18 acceptors=1e16": doped,
    }
    for material, reference in table.items():
        result = kelvara.nk(material, wavelength, temperature)
        expected = np.array([reference(w, t) for w, t in zip(wavelength, temperature)])
        assert_bitwise_equal(np.stack(result, axis=-1), expected)


def test_carriers_equal_c_api(capi, rng):
    count = 100
    donors = 10.0 ** rng.uniform(10, 20, count)
    acceptors = np.where(rng.random(count) < 0.5, 0.0, 10.0 ** rng.uniform(10, 20, count))
    temperature = rng.uniform(200, 1300, count)
    donor_energy = rng.uniform(0.03, 0.06, count)
    result = kelvara.carriers(donors, acceptors, temperature, donor_energy=donor_energy, acceptor_energy=0.045)
    expected = np.array([capi.carriers(nd, na, ed, 0.045, t)
                         for nd, na, ed, t in zip(donors, acceptors, donor_energy, temperature)])
    assert_bitwise_equal(np.stack(result, axis=-1), expected)


def test_vectorised_equals_scalar_calls(rng):
    """Every function: an array call equals the loop of scalar calls."""
    wavelength, angle, temperature = random_points(rng, 40)
    stack = DOPED_SOLVED["description"]
    calls = [
        (lambda w, a, t: kelvara.rta(stack, w, a, t, "s")),
        (lambda w, a, t: kelvara.hemispherical(stack, w, t)),
        (lambda w, a, t: kelvara.nk("doped-silicon donors=1e18", w, t)),
        (lambda w, a, t: kelvara.carriers(w * 1e18, 1e15, t)),
    ]
    for call in calls:
        vectorised = call(wavelength, angle, temperature)
        scalars = [call(w, a, t) for w, a, t in zip(wavelength, angle, temperature)]
        assert all(isinstance(value, np.float64) for value in scalars[0])
        assert_bitwise_equal(np.stack(vectorised, axis=-1), np.array(scalars))


@pytest.mark.parametrize("shapes, expected", [
    (((), (), ()), ()),
    (((7,), (), ()), (7,)),
    (((4,), (3, 1), ()), (3, 4)),
    (((4,), (1, 3, 1), (2, 1, 1)), (2, 3, 4)),
    (((1, 5), (5,), (1,)), (1, 5)),
    (((0,), (), ()), (0,)),
    (((0,), (3, 1), ()), (3, 0)),
])
def test_broadcast_shapes(shapes, expected):
    stack = WAFER["description"]
    w_shape, a_shape, t_shape = shapes
    wavelength = np.linspace(1.0, 15.0, int(np.prod(w_shape))).reshape(w_shape)
    angle = np.linspace(0.0, 80.0, int(np.prod(a_shape))).reshape(a_shape)
    temperature = np.linspace(300.0, 900.0, int(np.prod(t_shape))).reshape(t_shape)
    rta = kelvara.rta(stack, wavelength, angle, temperature)
    for array in rta:
        assert np.shape(array) == expected
        assert isinstance(array, np.float64 if expected == () else np.ndarray)
    # Every element is the scalar result at its broadcast inputs.
    w, a, t = np.broadcast_arrays(wavelength, angle, temperature)
    for index in np.ndindex(expected):
        scalar = kelvara.rta(stack, w[index], a[index], t[index])
        assert_bitwise_equal([array[index] for array in rta], list(scalar))


def test_hemispherical_nk_carriers_broadcast():
    wavelength = np.array([2.0, 5.0, 10.0])
    temperature = np.array([[300.0], [600.0]])
    assert [np.shape(a) for a in kelvara.hemispherical(WAFER["description"], wavelength, temperature)] == [(2, 3)] * 2
    assert [np.shape(a) for a in kelvara.nk("silicon", wavelength, temperature)] == [(2, 3)] * 2
    shape = np.shape(kelvara.carriers(np.array([1e15, 1e16, 1e17]), [[0.0], [1e15]], 300.0, [[[0.04]], [[0.05]]]).n)
    assert shape == (2, 2, 3)


def test_input_array_kinds_give_the_same_numbers():
    """Lists, integers, float32, strided and Fortran-ordered arrays are read
    as the float64 values they hold."""
    stack = FILMS["description"]
    grid = np.linspace(1.0, 12.0, 24).reshape(4, 6)
    reference = kelvara.rta(stack, grid, 30.0)
    fortran = np.asfortranarray(grid)
    strided = np.linspace(1.0, 12.0, 48)[::2].reshape(4, 6)
    strided_expected = kelvara.rta(stack, np.ascontiguousarray(strided), 30.0)
    assert_bitwise_equal(kelvara.rta(stack, fortran, 30.0).R, reference.R)
    assert_bitwise_equal(kelvara.rta(stack, grid.tolist(), 30).R, reference.R)
    assert_bitwise_equal(kelvara.rta(stack, strided, 30.0).T, strided_expected.T)
    assert_bitwise_equal(kelvara.rta(stack, grid.T, 30.0).A, reference.A.T)
    single = np.float32([1.5, 7.25])
    assert_bitwise_equal(kelvara.rta(stack, single, 30).R, kelvara.rta(stack, single.astype(np.float64), 30.0).R)
    assert_bitwise_equal(kelvara.rta(stack, np.array([2, 5]), 30).R, kelvara.rta(stack, [2.0, 5.0], 30.0).R)


def test_stack_forms_are_equivalent(tmp_path):
    """Dict, list of layers, JSON file (str and Path), one-line form and Stack
    describe the same stack."""
    layers = [{"material": "vacuum"}, {"material": "silica", "thickness": 0.1},
              {"material": "doped-silicon", "donors": 1e19, "thickness": 725}, {"material": "vacuum"}]
    path = tmp_path / "wafer.json"
    path.write_text(json.dumps({"name": "oxidised doped wafer", "layers": layers}))
    forms = [
        {"layers": layers},
        layers,
        tuple(layers),
        str(path),
        pathlib.Path(path),
        "vacuum | silica 0.1 | doped-silicon 725 donors=1e19 | vacuum",
        kelvara.stack(layers),
    ]
    wavelength = np.linspace(0.5, 20.0, 50)
    reference = kelvara.rta(forms[0], wavelength, 20.0, 500.0)
    for form in forms[1:]:
        assert_bitwise_equal(np.stack(kelvara.rta(form, wavelength, 20.0, 500.0)), np.stack(reference))
    named = kelvara.stack(path)
    assert named.name == "oxidised doped wafer"
    assert len(named) == 4 and [layer.material for layer in named.layers] == [
        "vacuum", "silica", "doped-silicon", "vacuum"]
    assert named.source == str(path)
    # Written back as JSON and read through a Python dict: the same stack.
    assert kelvara.stack(json.loads(named.to_json())).to_json() == named.to_json()


def test_auto_treatment_depends_on_the_stack_alone():
    # A point's result must not depend on the other points of the call: a
    # 725 µm wafer at 1.5 µm is incoherent alone and next to 80 µm.
    wafer = "vacuum | silicon 725 | vacuum"
    alone = kelvara.rta(wafer, 1.5)
    together = kelvara.rta(wafer, [1.5, 80.0])
    assert alone.treatment == together.treatment == "incoherent layer 1"
    assert_bitwise_equal(np.stack(alone), np.stack(together)[:, 0])
    assert kelvara.hemispherical(wafer, 2.0).treatment == "incoherent layer 1"
    # A 50 µm layer is a film: coherent at every wavelength.
    film = "vacuum | silicon 50 | vacuum"
    assert kelvara.treatment_for(film) == kelvara.treatment_for(film, [1.0, 5.1]) == "coherent"
    assert kelvara.treatment_for(film, 9.0, "incoherent") == "incoherent layer 1"
    assert kelvara.treatment_for(film, 9.0, "dll-substrate") == "dll-substrate layer 1"
    assert kelvara.treatment_for("vacuum | silicon 100 | vacuum") == "incoherent layer 1"
    # Every thick layer, not only the thickest.
    assert kelvara.treatment_for("vacuum | silica 100 | silicon 725 | vacuum") == "incoherent layers 1, 2"
    assert kelvara.INCOHERENT_THICKNESS_UM == 100.0
    result = kelvara.rta(film, np.array([1.0, 5.1]))
    assert result.treatment == "coherent"
    assert_bitwise_equal(np.stack(result), np.stack(kelvara.rta(film, np.array([1.0, 5.1]), treatment="coherent")))
    # Still a tuple of three arrays.
    R, T, A = result
    assert result._fields == ("R", "T", "A") and len(result) == 3


def test_polarization_lists_broadcast_like_the_numeric_arguments():
    stack = "vacuum | silica 0.1 | silicon 725 | vacuum"
    wavelength = np.array([1.0, 2.0, 5.0])
    both = kelvara.rta(stack, wavelength, angle=45.0, polarization=[["p"], ["s"], ["mean"]])
    assert both.R.shape == (3, 3) and both.treatment == "incoherent layer 2"
    for row, name in enumerate(("p", "s", "mean")):
        assert_bitwise_equal(np.stack(both)[:, row], np.stack(kelvara.rta(stack, wavelength, 45.0,
                                                                          polarization=name)))
    # Element by element, mixed, as for any broadcast argument.
    mixed = kelvara.hemispherical(stack, wavelength, polarization=["s", "p", "s"])
    assert_bitwise_equal(mixed.absorptance[[0, 2]],
                         kelvara.hemispherical(stack, wavelength[[0, 2]], polarization="s").absorptance)
    assert mixed.absorptance[1] == kelvara.hemispherical(stack, 2.0, polarization="p").absorptance
