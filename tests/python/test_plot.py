"""Plots draw the numbers rta computes; python3 -m kelvara plot writes a valid
image or fails cleanly; the documented example runs."""

import os
import pathlib
import re
import struct
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")

import numpy as np
import pytest

import kelvara
import kelvara.plot
from conftest import assert_bitwise_equal

pytestmark = pytest.mark.filterwarnings("ignore::kelvara.KelvaraWarning")

WAFER = "vacuum | silica 0.3 | silicon 725 | vacuum"
DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def lines_by_label(ax):
    return {line.get_label(): line for line in ax.get_lines()}


def test_spectrum_one_set_of_curves():
    wavelength = np.linspace(0.5, 20.0, 300)
    fig = kelvara.plot.spectrum(WAFER, wavelength, temperature=500.0, angle=30.0, polarization="s")
    (ax,) = fig.axes[:1]
    lines = lines_by_label(ax)
    assert sorted(lines) == ["A", "R", "T"]
    expected = kelvara.rta(WAFER, wavelength, 30.0, 500.0, "s")
    for name in "RTA":
        assert_bitwise_equal(lines[name].get_xdata(), wavelength)
        assert_bitwise_equal(lines[name].get_ydata(), getattr(expected, name))
    title = fig._suptitle.get_text()
    assert "500 K" in title and "30°" in title and "s polarization" in title and "incoherent" in title


def test_spectrum_one_line_per_temperature_and_angle():
    wavelength = np.linspace(1.0, 15.0, 100)
    temperatures, angles = [300.0, 1000.0], [0.0, 60.0]
    fig = kelvara.plot.spectrum(WAFER, wavelength, temperature=temperatures, angle=angles, quantities="RA")
    assert len(fig.axes) == 2  # one per quantity
    for ax, quantity in zip(fig.axes, "RA"):
        lines = lines_by_label(ax)
        assert len(lines) == 4
        for t in temperatures:
            for a in angles:
                expected = getattr(kelvara.rta(WAFER, wavelength, a, t), quantity)
                assert_bitwise_equal(lines[f"{t:g} K, {a:g}°"].get_ydata(), expected)


def test_angular_one_line_per_polarization():
    angle = np.arange(0.0, 90.0, 0.5)
    stack = "vacuum | dispersion 0.2 n=1.5 | dispersion n=1.5"
    fig = kelvara.plot.angular(stack, angle, wavelength=0.6, polarization=["p", "s"], quantities="R")
    lines = lines_by_label(fig.axes[0])
    assert sorted(lines) == ["p", "s"]
    for polarization in "ps":
        assert_bitwise_equal(lines[polarization].get_xdata(), angle)
        assert_bitwise_equal(lines[polarization].get_ydata(),
                             kelvara.rta(stack, 0.6, angle, polarization=polarization).R)
    assert fig.axes[0].get_xlabel().startswith("Angle")


def test_hemispherical_spectrum_draws_the_hemispherical_values():
    wavelength = np.linspace(1.0, 20.0, 60)
    fig = kelvara.plot.spectrum(WAFER, wavelength, temperature=[300.0, 1000.0], hemispherical=True,
                                quantities="AO")
    assert len(fig.axes) == 2
    for ax, field in zip(fig.axes, ("absorptance", "one_minus_r")):
        lines = lines_by_label(ax)
        for t in (300.0, 1000.0):
            expected = getattr(kelvara.hemispherical(WAFER, wavelength, t), field)
            assert_bitwise_equal(lines[f"{t:g} K"].get_ydata(), expected)
    assert "hemispherical" in fig._suptitle.get_text()
    with pytest.raises(kelvara.InputError, match="angle"):
        kelvara.plot.spectrum(WAFER, wavelength, angle=30.0, hemispherical=True)
    with pytest.raises(kelvara.InputError, match="quantities"):
        kelvara.plot.spectrum(WAFER, wavelength, hemispherical=True, quantities="R")


def test_thermal_draws_against_temperature():
    temperature = np.arange(300.0, 1300.0, 25.0)
    fig = kelvara.plot.thermal(WAFER, temperature, wavelength=[1.5, 5.0], quantities="T")
    lines = lines_by_label(fig.axes[0])
    assert sorted(lines) == ["1.5 µm", "5 µm"]
    for w in (1.5, 5.0):
        assert_bitwise_equal(lines[f"{w:g} µm"].get_xdata(), temperature)
        assert_bitwise_equal(lines[f"{w:g} µm"].get_ydata(), kelvara.rta(WAFER, w, 0.0, temperature).T)
    assert fig.axes[0].get_xlabel() == "Temperature (K)"
    hot = kelvara.plot.thermal(WAFER, temperature, wavelength=5.0, hemispherical=True)
    (line,) = hot.axes[0].get_lines()
    assert_bitwise_equal(line.get_ydata(), kelvara.hemispherical(WAFER, 5.0, temperature).absorptance)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    assert data[12:16] == b"IHDR"
    width, height = struct.unpack(">II", data[16:24])
    assert data[-12:-8] == b"\0\0\0\0" and data[-8:-4] == b"IEND", "PNG is truncated"
    return width, height, len(data)


def run_kelvara(*arguments, cwd=None):
    """python3 -m kelvara ARGUMENTS in an interpreter of its own, as a user runs it."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    return subprocess.run([sys.executable, "-m", "kelvara", *map(str, arguments)], capture_output=True, text=True,
                          env=env, cwd=cwd, timeout=120)


def test_plot_command_writes_png(tmp_path, kelvara_main):
    output = tmp_path / "wafer.png"
    run = run_kelvara("plot", "--stack", WAFER, "--wavelength", "0.5:20:0.05", "--temperature", "300,1000",
                      "-o", output)
    assert run.returncode == 0, run.stderr
    width, height, size = png_size(output)
    assert 800 <= width <= 2000 and 500 <= height <= 2000  # 7 in wide at 150 dpi
    assert size > 20_000  # curves and text, not a blank canvas
    assert list(tmp_path.iterdir()) == [output]  # no temporary file left behind

    stack_file = tmp_path / "film.json"
    stack_file.write_text('{"layers": [{"material": "vacuum"}, {"n": 1.45, "thickness": 0.5}, {"n": 1.5}]}')
    angular = tmp_path / "angular.svg"
    run = kelvara_main("plot", stack_file, "--versus", "angle", "--wavelength", "0.6", "--polarization", "p,s",
                       "-o", angular)
    assert run.returncode == 0, run.stderr
    assert angular.read_text().lstrip().startswith("<?xml") and "</svg>" in angular.read_text()

    for extra in (["--versus", "temperature", "--wavelength", "1.5,5"],
                  ["--hemispherical", "--temperature", "300,1000", "--wavelength", "1:20:0.5"],
                  ["--versus", "temperature", "--hemispherical", "--wavelength", "5", "--quantities", "AO"]):
        image = tmp_path / "extra.png"
        run = kelvara_main("plot", "--stack", WAFER, *extra, "-o", image)
        assert run.returncode == 0, run.stderr
        assert png_size(image)[2] > 20_000
        image.unlink()


@pytest.mark.parametrize("arguments, status, words", [
    (["--stack", "vacuum | glass 1 | vacuum"], 1, ["layer 1", '"material"', "glass"]),
    (["--stack", "vacuum | silica -1 | vacuum"], 1, ["layer 1", '"thickness"']),
    (["--stack", WAFER, "--wavelength", "5:1:1"], 1, ["--wavelength"]),
    (["--stack", WAFER, "--temperature", "hot"], 1, ["--temperature"]),
    (["--stack", WAFER, "--angle", "95"], 1, ["angle", "90"]),
    (["--stack", WAFER, "--polarization", "x"], 1, ["polarization"]),
    (["missing.json"], 1, ["missing.json"]),
    ([], 2, ["STACK"]),
    (["--stack", WAFER, "--versus", "angle"], 2, ["--wavelength"]),
    (["--stack", WAFER, "--dpi", "0"], 2, ["--dpi"]),
    (["--stack", WAFER, "--versus", "temperature"], 2, ["--wavelength"]),
    (["--stack", WAFER, "--versus", "angle", "--wavelength", "1", "--hemispherical"], 2, ["--hemispherical"]),
    (["--stack", WAFER, "--hemispherical", "--angle", "30"], 2, ["--angle"]),
])
def test_plot_command_bad_input(tmp_path, kelvara_main, arguments, status, words):
    output = tmp_path / "bad.png"
    run = kelvara_main("plot", *arguments, "-o", output, cwd=tmp_path)
    assert run.returncode == status
    for word in words:
        assert word in run.stderr
    assert "Traceback" not in run.stderr
    assert list(tmp_path.iterdir()) == []  # nothing written


@pytest.mark.parametrize("umask, existing, expected", [
    (0o022, None, 0o644),    # a new file gets what the umask gives any new file
    (0o077, None, 0o600),
    (0o022, 0o644, 0o644),   # an existing file keeps its permissions
    (0o022, 0o664, 0o664),
    (0o022, 0o600, 0o600),
])
def test_plot_command_file_permissions(tmp_path, umask, existing, expected):
    output = tmp_path / "modes.svg"
    if existing is not None:
        output.write_text("old")
        output.chmod(existing)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    code = (f"import os, sys, runpy; os.umask({umask}); sys.argv[0] = 'kelvara'; "
            "runpy.run_module('kelvara', run_name='__main__')")
    run = subprocess.run([sys.executable, "-c", code, "plot", "--stack", WAFER, "--wavelength", "1:5:1", "-o", output],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert output.read_text().lstrip().startswith("<?xml")
    assert output.stat().st_mode & 0o7777 == expected


def test_plot_command_unwritable_output(tmp_path, kelvara_main):
    run = kelvara_main("plot", "--stack", WAFER, "-o", tmp_path / "no-such-folder" / "out.png")
    assert run.returncode == 1
    assert "cannot write" in run.stderr and "Traceback" not in run.stderr


def test_documented_example_runs(tmp_path):
    """The five-line example of docs/python.md writes the picture it shows."""
    text = DOCS.read_text()
    code = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    assert len(code.strip().splitlines()) == 5
    picture = re.search(r"savefig\(\"([^\"]+)\"", code).group(1)
    assert f"]({picture})" in text  # the page shows what the example writes
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    width, height, _ = png_size(tmp_path / picture)
    assert width >= 600 and height >= 400
