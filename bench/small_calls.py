#!/usr/bin/env python3
"""Cost of small and medium Python calls, as ratios measured in one run.

 - kelvara.rta, kelvara.hemispherical and kelvara.nk of a silicon wafer with
   a silica film (silicon for nk) at 1 to 10^5 points: the default thread
   count against threads=1. Target: no call size more than 10 % slower with
   the default.
 - a scalar kelvara.rta call (one wavelength): target <= 30 µs.
 - kelvara.fit of the two-thickness case of docs/fitting.md (nitride on
   oxide on a wafer, 121 wavelengths, 0.5 % noise), default threads and
   threads=1.
With --baseline DIR (a build folder of another tree, e.g. one of the commit
before a change) every figure is measured for both builds in alternating
rounds, each in a fresh interpreter, and the ratios baseline / this build are
printed (the fit target: >= 2x).

Each figure is the fastest of its round's repetitions, then the median over
rounds. Prints the machine load; a shared machine is noisy, so rerun with more
--rounds when in doubt. Exits non-zero when a target is missed.

Usage: /usr/bin/python3 bench/small_calls.py [build] [--baseline BUILD] [--rounds N]
Not a test: timings belong here, never in ctest.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

STACK = "vacuum | silica 0.1 | silicon 725 | vacuum"
SIZES = [1, 10, 100, 1000, 10_000, 100_000]


def best_time(call, budget=0.25, least=3, most=2000):
    """Fastest of repeated calls, seconds: at least `least` repetitions, then
    until `budget` seconds have passed."""
    best = float("inf")
    start = time.perf_counter()
    n = 0
    while n < least or (time.perf_counter() - start < budget and n < most):
        t0 = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - t0)
        n += 1
    return best


def fit_case(kelvara, np, threads):
    stack = "vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum"
    w = np.linspace(0.4, 1.0, 121)
    rng = np.random.default_rng(1)
    clean = kelvara.rta(stack, w, params={"t_sin": 0.08, "t_ox": 0.3}).R
    measured = clean * (1 + 0.005 * rng.standard_normal(w.size))
    return lambda: _fit_with_environment(kelvara, stack, w, measured, threads)


def _fit_with_environment(kelvara, stack, w, measured, threads):
    # fit takes its thread count from the environment, like every call
    # without threads=.
    os.environ["KELVARA_THREADS"] = str(threads)
    try:
        return kelvara.fit(stack, (w, measured, 0.005 * measured), {"t_sin": (0.02, 0.2), "t_ox": (0.05, 0.5)})
    finally:
        del os.environ["KELVARA_THREADS"]


def worker():
    """One round in this interpreter (PYTHONPATH selects the build): JSON of
    {figure: seconds} on standard output."""
    import numpy as np
    import kelvara
    import kelvara.fitting

    figures = {}
    silicon = kelvara.material("silicon")
    for size in SIZES:
        w = np.linspace(1.0, 3.0, size)
        calls = {
            "rta": lambda threads: kelvara.rta(STACK, w, threads=threads),
            "hemispherical": lambda threads: kelvara.hemispherical(STACK, w, threads=threads),
            "nk": lambda threads: kelvara.nk(silicon, w, threads=threads),
        }
        for name, call in calls.items():
            if name == "hemispherical" and size > 1000:
                continue  # seconds per call; the thread gain there is not in question
            budget = 0.25 if size <= 10_000 else 0.6
            for threads in (0, 1):
                call(threads)  # warm
                figures[f"{name} {size} threads={threads or 'default'}"] = best_time(lambda: call(threads), budget)

    def scalar():
        return kelvara.rta(STACK, 1.5)
    scalar()
    figures["rta scalar"] = best_time(scalar, 0.5, most=20000)
    for threads in (0, 1):
        run = fit_case(kelvara, np, threads)
        run()
        figures[f"fit two thicknesses threads={threads or 'default'}"] = best_time(run, 1.0, least=2, most=10)
    json.dump(figures, sys.stdout)


def round_of(build):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    env.pop("KELVARA_THREADS", None)
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker"], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--baseline")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--worker", action="store_true")
    args = parser.parse_args()
    if args.worker:
        return worker()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    builds = {"current": args.build}
    if args.baseline:
        builds = {"baseline": args.baseline, "current": args.build}
    rounds = {side: [] for side in builds}
    print("load:", os.getloadavg())
    for _ in range(args.rounds):
        for side, build in builds.items():
            rounds[side].append(round_of(build))
    print("load:", os.getloadavg())
    median = {side: {k: statistics.median(r[k] for r in rs) for k in rs[0]} for side, rs in rounds.items()}
    cur = median["current"]
    missed = 0

    def show(side):
        m = median[side]
        print(f"\n{side} ({builds[side]}): time per call, default threads / threads=1")
        print(f"{'call':28s} {'default':>12s} {'threads=1':>12s} {'ratio':>7s}")
        for key in m:
            if key.endswith("threads=default"):
                base = key[: -len("threads=default")]
                d, one = m[key], m[base + "threads=1"]
                print(f"{base:28s} {d * 1e6:10.1f}µs {one * 1e6:10.1f}µs {d / one:7.2f}")
        print(f"{'rta scalar':28s} {m['rta scalar'] * 1e6:10.1f}µs")

    for side in builds:
        show(side)
    print("\ntargets (this build):")
    for key in cur:
        if key.endswith("threads=default") and not key.startswith("fit"):
            ratio = cur[key] / cur[key[: -len("threads=default")] + "threads=1"]
            ok = ratio <= 1.10
            missed += not ok
            if not ok:
                name = key[: -len(' threads=default')]
                print(f"  {name:26s} default / threads=1 {ratio:5.2f}  target <= 1.10 MISSED")
    ok = cur["rta scalar"] <= 30e-6
    missed += not ok
    print(f"  scalar rta {cur['rta scalar'] * 1e6:.1f} µs, target <= 30 µs {'' if ok else 'MISSED'}")
    if "baseline" in median:
        base = median["baseline"]
        print("\nbaseline / this build (speed-up):")
        for key in cur:
            print(f"  {key:40s} {base[key] / cur[key]:6.2f}x")
        gain = base["fit two thicknesses threads=default"] / cur["fit two thicknesses threads=default"]
        ok = gain >= 2.0
        missed += not ok
        print(f"  fit (default threads) {gain:.2f}x faster, target >= 2x {'' if ok else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
