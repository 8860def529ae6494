"""Fitting stack parameters to a measured spectrum.

:func:`fit` adjusts the ``{name}`` parameters of a stack (see
:mod:`kelvara.parametric`) so that a computed quantity matches measured values
in the least-squares sense. Thin-film spectra have many local minima (every
interference order is one), so the search has two stages:

1. a coarse global stage: the model at many parameter points spread over the
   bounds (a scrambled Sobol sequence, or an even grid for one parameter), all
   computed in one engine call;
2. scipy.optimize.least_squares (trust-region reflective, within the bounds)
   from the best few of them; the best result wins.

Standard errors and correlations come from the Jacobian at the solution
(central differences, computed in one engine call per Jacobian):
covariance = (J^T J)^-1, scaled by the reduced chi-square unless the given
sigma are taken as absolute.
"""

import math
import os
from dataclasses import dataclass, field

import numpy as np

from . import _input_error, _kelvara, hemispherical, rta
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


class _Model:
    """The quantity at many parameter points, one engine call per batch."""

    def __init__(self, stack, quantity, wavelength, angle, temperature, polarization, treatment, names, fixed,
                 client, chunk_size, threads=None):
        self.stack, self.quantity, self.wavelength = stack, quantity, wavelength
        self.angle, self.temperature, self.polarization = angle, temperature, polarization
        self.treatment, self.names, self.fixed = treatment, names, fixed
        self.client, self.chunk_size, self.threads = client, chunk_size, threads
        self.evaluations = 0

    def __call__(self, points):
        """points: (m, p) parameter values -> (m, n) model values."""
        points = np.atleast_2d(points)
        self.evaluations += len(points)
        self.used = None
        params = {name: value for name, value in self.fixed.items()}
        params.update({name: points[:, [j]] for j, name in enumerate(self.names)})
        options = dict(polarization=self.polarization, treatment=self.treatment, params=params, client=self.client,
                       chunk_size=self.chunk_size, threads=self.threads)
        if self.quantity == "hemispherical":
            result = hemispherical(self.stack, self.wavelength, self.temperature, **options)
            self.used = result.treatment
            return result.absorptance
        result = rta(self.stack, self.wavelength, self.angle, self.temperature, **options)
        self.used = result.treatment
        return {"R": result.R, "T": result.T, "A": result.A, "emittance": result.A}[self.quantity]


def _model_failure(model, stack, wavelength, temperature, names, x, curve, fixed):
    """Raises the error of kelvara fit for a model that is not a number at
    some data points: which, at which values, and the warnings that say why."""
    values = {**fixed, **{n: float(v) for n, v in zip(names, x)}}
    compiled = _kelvara.parametric(stack.compiled.substitute([float(values[n]) for n in stack.names]))
    temperatures = np.broadcast_to(np.asarray(temperature, dtype=np.float64), wavelength.shape).copy()
    # Every parameter is written into `compiled`: no values per point remain.
    why = _kelvara.warnings_params(compiled, np.ascontiguousarray(wavelength, dtype=np.float64), temperatures,
                                   np.empty(0), "error")
    raise _input_error(_kelvara.model_nan_problem(list(map(float, wavelength)), list(map(float, curve)), list(names),
                                                  [float(v) for v in x], list(why)), "")


def _global_points(lower, upper, initial, samples, seed):
    bounded = np.isfinite(lower) & np.isfinite(upper)
    p = len(lower)
    start = np.array([s if s is not None else 0.5 * (lo + hi) for s, lo, hi in zip(initial, lower, upper)])
    if not bounded.any() or samples <= 0:
        return start[None, :]
    if bounded.sum() == 1:
        unit = np.linspace(0.0, 1.0, samples)[:, None]
    else:
        from scipy.stats import qmc

        m = max(1, math.ceil(math.log2(samples)))
        unit = qmc.Sobol(d=int(bounded.sum()), scramble=True, seed=seed).random_base2(m)
    points = np.repeat(start[None, :], len(unit), axis=0)
    points[:, bounded] = lower[bounded] + unit * (upper[bounded] - lower[bounded])
    if p > bounded.sum() or any(s is not None for s in initial):
        points = np.vstack([start[None, :], points])
    return points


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
    matching the data.
    sigma: standard uncertainties of the values (or the data's third column);
    weights: relative weights w (residuals scaled by sqrt(w)); at most one of
    the two. absolute_sigma: take sigma as exact (no scaling of the
    covariance by the reduced chi-square). samples: points of the global
    stage (default 128 per bounded parameter, at least 256 for two or more);
    starts: local fits started from the best of them (distinct basins).
    diff_step: relative step of the central differences of the Jacobian
    (absolute for a parameter at 0). client, chunk_size:
    compute the evaluations on a dask cluster (see :mod:`kelvara.cluster`).
    threads: as for :func:`kelvara.rta` (default: the environment variable
    KELVARA_THREADS, else every core).
    Further keywords go to scipy.optimize.least_squares.

    Returns a :class:`FitResult`. Raises InputError, as ``kelvara fit`` refuses
    them and with its messages, for data no fit can use (a value that is not a
    finite number, a residual whose square overflows, every weight 0), for a
    free parameter starting at the edge of the values it can take, and when
    the model is not a number at some data points (which, and why).
    """
    from scipy.optimize import least_squares

    if quantity not in QUANTITIES:
        raise _input_error(f"quantity: expected one of {', '.join(QUANTITIES)} (got {quantity!r})", "quantity",
                           field="quantity")
    stack = parametric(stack)
    source = os.fspath(data) if isinstance(data, (str, os.PathLike)) else "data"
    wavelength, measured, data_sigma = _data(data)
    if sigma is not None and weights is not None:
        raise _input_error("give sigma or weights, not both", "sigma", field="sigma")
    if sigma is None:
        sigma = data_sigma
    if sigma is not None:
        sigma = np.broadcast_to(np.asarray(sigma, dtype=np.float64), measured.shape)
        if not np.all(np.isfinite(sigma) & (sigma > 0)):
            raise _input_error("sigma: uncertainties must be finite and positive", "sigma", field="sigma")
        scale = 1.0 / sigma
    elif weights is not None:
        weights = np.broadcast_to(np.asarray(weights, dtype=np.float64), measured.shape)
        if not np.all(np.isfinite(weights) & (weights >= 0)):
            raise _input_error("weights: must be finite and not negative", "weights", field="weights")
        scale = np.sqrt(weights)
    else:
        scale = np.ones_like(measured)
    # The rules of kelvara fit: finite data, residuals whose squares cannot
    # overflow, at least one weight above 0.
    _kelvara.check_fit_data(wavelength, measured, scale, source if weights is None else "weights")

    names, lower, upper, initial = _parameters(parameters, stack.names)
    fixed = dict(fixed or {})
    missing = [n for n in stack.names if n not in names and n not in fixed]
    if missing:
        raise _input_error(f"fixed: no value for parameter {{{missing[0]}}} (fit it or give it in fixed=)", "fixed",
                           field=missing[0])
    # A free parameter is varied on both sides of its start from the first
    # Jacobian on: a start at the edge of the values its fields take (a
    # thickness of 0) is refused here, in the user's terms.
    start = {n: v if v is not None else 0.5 * (lo + hi) for n, v, lo, hi in zip(names, initial, lower, upper)}
    for name, x, low in zip(names, initial, lower):
        if math.isfinite(low):
            continue
        h = diff_step * (abs(x) if x != 0 else 1.0)
        for at in (x, x - h, x + h):
            try:
                stack.stack(**{**fixed, **start, name: at})
            except ValueError as error:
                mine = f"parameter {{{name}}} "
                problem = getattr(error, "problem", "")
                if not problem.startswith(mine):
                    break
                problem = problem[len(mine):]
                if at == x:
                    raise _input_error(f"parameters: {name}: {problem}", "parameters", field=name) from None
                raise _input_error(f"parameters: {name}: {_kelvara.edge_start_problem(name, x, problem)} "
                                   f"({name}: (low, high))", "parameters", field=name) from None
    bounded = int((np.isfinite(lower) & np.isfinite(upper)).sum())
    if samples is None:
        samples = 128 * bounded if bounded < 2 else max(256, 128 * bounded)
    candidates = _global_points(lower, upper, initial, samples, seed)

    model = _Model(stack, quantity, wavelength, angle, temperature, polarization, treatment, names, fixed, client,
                   chunk_size, threads)

    # Global stage: chi2 of every candidate, one call.
    values = model(candidates)
    chi2 = np.sum(((values - measured) * scale) ** 2, axis=1)
    chi2 = np.where(np.isfinite(chi2), chi2, np.inf)
    order = np.argsort(chi2, kind="stable")
    if not np.isfinite(chi2[order[0]]):
        # The data are finite and bounded: the model is not a number there.
        _model_failure(model, stack, wavelength, temperature, names, candidates[order[0]], values[order[0]], fixed)
    chosen = [candidates[order[0]]]
    spread = np.where(np.isfinite(upper - lower), upper - lower, 1.0)
    for index in order[1:]:
        if len(chosen) >= starts:
            break
        # Distinct basins: skip candidates next to one already chosen.
        if all(np.max(np.abs(candidates[index] - c) / spread) > 0.05 for c in chosen):
            chosen.append(candidates[index])

    def residual(x):
        return (model(x[None, :])[0] - measured) * scale

    def jacobian(x):
        # Central differences of every parameter in one engine call (one-sided
        # inwards at a bound). The relative step diff_step is far above the
        # rounding of the model and straddles the fine steps of iterative
        # solvers inside it (the free-carrier solver's tolerance).
        step = diff_step * np.where(x != 0, np.abs(x), 1.0)
        up = np.minimum(x + step, upper)
        down = np.maximum(x - step, lower)
        values = model(np.vstack([x[None, :] + np.diag(up - x), x[None, :] + np.diag(down - x)]))
        p = len(x)
        return ((values[:p] - values[p:]) * scale / (up - down)[:, None]).T

    best = None
    for start in chosen:
        x0 = np.clip(start, np.nextafter(lower, np.inf), np.nextafter(upper, -np.inf))
        result = least_squares(residual, x0, jac=jacobian, bounds=(lower, upper), x_scale="jac",
                               **least_squares_options)
        if best is None or result.cost < best.cost:
            best = result

    x = best.x
    fitted = model(x[None, :])[0]
    if not np.all(np.isfinite(fitted)) or not np.isfinite(best.cost):
        _model_failure(model, stack, wavelength, temperature, names, x, fitted, fixed)
    r = best.fun
    jac = jacobian(x)
    dof = len(measured) - len(x)
    chi2_best = float(np.sum(r**2))
    reduced = chi2_best / dof if dof > 0 else math.nan
    # Pseudo-inverse of J^T J through the singular values of J.
    _, s, vt = np.linalg.svd(jac, full_matrices=False)
    keep = s > np.finfo(float).eps * max(jac.shape) * (s[0] if s.size else 0.0)
    covariance = (vt[keep].T / s[keep] ** 2) @ vt[keep]
    if not absolute_sigma or sigma is None:
        covariance = covariance * reduced
    errors = np.sqrt(np.diag(covariance))
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = covariance / np.outer(errors, errors)
    model(x[None, :])
    used = model.used if isinstance(model.used, str) else "mixed"
    return FitResult(
        stack=stack, quantity=quantity, names=names,
        values={n: float(v) for n, v in zip(names, x)},
        errors={n: float(e) for n, e in zip(names, errors)},
        covariance=covariance, correlation=correlation, wavelength=wavelength, measured=measured,
        sigma=None if sigma is None else np.array(sigma), fitted=fitted, residual=fitted - measured,
        chi2=chi2_best, reduced_chi2=reduced, fixed=fixed, starts=[np.array(c) for c in chosen],
        evaluations=model.evaluations, success=bool(best.success), message=str(best.message), treatment=used,
        angle=angle, temperature=temperature, polarization=polarization)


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
