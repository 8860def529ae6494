"""Sweeps written as they are computed, through the real executable (path in
KELVARA_EXECUTABLE).

rta, hemi and nk compute and format chunks of rows on worker threads and
write them in order; carriers and JSON outputs hold the results and format
them in parallel. The text must stay what the tool wrote when it computed every
point first and formatted the numbers on one thread: the files under
tests/cli/streamed were written that way (before the streaming was built) and
are compared byte for byte, but for the version number, across thread counts
and output targets. The cases carry every kind of header warning: models'
ranges, unit slips, temperatures outside the fitted ranges, a gain medium,
heavy doping and a failed carrier-solver search (known only by solving).
"""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

EXECUTABLE = os.environ["KELVARA_EXECUTABLE"]
EXPECTED = Path(__file__).parent / "streamed"
EXAMPLES = Path(__file__).parents[2] / "examples"
# p-type silicon with deep donors near 0 K: the Fermi-level search finds no
# charge balance, a warning known once the doped layer's carriers are solved.
NO_BALANCE = "doped-silicon acceptors=2e17 donors=1.5e13 donor_energy=0.22"

# name (and expected file), arguments
CASES = [
    ("rta_models_ranges.csv", ["rta", str(EXAMPLES / "oxidised-wafer.json"), "-w", "0.38:30:0.4", "-a", "0,60",
                               "-t", "300,1000"]),
    ("rta_no_charge_balance.csv", ["rta", "--stack", f"vacuum | {NO_BALANCE} 0.5 | silicon 725 | vacuum",
                                   "-w", "1:5:0.05", "-t", "1e-9,300"]),
    ("rta_no_charge_balance.json", ["rta", "--stack", f"vacuum | {NO_BALANCE} 0.5 | silicon 725 | vacuum",
                                    "-w", "1:5:0.1", "-t", "1e-9,300", "-f", "json"]),
    ("rta_gain_far_infrared.csv", ["rta", "--stack", "vacuum | n=1.5 k=0,-0.01,0.1 1 | silicon 725 | vacuum",
                                   "-w", "5:150:1", "-a", "0,30", "-t", "200,1800"]),
    ("hemi_doped_wafer.json", ["hemi", str(EXAMPLES / "doped-wafer.json"), "-w", "2:20:0.5", "-t", "300,600",
                               "-f", "json"]),
    ("nk_data_material.csv", ["nk", "Ag/Ferrera", "-w", "0.3:1.4:0.01", "-t", "298,450,600"]),
    ("nk_no_charge_balance.csv", ["nk", NO_BALANCE, "-w", "1:20:0.2", "-t", "1e-9,300"]),
    ("carriers_heavy_doping.csv", ["carriers", "--donors", "1e14,1e16,1e18,1e20", "-t", "250:1250:10"]),
    ("carriers_no_charge_balance.json", ["carriers", "--donors", "1.5e13", "--acceptors", "2e17",
                                         "--donor-energy", "0.22", "--acceptor-energy", "0.06",
                                         "-t", "1e-9,100,300", "-f", "json"]),
]


def version():
    return subprocess.run([EXECUTABLE, "--version"], capture_output=True, text=True, check=True).stdout.split()[1]


def expected_text(name):
    """The expected file with this build's version."""
    text = (EXPECTED / name).read_text()
    old = text.split('"kelvara": "', 1)[1].split('"', 1)[0] if name.endswith(".json") else \
        text.split("# kelvara: ", 1)[1].split("\n", 1)[0]
    return text.replace(f"kelvara: {old}\n", f"kelvara: {version()}\n", 1).replace(
        f'"kelvara": "{old}"', f'"kelvara": "{version()}"', 1)


@pytest.mark.parametrize("name,arguments", CASES, ids=[c[0] for c in CASES])
def test_output_is_byte_identical_for_any_threads_and_target(tmp_path, name, arguments):
    expected = expected_text(name)
    warnings = json.loads(expected)["warnings"] if name.endswith(".json") else \
        [line[len("# warning: "):] for line in expected.splitlines() if line.startswith("# warning: ")]
    for threads in ("1", "3", "8"):
        result = subprocess.run([EXECUTABLE, *arguments, "-j", threads], capture_output=True, text=True,
                                timeout=300)
        assert result.returncode == 0, result.stderr
        assert result.stdout == expected, f"standard output with {threads} threads"
        assert result.stderr.splitlines() == [f"kelvara: warning: {w}" for w in warnings], "the same warnings"
        path = tmp_path / f"out-{threads}"
        result = subprocess.run([EXECUTABLE, *arguments, "-j", threads, "-o", str(path)], capture_output=True,
                                text=True, timeout=300)
        assert result.returncode == 0 and path.read_text() == expected, f"-o file with {threads} threads"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out-1", "out-3", "out-8"]


def test_held_data_material_counts_every_point_outside():
    # With the end values held, the warning counts the points outside the
    # range over the whole sweep (every angle and temperature).
    result = subprocess.run([EXECUTABLE, "rta", "--stack", "vacuum | Ag/Ferrera 0.05 | silica 0.1 | vacuum",
                             "-w", "0.2:2:0.01", "-a", "0,30,45", "-t", "250,300,700", "--extrapolate", "hold",
                             "-j", "3"], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    rows = [line.split(",") for line in result.stdout.splitlines() if line[:1].isdigit()]
    outside = sum(not (0.245202 <= float(r[0]) <= 1.449249 and 298 <= float(r[2]) <= 600) for r in rows)
    assert f"asked for 0.2 µm; {outside} points outside its range take the end values" in result.stdout
    assert len(rows) == 181 * 3 * 3


LONG_SWEEP = ["rta", "--stack", "vacuum | silica 0.1 | silicon 725 | vacuum", "-w", "1:3:0.000002", "-j", "3"]
# Hemispherical values at 2 million wavelengths: several minutes of work on
# three threads, so a run that ends within the minute has stopped early.
ENDLESS_SWEEP = ["hemi", "--stack", "vacuum | silica 0.1 | silicon 725 | vacuum", "-w", "1:3:0.000001", "-j", "3"]


@pytest.mark.parametrize("pipe_signal", [signal.SIG_DFL, signal.SIG_IGN], ids=["sigpipe", "sigpipe-ignored"])
def test_closed_pipe_ends_the_run_at_once(pipe_signal):
    # `kelvara ... | head`: the reader goes away after the first rows. The run
    # stops there (killed by SIGPIPE, or with one message when it is ignored)
    # instead of computing the remaining millions of points.
    process = subprocess.Popen([EXECUTABLE, *ENDLESS_SWEEP], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: signal.signal(signal.SIGPIPE, pipe_signal))
    text = process.stdout.read(8192)
    assert text.startswith(b"# kelvara: ") and b"\n1," in text
    process.stdout.close()
    status = process.wait(timeout=60)
    error = process.stderr.read().decode()
    if pipe_signal == signal.SIG_DFL:
        assert status == -signal.SIGPIPE and error == ""
    else:
        assert status == 1 and error == "kelvara: error: cannot write standard output: Broken pipe\n"


def test_interrupt_stops_a_streamed_file_and_removes_it(tmp_path):
    process = subprocess.Popen([EXECUTABLE, *LONG_SWEEP, "-o", "out.csv"], cwd=tmp_path,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not any(p.stat().st_size > 0 for p in tmp_path.iterdir()) and time.monotonic() < deadline:
        time.sleep(0.005)
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=60) == -signal.SIGINT
    assert list(tmp_path.iterdir()) == []
