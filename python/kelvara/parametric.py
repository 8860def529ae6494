"""Parameterised stacks: numeric fields written as named parameters ``{name}``.

Any thickness (µm), the n and k of a dispersion layer (a constant or any of
its three coefficients), and the donors, acceptors (cm^-3), donor_energy,
acceptor_energy (eV), electrons and holes (cm^-3) of a doped-silicon layer may
be a parameter::

    "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"
    {"layers": [{"material": "vacuum"},
                {"material": "silica", "thickness": "{t_ox}"},
                {"material": "dispersion", "n": [0, "{slope}", "{n0}"], "thickness": 0.2},
                {"material": "silicon"}]}

:func:`kelvara.rta` and :func:`kelvara.hemispherical` take the values as
``params={"t_ox": values, ...}``, arrays broadcast with wavelength, angle and
temperature. The stack is parsed once per call; per point the C++ engine
writes the values into the parsed arrays. Values equal to the numbers of a
plain stack give its results to the last bit.
"""

import os

import numpy as np

from . import RTA, Hemispherical, _kelvara
from ._arguments import _broadcast, _polarization_codes, _polarization_groups, _reshape, _threads
from ._errors import _call, _input_error, _once_per_subject, _warn
from ._kelvara import InputError, Stack  # noqa: F401  (kelvara.parametric.InputError, as before)
from ._stacks import _layers_json, _not_a_stack, _put_in_place, _to_json

__all__ = ["Parametric", "parametric", "rta", "hemispherical", "treatment_for", "evaluate"]


class Parametric:
    """A parsed stack with named parameters. ``names`` lists them in order of
    first appearance; ``to_line()`` writes the one-line form with ``{name}``.
    Pickles as its description (parsed again where it is unpickled), so that
    it can be sent to the workers of a cluster."""

    def __init__(self, compiled, kind, text, source, placed=None):
        self.compiled = compiled
        self._portable = (kind, text, source)
        self._placed = placed or {}

    @property
    def names(self):
        return list(self.compiled.names)

    @property
    def source(self):
        return self._portable[2]

    def to_line(self):
        return self.compiled.to_line()

    def stack(self, **values):
        """The plain :class:`kelvara.Stack` with every parameter at a value."""
        missing = [name for name in self.names if name not in values]
        if missing:
            raise _input_error(f"no value for parameter {{{missing[0]}}}", "params", field=missing[0])
        return self.compiled.substitute([float(values[name]) for name in self.names])

    def __reduce__(self):
        if self._placed:
            raise _input_error(f"{self.source}: a stack holding Material objects cannot be sent to another process; "
                               "name the material (a library name or a file path) in the stack instead",
                               self.source)
        return (_from_portable, self._portable)

    def __repr__(self):
        return f"<kelvara parametric stack {self.to_line()}>"


def _from_portable(kind, text, source, placed=None):
    if kind == "line":
        compiled = _kelvara.parse_parametric_line(text, source)
    else:
        compiled = _kelvara.parse_parametric_json(text, source)
    compiled = _put_in_place(compiled, placed or {}, source, _kelvara.replace_parametric_layer)
    return Parametric(compiled, kind, text, source, placed)


def _from_layers(description, layers, source):
    """A dict or list of layers whose materials may be Material objects or
    complex indices, as the plain stack reader takes them."""
    text, placed = _layers_json(description, layers, source)
    return _from_portable("json", text, source, placed)


def parametric(description):
    """The :class:`Parametric` stack of a description (one-line form, dict,
    list of layer dicts, JSON file path, Stack or Parametric). Raises
    InputError."""
    if isinstance(description, Parametric):
        return description
    if isinstance(description, Stack):
        return _from_portable("json", description.to_json(), description.source)
    if isinstance(description, dict) and isinstance(description.get("layers"), (list, tuple)):
        return _from_layers(description, description["layers"], "<dict>")
    if isinstance(description, dict):
        return _from_portable("json", _to_json(description, "<dict>"), "<dict>")
    if isinstance(description, (list, tuple)):
        return _from_layers(None, description, "<list>")
    if isinstance(description, str) and "|" in description:
        return _from_portable("line", description, "<line>")
    if isinstance(description, (str, os.PathLike)):
        path = os.fspath(description)
        compiled = _kelvara.parse_parametric_file(path)  # reports unreadable or bad files
        with open(path, encoding="utf-8", errors="surrogateescape") as file:
            return Parametric(compiled, "json", file.read(), path)
    raise _not_a_stack(description)


def _arguments(stack, params, **points):
    """Broadcasts the point arguments with the parameter values: (shape,
    flat point arrays, values of shape (n, number of parameters))."""
    params = {} if params is None else dict(params)
    names = stack.names
    for name in params:
        if name not in names:
            known = ", ".join(names) if names else "none"
            raise _input_error(f"params: unknown parameter {name!r} (the stack's parameters: {known})", "params",
                               field=str(name))
    for name in names:
        if name not in params:
            raise _input_error(f"params: no value for parameter {{{name}}}", "params", field=name)
    arguments = dict(points)
    arguments.update({f"params[{name!r}]": params[name] for name in names})
    shape, flat = _broadcast(**arguments)
    count = len(points)
    n = int(np.prod(shape, dtype=np.int64))
    values = np.empty((n, len(names)))
    for column, array in enumerate(flat[count:]):
        values[:, column] = array
    return shape, flat[:count], values


def evaluate(kind, stack, flat, values, polarization, treatment, extrapolate="error", threads=0):
    """One engine call on flat arrays: kind "rta" (flat = wavelength, angle,
    temperature) or "hemispherical" (wavelength, temperature); threads: of
    the engine, 0 for all cores. Returns
    (results of shape (3 or 2, n), warnings, treatment used). The cluster
    workers run this on their chunks."""
    compiled = stack.compiled
    if kind == "rta":
        w, a, t = flat
        R, T, A, messages, used = _kelvara.rta_params(compiled, w, a, t, values, polarization, treatment,
                                                      extrapolate, threads)
        return np.stack([R, T, A]), messages, used
    w, t = flat
    absorptance, one_minus_r, messages, used = _kelvara.hemispherical_params(compiled, w, t, values, polarization,
                                                                             treatment, extrapolate, threads)
    return np.stack([absorptance, one_minus_r]), messages, used


def _treatments(used, shape):
    """One name for the whole call, or an array of names per point."""
    if used is None or isinstance(used, str):
        return used
    return np.array(used).reshape(shape)


def _run_one(kind, stack, shape, flat, values, polarization, treatment, client, chunk_size, extrapolate, threads,
             indices=None):
    if client is None:
        return _call(evaluate, shape, kind, stack, flat, values, polarization, treatment, extrapolate,
                     _threads(threads), indices=indices)
    from . import cluster

    return _call(cluster.map_points, shape, client, kind, stack, flat, values, polarization, treatment, chunk_size,
                 extrapolate, indices=indices)


def _run(kind, stack, shape, flat, values, polarization, treatment, client, chunk_size, extrapolate, threads,
         codes=None):
    """The points in one call, or, for a list of polarizations (`codes`, one
    per point), one call per polarization in the order they first appear."""
    if codes is None:
        results, messages, used = _run_one(kind, stack, shape, flat, values, polarization, treatment, client,
                                           chunk_size, extrapolate, threads)
    else:
        results = np.empty((3 if kind == "rta" else 2, codes.size))
        messages, names = [], np.empty(codes.size, dtype=object)
        for name, indices in _polarization_groups(codes):
            part, part_messages, used = _run_one(kind, stack, shape, [a[indices] for a in flat], values[indices],
                                                 name, treatment, client, chunk_size, extrapolate, threads,
                                                 indices=indices)
            results[:, indices] = part
            names[indices] = used if isinstance(used, str) else list(used)
            messages += part_messages
        messages = _once_per_subject(messages)
        used = names[0] if names.size and all(n == names[0] for n in names) else list(names)
    _warn(messages)
    return _reshape(shape, *results), _treatments(used, shape)


def _split_polarization(polarization, points):
    """Polarization codes to broadcast with the points when a list is given."""
    codes = _polarization_codes(polarization)
    if codes is not None:
        points["polarization"] = codes
    return codes


def rta(stack, wavelength, angle=0.0, temperature=300.0, polarization="mean", treatment="auto", params=None,
        client=None, chunk_size=None, extrapolate="error", threads=None):
    """R, T and A of a parameterised stack, as :func:`kelvara.rta`, with the
    parameter values ``params={name: values}`` broadcast with wavelength,
    angle and temperature. With ``client`` (a ``distributed.Client`` or a
    scheduler address) the points are computed in chunks on the cluster.

    treatment="auto" is decided per point from its thicknesses (the stack's
    own rule); ``.treatment`` of the result is one name when all points share
    it, else an array of names of the result's shape."""
    stack = parametric(stack)
    points = dict(wavelength=wavelength, angle=angle, temperature=temperature)
    codes = _split_polarization(polarization, points)
    shape, flat, values = _arguments(stack, params, **points)
    if codes is not None:
        flat, codes = flat[:-1], flat[-1]
    results, used = _run("rta", stack, shape, flat, values, polarization, treatment, client, chunk_size,
                         extrapolate, threads, codes)
    return RTA(*results, treatment=used)


def hemispherical(stack, wavelength, temperature=300.0, polarization="mean", treatment="auto", params=None,
                  client=None, chunk_size=None, extrapolate="error", threads=None):
    """Hemispherical absorptance and 1 - R of a parameterised stack, as
    :func:`kelvara.hemispherical`, with ``params`` as for :func:`rta`."""
    stack = parametric(stack)
    points = dict(wavelength=wavelength, temperature=temperature)
    codes = _split_polarization(polarization, points)
    shape, flat, values = _arguments(stack, params, **points)
    if codes is not None:
        flat, codes = flat[:-1], flat[-1]
    results, used = _run("hemispherical", stack, shape, flat, values, polarization, treatment, client, chunk_size,
                         extrapolate, threads, codes)
    return Hemispherical(*results, treatment=used)


def treatment_for(stack, treatment="auto", params=None):
    """The treatment (naming the layers treated as thick) of the stack with its
    parameters at the values ``params={name: value}`` (numbers)."""
    stack = parametric(stack)
    params = {} if params is None else dict(params)
    _, _, values = _arguments(stack, params)
    if values.shape[0] != 1:
        raise _input_error("params: one number per parameter", "params")
    return _call(_kelvara.treatment_params, (), stack.compiled, list(values[0]), treatment)
