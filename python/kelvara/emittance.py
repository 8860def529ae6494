"""Planck-weighted emittance of a stack, and what a pyrometer reads from it.

:func:`emittance` gives the total or band emittance against temperature,

    eps(T) = ∫ eps(λ, T) B(λ, Ts) w(λ) dλ / ∫ B(λ, Ts) w(λ) dλ,

with B Planck's law (CODATA 2018 constants), w an optional detector or filter
response and Ts the stack's own temperature (or that of another source, for the
absorptance of its radiation). The integral is computed by adaptive quadrature
to a stated tolerance over the wavelengths the stack's optical constants cover,
with the fraction of the blackbody power inside them reported.

:func:`pyrometer_reading` and :func:`true_temperature` convert between the
true temperature of the stack and what a pyrometer (band, response, emissivity
setting, angle of view; or two bands for a ratio pyrometer) reads.

Temperatures are in kelvin; a string is read as a person types it, with K or C
for degrees Celsius: ``"950C"``, ``"1223K"``, ``"300:1300:50"``.
"""

import os
import sys
import types
from typing import NamedTuple

import numpy as np

from . import _kelvara
from ._arguments import _temperature_array, _threads
from ._errors import _input_error, _warn
from ._kelvara import InputError  # noqa: F401  (kelvara.emittance.InputError, as before)
from ._stacks import _as_stack

__all__ = ["emittance", "pyrometer_reading", "true_temperature", "temperatures", "Emittance", "planck",
           "band_fraction", "STEFAN_BOLTZMANN"]

# Stefan-Boltzmann constant, W m^-2 K^-4, from the exact SI values of h, c, k_B.
STEFAN_BOLTZMANN = _kelvara.STEFAN_BOLTZMANN


class Emittance(NamedTuple):
    """Planck-weighted emittance (or absorptance) at each temperature.

    emittance: the result, after the choice for the wavelengths outside the
    covered range; error_estimate: the quadrature's estimate of its absolute
    error; covered_fraction: the part of the (response-weighted) blackbody
    power of the band inside the covered wavelengths; covered_emittance: the
    emittance over the covered part alone; short_end, long_end: the spectral
    emittance at the covered ends (beyond="grey"; NaN otherwise)."""

    emittance: np.ndarray
    error_estimate: np.ndarray
    covered_fraction: np.ndarray
    covered_emittance: np.ndarray
    short_end: np.ndarray
    long_end: np.ndarray


def temperatures(value, name="temperature"):
    """Temperatures in kelvin as a float array: numbers are kelvin; a string is
    a value list with K or C (``"950C"``, ``"500C:900C:100"``, ``"27C,1000"``);
    one temperature typed as text is a scalar, as a number is."""
    if isinstance(value, str):
        return _temperature_array(value, name)
    try:
        return np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise _input_error(f"{name}: expected temperatures in K or a text such as \"950C\" (got {value!r})",
                           name, field=name) from None


def _band(band, name="band"):
    """(low, high) in µm from None (whole spectrum), a number (one wavelength)
    or a pair."""
    if band is None:
        return 0.0, float("inf")
    values = np.atleast_1d(np.asarray(band, dtype=np.float64))
    if values.shape == (1,):
        return float(values[0]), float(values[0])
    if values.shape != (2,):
        raise _input_error(f"{name}: expected (low, high) in µm or one wavelength (got {band!r})", name, field=name)
    return float(values[0]), float(values[1])


def _response(response, name="response"):
    """None, a table file path, or (wavelength, value) arrays."""
    if response is None:
        return None
    if isinstance(response, (str, os.PathLike)):
        path = os.fspath(response)
        wavelength, value = _kelvara.read_response(path)
        return (wavelength, value, path)
    try:
        wavelength, value = response
        return (np.ascontiguousarray(wavelength, dtype=np.float64).ravel(),
                np.ascontiguousarray(value, dtype=np.float64).ravel(), name)
    except (TypeError, ValueError):
        raise _input_error(f"{name}: expected a table file or (wavelength, response) arrays", name,
                           field=name) from None


def _flat(value, name):
    t = temperatures(value, name)
    return t.shape, np.ascontiguousarray(t).reshape(-1)


def _grouped(stack, params, value, name, compute):
    """compute(plain stack, flat temperatures) -> (arrays, messages) over the
    points of `value` (temperatures, or readings, as for temperatures()).
    With params (values of the stack's {name} parameters broadcast with
    `value`), the stack is parsed once and compute runs once per distinct set
    of parameter values, on the points that share it. Returns (shape, arrays,
    messages)."""
    if params is None:
        shape, t = _flat(value, name)
        arrays, messages = compute(_as_stack(stack), t)
        return shape, arrays, messages
    from . import parametric as _parametric

    described = _parametric.parametric(stack)
    shape, (t,), rows = _parametric._arguments(described, params, **{name: temperatures(value, name)})
    if rows.shape[1] == 0:
        groups = [np.arange(t.size)]
        firsts = [0]
    else:
        _, firsts, inverse = np.unique(rows, axis=0, return_index=True, return_inverse=True)
        inverse = inverse.reshape(-1)
        groups = [np.flatnonzero(inverse == j) for j in range(len(firsts))]
    arrays, messages = None, []
    for first, indices in zip(firsts, groups):
        plain = described.stack(**{n: v for n, v in zip(described.names, rows[first])})
        part, part_messages = compute(plain, np.ascontiguousarray(t[indices]))
        if arrays is None:
            arrays = [np.empty(t.size, dtype=np.asarray(a).dtype) for a in part]
        for whole, values in zip(arrays, part):
            whole[indices] = values
        messages += [m for m in part_messages if m not in messages]
    return shape, arrays, messages


def emittance(stack, temperature, band=None, response=None, angle=0.0, hemispherical=False, polarization="mean",
              treatment="auto", source_temperature=None, beyond="exclude", tolerance=1e-4, threads=None,
              params=None, angle_tolerance=1e-8):
    """Total or band emittance of a stack at each temperature.

    stack: see the package documentation. temperature: K (scalar or array),
    or a string with K or C. band: (low, high) in µm, one wavelength, or None
    for every wavelength the stack's optical constants cover. response: a
    table file (wavelength µm, relative response) or (wavelength, response)
    arrays; 0 outside its table. angle: direction of emission, degrees from
    the normal; hemispherical=True uses the hemispherical absorptance
    instead. source_temperature: weight with the Planck spectrum of a source
    at this temperature instead (the absorptance of its radiation).
    beyond: "exclude" (renormalise over the covered wavelengths) or "grey"
    (hold the emittance at each covered end beyond it). tolerance: absolute,
    of the quadrature. threads: as for :func:`kelvara.rta` (default: the
    environment variable KELVARA_THREADS, else every core). params: values
    of the stack's {name} parameters (see :mod:`kelvara.parametric`),
    {name: values} broadcast with temperature; the stack is parsed once and
    the temperatures sharing a set of values are computed together.
    angle_tolerance: with hemispherical=True, the absolute accuracy of each
    wavelength's integral over the angle of incidence, from 1e-13 to the
    default 1e-8 (as for :func:`kelvara.hemispherical`).

    Returns Emittance(...), arrays of the shape of temperature; warns
    (KelvaraWarning) when less than 99 % of the blackbody power lies in the
    covered wavelengths, and for inputs outside the models' validity.
    """
    low, high = _band(band)
    source = 0.0 if source_temperature is None else float(temperatures(source_temperature, "source_temperature"))
    weights = _response(response)

    def compute(plain, t):
        *arrays, _converged, messages, _info = _kelvara.emittance(
            plain, t, low, high, weights, float(angle), bool(hemispherical), polarization, treatment, source, beyond,
            float(tolerance), _threads(threads), angle_tolerance=float(angle_tolerance))
        return arrays, messages

    shape, arrays, messages = _grouped(stack, params, temperature, "temperature", compute)
    _warn(messages)
    if shape == ():
        return Emittance(*(a[0] for a in arrays))
    return Emittance(*(a.reshape(shape) for a in arrays))


def _pyrometry(stack, values, inverse, band, response, emissivity, angle, polarization, second_band,
               second_response, emissivity_ratio, treatment, beyond, tolerance, threads, name, params=None):
    low, high = _band(band)
    second = None if second_band is None else _band(second_band, "second_band")
    weights, second_weights = _response(response), _response(second_response, "second_response")

    def compute(plain, t):
        true_k, reading_k, _eps1, _eps2, messages = _kelvara.pyrometry(
            plain, t, inverse, low, high, weights, float(emissivity), float(angle), polarization, second,
            second_weights, float(emissivity_ratio), treatment, beyond, float(tolerance), _threads(threads))
        return [true_k if inverse else reading_k], messages

    shape, (result,), messages = _grouped(stack, params, values, name, compute)
    _warn(messages)
    return result[0] if shape == () else result.reshape(shape)


def pyrometer_reading(stack, temperature, band, response=None, emissivity=1.0, angle=0.0, polarization="mean",
                      second_band=None, second_response=None, emissivity_ratio=1.0, treatment="auto",
                      beyond="exclude", tolerance=1e-7, threads=None, params=None):
    """What a pyrometer reads (K) looking at the stack at each true temperature.

    band: (low, high) in µm or one wavelength; response: as for
    :func:`emittance`; emissivity: the pyrometer's emissivity setting; angle:
    its angle of view from the normal. With second_band (the longer one) it
    is a ratio (two-colour) pyrometer with the emissivity-ratio setting
    emissivity_ratio. The reading Tr solves emissivity * ∫B(Tr) w =
    ∫eps(T) B(T) w over the band (for a ratio pyrometer the ratio of the two
    bands' signals); reflected surroundings are not counted. params: values
    of the stack's {name} parameters broadcast with temperature, as for
    :func:`emittance`.
    """
    return _pyrometry(stack, temperature, False, band, response, emissivity, angle, polarization, second_band,
                      second_response, emissivity_ratio, treatment, beyond, tolerance, threads, "temperature",
                      params)


def true_temperature(stack, reading, band, response=None, emissivity=1.0, angle=0.0, polarization="mean",
                     second_band=None, second_response=None, emissivity_ratio=1.0, treatment="auto",
                     beyond="exclude", tolerance=1e-7, threads=None, params=None):
    """The true temperature (K) of the stack behind each pyrometer reading
    (K, or a string such as "950C"); the inverse of :func:`pyrometer_reading`,
    solved to 1e-4 K. NaN where no temperature gives the reading. params:
    as for :func:`pyrometer_reading`, broadcast with reading."""
    return _pyrometry(stack, reading, True, band, response, emissivity, angle, polarization, second_band,
                      second_response, emissivity_ratio, treatment, beyond, tolerance, threads, "reading",
                      params)


def planck(wavelength, temperature):
    """Spectral radiance of a blackbody, W m^-2 sr^-1 µm^-1 (wavelength µm, temperature K)."""
    return _kelvara.planck_radiance(wavelength, temperatures(temperature))


def band_fraction(wavelength_temperature):
    """Fraction F(0 -> λT) of the blackbody power below the wavelength λ at
    temperature T, as a function of λT in µm K."""
    return _kelvara.band_fraction(wavelength_temperature)


class _CallableModule(types.ModuleType):
    """This module, callable as its function :func:`emittance`: the package
    names the module ``kelvara.emittance``, so ``kelvara.emittance(stack,
    temperature, ...)`` and ``kelvara.emittance.planck(wavelength,
    temperature)`` both work, whichever of ``import kelvara`` and ``import
    kelvara.emittance`` ran first."""

    def __call__(self, *arguments, **options):
        return emittance(*arguments, **options)


sys.modules[__name__].__class__ = _CallableModule
