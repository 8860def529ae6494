"""The page of kelvara serve in headless Chromium, driven by Selenium: a stack
built by typing, every view drawn with the points asked for, the downloaded
CSV equal to the tool's output, a mistyped material shown with its
suggestion, a thickness recovered by a fit of an uploaded spectrum, and the
page restored from its address. Screenshots of every view go to
$KELVARA_SCREENSHOTS; the time a 1000-point spectrum edit takes to compute
and draw is measured through the Performance API and printed."""
import json
import os
import statistics
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from conftest import Server, run_cli

SHOTS = os.environ.get("KELVARA_SCREENSHOTS", tempfile.mkdtemp())
WAFER = "vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum"


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    assert s.process.poll() is None, "the server stopped"
    s.stop()


@pytest.fixture(scope="module")
def downloads():
    return tempfile.mkdtemp()


@pytest.fixture(scope="module")
def browser(downloads):
    options = Options()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1700,1000"):
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp())
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    yield driver
    driver.quit()


def wait(driver, condition, timeout=60):
    # The page redraws its result panel on every response, so an element found
    # by one poll may be gone by the time its text is read: poll again.
    return WebDriverWait(driver, timeout, poll_frequency=0.05,
                         ignored_exceptions=(StaleElementReferenceException,)).until(lambda d: condition(d))


def drawn_points(driver):
    return driver.execute_script(
        "var s = document.querySelector('#plot svg'); return s ? +s.getAttribute('data-points') : -1;")


def wait_for_points(driver, points, timeout=60):
    """Waits until the plot holds `points` points and the page is idle."""
    try:
        wait(driver, lambda d: drawn_points(d) == points and "computed" in d.find_element(By.ID, "status").text,
             timeout)
    except Exception:
        raise AssertionError("plot has %d points, expected %d; status %r, errors %r" % (
            drawn_points(driver), points, driver.find_element(By.ID, "status").text,
            [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".error, .field-error, .row-error") if e.text]))


def set_field(driver, name, value):
    field = driver.find_element(By.CSS_SELECTOR, "#controls [name='%s']" % name)
    field.clear()
    field.send_keys(value)


def replace_text(element, text):
    element.send_keys(Keys.CONTROL, "a")
    element.send_keys(Keys.DELETE)
    element.send_keys(text)


def tab(driver, view):
    driver.find_element(By.CSS_SELECTOR, "#tabs button[data-view='%s']" % view).click()


def shot(driver, name):
    os.makedirs(SHOTS, exist_ok=True)
    driver.save_screenshot(os.path.join(SHOTS, name + ".png"))


def test_the_page_end_to_end(server, browser, downloads, tmp_path):
    d = browser
    d.get(server.url)
    wait(d, lambda d: drawn_points(d) > 0)

    # A stack built by typing: the one-line form, then a row's thickness in nm.
    line = d.find_element(By.ID, "stack-line")
    replace_text(line, WAFER)
    thickness = d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='1'] input.thickness")
    replace_text(thickness, "80")
    Select(d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='1'] select.unit")).select_by_value("nm")
    stack = WAFER.replace("nitride 0.1", "nitride 0.08")
    wait(d, lambda d: d.find_element(By.ID, "stack-line").get_attribute("value") == stack)
    assert json.loads(d.find_element(By.ID, "stack-json").get_attribute("value"))["layers"][1] == {
        "material": "nitride", "thickness": 0.08}

    # Spectrum: 901 wavelengths, two angles, R, T and A each.
    tab(d, "spectrum")
    set_field(d, "wavelength", "0.5:5:0.005")
    set_field(d, "angle", "0,60")
    wait_for_points(d, 901 * 2 * 3)
    assert int(d.find_element(By.CSS_SELECTOR, "#plot svg").get_attribute("data-series")) == 6
    shot(d, "spectrum")

    # The downloaded CSV is the tool's output for the same stack and options.
    d.find_element(By.ID, "download-csv").click()
    path = os.path.join(downloads, "kelvara-spectrum.csv")
    wait(d, lambda d: os.path.exists(path) and os.path.getsize(path) > 0)
    status, out, err = run_cli("rta", "--stack", stack, "-w", "0.5:5:0.005", "-a", "0,60")
    assert status == 0, err
    with open(path, encoding="utf-8") as f:
        assert f.read() == out
    # The plot as SVG (the drawing itself) and PNG.
    d.find_element(By.ID, "download-svg").click()
    d.find_element(By.ID, "download-png").click()
    svg, png = os.path.join(downloads, "kelvara-spectrum.svg"), os.path.join(downloads, "kelvara-spectrum.png")
    wait(d, lambda d: all(os.path.exists(p) and os.path.getsize(p) > 0 for p in (svg, png)))
    with open(svg, encoding="utf-8") as f:
        text = f.read()
    assert text.startswith("<?xml") and 'data-points="5406"' in text and text.count('class="line"') == 6
    with open(png, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"

    # The other views, each with the points asked for.
    tab(d, "angle")
    set_field(d, "angle", "0:89:0.5")
    wait_for_points(d, 179 * 3)
    set_field(d, "polarization", "p,s")  # one request each, overlaid
    wait_for_points(d, 179 * 3 * 2)
    shot(d, "angle")
    tab(d, "nk")
    set_field(d, "wavelength", "0.4:20:0.1")
    wait_for_points(d, 4 * 2 * 197)  # vacuum, nitride, silica, silicon: n and k
    shot(d, "nk")
    tab(d, "hemi")
    wait_for_points(d, 2 * 197)  # 0.4:20:0.1 at 300 K and 1000 K
    shot(d, "hemi")
    tab(d, "emittance")
    wait_for_points(d, 11)
    assert d.find_elements(By.CSS_SELECTOR, "#result table tr")
    shot(d, "emittance")
    tab(d, "pyrometer")
    wait_for_points(d, 2 * 21)
    inverse = d.find_element(By.CSS_SELECTOR, "#result .inverse").text
    assert inverse.startswith("reading 950 °C → true temperature")
    _, out, _ = run_cli("pyrometer", "--stack", stack, "--band", "0.9:1.0", "--emissivity", "0.7",
                        "--reading", "950C", "-f", "json")
    true_c = json.loads(out)["data"]["true_temperature_C"][0]
    assert ("%.2f °C" % true_c) in inverse
    shot(d, "pyrometer")
    # With a response table uploaded: the tool's true temperature with --response.
    response = tmp_path / "response.csv"
    response.write_text("0.9,0.2\n0.95,1\n1.0,0.5\n")
    d.find_element(By.CSS_SELECTOR, "#controls input[type=file][name='response']").send_keys(str(response))
    _, out, _ = run_cli("pyrometer", "--stack", stack, "--band", "0.9:1.0", "--emissivity", "0.7",
                        "--reading", "950C", "--response", str(response), "-f", "json")
    weighted = "%.2f °C" % json.loads(out)["data"]["true_temperature_C"][0]
    assert weighted != "%.2f °C" % true_c
    wait(d, lambda d: weighted in d.find_element(By.CSS_SELECTOR, "#result .inverse").text)

    # A mistyped material: the server's suggestion beside its row, one click away.
    tab(d, "spectrum")
    wait_for_points(d, 901 * 2 * 3)
    material = d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='3'] input.material")
    replace_text(material, "silcon")
    # (The row is empty for a moment while it is retyped: the errors of that
    # moment come and go.)
    row_error = "#layers tr[data-index='3'] .row-error"
    wait(d, lambda d: "silcon" in d.find_element(By.CSS_SELECTOR, row_error).text)
    error = d.find_element(By.CSS_SELECTOR, row_error).text
    assert 'unknown material "silcon"; did you mean "silicon"?' in error
    shot(d, "suggestion")
    d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='3'] .suggestion").click()
    wait_for_points(d, 901 * 2 * 3)
    assert d.find_element(By.ID, "stack-line").get_attribute("value") == stack

    # The address restores the page: stack, view and its settings.
    address = d.current_url
    assert "#" in address
    d.get("about:blank")
    d.get(address)
    wait_for_points(d, 901 * 2 * 3)
    assert d.find_element(By.ID, "stack-line").get_attribute("value") == stack
    assert d.find_element(By.CSS_SELECTOR, "#tabs button.active").get_attribute("data-view") == "spectrum"
    assert d.find_element(By.CSS_SELECTOR, "#controls [name='angle']").get_attribute("value") == "0,60"


def test_rows_presets_and_the_json_form(server, browser):
    d = browser
    d.get(server.url)
    wait(d, lambda d: drawn_points(d) > 0)
    line = lambda: d.find_element(By.ID, "stack-line").get_attribute("value")  # noqa: E731
    replace_text(d.find_element(By.ID, "stack-line"), "vacuum | silica 0.1 | silicon 725 | vacuum")
    # Add a layer (in front of the exit medium), move it up, remove another.
    d.find_element(By.ID, "add-layer").click()
    assert line() == "vacuum | silica 0.1 | silicon 725 | silica 0.1 | vacuum"
    replace_text(d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='3'] input.material"), "nitride")
    d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='3'] button.move").click()
    assert line() == "vacuum | silica 0.1 | nitride 0.1 | silicon 725 | vacuum"
    d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='1'] button.remove").click()
    assert line() == "vacuum | nitride 0.1 | silicon 725 | vacuum"
    # A coherence other than auto is written after the thickness.
    Select(d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='2'] select.coherence")).select_by_value(
        "incoherent")
    assert line() == "vacuum | nitride 0.1 | silicon 725 incoherent | vacuum"
    Select(d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='2'] select.coherence")).select_by_value("auto")
    # A preset: the doped wafer, its doping in the row's fields.
    preset = Select(d.find_element(By.ID, "preset"))
    wait(d, lambda d: len(preset.options) > 1)
    preset.select_by_visible_text(next(o.text for o in preset.options if o.text.startswith("doped-wafer")))
    assert line() == "vacuum | doped-silicon 500 donors=1e+19 acceptors=0 | vacuum"
    assert d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='1'] input.donors").get_attribute("value") == "1e+19"
    wait_for_points(d, 981 * 3)  # the default spectrum, 0.4:20:0.02
    # JSON typed in rewrites the rows and the one-line form.
    d.find_element(By.CSS_SELECTOR, "#stack-panel details:nth-of-type(2) summary").click()
    replace_text(d.find_element(By.ID, "stack-json"),
                 '{"layers": [{"material": "vacuum"}, {"material": "nitride", "thickness": 0.075}, '
                 '{"material": "silicon"}]}')
    wait(d, lambda d: line() == "vacuum | nitride 0.075 | silicon")
    assert d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='1'] input.thickness").get_attribute(
        "value") == "0.075"
    wait_for_points(d, 981 * 3)
    status, out, err = run_cli("rta", "--stack", "vacuum | nitride 0.075 | silicon", "-w", "0.4:20:0.02", "-f", "json")
    expected = json.loads(out)["data"]["R"]
    drawn = d.execute_script("return document.querySelector('#plot svg path.line').getAttribute('d')")
    assert drawn.count("L") == len(expected) - 1


def test_fit_recovers_a_thickness_from_an_uploaded_spectrum(server, browser, tmp_path):
    status, out, err = run_cli("rta", "--stack", "vacuum | silica 0.3 | silicon", "-w", "0.4:1.2:0.01")
    assert status == 0, err
    rows = [r.split(",") for r in out.splitlines() if r and r[0].isdigit()]
    data = tmp_path / "measured.csv"
    data.write_text("wavelength_um,R\n" + "".join("%s,%s\n" % (r[0], r[3]) for r in rows))
    d = browser
    d.get(server.url)
    wait(d, lambda d: drawn_points(d) > 0)
    replace_text(d.find_element(By.ID, "stack-line"), "vacuum | silica {t} | silicon")
    tab(d, "fit")
    set_field(d, "fit", "t=0.05:0.5")
    d.find_element(By.CSS_SELECTOR, "#controls input[type=file]").send_keys(str(data))
    wait_for_points(d, 3 * len(rows))  # measured, fitted, residual
    value = float(d.find_element(By.CSS_SELECTOR, "#fit-parameters tr[data-name='t'] td.value").text)
    assert abs(value - 0.3) < 1e-5
    assert d.find_element(By.CSS_SELECTOR, "#fit-parameters tr[data-name='t'] td.err").text
    shot(d, "fit")


def test_a_newer_edit_cancels_the_older_computation_on_the_server(server, browser):
    d = browser
    d.get(server.url)
    wait(d, lambda d: drawn_points(d) > 0)
    replace_text(d.find_element(By.ID, "stack-line"), WAFER)
    tab(d, "hemi")
    wait_for_points(d, 2 * 197)
    # Each edit in one input event, so that no request of a half-typed value comes between.
    edit = ("var f = document.querySelector(\"#controls [name='\" + arguments[0] + \"']\");"
            "f.value = arguments[1]; f.dispatchEvent(new Event('input'));")
    # The DLL's fixed 180-angle rule: seconds of work for the sweep below
    # (the general solver's adaptive rule finishes it before an edit can follow).
    completed = server.status()["completed"]
    d.execute_script("var f = document.querySelector(\"#controls [name='treatment']\");"
                     "f.value = 'dll-substrate'; f.dispatchEvent(new Event('change'));")
    wait(d, lambda d: server.status()["completed"] > completed and server.status()["running"] == 0, 60)
    wait_for_points(d, 2 * 197)
    before = server.status()
    d.execute_script(edit, "wavelength", "0.4:20:0.002")  # 9801 wavelengths x 2 temperatures
    wait(d, lambda d: server.status()["running"] == 1, 30)
    d.execute_script(edit, "temperature", "300")
    wait_for_points(d, 9801, 120)
    after = server.status()
    assert after["cancelled"] == before["cancelled"] + 1, (before, after)
    assert after["abandoned"] == before["abandoned"]


def test_a_1000_point_spectrum_edit(server, browser):
    """Measured, not asserted: the time from a thickness edit (after the
    debounce) to the redrawn plot, and from the keystroke itself."""
    d = browser
    d.get(server.url)
    wait(d, lambda d: drawn_points(d) > 0)
    replace_text(d.find_element(By.ID, "stack-line"), WAFER)
    tab(d, "spectrum")
    set_field(d, "wavelength", "1:10.99:0.01")
    wait_for_points(d, 1000 * 3)
    thickness = d.find_element(By.CSS_SELECTOR, "#layers tr[data-index='1'] input.thickness")
    compute, edit = [], []
    for i in range(12):
        d.execute_script("performance.clearMeasures();")
        replace_text(thickness, "%.3f" % (0.05 + 0.01 * i))
        wait(d, lambda d: d.execute_script(
            "return performance.getEntriesByName('kelvara-edit-to-draw').length > 0"))
        compute.append(d.execute_script(
            "var m = performance.getEntriesByName('kelvara-compute-and-draw'); return m[m.length - 1].duration;"))
        edit.append(d.execute_script(
            "var m = performance.getEntriesByName('kelvara-edit-to-draw'); return m[m.length - 1].duration;"))
    assert drawn_points(d) == 3000
    shot(d, "spectrum-1000")
    print("\n1000-point spectrum edit, request to drawn plot: median %.1f ms (min %.1f, max %.1f) over %d edits"
          % (statistics.median(compute), min(compute), max(compute), len(compute)))
    print("1000-point spectrum edit, keystroke to drawn plot (with the 120 ms debounce): median %.1f ms"
          % statistics.median(edit))
