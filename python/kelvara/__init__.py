"""Kelvara: reflectance, transmittance and absorptance of layered specimens.

Units throughout: wavelength in micrometres, angle of incidence in degrees from
the normal, temperature in kelvin, thickness in micrometres, dopant and carrier
concentrations in cm^-3, ionisation energies in eV.

Every numeric argument is a scalar or an array; the arrays are broadcast
together by numpy's rules and the results have the broadcast shape (numpy
scalars when every argument is a scalar). The points are computed in C++ on
several threads with the interpreter lock released; each value is exactly what
the C API returns for the same arguments.

Stacks are described as for the command-line tool, and read by the same parser:

* a dict ``{"layers": [{"material": "vacuum"}, {"material": "silica",
  "thickness": 0.1}, {"material": "silicon", "thickness": 725},
  {"material": "vacuum"}]}``;
* a list of layer dicts (the ``"layers"`` list alone);
* a path to a JSON file holding such a dict (``str`` or ``os.PathLike``);
* a string holding ``|`` is read as the one-line form,
  ``"vacuum | silica 0.1 | silicon 725 | vacuum"``;
* a :class:`Stack` returned by :func:`stack`.

Bad stacks and arguments raise :class:`InputError`, a ``ValueError`` that names
the layer and field. Inputs outside the validity of the built-in models are
computed all the same and reported as :class:`KelvaraWarning`.
"""

# Imported under private names: the package's namespace holds its own API only.
import functools as _functools
from typing import NamedTuple as _NamedTuple

import numpy as _np

from . import _kelvara
from ._arguments import (THREADS_VARIABLE, _at_points, _broadcast, _broadcast_points, _polarization_codes, _reshape,
                         _threads)
from ._errors import KelvaraWarning, _call, _input_error, _warn  # fitting.py imports _input_error from the package
from ._kelvara import InputError, Layer, Stack
from ._stacks import _as_material, _as_stack

__version__ = _kelvara.__version__

# Largest number of layers of a stack, incidence and exit media included.
MAX_LAYERS = _kelvara.MAX_LAYERS
# treatment="auto" treats every inner layer at least this thick (µm)
# incoherently: its interference fringes are then finer than spectrometers and
# thermal radiation resolve (see docs/cli.md, "Coherent and incoherent").
INCOHERENT_THICKNESS_UM = _kelvara.INCOHERENT_THICKNESS_UM

__all__ = [
    "rta",
    "hemispherical",
    "nk",
    "carriers",
    "stack",
    "material",
    "treatment_for",
    "emittance",
    "pyrometer_reading",
    "true_temperature",
    "Material",
    "list_materials",
    "set_materials_dirs",
    "materials",
    "fit",
    "tolerance",
    "normal",
    "uniform",
    "RTA",
    "Hemispherical",
    "NK",
    "Carriers",
    "Stack",
    "Layer",
    "InputError",
    "KelvaraWarning",
    "MAX_LAYERS",
    "INCOHERENT_THICKNESS_UM",
    "THREADS_VARIABLE",
    "__version__",
]

# The error and warning classes are made in the compiled module and in
# kelvara/_errors.py (with InputError's place attributes: source, layer, field,
# problem); users meet them as kelvara.InputError and kelvara.KelvaraWarning.
InputError.__module__ = __name__
KelvaraWarning.__module__ = __name__


class _RTAFields(_NamedTuple):
    R: _np.ndarray
    T: _np.ndarray
    A: _np.ndarray


class RTA(_RTAFields):
    """Directional reflectance, transmittance and absorptance (= emittance),
    fractions of the incident power; A = (1 - R) - T. ``treatment`` (not part
    of the tuple) is the treatment used, naming the layers treated as thick:
    "coherent", "incoherent layer 2", "incoherent layers 1, 2" or
    "dll-substrate layer 2"."""

    treatment = None

    def __new__(cls, R, T, A, treatment=None):
        self = super().__new__(cls, R, T, A)
        self.treatment = treatment
        return self


class _HemisphericalFields(_NamedTuple):
    absorptance: _np.ndarray
    one_minus_r: _np.ndarray


class Hemispherical(_HemisphericalFields):
    """Hemispherical values: ``absorptance`` (= emittance; the sum of the
    directional absorptance) and ``one_minus_r`` (the sum of 1 - R, the
    emittance of the specimen taken as opaque). ``treatment`` (not part of
    the tuple) is the treatment used, naming the layers treated as thick (see
    :class:`RTA`)."""

    treatment = None

    def __new__(cls, absorptance, one_minus_r, treatment=None):
        self = super().__new__(cls, absorptance, one_minus_r)
        self.treatment = treatment
        return self


class NK(_NamedTuple):
    """Refractive index n and extinction coefficient k (N = n + i k)."""

    n: _np.ndarray
    k: _np.ndarray


class Carriers(_NamedTuple):
    """Equilibrium electron (n) and hole (p) concentrations in cm^-3."""

    n: _np.ndarray
    p: _np.ndarray


def __getattr__(name):
    # kelvara.plot is imported on first use: matplotlib is slow to load and
    # not needed for computing.
    if name == "plot":
        import importlib

        return importlib.import_module(".plot", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# ---- descriptions ---------------------------------------------------------


def stack(description):
    """The checked :class:`Stack` of a description (dict, list of layer dicts,
    JSON file path, one-line form or Stack). Raises InputError."""
    return _as_stack(description)


def material(description):
    """One material for :func:`nk`: a name with optional key=value fields as in
    the one-line form (``"silicon"``, ``"doped-silicon donors=1e19"``,
    ``"dispersion n=1.45 k=0.001"``) or a layer dict (``{"material":
    "doped-silicon", "donors": 1e19}``). Raises InputError."""
    return _as_material(description)


# ---- the computations -----------------------------------------------------


def rta(stack, wavelength, angle=0.0, temperature=300.0, polarization="mean", treatment="auto",
        extrapolate="error", threads=None, params=None, client=None, chunk_size=None):
    """Reflectance, transmittance and absorptance of a stack.

    stack: see the package documentation. wavelength: vacuum wavelength, µm.
    angle: angle of incidence in the first medium, degrees from the normal,
    in [0, 90). temperature: K, or text with K or C
    ("25C", "300,1000", "500C:900C:100"). polarization: "p" (TM), "s" (TE) or "mean",
    or a list or array of these, broadcast like the numeric arguments.
    treatment: "auto" (every inner layer at least INCOHERENT_THICKNESS_UM
    thick is incoherent, its powers added, the others coherent with wave
    amplitudes; decided from the stack alone, see :func:`treatment_for`),
    "coherent" (every layer with wave amplitudes), "incoherent" (the thick
    layers, or the thickest inner layer when none is thick) or
    "dll-substrate" (the DLL's thick-substrate computation, to reproduce its
    numbers: the thickest layer alone, its extinction in the single-pass
    attenuation only). A layer's own "coherence" ("coherent" or
    "incoherent", or the word in the one-line form) overrides the first
    three. Every treatment but "dll-substrate" uses the general solver.

    extrapolate: outside the range of a material from data, "error" (an
    InputError naming material, range and point) or "hold" (its end values,
    with one KelvaraWarning per material).
    params: values of the stack's {name} parameters, {name: values},
    broadcast with the other arguments (see :mod:`kelvara.parametric`).
    client: a distributed.Client or scheduler address to compute on, in
    chunks of chunk_size points (see :mod:`kelvara.cluster`).

    threads: how many threads compute the points (0 for every core); when
    None, the environment variable KELVARA_THREADS, else every core. The
    results do not depend on it.

    Returns RTA(R, T, A), arrays of the broadcast shape of wavelength, angle
    and temperature, with the treatment used as ``.treatment``.
    """
    if params is not None or client is not None:
        from . import parametric

        return parametric.rta(stack, wavelength, angle, temperature, polarization, treatment, params, client,
                              chunk_size, extrapolate, threads)
    stack = _as_stack(stack)
    codes = _polarization_codes(polarization)
    function = _functools.partial(_kelvara.rta, extrapolate=extrapolate, threads=_threads(threads))
    shape, results, messages, used = _at_points(function, 3, stack, polarization, codes, treatment,
                                                wavelength=wavelength, angle=angle, temperature=temperature)
    _warn(messages)
    return RTA(*_reshape(shape, *results), treatment=used)


def hemispherical(stack, wavelength, temperature=300.0, polarization="mean", treatment="auto",
                  extrapolate="error", threads=None, params=None, client=None, chunk_size=None,
                  angle_tolerance=1e-8):
    """Hemispherical absorptance (emittance) and 1 - R of a stack: the
    directional values integrated over the polar angle with the weight
    2 sin θ cos θ, adaptively to 1e-8 (treatment="dll-substrate": the DLL's
    sum over 180 polar angles, 0.1° to 89.6°). Arguments as for :func:`rta`
    (no angle).

    angle_tolerance: the absolute accuracy of that integral, from 1e-13 (the
    floor the quadrature can reach) to the default 1e-8; an InputError
    outside. Not used by treatment="dll-substrate", and not yet taken with
    params or client (an InputError unless left at the default).

    Returns Hemispherical(absorptance, one_minus_r), arrays of the broadcast
    shape of wavelength and temperature, with the treatment used as
    ``.treatment``.
    """
    if params is not None or client is not None:
        if angle_tolerance != 1e-8:
            raise _input_error("angle_tolerance: not taken with params or client; leave it at the default 1e-8",
                               "angle_tolerance")
        from . import parametric

        return parametric.hemispherical(stack, wavelength, temperature, polarization, treatment, params, client,
                                        chunk_size, extrapolate, threads)
    stack = _as_stack(stack)
    codes = _polarization_codes(polarization)
    function = _functools.partial(_kelvara.hemispherical, extrapolate=extrapolate,
                                  threads=_threads(threads), angle_tolerance=float(angle_tolerance))
    shape, results, messages, used = _at_points(function, 2, stack, polarization, codes, treatment,
                                                wavelength=wavelength, temperature=temperature)
    _warn(messages)
    return Hemispherical(*_reshape(shape, *results), treatment=used)


def nk(material, wavelength, temperature=300.0, extrapolate="error", threads=None):
    """Refractive index n and extinction coefficient k of a material (see
    :func:`material`) at vacuum wavelength (µm) and temperature (K, or text
    with K or C as for :func:`rta`).
    threads: as for :func:`rta`.

    Returns NK(n, k), arrays of the broadcast shape of wavelength and temperature.
    """
    layer = _as_material(material)
    shape, (w, t) = _broadcast_points(wavelength=wavelength, temperature=temperature)
    n, k, messages = _call(_functools.partial(_kelvara.nk, extrapolate=extrapolate, threads=_threads(threads)),
                           shape, layer, w, t)
    _warn(messages)
    return NK(*_reshape(shape, n, k))


def carriers(donors, acceptors, temperature, donor_energy=0.045, acceptor_energy=0.045, threads=None):
    """Equilibrium electron and hole concentrations of doped silicon.

    donors, acceptors: dopant concentrations, cm^-3. temperature: K (or text
    with K or C, as for :func:`rta`).
    donor_energy, acceptor_energy: ionisation energies, eV (depth of the donor
    level below the conduction band, height of the acceptor level above the
    valence band). threads: as for :func:`rta`.

    Returns Carriers(n, p) in cm^-3, arrays of the broadcast shape of all five
    arguments.
    """
    shape, (nd, na, t, ed, ea) = _broadcast(
        donors=donors,
        acceptors=acceptors,
        temperature=temperature,
        donor_energy=donor_energy,
        acceptor_energy=acceptor_energy,
    )
    n, p, messages = _call(_functools.partial(_kelvara.carriers, threads=_threads(threads)), shape, nd, na, ed, ea, t)
    _warn(messages)
    return Carriers(*_reshape(shape, n, p))


def treatment_for(stack, wavelength=(), treatment="auto"):
    """The treatment that :func:`rta` and :func:`hemispherical` use for this
    stack, naming the layers treated as thick ("coherent", "incoherent layers
    1, 2", "dll-substrate layer 2"): the automatic choice looks at the stack
    alone (every inner layer at least INCOHERENT_THICKNESS_UM thick is
    incoherent). Wavelengths (µm), if given, are checked. Raises InputError
    when the treatment asked for is not possible (the DLL's thick-substrate
    computation needs its substrate between the end media)."""
    stack = _as_stack(stack)
    shape, (w,) = _broadcast(wavelength=wavelength)
    return _call(_kelvara.treatment, shape, stack, w, treatment)


# Planck-weighted emittance and pyrometry (kelvara/emittance.py). At package
# level kelvara.emittance is the submodule, which is callable as its function
# emittance(): kelvara.emittance(stack, T) and kelvara.emittance.planck(λ, T).
from . import emittance  # noqa: E402
from .emittance import pyrometer_reading, true_temperature  # noqa: E402

# Materials from data (python/kelvara/materials.py): Material objects with
# .nk(), .range, .reference, .breakpoints(); the library listing.
from .materials import Material, list_materials, set_materials_dirs  # noqa: E402

# ---- fitting and tolerance studies (kelvara.fitting, kelvara.tolerances;
# loaded on first use) -----------------------------------------------------


def fit(stack, data, parameters, **options):
    """Fits the {name} parameters of a stack to a measured spectrum; see
    :func:`kelvara.fitting.fit`. Returns a FitResult."""
    from .fitting import fit as fit_parameters

    return fit_parameters(stack, data, parameters, **options)


def tolerance(stack, wavelength, distributions, **options):
    """Monte Carlo tolerance study over parameter distributions; see
    :func:`kelvara.tolerances.tolerance`. Returns a ToleranceResult."""
    from .tolerances import tolerance as study

    return study(stack, wavelength, distributions, **options)


def normal(mean, sd):
    """Normal distribution of a parameter for :func:`tolerance`."""
    from .tolerances import normal as make

    return make(mean, sd)


def uniform(low, high):
    """Uniform distribution of a parameter on [low, high] for :func:`tolerance`."""
    from .tolerances import uniform as make

    return make(low, high)
