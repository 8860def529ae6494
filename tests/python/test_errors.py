"""Bad stacks and arguments raise InputError (a ValueError) naming the place;
inputs outside the models' validity give a KelvaraWarning and are computed."""

import warnings

import numpy as np
import pytest

import kelvara

VACUUM = {"material": "vacuum"}
SILICA = {"material": "silica", "thickness": 0.1}


def film(**layer):
    return [VACUUM, layer, VACUUM]


# (stack description, layer index or -1, field or "", words the message holds)
BAD_STACKS = [
    (film(material="unobtainium", thickness=1), 1, "material", ["unknown material", "unobtainium"]),
    (film(material="silica", thickness=-1), 1, "thickness", ["negative"]),
    (film(material="silica"), 1, "thickness", ["missing"]),
    (film(material="silica", thickness="thick"), 1, "thickness", ["number"]),
    (film(material="silica", thickness=float("nan")), 1, "thickness", ["finite"]),
    (film(material="dispersion", n=[1, 2], thickness=1), 1, "n", []),
    (film(material="dispersion", n=[0, 0, float("inf")], thickness=1), 1, "n", ["finite"]),
    (film(material="doped-silicon", donors=-1e16, thickness=1), 1, "donors", ["negative"]),
    (film(material="silica", thickness=1, colour="red"), 1, "colour", ["unknown field"]),
    ([{"material": "doped-silicon", "donors": 1e19}, VACUUM], 0, "material", ["incidence medium"]),
    ([], -1, "", ["empty"]),
    ([VACUUM] * 51, -1, "", ["51 layers", "50"]),
    ({"layer": [VACUUM, VACUUM]}, -1, "layer", ["unknown field"]),
    ("vacuum | silica | vacuum", 1, "thickness", ["missing"]),
    ("vacuum | silica 0.1 | glass 2 | vacuum", 2, "material", ["glass"]),
    (42, -1, "", ["stack", "int"]),
]


@pytest.mark.parametrize("description, layer, field, words", BAD_STACKS)
def test_bad_stacks_name_layer_and_field(description, layer, field, words):
    with pytest.raises(ValueError) as caught:
        kelvara.rta(description, 1.0)
    error = caught.value
    assert isinstance(error, kelvara.InputError)
    assert (error.layer, error.field) == (layer, field)
    message = str(error)
    if layer >= 0:
        assert f"layer {layer}" in message
    if field:
        assert f'"{field}"' in message
    for word in words:
        assert word in message


def test_bad_stack_files(tmp_path):
    missing = tmp_path / "missing.json"
    with pytest.raises(kelvara.InputError, match="missing.json.*cannot read"):
        kelvara.rta(missing, 1.0)
    malformed = tmp_path / "malformed.json"
    malformed.write_text('{"layers": [{"material": "vacuum"},')
    with pytest.raises(kelvara.InputError, match="malformed.json.*malformed JSON"):
        kelvara.rta(str(malformed), 1.0)
    with pytest.raises(kelvara.InputError, match="directory"):
        kelvara.stack(tmp_path)


WAFER = "vacuum | silica 0.1 | silicon 725 | vacuum"
FILM_ON_EXIT_MEDIUM = "vacuum | silica 0.1 | silicon 10"  # the thickest layer is the exit medium

# (call, field the error names, words of the message)
BAD_ARGUMENTS = [
    (lambda: kelvara.rta(WAFER, [1.0, -2.0]), "wavelength", ["wavelength[1]", "positive", "-2"]),
    (lambda: kelvara.rta(WAFER, 0.0), "wavelength", ["wavelength:", "positive"]),
    (lambda: kelvara.rta(WAFER, np.nan), "wavelength", ["nan"]),
    (lambda: kelvara.rta(WAFER, [[1.0], [2.0]], angle=[0.0, 90.0]), "angle", ["angle[0, 1]", "[0, 90)"]),
    (lambda: kelvara.rta(WAFER, 1.0, angle=-1.0), "angle", ["angle:"]),
    (lambda: kelvara.rta(WAFER, 1.0, temperature=[300.0, 0.0]), "temperature", ["temperature[1]", "kelvin"]),
    (lambda: kelvara.rta(WAFER, 1.0, polarization="te"), "polarization", ['"te"', "mean"]),
    (lambda: kelvara.rta(WAFER, 1.0, treatment="exact"), "treatment", ['"exact"']),
    (lambda: kelvara.rta(WAFER, "ten"), "wavelength", ["'ten'"]),
    (lambda: kelvara.rta(WAFER, 1.0 + 2.0j), "wavelength", ["number"]),
    (lambda: kelvara.rta(WAFER, [1.0, 2.0], angle=[0.0, 1.0, 2.0]), "", ["broadcast", "(2,)", "(3,)"]),
    (lambda: kelvara.rta(FILM_ON_EXIT_MEDIUM, 1.0, treatment="dll-substrate"), "", ["dll-substrate", "substrate"]),
    (lambda: kelvara.hemispherical(WAFER, 5.0, temperature=-300.0), "temperature", ["temperature:"]),
    (lambda: kelvara.nk("silicon", [[1.0, 2.0], [3.0, -4.0]]), "wavelength", ["wavelength[1, 1]"]),
    (lambda: kelvara.nk("glass", 1.0), "material", ["glass"]),
    (lambda: kelvara.nk({"material": "doped-silicon", "donors": -5}, 1.0), "donors", ["material", "negative"]),
    (lambda: kelvara.carriers([1e16, -1e16], 0.0, 300.0), "donors", ["donors[1]"]),
    (lambda: kelvara.carriers(1e16, 0.0, 300.0, acceptor_energy=np.inf), "acceptor_energy", ["acceptor_energy:"]),
    (lambda: kelvara.carriers(1e16, 0.0, 0.0), "temperature", ["temperature:"]),
]


@pytest.mark.parametrize("call, field, words", BAD_ARGUMENTS)
def test_bad_arguments_name_the_argument(call, field, words):
    with pytest.raises(kelvara.InputError) as caught:
        call()
    assert caught.value.field == field
    for word in words:
        assert word in str(caught.value)


def test_bad_plot_arguments():
    import kelvara.plot

    with pytest.raises(kelvara.InputError, match="quantities"):
        kelvara.plot.spectrum(WAFER, [1.0, 2.0], quantities="RX")
    with pytest.raises(kelvara.InputError, match="temperature"):
        kelvara.plot.spectrum(WAFER, [1.0, 2.0], temperature=[])
    with pytest.raises(kelvara.InputError, match="wavelength"):
        kelvara.plot.angular(WAFER, [0.0, 10.0], wavelength=[[1.0, 2.0]])


def test_carrier_solver_failure_is_a_warning(capfd):
    # Near 0 K the Fermi-level search finds no charge balance: a KelvaraWarning,
    # and nothing written to the user's standard output.
    with pytest.warns(kelvara.KelvaraWarning, match="Fermi-level search"):
        result = kelvara.carriers(donors=1.5e13, acceptors=2e17, donor_energy=0.22, acceptor_energy=0.06,
                                  temperature=[1e-9, 300.0])
    assert result.n.shape == (2,)
    assert capfd.readouterr().out == ""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvara.carriers(donors=1e16, acceptors=0.0, temperature=300.0)


def test_validity_warnings():
    # Silicon below 0.4 µm: computed (its model gives NaN at 0.3 µm, a
    # non-physical index at 0.35 µm), with one warning naming the material.
    with pytest.warns(kelvara.KelvaraWarning, match="silicon") as caught:
        result = kelvara.rta(WAFER, [0.3, 0.35, 2.0])
    assert len([w for w in caught if "silicon" in str(w.message)]) == 1
    assert result.R.shape == (3,) and np.all(np.isfinite(result.R[1:]))
    with pytest.warns(kelvara.KelvaraWarning, match="nitride"):
        kelvara.nk("nitride", 5.0)
    with pytest.warns(kelvara.KelvaraWarning, match="silica"):
        kelvara.hemispherical("vacuum | silica 1 | vacuum", 30.0)
    # Inside every model's range: no warning at all.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelvara.rta(WAFER, np.linspace(0.5, 20.0, 40), temperature=[[300.0], [700.0]])
        kelvara.rta(WAFER, np.linspace(1.2, 20.0, 40), temperature=1000.0)
        kelvara.nk("silica", 10.0)
