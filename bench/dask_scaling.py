"""Scale-out benchmark: a parameter sweep on 1, 2 and 4 local Dask worker
processes, and the per-chunk overhead.

Run from the repository with the package built:

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_scaling.py [--points N] [--threads T]

Each worker process runs one task at a time; the C++ engine inside a task
uses T threads (default: the cores divided by the workers, so that the
workers do not compete for cores). The speed-up is the wall time of one
worker over that of n. The overhead per chunk is the extra wall time of a
run cut into many tiny chunks over the same run in one chunk, divided by the
number of extra chunks.
"""

import argparse
import os

import numpy as np

import kelvara
import kelvara.cluster
from timing import best_of

STACK = "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"


def sweep(points):
    side = int(round(points ** 0.5))
    wavelength = np.linspace(0.4, 1.0, side)
    params = {"t_ox": np.linspace(0.05, 0.5, side)[:, None], "t_sin": 0.08}
    return wavelength, params


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=250_000)
    parser.add_argument("--threads", type=int, default=0, help="engine threads per worker (0: cores / workers)")
    options = parser.parse_args()
    from distributed import Client, LocalCluster

    wavelength, params = sweep(options.points)
    local = kelvara.rta(STACK, wavelength, params=params)
    cores = os.cpu_count() or 1
    print(f"{wavelength.size * params['t_ox'].size} points, {cores} cores")
    baseline = None
    for workers in (1, 2, 4):
        threads = options.threads or max(1, cores // workers)
        env = {"KELVARA_THREADS": str(threads)}
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, env=env) as cluster, Client(cluster) as client:
            chunk = wavelength.size * params["t_ox"].size // (4 * workers)
            run = lambda: kelvara.rta(STACK, wavelength, params=params, client=client, chunk_size=chunk)  # noqa: E731
            result = run()
            assert all(np.array_equal(a, b) for a, b in zip(result, local)), "differs from the local run"
            seconds = best_of(run)
            baseline = baseline or seconds
            print(f"{workers} worker(s) x {threads} thread(s): {seconds:.3f} s, speed-up {baseline / seconds:.2f}")
            if workers == 2:
                small = {"t_ox": params["t_ox"][:8], "t_sin": 0.08}
                count = wavelength.size * 8
                one = best_of(lambda: kelvara.rta(STACK, wavelength, params=small, client=client, chunk_size=count))
                many = best_of(lambda: kelvara.rta(STACK, wavelength, params=small, client=client,
                                                   chunk_size=count // 64))
                print(f"per-chunk overhead: {(many - one) / 63 * 1e3:.2f} ms ({count} points in 1 vs 64 chunks: "
                      f"{one:.3f} s, {many:.3f} s)")
    kelvara.cluster.close_clients()


if __name__ == "__main__":
    main()
