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
    # The whole computation takes a minute per engine thread; stopping means
    # within one chunk of it (a second or so on a loaded machine).
    assert elapsed < 15.0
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
    # The Python thread counts whether or not a look below catches it alive
    # (a short run may end before the first look).
    started = {str(worker.native_id)}
    while worker.is_alive():
        started |= set(os.listdir("/proc/self/task")) - before
        time.sleep(0.002)
    worker.join()
    return len(started)


def cpu_ns_by_thread():
    """CPU time (ns) of every native thread of this process, by thread id."""
    times = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                times[tid] = int(f.read().split()[0])
        except OSError:
            pass  # ended meanwhile
    return times


def threads_working(run, threshold_ns=1_000_000):
    """Native threads of this process that spent more than threshold_ns of CPU
    time while `run` worked on this thread (this thread included). The
    engine's threads live from one call to the next, so they are told by the
    work they do, not by their start."""
    before = cpu_ns_by_thread()
    run()
    after = cpu_ns_by_thread()
    return sum(1 for tid, ns in after.items() if ns - before.get(tid, 0) > threshold_ns)


@pytest.mark.skipif(not os.path.isfile(f"/proc/self/task/{threading.get_native_id()}/schedstat"),
                    reason="needs Linux /proc with schedstat")
def test_threads_argument_and_environment_variable_set_the_engine_threads(monkeypatch):
    # About 1 s on one thread: each engine thread asked for gets far more
    # than the 1 ms that counts it as working, even on a loaded machine.
    wavelength = np.linspace(1.0, 20.0, 10000)
    reference = np.stack(kelvara.hemispherical(WAFER, wavelength, threads=1))
    for threads in (1, 3, 2):
        result = []
        working = threads_working(lambda: result.append(kelvara.hemispherical(WAFER, wavelength, threads=threads)))
        # The calling thread itself, plus threads - 1 of the engine's.
        assert working == threads
        assert np.array_equal(np.stack(result[0]), reference)
    # The engine's threads are kept: a further call starts none.
    assert engine_threads_seen(lambda: kelvara.hemispherical(WAFER, wavelength, threads=3)) == 1
    monkeypatch.setenv("KELVARA_THREADS", "2")
    assert threads_working(lambda: kelvara.hemispherical(WAFER, wavelength)) == 2
    assert threads_working(lambda: kelvara.hemispherical(WAFER, wavelength, threads=1)) == 1
    monkeypatch.delenv("KELVARA_THREADS")


@pytest.mark.skipif(not os.path.isfile(f"/proc/self/task/{threading.get_native_id()}/schedstat"),
                    reason="needs Linux /proc with schedstat")
def test_small_calls_stay_on_the_calling_thread():
    kelvara.hemispherical(WAFER, np.linspace(1.0, 20.0, 100))  # the engine's threads started
    # A call of one point never shares it; one of two points (microseconds;
    # tens under AddressSanitizer, still below the time the calling thread
    # works alone) shares it only when the calling thread is held up.
    calls = {
        "scalar rta": lambda: kelvara.rta(WAFER, 1.5),
        "scalar hemispherical": lambda: kelvara.hemispherical(WAFER, 2.0),
        "rta": lambda: kelvara.rta(WAFER, np.array([1.0, 3.0])),
        "nk": lambda: kelvara.nk("silicon", np.linspace(1.0, 3.0, 20)),
    }
    for name, call in calls.items():
        def repeated():
            for _ in range(300):
                call()
        # Neither a thread started nor, but for a rare call, one of the
        # engine's woken: no other thread spends 0.5 ms over 300 calls (a
        # thread woken for every call would spend several).
        assert engine_threads_seen(repeated) == 1, name
        assert threads_working(repeated, threshold_ns=500_000) == 1, name


def test_threads_variable_and_argument_are_checked(monkeypatch):
    for bad in ("-1", "two", "1.5"):
        monkeypatch.setenv("KELVARA_THREADS", bad)
        with pytest.raises(kelvara.InputError, match="KELVARA_THREADS"):
            kelvara.rta(WAFER, 1.0)
    monkeypatch.delenv("KELVARA_THREADS")
    with pytest.raises(kelvara.InputError, match="threads"):
        kelvara.nk("silicon", 1.0, threads=-2)
    assert np.array_equal(np.stack(kelvara.carriers(1e16, 0, 300, threads=2)),
                          np.stack(kelvara.carriers(1e16, 0, 300)))
