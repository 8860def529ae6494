"""examples/rtp-wafer.md runs as written: every `$ kelvara ...` command of the
page, run by the shell from the source tree with this build's kelvara first on
PATH, prints the rows shown under it (comment lines aside; a field written
"x..." is a number whose text starts with x, "..." alone any field)."""

import os
import pathlib
import re
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PAGE = SOURCE / "examples" / "rtp-wafer.md"
EXECUTABLE = os.environ["KELVARA_EXECUTABLE"]


def commands():
    """(command, expected lines) of each fenced block starting with "$ "."""
    found = []
    for block in re.findall(r"```\n(.*?)```", PAGE.read_text(), re.S):
        lines = block.rstrip("\n").split("\n")
        if lines[0].startswith("$ "):
            found.append((lines[0][2:], lines[1:]))
    return found


def matches(expected, actual):
    want, got = expected.split(","), actual.split(",")
    if len(want) != len(got):
        return False
    for w, g in zip(want, got):
        if w == "...":
            continue
        if w.endswith("..."):
            if not (g.startswith(w[:-3]) and re.fullmatch(r"-?[0-9.e+-]+", g)):
                return False
        elif w != g:
            return False
    return True


def test_the_page_has_the_steps():
    shown = [command for command, _ in commands()]
    assert len(shown) == 7
    assert all(command.startswith("kelvara ") for command in shown)
    assert any("pyrometer" in c and "--reading" in c for c in shown)


def run_shell(command, tmp_path):
    """Rows of a page's command run by the shell, comment lines left out."""
    link = tmp_path / "kelvara"
    if not link.exists():
        link.symlink_to(EXECUTABLE)
    env = dict(os.environ, PATH=f"{tmp_path}{os.pathsep}{os.environ.get('PATH', '')}")
    run = subprocess.run(["bash", "-c", command], cwd=SOURCE, env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return [line for line in run.stdout.splitlines() if not line.startswith("#")]


@pytest.mark.parametrize("command, expected", commands(), ids=[c for c, _ in commands()])
def test_each_command_prints_what_the_page_shows(tmp_path, command, expected):
    rows = run_shell(command, tmp_path)
    assert len(rows) == len(expected), rows
    for want, got in zip(expected, rows):
        assert matches(want, got), f"{want!r} against {got!r}"


def test_the_correction_closes_the_loop(tmp_path):
    """The setting of step 4 is the back face's band emittance of step 2, to
    the digits written; with it the pyrometer reads the true temperature."""
    steps = [command for command, _ in commands()]
    back = next(c for c in steps if c.startswith("kelvara emittance") and "silica 0.5" in c and "--band 0.95" in c)
    emittance = float(run_shell(back, tmp_path)[1].split(",")[1])
    corrected = next(c for c in steps if c.startswith("kelvara pyrometer") and "-t 1000" in c
                     and f"--emissivity {emittance:.4f}" in c)
    row = run_shell(corrected, tmp_path)[1].split(",")
    assert float(row[0]) == 1000.0 and abs(float(row[1]) - 1000.0) < 0.01
