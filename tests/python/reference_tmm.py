"""Independent reference for layered stacks with coherent and incoherent layers.

Written for the tests from the published formalism, sharing no code with the
library:
  * coherent groups by the characteristic (Abeles) matrix of each film,
    M = [[cos d, -i sin d / eta], [-i eta sin d, cos d]], d = k0 * N cos(theta) * thickness,
    with tilted admittances eta = N cos(theta) (s) and N / cos(theta) (p);
    r = (eta_a B - C) / (eta_a B + C), t = 2 eta_a / (eta_a B + C) for
    [B, C] = prod(M) [1, eta_b]; the same from the other side with the group reversed;
  * incoherent layers by intensity (power) matrices, Katsidis & Siapkas,
    Appl. Opt. 41, 3978 (2002); Centurioni, Appl. Opt. 44, 7532 (2005):
    each group (1/T) [[1, -R'], [R, T T' - R R']], each incoherent layer
    diag(1/tau, tau) with tau = |exp(i d)|^2; R = P21 / P11, T = 1 / P11
    (each layer's matrix is carried as tau * diag(1/tau, tau) = diag(1, tau^2) with the
    factors tau kept apart, T = prod(tau) / P11, so that a thick absorbing layer
    gives T = 0 instead of an overflow).

Arithmetic in the platform's long double (64-bit mantissa on x86-64), so
that the reference's own rounding stays well below the library's double
precision where a stack is ill-conditioned (deeply evanescent layers).

Conventions: N = n + ik with k >= 0; a wave exp(i(k_z z - omega t)) decays for
Im(k_z) >= 0; the tangential component is k0 Re(N_0) sin(theta) (real, also for
an absorbing incidence medium); R = |r|^2; T the flux just inside the exit
medium's face, T = |t|^2 Re(eta_exit) / Re(eta_0); A = 1 - R - T. The mean
polarization is the mean of the p and s powers.

rta(indices, thickness_um, coherence, wavelength_um, angle_deg, polarization)
  indices      complex n + ik per layer, incidence medium first, exit medium last
  thickness_um per layer (the end media's entries are ignored)
  coherence    'c' or 'i' per layer (the end media's entries are ignored)
  polarization 'p', 's' or 'mean' (or 1, 2, 0)
returns (R, T, A).
"""

import numpy as np

_PI = np.longdouble("3.14159265358979323846264338327950288")


def _cos_n(index, beta):
    """N cos(theta) in a layer, the root with Im >= 0 (decaying)."""
    root = np.sqrt(np.clongdouble(index) ** 2 - beta**2)
    return -root if root.imag < 0 else root


def _admittance(index, ncos, polarization):
    return ncos if polarization == "s" else np.clongdouble(index) ** 2 / ncos


def _group_amplitudes(indices, thickness, polarization, k0, beta):
    """r and t of a coherent group: indices[0] and indices[-1] are its end media."""
    eta = [_admittance(n, _cos_n(n, beta), polarization) for n in indices]
    matrix = np.eye(2, dtype=np.clongdouble)
    for j in range(1, len(indices) - 1):
        phase = k0 * _cos_n(indices[j], beta) * thickness[j]
        film = np.array([[np.cos(phase), -1j * np.sin(phase) / eta[j]], [-1j * eta[j] * np.sin(phase), np.cos(phase)]])
        matrix = matrix @ film
    b, c = matrix @ np.array([1.0, eta[-1]], dtype=np.clongdouble)
    denominator = eta[0] * b + c
    return (eta[0] * b - c) / denominator, 2 * eta[0] / denominator, eta[0], eta[-1]


def _group_power_matrix(indices, thickness, polarization, k0, beta):
    """Intensity matrix of a group in squared tangential amplitudes,
    (1/|t|^2) [[1, -|r'|^2], [|r|^2, |t t'|^2 - |r r'|^2]]: the flux matrix
    (1/T) [[1, -R'], [R, T T' - R R']] up to the factor Re(eta_a) / Re(eta_b),
    which telescopes over the stack (kept apart, it leaves no 0/0 for an
    evanescent lossless layer)."""
    r, t, _, _ = _group_amplitudes(indices, thickness, polarization, k0, beta)
    r_back, t_back, _, _ = _group_amplitudes(indices[::-1], thickness[::-1], polarization, k0, beta)
    big_r, big_r_back = abs(r) ** 2, abs(r_back) ** 2
    matrix = np.array([[1, -big_r_back], [big_r, abs(t * t_back) ** 2 - big_r * big_r_back]], dtype=np.longdouble)
    return matrix / abs(t) ** 2


def _one_polarization(indices, thickness, coherence, k0, beta, polarization):
    count = len(indices)
    incoherent = [0] + [j for j in range(1, count - 1) if coherence[j] == "i"] + [count - 1]
    total = np.eye(2, dtype=np.longdouble)
    attenuation = np.longdouble(1)
    for g in range(len(incoherent) - 1):
        a, b = incoherent[g], incoherent[g + 1]
        total = total @ _group_power_matrix(indices[a:b + 1], thickness[a:b + 1], polarization, k0, beta)
        if b != count - 1:
            tau = np.exp(-2.0 * (k0 * _cos_n(indices[b], beta) * thickness[b]).imag)
            # An opaque layer returns nothing from beyond it and passes nothing
            # on: what lies beyond would only scale the first column, so R is
            # final and T = 0. Opaque as the library's contract has it: tau^2
            # below the smallest double (in long double a lossless layer
            # enclosed by total reflection further on would still be reached,
            # where the product meets 0 * infinity).
            if float(tau) ** 2 == 0.0:
                return total[1, 0] / total[0, 0], np.longdouble(0)
            total[:, 1] = total[:, 1] * (tau * tau)
            attenuation *= tau
    flux = [_admittance(indices[j], _cos_n(indices[j], beta), polarization).real for j in (0, count - 1)]
    return total[1, 0] / total[0, 0], attenuation * (flux[1] / flux[0]) / total[0, 0]


def rta(indices, thickness_um, coherence, wavelength_um, angle_deg, polarization):
    indices = [np.clongdouble(n) for n in indices]
    thickness = [np.longdouble(d) for d in thickness_um]
    k0 = 2 * _PI / np.longdouble(wavelength_um)
    beta = indices[0].real * np.sin(np.longdouble(angle_deg) * _PI / 180)
    polarization = {1: "p", 2: "s", 0: "mean"}.get(polarization, polarization)
    if polarization in ("p", "s"):
        r, t = _one_polarization(indices, thickness, coherence, k0, beta, polarization)
    else:
        rp, tp = _one_polarization(indices, thickness, coherence, k0, beta, "p")
        rs, ts = _one_polarization(indices, thickness, coherence, k0, beta, "s")
        r, t = (rp + rs) / 2, (tp + ts) / 2
    return float(r), float(t), float(1 - r - t)
