"""Tolerance studies: how the spread of stack parameters spreads a result.

:func:`tolerance` draws the {name} parameters of a stack (see
:mod:`kelvara.parametric`) from given distributions, computes the quantity for
every sample at every wavelength (one engine call, or chunks on a dask
cluster) and returns the mean, the standard deviation and percentiles over the
samples. The draws depend only on the seed: numpy's default generator
(PCG64) seeded with it gives, parameter by parameter in the order the
distributions are given, `samples` standard variates each.
"""

from dataclasses import dataclass, field

import numpy as np

from . import hemispherical, rta
from ._arguments import _broadcast, _temperature_array
from ._errors import _input_error
from .parametric import parametric

__all__ = ["tolerance", "normal", "uniform", "Normal", "Uniform", "ToleranceResult"]


@dataclass(frozen=True)
class Normal:
    """Normal distribution of the given mean and standard deviation."""

    mean: float
    sd: float

    def draw(self, generator, samples):
        # mean + sd*z: exactly the mean when sd is 0.
        return self.mean + self.sd * generator.standard_normal(samples)


@dataclass(frozen=True)
class Uniform:
    """Uniform distribution on [low, high]."""

    low: float
    high: float

    def draw(self, generator, samples):
        return self.low + (self.high - self.low) * generator.random(samples)


def normal(mean, sd):
    """Normal distribution: mean, standard deviation (sd >= 0)."""
    if not (np.isfinite(mean) and np.isfinite(sd) and sd >= 0):
        raise _input_error(f"normal({mean}, {sd}): mean and sd must be finite, sd >= 0", "distributions")
    return Normal(float(mean), float(sd))


def uniform(low, high):
    """Uniform distribution on [low, high]."""
    if not (np.isfinite(low) and np.isfinite(high) and low <= high):
        raise _input_error(f"uniform({low}, {high}): bounds must be finite with low <= high", "distributions")
    return Uniform(float(low), float(high))


@dataclass
class ToleranceResult:
    """mean, std (sample standard deviation, ddof=1) and percentiles
    ({p: array}) of the quantity over the samples, each of the shape of the
    wavelength/angle/temperature arguments broadcast together; nominal: the
    quantity at the distributions' centres (mean, or midpoint of a uniform
    range); samples: the drawn parameter values {name: array}; values: every
    sample's result, shape (samples, ...), when keep_values."""

    quantity: str
    mean: np.ndarray
    std: np.ndarray
    percentiles: dict
    nominal: np.ndarray
    samples: dict
    values: object = None
    fixed: dict = field(default_factory=dict)


def _centre(distribution):
    return distribution.mean if isinstance(distribution, Normal) else 0.5 * (distribution.low + distribution.high)


def _quantity(stack, quantity, wavelength, angle, temperature, polarization, treatment, params, client, chunk_size,
              threads=None):
    options = dict(polarization=polarization, treatment=treatment, params=params, client=client,
                   chunk_size=chunk_size, threads=threads)
    if quantity == "hemispherical":
        return hemispherical(stack, wavelength, temperature, **options).absorptance
    if quantity == "hemispherical_one_minus_r":
        return hemispherical(stack, wavelength, temperature, **options).one_minus_r
    result = rta(stack, wavelength, angle, temperature, **options)
    return {"R": result.R, "T": result.T, "A": result.A, "emittance": result.A}[quantity]


def _mean(values):
    # The mean as the first sample plus the mean deviation from it: exactly
    # the common value when every sample is equal (a plain sum would round).
    first = values[0]
    return first + np.mean(values - first, axis=0)


def tolerance(stack, wavelength, distributions, samples=1000, seed=0, quantity="A", angle=0.0, temperature=300.0,
              polarization="mean", treatment="auto", fixed=None, percentiles=(5, 50, 95), keep_values=False,
              client=None, chunk_size=None, threads=None):
    """Monte Carlo tolerance study of a parameterised stack.

    distributions: {name: normal(mean, sd) | uniform(low, high)} for the
    stack's {name} parameters; fixed: values of the others. quantity: "R",
    "T", "A", "emittance" (= A at ``angle``), "hemispherical" (hemispherical
    emittance) or "hemispherical_one_minus_r". wavelength, angle,
    temperature broadcast together as in :func:`kelvara.rta`. samples: number
    of draws; seed: the generator's seed (same seed, same result).
    treatment "auto" is decided per sample from its thicknesses. threads: as
    for :func:`kelvara.rta`.

    Returns a :class:`ToleranceResult`.
    """
    stack = parametric(stack)
    if quantity not in ("R", "T", "A", "emittance", "hemispherical", "hemispherical_one_minus_r"):
        raise _input_error(f"quantity: unknown quantity {quantity!r}", "quantity", field="quantity")
    samples = int(samples)
    if samples < 1:
        raise _input_error("samples: at least 1", "samples", field="samples")
    fixed = dict(fixed or {})
    for name, distribution in distributions.items():
        if not isinstance(distribution, (Normal, Uniform)):
            raise _input_error(f"distributions: {name}: expected normal(mean, sd) or uniform(low, high)",
                               "distributions", field=str(name))
    generator = np.random.default_rng(seed)
    drawn = {name: d.draw(generator, samples) for name, d in distributions.items()}

    # Samples along a new leading axis, broadcast against the other arguments.
    temperature = _temperature_array(temperature, "temperature")  # "300,1000" is 1-D, as [300, 1000]
    ndim = len(_broadcast(wavelength=wavelength, angle=angle, temperature=temperature)[0])
    params = dict(fixed)
    params.update({name: values.reshape((samples,) + (1,) * ndim) for name, values in drawn.items()})
    arguments = (stack, quantity, wavelength, angle, temperature, polarization, treatment)
    values = np.asarray(_quantity(*arguments, params, client, chunk_size, threads))
    nominal_params = dict(fixed)
    nominal_params.update({name: _centre(d) for name, d in distributions.items()})
    nominal = _quantity(*arguments, nominal_params, None, None, threads)

    mean = _mean(values)
    deviation = values - mean
    std = np.sqrt(np.sum(deviation * deviation, axis=0) / (samples - 1)) if samples > 1 else np.zeros_like(mean)
    levels = {p: np.percentile(values, p, axis=0) for p in percentiles}
    return ToleranceResult(quantity=quantity, mean=mean, std=std, percentiles=levels, nominal=nominal,
                           samples=drawn, values=values if keep_values else None, fixed=fixed)
