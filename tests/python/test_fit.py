"""Fitting stack parameters to spectra: recovery from noisy synthetic data."""

from pathlib import Path

import numpy as np
import pytest

import kelvara

WAFER = "vacuum | silica {t_ox} | silicon 725 | vacuum"
NITRIDE_ON_OXIDE = "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"
VISIBLE = np.linspace(0.4, 1.0, 121)  # µm
NOISE = 0.005  # relative standard deviation of the synthetic measurement

# (stack, true values, bounds, seed of the noise and of the user's starting
# point inside the bounds).
RECOVERY = [
    (WAFER, {"t_ox": 0.05}, {"t_ox": (0.05, 0.5)}, 1),
    (WAFER, {"t_ox": 0.137}, {"t_ox": (0.05, 0.5)}, 2),
    (WAFER, {"t_ox": 0.3}, {"t_ox": (0.05, 0.5)}, 3),
    (WAFER, {"t_ox": 0.5}, {"t_ox": (0.05, 0.5)}, 4),
    (NITRIDE_ON_OXIDE, {"t_sin": 0.08, "t_ox": 0.3}, {"t_sin": (0.02, 0.2), "t_ox": (0.05, 0.5)}, 5),
    (NITRIDE_ON_OXIDE, {"t_sin": 0.15, "t_ox": 0.07}, {"t_sin": (0.02, 0.2), "t_ox": (0.05, 0.5)}, 6),
    (NITRIDE_ON_OXIDE, {"t_sin": 0.033, "t_ox": 0.42}, {"t_sin": (0.02, 0.2), "t_ox": (0.05, 0.5)}, 7),
]


def synthetic(stack, truth, seed, quantity="R", wavelength=VISIBLE, **options):
    rng = np.random.default_rng(seed)
    clean = getattr(kelvara.rta(stack, wavelength, params=truth, **options), quantity)
    measured = clean * (1.0 + NOISE * rng.standard_normal(clean.shape))
    return measured, NOISE * np.abs(measured), rng


@pytest.mark.parametrize("stack, truth, bounds, seed", RECOVERY)
def test_fit_recovers_each_parameter_within_two_standard_errors(stack, truth, bounds, seed):
    measured, sigma, rng = synthetic(stack, truth, seed)
    # The user's starting point: anywhere in the bounds.
    start = {name: (low, high, rng.uniform(low, high)) for name, (low, high) in bounds.items()}
    result = kelvara.fit(stack, (VISIBLE, measured, sigma), start, quantity="R")
    assert result.success
    for name, value in truth.items():
        assert abs(result.values[name] - value) <= 2 * result.errors[name], (name, result)
        assert 0 < result.errors[name] < 0.01
    # The fit matches the data to its noise: reduced chi-square near 1.
    assert 0.7 < result.reduced_chi2 < 1.3
    # Reported curve and residual are the model at the reported values.
    model = kelvara.rta(stack, VISIBLE, params=result.values).R
    np.testing.assert_array_equal(result.fitted, model)
    np.testing.assert_array_equal(result.residual, model - measured)
    assert result.correlation.shape == (len(truth), len(truth))
    np.testing.assert_allclose(np.diag(result.correlation), 1.0)
    np.testing.assert_allclose(result.correlation, result.correlation.T)


def test_nitride_and_oxide_thicknesses_are_anticorrelated():
    # Both films add optical path: a thicker nitride is partly offset by a
    # thinner oxide, so their estimates are negatively correlated.
    stack, truth, bounds, seed = RECOVERY[4]
    measured, sigma, _ = synthetic(stack, truth, seed)
    result = kelvara.fit(stack, (VISIBLE, measured, sigma), bounds)
    assert result.names == ["t_sin", "t_ox"]
    assert result.correlation[0, 1] < -0.5


def test_csv_data_weights_and_fixed_parameters(tmp_path):
    truth = {"t_sin": 0.08, "t_ox": 0.3}
    measured, sigma, _ = synthetic(NITRIDE_ON_OXIDE, truth, 11)
    path = tmp_path / "measured.csv"
    rows = "\n".join(f"{w!r},{m!r},{s!r}" for w, m, s in zip(VISIBLE, measured, sigma))
    path.write_text("# reflectance at normal incidence\nwavelength_um,R,sigma\n" + rows + "\n")
    from_file = kelvara.fit(NITRIDE_ON_OXIDE, path, {"t_ox": (0.05, 0.5)}, fixed={"t_sin": 0.08})
    from_arrays = kelvara.fit(NITRIDE_ON_OXIDE, (VISIBLE, measured), {"t_ox": (0.05, 0.5)}, fixed={"t_sin": 0.08},
                              weights=1.0 / sigma**2)
    # weights 1/sigma^2 are the same least-squares problem.
    assert from_file.values["t_ox"] == pytest.approx(from_arrays.values["t_ox"], abs=1e-12)
    assert from_file.errors["t_ox"] == pytest.approx(from_arrays.errors["t_ox"], rel=1e-6)
    assert abs(from_file.values["t_ox"] - 0.3) <= 2 * from_file.errors["t_ox"]


def test_emittance_fit_of_a_doping_level():
    # Directional spectral emittance (= A) of a doped wafer in the infrared,
    # where free carriers absorb: the donor concentration is recovered.
    stack = "vacuum | silica 0.1 | doped-silicon 200 donors={nd} | vacuum"
    wavelength = np.linspace(2.0, 12.0, 60)
    truth = {"nd": 3e17}
    measured, sigma, _ = synthetic(stack, truth, 21, quantity="A", wavelength=wavelength)
    result = kelvara.fit(stack, (wavelength, measured, sigma), {"nd": (1e16, 1e18)}, quantity="emittance")
    assert abs(result.values["nd"] - 3e17) <= 2 * result.errors["nd"]
    assert result.errors["nd"] < 0.05 * 3e17


@pytest.mark.parametrize("arguments, message", [
    (dict(parameters={"t_x": (0.1, 0.2)}), "unknown parameter 't_x'"),
    (dict(parameters={"t_ox": (0.5, 0.1)}), "bounds must be finite with low < high"),
    (dict(parameters={"t_ox": (0.1, 0.2, 0.3)}), "initial value must lie within the bounds"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, quantity="X"), "quantity: expected one of"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, sigma=0.0), r"sigma: row 1: uncertainties must be positive \(got 0\)"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, weights=[1.0, -1.0]),
     r"weights: row 2: weights must not be negative \(got -1\)"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, fixed={"t_y": 1.0}), "fixed: unknown parameter 't_y'"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, polarization=["s", "p"]), "polarization: one of"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, angle=[0.0, 10.0, 20.0]), "angle: expected a number or an array"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, starts=0), r"starts: expected a whole number of at least 1 \(got 0\)"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, diff_step=0.0), r"diff_step: expected a number in \[1e-12, 0.1\]"),
    (dict(parameters={"t_ox": (0.1, 0.2)}, max_nfev=2.5), "max_nfev: expected a whole number of at least 1"),
    # scipy's options without an equivalent in the fitter are refused, naming those it takes.
    (dict(parameters={"t_ox": (0.1, 0.2)}, loss="soft_l1"),
     r"loss: not an option of kelvara.fit \(its least-squares options: max_nfev, ftol, xtol, gtol\)"),
])
def test_bad_fit_arguments(arguments, message):
    data = (VISIBLE[:2], np.full(2, 0.3)) if "weights" in arguments else (VISIBLE, np.full(VISIBLE.shape, 0.3))
    with pytest.raises(kelvara.InputError, match=message):
        kelvara.fit(WAFER, data, **arguments)


def test_least_squares_options_reach_the_fitter():
    measured, sigma, _ = synthetic(WAFER, {"t_ox": 0.2}, 41)
    data, bounds = (VISIBLE, measured, sigma), {"t_ox": (0.05, 0.5)}
    full = kelvara.fit(WAFER, data, bounds, starts=1)
    # Two evaluations of the residuals cannot finish a local fit.
    cut = kelvara.fit(WAFER, data, bounds, starts=1, max_nfev=2)
    assert full.success and not cut.success
    assert cut.message == "stopped: too many evaluations" and cut.evaluations < full.evaluations
    # A loose tolerance on chi2 stops earlier than the default, near the same minimum.
    loose = kelvara.fit(WAFER, data, bounds, starts=1, ftol=1e-2, xtol=1e-2)
    assert loose.success and loose.evaluations < full.evaluations
    assert loose.values["t_ox"] == pytest.approx(full.values["t_ox"], abs=3 * full.errors["t_ox"])


def test_plot_of_a_fit(tmp_path):
    measured, sigma, _ = synthetic(WAFER, {"t_ox": 0.2}, 31)
    result = kelvara.fit(WAFER, (VISIBLE, measured, sigma), {"t_ox": (0.05, 0.5)})
    from kelvara import plot

    fig = plot.fit(result)
    top, bottom = fig.axes[:2]
    np.testing.assert_array_equal(top.lines[-1].get_ydata(), result.fitted)
    np.testing.assert_array_equal(bottom.lines[-1].get_ydata(), result.residual)
    written = f"t_ox = {result.values['t_ox']:.5g} ± {result.errors['t_ox']:.2g}"
    assert any(written in text.get_text() for text in top.get_legend().get_texts())
    fig.savefig(tmp_path / "fit.png")
    assert (tmp_path / "fit.png").stat().st_size > 10000


# Three non-stoichiometric nitride (SiNx) films on polished silicon with their measured
# optical constants and thicknesses (105, 67, 85 nm; M.R. Vogt 2015, via the
# refractiveindex.info database, CC0): the reflectance they give is fitted
# with the built-in models.
FILMS = [(1, 0.105, 1.91), (2, 0.067, 2.09), (3, 0.085, 2.13)]  # film, thickness (µm), n at 633 nm


@pytest.mark.parametrize("film, thickness, n633", FILMS)
def test_measured_films_reflectance_fits(tmp_path, film, thickness, n633):
    source = Path(__file__).parent / "data" / "sinx_films_vogt2015.csv"
    rows = np.array([[float(x) for x in line.split(",")] for line in source.read_text().splitlines()
                     if line[:1].isdigit()])
    path = tmp_path / f"film{film}.csv"
    path.write_text("wavelength_um,n,k\n" + "".join(f"{w!r},{n!r},{k!r}\n" for w, n, k in
                                                    rows[:, [0, 2 * film - 1, 2 * film]]))
    w = rows[(rows[:, 0] >= 0.4) & (rows[:, 0] <= 1.7), 0]
    measured = kelvara.rta(f"vacuum | {path} {thickness} | silicon 725 | vacuum", w).R
    # The built-in nitride has another index (2.02 at 633 nm): reflectance
    # fixes the optical thickness n d, so the fitted thickness is that of the
    # film scaled by the ratio of the indices.
    nitride = kelvara.fit("vacuum | nitride {t} | silicon 725 | vacuum", (w, measured), {"t": (0.02, 0.3)})
    n_model = kelvara.nk("nitride", 0.633).n
    assert nitride.values["t"] * n_model == pytest.approx(thickness * n633, rel=0.002)
    # A dispersion film n = a λ + n0 fitted with its thickness finds the stated thickness.
    free = kelvara.fit("vacuum | dispersion {t} n=0,{a},{n0} k=0 | silicon 725 | vacuum", (w, measured),
                       {"t": (0.02, 0.3), "n0": (1.7, 2.6), "a": -0.1})
    assert free.values["t"] == pytest.approx(thickness, rel=0.03)
