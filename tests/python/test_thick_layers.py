"""Thick and absorbing layers through the package: the regression table of the
cases the DLL's thick-substrate computation gets wrong, each against the
independent reference (reference_tmm.py) on the optical constants the library
gives; the dll-substrate treatment reproducing the C API's thick-substrate
numbers (here and, for the command-line tool, in tests/cli/test_dll_substrate.py);
per-layer coherence in every stack form.

The values the DLL's computation gives for the table (the default before the
general solver) are in docs/windows-dll.md; here they only show that the rows
are the ones where the two computations part.
"""

import json
import pathlib

import numpy as np
import pytest
from scipy.integrate import quad

import kelvara
from conftest import SILICA, SILICON, VACUUM, Layers, assert_bitwise_equal
from reference_tmm import rta as reference_rta

pytestmark = pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")  # heavy doping, nitride beyond its table

EXAMPLES = pathlib.Path(__file__).parents[2] / "examples"
DOPED_WAFER = "vacuum | doped-silicon 725 donors=1e20 | vacuum"


def indices_of(stack, wavelength, temperature):
    """Complex index of every layer as the library gives it."""
    values = []
    for layer in kelvara.stack(stack).layers:
        n, k = kelvara.nk(layer, wavelength, temperature)
        values.append(complex(float(n), float(k)))
    return values


def coherence_of(stack, treatment="auto"):
    """'i' for the layers the treatment takes as thick, from its name."""
    used = kelvara.treatment_for(stack, treatment=treatment)
    thick = set()
    if used != "coherent":
        thick = {int(part) for part in used.split(" ", 2)[2].replace(",", " ").split()}
    return ["i" if j in thick else "c" for j in range(len(kelvara.stack(stack).layers))]


def reference(stack, wavelength, temperature, angle=0.0, polarization="mean"):
    layers = kelvara.stack(stack).layers
    return reference_rta(indices_of(stack, wavelength, temperature), [layer.thickness for layer in layers],
                         coherence_of(stack), wavelength, angle, polarization)


# (stack, wavelength µm, temperature K, quantity, DLL's value): the rows of
# directional values, normal incidence, mean polarization.
DIRECTIONAL = [
    ("vacuum | silica 3000 | vacuum", 9.0, 300.0, "A", 0.921),
    ("vacuum | silica 3000 | vacuum", 20.0, 300.0, "A", 0.959),
    (DOPED_WAFER, 20.0, 300.0, "A", 0.881),
    ("vacuum | silicon 725 | vacuum", 20.0, 1300.0, "A", 0.681),
    ("vacuum | silica 100 | silicon 725 | vacuum", 1.000, 300.0, "R", 0.30),
    ("vacuum | silica 100 | silicon 725 | vacuum", 1.002, 300.0, "R", 0.06),
]


@pytest.mark.parametrize("stack, wavelength, temperature, quantity, dll", DIRECTIONAL)
def test_directional_rows_equal_the_independent_reference(stack, wavelength, temperature, quantity, dll):
    got = kelvara.rta(stack, wavelength, 0.0, temperature)
    R, T, A = reference(stack, wavelength, temperature)
    assert float(got.R) == pytest.approx(R, abs=1e-12)
    assert float(got.T) == pytest.approx(T, abs=1e-12)
    assert float(got.A) == pytest.approx(A, abs=1e-12)
    # The DLL's computation gives what the table says it gives, far off.
    old = kelvara.rta(stack, wavelength, 0.0, temperature, treatment="dll-substrate")
    assert float(getattr(old, quantity)) == pytest.approx(dll, abs=5e-3)
    assert abs(float(getattr(got, quantity)) - dll) > 0.1


def test_window_and_wafer_are_both_thick_and_free_of_fringes():
    stack = "vacuum | silica 100 | silicon 725 | vacuum"
    assert kelvara.treatment_for(stack) == "incoherent layers 1, 2"
    wavelength = np.linspace(1.0, 1.002, 21)
    R = kelvara.rta(stack, wavelength).R
    # Without fringes R follows the slowly varying Fresnel terms: no step
    # between neighbouring wavelengths of more than a few 1e-5.
    assert np.max(np.abs(np.diff(R))) < 1e-4
    assert np.ptp(R) < 1e-3


def _hemispherical_reference(stack, wavelength, temperature):
    """Absorptance integrated over u = sin^2(theta) (weight 2 sin cos dtheta),
    split where a layer's normal wave-vector component can vanish."""
    indices = indices_of(stack, wavelength, temperature)
    layers = kelvara.stack(stack).layers
    thickness = [layer.thickness for layer in layers]
    coherence = coherence_of(stack)
    n0 = indices[0].real
    splits = sorted({(N * N).real / n0**2 for N in indices[1:] if 0 < (N * N).real / n0**2 < 1})

    def absorptance(u):
        angle = np.degrees(np.arcsin(np.sqrt(u)))
        return float(reference_rta(indices, thickness, coherence, wavelength, angle, "mean")[2])

    return quad(absorptance, 0.0, 1.0, points=splits or None, epsabs=1e-11, epsrel=1e-11, limit=400)[0]


def test_hemispherical_row_of_the_oxidised_wafer():
    stack = str(EXAMPLES / "oxidised-wafer.json")
    got = kelvara.hemispherical(stack, 24.0, 1300.0)
    # The general solver integrates to 1e-8 absolute.
    assert float(got.absorptance) == pytest.approx(_hemispherical_reference(stack, 24.0, 1300.0), abs=2e-8)
    assert float(kelvara.hemispherical(stack, 24.0, 1300.0, treatment="dll-substrate").absorptance) == \
        pytest.approx(0.660, abs=5e-4)


def test_total_normal_emittance_of_the_heavily_doped_wafer():
    # Opaque wherever the blackbody carries power: the Planck-weighted mean of
    # 1 - R of its surface over the covered 0.4-25 µm (renormalised there).
    low, high = 0.4, 25.0
    c2 = 14387.768775  # second radiation constant, µm K
    temperature = 300.0

    def planck(w):
        return w**-5 / np.expm1(c2 / (w * temperature))

    def weighted(w):
        return planck(w) * float(reference(DOPED_WAFER, w, temperature)[2])

    breaks = list(np.geomspace(low, high, 12)[1:-1])
    expected = quad(weighted, low, high, points=breaks, epsabs=1e-16, epsrel=1e-9, limit=500)[0] / \
        quad(planck, low, high, epsabs=1e-16, epsrel=1e-11, limit=500)[0]
    got = kelvara.emittance(DOPED_WAFER, temperature, tolerance=1e-7)
    assert float(got.emittance) == pytest.approx(expected, abs=1e-6)
    assert float(got.emittance) == pytest.approx(0.730, abs=5e-4)
    old = kelvara.emittance(DOPED_WAFER, temperature, treatment="dll-substrate")
    assert float(old.emittance) == pytest.approx(0.813, abs=5e-4)


def test_dll_substrate_reproduces_the_c_api_bit_for_bit(capi):
    line = "vacuum | silica 0.1 | silicon 725 | vacuum"
    w, a, t = np.meshgrid([1.0, 4.5, 9.0, 20.0], [0.0, 40.0], [300.0, 1300.0], indexing="ij")
    got = kelvara.rta(line, w, a, t, treatment="dll-substrate")
    assert got.treatment == "dll-substrate layer 2"
    layers = Layers([VACUUM, SILICA, SILICON, VACUUM], [0, 0.1, 725, 0])
    expected = [capi.rta(layers, *point, "mean", "incoherent", False) for point in zip(w.ravel(), a.ravel(), t.ravel())]
    assert_bitwise_equal(np.stack(got, axis=-1).reshape(-1, 3), np.array(expected))
    hemi = kelvara.hemispherical(line, w[:, 0, :], t[:, 0, :], treatment="dll-substrate")
    points = zip(w[:, 0, :].ravel(), t[:, 0, :].ravel())
    expected = [capi.hemispherical(layers, *point, "mean", "incoherent") for point in points]
    assert_bitwise_equal(np.stack(hemi, axis=-1).reshape(-1, 2), np.array(expected))


def test_coherence_per_layer_in_every_stack_form():
    line = "vacuum | silica 3000 coherent | silicon 30 incoherent | vacuum"
    document = {"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 3000, "coherence": "coherent"},
                           {"material": "silicon", "thickness": 30, "coherence": "incoherent"},
                           {"material": "vacuum"}]}
    forms = [line, document, document["layers"]]
    for form in forms:
        stack = kelvara.stack(form)
        assert [layer.coherence for layer in stack.layers] == ["auto", "coherent", "incoherent", "auto"]
        assert kelvara.treatment_for(form) == "incoherent layer 2"
    # The forced layers reach the solver: the same bits from every form, and
    # the reference with that coherence.
    w = np.array([2.0, 7.5, 9.0])
    results = [np.stack(kelvara.rta(form, w, 30.0)) for form in forms]
    for other in results[1:]:
        assert_bitwise_equal(other, results[0])
    for i, wavelength in enumerate(w):
        R, T, A = reference_rta(indices_of(line, wavelength, 300.0), [0, 3000, 30, 0], "ccic", wavelength, 30.0,
                                "mean")
        assert results[0][:, i] == pytest.approx([R, T, A], abs=1e-12)
    # Read back from the written forms.
    assert kelvara.stack(line).to_line() == line
    assert json.loads(kelvara.stack(line).to_json())["layers"][1]["coherence"] == "coherent"


@pytest.mark.parametrize("form, words", [
    ("vacuum | silica 3000 incoherant | vacuum", ['unexpected "incoherant"', "[coherent|incoherent]"]),
    ({"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 3000, "coherence": "thick"},
                 {"material": "vacuum"}]}, ['field "coherence"', 'must be "coherent"', 'got "thick"']),
    ([{"material": "vacuum", "coherence": "incoherent"}, {"material": "silica", "thickness": 3000},
      {"material": "vacuum"}], ["layer 0", "semi-infinite"]),
])
def test_bad_coherence_is_an_input_error_naming_the_layer(form, words):
    with pytest.raises(kelvara.InputError) as caught:
        kelvara.rta(form, 1.0)
    for word in words:
        assert word in str(caught.value)


def test_dll_substrate_refuses_a_layer_it_cannot_honour():
    with pytest.raises(kelvara.InputError, match="given incoherent, but the dll-substrate treatment takes only the "
                                                 "thickest layer"):
        kelvara.rta("vacuum | silica 100 incoherent | silicon 725 | vacuum", 1.0, treatment="dll-substrate")
    with pytest.raises(kelvara.InputError, match='treatment.*"dll-substrate"'):
        kelvara.rta("vacuum | silicon 725 | vacuum", 1.0, treatment="dll")
