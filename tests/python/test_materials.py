"""Materials from data through the Python package: R, T, A of stacks with
tabulated metals against an independent transfer-matrix computation in numpy
on the same n and k, the Material object, and the forms a stack takes."""

import numpy as np
import pytest

import kelvara


def _tmm(indices, thicknesses, wavelength, angle_deg, polarization):
    """R, T of a coherent stack by characteristic matrices (Born & Wolf):
    indices N = n + ik of every medium, thicknesses (µm) of the inner layers,
    T referred to the Poynting flux along the normal in the exit medium."""
    N = np.asarray(indices, dtype=complex)
    sin0 = np.sin(np.radians(angle_deg)) * N[0]
    cos = np.sqrt(1 - (sin0 / N) ** 2 + 0j)
    cos = np.where(cos.imag < 0, -cos, cos)  # decaying root in absorbing media
    eta = N * cos if polarization == "s" else N / cos
    M = np.eye(2, dtype=complex)
    for j, d in enumerate(thicknesses, start=1):
        delta = 2 * np.pi * N[j] * cos[j] * d / wavelength
        M = M @ np.array([[np.cos(delta), -1j * np.sin(delta) / eta[j]], [-1j * eta[j] * np.sin(delta), np.cos(delta)]])
    B, C = M @ np.array([1, eta[-1]])
    r = (eta[0] * B - C) / (eta[0] * B + C)
    t = 2 * eta[0] / (eta[0] * B + C)
    R = abs(r) ** 2
    if polarization == "s":
        T = abs(t) ** 2 * (N[-1] * cos[-1]).real / (N[0] * cos[0]).real
    else:  # the p admittance is N/cos, the flux ratio uses N cos*
        T = abs(t) ** 2 * (N[-1] * np.conj(cos[-1])).real / (N[0] * np.conj(cos[0])).real * abs(cos[0] / cos[-1]) ** 2
    return R, T


def _index(material, wavelength, temperature=300.0):
    value = kelvara.nk(material, wavelength, temperature)
    return complex(value.n, value.k)


@pytest.mark.parametrize("polarization", ["s", "p"])
@pytest.mark.parametrize("angle", [0.0, 35.0, 70.0])
@pytest.mark.parametrize("case", [
    ("W/Ordal", 0.1, "silicon", [0.8, 1.3, 2.5, 6.0, 11.0]),     # 100 nm tungsten on a silicon half-space
    ("Al/Rakic", 0.12, "vacuum", [0.3, 0.55, 1.0, 4.0, 15.0]),   # free-standing aluminium mirror film
    ("Au/Johnson", 0.02, "Si/Franta", [0.4, 0.7, 1.2, 1.9]),     # thin gold on tabulated silicon
])
def test_coherent_rta_matches_an_independent_transfer_matrix(case, angle, polarization):
    film, thickness, exit_medium, wavelengths = case
    stack = f"vacuum | {film} {thickness} | {exit_medium}"
    result = kelvara.rta(stack, wavelengths, angle=angle, polarization=polarization, treatment="coherent")
    for i, w in enumerate(wavelengths):
        R, T = _tmm([1.0, _index(film, w), _index(exit_medium, w)], [thickness], w, angle, polarization)
        assert result.R[i] == pytest.approx(R, abs=1e-12)
        assert result.T[i] == pytest.approx(T, abs=1e-12)
        assert result.A[i] == pytest.approx(1 - R - T, abs=1e-12)


@pytest.mark.parametrize("case", [
    ("W/Ordal", 0.1, "silicon", 725.0, [1.2, 2.0, 5.0, 9.0]),      # tungsten film on a silicon wafer
    ("Al/Rakic", 0.05, "silica", 500.0, [0.5, 1.0, 3.0]),          # semitransparent aluminium on glass
])
def test_incoherent_rta_matches_an_independent_power_sum(case):
    """Normal incidence: coherent film on the front of an incoherent
    substrate, powers summed over the passes through the substrate, as the
    DLL's thick-substrate computation takes it."""
    film, thickness, substrate, depth, wavelengths = case
    stack = f"vacuum | {film} {thickness} | {substrate} {depth} | vacuum"
    result = kelvara.rta(stack, wavelengths, treatment="dll-substrate")
    for i, w in enumerate(wavelengths):
        Nf, Ns = _index(film, w), _index(substrate, w)
        # The substrate bounds the film stacks with its real index; its
        # absorption acts through the single-pass transmissivity alone.
        ns = Ns.real
        Rf, Tf = _tmm([1.0, Nf, ns], [thickness], w, 0.0, "s")          # front film, from vacuum
        Rf_back, _ = _tmm([ns, Nf, 1.0], [thickness], w, 0.0, "s")       # front film, from the substrate
        Rb, Tb = _tmm([ns, 1.0], [], w, 0.0, "s")                        # bare back face
        tau = np.exp(-4 * np.pi * Ns.imag * depth / w)                   # one pass through the substrate
        denominator = 1 - Rf_back * Rb * tau ** 2
        # Out through the front film again with the transmittance it has
        # going in (reciprocity of the film's transmittance).
        R = Rf + Tf * Tf * Rb * tau ** 2 / denominator
        T = Tf * tau * Tb / denominator
        assert result.R[i] == pytest.approx(R, abs=1e-12)
        assert result.T[i] == pytest.approx(T, abs=1e-12)


def test_material_object():
    w = kelvara.material("tungsten")
    assert w.name == "W/Ordal"
    assert w.range == (0.667, 200.0)
    assert "Ordal" in w.reference
    points = w.breakpoints()
    assert points[0] == 0.667 and points[-1] == 200.0 and np.all(np.diff(points) > 0)
    values = w.nk([[1.0], [2.0]], temperature=[300.0, 400.0])
    assert values.n.shape == (2, 2)
    with pytest.raises(kelvara.InputError, match=r"material W/Ordal covers 0.667-200 µm; asked for 0.5 µm"):
        w.nk(0.5)
    with pytest.warns(kelvara.KelvaraWarning, match="extrapolation"):
        held = w.nk(0.5, extrapolate="hold")
    assert held.n == w.nk(0.667).n
    series = kelvara.material("Si/Franta")
    assert series.temperature_range == (10.0, 500.0)
    table = kelvara.Material.from_table([1.0, 2.0], [3.0, 3.2], [1e-3, 1e-5])
    assert table.nk(2.0).k == 1e-5
    assert table.nk(1.5).k == pytest.approx(1e-4, rel=1e-12)   # k in the logarithm
    assert kelvara.material(3.9 + 0.02j).nk(5.0) == (3.9, 0.02)


def test_stacks_take_materials_names_and_complex_indices():
    # Au/Johnson at its own nodes, given again as a table: the same optics.
    wavelengths = [0.5, 0.6, 0.7]
    gold = kelvara.nk("Au/Johnson", wavelengths)
    table = kelvara.Material.from_table(wavelengths, gold.n, gold.k)
    by_name = kelvara.rta("vacuum | Au/Johnson 0.03 | dispersion 1 n=3.9 k=0.02 | vacuum", [0.5, 0.6, 0.7])
    by_object = kelvara.rta([{"material": "vacuum"}, {"material": table, "thickness": 0.03},
                             {"material": 3.9 + 0.02j, "thickness": 1}, {"material": "air"}], [0.5, 0.6, 0.7])
    np.testing.assert_array_equal(by_name.R, by_object.R)
    np.testing.assert_array_equal(by_name.T, by_object.T)
    with pytest.raises(kelvara.InputError, match='did you mean "silicon"'):
        kelvara.rta("vacuum | silcon 1 | vacuum", 1.0)


def _incoherent(indices, thicknesses, substrate, wavelength, angle_deg, polarization):
    """R, T of a stack with an incoherent substrate (index `substrate` in
    `indices`) by summing the passes through it: the film stacks on either
    side see the substrate's real index, its k acts through the single-pass
    transmissivity along the refracted ray. Transparent incidence medium."""
    N = list(indices)
    d = list(thicknesses)  # every layer, the two ends 0
    ns = N[substrate].real
    sin_s = N[0].real * np.sin(np.radians(angle_deg)) / ns
    if abs(sin_s) >= 1:
        Rf, _ = _tmm(N[:substrate] + [ns], d[1:substrate], wavelength, angle_deg, polarization)
        return Rf, 0.0
    theta_s = np.degrees(np.arcsin(sin_s))
    front = N[:substrate] + [ns]
    Rf, Tf = _tmm(front, d[1:substrate], wavelength, angle_deg, polarization)
    Rf_back, _ = _tmm(front[::-1], d[1:substrate][::-1], wavelength, theta_s, polarization)
    Rb, Tb = _tmm([ns] + N[substrate + 1:], d[substrate + 1:-1], wavelength, theta_s, polarization)
    tau = np.exp(-4 * np.pi * N[substrate].imag * d[substrate] / (wavelength * np.cos(np.radians(theta_s))))
    D = 1 - tau ** 2 * Rb * Rf_back
    return Rf + Tf ** 2 * tau ** 2 * Rb / D, Tb * Tf * tau / D


# Data materials as the incidence medium: light arriving through glass (the
# Malitson formula page of fused silica, k = 0), at angles that include total
# internal reflection at a back face into vacuum.
INCIDENCE_CASES = [
    # (stack, substrate layer or None, wavelengths)
    ("SiO2/Malitson | W/Ordal 0.1 | silicon", None, [0.8, 1.3, 2.5, 6.0]),
    ("SiO2/Malitson | Al/Rakic 0.02 | nitride 0.1 | vacuum", None, [0.5, 1.0, 2.0]),
    ("SiO2/Malitson | Au/Olmon-sc 0.01 | Si/Franta 300 | W/Ordal 0.05 | vacuum", 2, [1.2, 2.0, 4.0]),
]


def _expected(stack, substrate, w, angle, polarization):
    layers = [part.split() for part in stack.split("|")]
    indices = [_index(layer[0], w) for layer in layers]
    thicknesses = [float(layer[1]) if len(layer) > 1 else 0.0 for layer in layers]
    if substrate is None:
        return _tmm(indices, thicknesses[1:-1], w, angle, polarization)
    return _incoherent(indices, thicknesses, substrate, w, angle, polarization)


def _hemispherical_integral(stack, w, polarization):
    """The coherent stack's hemispherical absorptance and 1 - R as integrals
    over u = sin^2(theta) of the incidence medium, split where a layer's
    normal wave-vector component can vanish (n0^2 u = Re(N_j^2))."""
    from scipy.integrate import quad
    layers = [part.split() for part in stack.split("|")]
    indices = [_index(layer[0], w) for layer in layers]
    n0 = indices[0].real
    splits = sorted({(N * N).real / n0 ** 2 for N in indices[1:] if 0 < (N * N).real / n0 ** 2 < 1})

    def value(u, quantity):
        angle = np.degrees(np.arcsin(np.sqrt(u)))
        R, T = _expected(stack, None, w, angle, polarization)
        return 1 - R - T if quantity == "A" else 1 - R

    return tuple(quad(value, 0.0, 1.0, args=(q,), points=splits or None, epsabs=1e-12, epsrel=1e-12, limit=400)[0]
                 for q in ("A", "O"))


@pytest.mark.parametrize("stack, substrate, wavelengths", INCIDENCE_CASES)
def test_data_incidence_medium_matches_an_independent_computation(stack, substrate, wavelengths):
    treatment = "coherent" if substrate is None else "dll-substrate"
    for polarization in ["s", "p"]:
        for angle in [0.0, 35.0, 70.0]:
            result = kelvara.rta(stack, wavelengths, angle=angle, polarization=polarization, treatment=treatment)
            for i, w in enumerate(wavelengths):
                R, T = _expected(stack, substrate, w, angle, polarization)
                assert result.R[i] == pytest.approx(R, abs=1e-12)
                assert result.T[i] == pytest.approx(T, abs=1e-12)
        absorptance, one_minus_r = kelvara.hemispherical(stack, wavelengths, polarization=polarization,
                                                         treatment=treatment)
        if substrate is None:
            # The general solver integrates adaptively to 1e-8 (absolute).
            for i, w in enumerate(wavelengths):
                expected_a, expected_one_minus_r = _hemispherical_integral(stack, w, polarization)
                assert absorptance[i] == pytest.approx(expected_a, abs=2e-8)
                assert one_minus_r[i] == pytest.approx(expected_one_minus_r, abs=2e-8)
            continue
        # The DLL's rule: 180 angles 0.1 .. 89.6 deg, weights sin cos, times
        # the step in radians counted twice (pi/180).
        angles = 0.1 + 0.5 * np.arange(180)
        weights = np.sin(np.radians(angles)) * np.cos(np.radians(angles)) * np.pi / 180
        for i, w in enumerate(wavelengths):
            RT = np.array([_expected(stack, substrate, w, a, polarization) for a in angles])
            assert absorptance[i] == pytest.approx(np.sum(weights * (1 - RT[:, 0] - RT[:, 1])), abs=1e-12)
            assert one_minus_r[i] == pytest.approx(np.sum(weights * (1 - RT[:, 0])), abs=1e-12)
