"""Fitting stack parameters to a measured spectrum.

:func:`fit` adjusts the ``{name}`` parameters of a stack (see
:mod:`kelvara.parametric`) so that a computed quantity matches measured values
in the least-squares sense. The fitter is the C++ one of ``kelvara fit`` and
of the web page, so the three give the same numbers and the same messages.
Thin-film spectra have many local minima (every interference order is one),
so the search has two stages:

1. a coarse global stage: the model at many parameter points spread over the
   bounds (an even grid for one parameter, a Halton sequence for several),
   all computed in one batch;
2. a Levenberg-Marquardt least-squares fit (bounds kept by fitting u with
   x = low + (high - low) (1 + sin u) / 2) from the best few of them in
   distinct basins; the best result wins.

Standard errors and correlations come from the Jacobian at the solution
(central differences, computed in one batch per Jacobian):
covariance = (J^T J)^-1, scaled by the reduced chi-square unless the given
sigma are taken as absolute. With a Dask client, each batch of parameter
points is computed on the cluster.
"""

import math
import os
from dataclasses import dataclass, field

import numpy as np

from . import _kelvara
from ._arguments import _threads
from ._errors import _input_error, _warn
from .parametric import parametric

__all__ = ["fit", "FitResult", "read_spectrum", "QUANTITIES"]

# quantity -> what is computed. "emittance" is the directional spectral
# emittance, equal to the absorptance A at the angle of observation
# (Kirchhoff's law); "hemispherical" the hemispherical spectral emittance.
QUANTITIES = {
    "R": "reflectance R",
    "T": "transmittance T",
    "A": "absorptance A",
    "emittance": "directional spectral emittance (= A)",
    "hemispherical": "hemispherical spectral emittance",
}


@dataclass
class FitResult:
    """The outcome of :func:`fit`.

    values, errors: best value and standard error of each fitted parameter
    (dicts by name). names: the fitted parameters in the order of the
    matrices. covariance, correlation: (p, p) arrays. wavelength, measured,
    sigma: the data (sigma None when no uncertainties were given). fitted: the
    model at the best values; residual = fitted - measured. chi2: the weighted
    sum of squared residuals; reduced_chi2 = chi2 / (points - parameters).
    fixed: the values held fixed. starts: the starting points of the local
    stage; evaluations: model evaluations (points of the parameter space).
    """

    stack: object
    quantity: str
    names: list
    values: dict
    errors: dict
    covariance: np.ndarray
    correlation: np.ndarray
    wavelength: np.ndarray
    measured: np.ndarray
    sigma: object
    fitted: np.ndarray
    residual: np.ndarray
    chi2: float
    reduced_chi2: float
    fixed: dict = field(default_factory=dict)
    starts: list = field(default_factory=list)
    evaluations: int = 0
    success: bool = True
    message: str = ""
    treatment: str = ""
    angle: object = 0.0
    temperature: object = 300.0
    polarization: str = "mean"

    def __str__(self):
        lines = [f"fit of {self.quantity} to {len(self.measured)} points: chi2 {self.chi2:.6g}, "
                 f"reduced chi2 {self.reduced_chi2:.6g}"]
        for name in self.names:
            lines.append(f"  {name} = {self.values[name]:.8g} ± {self.errors[name]:.3g}")
        return "\n".join(lines)


def read_spectrum(path):
    """A measured spectrum from a CSV file: wavelength (µm), value and,
    optionally, a third column of standard uncertainties. Lines starting with
    '#' and a header line of names are skipped (a line that begins as a number
    is a row, and must be one of finite numbers). Returns (wavelength, value,
    sigma or None). The same reader as ``kelvara fit --data``."""
    table = np.array(_kelvara.read_number_rows(os.fspath(path), 2, 3,
                                               "2 or 3 columns (wavelength, value[, sigma])"), dtype=np.float64)
    return table[:, 0], table[:, 1], (table[:, 2] if table.shape[1] == 3 else None)


def _data(data):
    if isinstance(data, (str, os.PathLike)):
        return read_spectrum(data)
    if isinstance(data, np.ndarray) and data.ndim == 2:
        columns = data if data.shape[0] in (2, 3) and data.shape[1] not in (2, 3) else data.T
        data = tuple(columns)
    if not isinstance(data, (tuple, list)) or len(data) not in (2, 3):
        raise _input_error("data: expected (wavelength, values[, sigma]), an array of such columns or a CSV file",
                           "data")
    wavelength = np.asarray(data[0], dtype=np.float64).ravel()
    measured = np.asarray(data[1], dtype=np.float64).ravel()
    sigma = None if len(data) == 2 or data[2] is None else np.broadcast_to(
        np.asarray(data[2], dtype=np.float64), measured.shape).copy()
    if wavelength.shape != measured.shape or wavelength.size == 0:
        raise _input_error("data: wavelength and values must be non-empty and of one length", "data")
    return wavelength, measured, sigma


def _parameters(parameters, names):
    """(names fitted, lower, upper, initial) from {name: (low, high) | initial}."""
    if not parameters:
        raise _input_error("parameters: name at least one parameter to fit", "parameters")
    fitted, lower, upper, initial = [], [], [], []
    for name, given in parameters.items():
        if name not in names:
            raise _input_error(f"parameters: unknown parameter {name!r} (the stack's parameters: "
                               f"{', '.join(names) or 'none'})", "parameters", field=str(name))
        if isinstance(given, (tuple, list)) and len(given) in (2, 3):
            low, high = float(given[0]), float(given[1])
            if not (math.isfinite(low) and math.isfinite(high) and low < high):
                raise _input_error(f"parameters: {name}: bounds must be finite with low < high (got {given})",
                                   "parameters", field=name)
            start = float(given[2]) if len(given) == 3 else None
            if start is not None and not low <= start <= high:
                raise _input_error(f"parameters: {name}: the initial value must lie within the bounds (got {given})",
                                   "parameters", field=name)
        else:
            try:
                start = float(given)
            except (TypeError, ValueError):
                raise _input_error(f"parameters: {name}: expected (low, high) or an initial value (got {given!r})",
                                   "parameters", field=name) from None
            low, high = -math.inf, math.inf
        fitted.append(name)
        lower.append(low)
        upper.append(high)
        initial.append(start)
    return fitted, np.array(lower), np.array(upper), initial


# Keywords of scipy.optimize.least_squares with an equivalent in the fitter.
LEAST_SQUARES_OPTIONS = ("max_nfev", "ftol", "xtol", "gtol")


def _per_point(value, name, shape):
    """A scalar as one value, an array as one value per data row."""
    array = np.asarray(value, dtype=np.float64)
    if array.ndim == 0:
        return array.reshape(1)
    try:
        return np.ascontiguousarray(np.broadcast_to(array, shape), dtype=np.float64).ravel()
    except ValueError:
        raise _input_error(f"{name}: expected a number or an array matching the data (got shape {array.shape})",
                           name, field=name) from None


def _search_options(samples, starts, diff_step, least_squares_options):
    """The fitter's search settings, checked as ``kelvara fit`` checks its options."""
    def whole(name, value, least):
        try:
            ok = not isinstance(value, bool) and int(value) == value and int(value) >= least
        except (TypeError, ValueError, OverflowError):
            ok = False
        if not ok:
            raise _input_error(f"{name}: expected a whole number of at least {least} (got {value!r})", name,
                               field=name)
        return int(value)

    def tolerance(name, value, low, high):
        try:
            ok = low <= float(value) <= high
        except (TypeError, ValueError):
            ok = False
        if not ok:
            raise _input_error(f"{name}: expected a number in [{low:g}, {high:g}] (got {value!r})", name, field=name)
        return float(value)

    options = dict(starts=whole("starts", starts, 1), diff_step=tolerance("diff_step", diff_step, 1e-12, 0.1))
    if samples is not None:
        options["samples"] = whole("samples", samples, 0)
    for name, value in least_squares_options.items():
        if value is not None:
            options[name] = whole(name, value, 1) if name == "max_nfev" else tolerance(name, value, 0.0, 1.0)
    return options


def _cluster_batch(client, chunk_size, stack, quantity, wavelength, angle, temperature, polarization, treatment,
                   names, row):
    """The fitter's batch function on a Dask cluster: points (m, p) -> the
    quantity (m, n), each point computed by the engine call of the local
    path, so the values are the same to the last bit."""
    from . import cluster

    kind = "hemispherical" if quantity == "hemispherical" else "rta"
    which = {"R": 0, "T": 1, "A": 2, "emittance": 2, "hemispherical": 0}[quantity]
    columns = [stack.names.index(name) for name in names]
    n = wavelength.size
    angle, temperature = (np.broadcast_to(a, (n,)) for a in (angle, temperature))

    def batch(points):
        m = len(points)
        values = np.repeat(np.asarray(row, dtype=np.float64)[None, :], m * n, axis=0)
        values[:, columns] = np.repeat(points, n, axis=0)
        w, a, t = (np.tile(x, m) for x in (wavelength, angle, temperature))
        flat = [w, a, t] if kind == "rta" else [w, t]
        results, _, _ = cluster.map_points(client, kind, stack, flat, values, polarization, treatment, chunk_size)
        return results[which].reshape(m, n)

    return batch


def fit(stack, data, parameters, quantity="R", angle=0.0, temperature=300.0, polarization="mean",
        treatment="auto", weights=None, sigma=None, absolute_sigma=False, fixed=None, samples=None, starts=3,
        seed=0, diff_step=1e-4, client=None, chunk_size=None, threads=None, **least_squares_options):
    """Fits the {name} parameters of a stack to a measured spectrum.

    stack: a description with parameters (see :mod:`kelvara.parametric`).
    data: (wavelength, values[, sigma]) arrays, an (n, 2|3) array, or a CSV
    file of such columns (wavelength in µm). parameters: {name: (low, high)}
    for a bounded parameter searched globally, or {name: initial} for one
    refined from that value only. fixed: values of the stack's other
    parameters. quantity: "R", "T", "A", "emittance" (the directional
    spectral emittance at ``angle``, ``temperature`` and ``polarization``:
    by Kirchhoff's law exactly the absorptance A = 1 - R - T there) or
    "hemispherical" (hemispherical spectral emittance, the absorptance of
    :func:`kelvara.hemispherical`). angle, temperature: scalars or arrays
    matching the data; polarization: "p", "s" or "mean".
    sigma: standard uncertainties of the values (or the data's third column);
    weights: relative weights w (residuals scaled by sqrt(w)); at most one of
    the two. absolute_sigma: take sigma as exact (no scaling of the
    covariance by the reduced chi-square). samples: points of the global
    stage (default 128 per bounded parameter, at least 256 for two or more);
    starts: local fits started from the best of them (distinct basins).
    seed: kept for older callers; the global stage is deterministic.
    diff_step: relative step of the central differences of the Jacobian
    (absolute for a parameter at 0). client, chunk_size:
    compute the evaluations on a dask cluster (see :mod:`kelvara.cluster`).
    threads: as for :func:`kelvara.rta` (default: the environment variable
    KELVARA_THREADS, else every core).
    Further keywords, named as for scipy.optimize.least_squares: max_nfev
    (evaluations of the residuals per local fit, default 100 (p + 1)), ftol,
    xtol, gtol (the stopping tolerances of the Levenberg-Marquardt fit).

    Returns a :class:`FitResult`, the numbers ``kelvara fit`` gives for the
    same data. Raises InputError, as ``kelvara fit`` refuses them and with
    its messages, for data no fit can use (a value that is not a finite
    number, a residual whose square overflows, every weight 0), for a free
    parameter starting at the edge of the values it can take, and when the
    model is not a number at some data points (which, and why).
    """
    unknown = sorted(set(least_squares_options) - set(LEAST_SQUARES_OPTIONS))
    if unknown:
        raise _input_error(f"{unknown[0]}: not an option of kelvara.fit (its least-squares options: "
                           f"{', '.join(LEAST_SQUARES_OPTIONS)})", unknown[0], field=unknown[0])
    if quantity not in QUANTITIES:
        raise _input_error(f"quantity: expected one of {', '.join(QUANTITIES)} (got {quantity!r})", "quantity",
                           field="quantity")
    if not isinstance(polarization, str):
        raise _input_error("polarization: one of \"p\", \"s\" or \"mean\" for a fit", "polarization",
                           field="polarization")
    stack = parametric(stack)
    source = os.fspath(data) if isinstance(data, (str, os.PathLike)) else "data"
    wavelength, measured, data_sigma = _data(data)
    if sigma is not None and weights is not None:
        raise _input_error("give sigma or weights, not both", "sigma", field="sigma")
    sigma_source = "sigma" if sigma is not None else source
    if sigma is None:
        sigma = data_sigma
    if sigma is not None:
        sigma = np.ascontiguousarray(np.broadcast_to(np.asarray(sigma, dtype=np.float64), measured.shape))
    if weights is not None:
        weights = np.ascontiguousarray(np.broadcast_to(np.asarray(weights, dtype=np.float64), measured.shape))

    names, lower, upper, initial = _parameters(parameters, stack.names)
    fixed = dict(fixed or {})
    for name in fixed:
        if name not in stack.names:
            raise _input_error(f"fixed: unknown parameter {name!r} (the stack's parameters: "
                               f"{', '.join(stack.names) or 'none'})", "fixed", field=str(name))
    missing = [n for n in stack.names if n not in names and n not in fixed]
    if missing:
        raise _input_error(f"fixed: no value for parameter {{{missing[0]}}} (fit it or give it in fixed=)", "fixed",
                           field=missing[0])
    try:
        row = [math.nan if n in names else float(fixed[n]) for n in stack.names]
    except (TypeError, ValueError):
        raise _input_error("fixed: one number per parameter", "fixed") from None
    angle = _per_point(angle, "angle", measured.shape)
    temperature = _per_point(temperature, "temperature", measured.shape)
    batch = None
    if client is not None:
        batch = _cluster_batch(client, chunk_size, stack, quantity, wavelength, angle, temperature, polarization,
                               treatment, names, row)
    options = dict(_search_options(samples, starts, diff_step, least_squares_options),
                   absolute_sigma=bool(absolute_sigma))
    fitted = [(n, float(lo), float(hi), s) for n, lo, hi, s in zip(names, lower, upper, initial)]
    out = _kelvara.fit(stack.compiled, wavelength, measured, sigma, weights, (source, sigma_source, "weights"), fitted,
                       row, quantity, angle, temperature, polarization, treatment, options, _threads(threads), batch)
    if "start_problem" in out:
        # A free parameter is varied on both sides of its start from the
        # first Jacobian on: a start the stack cannot take, in the user's terms.
        name, problem, at_edge = out["start_problem"]
        raise _input_error(f"parameters: {name}: {problem}" + (f" ({name}: (low, high))" if at_edge else ""),
                           "parameters", field=name)
    _warn(out["warnings"])
    return FitResult(
        stack=stack, quantity=quantity, names=names,
        values=dict(zip(names, out["values"])), errors=dict(zip(names, out["errors"])),
        covariance=out["covariance"], correlation=out["correlation"], wavelength=wavelength, measured=measured,
        sigma=out["sigma"], fitted=out["fitted"], residual=out["residual"], chi2=out["chi2"],
        reduced_chi2=out["reduced_chi2"], fixed=fixed, starts=[np.array(c) for c in out["starts"]],
        evaluations=out["evaluations"], success=out["converged"], message=out["status"],
        treatment=out["treatment"], angle=angle if angle.size > 1 else float(angle[0]),
        temperature=temperature if temperature.size > 1 else float(temperature[0]), polarization=polarization)


def draw(result, figsize=None, title=None):
    """The measured values, the fitted curve and the residuals of a
    :class:`FitResult`; returns the matplotlib Figure."""
    import matplotlib.pyplot as plt

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=figsize or (7.5, 5.5),
                                      gridspec_kw={"height_ratios": [3, 1]})
    label = QUANTITIES[result.quantity]
    if result.sigma is not None:
        top.errorbar(result.wavelength, result.measured, yerr=result.sigma, fmt=".", ms=3, color="0.35",
                     ecolor="0.7", label="measured")
    else:
        top.plot(result.wavelength, result.measured, ".", ms=3, color="0.35", label="measured")
    fitted = ", ".join(f"{n} = {result.values[n]:.5g} ± {result.errors[n]:.2g}" for n in result.names)
    top.plot(result.wavelength, result.fitted, "-", color="tab:red", lw=1.5, label=f"fit: {fitted}")
    top.set_ylabel(label[0].upper() + label[1:])
    top.legend(loc="best", fontsize="small")
    top.grid(True, alpha=0.3)
    bottom.axhline(0.0, color="0.5", lw=0.8)
    bottom.plot(result.wavelength, result.residual, ".", ms=3, color="tab:blue")
    bottom.set_xlabel("Wavelength (µm)")
    bottom.set_ylabel("fit − measured")
    bottom.grid(True, alpha=0.3)
    if title is None:
        title = result.stack.to_line()
    top.set_title(title, fontsize="medium")
    fig.tight_layout()
    return fig
