"""Materials: the library shipped with Kelvara, material files, tables given
as arrays, and what each material is made of.

``kelvara.material(name_or_path)`` returns a :class:`Material` (the same
object the stack parser makes of a layer's material). Names are those of the
command-line tool: built-in models (``"silicon"``, ``"Si"``, ``"SiO2"``,
``"air"``), names of the library (``"tungsten"``, ``"W/Ordal"``,
``"Si/Franta"``), paths of material files (database pages ``.yml``, text
tables of wavelength, n, k, series descriptions). See docs/materials.md.

Search path of the library: the folders given to :func:`set_materials_dirs`,
then ``KELVARA_MATERIALS_PATH``, then the ``materials`` folder inside this
package when installed, then the source tree.
"""

import os as _os

import numpy as _np

from . import _kelvara

Material = _kelvara.Layer

__all__ = ["Material", "list_materials", "set_materials_dirs", "materials_search_path"]


def set_materials_dirs(*dirs):
    """Folders of material files searched before everything else (each a
    library like data/materials or any folder of material files, such as a
    copy of the whole refractiveindex.info database). Raises InputError for
    a folder that does not exist."""
    _kelvara.set_materials_dirs([_os.fspath(d) for d in dirs])


def materials_search_path():
    """The folders searched for material names, in order."""
    return _kelvara.materials_search_path()


def list_materials(filter=""):
    """The library: a list of dicts (name, material, aliases, default, kind,
    range, temperatures, reference, file), narrowed to rows whose name,
    material, aliases or reference contain `filter` (case-insensitive)."""
    return _kelvara.list_materials(filter)


def _info(self):
    return _kelvara.material_info(self)


def _nk(self, wavelength, temperature=300.0, extrapolate="error", threads=None):
    """n and k at vacuum wavelength (µm) and temperature (K), broadcast
    together: NK(n, k). Outside the material's range: an InputError, or with
    extrapolate="hold" the end values and one KelvaraWarning. threads: as for
    :func:`kelvara.rta`."""
    from . import nk

    return nk(self, wavelength, temperature, extrapolate=extrapolate, threads=threads)


def _from_table(wavelength, n, k, name="table"):
    """A material from arrays: wavelength (µm, ascending), n and k.
    Interpolated as tables from files are (n linearly, k in the logarithm
    between positive neighbours; exact at the given wavelengths)."""
    arrays = [_np.ascontiguousarray(_np.asarray(a, dtype=_np.float64).reshape(-1)) for a in (wavelength, n, k)]
    return _kelvara.table_material(*arrays, name)


def _from_file(path):
    """A material from a file: a database page (.yml), a text table
    (wavelength, n, k; '#' comments; a header may say nm) or a series
    description (.yml with "members")."""
    return _kelvara.file_material(_os.fspath(path))


Material.info = property(_info, doc="name, kind, range, temperature_range, reference, files, breakpoints")
Material.name = property(lambda self: _info(self)["name"], doc="the name or path the material was given as")
Material.range = property(lambda self: _info(self)["range"], doc="(shortest, longest) wavelength in µm, or None")
Material.temperature_range = property(lambda self: _info(self)["temperature_range"],
                                      doc="(lowest, highest) temperature in K of a series, else None")
Material.reference = property(lambda self: _info(self)["reference"], doc="the source's citation")
Material.source = property(lambda self: _info(self)["files"], doc="the files the data came from")
Material.breakpoints = lambda self: _np.asarray(_info(self)["breakpoints"], dtype=_np.float64)
Material.breakpoints.__doc__ = ("Wavelengths (µm) where the optical constants switch table segment, formula or "
                                "entry: split quadratures over wavelength there.")
Material.nk = _nk
Material.from_table = staticmethod(_from_table)
Material.from_file = staticmethod(_from_file)


def plot_nk(*materials, wavelength=None, temperature=300.0, log_k=True, figsize=(7.0, 6.0), title=None,
            extrapolate="error", threads=None):
    """n (top) and k (bottom) of one or more materials against wavelength
    (µm). Each material is a name, path, complex number or Material; without
    `wavelength`, each is drawn over its own range (400 points, logarithmic
    spacing); with it, each inside its own range (everywhere with
    extrapolate="hold"). threads: as for :func:`kelvara.rta`. Returns the
    matplotlib Figure."""
    import matplotlib.pyplot as plt

    from . import material as _material

    fig, (ax_n, ax_k) = plt.subplots(2, 1, sharex=True, figsize=figsize)
    for item in materials:
        m = _material(item)
        if wavelength is None:
            span = m.range or (0.4, 20.0)
            w = _np.geomspace(span[0], span[1], 400)
        else:
            w = _np.asarray(wavelength, dtype=_np.float64)
            if m.range is not None and extrapolate == "error":
                w = w[(w >= m.range[0]) & (w <= m.range[1])]  # each material inside its own range
        values = m.nk(w, temperature, extrapolate=extrapolate, threads=threads)
        label = m.name
        ax_n.plot(w, values.n, label=label)
        k = _np.where(values.k > 0, values.k, _np.nan) if log_k else values.k
        ax_k.plot(w, k, label=label)
    ax_n.set_ylabel("n")
    ax_k.set_ylabel("k")
    ax_k.set_xlabel("Wavelength (µm)")
    ax_k.set_xscale("log")
    if log_k:
        ax_k.set_yscale("log")
    ax_n.legend(fontsize="small")
    for ax in (ax_n, ax_k):
        ax.grid(True, which="both", alpha=0.3)
    if title:
        fig.suptitle(title)
    fig.tight_layout()
    return fig


def _package_library():
    """The `materials` folder inside the installed package, if there."""
    folder = _os.path.join(_os.path.dirname(__file__), "materials")
    return [folder] if _os.path.isdir(folder) else []


_kelvara.set_installed_materials_dirs(_package_library())
