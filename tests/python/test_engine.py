"""The computations run without the interpreter lock and stop on Ctrl-C."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import kelvara

WAFER = "vacuum | silica 0.1 | silicon 725 | vacuum"


def hemispherical_points(seconds_per_thread):
    """Enough hemispherical points to keep every engine thread busy for about
    this long, sized by the time of a few points on one thread (one point
    costs 360 stack evaluations, a millisecond or two)."""
    sample = np.linspace(1.0, 20.0, 50)
    start = time.perf_counter()
    kelvara.hemispherical(WAFER, sample, threads=1)
    per_point = (time.perf_counter() - start) / sample.size
    threads = kelvara._kelvara.thread_count(1 << 20)
    return np.linspace(1.0, 20.0, int(threads * seconds_per_thread / per_point))


def test_interpreter_runs_while_computing():
    wavelength = hemispherical_points(0.6)
    done = threading.Event()

    def work():
        kelvara.hemispherical(WAFER, wavelength)
        done.set()

    start = time.perf_counter()
    worker = threading.Thread(target=work)
    worker.start()
    ticks = [start]
    while not done.is_set():
        time.sleep(0.001)
        ticks.append(time.perf_counter())
    worker.join()
    duration = ticks[-1] - start
    # Holding the lock for the whole computation would leave one gap as long
    # as the computation itself.
    assert duration > 0.2, "the computation is too short to tell"
    assert np.diff(ticks).max() < duration / 4


def test_ctrl_c_stops_a_long_computation():
    wavelength = hemispherical_points(60.0)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    try:
        start = time.perf_counter()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            kelvara.hemispherical(WAFER, wavelength)
        elapsed = time.perf_counter() - start
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    assert elapsed < 5.0
    # The engine is left in order: the next call computes normally.
    assert np.isfinite(kelvara.rta(WAFER, [2.0, 3.0]).R).all()


def engine_threads_seen(run):
    """Native threads started in this process while `run` works on a Python
    thread (the Python thread included): the distinct thread ids that appear
    beyond those alive before, so that a thread of an earlier call still
    winding down when the count starts cannot hide a new one."""
    before = set(os.listdir("/proc/self/task"))
    worker = threading.Thread(target=run)
    worker.start()
    started = set()
    while worker.is_alive():
        started |= set(os.listdir("/proc/self/task")) - before
        time.sleep(0.002)
    worker.join()
    return len(started)


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux /proc")
def test_threads_argument_and_environment_variable_set_the_engine_threads(monkeypatch):
    wavelength = np.linspace(1.0, 20.0, 3000)  # about 0.3 s on one thread
    reference = np.stack(kelvara.hemispherical(WAFER, wavelength, threads=1))
    for threads in (1, 3):
        result = []
        seen = engine_threads_seen(lambda: result.append(kelvara.hemispherical(WAFER, wavelength, threads=threads)))
        # The Python thread itself, plus `threads` engine threads when more than one.
        assert seen == (1 if threads == 1 else 1 + threads)
        assert np.array_equal(np.stack(result[0]), reference)
    monkeypatch.setenv("KELVARA_THREADS", "2")
    assert engine_threads_seen(lambda: kelvara.hemispherical(WAFER, wavelength)) == 3
    assert engine_threads_seen(lambda: kelvara.hemispherical(WAFER, wavelength, threads=1)) == 1
    for bad in ("-1", "two", "1.5"):
        monkeypatch.setenv("KELVARA_THREADS", bad)
        with pytest.raises(kelvara.InputError, match="KELVARA_THREADS"):
            kelvara.rta(WAFER, 1.0)
    monkeypatch.delenv("KELVARA_THREADS")
    with pytest.raises(kelvara.InputError, match="threads"):
        kelvara.nk("silicon", 1.0, threads=-2)
    assert np.array_equal(np.stack(kelvara.carriers(1e16, 0, 300, threads=2)),
                          np.stack(kelvara.carriers(1e16, 0, 300)))
