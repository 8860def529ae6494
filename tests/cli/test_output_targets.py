"""Where `kelvara -o` writes, what a signal leaves behind, and failed output,
through the real executable (path in KELVARA_EXECUTABLE).

Found by an adversarial review: -o replaced its target instead of writing it
(a 0600 file came back 0644, a symlink became a regular file, hard links were
broken, a FIFO was replaced, -o /dev/stdout failed, names of 245-255 bytes
were refused); `nohup` did not protect a run; SIGQUIT left a partial file;
--help, --version and the default example into a full device exited 0 or
without a message.
"""

import os
import resource
import signal
import stat
import subprocess
import threading
import time

import pytest

EXECUTABLE = os.environ["KELVARA_EXECUTABLE"]
CARRIERS = ["carriers", "--donors", "1e15,1e17"]  # quick, two rows
HEADER = "donors_cm3,"


def run(arguments, cwd, **options):
    return subprocess.run([EXECUTABLE, *arguments], cwd=cwd, capture_output=True, text=True, timeout=300,
                          **options)


def data_lines(text):
    """The lines of a CSV output after its # comments: header and rows."""
    return [line for line in text.splitlines() if not line.startswith("#")]


def expect_written(path):
    lines = data_lines(path.read_text())
    assert lines[0].startswith(HEADER) and len(lines) == 3, lines


def test_regular_file_keeps_its_permissions_and_stays_alone(tmp_path):
    target = tmp_path / "private.csv"
    target.write_text("old")
    target.chmod(0o600)
    result = run([*CARRIERS, "-o", "private.csv"], tmp_path)
    assert result.returncode == 0, result.stderr
    expect_written(target)
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == ["private.csv"]


def test_symbolic_link_is_followed_to_its_target(tmp_path):
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "real.csv").write_text("old")
    (tmp_path / "link.csv").symlink_to("data/real.csv")
    (tmp_path / "dangling.csv").symlink_to("data/new.csv")
    for name in ("link.csv", "dangling.csv"):
        result = run([*CARRIERS, "-o", name], tmp_path)
        assert result.returncode == 0, result.stderr
        assert (tmp_path / name).is_symlink()
    expect_written(tmp_path / "data" / "real.csv")
    expect_written(tmp_path / "data" / "new.csv")


def test_hard_links_all_see_the_new_content(tmp_path):
    first = tmp_path / "first.csv"
    first.write_text("old")
    os.link(first, tmp_path / "second.csv")
    result = run([*CARRIERS, "-o", "first.csv"], tmp_path)
    assert result.returncode == 0, result.stderr
    expect_written(tmp_path / "second.csv")
    assert first.stat().st_nlink == 2
    assert sorted(p.name for p in tmp_path.iterdir()) == ["first.csv", "second.csv"]


def test_fifo_is_written_not_replaced(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()))
    reader.start()
    result = run([*CARRIERS, "-o", "pipe"], tmp_path)
    reader.join(timeout=60)
    assert result.returncode == 0, result.stderr
    assert stat.S_ISFIFO(fifo.stat().st_mode)
    assert received and data_lines(received[0])[0].startswith(HEADER)


def test_dev_stdout_is_standard_output(tmp_path):
    result = run([*CARRIERS, "-o", "/dev/stdout"], tmp_path)
    assert result.returncode == 0, result.stderr
    lines = data_lines(result.stdout)
    assert lines[0].startswith(HEADER) and len(lines) == 3, lines


@pytest.mark.parametrize("length", [200, 245, 250, 255])
def test_long_file_names(tmp_path, length):
    name = "x" * (length - 4) + ".csv"
    for existing in (False, True):
        result = run([*CARRIERS, "-o", name], tmp_path)
        assert result.returncode == 0, (existing, result.stderr)
        expect_written(tmp_path / name)
    assert [p.name for p in tmp_path.iterdir()] == [name]


def start_long_run(directory, ignore_hangup=False):
    """A run whose writing of out.csv takes a good part of a second: 300 000
    rows."""

    def child_setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT: no core file
        if ignore_hangup:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)  # as nohup does

    return subprocess.Popen([EXECUTABLE, "nk", "vacuum", "--wavelength", "1:300000:1", "-o", "out.csv"],
                            cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=child_setup)


def wait_for_partial(directory, process):
    """The name of the temporary file, once the run writes it."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        partial = [p.name for p in directory.iterdir() if ".kelvara-partial-" in p.name]
        if partial:
            return partial[0]
        assert process.poll() is None, "the run ended before it was seen writing"
        time.sleep(0.005)
    raise AssertionError("no temporary output file appeared")


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT])
def test_signal_removes_the_partial_file(tmp_path, signal_number):
    process = start_long_run(tmp_path)
    partial = wait_for_partial(tmp_path, process)
    assert partial.startswith("out.csv.kelvara-partial-")
    process.send_signal(signal_number)
    assert process.wait(timeout=60) == -signal_number
    assert list(tmp_path.iterdir()) == []


def test_ignored_hangup_stays_ignored(tmp_path):
    # nohup: a hangup while the output is written does not stop the run.
    process = start_long_run(tmp_path, ignore_hangup=True)
    wait_for_partial(tmp_path, process)
    process.send_signal(signal.SIGHUP)
    assert process.wait(timeout=300) == 0
    assert [p.name for p in tmp_path.iterdir()] == ["out.csv"]
    assert len(data_lines((tmp_path / "out.csv").read_text())) == 300001


@pytest.mark.parametrize("arguments", [["--help"], ["--version"], [], ["rta", "--help"], CARRIERS,
                                       [*CARRIERS, "--format", "json"]],
                         ids=["help", "version", "default-example", "subcommand-help", "csv", "json"])
def test_full_standard_output_is_a_failure_with_a_message(tmp_path, arguments):
    with open("/dev/full", "w") as full:
        result = subprocess.run([EXECUTABLE, *arguments], cwd=tmp_path, stdout=full, stderr=subprocess.PIPE,
                                text=True, timeout=300)
    assert result.returncode == 1
    assert "kelvara: error: cannot write standard output" in result.stderr, result.stderr


def test_full_output_file_is_a_failure_with_a_message(tmp_path):
    result = run([*CARRIERS, "-o", "/dev/full"], tmp_path)
    assert result.returncode == 1
    assert "kelvara: error: cannot write /dev/full" in result.stderr, result.stderr
