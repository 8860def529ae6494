"""Stacks lit from a material other than vacuum give sound values."""

import pytest

import kelvara


def test_stacks_lit_from_a_dense_medium_give_sound_values():
    # silica | vacuum at 1 um, 10 deg, s: Fresnel's R with silica's real index
    # (0.0369, not 27); nitride | silicon 725 | vacuum at 5 um: R = 0.947 at
    # 30 deg s, and at 45 deg the back face reflects everything (T = 0).
    R, T, A = kelvara.rta("silica | vacuum", 1.0, angle=10.0, polarization="s")
    assert R == pytest.approx(0.0369, abs=1e-4) and T == pytest.approx(1 - 0.0369, abs=1e-4)
    R, T, A = kelvara.rta("nitride | silicon 725 | vacuum", 5.0, angle=[30.0, 45.0], polarization="s")
    assert R[0] == pytest.approx(0.947, abs=5e-4) and T[0] == pytest.approx(0.053, abs=5e-4)
    assert T[1] < 1e-15 and 0.9 < R[1] <= 1.0
    absorptance, _ = kelvara.hemispherical("silica | vacuum", 1.0)
    assert 0.0 <= absorptance < 1e-4
