"""The bad inputs that matter most to a user, shared by the command-line and
the Python tests: each names what the message must point at (the layer, the
field, or words that say what is wrong).

A stack case is a document (a dict, written to a JSON file for the
command-line tool and passed as a dict to Python) or raw file text (a JSON
file for both doors).
"""

from dataclasses import dataclass, field
from typing import Optional, Union

VACUUM = {"material": "vacuum"}
SILICA_FILM = {"material": "silica", "thickness": 0.1}
WAFER = {"material": "silicon", "thickness": 725}


def layers(*inner, first=VACUUM, last=VACUUM):
    return {"layers": [first, *inner, last]}


@dataclass
class StackCase:
    id: str
    document: Union[dict, str]  # str: raw text of a JSON file
    layer: Optional[int] = None  # the message says "layer <n>"
    field: Optional[str] = None  # the message quotes "<field>"
    words: tuple = ()  # further text the message holds
    treatment: str = "auto"

    @property
    def raw(self):
        return isinstance(self.document, str)


STACK_CASES = [
    StackCase("unknown-material", layers({"material": "unobtainium", "thickness": 1}), 1, "material",
              ("unobtainium",)),
    StackCase("negative-thickness", layers({"material": "silica", "thickness": -0.1}), 1, "thickness"),
    StackCase("missing-thickness", layers({"material": "silica"}), 1, "thickness", ("missing",)),
    StackCase("thickness-as-text", layers({"material": "silica", "thickness": "0.1 um"}), 1, "thickness"),
    StackCase("misspelt-field", layers({"material": "silica", "thikness": 0.1}), 1, "thikness"),
    StackCase("two-dispersion-coefficients", layers({"material": "dispersion", "n": [1, 2], "thickness": 0.1}),
              1, "n"),
    StackCase("negative-donors", layers({"material": "doped-silicon", "thickness": 500, "donors": -1e19}), 1,
              "donors"),
    StackCase("electrons-without-holes",
              layers({"material": "doped-silicon", "thickness": 500, "donors": 1e19, "electrons": 1e19}), 1,
              "holes"),
    StackCase("dispersion-as-incidence-medium", layers(SILICA_FILM, first={"material": "dispersion", "n": 1.5}),
              0, "material"),
    StackCase("doped-silicon-as-incidence-medium",
              layers(SILICA_FILM, first={"material": "doped-silicon", "donors": 1e19}), 0, "material"),
    StackCase("no-layers", {"name": "forgotten layers"}, None, "layers"),
    StackCase("empty-stack", {"layers": []}, None, None, ("empty",)),
    StackCase("more-than-50-layers", layers(*[SILICA_FILM] * 49), None, None, ("51 layers", "50")),
    StackCase("malformed-json", '{"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 0.1}',
              None, None, ("malformed JSON",)),
    # Found by fuzzing the stack parser: a number beyond the range of a double
    # escaped as an internal error (std::terminate in the parser, RuntimeError
    # in Python). The JSON reader rejects it before any layer is read, so the
    # message names the number.
    StackCase("thickness-beyond-double",
              '{"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 1e999}, '
              '{"material": "vacuum"}]}', None, None, ("malformed JSON", "1e999")),
    StackCase("incoherent-substrate-is-incidence-medium", layers(SILICA_FILM, first=WAFER), 0, None,
              ("substrate",), treatment="incoherent"),
    StackCase("incoherent-too-many-films-before-substrate", layers(*[SILICA_FILM] * 26, WAFER), None, None,
              ("substrate", "24"), treatment="incoherent"),
]

GOOD_STACK = layers(SILICA_FILM, WAFER)
