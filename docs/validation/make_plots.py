"""Plots and numbers of docs/validation.md: the built-in models against
published measurements.

Run from the repository root with the package built (PYTHONPATH=build/python)
under /usr/bin/python3:  PYTHONPATH=build/python /usr/bin/python3 docs/validation/make_plots.py
Writes docs/validation/*.png and prints the numbers the page quotes.

Measured values come from the database pages shipped in data/materials (read
through the materials library) and from the CSV files in docs/validation/data
(each names its source in its header).
"""

import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import kelvara  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")


def csv(name):
    """A data file: '#' header lines, a line of column names, comma-separated rows."""
    path = os.path.join(DATA, name)
    with open(path, encoding="utf-8") as f:
        header = sum(1 for line in f if line.startswith("#"))
    return np.genfromtxt(path, delimiter=",", skip_header=header, names=True)


def alpha_cm(k, wavelength_um):
    return 4 * np.pi * np.asarray(k) / (np.asarray(wavelength_um) * 1e-4)


def reflectance(n, k):
    return ((n - 1) ** 2 + k**2) / ((n + 1) ** 2 + k**2)


def save(fig, name):
    fig.tight_layout()
    fig.savefig(os.path.join(HERE, name), dpi=110)
    plt.close(fig)


# ---- 1. Silicon at room temperature: R (Green 2008), alpha at the band edge (Schinke 2015)
def silicon_room_temperature():
    fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
    w = np.linspace(0.42, 1.0, 300)
    a.plot(w, kelvara.rta("vacuum | silicon", w, temperature=300).R, label="Kelvara silicon, 300 K")
    wg = np.round(np.arange(0.45, 1.0001, 0.025), 3)
    g = kelvara.nk("Si/Green-2008", wg)
    a.plot(wg, reflectance(g.n, g.k), "o", ms=4, label="Green 2008 (300 K)")
    a.set(xlabel="wavelength (µm)", ylabel="R (normal incidence, bare surface)", title="Reflectance of silicon")
    a.legend()
    s = csv("si_schinke2015_295K.csv")
    keep = (s["wavelength_um"] >= 0.9) & (s["wavelength_um"] <= 1.3)
    ws, al, u = s["wavelength_um"][keep], s["alpha_cm1"][keep], s["U_rel_percent"][keep] / 100
    wm = np.linspace(0.9, 1.3, 400)
    b.semilogy(wm, alpha_cm(kelvara.nk("silicon", wm, temperature=295).k, wm), label="Kelvara silicon, 295 K")
    b.errorbar(ws, al, yerr=al * u, fmt="o", ms=3, capsize=2, label="Schinke et al. 2015 (295 K), ±U")
    b.set(xlabel="wavelength (µm)", ylabel="α (cm⁻¹)", title="Band-edge absorption of silicon", ylim=(1e-4, 1e3))
    b.legend()
    save(fig, "silicon-room-temperature.png")
    for x in (0.95, 1.0, 1.05, 1.1, 1.15, 1.2):
        m = alpha_cm(kelvara.nk("silicon", x, temperature=295).k, x)
        i = np.argmin(abs(s["wavelength_um"] - x))
        print(f"alpha {x} um: Schinke {s['alpha_cm1'][i]:.4g} ±{s['U_rel_percent'][i]}%  model {float(m):.4g}"
              f"  gap {float(m) / s['alpha_cm1'][i] - 1:+.1%}")


# ---- 2. Silicon n: hot (Šik 1998, 0.6 µm) and mid-infrared (Chandler-Horowitz 2005)
def silicon_index():
    fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
    pages = {298: "Si/Sik-25C", 523: "Si/Sik-250C", 773: "Si/Sik-500C", 973: "Si/Sik-700C", 1123: "Si/Sik-850C"}
    T = np.linspace(290, 1150, 200)
    for x, style in ((0.45, "C0"), (0.6, "C1")):
        a.plot(T, kelvara.nk("silicon", x, temperature=T).n, style, label=f"Kelvara, {x} µm")
        measured = [float(kelvara.nk(p, x).n) for p in pages.values()]
        a.plot(list(pages), measured, "o", color=style, label=f"Šik et al. 1998, {x} µm")
    a.axvline(763, color="grey", ls=":", lw=1)
    a.text(770, a.get_ylim()[0] + 0.02, "fitted to 763 K", fontsize=8, color="grey")
    a.set(xlabel="temperature (K)", ylabel="n", title="Index of hot silicon")
    a.legend(fontsize=8)
    w = np.linspace(2.5, 22, 300)
    ch = np.sqrt(11.67316 + 1 / w**2 + 0.004482633 / (w**2 - 1.108205**2))
    b.plot(w, kelvara.nk("silicon", w, temperature=300).n - ch, label="Kelvara 300 K − Chandler-Horowitz")
    b.plot(w, kelvara.nk("silicon", w, temperature=293).n - ch, label="Kelvara 293 K − Chandler-Horowitz")
    b.axhline(0, color="k", lw=0.5)
    b.set(xlabel="wavelength (µm)", ylabel="Δn", title="Mid-infrared index of silicon (room temperature)")
    b.legend(fontsize=8)
    save(fig, "silicon-index.png")
    for t, p in pages.items():
        print(f"n 0.6 um {t} K: Sik {float(kelvara.nk(p, 0.6).n):.4f} model "
              f"{float(kelvara.nk('silicon', 0.6, temperature=t).n):.4f}")


# ---- 3. Silica n (Malitson 1965) and intrinsic carriers (Misiakos & Tsamakis 1993)
def silica_and_carriers():
    fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
    w = np.linspace(0.4, 2.0, 300)
    L2 = w**2
    mal = np.sqrt(1 + 0.6961663 * L2 / (L2 - 0.0684043**2) + 0.4079426 * L2 / (L2 - 0.1162414**2)
                  + 0.8974794 * L2 / (L2 - 9.896161**2))
    a.plot(w, (kelvara.nk("silica", w, temperature=293.15).n - mal) * 1e5)
    a.axhline(0, color="k", lw=0.5)
    a.set(xlabel="wavelength (µm)", ylabel="Δn × 10⁵", title="Silica: Kelvara − Malitson 1965 (20 °C)")
    m = csv("si_ni_measured_vs_T.csv")
    keep = ~np.isnan(m["ni_Misiakos_cm3"]) & (m["T_K"] >= 200)
    T = np.linspace(200, 360, 200)
    c = kelvara.carriers(0, 0, T)
    b.semilogy(T, np.sqrt(c.n * c.p), label="Kelvara")
    b.semilogy(m["T_K"][keep], m["ni_Misiakos_cm3"][keep], "o", ms=4, label="Misiakos & Tsamakis 1993")
    b.errorbar([300], [9.7e9], yerr=[0.1e9], fmt="none", ecolor="k", capsize=4)
    b.set(xlabel="temperature (K)", ylabel="nᵢ (cm⁻³)", title="Intrinsic carriers of silicon")
    b.legend()
    save(fig, "silica-and-carriers.png")


# ---- 4. Free-carrier absorption: built-in (Drude) and empirical against the fits to measurements
def free_carriers():
    fig, axes = plt.subplots(1, 2, figsize=(10, 4.2), sharey=True)
    nsm = csv("dopedsi_nedeljkovic2011_fca_300K.csv")
    w = np.geomspace(1.3, 20, 200)
    base = kelvara.nk("silicon", w).k
    for ax, kind, dopant, column in ((axes[0], "n-type", "donors", "dalpha_e_cm1"),
                                     (axes[1], "p-type", "acceptors", "dalpha_h_cm1")):
        for i, N in enumerate((1e17, 1e18, 1e19)):
            carriers = f"electrons={N:g} holes=0" if kind == "n-type" else f"electrons=0 holes={N:g}"
            builtin = kelvara.nk(f"doped-silicon {dopant}={N:g} {carriers}", w).k
            empirical = kelvara.nk(f"doped-silicon-empirical {dopant}={N:g} {carriers}", w).k
            ax.loglog(w, alpha_cm(builtin - base, w), color=f"C{i}", ls="--")
            ax.loglog(w, alpha_cm(empirical - base, w), color=f"C{i}", label=f"{N:.0e} cm⁻³")
            keep = nsm["N_cm3"] == N
            if keep.any():
                ax.loglog(nsm["wavelength_um"][keep], nsm[column][keep], "o", ms=3, color=f"C{i}")
        ax.set(xlabel="wavelength (µm)", title=f"{kind}: free-carrier α, 300 K")
        ax.grid(True, which="both", lw=0.3)
    axes[0].set_ylabel("α_fc (cm⁻¹)")
    axes[0].plot([], [], "k-", label="doped-silicon-empirical")
    axes[0].plot([], [], "k--", label="doped-silicon (built-in)")
    axes[0].plot([], [], "ko", ms=3, label="Nedeljkovic et al. 2011 fits")
    axes[0].legend(fontsize=8)
    save(fig, "free-carrier-absorption.png")
    for kind, dopant, N in (("n", "donors", 1e17), ("n", "donors", 1e18), ("p", "acceptors", 1e17),
                            ("p", "acceptors", 1e18)):
        carriers = f"electrons={N:g} holes=0" if kind == "n" else f"electrons=0 holes={N:g}"
        b = alpha_cm(kelvara.nk(f"doped-silicon {dopant}={N:g} {carriers}", 10.0).k - kelvara.nk("silicon", 10.0).k,
                     10.0)
        e = alpha_cm(kelvara.nk(f"doped-silicon-empirical {dopant}={N:g} {carriers}", 10.0).k
                     - kelvara.nk("silicon", 10.0).k, 10.0)
        print(f"alpha_fc 10 um {kind} {N:g}: built-in {float(b):.3g} empirical {float(e):.3g}")


# ---- 5. What it means for a total emittance and a pyrometer
def emittance_and_pyrometer():
    fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
    T = np.linspace(300, 1100, 33)
    for i, (label, doping) in enumerate((("p 1e15", "acceptors=1e15"), ("p 1e18", "acceptors=1e18"),
                                         ("n 1e18", "donors=1e18"))):
        for model, style in (("doped-silicon", "--"), ("doped-silicon-empirical", "-")):
            e = kelvara.emittance(f"vacuum | {model} 725 {doping} | vacuum", T, hemispherical=True).emittance
            a.plot(T, e, style, color=f"C{i}", label=f"{label} cm⁻³, {model}")
    a.errorbar([553], [0.12], yerr=[0.012], fmt="ks", ms=4, capsize=3, label="0.12 ± 10 % at 553 K (as quoted)")
    a.set(xlabel="temperature (K)", ylabel="total hemispherical emittance", title="725 µm wafer")
    a.legend(fontsize=7)
    # 0.95 µm pyrometer on wafers of several thicknesses: emissivity set from the
    # built-in silicon model (295 K), wafer optics from Schinke et al. (295 K).
    # Incoherent: a pyrometer's band averages the interference fringes of the
    # thin layers, and what is compared is the absorption, not the fringes.
    thickness = np.array([2, 5, 10, 20, 50, 100, 725.0])
    for x in (0.95, 1.0, 1.1):
        errors = []
        for d in thickness:
            eps_model = float(kelvara.emittance(f"vacuum | silicon {d} | vacuum", 295, band=x,
                                                treatment="incoherent").emittance)
            reading = float(kelvara.pyrometer_reading(f"vacuum | Si/Schinke {d} | vacuum", 1000.0, band=x,
                                                      emissivity=eps_model, treatment="incoherent"))
            errors.append(reading - 1000.0)
            if d in (10, 50, 725):
                eps_true = float(kelvara.emittance(f"vacuum | Si/Schinke {d} | vacuum", 295, band=x,
                                                   treatment="incoherent").emittance)
                print(f"pyrometer {x} um, {d:g} µm: eps model {eps_model:.4f} eps Schinke {eps_true:.4f}"
                      f" reading at 1000 K {reading:.2f} K")
        b.semilogx(thickness, errors, "o-", label=f"{x} µm")
    b.axhline(0, color="k", lw=0.5)
    b.set(xlabel="silicon thickness (µm)", ylabel="reading − true temperature (K) at 1000 K",
          title="Pyrometer error from the band-edge α gap")
    b.legend()
    save(fig, "emittance-and-pyrometer.png")
    for model in ("doped-silicon", "doped-silicon-empirical"):
        for doping in ("acceptors=1e15", "donors=1e15", "acceptors=1e17"):
            e = kelvara.emittance(f"vacuum | {model} 725 {doping} | vacuum", 553, hemispherical=True).emittance
            print(f"total hemispherical emittance 553 K {model} {doping}: {float(e):.4f}")


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore", kelvara.KelvaraWarning)
    silicon_room_temperature()
    silicon_index()
    silica_and_carriers()
    free_carriers()
    emittance_and_pyrometer()
