"""A kelvara serve process for the tests of the module (on a free port), and
the command line beside it."""
import http.client
import json
import os
import re
import subprocess

import pytest

KELVARA = os.environ.get("KELVARA_EXECUTABLE", "kelvara")
SOURCE_DIR = os.environ.get("KELVARA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))


class Server:
    def __init__(self, *args):
        self.process = subprocess.Popen([KELVARA, "serve", "--port", "0", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.banner = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", self.banner)
        assert match, "no address in the banner: " + repr(self.banner)
        self.port = int(match.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port

    def request(self, method, path, body=None, headers=None, raw=None):
        """(status, headers, body bytes) of one request on a fresh connection."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        sent = {"Content-Type": "application/json"}
        sent.update(headers or {})
        payload = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        connection.request(method, path, body=payload, headers=sent)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def post(self, endpoint, body, **kwargs):
        return self.request("POST", "/api/" + endpoint, body, **kwargs)

    def status(self):
        return json.loads(self.request("GET", "/api/status")[2])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture(scope="module")
def server():
    s = Server("--jobs", "2")
    yield s
    assert s.process.poll() is None, "the server stopped"
    s.stop()


def run_cli(*args, stdin=None):
    """(exit status, stdout, stderr) of the kelvara tool."""
    done = subprocess.run([KELVARA, *args], input=stdin, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout, done.stderr
