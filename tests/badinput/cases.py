"""The bad inputs that matter most to a user, shared by the command-line and
the Python tests: each names what the message must point at (the layer, the
field, or words that say what is wrong).

A stack case is a document (a dict, written to a JSON file for the
command-line tool and passed as a dict to Python) or raw file text (a JSON
file for both doors).
"""

import json
from dataclasses import dataclass
from typing import Optional, Union

VACUUM = {"material": "vacuum"}
SILICA_FILM = {"material": "silica", "thickness": 0.1}
WAFER = {"material": "silicon", "thickness": 725}


def layers(*inner, first=VACUUM, last=VACUUM):
    return {"layers": [first, *inner, last]}


@dataclass
class StackCase:
    id: str
    document: Union[dict, str, bytes]  # str or bytes: raw content of a JSON file
    layer: Optional[int] = None  # the message says "layer <n>"
    field: Optional[str] = None  # the message quotes "<field>"
    words: tuple = ()  # further text the message holds
    treatment: str = "auto"

    @property
    def raw(self):
        return isinstance(self.document, (str, bytes))

    def write(self, directory):
        """The case as a JSON file in `directory`; its path."""
        path = directory / f"{self.id}.json"
        if isinstance(self.document, bytes):
            path.write_bytes(self.document)
        else:
            path.write_text(self.document if self.raw else json.dumps(self.document))
        return path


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
    # Found by an adversarial review: JSON the reader once accepted silently
    # or crashed on. 70 000 levels of nesting overflowed the stack while the
    # message was written; a key given twice kept its last value; a NUL byte
    # ended the text; a non-zero number below the double range was read as 0;
    # bytes that are not UTF-8 made Python raise UnicodeDecodeError.
    StackCase("nested-70000-levels", '{"layers": ' + "[" * 70000 + "]" * 70000 + "}", None, None,
              ("malformed JSON", "nested")),
    StackCase("nested-objects", '{"layers": [{"label": ' + '{"a": ' * 5000 + "1" + "}" * 5000 + "}]}", None,
              None, ("malformed JSON", "nested")),
    StackCase("key-given-twice",
              '{"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 0.1, "thickness": 725}, '
              '{"material": "vacuum"}]}', None, "thickness", ("malformed JSON", "twice")),
    StackCase("content-after-nul", b'{"layers": [{"material": "vacuum"}, {"material": "vacuum"}]}\x00'
              b'{"layers": []}', None, None, ("malformed JSON", "NUL")),
    StackCase("thickness-below-double",
              '{"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 1e-400}, '
              '{"material": "vacuum"}]}', None, None, ("malformed JSON", "1e-400", "too small")),
    StackCase("label-not-utf8", b'{"layers": [{"material": "vacuum", "label": "caf\xe9"}, {"material": "vacuum"}]}',
              None, None, ("malformed JSON", "UTF-8")),
    StackCase("dll-substrate-is-incidence-medium", layers(SILICA_FILM, first=WAFER), 0, None,
              ("substrate",), treatment="dll-substrate"),
    StackCase("dll-substrate-too-many-films-before-substrate", layers(*[SILICA_FILM] * 26, WAFER), None, None,
              ("substrate", "24"), treatment="dll-substrate"),
    StackCase("coherence-misspelt", layers({"material": "silica", "thickness": 3000, "coherence": "thick"}),
              1, "coherence", ("must be \"coherent\"", "\"incoherent\"", "\"thick\"")),
    StackCase("coherence-of-an-end-medium",
              layers(SILICA_FILM, first={"material": "vacuum", "coherence": "incoherent"}),
              0, "coherence", ("semi-infinite",)),
]

GOOD_STACK = layers(SILICA_FILM, WAFER)


@dataclass
class AdviceCase:
    """A run that is computed but earns one warning holding `words`, however
    many points it has."""

    id: str
    command: str  # "rta", "hemi", "nk" or "carriers"
    subject: str  # a one-line stack (rta, hemi), a material (nk), "" (carriers)
    wavelength: tuple = (1.0,)
    temperature: tuple = (300.0,)
    donors: tuple = (0.0,)
    words: tuple = ()


WAFER_LINE = "vacuum | silica 0.1 | silicon 725 | vacuum"

ADVICE_CASES = [
    # Unit slips: numbers meant in nm.
    AdviceCase("wavelength-in-nm", "rta", WAFER_LINE, wavelength=(600.0, 700.0),
               words=("in µm", "700 nm", "0.7 µm")),
    AdviceCase("film-thickness-in-nm", "rta", "vacuum | nitride 75 | silicon 725 | vacuum", wavelength=(0.6, 0.8),
               words=("nitride 75", "in µm", "0.075 µm")),
    # A forgotten exit medium makes the wafer semi-infinite.
    AdviceCase("missing-exit-medium", "hemi", "vacuum | silicon 725", wavelength=(1.5, 2.0),
               words=("exit medium", "725 µm are not used")),
    # Temperatures outside the fitted ranges, once per material.
    AdviceCase("silicon-above-melting", "nk", "silicon", wavelength=(1.0, 5.0, 10.0), temperature=(2000.0, 5000.0),
               words=("melts at 1687 K", "5000 K")),
    AdviceCase("silicon-hot-in-the-visible", "rta", WAFER_LINE, wavelength=(0.6, 2.0), temperature=(300.0, 1000.0),
               words=("silicon", "490 °C", "300-1000 K")),
    AdviceCase("doped-silicon-cold", "nk", "doped-silicon donors=1e15", wavelength=(2.0,), temperature=(10.0,),
               words=("doped-silicon", "20-1600 K", "10 K")),
    # A gain medium gives A < 0.
    AdviceCase("gain-medium", "rta", "vacuum | dispersion 0.5 n=1.5 k=-0.01 | vacuum", wavelength=(1.0, 2.0),
               words=("layer 1", "k is negative", "gain")),
    AdviceCase("gain-medium-from-coefficients", "nk", "dispersion n=1.5 k=0,-0.01,0.01", wavelength=(0.5, 2.0),
               words=("k is negative", "2 µm")),
    # Heavy doping: incomplete ionisation overestimated.
    AdviceCase("heavy-doping-in-a-stack", "rta", "vacuum | doped-silicon 500 donors=1e19 | vacuum",
               wavelength=(2.0, 5.0), temperature=(300.0, 600.0), words=("layer 1", "incomplete ionisation",
                                                                         "electrons=")),
    AdviceCase("heavy-doping-carriers", "carriers", "", temperature=(300.0, 600.0), donors=(1e17, 1e19),
               words=("incomplete ionisation",)),
]

# Runs inside every model's range: no warning at all.
QUIET_CASES = [
    AdviceCase("oxidised-wafer", "rta", WAFER_LINE, wavelength=(1.2, 5.0, 20.0), temperature=(300.0, 1000.0)),
    AdviceCase("visible-at-700K", "hemi", WAFER_LINE, wavelength=(0.5, 1.0), temperature=(700.0,)),
    AdviceCase("doped-wafer", "rta", "vacuum | doped-silicon 500 donors=1e18 | vacuum", wavelength=(2.0,)),
    AdviceCase("given-carriers", "nk", "doped-silicon donors=1e20 electrons=1e20 holes=1", wavelength=(2.0,)),
    AdviceCase("moderate-doping-carriers", "carriers", "", donors=(1e15, 1e18)),
]

# The one-line form: (id, stack, what the message names).
LINE_CASES = [
    ("negative-thickness", "vacuum | silica -0.1 | vacuum", ("layer 1", '"thickness"')),
    ("two-signs", "vacuum | silica +-5 | vacuum", ("layer 1", '"thickness"', "+-5")),
    ("thickness-below-double", "vacuum | silica 1e-400 | vacuum", ("layer 1", '"thickness"', "too small")),
    ("coefficient-below-double", "vacuum | dispersion 1 n=1.5,0,-1e-999 | vacuum", ("layer 1", '"n"', "too small")),
    ("long-material-name", "vacuum | " + "x" * 100000 + " | vacuum", ("layer 1", '"material"', "xxx...")),
]
