"""kelvara fit through the real executable (path in KELVARA_EXECUTABLE):
recovery of film thicknesses from noisy synthetic spectra, the same fit to
the last bit from the command line, Python and the web page's API, weights,
the fitted curve and bad input."""

import csv
import http.client
import io
import json
import math
import os
import re
import subprocess

import numpy as np
import pytest

EXECUTABLE = os.environ["KELVARA_EXECUTABLE"]
WAFER = "vacuum | silica {t_ox} | silicon 725 | vacuum"
NITRIDE_ON_OXIDE = "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"
NOISE = 0.005  # relative standard deviation of the synthetic measurement


def run(arguments, cwd=None):
    return subprocess.run([EXECUTABLE, *arguments], cwd=cwd, capture_output=True, text=True, timeout=300)


def reflectance(line, wavelengths):
    """R of a plain stack from `kelvara rta`, at the given wavelengths."""
    r = run(["rta", "--stack", line, "-w", ",".join(repr(w) for w in wavelengths), "-f", "json"])
    assert r.returncode == 0, r.stderr
    return np.array(json.loads(r.stdout)["data"]["R"])


def measured_file(path, stack, truth, seed, sigma_column=True):
    """Writes a noisy reflectance spectrum at the true values; returns its columns."""
    w = np.linspace(0.4, 1.0, 121)
    line = stack
    for name, value in truth.items():
        line = line.replace("{" + name + "}", repr(value))
    clean = reflectance(line, w)
    rng = np.random.default_rng(seed)
    measured = clean * (1.0 + NOISE * rng.standard_normal(w.size))
    sigma = NOISE * measured
    columns = (w, measured, sigma) if sigma_column else (w, measured)
    rows = "".join(",".join(repr(float(c)) for c in row) + "\n" for row in zip(*columns))
    path.write_text("# synthetic reflectance\nwavelength_um,R" + (",sigma" if sigma_column else "") + "\n" + rows)
    return w, measured, sigma


def fit_json(stack, data, fits, *more):
    arguments = ["fit", "--stack", stack, "--data", str(data), "-f", "json", *more]
    for fit in fits:
        arguments += ["--fit", fit]
    r = run(arguments)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


# (stack, true values, --fit bounds, seed of the noise)
RECOVERY = [
    (WAFER, {"t_ox": 0.05}, ["t_ox=0.05:0.5"], 1),
    (WAFER, {"t_ox": 0.137}, ["t_ox=0.05:0.5"], 2),
    (WAFER, {"t_ox": 0.5}, ["t_ox=0.05:0.5"], 4),
    (NITRIDE_ON_OXIDE, {"t_sin": 0.08, "t_ox": 0.3}, ["t_sin=0.02:0.2", "t_ox=0.05:0.5"], 5),
    (NITRIDE_ON_OXIDE, {"t_sin": 0.15, "t_ox": 0.07}, ["t_sin=0.02:0.2", "t_ox=0.05:0.5"], 6),
    (NITRIDE_ON_OXIDE, {"t_sin": 0.033, "t_ox": 0.42}, ["t_sin=0.02:0.2", "t_ox=0.05:0.5"], 7),
]


@pytest.mark.parametrize("stack, truth, fits, seed", RECOVERY)
def test_fit_recovers_each_thickness_within_two_standard_errors(tmp_path, stack, truth, fits, seed):
    data = tmp_path / "measured.csv"
    measured_file(data, stack, truth, seed)
    result = fit_json(stack, data, fits)
    assert result["converged"], result["status"]
    for name, value in truth.items():
        fitted = result["parameters"][name]
        assert abs(fitted["value"] - value) <= 2 * fitted["error"], (name, fitted)
        assert 0 < fitted["error"] < 0.01
    assert 0.7 < result["reduced_chi2"] < 1.3
    correlation = np.array(result["correlation"])
    np.testing.assert_allclose(np.diag(correlation), 1.0)
    np.testing.assert_allclose(correlation, correlation.T)
    if len(truth) == 2:
        assert correlation[0, 1] < -0.5  # both films add optical path


class WebServer:
    """kelvara serve on a free port, for the web page's door."""

    def __init__(self):
        self.process = subprocess.Popen([EXECUTABLE, "serve", "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        banner = self.process.stdout.readline()
        self.port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", banner).group(1))

    def fit(self, body):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        connection.request("POST", "/api/fit", body=json.dumps(body).encode(),
                           headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        status, data = response.status, json.loads(response.read())
        connection.close()
        return status, data

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture(scope="module")
def web():
    server = WebServer()
    yield server
    server.stop()


# One fitter behind three doors: (stack, --fit, Python parameters, further
# options as (CLI arguments, Python keywords, web request fields)).
DOORS = [
    (NITRIDE_ON_OXIDE, ["t_sin=0.02:0.2", "t_ox=0.05:0.5"], {"t_sin": (0.02, 0.2), "t_ox": (0.05, 0.5)},
     ([], {}, {})),
    # A free parameter from its start, the directional emittance at 30° in s
    # polarization and 400 K, the uncertainties taken as absolute.
    (WAFER, ["t_ox=0.25"], {"t_ox": 0.25},
     (["-q", "emittance", "-a", "30", "-p", "s", "-t", "400", "--absolute-sigma"],
      dict(quantity="emittance", angle=30.0, polarization="s", temperature=400.0, absolute_sigma=True),
      dict(quantity="emittance", angle=30, polarization="s", temperature="400", absolute_sigma=True))),
]


@pytest.mark.parametrize("stack, fits, parameters, options", DOORS)
def test_the_command_line_python_and_the_web_page_give_the_same_fit(tmp_path, web, stack, fits, parameters, options):
    kelvara = pytest.importorskip("kelvara")
    cli_options, python_options, web_options = options
    data = tmp_path / "measured.csv"
    w, measured, _ = measured_file(data, NITRIDE_ON_OXIDE, {"t_sin": 0.08, "t_ox": 0.3}, 5)
    cli = fit_json(stack, data, fits, "--curve", *cli_options)
    python = kelvara.fit(stack, data, parameters, **python_options)
    status, page = web.fit({"stack": stack, "data": data.read_text(), "data_name": str(data), "fit": fits,
                            "format": "json", "curve": True, **web_options})
    assert status == 200, page
    # The same numbers to the last bit (JSON writes doubles so that they read back exactly).
    assert page == cli
    assert cli["names"] == python.names
    for name in python.names:
        assert cli["parameters"][name]["value"] == python.values[name]
        assert cli["parameters"][name]["error"] == python.errors[name]
    assert (cli["chi2"], cli["reduced_chi2"]) == (python.chi2, python.reduced_chi2)
    assert cli["covariance"] == python.covariance.tolist() and cli["correlation"] == python.correlation.tolist()
    assert (cli["evaluations"], cli["status"]) == (python.evaluations, python.message)
    assert cli["treatment"] == python.treatment
    assert cli["curve"]["fitted"] == python.fitted.tolist()
    # The curve is the model at the reported values, the residual fitted - measured.
    point = {k: v for k, v in python_options.items() if k in ("angle", "polarization", "temperature")}
    computed = kelvara.rta(stack, w, params=python.values, **point)
    model = computed.A if "quantity" in python_options else computed.R
    np.testing.assert_array_equal(python.fitted, model)
    np.testing.assert_array_equal(cli["curve"]["residual"], model - measured)
    np.testing.assert_array_equal(cli["curve"]["wavelength_um"], w)


def test_the_three_doors_refuse_a_model_that_is_not_a_number_alike(tmp_path, web):
    kelvara = pytest.importorskip("kelvara")
    data = tmp_path / "data.csv"
    data.write_text("0.5,0.3\n1.0,0.31\n")
    message = ("the model is NaN at 1 of 2 data points (row 2, 1 µm) with t_ox = 0.1: the stack cannot be computed "
               "there, so no fit is possible; why: silicon: temperature outside the models' range")
    r = run(["fit", "--stack", WAFER, "--data", str(data), "--fit", "t_ox=0.1", "-t", "5000"])
    assert r.returncode == 1 and message in r.stderr, r.stderr
    with pytest.raises(kelvara.InputError) as error:
        kelvara.fit(WAFER, data, {"t_ox": 0.1}, temperature=5000.0)
    assert message in str(error.value)
    status, page = web.fit({"stack": WAFER, "data": data.read_text(), "fit": ["t_ox=0.1"], "temperature": "5000"})
    assert status == 400 and message in page["error"], page


def test_weights_and_fixed_parameters_csv_tables(tmp_path):
    data = tmp_path / "measured.csv"
    w, measured, sigma = measured_file(data, NITRIDE_ON_OXIDE, {"t_sin": 0.08, "t_ox": 0.3}, 11)
    weights = tmp_path / "weights.csv"
    weights.write_text("".join(f"{x!r},{1 / s**2!r}\n" for x, s in zip(w, sigma)))
    plain = tmp_path / "plain.csv"
    plain.write_text("".join(f"{x!r},{m!r}\n" for x, m in zip(w, measured)))
    column = tmp_path / "column.csv"
    column.write_text("".join(f"{x!r},{m!r},{1 / s**2!r}\n" for x, m, s in zip(w, measured, sigma)))
    common = ["fit", "--stack", NITRIDE_ON_OXIDE, "--fit", "t_ox=0.05:0.5", "--fix", "t_sin=0.08"]
    tables = []
    for more in (["--data", str(data)], ["--data", str(plain), "--weights", str(weights)],
                 ["--data", str(column), "--weights", "column"]):
        r = run(common + more)
        assert r.returncode == 0, r.stderr
        body = [line for line in r.stdout.splitlines() if not line.startswith("#")]
        rows = list(csv.DictReader(io.StringIO("\n".join(body))))
        assert [row["parameter"] for row in rows] == ["t_ox"] and float(rows[0]["t_ox"]) == pytest.approx(1.0)
        assert "# t_ox: " in r.stdout and "# reduced_chi2: " in r.stdout
        tables.append(rows[0])
    # Weights 1/sigma^2 pose the same least-squares problem as sigma.
    for other in tables[1:]:
        assert float(other["value"]) == pytest.approx(float(tables[0]["value"]), abs=1e-12)
        assert float(other["error"]) == pytest.approx(float(tables[0]["error"]), rel=1e-6)
    assert abs(float(tables[0]["value"]) - 0.3) <= 2 * float(tables[0]["error"])


@pytest.mark.parametrize("arguments, content, status, message", [
    (["--fit", "t_x=0.05:0.5"], None, 2, "--fit: the stack has no parameter {t_x} (its parameters: t_ox)"),
    (["--fit", "t_ox=0.5:0.05"], None, 2, "--fit t_ox: the bounds need LOW < HIGH"),
    (["--fit", "t_ox=0.05:0.5", "--fix", "t_ox=0.1"], None, 2, "--fix: t_ox is fitted or fixed already"),
    (["--fit", "t_ox=thin"], None, 2, "--fit t_ox: \"thin\" is not a finite number"),
    (["--fit", "t_ox=0.05:0.5"], "0.5,0.3\n0.6,oops\n", 1, "data.csv: line 2: not a row of finite numbers"),
    (["--fit", "t_ox=0.05:0.5"], "0.5,0.3\n0.6,0.3,0.1\n", 1, "data.csv: line 2: expected 2 or 3 columns"),
    (["--fit", "t_ox=0.05:0.5"], "# nothing\n", 1, "data.csv: no data rows"),
    (["--fit", "t_ox=0.05:0.5"], "-0.5,0.3\n", 1, "the wavelength must be positive"),
    (["--fit", "t_ox=0.05:0.5"], "0.5,0.3,0\n", 1, "uncertainties must be positive"),
    (["--fit", "t_ox=0.05:0.5"], "0.5,0.3,1e-400\n", 1, "not a row of finite numbers"),
    (["--fit", "t_ox=0.05:0.5", "--weights", "column"], "0.5,0.3\n", 1, "the data have no third column"),
    (["--fit", "t_ox=0.05:0.5", "--data", "missing.csv"], "0.5,0.3\n", 1,
     "missing.csv: cannot read the data file: no such file"),
])
def test_bad_fit_options_and_data_files(tmp_path, arguments, content, status, message):
    (tmp_path / "data.csv").write_text(content or "0.5,0.3\n0.6,0.31\n")
    data = [] if "--data" in arguments else ["--data", "data.csv"]
    r = run(["fit", "--stack", WAFER, *data, *arguments], cwd=tmp_path)
    assert r.returncode == status, r.stderr
    assert message in r.stderr, r.stderr
    assert r.stdout == ""


def test_missing_parameter_value_is_named(tmp_path):
    (tmp_path / "data.csv").write_text("0.5,0.3\n0.6,0.31\n")
    r = run(["fit", "--stack", NITRIDE_ON_OXIDE, "--data", "data.csv", "--fit", "t_ox=0.05:0.5"], cwd=tmp_path)
    assert r.returncode == 2
    assert "no value for parameter {t_sin}: fit it (--fit) or fix it (--fix)" in r.stderr


def test_documented_example_runs_as_written(tmp_path):
    """docs/fitting.md: the Python recipe writes measured.csv, and the shell
    example fitted to it prints the comment lines the page shows."""
    import pathlib
    import re
    import sys

    pytest.importorskip("kelvara")
    page = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "fitting.md").read_text()
    section = page[page.index("## From the shell: `kelvara fit`"):]
    recipe = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    command = re.search(r"```sh\n(.*?)```", section, re.S).group(1).replace("\\\n", " ")
    shown = re.search(r"```\n(# quantity.*?)```", section, re.S).group(1).splitlines()
    made = subprocess.run([sys.executable, "-c", recipe], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert made.returncode == 0, made.stderr
    (tmp_path / "kelvara").symlink_to(EXECUTABLE)
    env = dict(os.environ, PATH=f"{tmp_path}{os.pathsep}{os.environ.get('PATH', '')}")
    fitted = subprocess.run(["bash", "-c", command], cwd=tmp_path, env=env, capture_output=True, text=True,
                            timeout=300)
    assert fitted.returncode == 0, fitted.stderr
    printed = fitted.stdout.splitlines()
    for line in shown:
        assert line in printed, line


def fifo(path):
    os.mkfifo(path)


def beyond_limit(path):
    with open(path, "wb") as file:  # sparse: 64 MiB and one byte of zeros, then a row
        file.truncate((64 << 20) + 1)
        file.seek(0, 2)
        file.write(b"\n0.5,0.3\n")


# Data or models no fit can use, found by an adversarial review: every start's
# chi2 was infinite (a crash reading the empty best point), a model NaN at some
# points or all weights 0 were reported as converged, a FIFO blocked, a device
# was read without end. Both doors refuse each with one message; the tool
# writes nothing. data.csv holds `content` (or is made by `make`); `cli` and
# `python` are the further arguments of each door.
REFUSED = [
    ("measured-value-overflows", "0.5,1e200\n0.6,0.3\n", None, ["--fit", "t_ox=0.05:0.5"], {"t_ox": (0.05, 0.5)}, {},
     "data.csv: row 1: the measured value 1e+200 scaled by 1 (1/sigma or sqrt(weight)) gives a residual whose "
     "square overflows"),
    ("uncertainty-underflows-the-scale", "0.5,0.3,0.01\n0.6,0.3,1e-170\n", None, ["--fit", "t_ox=0.05:0.5"],
     {"t_ox": (0.05, 0.5)}, {}, "data.csv: row 2: the measured value 0.3 scaled by 1e+170"),
    ("every-weight-zero", "0.5,0.3,0\n0.6,0.31,0\n", None, ["--fit", "t_ox=0.05:0.5", "--weights", "column"],
     {"t_ox": (0.05, 0.5)}, {"data": ([0.5, 0.6], [0.3, 0.31]), "weights": [0.0, 0.0]},
     "every weight is 0: no data point counts, nothing to fit"),
    ("model-nan-at-some-points", "0.5,0.3\n1.0,0.31\n", None, ["--fit", "t_ox=0.1", "-t", "5000"],
     {"t_ox": 0.1}, {"temperature": 5000.0},
     "the model is NaN at 1 of 2 data points (row 2, 1 µm) with t_ox = 0.1: the stack cannot be computed there, "
     "so no fit is possible; why: silicon: temperature outside the models' range"),
    ("free-parameter-starting-at-zero", "0.5,0.3\n0.6,0.31\n", None, ["--fit", "t_ox=0"], {"t_ox": 0.0}, {},
     "t_ox: starts at 0, at the edge of the values t_ox can take (it must not be negative as thickness), and a "
     "free parameter is varied on both sides of its start"),
    ("free-parameter-starting-outside", "0.5,0.3\n0.6,0.31\n", None, ["--fit", "t_ox=-1"], {"t_ox": -1.0}, {},
     "t_ox: must not be negative as thickness (got -1)"),
    ("data-file-a-fifo", None, fifo, ["--fit", "t_ox=0.05:0.5"], {"t_ox": (0.05, 0.5)}, {},
     "data.csv: cannot read the data file: not a regular file (a FIFO)"),
    ("data-file-beyond-the-limit", None, beyond_limit, ["--fit", "t_ox=0.05:0.5"], {"t_ox": (0.05, 0.5)}, {},
     "data.csv: cannot read the data file: larger than 64 MiB"),
    ("nan-in-the-data", "0.5,0.3\n0.6,nan\n", None, ["--fit", "t_ox=0.05:0.5"], {"t_ox": (0.05, 0.5)}, {},
     "data.csv: line 2: not a row of finite numbers: 0.6,nan"),
]


@pytest.mark.parametrize("case_id, content, make, cli, parameters, python, message", REFUSED,
                         ids=[case[0] for case in REFUSED])
def test_data_and_models_no_fit_can_use_are_refused_alike(tmp_path, case_id, content, make, cli, parameters,
                                                          python, message):
    import kelvara

    data = tmp_path / "data.csv"
    if make:
        make(data)
    else:
        data.write_text(content)
    r = run(["fit", "--stack", WAFER, "--data", "data.csv", *cli], cwd=tmp_path)
    assert r.returncode in (1, 2) and r.stdout == "", r.stderr
    assert message in r.stderr, r.stderr
    os.chdir(tmp_path)
    with pytest.raises(kelvara.InputError) as error:
        kelvara.fit(WAFER, **{"data": "data.csv", **python}, parameters=parameters)
    assert message in str(error.value)


def test_nan_in_measured_arrays_is_refused_by_row(tmp_path):
    import kelvara

    with pytest.raises(kelvara.InputError, match="data: row 2: the measured value must be a finite number"):
        kelvara.fit(WAFER, ([0.5, 0.6], [0.3, math.nan]), {"t_ox": (0.05, 0.5)})


def test_a_byte_order_mark_keeps_the_first_row(tmp_path):
    # The mark once made the first row look like a header, which was dropped.
    from kelvara.fitting import read_spectrum

    w = [0.4 + 0.05 * i for i in range(13)]
    rows = "".join(f"{x!r},{r!r}\n" for x, r in zip(w, reflectance(WAFER.replace("{t_ox}", "0.2"), w)))
    (tmp_path / "plain.csv").write_text(rows)
    (tmp_path / "marked.csv").write_bytes(b"\xef\xbb\xbf" + rows.encode())
    fits = [fit_json(WAFER, tmp_path / name, ["t_ox=0.05:0.5"]) for name in ("plain.csv", "marked.csv")]
    assert fits[0]["points"] == fits[1]["points"] == 13
    assert fits[0]["parameters"] == fits[1]["parameters"]
    for name in ("plain.csv", "marked.csv"):
        wavelength, measured, sigma = read_spectrum(tmp_path / name)
        np.testing.assert_array_equal(wavelength, w)
        assert sigma is None


def test_endless_stack_file_is_refused_at_the_size_limit(tmp_path):
    (tmp_path / "data.csv").write_text("0.5,0.3\n0.6,0.31\n")
    r = run(["fit", "/dev/zero", "--data", "data.csv", "--fit", "t_ox=0.05:0.5"], cwd=tmp_path)
    assert r.returncode == 1 and r.stdout == "", r.stderr
    assert "/dev/zero: larger than 16 MiB: not a stack file" in r.stderr, r.stderr
