"""The numeric and named arguments of the package's functions turned into
what the compiled module takes: float arrays (temperatures also from text with
K or C) broadcast together and flattened, polarization names and lists, the
thread count; and the results put back into the broadcast shape.

Private: the public functions in kelvara/__init__.py call these.
"""

import os

import numpy as np

from . import _kelvara
from ._errors import _call, _input_error, _once_per_subject, _reworded, _shown
from ._kelvara import InputError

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


def _refuse_elements(value, name, complex_allowed):
    """An InputError for the first element of a list (or object array) that
    is no real number: numpy makes 1.0 of True beside other numbers, so each
    element is looked at on its own."""
    try:
        elements = np.asarray(value, dtype=object).ravel()
    except (TypeError, ValueError):
        elements = ()
    for element in elements:
        kind = np.asarray(element).dtype.kind
        if _refused_kind(kind, complex_allowed):
            raise _not_a_number(name, value, _NOT_REAL[kind])


def _as_float_array(value, name, complex_allowed=False):
    """`value` as a float64 array (complex128 where `complex_allowed` and
    complex values are given), refusing booleans, dates, text, bytes and
    complex numbers where a real number is expected, with an InputError
    naming the argument."""
    try:
        array = np.asarray(value)
    except (TypeError, ValueError):
        array = None
    if array is not None:
        if _refused_kind(array.dtype.kind, complex_allowed):
            raise _not_a_number(name, value, _NOT_REAL[array.dtype.kind])
        if array.dtype.kind == "O" or isinstance(value, (list, tuple)):
            _refuse_elements(value, name, complex_allowed)
        if array.dtype.kind == "c" or (complex_allowed and array.dtype.kind == "O"):
            try:
                return np.asarray(value, dtype=np.complex128 if array.dtype.kind != "c" else array.dtype)
            except (TypeError, ValueError):
                pass
    try:
        return np.asarray(value, dtype=np.float64)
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
        values = np.asarray(_kelvara.parse_temperatures(value, name), dtype=np.float64)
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
        shape = np.broadcast_shapes(*(a.shape for a in arrays.values()))
    except ValueError:
        shapes = ", ".join(f"{name} {a.shape}" for name, a in arrays.items())
        raise _input_error(f"arguments cannot be broadcast together: {shapes}", "arguments") from None
    flat = [a.reshape(-1) if keep_single and a.size == 1 else
            np.ascontiguousarray(np.broadcast_to(a, shape)).reshape(-1) for a in arrays.values()]
    return shape, flat


def _reshape(shape, *arrays):
    """Flat result arrays in the broadcast shape (scalars for the shape ())."""
    if shape == ():
        return tuple(a[0] for a in arrays)
    return tuple(a.reshape(shape) for a in arrays)


THREADS_VARIABLE = "KELVARA_THREADS"


def _threads(threads):
    """Thread count for the engine: the argument, else the environment variable
    KELVARA_THREADS, else 0 (every core), like the command line's -j."""
    source = "threads"
    if threads is None:
        threads = os.environ.get(THREADS_VARIABLE, "").strip()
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


# ---- polarization ----------------------------------------------------------
# One name ("p", "s", "mean") goes to the compiled module as it is; a list or
# array of names is broadcast with the numeric arguments as codes, and the
# points of each polarization are computed by a call of their own.

_POLARIZATION_CODES = {"p": 1.0, "s": 2.0, "mean": 0.0}
_POLARIZATION_NAMES = {code: name for name, code in _POLARIZATION_CODES.items()}


def _polarization_codes(polarization):
    """None for one name; for a list or array of names, their codes as floats
    (to be broadcast with the numeric arguments)."""
    if isinstance(polarization, str):
        return None
    names = np.asarray(polarization, dtype=object)
    codes = np.empty(names.shape)
    for index, name in np.ndenumerate(names):
        if not isinstance(name, str) or name not in _POLARIZATION_CODES:
            where = "[" + ", ".join(str(i) for i in index) + "]" if names.ndim else ""
            problem = f'must be "p", "s" or "mean" (got {_shown(name)})'
            raise _input_error(f"polarization{where}: {problem}", "polarization", field="polarization",
                               problem=problem)
        codes[index] = _POLARIZATION_CODES[name]
    return codes


def _polarization_groups(codes):
    """(name, flat point indices) of each polarization in `codes`, in the
    order they first appear, so that a bad point is reported as the first
    one in point order."""
    firsts = np.sort(np.unique(codes, return_index=True)[1])
    return [(_POLARIZATION_NAMES[float(code)], np.flatnonzero(codes == code)) for code in codes[firsts]]


def _per_polarization(function, shape, codes, count, stack, arrays, treatment):
    """`function` at the points of each polarization in turn; its first
    `count` result arrays put together in point order, its warnings (once per
    subject) and the treatment used."""
    results = [np.empty(codes.size) for _ in range(count)]
    messages, used = [], None
    # No points: one call on no points, which still checks the treatment.
    for name, indices in _polarization_groups(codes) if codes.size else [("mean", np.flatnonzero(codes))]:
        output = _call(function, shape, stack, *(a[indices] for a in arrays), name, treatment, indices=indices)
        for result, values in zip(results, output[:count]):
            result[indices] = values
        messages += output[count]
        used = output[count + 1]
    return results, _once_per_subject(messages), used


def _at_points(function, count, stack, polarization, codes, treatment, **points):
    """function(stack, *flat points, polarization, treatment) over the points
    broadcast from `points`: in one call for one polarization (codes None),
    else one call per polarization. Returns (shape, the first `count` result
    arrays, warnings, treatment used)."""
    if codes is None:
        shape, flat = _broadcast_points(**points)
        *results, messages, used = _call(function, shape, stack, *flat, polarization, treatment)
        return shape, results, messages, used
    shape, flat = _broadcast(**points, polarization=codes)
    results, messages, used = _per_polarization(function, shape, flat[-1], count, stack, flat[:-1], treatment)
    return shape, results, messages, used
