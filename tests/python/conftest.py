"""Shared fixtures of the kelvara package tests.

Reference values come from the C API itself (libkelvara.so, named by the
KELVARA_LIBRARY environment variable that ctest sets), called through ctypes
with arrays written out by hand here, independently of the front end's parser.
"""

import ctypes
import os

import numpy as np
import pytest

# Library material codes (include/kelvara/kelvara.h).
VACUUM, SILICON, SILICA, NITRIDE, DISPERSION, DOPED = 0, 1, 2, 3, 5, 6
POLARIZATION = {"p": 1, "s": 2, "mean": 0}

_double_p = ctypes.POINTER(ctypes.c_double)
_int_p = ctypes.POINTER(ctypes.c_int32)
_STACK = [ctypes.c_int32, ctypes.c_double, ctypes.c_double, ctypes.c_double, _int_p, _double_p, ctypes.c_int32,
          _double_p, _double_p]
_DOPING = [_double_p] * 4
_HEMI = [ctypes.c_int32, ctypes.c_double, ctypes.c_double, _int_p, _double_p, ctypes.c_int32, _double_p,
         _double_p] + _DOPING


def assert_bitwise_equal(actual, expected):
    """Equal to the last bit (NaN payloads and signed zeros included)."""
    actual = np.asarray(actual, dtype=np.float64)
    expected = np.asarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    differ = actual.view(np.uint64) != expected.view(np.uint64)
    assert not differ.any(), f"{differ.sum()} of {differ.size} values differ, first at {np.argwhere(differ)[0]}"


class Layers:
    """A stack as the plain arrays of the C API (row r of the row arrays
    belongs to layer r + 1)."""

    def __init__(self, material, thickness, n_coefficients=None, k_coefficients=None, donors=None,
                 acceptors=None, electrons=None, holes=None):
        count = len(material)
        rows = count - 1

        def row_array(values, width):
            array = np.zeros(rows * width) if values is None else np.asarray(values, dtype=np.float64).ravel()
            assert array.size == rows * width
            return np.ascontiguousarray(array)

        self.count = count
        self.material = np.asarray(material, dtype=np.int32)
        self.thickness = np.asarray(thickness, dtype=np.float64)
        self.n_coefficients = row_array(n_coefficients, 3)
        self.k_coefficients = row_array(k_coefficients, 3)
        self.doping = [row_array(values, 1) for values in (donors, acceptors, electrons, holes)]

    def pointers(self):
        def p(array):
            return array.ctypes.data_as(_int_p if array.dtype == np.int32 else _double_p)

        return (p(self.material), p(self.thickness), p(self.n_coefficients), p(self.k_coefficients),
                [p(a) for a in self.doping])


class CApi:
    """The C API functions the tests compare against."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        for name in ("multi_coh_user", "multi_incoh_user"):
            getattr(lib, f"kelvara_{name}").argtypes = _STACK + [_double_p]
            getattr(lib, f"kelvara_{name}_doped").argtypes = _STACK + _DOPING + [_double_p]
        for name in ("coh", "coh_opaque", "incoh", "incoh_opaque"):
            function = getattr(lib, f"kelvara_hemi_{name}")
            function.argtypes = _HEMI
            function.restype = ctypes.c_double
        for name in ("silica_n", "silica_k", "nitride_n", "nitride_k"):
            getattr(lib, f"kelvara_{name}").argtypes = [ctypes.c_double]
            getattr(lib, f"kelvara_{name}").restype = ctypes.c_double
        for name in ("silicon_n", "silicon_k"):
            getattr(lib, f"kelvara_{name}").argtypes = [ctypes.c_double, ctypes.c_double]
            getattr(lib, f"kelvara_{name}").restype = ctypes.c_double
        lib.kelvara_doped_silicon_index.argtypes = [ctypes.c_double] * 6 + [_double_p]
        lib.kelvara_carrier_concentration.argtypes = [ctypes.c_double] * 5 + [_double_p]
        lib.kelvara_layer_index.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_double, _double_p, _double_p,
                                            _double_p, _double_p]
        lib.kelvara_general_rta.argtypes = [ctypes.c_int32, _int_p, _double_p, ctypes.c_int64, _double_p, _double_p,
                                            _double_p, _double_p, ctypes.c_int32, _double_p, _double_p, _double_p]
        lib.kelvara_general_hemi.argtypes = [ctypes.c_int32, _int_p, _double_p, ctypes.c_int64, _double_p,
                                             _double_p, _double_p, ctypes.c_int32, ctypes.c_double, _double_p,
                                             _double_p]
        self.lib = lib

    def rta(self, layers, wavelength, angle, temperature, polarization, treatment, doped):
        material, thickness, n_c, k_c, doping = layers.pointers()
        result = (ctypes.c_double * 3)()
        name = f"kelvara_multi_{'coh' if treatment == 'coherent' else 'incoh'}_user{'_doped' if doped else ''}"
        arguments = [layers.count, wavelength, temperature, angle, material, thickness,
                     POLARIZATION[polarization], n_c, k_c] + (doping if doped else []) + [result]
        getattr(self.lib, name)(*arguments)
        return tuple(result)

    def hemispherical(self, layers, wavelength, temperature, polarization, treatment):
        material, thickness, n_c, k_c, doping = layers.pointers()
        kind = "coh" if treatment == "coherent" else "incoh"
        arguments = [layers.count, wavelength, temperature, material, thickness, POLARIZATION[polarization],
                     n_c, k_c] + doping
        return (getattr(self.lib, f"kelvara_hemi_{kind}")(*arguments),
                getattr(self.lib, f"kelvara_hemi_{kind}_opaque")(*arguments))

    def indices(self, layers, wavelength, temperature, doped):
        """n and k of every layer from its code and rows (kelvara_layer_index);
        the incidence medium has no row and is taken undoped."""
        n, k = np.zeros(layers.count), np.zeros(layers.count)
        result = (ctypes.c_double * 2)()
        for j in range(layers.count):
            row = max(j - 1, 0)
            n_row = np.ascontiguousarray(layers.n_coefficients[3 * row:3 * row + 3]) if j else np.zeros(3)
            k_row = np.ascontiguousarray(layers.k_coefficients[3 * row:3 * row + 3]) if j else np.zeros(3)
            doping = np.array([d[row] for d in layers.doping]) if doped and j else None
            pointer = (lambda a: None if a is None else a.ctypes.data_as(_double_p))
            self.lib.kelvara_layer_index(int(layers.material[j]), wavelength, temperature, pointer(n_row),
                                         pointer(k_row), pointer(doping), result)
            n[j], k[j] = result[0], result[1]
        return n, k

    def general_rta(self, layers, incoherent, wavelength, angle, temperature, polarization, doped):
        """kelvara_general_rta at one point; `incoherent` lists the thick layers."""
        n, k = self.indices(layers, wavelength, temperature, doped)
        coherence = np.array([1 if j in incoherent else 0 for j in range(layers.count)], dtype=np.int32)
        out = [ctypes.c_double() for _ in range(3)]
        w, a = ctypes.c_double(wavelength), ctypes.c_double(angle)
        self.lib.kelvara_general_rta(layers.count, coherence.ctypes.data_as(_int_p),
                                     layers.thickness.ctypes.data_as(_double_p), 1, n.ctypes.data_as(_double_p),
                                     k.ctypes.data_as(_double_p), ctypes.byref(w), ctypes.byref(a),
                                     POLARIZATION[polarization], *[ctypes.byref(o) for o in out])
        return tuple(o.value for o in out)

    def general_hemi(self, layers, incoherent, wavelength, temperature, polarization, doped, tolerance=1e-8):
        n, k = self.indices(layers, wavelength, temperature, doped)
        coherence = np.array([1 if j in incoherent else 0 for j in range(layers.count)], dtype=np.int32)
        out = [ctypes.c_double() for _ in range(2)]
        w = ctypes.c_double(wavelength)
        self.lib.kelvara_general_hemi(layers.count, coherence.ctypes.data_as(_int_p),
                                      layers.thickness.ctypes.data_as(_double_p), 1, n.ctypes.data_as(_double_p),
                                      k.ctypes.data_as(_double_p), ctypes.byref(w), POLARIZATION[polarization],
                                      tolerance, *[ctypes.byref(o) for o in out])
        return tuple(o.value for o in out)

    def carriers(self, donors, acceptors, donor_energy, acceptor_energy, temperature):
        result = (ctypes.c_double * 2)()
        self.lib.kelvara_carrier_concentration(donors, acceptors, donor_energy, acceptor_energy, temperature, result)
        return tuple(result)

    def doped_silicon_index(self, wavelength, temperature, donors, acceptors, electrons_m3, holes_m3):
        result = (ctypes.c_double * 2)()
        self.lib.kelvara_doped_silicon_index(wavelength, temperature, donors, acceptors, electrons_m3, holes_m3,
                                             result)
        return tuple(result)


@pytest.fixture(scope="session")
def capi():
    path = os.environ.get("KELVARA_LIBRARY")
    assert path, "KELVARA_LIBRARY must name libkelvara.so (ctest sets it)"
    return CApi(path)


@pytest.fixture
def rng():
    return np.random.default_rng(20240611)


class InProcessRun:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


@pytest.fixture
def kelvara_main(capsys, monkeypatch):
    """python3 -m kelvara ARGUMENTS in this interpreter: the entry's main()
    with the exit status it would give (argparse's exits included) and what
    it printed. An exception that main() lets out fails the test, as a
    traceback on standard error fails the run in an interpreter of its own."""
    from kelvara.__main__ import main

    def run(*arguments, cwd=None):
        if cwd is not None:
            monkeypatch.chdir(cwd)
        capsys.readouterr()
        try:
            status = main([str(a) for a in arguments])
        except SystemExit as exit_:
            status = exit_.code
        captured = capsys.readouterr()
        return InProcessRun(status, captured.out, captured.err)

    return run
