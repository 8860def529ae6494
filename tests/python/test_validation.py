"""The built-in models against published measurements.

Each check compares a model with a measured value and fails when the model
moves away from it by more than the tolerance: the source's stated
uncertainty (where it states one) plus the gap the model shows today, rounded
up. docs/validation.md shows the same comparisons as plots.

Measured values come from the database pages shipped in data/materials (read
through the materials library, so the page is the reference) or, where no page
exists, are written out below with their source.
"""

import json
import warnings

import numpy as np
import pytest

import kelvara


def _alpha_cm(k, wavelength_um):
    """Absorption coefficient (cm^-1) from the extinction coefficient."""
    return 4 * np.pi * np.asarray(k) / (np.asarray(wavelength_um) * 1e-4)


def _normal_reflectance(n, k):
    """Reflectance of a bare surface from vacuum at normal incidence."""
    return ((n - 1) ** 2 + k**2) / ((n + 1) ** 2 + k**2)


# ---- Silicon, visible and near infrared ---------------------------------------

def test_silicon_reflectance_against_green_2008():
    # M. A. Green, Sol. Energy Mater. Sol. Cells 92, 1305-1310 (2008), 300 K:
    # page Si/Green-2008. Gap today: -0.0020 at 0.45 µm, +0.0009 at 0.85 µm.
    wavelength = np.round(np.arange(0.45, 1.0001, 0.05), 3)
    measured = kelvara.nk("Si/Green-2008", wavelength)
    R_measured = _normal_reflectance(measured.n, measured.k)
    R_model = kelvara.rta("vacuum | silicon", wavelength, temperature=300.0).R
    np.testing.assert_array_less(np.abs(R_model - R_measured), 0.0025)


@pytest.mark.parametrize(
    "wavelength, uncertainty, gap_today",
    [
        # C. Schinke et al., AIP Advances 5, 067168 (2015), 295 K: page
        # Si/Schinke; relative uncertainties of alpha from the page's
        # comment (1.4 % at 1 µm, 12 % at 1.2 µm) and, at 1.1 µm, 2.5 %
        # (uncertainty column of the Schinke table as shipped with the
        # project's reference data).
        (1.00, 0.014, -0.035),
        (1.10, 0.025, +0.138),
        (1.20, 0.12, +0.255),
    ],
)
def test_silicon_band_edge_absorption_against_schinke_2015(wavelength, uncertainty, gap_today):
    measured = _alpha_cm(kelvara.nk("Si/Schinke", wavelength).k, wavelength)
    model = _alpha_cm(kelvara.nk("silicon", wavelength, temperature=295.0).k, wavelength)
    tolerance = uncertainty + abs(gap_today) + 0.01
    assert abs(model / measured - 1) <= tolerance, (model, measured)


def test_silicon_midinfrared_index_against_chandler_horowitz_2005():
    # D. Chandler-Horowitz, P. M. Amirtharaj, J. Appl. Phys. 97, 123526 (2005),
    # room temperature: their dispersion formula as on page
    # Si/Chandler-Horowitz (n^2 = 11.67316 + 1/L^2 + 0.004482633/(L^2 - 1.108205^2),
    # L in µm, 2.5-22.2 µm). Gap today at 300 K: -0.0014 to -0.0020.
    wavelength = np.array([2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 12.0, 15.0, 20.0])
    measured = np.sqrt(11.67316 + 1 / wavelength**2 + 0.004482633 / (wavelength**2 - 1.108205**2))
    model = kelvara.nk("silicon", wavelength, temperature=300.0).n
    np.testing.assert_array_less(np.abs(model - measured), 0.0025)


@pytest.mark.parametrize(
    "page, temperature, gap_today",
    [
        # J. Sik, J. Hora, J. Humlicek, J. Appl. Phys. 84, 6291-6298 (1998),
        # ellipsometry of hot silicon (pages Si/Sik-25C, -250C, -500C). The
        # model's index below 1.2 µm was fitted from room temperature to
        # 763 K (773 K lies just beyond, and is warned). Largest gap today
        # over 0.45, 0.5, 0.6 µm; the page states no uncertainty, so 0.01 is
        # allowed beyond the gap.
        ("Si/Sik-25C", 298.15, -0.045),
        ("Si/Sik-250C", 523.15, -0.052),
        ("Si/Sik-500C", 773.15, -0.063),
    ],
)
def test_hot_silicon_index_against_sik_1998(page, temperature, gap_today):
    wavelength = np.array([0.45, 0.5, 0.6])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvara.KelvaraWarning)
        model = kelvara.nk("silicon", wavelength, temperature=temperature).n
    measured = kelvara.nk(page, wavelength).n
    np.testing.assert_array_less(np.abs(model - measured), abs(gap_today) + 0.01)


# ---- Fused silica -------------------------------------------------------------

def test_silica_index_against_malitson_1965():
    # I. H. Malitson, J. Opt. Soc. Am. 55, 1205-1208 (1965), 20 °C: the
    # three-term Sellmeier formula (coefficients as on page SiO2/Malitson).
    # Gap today: up to 1.2e-4 (at 0.8 µm).
    wavelength = np.array([0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.3, 1.5, 2.0])
    L2 = wavelength**2
    measured = np.sqrt(1 + 0.6961663 * L2 / (L2 - 0.0684043**2) + 0.4079426 * L2 / (L2 - 0.1162414**2)
                       + 0.8974794 * L2 / (L2 - 9.896161**2))
    model = kelvara.nk("silica", wavelength, temperature=293.15).n
    np.testing.assert_array_less(np.abs(model - measured), 1.5e-4)
    # The page (the library's formula reader) gives the same formula.
    np.testing.assert_allclose(kelvara.nk("SiO2/Malitson", wavelength).n, measured, rtol=0, atol=1e-12)


# ---- Intrinsic carriers -------------------------------------------------------

@pytest.mark.parametrize(
    "temperature, measured, gap_today",
    [
        # K. Misiakos, D. Tsamakis, J. Appl. Phys. 74, 3293 (1993): n_i from
        # capacitance of a p+-i-n+ diode, 78-340 K, (9.7 +- 0.1)e9 cm^-3 at
        # 300 K (their abstract). Points of their figure as digitised in the
        # check data of the public MK8J/semiconductor package (the paper's
        # table itself could not be read); +-1 % stated at 300 K, plus a few
        # per cent for reading a logarithmic plot.
        (239.0, 1.92e7, -0.002),
        (256.5, 1.45e8, +0.061),
        (270.6, 6.70e8, +0.018),
        (281.0, 1.79e9, +0.043),
        (300.0, 9.70e9, +0.020),
        (319.5, 4.51e10, -0.004),
        (340.5, 1.89e11, +0.009),
    ],
)
def test_intrinsic_carriers_against_misiakos_tsamakis_1993(temperature, measured, gap_today):
    carriers = kelvara.carriers(0.0, 0.0, temperature)
    model = float(np.sqrt(carriers.n * carriers.p))
    tolerance = 0.01 + 0.02 + abs(gap_today)
    assert abs(model / measured - 1) <= tolerance, (model, measured)


# ---- Doped silicon with the empirical free-carrier absorption -----------------

@pytest.mark.parametrize(
    "wavelength, concentration, alpha_electrons, alpha_holes",
    [
        # The power-law fits of M. Nedeljkovic, R. Soref, G. Z. Mashanovich,
        # IEEE Photonics J. 3, 1171 (2011), at room temperature, evaluated
        # independently of this library (reference data kept with the
        # project, six significant digits); cm^-3, cm^-1.
        (1.3, 1e18, 4.60871, 4.07944),
        (1.3, 1e20, 1323.06, 614.611),
        (4.0, 1e18, 19.1494, 30.8177),
        (4.0, 1e20, 5917.75, 6234.47),
        (10.0, 1e18, 59.2823, 222.285),
        (10.0, 1e19, 1308.96, 2964.22),
        (10.0, 1e20, 28901.8, 39528.5),
    ],
)
def test_empirical_free_carrier_absorption_follows_the_published_fits(wavelength, concentration, alpha_electrons,
                                                                      alpha_holes):
    silicon_k = kelvara.nk("silicon", wavelength).k
    for fields, expected in ((f"electrons={concentration} holes=0", alpha_electrons),
                             (f"electrons=0 holes={concentration}", alpha_holes)):
        k = kelvara.nk(f"doped-silicon-empirical {fields}", wavelength).k
        assert _alpha_cm(k - silicon_k, wavelength) == pytest.approx(expected, rel=2e-3)


def test_empirical_index_decrease_follows_the_published_fits():
    # Same source, 10 µm, 1e19 cm^-3: dn = -0.259757 (electrons), -0.49815 (holes).
    silicon_n = kelvara.nk("silicon", 10.0).n
    electrons = kelvara.nk("doped-silicon-empirical electrons=1e19 holes=0", 10.0).n
    holes = kelvara.nk("doped-silicon-empirical electrons=0 holes=1e19", 10.0).n
    assert electrons - silicon_n == pytest.approx(-0.259757, rel=2e-3)
    assert holes - silicon_n == pytest.approx(-0.49815, rel=2e-3)


def test_empirical_model_between_and_beyond_the_fit_wavelengths():
    # Between fit wavelengths the absorption lies between its neighbours';
    # beyond 14 µm it grows as lambda^2 from the 14 µm fit.
    def extra_alpha(wavelength):
        k = kelvara.nk("doped-silicon-empirical electrons=1e19 holes=0", wavelength).k
        return _alpha_cm(k - kelvara.nk("silicon", wavelength).k, wavelength)

    a9, a925, a95 = extra_alpha(9.0), extra_alpha(9.25), extra_alpha(9.5)
    assert min(a9, a95) < a925 < max(a9, a95)
    assert extra_alpha(20.0) / extra_alpha(14.0) == pytest.approx((20.0 / 14.0) ** 2, rel=1e-9)


def test_empirical_model_counts_the_intrinsic_carriers_once():
    # At 1000 K a lightly doped layer is intrinsic: its free carriers are the
    # thermally generated pairs the silicon model already absorbs with, so the
    # two agree; at 300 K the dopants' carriers add their absorption.
    wavelength = np.array([2.0, 5.0, 10.0])
    hot = kelvara.nk("doped-silicon-empirical donors=1e15", wavelength, temperature=1000.0)
    np.testing.assert_allclose(hot.k, kelvara.nk("silicon", wavelength, temperature=1000.0).k, rtol=1e-3)
    cold = kelvara.nk("doped-silicon-empirical donors=1e18", wavelength, temperature=300.0)
    assert np.all(cold.k > kelvara.nk("silicon", wavelength, temperature=300.0).k * 10)


def test_empirical_model_is_a_stack_layer_that_keeps_its_doping():
    wafer = kelvara.stack("vacuum | doped-silicon-empirical 500 acceptors=1e18 | vacuum")
    # Written out and read back (both forms), the layer keeps its dopants.
    assert "acceptors=1e+18" in wafer.to_line()
    for again in (kelvara.stack(wafer.to_line()), kelvara.stack(json.loads(wafer.to_json()))):
        assert kelvara.rta(again, 10.0).R == kelvara.rta(wafer, 10.0).R
    # p-type 1e18 at 10 µm absorbs a 500 µm wafer almost fully in the empirical
    # model (alpha ~ 200 cm^-1) and less in the built-in Drude model.
    A_empirical = kelvara.rta(wafer, 10.0).A
    A_builtin = kelvara.rta("vacuum | doped-silicon 500 acceptors=1e18 | vacuum", 10.0).A
    assert A_empirical > A_builtin
    with pytest.raises(kelvara.InputError, match="unknown field"):
        kelvara.stack("vacuum | doped-silicon-empirical 500 n=3 | vacuum")


def test_empirical_layer_emittance_follows_temperature():
    # A run over several temperatures gives each temperature's own emittance:
    # the layer's constants change with temperature (carriers, band gap).
    wafer = "vacuum | doped-silicon-empirical 725 acceptors=1e15 | vacuum"
    temperatures = np.array([400.0, 700.0, 1000.0])
    together = kelvara.emittance(wafer, temperatures, band=(1, 20)).emittance
    alone = [float(kelvara.emittance(wafer, t, band=(1, 20)).emittance) for t in temperatures]
    np.testing.assert_allclose(together, alone, rtol=1e-3)
    assert together[2] > 5 * together[0]  # intrinsic carriers make the hot wafer opaque


def test_empirical_model_is_listed_and_answers_to_its_alias():
    rows = kelvara.list_materials("empirical")
    assert [row["name"] for row in rows] == ["doped-silicon-empirical"]
    assert rows[0]["aliases"] == "doped-si-empirical" and "Nedeljkovic" in rows[0]["reference"]
    by_alias = kelvara.nk("Doped_Si_Empirical acceptors=1e18", 8.0)
    by_name = kelvara.nk("doped-silicon-empirical acceptors=1e18", 8.0)
    assert (by_alias.n, by_alias.k) == (by_name.n, by_name.k)
