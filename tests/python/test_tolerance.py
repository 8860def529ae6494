"""Tolerance studies: Monte Carlo over parameter distributions."""

import numpy as np
import pytest

import kelvara
from conftest import assert_bitwise_equal

STACK = "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"
WAVELENGTH = np.array([0.5, 0.65, 0.9])


@pytest.mark.parametrize("quantity", ["R", "A", "hemispherical"])
def test_zero_spread_returns_the_nominal_value_exactly(quantity):
    distributions = {"t_sin": kelvara.normal(0.07, 0.0), "t_ox": kelvara.uniform(0.3, 0.3)}
    result = kelvara.tolerance(STACK, WAVELENGTH, distributions, samples=37, seed=1, quantity=quantity,
                               percentiles=(2.5, 50, 97.5))
    plain = "vacuum | nitride 0.07 | silica 0.3 | silicon 725 | vacuum"
    if quantity == "hemispherical":
        nominal = kelvara.hemispherical(plain, WAVELENGTH).absorptance
    else:
        nominal = getattr(kelvara.rta(plain, WAVELENGTH), quantity)
    assert_bitwise_equal(result.mean, nominal)
    assert_bitwise_equal(result.nominal, nominal)
    assert_bitwise_equal(result.std, np.zeros_like(nominal))
    for level in (2.5, 50, 97.5):
        assert_bitwise_equal(result.percentiles[level], nominal)


def test_normal_spread_agrees_with_a_plain_loop_to_the_sampling_error():
    samples = 600
    distributions = {"t_sin": kelvara.normal(0.07, 0.004), "t_ox": kelvara.normal(0.3, 0.01)}
    result = kelvara.tolerance(STACK, WAVELENGTH, distributions, samples=samples, seed=7, quantity="R",
                               angle=[[0.0], [40.0]], keep_values=True)
    assert result.mean.shape == result.std.shape == (2, 3)
    # An independent study: other draws, one plain stack string per sample.
    rng = np.random.default_rng(12345)
    loop = np.array([
        kelvara.rta(f"vacuum | nitride {sin!r} | silica {ox!r} | silicon 725 | vacuum", WAVELENGTH,
                    angle=[[0.0], [40.0]]).R
        for sin, ox in zip(rng.normal(0.07, 0.004, samples), rng.normal(0.3, 0.01, samples))])
    loop_mean, loop_std = loop.mean(axis=0), loop.std(axis=0, ddof=1)
    # Difference of two independent means: standard error std*sqrt(2/N);
    # of two standard deviations: about std*sqrt(1/N) (normal-like values).
    assert np.all(np.abs(result.mean - loop_mean) < 4 * loop_std * np.sqrt(2 / samples))
    assert np.all(np.abs(result.std - loop_std) < 4 * loop_std * np.sqrt(1 / samples) + 1e-12)
    assert np.all(result.std > 0)
    # Percentiles bracket the median and the study's own samples.
    assert np.all(result.percentiles[5] < result.percentiles[50])
    assert np.all(result.percentiles[50] < result.percentiles[95])
    np.testing.assert_array_equal(result.percentiles[50], np.percentile(result.values, 50, axis=0))


def test_same_seed_same_result_other_seed_other_draws():
    distributions = {"t_ox": kelvara.uniform(0.25, 0.35)}
    fixed = {"t_sin": 0.07}
    a = kelvara.tolerance(STACK, WAVELENGTH, distributions, samples=50, seed=3, fixed=fixed)
    b = kelvara.tolerance(STACK, WAVELENGTH, distributions, samples=50, seed=3, fixed=fixed)
    c = kelvara.tolerance(STACK, WAVELENGTH, distributions, samples=50, seed=4, fixed=fixed)
    assert_bitwise_equal(a.mean, b.mean)
    assert_bitwise_equal(a.std, b.std)
    assert_bitwise_equal(a.samples["t_ox"], b.samples["t_ox"])
    assert not np.array_equal(a.samples["t_ox"], c.samples["t_ox"])
    assert np.all((a.samples["t_ox"] >= 0.25) & (a.samples["t_ox"] <= 0.35))


def test_bad_distributions():
    with pytest.raises(kelvara.InputError, match="sd >= 0"):
        kelvara.normal(0.1, -1.0)
    with pytest.raises(kelvara.InputError, match="low <= high"):
        kelvara.uniform(0.3, 0.2)
    with pytest.raises(kelvara.InputError, match="no value for parameter {t_sin}"):
        kelvara.tolerance(STACK, WAVELENGTH, {"t_ox": kelvara.normal(0.3, 0.01)}, samples=5)
    # Arguments that do not fit together are refused as kelvara.rta refuses
    # them, not with numpy's ValueError.
    with pytest.raises(kelvara.InputError, match="cannot be broadcast"):
        kelvara.tolerance(STACK, WAVELENGTH, {"t_ox": kelvara.normal(0.3, 0.01)}, samples=5,
                          fixed={"t_sin": 0.07}, angle=[0.0, 10.0, 20.0, 30.0])
