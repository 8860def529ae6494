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
    this long (one point costs 360 stack evaluations, about 2 ms)."""
    threads = kelvara._kelvara.thread_count(1 << 20)
    return np.linspace(1.0, 20.0, int(threads * seconds_per_thread / 0.002))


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
