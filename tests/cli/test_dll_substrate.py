"""The tool's --treatment dll-substrate is the DLL's thick-substrate
computation itself: its numbers, printed in the shortest form that reads back
to the same double, are those of kelvara_multi_incoh_user and
kelvara_hemi_incoh[_opaque] called directly (libkelvara.so through ctypes, path
in KELVARA_LIBRARY), bit for bit."""

import ctypes
import json
import os
import subprocess

EXECUTABLE = os.environ["KELVARA_EXECUTABLE"]
LIBRARY = ctypes.CDLL(os.environ["KELVARA_LIBRARY"])

D = ctypes.POINTER(ctypes.c_double)
INT32_P = ctypes.POINTER(ctypes.c_int32)
LIBRARY.kelvara_multi_incoh_user.argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_double, ctypes.c_double, INT32_P,
                                             D, ctypes.c_int32, D, D, D]
for name in ("kelvara_hemi_incoh", "kelvara_hemi_incoh_opaque"):
    getattr(LIBRARY, name).argtypes = [ctypes.c_int32, ctypes.c_double, ctypes.c_double, INT32_P, D, ctypes.c_int32,
                                       D, D, D, D, D, D]
    getattr(LIBRARY, name).restype = ctypes.c_double

# vacuum | silica 0.1 | silicon 725 | vacuum as material codes (rows belong to layers 1..3).
MATERIAL = (ctypes.c_int32 * 4)(0, 2, 1, 0)
THICKNESS = (ctypes.c_double * 4)(0.0, 0.1, 725.0, 0.0)
ROWS = [(ctypes.c_double * 9)() for _ in range(2)]
DOPING = [(ctypes.c_double * 3)() for _ in range(4)]
LINE = "vacuum | silica 0.1 | silicon 725 | vacuum"


def run(*arguments):
    result = subprocess.run([EXECUTABLE, *arguments, "--stack", LINE, "--treatment", "dll-substrate", "-f", "json"],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


def bits(value):
    return ctypes.c_double(value).value.hex()


def test_rta_equals_kelvara_multi_incoh_user():
    document = run("rta", "-w", "1,4.5,9,20", "-a", "0,40", "-t", "300,1300")
    assert document["treatment"] == "dll-substrate layer 2"
    data = document["data"]
    for i, (w, a, t) in enumerate(zip(data["wavelength_um"], data["angle_deg"], data["temperature_K"])):
        out = (ctypes.c_double * 3)()
        LIBRARY.kelvara_multi_incoh_user(4, w, t, a, MATERIAL, THICKNESS, 0, ROWS[0], ROWS[1], out)
        assert [bits(data[q][i]) for q in ("R", "T", "A")] == [bits(v) for v in out], i


def test_hemi_equals_kelvara_hemi_incoh():
    data = run("hemi", "-w", "4.5,20", "-t", "300,1300")["data"]
    for i, (w, t) in enumerate(zip(data["wavelength_um"], data["temperature_K"])):
        arguments = (4, w, t, MATERIAL, THICKNESS, 0, ROWS[0], ROWS[1], *DOPING)
        assert bits(data["absorptance"][i]) == bits(LIBRARY.kelvara_hemi_incoh(*arguments)), i
        assert bits(data["one_minus_R"][i]) == bits(LIBRARY.kelvara_hemi_incoh_opaque(*arguments)), i
