"""Stack and material descriptions given from Python (dicts, lists of layer
dicts, one-line forms, file paths, Material objects, complex indices) turned
into what the front end's parser reads, and parsed.

Private: kelvara.stack and kelvara.material are the public functions.
"""

import json
import numbers
import os

import numpy as np

from . import _kelvara
from ._errors import _input_error, _reworded, _shown
from ._kelvara import InputError, Layer, Stack


def _json_default(value):
    # numpy numbers and arrays inside stack dicts.
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, np.ndarray):
        return value.tolist()
    raise TypeError(f"{type(value).__name__} is not a number, text, list or dict")


def _non_finite(value):
    """True when a number, or a list of numbers, holds NaN or an infinity."""
    if isinstance(value, (list, tuple, np.ndarray)):
        return any(_non_finite(v) for v in np.asarray(value, dtype=object).ravel())
    return isinstance(value, (float, np.floating)) and not np.isfinite(value)


def _to_json(description, source):
    """JSON text of a stack document for the front end's parser. JSON has no
    NaN or infinity, so such values are reported here, by layer and field."""
    try:
        return json.dumps(description, default=_json_default, allow_nan=False)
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
        elif isinstance(value, numbers.Complex) and not isinstance(value, (numbers.Real, bool)):
            rest = {key: v for key, v in layer.items() if key != "material"} if isinstance(layer, dict) else {}
            out.append({**_complex_layer(value), **rest})
            continue
        elif not isinstance(layer, dict) or "material" not in layer:
            out.append(layer)
            continue
        out.append({**layer, "material": value} if isinstance(layer, dict) else {"material": value})
    return out, placed


def _layers_json(description, layers, source):
    """The JSON text of a dict (`description`, whose "layers" are `layers`)
    or of a bare list of layers (`description` None), with its Material
    objects taken out: (text, {index: Material})."""
    layers, placed = _place_materials(layers)
    document = dict(description, layers=layers) if isinstance(description, dict) else {"layers": layers}
    return _to_json(document, source), placed


def _put_in_place(parsed, placed, source, replace):
    """`parsed` with the Material objects `placed` ({index: Material}) in
    their layers by replace(parsed, index, material)."""
    for index, layer in placed.items():
        try:
            parsed = replace(parsed, index, layer)
        except InputError as error:
            raise _reworded(error, source) from None
    return parsed


def _not_a_stack(description):
    return _input_error(
        "stack: expected a dict, a list of layer dicts, a JSON file path or a one-line stack "
        f"(got {type(description).__name__})",
        "stack",
    )


def _as_stack(description):
    """kelvara.stack: the checked Stack of any description."""
    if isinstance(description, Stack):
        return description
    if isinstance(description, dict) and isinstance(description.get("layers"), (list, tuple)):
        text, placed = _layers_json(description, description["layers"], "<dict>")
        return _put_in_place(_kelvara.parse_stack_json(text, "<dict>"), placed, "<dict>", _kelvara.replace_layer)
    if isinstance(description, dict):
        return _kelvara.parse_stack_json(_to_json(description, "<dict>"), "<dict>")
    if isinstance(description, (list, tuple)):
        text, placed = _layers_json(None, description, "<list>")
        return _put_in_place(_kelvara.parse_stack_json(text, "<list>"), placed, "<list>", _kelvara.replace_layer)
    if isinstance(description, str) and not description.strip():
        raise _input_error(
            'stack: the stack is empty (give a one-line stack such as "vacuum | silica 0.1 | silicon 725 | '
            'vacuum", a dict, a list of layer dicts or a JSON file path)', "stack", problem="the stack is empty")
    if isinstance(description, str) and "|" in description:
        return _kelvara.parse_stack_line(description, "<line>")
    if isinstance(description, (str, os.PathLike)):
        # As bytes: a file name need not be UTF-8.
        return _kelvara.parse_stack_file(os.fsencode(description))
    raise _not_a_stack(description)


def _as_material(description):
    """kelvara.material: the Layer (Material) of one material's description."""
    if isinstance(description, Layer):
        return description
    if isinstance(description, numbers.Complex) and not isinstance(description, bool):
        return _as_material(_complex_layer(description))
    if isinstance(description, os.PathLike):
        from .materials import Material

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
