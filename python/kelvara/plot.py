"""Plots of reflectance, transmittance and absorptance with matplotlib.

:func:`spectrum` draws R, T and A against wavelength, :func:`angular` against
the angle of incidence, :func:`thermal` against temperature. They take the
arguments of :func:`kelvara.rta`; where one of the other arguments
(temperature, angle or wavelength, polarization) is a list, each value gets
its own line. With ``hemispherical=True``, :func:`spectrum` and :func:`thermal`
draw the hemispherical values of :func:`kelvara.hemispherical` instead:
quantity "A" the hemispherical absorptance (= emittance), "O" 1 - R (the
emittance of the specimen taken as opaque). Each returns the matplotlib Figure:
``fig.savefig("stack.png")`` writes it. Without a display, matplotlib draws
with its file-only Agg backend.
"""

import itertools
import textwrap

import numpy as np
import matplotlib.pyplot as plt

from . import hemispherical as _hemispherical, rta
from ._arguments import _temperature_array
from ._errors import _input_error
from ._stacks import _as_stack

__all__ = ["spectrum", "angular", "thermal", "emittance", "nk", "fit"]

# Quantity letter -> axis label and line colour (one colour per quantity when
# one set of curves is drawn).
_QUANTITIES = {
    "R": ("Reflectance R", "tab:blue"),
    "T": ("Transmittance T", "tab:green"),
    "A": ("Absorptance A", "tab:red"),
}
# The same for hemispherical values: letter -> (axis label, colour, result field).
_HEMISPHERICAL_QUANTITIES = {
    "A": ("Hemispherical A (emittance)", "tab:red", "absorptance"),
    "O": ("1 - hemispherical R", "tab:purple", "one_minus_r"),
}


def _values(value, name):
    """A scalar or a list of values as a 1-D float array (temperatures also
    as text with K or C, as everywhere)."""
    if name == "temperature" and isinstance(value, str):
        return np.atleast_1d(_temperature_array(value, name))
    try:
        array = np.atleast_1d(np.asarray(value, dtype=np.float64))
    except (TypeError, ValueError):
        array = None
    if array is None or array.ndim != 1 or array.size == 0:
        raise _input_error(f"{name}: expected a number or a non-empty list of numbers (got {value!r})", name,
                           field=name)
    return array


def _polarizations(value):
    return [value] if isinstance(value, str) else list(value)


def _quantities(value, hemispherical):
    known = _HEMISPHERICAL_QUANTITIES if hemispherical else _QUANTITIES
    if value is None:
        value = "A" if hemispherical else "RTA"
    letters = [q for q in str(value).upper()]
    unknown = [q for q in letters if q not in known]
    if unknown or not letters:
        expected = '"A" (absorptance) and "O" (1 - R) for hemispherical values' if hemispherical else '"RTA"'
        raise _input_error(f"quantities: expected letters from {expected} (got {value!r})", "quantities",
                           field="quantities")
    return letters


def _format(value, unit):
    return f"{value:g}{unit}" if unit == "°" else f"{value:g} {unit}"


def _label(parameters, varying):
    """Legend text of one curve: the parameters that vary between curves."""
    return ", ".join(_format(parameters[name], unit) if unit else str(parameters[name])
                     for name, unit in varying)


def _draw(stack, x, x_name, x_label, fixed, polarization, treatment, quantities, figsize, title,
          hemispherical=False, threads=None):
    """R, T, A (or the hemispherical values) against x (wavelength, angle or
    temperature) for every combination of the values in `fixed` ({name:
    (values, unit)}) and the polarizations."""
    stack = _as_stack(stack)
    quantities = _quantities(quantities, hemispherical)
    table = ({q: (label, colour) for q, (label, colour, _) in _HEMISPHERICAL_QUANTITIES.items()}
             if hemispherical else _QUANTITIES)
    field = {q: _HEMISPHERICAL_QUANTITIES[q][2] if hemispherical else q for q in quantities}
    compute = _hemispherical if hemispherical else rta
    polarizations = _polarizations(polarization)
    names = list(fixed)
    combinations = list(itertools.product(*(fixed[name][0] for name in names)))
    varying = [(name, fixed[name][1]) for name in names if len(fixed[name][0]) > 1]
    if len(polarizations) > 1:
        varying.append(("polarization", ""))

    # One call per polarization over the whole grid: curves along axis 0,
    # the x values along axis 1.
    curves = []
    for pol in polarizations:
        arguments = {x_name: x[np.newaxis, :]}
        for i, name in enumerate(names):
            arguments[name] = np.array([c[i] for c in combinations])[:, np.newaxis]
        result = compute(stack, polarization=pol, treatment=treatment, threads=threads, **arguments)
        used = result.treatment
        for j, combination in enumerate(combinations):
            parameters = dict(zip(names, combination), polarization=pol)
            curves.append((parameters, {q: getattr(result, field[q])[j] for q in quantities}))

    single = len(curves) == 1
    rows = 1 if single else len(quantities)
    fig, axes = plt.subplots(rows, 1, sharex=True, squeeze=False,
                             figsize=figsize or (7.0, 4.2 if single else 2.2 + 2.0 * rows))
    axes = axes[:, 0]
    colours = plt.cm.viridis(np.linspace(0.0, 0.85, len(curves)))
    for c, (parameters, values) in enumerate(curves):
        for q_index, q in enumerate(quantities):
            if single:
                axes[0].plot(x, values[q], color=table[q][1], label=q)
            else:
                axes[q_index].plot(x, values[q], color=colours[c], label=_label(parameters, varying))
    for q_index, ax in enumerate(axes):
        data = np.concatenate([values[q] for _, values in curves for q in
                               (quantities if single else [quantities[q_index]])])
        finite = data[np.isfinite(data)]
        low = min(0.0, finite.min()) if finite.size else 0.0
        high = max(1.0, finite.max()) if finite.size else 1.0
        ax.set_ylim(low - 0.02 * (high - low), high + 0.02 * (high - low))
        if single:
            ax.set_ylabel(table[quantities[0]][0] if len(quantities) == 1 else
                          "hemispherical values" if hemispherical else "R, T, A")
        else:
            ax.set_ylabel(table[quantities[q_index]][0])
        ax.grid(True, alpha=0.3)
    axes[0].legend(loc="best", fontsize="small")
    axes[-1].set_xlabel(x_label)
    axes[-1].set_xlim(x.min(), x.max())

    shared = [_format(fixed[name][0][0], unit) for name, unit in
              ((name, fixed[name][1]) for name in names) if len(fixed[name][0]) == 1]
    if len(polarizations) == 1:
        shared.append(f"{polarizations[0]} polarization")
    shared.append(f"{used} treatment")
    if hemispherical:
        shared.append("hemispherical")
    heading = title if title is not None else textwrap.fill(stack.name or stack.to_line(), 90)
    fig.suptitle(f"{heading}\n{', '.join(shared)}", fontsize="medium")
    fig.tight_layout()
    return fig


def spectrum(stack, wavelength, temperature=300.0, angle=0.0, polarization="mean", treatment="auto",
             quantities=None, figsize=None, title=None, hemispherical=False, threads=None):
    """R, T and A of a stack against wavelength (µm).

    temperature (K) and angle (degrees) may each be a value or a list, and
    polarization a name ("p", "s", "mean") or a list of names: one line per
    combination. quantities: the letters to draw ("RTA", the default, "A",
    ...). hemispherical=True draws the hemispherical values instead (no
    angle; quantities "A", the default, and "O" for 1 - R). One set of curves
    shares one axes; several get one axes per quantity. threads: as for
    :func:`kelvara.rta`. Returns the matplotlib Figure.
    """
    x = _values(wavelength, "wavelength")
    fixed = {"temperature": (_values(temperature, "temperature"), "K")}
    if not hemispherical:
        fixed["angle"] = (_values(angle, "angle"), "°")
    elif _values(angle, "angle").tolist() != [0.0]:
        raise _input_error("angle: hemispherical values sum over all angles; give no angle", "angle", field="angle")
    return _draw(stack, x, "wavelength", "Wavelength (µm)", fixed, polarization, treatment, quantities,
                 figsize, title, hemispherical, threads)


def angular(stack, angle, wavelength, temperature=300.0, polarization="mean", treatment="auto",
            quantities=None, figsize=None, title=None, threads=None):
    """R, T and A of a stack against the angle of incidence (degrees).

    wavelength (µm) and temperature (K) may each be a value or a list, and
    polarization a name or a list of names (["p", "s"] shows the Brewster
    minimum of R_p): one line per combination. threads: as for
    :func:`kelvara.rta`. Returns the matplotlib Figure.
    """
    x = _values(angle, "angle")
    fixed = {"wavelength": (_values(wavelength, "wavelength"), "µm"),
             "temperature": (_values(temperature, "temperature"), "K")}
    return _draw(stack, x, "angle", "Angle of incidence (°)", fixed, polarization, treatment, quantities,
                 figsize, title, threads=threads)


def thermal(stack, temperature, wavelength, angle=0.0, polarization="mean", treatment="auto", quantities=None,
            figsize=None, title=None, hemispherical=False, threads=None):
    """R, T and A of a stack against temperature (K), e.g. how a wafer turns
    opaque as it heats.

    wavelength (µm) and angle (degrees) may each be a value or a list, and
    polarization a name or a list of names: one line per combination.
    hemispherical=True draws the hemispherical values instead (no angle;
    quantities "A", the default, and "O"). threads: as for :func:`kelvara.rta`.
    Returns the matplotlib Figure.
    """
    x = _values(temperature, "temperature")
    fixed = {"wavelength": (_values(wavelength, "wavelength"), "µm")}
    if not hemispherical:
        fixed["angle"] = (_values(angle, "angle"), "°")
    elif _values(angle, "angle").tolist() != [0.0]:
        raise _input_error("angle: hemispherical values sum over all angles; give no angle", "angle", field="angle")
    return _draw(stack, x, "temperature", "Temperature (K)", fixed, polarization, treatment, quantities,
                 figsize, title, hemispherical, threads)


def emittance(stack, temperature, band=None, response=None, angle=0.0, hemispherical=False, polarization="mean",
              treatment="auto", beyond="exclude", tolerance=1e-4, fraction=True, figsize=None, title=None,
              threads=None):
    """Planck-weighted emittance of a stack against temperature (K, or a
    string such as "300:1300:25"), as :func:`kelvara.emittance` computes it.

    angle may be a list (one line per direction); hemispherical=True draws the
    hemispherical emittance instead. fraction=True adds, on a right-hand axis,
    the fraction of the blackbody power inside the wavelengths the stack's
    optical constants cover. threads: as for :func:`kelvara.rta`. Returns the
    matplotlib Figure.
    """
    from . import emittance as compute
    from .emittance import temperatures

    stack = _as_stack(stack)
    t = np.atleast_1d(temperatures(temperature))
    if t.ndim != 1 or t.size == 0:
        raise _input_error("temperature: expected a value or a non-empty list", "temperature", field="temperature")
    directions = [None] if hemispherical else list(_values(angle, "angle"))
    fig, ax = plt.subplots(figsize=figsize or (7.0, 4.2))
    colours = plt.cm.viridis(np.linspace(0.0, 0.85, len(directions)))
    covered = None
    for colour, direction in zip(colours, directions):
        result = compute(stack, t, band=band, response=response, angle=0.0 if direction is None else direction,
                         hemispherical=direction is None, polarization=polarization, treatment=treatment,
                         beyond=beyond, tolerance=tolerance, threads=threads)
        label = "hemispherical" if direction is None else _format(direction, "°")
        ax.plot(t, result.emittance, color=colour if len(directions) > 1 else "tab:red", marker=".", label=label)
        covered = result.covered_fraction
    ax.set_xlabel("Temperature (K)")
    ax.set_ylabel("Emittance")
    ax.set_ylim(0.0, 1.0)
    ax.set_xlim(t.min(), t.max())
    ax.grid(True, alpha=0.3)
    if len(directions) > 1:
        ax.legend(loc="best", fontsize="small")
    if fraction and covered is not None:
        right = ax.twinx()
        right.plot(t, covered, color="0.5", linestyle="--", label="blackbody power covered")
        right.set_ylabel("Fraction of blackbody power covered", color="0.4")
        right.set_ylim(0.0, 1.02)
        right.legend(loc="lower right", fontsize="small")
    if band is None:
        what = "total"
    else:
        low, high = np.broadcast_to(np.asarray(band, dtype=float), (2,))
        what = f"{low:g} µm" if low == high else f"{low:g}-{high:g} µm band"
    direction_text = "hemispherical" if hemispherical else (
        f"at {_format(directions[0], '°')}" if len(directions) == 1 else "directional")
    heading = title if title is not None else textwrap.fill(stack.name or stack.to_line(), 90)
    fig.suptitle(f"{heading}\n{what} emittance, {direction_text}, {polarization} polarization, "
                 f"uncovered power: {beyond}", fontsize="medium")
    fig.tight_layout()
    return fig


# n and k of materials against wavelength (python/kelvara/materials.py).
from .materials import plot_nk as nk  # noqa: E402


def fit(result, figsize=None, title=None):
    """The measured values, the fitted curve (its values ± standard errors in
    the legend) and the residuals of a :func:`kelvara.fit` result. Returns the
    matplotlib Figure."""
    from .fitting import draw

    return draw(result, figsize=figsize, title=title)
