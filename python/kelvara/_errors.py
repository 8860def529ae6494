"""InputErrors and warnings of the package: making them, naming their place,
and calling the compiled module so that its errors name the user's argument
and its warnings the user's line.

Private: the package re-exports what users see (InputError, KelvaraWarning).
"""

import os
import sys
import warnings

import numpy as np

from ._kelvara import InputError

# InputError is raised by the front end's parser and checks, with the place
# filled in, and by the argument conversion of this package. Attribute
# defaults:
InputError.source = ""  # the description: "<dict>", "<list>", a file name, an argument name
InputError.layer = -1  # layer index, 0 = incidence medium; -1 when no layer is concerned
InputError.field = ""  # JSON field or argument name
InputError.problem = ""  # the message without its place


class KelvaraWarning(UserWarning):
    """An input lies outside the validity of a built-in model (computed anyway)."""


def _input_error(message, source="", layer=-1, field="", problem=None):
    error = InputError(message)
    error.source, error.layer, error.field = source, layer, field
    error.problem = message if problem is None else problem
    return error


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


def _point_error(error, shape):
    """An InputError about "point <i>" of the engine, named by argument and
    index in the broadcast shape (the engine's field names are the argument
    names of the package's functions)."""
    source = error.source or ""
    if not source.startswith("point "):
        return error
    field = error.field
    index = int(source.split()[1])
    where = ""
    if len(shape) > 0:
        where = "[" + ", ".join(str(i) for i in np.unravel_index(index, shape)) + "]"
    return _input_error(f"{field}{where}: {error.problem}", field, -1, field, error.problem)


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


_PACKAGE_DIRECTORY = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _caller_stacklevel():
    """The stacklevel of warnings.warn called in _warn that names the first
    frame outside this package: the user's line, however deep the call."""
    frame, level = sys._getframe(2), 2  # the caller of _warn
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE_DIRECTORY):
        frame, level = frame.f_back, level + 1
    return level


def _warn(messages):
    if not messages:
        return
    level = _caller_stacklevel()
    for message in messages:
        warnings.warn(message, KelvaraWarning, stacklevel=level)


def _once_per_subject(messages):
    """The warnings without repeats of a subject (the text before the first
    colon, e.g. a material outside its range): the points of one call split
    into several engine calls warn as one call would."""
    kept, subjects = [], set()
    for message in messages:
        subject = message.split(":", 1)[0]
        if subject not in subjects:
            subjects.add(subject)
            kept.append(message)
    return kept
