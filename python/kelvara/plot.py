"""Plots of reflectance, transmittance and absorptance with matplotlib.

:func:`spectrum` draws R, T and A against wavelength, :func:`angular` against
the angle of incidence. Both take the arguments of :func:`kelvara.rta`; where
one of the other arguments (temperature, angle or wavelength, polarization) is
a list, each value gets its own line. Each returns the matplotlib Figure:
``fig.savefig("stack.png")`` writes it. Without a display, matplotlib draws
with its file-only Agg backend.
"""

import itertools
import textwrap

import numpy as np
import matplotlib.pyplot as plt

from . import _input_error, rta, stack as _as_stack, treatment_for

__all__ = ["spectrum", "angular"]

# Quantity letter -> axis label and line colour (one colour per quantity when
# one set of curves is drawn).
_QUANTITIES = {
    "R": ("Reflectance R", "tab:blue"),
    "T": ("Transmittance T", "tab:green"),
    "A": ("Absorptance A", "tab:red"),
}


def _values(value, name):
    """A scalar or a list of values as a 1-D float array."""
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


def _quantities(value):
    letters = [q for q in str(value).upper()]
    unknown = [q for q in letters if q not in _QUANTITIES]
    if unknown or not letters:
        raise _input_error(f'quantities: expected letters from "RTA" (got {value!r})', "quantities",
                           field="quantities")
    return letters


def _format(value, unit):
    return f"{value:g}{unit}" if unit == "°" else f"{value:g} {unit}"


def _label(parameters, varying):
    """Legend text of one curve: the parameters that vary between curves."""
    return ", ".join(_format(parameters[name], unit) if unit else str(parameters[name])
                     for name, unit in varying)


def _draw(stack, x, x_name, x_label, fixed, polarization, treatment, quantities, figsize, title):
    """R, T, A against x (wavelength or angle) for every combination of the
    values in `fixed` ({name: (values, unit)}) and the polarizations."""
    stack = _as_stack(stack)
    quantities = _quantities(quantities)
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
        result = rta(stack, polarization=pol, treatment=treatment, **arguments)
        for j, combination in enumerate(combinations):
            parameters = dict(zip(names, combination), polarization=pol)
            curves.append((parameters, {q: getattr(result, q)[j] for q in quantities}))

    wavelengths = x if x_name == "wavelength" else fixed["wavelength"][0]
    used = treatment_for(stack, wavelengths, treatment)

    single = len(curves) == 1
    rows = 1 if single else len(quantities)
    fig, axes = plt.subplots(rows, 1, sharex=True, squeeze=False,
                             figsize=figsize or (7.0, 4.2 if single else 2.2 + 2.0 * rows))
    axes = axes[:, 0]
    colours = plt.cm.viridis(np.linspace(0.0, 0.85, len(curves)))
    for c, (parameters, values) in enumerate(curves):
        for q_index, q in enumerate(quantities):
            if single:
                axes[0].plot(x, values[q], color=_QUANTITIES[q][1], label=q)
            else:
                axes[q_index].plot(x, values[q], color=colours[c], label=_label(parameters, varying))
    for q_index, ax in enumerate(axes):
        data = np.concatenate([values[q] for _, values in curves for q in
                               (quantities if single else [quantities[q_index]])])
        finite = data[np.isfinite(data)]
        low = min(0.0, finite.min()) if finite.size else 0.0
        high = max(1.0, finite.max()) if finite.size else 1.0
        ax.set_ylim(low - 0.02 * (high - low), high + 0.02 * (high - low))
        ax.set_ylabel("R, T, A" if single else _QUANTITIES[quantities[q_index]][0])
        ax.grid(True, alpha=0.3)
    axes[0].legend(loc="best", fontsize="small")
    axes[-1].set_xlabel(x_label)
    axes[-1].set_xlim(x.min(), x.max())

    shared = [_format(fixed[name][0][0], unit) for name, unit in
              ((name, fixed[name][1]) for name in names) if len(fixed[name][0]) == 1]
    if len(polarizations) == 1:
        shared.append(f"{polarizations[0]} polarization")
    shared.append(f"{used} treatment")
    heading = title if title is not None else textwrap.fill(stack.name or stack.to_line(), 90)
    fig.suptitle(f"{heading}\n{', '.join(shared)}", fontsize="medium")
    fig.tight_layout()
    return fig


def spectrum(stack, wavelength, temperature=300.0, angle=0.0, polarization="mean", treatment="auto",
             quantities="RTA", figsize=None, title=None):
    """R, T and A of a stack against wavelength (µm).

    temperature (K) and angle (degrees) may each be a value or a list, and
    polarization a name ("p", "s", "mean") or a list of names: one line per
    combination. quantities: the letters to draw ("RTA", "A", ...). One set
    of curves shares one axes; several get one axes per quantity. Returns the
    matplotlib Figure.
    """
    x = _values(wavelength, "wavelength")
    fixed = {"temperature": (_values(temperature, "temperature"), "K"), "angle": (_values(angle, "angle"), "°")}
    return _draw(stack, x, "wavelength", "Wavelength (µm)", fixed, polarization, treatment, quantities,
                 figsize, title)


def angular(stack, angle, wavelength, temperature=300.0, polarization="mean", treatment="auto",
            quantities="RTA", figsize=None, title=None):
    """R, T and A of a stack against the angle of incidence (degrees).

    wavelength (µm) and temperature (K) may each be a value or a list, and
    polarization a name or a list of names (["p", "s"] shows the Brewster
    minimum of R_p): one line per combination. Returns the matplotlib Figure.
    """
    x = _values(angle, "angle")
    fixed = {"wavelength": (_values(wavelength, "wavelength"), "µm"),
             "temperature": (_values(temperature, "temperature"), "K")}
    return _draw(stack, x, "angle", "Angle of incidence (°)", fixed, polarization, treatment, quantities,
                 figsize, title)
