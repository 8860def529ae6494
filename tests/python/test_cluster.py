"""Computing on a dask.distributed cluster: two worker processes on loopback."""

import os
import signal
import threading
import time

import numpy as np
import pytest
from distributed import Client, LocalCluster

import kelvara
import kelvara.cluster
from conftest import assert_bitwise_equal

STACK = "vacuum | silica {t_ox} | dispersion 0.1 n={n} k=0.001 | silicon 725 | vacuum"


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    client = Client(cluster)
    try:
        yield client
    finally:
        kelvara.cluster.close_clients()  # the one made for the address
        client.close()
        cluster.close()


def test_a_million_point_sweep_equals_the_local_run_bit_for_bit(client):
    wavelength = np.linspace(0.4, 1.0, 1000)
    params = {"t_ox": np.linspace(0.05, 0.5, 1000)[:, None], "n": 1.9}
    stack = STACK.replace("silicon 725", "silica 2")  # a light stack: the sweep is about data, not physics
    local = kelvara.rta(stack, wavelength, angle=30.0, params=params)
    remote = kelvara.rta(stack, wavelength, angle=30.0, params=params, client=client, chunk_size=40_000)
    assert remote.R.shape == (1000, 1000)
    for a, b in zip(remote, local):
        assert_bitwise_equal(a, b)
    # The scheduler address alone works too; uneven chunks, hemispherical values.
    address = client.scheduler.address
    w = np.linspace(0.5, 12.0, 7)
    h_local = kelvara.hemispherical(STACK, w, params={"t_ox": [[0.1], [0.2], [0.3]], "n": 2.0})
    h_remote = kelvara.hemispherical(STACK, w, params={"t_ox": [[0.1], [0.2], [0.3]], "n": 2.0}, client=address,
                                     chunk_size=4)
    for a, b in zip(h_remote, h_local):
        assert_bitwise_equal(a, b)
    assert h_remote.treatment == h_local.treatment == "incoherent layer 3"


def test_tolerance_and_fit_on_the_cluster_equal_the_local_ones(client):
    distributions = {"t_ox": kelvara.normal(0.3, 0.01), "n": kelvara.uniform(1.8, 2.0)}
    w = np.linspace(0.5, 1.0, 5)
    local = kelvara.tolerance(STACK, w, distributions, samples=300, seed=5)
    remote = kelvara.tolerance(STACK, w, distributions, samples=300, seed=5, client=client, chunk_size=200)
    assert_bitwise_equal(remote.mean, local.mean)
    assert_bitwise_equal(remote.std, local.std)
    w = np.linspace(0.4, 1.0, 61)
    measured = kelvara.rta(STACK, w, params={"t_ox": 0.2, "n": 1.9}).R
    options = dict(parameters={"t_ox": (0.05, 0.5)}, fixed={"n": 1.9}, samples=64)
    fit_local = kelvara.fit(STACK, (w, measured), **options)
    fit_remote = kelvara.fit(STACK, (w, measured), client=client, chunk_size=1000, **options)
    assert fit_remote.values == fit_local.values
    assert fit_remote.errors == fit_local.errors


def test_a_worker_killed_during_the_run_loses_and_changes_nothing(client):
    wavelength = np.linspace(0.5, 10.0, 10)
    params = {"t_ox": np.linspace(0.05, 0.5, 120)[:, None], "n": 2.0}
    chunk_size = 24  # 50 chunks of hemispherical values: long enough to be hit
    local = kelvara.hemispherical(STACK, wavelength, params=params)
    pids = client.run(os.getpid)
    killed = {}

    def kill_a_worker_holding_results():
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not killed:
            held = {worker: len(keys) for worker, keys in client.has_what().items() if keys}
            if held:
                worker = max(held, key=held.get)
                killed.update(worker=worker, held=held[worker], total=sum(held.values()))
                os.kill(pids[worker], signal.SIGKILL)
                return
            time.sleep(0.005)

    killer = threading.Thread(target=kill_a_worker_holding_results)
    killer.start()
    remote = kelvara.hemispherical(STACK, wavelength, params=params, client=client, chunk_size=chunk_size)
    killer.join()
    assert killed, "no worker was killed"
    # The kill came while results were held and before the run ended.
    assert 0 < killed["held"] and killed["total"] < 1200 // chunk_size
    for a, b in zip(remote, local):
        assert_bitwise_equal(a, b)


def test_a_worker_refuses_a_thread_count_that_is_not_one(monkeypatch):
    # A worker's environment sets its engine threads; a mistyped value is
    # refused with the package's message instead of a bare ValueError.
    stack = kelvara.parametric.parametric(STACK)
    w, a, t = np.array([0.5]), np.array([0.0]), np.array([300.0])
    values = np.array([[0.1, 1.9]])
    for bad in ("two", "-1", "1.5"):
        monkeypatch.setenv("KELVARA_THREADS", bad)
        with pytest.raises(kelvara.InputError, match="KELVARA_THREADS"):
            kelvara.cluster._points_chunk("rta", stack, "mean", "auto", "error", w, a, t, values)
    monkeypatch.setenv("KELVARA_THREADS", "1")
    results, _, _ = kelvara.cluster._points_chunk("rta", stack, "mean", "auto", "error", w, a, t, values)
    assert results.shape == (3, 1) and np.isfinite(results).all()
