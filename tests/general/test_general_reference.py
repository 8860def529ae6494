"""The general layered solver against the independent reference
(tests/python/reference_tmm.py) and its hemispherical values against a dense
integration and against the fixed 180-angle sums, through libkelvara.so
(KELVARA_LIBRARY) with ctypes."""

import ctypes
import os

import numpy as np
import pytest

import reference_tmm

_lib = ctypes.CDLL(os.environ["KELVARA_LIBRARY"])
_D = ctypes.POINTER(ctypes.c_double)
_I = ctypes.POINTER(ctypes.c_int32)
_lib.kelvara_general_rta.argtypes = [ctypes.c_int32, _I, _D, ctypes.c_int64, _D, _D, _D, _D, ctypes.c_int32, _D, _D,
                                     _D]
_lib.kelvara_general_hemi.argtypes = [ctypes.c_int32, _I, _D, ctypes.c_int64, _D, _D, _D, ctypes.c_int32,
                                      ctypes.c_double, _D, _D]
_lib.kelvara_stack_rta.argtypes = [ctypes.c_int32, _D, _D, _D, ctypes.c_double, ctypes.c_double, ctypes.c_int32,
                                   ctypes.c_int32, _D]
_lib.kelvara_stack_hemi.argtypes = [ctypes.c_int32, _D, _D, _D, ctypes.c_double, ctypes.c_int32, ctypes.c_int32,
                                    ctypes.c_int32]
_lib.kelvara_stack_hemi.restype = ctypes.c_double
POLARIZATION = {"p": 1, "s": 2, "mean": 0}
COHERENT, INCOHERENT = 0, 1
ABSORPTANCE, ONE_MINUS_REFLECTANCE = 0, 1


def _p(array):
    return array.ctypes.data_as(_I if array.dtype == np.int32 else _D)


class Stack:
    """Indices (one complex per layer, the same at every point), thicknesses
    in um and 'c'/'i' per layer."""

    def __init__(self, indices, thickness, coherence):
        self.indices = np.asarray(indices, dtype=complex)
        self.thickness = np.asarray(thickness, dtype=float)
        self.coherence = list(coherence)
        self.flags = np.array([1 if c == "i" else 0 for c in coherence], dtype=np.int32)

    def arrays(self, points):
        n = np.ascontiguousarray(np.tile(self.indices.real, points))
        k = np.ascontiguousarray(np.tile(self.indices.imag, points))
        return n, k

    def rta(self, wavelength, angle, polarization):
        wavelength = np.ascontiguousarray(wavelength, dtype=float)
        angle = np.ascontiguousarray(angle, dtype=float)
        n, k = self.arrays(len(wavelength))
        r, t, a = (np.empty(len(wavelength)) for _ in range(3))
        _lib.kelvara_general_rta(len(self.indices), _p(self.flags), _p(self.thickness), len(wavelength), _p(n), _p(k),
                                 _p(wavelength), _p(angle), POLARIZATION[polarization], _p(r), _p(t), _p(a))
        return r, t, a

    def hemi(self, wavelength, polarization, tolerance=0.0):
        n, k = self.arrays(1)
        wavelength = np.array([wavelength])
        a, m = np.empty(1), np.empty(1)
        _lib.kelvara_general_hemi(len(self.indices), _p(self.flags), _p(self.thickness), 1, _p(n), _p(k),
                                  _p(wavelength), POLARIZATION[polarization], tolerance, _p(a), _p(m))
        return a[0], m[0]


def _random_stack(rng):
    count = int(rng.integers(2, 13))
    n = rng.uniform(0.2, 4.0, count)
    # k up to 3n; about a third of the layers lossless.
    k = n * rng.uniform(0.0, 3.0, count) * (rng.random(count) < 0.65)
    inner = count - 2
    coherence = ["c"] * count
    incoherent = rng.choice(np.arange(1, count - 1), int(rng.integers(0, min(4, inner) + 1)), replace=False) \
        if inner > 0 else []
    for j in incoherent:
        coherence[j] = "i"
        # A lossless incoherent layer is kept denser than the incidence
        # medium: beyond its critical angle the wave would only tunnel
        # through it, and a lossless layer enclosed by total reflection behind
        # it is a cavity whose powers adding cannot resolve (the header says
        # so); absorbing ones take any index.
        if k[j] == 0.0:
            n[j] = max(n[j], n[0] + 0.1)
    thickness = [0.0] + [rng.uniform(20.0, 500.0) if coherence[j] == "i" else rng.uniform(0.005, 1.0)
                         for j in range(1, count - 1)] + [0.0]
    return Stack(n + 1j * k, thickness, coherence)


def test_random_stacks_agree_with_the_reference():
    """Up to 12 layers, 0-4 incoherent ones (adjacent ones among them), k up
    to 3n in every layer (end media included), angles 0-85 deg: R, T, A to 1e-12.
    Evanescent lossless coherent films and exit media (total reflection)
    occur; incoherent layers evanescent and lossless do not (see below)."""
    rng = np.random.default_rng(2026)
    worst = 0.0
    adjacent_seen = 0
    for _ in range(300):
        stack = _random_stack(rng)
        flags = stack.flags[1:-1]
        adjacent_seen += bool(np.any(flags[1:] & flags[:-1]))
        wavelength = rng.uniform(0.4, 20.0, 4)
        angle = np.array([0.0, *rng.uniform(0.0, 85.0, 2), 85.0])
        for polarization in ("p", "s", "mean"):
            got = np.array(stack.rta(wavelength, angle, polarization))
            for i in range(len(angle)):
                expected = reference_tmm.rta(stack.indices, stack.thickness, stack.coherence, wavelength[i], angle[i],
                                             polarization)
                worst = max(worst, np.max(np.abs(got[:, i] - expected)))
    assert adjacent_seen > 20
    assert worst <= 1e-12


@pytest.mark.parametrize("coherence", [["c", "i", "i", "c"], ["c", "i", "c", "i", "c", "i", "i", "c"]])
def test_adjacent_absorbing_incoherent_layers_agree_with_the_reference(coherence):
    """Thick absorbing layers side by side (a window on an absorbing wafer):
    each face of the pair sees the complex indices on both sides."""
    rng = np.random.default_rng(len(coherence))
    count = len(coherence)
    indices = np.array([1.0] + list(rng.uniform(1.3, 3.5, count - 2) + 1j * rng.uniform(1e-5, 2e-3, count - 2))
                       + [1.0])
    thickness = [0.0] + [300.0 if c == "i" else 0.2 for c in coherence[1:-1]] + [0.0]
    stack = Stack(indices, thickness, coherence)
    for polarization in ("p", "s", "mean"):
        got = np.array(stack.rta([1.5, 6.0, 12.0], [0.0, 45.0, 80.0], polarization))
        for i, (wavelength, angle) in enumerate([(1.5, 0.0), (6.0, 45.0), (12.0, 80.0)]):
            expected = reference_tmm.rta(indices, thickness, coherence, wavelength, angle, polarization)
            np.testing.assert_allclose(got[:, i], expected, rtol=0, atol=1e-12)


def _dense_hemi(stack, wavelength, polarization, nodes=400):
    """Integral of A and 1 - R over u = sin^2(theta) by Gauss-Legendre in s on each
    range between the points where n0^2 u = Re(N_j^2), with
    u = u1 + (u2 - u1)(1 - cos(pi s))/2 so that square-root branch points at
    the ends of a range do not slow convergence."""
    n0 = stack.indices[0].real
    critical = sorted({u for u in ((x * x).real / n0**2 for x in stack.indices[1:]) if 0.0 < u < 1.0})
    bounds = [0.0, *critical, 1.0]
    s, w = np.polynomial.legendre.leggauss(nodes)
    s, w = (s + 1) / 2, w / 2
    total_a = total_m = 0.0
    for u1, u2 in zip(bounds[:-1], bounds[1:]):
        u = u1 + (u2 - u1) * (1 - np.cos(np.pi * s)) / 2
        jacobian = (u2 - u1) * np.pi / 2 * np.sin(np.pi * s)
        angle = np.degrees(np.arcsin(np.sqrt(u)))
        r, t, a = stack.rta(np.full(nodes, wavelength), angle, polarization)
        total_a += np.sum(w * jacobian * a)
        total_m += np.sum(w * jacobian * (1 - r))
    return total_a, total_m


HEMI_STACKS = {
    # Oxide on a thick silicon-like wafer, nitride behind: one incoherent layer.
    "wafer": (Stack([1.0, 1.45 + 1e-4j, 3.42 + 2e-3j, 2.0 + 1e-3j, 1.0], [0, 0.1, 725, 0.08, 0], "ccicc"), 8.0),
    # From glass into vacuum through a film: total internal reflection beyond
    # u = 1/2.25 and a branch point of the film at u = 1.3^2/2.25.
    "glass": (Stack([1.5, 1.3, 1.0], [0, 0.4, 0], "ccc"), 1.0),
    # An absorbing incidence medium over a thick coherent film on a metal.
    "absorbing incidence": (Stack([1.8 + 0.05j, 1.2 + 0.01j, 0.5 + 4.0j], [0, 12.0, 0], "ccc"), 1.2),
    # Window over a wafer, two adjacent incoherent layers and a film between.
    "window and wafer": (Stack([1.0, 1.5 + 1e-3j, 3.4 + 0.02j, 1.46, 1.0], [0, 3000, 500, 1.0, 0], "ciicc"), 10.0),
}


@pytest.mark.parametrize("name", sorted(HEMI_STACKS))
@pytest.mark.parametrize("tolerance", [0.0, 1e-11])
def test_hemispherical_values_reach_their_tolerance(name, tolerance):
    stack, wavelength = HEMI_STACKS[name]
    for polarization in ("p", "s", "mean"):
        a, m = stack.hemi(wavelength, polarization, tolerance)
        dense_a, dense_m = _dense_hemi(stack, wavelength, polarization)
        # 0 asks for the default accuracy, 1e-8.
        allowed = tolerance if tolerance > 0 else 1e-8
        assert abs(a - dense_a) <= allowed
        assert abs(m - dense_m) <= allowed


def _stack_rta_args(stack):
    return np.ascontiguousarray(stack.indices.real), np.ascontiguousarray(stack.indices.imag), stack.thickness


@pytest.mark.parametrize("treatment", [COHERENT, INCOHERENT])
def test_hemispherical_normalisation_matches_the_fixed_sums(treatment):
    """On stacks both computations treat alike (all coherent; or vacuum ends
    and a lossless incoherent substrate), the fixed 180-angle rule applied to
    the general solver reproduces the fixed sums, and the adaptive value
    differs from them by the fixed rule's own quadrature error (1e-6 for A = 1)."""
    if treatment == COHERENT:
        stack = Stack([1.0, 2.2 + 0.3j, 1.46 + 1e-3j, 3.5 + 0.5j], [0, 0.15, 0.7, 0], "cccc")
    else:
        stack = Stack([1.0, 1.46 + 1e-3j, 3.42, 2.0 + 0.01j, 1.0], [0, 0.3, 725, 0.1, 0], "ccicc")
    n, k, d = _stack_rta_args(stack)
    theta = 0.1 + 0.5 * np.arange(180)
    for polarization in ("p", "s", "mean"):
        pol = POLARIZATION[polarization]
        fixed_a = _lib.kelvara_stack_hemi(len(n), _p(n), _p(k), _p(d), 2.0, pol, treatment, ABSORPTANCE)
        fixed_m = _lib.kelvara_stack_hemi(len(n), _p(n), _p(k), _p(d), 2.0, pol, treatment, ONE_MINUS_REFLECTANCE)
        r, _, a = stack.rta(np.full(180, 2.0), theta, polarization)
        weight = np.sin(np.radians(theta)) * np.cos(np.radians(theta)) * np.pi / 180
        assert abs(np.sum(weight * a) - fixed_a) <= 1e-12
        assert abs(np.sum(weight * (1 - r)) - fixed_m) <= 1e-12
        adaptive_a, adaptive_m = stack.hemi(2.0, polarization)
        assert abs(adaptive_a - fixed_a) <= 3e-6
        assert abs(adaptive_m - fixed_m) <= 3e-6
    # The fixed rule on A = 1 (vacuum into vacuum, 1 - R = 1): its nodes at
    # 0.1 + 0.5 i deg are not the midpoints of their steps.
    vacuum = Stack([1.0, 1.0], [0, 0], "cc")
    n, k, d = _stack_rta_args(vacuum)
    fixed = _lib.kelvara_stack_hemi(2, _p(n), _p(k), _p(d), 2.0, 0, COHERENT, ONE_MINUS_REFLECTANCE)
    assert vacuum.hemi(2.0, "mean")[1] == pytest.approx(1.0, abs=1e-15)
    assert 5e-7 < 1.0 - fixed < 2e-6
