"""Planck-weighted emittance and pyrometry from Python: shapes and typed
temperatures, the physics checks through the package, warnings, the plot."""

import pathlib

import matplotlib

matplotlib.use("Agg")

import numpy as np
import pytest

import kelvara
import kelvara.plot
from kelvara.emittance import STEFAN_BOLTZMANN, band_fraction, planck, temperatures

WAFER = pathlib.Path(__file__).resolve().parents[2] / "examples" / "oxidised-wafer.json"
THIN = "vacuum | silica 0.1 | silicon 725 | vacuum"


def test_planck_integral_and_band_fractions():
    # Trapezoid rule in ln(lambda): exponentially convergent for this integrand.
    u = np.arange(np.log(0.05), np.log(1e5), 1e-3)
    lam = np.exp(u)
    for t in (300.0, 1500.0):
        integral = np.sum(planck(lam, t) * lam) * 1e-3
        assert integral == pytest.approx(STEFAN_BOLTZMANN * t**4 / np.pi, rel=1e-9)
    # Standard table: 0.250 at 2898 µm K, 0.9141 at 10 000 µm K.
    assert band_fraction(2898.0) == pytest.approx(0.250, abs=5e-4)
    assert band_fraction(10000.0) == pytest.approx(0.9141, abs=1e-4)


def test_shapes_and_typed_temperatures():
    scalar = kelvara.emittance(THIN, 1000.0, band=(1.0, 10.0))
    assert isinstance(scalar.emittance, np.float64)
    grid = kelvara.emittance(THIN, [[700.0, 800.0], [900.0, 1000.0]], band=(1.0, 10.0))
    assert grid.emittance.shape == (2, 2)
    assert grid.emittance[1, 1] == scalar.emittance
    assert kelvara.emittance(THIN, 1000.0, band=(1.0, 10.0), threads=1).emittance == scalar.emittance
    np.testing.assert_array_equal(temperatures("27C,1000"), [300.15, 1000.0])
    np.testing.assert_array_equal(temperatures("500C:700C:100"), [773.15, 873.15, 973.15])
    celsius = kelvara.emittance(THIN, "726.85C", band=(1.0, 10.0))
    assert celsius.emittance == kelvara.emittance(THIN, 726.85 + 273.15, band=(1.0, 10.0)).emittance
    with pytest.raises(kelvara.InputError, match="temperature"):
        kelvara.emittance(THIN, "-300C")
    with pytest.raises(kelvara.InputError, match="beyond"):
        kelvara.emittance(THIN, 900.0, beyond="extrapolate")


def test_covered_fraction_warning_and_grey():
    with pytest.warns(kelvara.KelvaraWarning, match=r"only 83\.\d\d % of the blackbody power at 300 K"):
        excluded = kelvara.emittance(WAFER, [300.0, 1000.0], hemispherical=False)
    t = np.array([300.0, 1000.0])
    np.testing.assert_allclose(excluded.covered_fraction, band_fraction(25.0 * t) - band_fraction(0.4 * t),
                               atol=1e-12)
    assert np.all(excluded.error_estimate <= 1e-4)
    assert np.all(np.isnan(excluded.short_end))
    with pytest.warns(kelvara.KelvaraWarning, match="grey"):
        grey = kelvara.emittance(WAFER, [300.0, 1000.0], beyond="grey")
    f = grey.covered_fraction
    below = band_fraction(0.4 * t)
    expected = f * grey.covered_emittance + below * grey.short_end + (1 - f - below) * grey.long_end
    np.testing.assert_allclose(grey.emittance, expected, atol=1e-12)


def test_pyrometer_round_trip_and_own_emittance():
    band = (0.9, 1.05)
    true = np.arange(500.0, 1401.0, 100.0)
    reading = kelvara.pyrometer_reading(WAFER, true, band, emissivity=0.7)
    back = kelvara.true_temperature(WAFER, reading, band, emissivity=0.7)
    np.testing.assert_allclose(back, true, atol=0.01)
    own = kelvara.emittance(THIN, 1100.0, band=band, angle=20.0).emittance
    assert kelvara.pyrometer_reading(THIN, 1100.0, band, emissivity=own, angle=20.0) == pytest.approx(1100.0, abs=0.01)
    # A reading typed in degrees Celsius; a ratio pyrometer likewise.
    assert kelvara.true_temperature(THIN, "950C", 0.95) == pytest.approx(
        kelvara.true_temperature(THIN, 1223.15, 0.95), abs=1e-9)
    ratio = kelvara.pyrometer_reading(THIN, [800.0, 1200.0], (0.85, 0.9), second_band=(1.0, 1.05))
    np.testing.assert_allclose(
        kelvara.true_temperature(THIN, ratio, (0.85, 0.9), second_band=(1.0, 1.05)), [800.0, 1200.0], atol=0.01)


@pytest.mark.parametrize("setting, words", [
    (70, "(got 70): did you mean 0.70?"),
    (1.5, "(got 1.5): did you mean 0.015?"),
    (250, "at most 1 (got 250)"),
    (0.0, "must be a positive number"),
])
@pytest.mark.parametrize("function", ["pyrometer_reading", "true_temperature"])
def test_emissivity_setting_above_one_is_refused(function, setting, words):
    with pytest.raises(kelvara.InputError) as caught:
        getattr(kelvara, function)(THIN, 1000.0, 0.95, emissivity=setting)
    assert words in str(caught.value)


def test_response_as_arrays_or_file(tmp_path):
    table = tmp_path / "detector.csv"
    table.write_text("# InGaAs-like detector\nwavelength_um,response\n0.9,0\n1.2,1\n1.6,0.8\n1.7,0\n")
    from_file = kelvara.emittance(THIN, 900.0, response=table).emittance
    from_arrays = kelvara.emittance(THIN, 900.0, response=([0.9, 1.2, 1.6, 1.7], [0.0, 1.0, 0.8, 0.0])).emittance
    assert from_file == from_arrays
    with pytest.raises(kelvara.InputError, match="ascend"):
        kelvara.emittance(THIN, 900.0, response=([1.0, 0.9], [1.0, 1.0]))


def test_plot_draws_the_computed_emittance():
    t = [300.0, 700.0, 1100.0]
    fig = kelvara.plot.emittance(THIN, t, band=(1.0, 10.0), angle=[0.0, 60.0])
    ax = fig.axes[0]
    lines = {line.get_label(): line for line in ax.get_lines()}
    assert set(lines) == {"0°", "60°"}
    np.testing.assert_array_equal(lines["60°"].get_ydata(),
                                  kelvara.emittance(THIN, t, band=(1.0, 10.0), angle=60.0).emittance)
    # The covered fraction on the second axes.
    assert len(fig.axes) == 2


def test_python_m_kelvara_plot_total(tmp_path, kelvara_main):
    out = tmp_path / "total.png"
    base = ["plot", "--stack", THIN, "--versus", "temperature"]
    done = kelvara_main(*base, "--total", "--band", "1:12", "--temperature", "300,800,1300", "-o", out)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    wrong = kelvara_main(*base[:-2], "--total", "-o", tmp_path / "x.png")
    assert wrong.returncode == 2 and "--versus temperature --total" in wrong.stderr
