"""The JSON API of kelvara serve against the command line: every endpoint gives
the bytes the tool writes for the same stack and options (CSV and JSON), the
tool's bad-input table gives 400 with the tool's message, and the server's
doors hold: body and point caps, Host and origin checks, no file paths, many
clients at once, and a computation stopped when its client leaves."""
import json
import os
import socket
import sys
import threading
import time

import pytest

from conftest import SOURCE_DIR, Server, run_cli

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "cli"))
import cli_tests  # noqa: E402  (the tool's bad-input table)

STACK = "vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum"
DOPED = os.path.join(SOURCE_DIR, "examples", "doped-wafer.json")


def measured_spectrum(tmp_path):
    """A reflectance spectrum of 0.3 µm oxide on silicon from the tool, as a
    file (for the tool) and as text (for the server)."""
    status, out, err = run_cli("rta", "--stack", "vacuum | silica 0.3 | silicon", "-w", "0.4:1.2:0.02")
    assert status == 0, err
    rows = [line.split(",") for line in out.splitlines() if line and line[0].isdigit()]
    text = "wavelength_um,R\n" + "".join("%s,%s\n" % (r[0], r[3]) for r in rows)
    path = tmp_path / "measured.csv"
    path.write_text(text)
    return str(path), text


# endpoint, request body, the same computation on the command line
CASES = [
    ("rta", {"stack": STACK, "wavelength": "0.5:5:0.25", "angle": "0,45", "temperature": [300, 800],
             "polarization": "s"},
     ["rta", "--stack", STACK, "-w", "0.5:5:0.25", "-a", "0,45", "-t", "300,800", "-p", "s"]),
    ("rta", {"stack": json.load(open(DOPED)), "wavelength": "1:20:0.5", "temperature": "300,600",
             "treatment": "coherent"},
     ["rta", DOPED, "-w", "1:20:0.5", "-t", "300,600", "--treatment", "coherent"]),
    ("hemi", {"stack": STACK, "wavelength": "1:10:1", "temperature": "300,1000"},
     ["hemi", "--stack", STACK, "-w", "1:10:1", "-t", "300,1000"]),
    ("hemi", {"stack": STACK, "wavelength": "1:10:1", "angle_tolerance": 1e-12},
     ["hemi", "--stack", STACK, "-w", "1:10:1", "--angle-tolerance", "1e-12"]),
    ("nk", {"material": "doped-silicon donors=1e19", "wavelength": "2:20:2", "temperature": "300,600"},
     ["nk", "doped-silicon donors=1e19", "-w", "2:20:2", "-t", "300,600"]),
    ("nk", {"material": "W/Ordal", "wavelength": "1:10:1"}, ["nk", "W/Ordal", "-w", "1:10:1"]),
    ("emittance", {"stack": STACK, "temperature": "500:1300:400", "hemispherical": True},
     ["emittance", "--stack", STACK, "-t", "500:1300:400", "--hemispherical"]),
    ("emittance", {"stack": STACK, "temperature": "900", "hemispherical": True, "angle_tolerance": "1e-11"},
     ["emittance", "--stack", STACK, "-t", "900", "--hemispherical", "--angle-tolerance", "1e-11"]),
    ("emittance", {"stack": STACK, "temperature": "800C", "band": "0.9:1.0", "angle": 20, "beyond": "grey"},
     ["emittance", "--stack", STACK, "-t", "800C", "--band", "0.9:1.0", "--angle", "20", "--beyond", "grey"]),
    ("pyrometer", {"stack": STACK, "band": "0.9:1.0", "emissivity": 0.7, "temperature": "600C:1000C:100"},
     ["pyrometer", "--stack", STACK, "--band", "0.9:1.0", "--emissivity", "0.7", "-t", "600C:1000C:100"]),
    ("pyrometer", {"stack": STACK, "band": "0.85:0.9", "second_band": "1.0:1.05", "reading": "950C"},
     ["pyrometer", "--stack", STACK, "--band", "0.85:0.9", "--second-band", "1.0:1.05", "--reading", "950C"]),
]


@pytest.mark.parametrize("endpoint,body,args", CASES, ids=[c[0] + str(i) for i, c in enumerate(CASES)])
def test_endpoint_gives_the_tools_bytes(server, endpoint, body, args):
    for form in ("csv", "json"):
        status, out, err = run_cli(*args, "-f", form)
        assert status == 0, err
        code, headers, data = server.post(endpoint, dict(body, format=form))
        assert code == 200, data
        assert data.decode() == out
        assert headers["Content-Type"].startswith("text/csv" if form == "csv" else "application/json")
    # The warnings of the run are the tool's (written to its standard error).
    warnings = json.loads(server.post(endpoint, body)[2]).get("warnings", [])
    tool_warnings = [line[len("kelvara: warning: "):] for line in err.splitlines()
                     if line.startswith("kelvara: warning: ")]
    assert sorted(set(warnings)) == sorted(set(tool_warnings))


def test_response_tables_as_text_give_the_tools_bytes(server, tmp_path):
    first, second = tmp_path / "first.csv", tmp_path / "second.csv"
    first.write_text("wavelength_um,response\n0.85,0\n0.875,1\n0.9,0\n")
    second.write_text("1.0,0\n1.025,1\n1.05,0.2\n")
    args = ["pyrometer", "--stack", STACK, "--band", "0.85:0.9", "--response", str(first), "--second-band",
            "1.0:1.05", "--second-response", str(second), "-t", "700C:1000C:100"]
    body = {"stack": STACK, "band": "0.85:0.9", "response": first.read_text(), "response_name": str(first),
            "second_band": "1.0:1.05", "second_response": second.read_text(), "second_response_name": str(second),
            "temperature": "700C:1000C:100"}
    for form in ("csv", "json"):
        status, out, err = run_cli(*args, "-f", form)
        assert status == 0, err
        code, _, data = server.post("pyrometer", dict(body, format=form))
        assert code == 200, data
        assert data.decode() == out
    status, out, err = run_cli("emittance", "--stack", STACK, "-t", "900", "--band", "0.85:0.9", "--response",
                               str(first))
    code, _, data = server.post("emittance", {"stack": STACK, "temperature": "900", "band": "0.85:0.9",
                                              "response": first.read_text(), "response_name": str(first),
                                              "format": "csv"})
    assert status == 0 and code == 200 and data.decode() == out


def test_fit_gives_the_tools_bytes_and_recovers_the_thickness(server, tmp_path):
    path, text = measured_spectrum(tmp_path)
    stack = "vacuum | silica {t} | silicon"
    for extra, form in (([], "csv"), (["--curve"], "csv"), (["--curve"], "json")):
        status, out, err = run_cli("fit", "--stack", stack, "--data", path, "--fit", "t=0.05:0.5", "-f", form, *extra)
        assert status == 0, err
        body = {"stack": stack, "data": text, "data_name": path, "fit": ["t=0.05:0.5"], "format": form,
                "curve": bool(extra)}
        code, _, data = server.post("fit", body)
        assert code == 200, data
        assert data.decode() == out
    result = json.loads(data)
    assert abs(result["parameters"]["t"]["value"] - 0.3) < 1e-6
    assert len(result["curve"]["fitted"]) == text.count("\n") - 1


def api_body(args):
    """The request of a bad-input case of the tool, or None for a case the API
    has no counterpart of (standard input, files, options it does not take)."""
    if not args or args[0] not in ("rta", "hemi", "nk"):
        return None
    endpoint, body, rest = args[0], {}, list(args[1:])
    names = {"-w": "wavelength", "-t": "temperature", "-a": "angle", "-p": "polarization",
             "--treatment": "treatment", "--stack": "stack", "--angle-tolerance": "angle_tolerance"}
    while rest:
        word = rest.pop(0)
        if word in names and rest:
            body[names[word]] = rest.pop(0)
        elif word.startswith("{dir}/") and word.endswith(".json"):
            text = cli_tests.BAD_FILES.get(word[len("{dir}/"):])
            try:
                body["stack"] = json.loads(text)
            except (TypeError, ValueError):
                return None
        elif endpoint == "nk" and not word.startswith("-") and "material" not in body and "{dir}" not in word:
            body["material"] = word
        else:
            return None
    return endpoint, body


def test_bad_input_table_gives_400_with_the_tools_message(server, tmp_path):
    for name, content in cli_tests.BAD_FILES.items():
        (tmp_path / name).write_text(content)
    checked = 0
    for case, args, stdin, status, message in cli_tests.BAD_INPUT:
        request = api_body(args)
        if request is None:
            continue
        endpoint, body = request
        code, _, data = server.post(endpoint, body)
        error = json.loads(data)
        assert code == 400, (case, data)
        assert set(error) >= {"error", "field"}
        if case == "huge sweep":
            # The server's own cap comes first, naming the option.
            assert error["error"].startswith("--wavelength:") and error["field"] == "wavelength", error
        else:
            # The tool names the file; the server, the stack of the request.
            assert message.replace("{dir}", str(tmp_path)).split(": ", 1)[-1] in error["error"], (case, error)
        tool_status, _, err = run_cli(*[a.replace("{dir}", str(tmp_path)) for a in args])
        assert tool_status == status
        if status == 1 and "{dir}" not in " ".join(args):
            # Input errors: the very line the tool prints.
            assert err.strip().splitlines()[-1] == "kelvara: error: " + error["error"], case
        checked += 1
    assert checked >= 20


@pytest.mark.parametrize("endpoint,body,field,text", [
    ("rta", {"stack": STACK, "wavelength": "1", "polarization": "x"}, "polarization", "--polarization"),
    ("rta", {"stack": STACK, "wavelength": "0.4:20:0.00001"}, "wavelength", "a request may ask for"),
    ("rta", {"stack": STACK, "wavelength": "1:2:0.001", "angle": "0:89:0.1"}, "wavelength", "a request may ask for"),
    ("hemi", {"stack": STACK, "wavelength": "1:20:0.0005"}, "wavelength", "a request may ask for"),
    ("rta", {"stack": 7, "wavelength": "1"}, "stack", "stack:"),
    ("nk", {"material": "data/materials/main/W/nk/Ordal.yml", "wavelength": "1"}, "material", "unknown material"),
    ("rta", {"stack": "vacuum | /etc/passwd 1 | vacuum", "wavelength": "1"}, "stack", "unknown material"),
    # A response table is its text, never a path to open.
    ("emittance", {"stack": STACK, "temperature": "900", "response": "/etc/passwd"}, "response",
     "response: a response needs at least two wavelengths"),
    ("pyrometer", {"stack": STACK, "band": "0.9:1", "temperature": "900", "second_response": "0.9,1\n1,1\n"},
     "second_response", "needs --second-band"),
    ("fit", {"stack": "vacuum | silica {t} | silicon", "data": "1,-0.3,0\n", "data_name": "/some/measured.csv",
             "fit": "t=0:1"}, "data", "/some/measured.csv: row 1: uncertainties must be positive"),
    ("fit", {"stack": "vacuum | silica {t} | silicon", "data": "1,0.3\n", "fit": ["u=0:1"]}, "fit", "no parameter"),
    ("fit", {"stack": "vacuum | silica {t} | silicon", "fit": ["t=0:1"]}, "data", "--data"),
    ("fit", {"stack": "vacuum | silica {t} | silicon", "data": "1,0.3\nx,y,z\n", "fit": "t=0:1"}, "data",
     "not a row of finite numbers"),
    ("fit", {"stack": "vacuum | silica {t} | silicon", "data": "1,0.3\n", "fit": "t=0:1", "diff_step": 0},
     "diff_step", "--diff-step: 0 is not a relative step"),
    ("pyrometer", {"stack": STACK, "band": "0.9:1", "temperature": "900", "reading": "900"}, "reading", "excludes"),
    ("emittance", {"stack": STACK, "temperature": "0"}, "temperature", "--temperature"),
    ("emittance", {"stack": STACK, "temperature": "900", "angle_tolerance": 1e-10}, "angle_tolerance",
     "needs --hemispherical"),
    ("emittance", {"stack": STACK, "temperature": "900", "hemispherical": True, "angle_tolerance": 1e-20},
     "angle_tolerance", "must be at least 1e-13"),
])
def test_bad_requests_name_their_field(server, endpoint, body, field, text):
    code, _, data = server.post(endpoint, body)
    error = json.loads(data)
    assert code == 400, data
    assert error["field"] == field and text in error["error"], error


@pytest.mark.parametrize("raw", [b"{not json", b"[1, 2]", b"", b"\xff\xfe", b'{"stack": "\\ud800"}'])
def test_a_body_that_is_no_json_object_is_400(server, raw):
    code, _, data = server.request("POST", "/api/rta", raw=raw)
    assert code == 400 and json.loads(data)["field"] == "body", data


def test_materials_come_from_the_library_by_name_only(server):
    rows = json.loads(server.request("GET", "/api/materials")[2])
    names = {r["name"] for r in rows}
    assert {"silicon", "silica", "nitride", "W/Ordal"} <= names
    assert all("file" not in r for r in rows)
    tungsten = json.loads(server.request("GET", "/api/materials?filter=tungsten")[2])
    assert tungsten and all("tungsten" in (r["material"] + r["name"] + r["aliases"]).lower() for r in tungsten)
    # The tool reads a material file a path names; the server never does.
    page = os.path.join(SOURCE_DIR, "data", "materials", "main", "W", "nk", "Ordal.yml")
    assert run_cli("nk", page, "-w", "1:2:1")[0] == 0
    code, _, data = server.post("nk", {"material": page, "wavelength": "1:2:1"})
    assert code == 400 and "unknown material" in json.loads(data)["error"]


def test_a_materials_folder_given_to_the_server(tmp_path):
    (tmp_path / "film.csv").write_text("wavelength,n,k\n0.5,1.5,0.01\n2,1.4,0.02\n")
    own = Server("--materials-dir", str(tmp_path))
    try:
        code, _, data = own.post("nk", {"material": "film", "wavelength": "1", "format": "csv"})
        status, out, err = run_cli("nk", "film", "-w", "1", "--materials-dir", str(tmp_path))
        assert status == 0, err
        assert code == 200 and data.decode() == out
    finally:
        own.stop()


def test_examples_and_stack_forms(server):
    examples = json.loads(server.request("GET", "/api/examples")[2])
    assert {e["name"] for e in examples} >= {"oxidised-wafer", "doped-wafer", "antireflection-coating"}
    code, _, data = server.post("stack", {"stack": "vacuum | silica {t_ox} | silicon 725 | vacuum"})
    out = json.loads(data)
    assert code == 200 and out["names"] == ["t_ox"] and out["line"] == "vacuum | silica {t_ox} | silicon 725 | vacuum"
    layers = [{"material": "vacuum"},
              {"material": "silcon", "thickness": 1},
              {"material": "vacuum"}]
    code, _, data = server.post("stack", {"stack": {"layers": layers}})
    error = json.loads(data)
    assert code == 400 and error["layer"] == 1 and 'did you mean "silicon"' in error["error"]


def test_too_large_body_is_413(server):
    body = b'{"stack": "' + b" " * (16 << 20) + b'"}'
    code, _, data = server.request("POST", "/api/rta", raw=body)
    assert code == 413
    assert "larger than" in json.loads(data)["error"]


@pytest.mark.parametrize("headers,code", [
    ({"Host": "attacker.example:{port}"}, 403),
    ({"Host": "127.0.0.1:1"}, 403),
    ({"Host": "localhost:{port}"}, 200),
    ({"Origin": "http://attacker.example"}, 403),
    ({"Origin": "http://127.0.0.1:{port}"}, 200),
    ({"Sec-Fetch-Site": "cross-site"}, 403),
    ({"Content-Type": "text/plain"}, 415),
])
def test_host_origin_and_content_type(server, headers, code):
    sent = {k: v.replace("{port}", str(server.port)) for k, v in headers.items()}
    got, response_headers, data = server.post("rta", {"stack": STACK, "wavelength": "1"}, headers=sent)
    assert got == code, data
    assert "Access-Control-Allow-Origin" not in response_headers


def test_page_and_assets_are_served_from_the_binary(server):
    code, headers, page = server.request("GET", "/")
    assert code == 200 and b"<title>Kelvara</title>" in page
    assert "default-src 'self'" in headers["Content-Security-Policy"]
    for asset in ("/app.js", "/plot.js", "/style.css", "/d3.min.js", "/licenses/d3.txt"):
        code, _, data = server.request("GET", asset)
        assert code == 200 and len(data) > 100, asset
    assert server.request("GET", "/../../etc/passwd")[0] in (400, 404)
    assert server.request("GET", "/index.html/../../../etc/passwd")[0] in (400, 404)


def test_twenty_clients_at_once_all_correct(server):
    requests = []
    for i in range(20):
        wavelength = "%g:%g:0.01" % (0.5 + 0.05 * i, 3 + 0.1 * i)
        requests.append(({"stack": STACK, "wavelength": wavelength, "angle": str(i), "format": "csv"},
                         ["rta", "--stack", STACK, "-w", wavelength, "-a", str(i)]))
    expected = [run_cli(*args)[1] for _, args in requests]
    got = [None] * 20
    peak = {"running": 0}
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak["running"] = max(peak["running"], server.status()["running"])
            time.sleep(0.002)

    def client(i):
        got[i] = server.post("rta", requests[i][0])

    watcher = threading.Thread(target=watch)
    watcher.start()
    threads = [threading.Thread(target=client, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    done.set()
    watcher.join()
    for i in range(20):
        assert got[i][0] == 200 and got[i][2].decode() == expected[i], i
    assert peak["running"] <= 2  # --jobs 2


def test_a_client_that_leaves_stops_its_computation(server):
    before = server.status()
    body = json.dumps({"stack": STACK, "wavelength": "0.4:20:0.001", "temperature": "300"}).encode()
    connection = socket.create_connection(("127.0.0.1", server.port))
    connection.sendall(b"POST /api/hemi HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                       b"Content-Length: %d\r\n\r\n" % (server.port, len(body)) + body)
    for _ in range(500):
        if server.status()["running"] > 0:
            break
        time.sleep(0.01)
    assert server.status()["running"] == 1
    connection.close()
    for _ in range(3000):
        now = server.status()
        if now["running"] == 0:
            break
        time.sleep(0.01)
    assert now["running"] == 0
    assert now["cancelled"] == before["cancelled"] + 1
    assert now["completed"] == before["completed"] and now["abandoned"] == before["abandoned"]
    # And the server goes on serving.
    assert server.post("rta", {"stack": STACK, "wavelength": "1"})[0] == 200


def test_loopback_by_default_and_a_warning_for_other_hosts():
    local = Server()
    try:
        assert local.banner.startswith("Kelvara ") and "http://127.0.0.1:" in local.banner
    finally:
        local.stop()
    wide = Server("--host", "0.0.0.0")
    try:
        line = wide.process.stdout.readline()
        assert "every machine that can reach this one" in line
        # Any address literal of this machine is served; a name that is not ours is not.
        assert wide.request("GET", "/api/status", headers={"Host": "127.0.0.2:%d" % wide.port})[0] == 200
        assert wide.request("GET", "/api/status", headers={"Host": "rebound.example:%d" % wide.port})[0] == 403
    finally:
        wide.stop()
