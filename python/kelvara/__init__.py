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
import json as _json
import numbers as _numbers
import os as _os
import sys as _sys
import warnings as _warnings
from typing import NamedTuple as _NamedTuple

import numpy as _np

from . import _kelvara
from ._kelvara import InputError, Layer, Stack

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

# InputError is raised by the front end's parser and checks, with the place
# filled in, and by the argument conversion below. Attribute defaults:
InputError.__module__ = __name__
InputError.source = ""  # the description: "<dict>", "<list>", a file name, an argument name
InputError.layer = -1  # layer index, 0 = incidence medium; -1 when no layer is concerned
InputError.field = ""  # JSON field or argument name
InputError.problem = ""  # the message without its place


def _input_error(message, source="", layer=-1, field="", problem=None):
    error = InputError(message)
    error.source, error.layer, error.field = source, layer, field
    error.problem = message if problem is None else problem
    return error


class KelvaraWarning(UserWarning):
    """An input lies outside the validity of a built-in model (computed anyway)."""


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


# ---- argument conversion --------------------------------------------------


def _json_default(value):
    # numpy numbers and arrays inside stack dicts.
    if isinstance(value, _np.generic):
        return value.item()
    if isinstance(value, _np.ndarray):
        return value.tolist()
    raise TypeError(f"{type(value).__name__} is not a number, text, list or dict")


def _shown(value, longest=60):
    """A value as quoted in a message: long lists and texts are cut, with
    their size (a message that echoes 161 numbers hides what it says)."""
    text = repr(value)
    if len(text) <= longest:
        return text
    try:
        size = f"{len(value)} values" if not isinstance(value, str) else f"{len(value)} characters"
    except TypeError:
        size = f"{len(text)} characters"
    return f"{text[:longest - 10]}... ({size})"


def _non_finite(value):
    """True when a number, or a list of numbers, holds NaN or an infinity."""
    if isinstance(value, (list, tuple, _np.ndarray)):
        return any(_non_finite(v) for v in _np.asarray(value, dtype=object).ravel())
    return isinstance(value, (float, _np.floating)) and not _np.isfinite(value)


def _to_json(description, source):
    """JSON text of a stack document for the front end's parser. JSON has no
    NaN or infinity, so such values are reported here, by layer and field."""
    try:
        return _json.dumps(description, default=_json_default, allow_nan=False)
    except ValueError:
        layers = description.get("layers") if isinstance(description, dict) else None
        for index, layer in enumerate(layers if isinstance(layers, list) else []):
            for field, value in (layer.items() if isinstance(layer, dict) else ()):
                if _non_finite(value):
                    problem = f"must be finite (got {_shown(value)})"
                    raise _input_error(f'{source}: layer {index}: field "{field}": {problem}',
                                       source, index, field, problem) from None
        raise _input_error(f"{source}: NaN and infinities cannot be written in a stack", source) from None
    except TypeError as error:
        raise _input_error(f"{source}: cannot be written as JSON: {error}", source) from None


def stack(description):
    """The checked :class:`Stack` of a description (dict, list of layer dicts,
    JSON file path, one-line form or Stack). Raises InputError."""
    if isinstance(description, Stack):
        return description
    if isinstance(description, dict) and isinstance(description.get("layers"), (list, tuple)):
        layers, placed = _place_materials(description["layers"])
        parsed = _kelvara.parse_stack_json(_to_json(dict(description, layers=layers), "<dict>"), "<dict>")
        return _with_materials(parsed, placed, "<dict>")
    if isinstance(description, dict):
        return _kelvara.parse_stack_json(_to_json(description, "<dict>"), "<dict>")
    if isinstance(description, (list, tuple)):
        layers, placed = _place_materials(description)
        parsed = _kelvara.parse_stack_json(_to_json({"layers": layers}, "<list>"), "<list>")
        return _with_materials(parsed, placed, "<list>")
    if isinstance(description, str) and not description.strip():
        raise _input_error(
            'stack: the stack is empty (give a one-line stack such as "vacuum | silica 0.1 | silicon 725 | '
            'vacuum", a dict, a list of layer dicts or a JSON file path)', "stack", problem="the stack is empty")
    if isinstance(description, str) and "|" in description:
        return _kelvara.parse_stack_line(description, "<line>")
    if isinstance(description, (str, _os.PathLike)):
        # As bytes: a file name need not be UTF-8.
        return _kelvara.parse_stack_file(_os.fsencode(description))
    raise _input_error(
        "stack: expected a dict, a list of layer dicts, a JSON file path or a one-line stack "
        f"(got {type(description).__name__})",
        "stack",
    )


def _complex_layer(value):
    """A complex index n + ik as a constant dispersion layer."""
    value = complex(value)
    return {"material": "dispersion", "n": value.real, "k": value.imag}


def _place_materials(layers):
    """Layer dicts for the parser with Material objects and complex numbers
    taken out: a complex index becomes a constant dispersion; a Material
    stands in as vacuum and is put in place after parsing. Returns the layers
    and {index: Material}."""
    out, placed = [], {}
    for index, layer in enumerate(layers):
        value = layer.get("material") if isinstance(layer, dict) else layer
        if isinstance(value, Layer):
            placed[index] = value
            value = "vacuum"
        elif isinstance(value, _numbers.Complex) and not isinstance(value, (_numbers.Real, bool)):
            rest = {key: v for key, v in layer.items() if key != "material"} if isinstance(layer, dict) else {}
            out.append({**_complex_layer(value), **rest})
            continue
        elif not isinstance(layer, dict) or "material" not in layer:
            out.append(layer)
            continue
        out.append({**layer, "material": value} if isinstance(layer, dict) else {"material": value})
    return out, placed


def _with_materials(parsed, placed, source):
    for index, layer in placed.items():
        try:
            parsed = _kelvara.replace_layer(parsed, index, layer)
        except InputError as error:
            raise _reworded(error, source) from None
    return parsed


def material(description):
    """One material for :func:`nk`: a name with optional key=value fields as in
    the one-line form (``"silicon"``, ``"doped-silicon donors=1e19"``,
    ``"dispersion n=1.45 k=0.001"``) or a layer dict (``{"material":
    "doped-silicon", "donors": 1e19}``). Raises InputError."""
    if isinstance(description, Layer):
        return description
    if isinstance(description, _numbers.Complex) and not isinstance(description, bool):
        return material(_complex_layer(description))
    if isinstance(description, _os.PathLike):
        return Material.from_file(description)
    if isinstance(description, str):
        return _kelvara.parse_material(description, "material")
    if isinstance(description, dict):
        # A layer dict is read by the stack parser as the exit medium of a
        # two-layer stack, which needs no thickness and may hold any material.
        text = _to_json({"layers": [{"material": "vacuum"}, description]}, "material")
        try:
            return _kelvara.parse_stack_json(text, "material").layers[1]
        except InputError as error:
            raise _reworded(error, "material", layer=-1) from None
    raise _input_error(f"material: expected a name, a path, a complex index or a layer dict (got "
                       f"{type(description).__name__})", "material")


# Inside the functions below the arguments `stack` and `material` shadow them.
_as_stack = stack
_as_material = material


def _reworded(error, source, layer=None, field=None):
    """A copy of an InputError with another place in its message."""
    layer = error.layer if layer is None else layer
    field = error.field if field is None else field
    parts = [source]
    if layer >= 0:
        parts.append(f"layer {layer}")
    if field:
        parts.append(f'field "{field}"')
    parts.append(error.problem)
    return _input_error(": ".join(parts), source, layer, field, error.problem)


# What numpy would convert to float64 without a word, or with only a warning,
# but that is no real number: by array kind.
_NOT_REAL = {
    "b": "booleans",
    "M": "dates",
    "m": "time spans",
    "U": "text",
    "S": "bytes",
    "V": "raw records",
    "c": "complex numbers (a real number is expected here)",
}


def _not_a_number(name, value, what):
    problem = f"expected a real number or an array of real numbers, got {what} ({_shown(value)})"
    return _input_error(f"{name}: {problem}", name, field=name, problem=problem)


def _refused_kind(kind, complex_allowed):
    return kind in _NOT_REAL and not (kind == "c" and complex_allowed)


def _as_float_array(value, name, complex_allowed=False):
    """`value` as a float64 array (complex128 where `complex_allowed` and
    complex values are given), refusing booleans, dates, text, bytes and
    complex numbers where a real number is expected, with an InputError
    naming the argument."""
    try:
        array = _np.asarray(value)
    except (TypeError, ValueError):
        array = None
    if array is not None:
        if _refused_kind(array.dtype.kind, complex_allowed):
            raise _not_a_number(name, value, _NOT_REAL[array.dtype.kind])
        if array.dtype.kind == "O" or isinstance(value, (list, tuple)):
            # numpy makes 1.0 of True beside other numbers: each element on its own.
            try:
                elements = _np.asarray(value, dtype=object).ravel()
            except (TypeError, ValueError):
                elements = ()
            for element in elements:
                kind = _np.asarray(element).dtype.kind
                if _refused_kind(kind, complex_allowed):
                    raise _not_a_number(name, value, _NOT_REAL[kind])
        if array.dtype.kind == "c" or (complex_allowed and array.dtype.kind == "O"):
            try:
                return _np.asarray(value, dtype=_np.complex128 if array.dtype.kind != "c" else array.dtype)
            except (TypeError, ValueError):
                pass
    try:
        return _np.asarray(value, dtype=_np.float64)
    except (TypeError, ValueError):
        raise _input_error(f"{name}: expected a number or an array of numbers (got {_shown(value)})", name,
                           field=name) from None


# Arguments that take temperatures: as numbers in kelvin, or as text a person
# types (K or C: "950C", "1223K", "500C:900C:100", "27C,1000").
_TEMPERATURE_ARGUMENTS = ("temperature", "reading", "source_temperature")


def _temperature_array(value, name):
    """Temperatures in kelvin as a float array. One temperature typed as text
    ("950C") is a scalar, as the number 1223.15 is; a list or range a 1-D
    array."""
    if not isinstance(value, str):
        return _as_float_array(value, name)
    try:
        values = _np.asarray(_kelvara.parse_temperatures(value, name), dtype=_np.float64)
    except InputError as error:
        raise _reworded(error, name, layer=-1, field=name) from None
    if values.size == 1 and "," not in value and ":" not in value:
        return values.reshape(())
    return values


def _broadcast(**arguments):
    """The named arguments as float arrays broadcast together: (shape, flat arrays)."""
    return _broadcast_arrays(arguments, keep_single=False)


def _broadcast_points(**arguments):
    """As _broadcast, but an argument holding one value stays a flat array of
    that one value, which the compiled module applies to every point, instead
    of being copied once per point."""
    return _broadcast_arrays(arguments, keep_single=True)


def _broadcast_arrays(arguments, keep_single):
    arrays = {name: _temperature_array(value, name) if name in _TEMPERATURE_ARGUMENTS else _as_float_array(value, name)
              for name, value in arguments.items()}
    try:
        shape = _np.broadcast_shapes(*(a.shape for a in arrays.values()))
    except ValueError:
        shapes = ", ".join(f"{name} {a.shape}" for name, a in arrays.items())
        raise _input_error(f"arguments cannot be broadcast together: {shapes}", "arguments") from None
    flat = [a.reshape(-1) if keep_single and a.size == 1 else
            _np.ascontiguousarray(_np.broadcast_to(a, shape)).reshape(-1) for a in arrays.values()]
    return shape, flat


def _point_error(error, shape):
    """An InputError about "point <i>" of the engine, named by argument and
    index in the broadcast shape (the engine's field names are the argument
    names of the functions below)."""
    source = error.source or ""
    if not source.startswith("point "):
        return error
    field = error.field
    index = int(source.split()[1])
    where = ""
    if len(shape) > 0:
        where = "[" + ", ".join(str(i) for i in _np.unravel_index(index, shape)) + "]"
    return _input_error(f"{field}{where}: {error.problem}", field, -1, field, error.problem)


def _reshape(shape, *arrays):
    if shape == ():
        return tuple(a[0] for a in arrays)
    return tuple(a.reshape(shape) for a in arrays)


_PACKAGE_DIRECTORY = _os.path.dirname(_os.path.abspath(__file__)) + _os.sep


def _caller_stacklevel():
    """The stacklevel of warnings.warn called in _warn that names the first
    frame outside this package: the user's line, however deep the call."""
    frame, level = _sys._getframe(2), 2  # the caller of _warn
    while frame is not None and _os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE_DIRECTORY):
        frame, level = frame.f_back, level + 1
    return level


def _warn(messages):
    if not messages:
        return
    level = _caller_stacklevel()
    for message in messages:
        _warnings.warn(message, KelvaraWarning, stacklevel=level)


def _call(function, shape, *arguments, indices=None):
    """function(*arguments), its InputErrors about "point <i>" named by
    argument and index in `shape`; `indices` maps the points of the call to
    the flat points of that shape when the call computes a subset."""
    try:
        return function(*arguments)
    except InputError as error:
        if error.source in ("polarization", "treatment") and not error.field:
            error.field = error.source  # a bad keyword argument: its name is the field
        if indices is not None and (error.source or "").startswith("point "):
            error.source = f"point {indices[int(error.source.split()[1])]}"
        raise _point_error(error, shape) from None


_POLARIZATION_CODES = {"p": 1.0, "s": 2.0, "mean": 0.0}
_POLARIZATION_NAMES = {code: name for name, code in _POLARIZATION_CODES.items()}


def _polarization_codes(polarization):
    """None for one name; for a list or array of names, their codes as floats
    (to be broadcast with the numeric arguments)."""
    if isinstance(polarization, str):
        return None
    names = _np.asarray(polarization, dtype=object)
    codes = _np.empty(names.shape)
    for index, name in _np.ndenumerate(names):
        if not isinstance(name, str) or name not in _POLARIZATION_CODES:
            where = "[" + ", ".join(str(i) for i in index) + "]" if names.ndim else ""
            problem = f'must be "p", "s" or "mean" (got {_shown(name)})'
            raise _input_error(f"polarization{where}: {problem}", "polarization", field="polarization",
                               problem=problem)
        codes[index] = _POLARIZATION_CODES[name]
    return codes


def _per_polarization(function, shape, codes, count, stack, arrays, treatment):
    """`function` at the points of each polarization in turn; its first
    `count` result arrays put together in point order, its warnings (once per
    subject) and the treatment used."""
    results = [_np.empty(codes.size) for _ in range(count)]
    messages, subjects, used = [], set(), None
    # Polarizations in the order they first appear, so that a bad point is
    # reported as the first one in point order.
    firsts = _np.sort(_np.unique(codes, return_index=True)[1])
    for code in codes[firsts] if codes.size else [0.0]:
        indices = _np.flatnonzero(codes == code)
        output = _call(function, shape, stack, *(a[indices] for a in arrays), _POLARIZATION_NAMES[float(code)],
                       treatment, indices=indices)
        for result, values in zip(results, output[:count]):
            result[indices] = values
        for message in output[count]:
            subject = message.split(":", 1)[0]
            if subject not in subjects:
                subjects.add(subject)
                messages.append(message)
        used = output[count + 1]
    return results, messages, used


# ---- the computations -----------------------------------------------------

THREADS_VARIABLE = "KELVARA_THREADS"


def _threads(threads):
    """Thread count for the engine: the argument, else the environment variable
    KELVARA_THREADS, else 0 (every core), like the command line's -j."""
    source = "threads"
    if threads is None:
        threads = _os.environ.get(THREADS_VARIABLE, "").strip()
        if threads == "":
            return 0
        source = THREADS_VARIABLE
    try:
        count = int(threads)
        valid = count >= 0 and float(threads) == count
    except (TypeError, ValueError):
        valid = False
    if not valid:
        raise _input_error(f"{source}: {threads!r} is not a thread count (a whole number, 0 for every core)",
                           source, -1, "threads")
    return count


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
    if codes is None:
        shape, (w, a, t) = _broadcast_points(wavelength=wavelength, angle=angle, temperature=temperature)
        R, T, A, messages, used = _call(function, shape, stack, w, a, t, polarization, treatment)
    else:
        shape, (w, a, t, c) = _broadcast(wavelength=wavelength, angle=angle, temperature=temperature,
                                         polarization=codes)
        (R, T, A), messages, used = _per_polarization(function, shape, c, 3, stack, (w, a, t), treatment)
    _warn(messages)
    return RTA(*_reshape(shape, R, T, A), treatment=used)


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
    if codes is None:
        shape, (w, t) = _broadcast_points(wavelength=wavelength, temperature=temperature)
        absorptance, one_minus_r, messages, used = _call(
            function, shape, stack, w, t, polarization, treatment
        )
    else:
        shape, (w, t, c) = _broadcast(wavelength=wavelength, temperature=temperature, polarization=codes)
        (absorptance, one_minus_r), messages, used = _per_polarization(
            function, shape, c, 2, stack, (w, t), treatment
        )
    _warn(messages)
    return Hemispherical(*_reshape(shape, absorptance, one_minus_r), treatment=used)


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
