"""Front-end throughput: the general solver (the default treatment) against
the DLL's thick-substrate computation (--treatment dll-substrate, the path the
front ends took before the general solver) in one run, on the same points and
the same number of threads.

Run from the repository with the package built:

    PYTHONPATH=build/python /usr/bin/python3 bench/frontend_throughput.py [--threads T] [--repeat N]

Cases, each timed end to end through kelvara.rta (points laid out, material
models, optics, numpy results), best of N:
  * rta of 10^6 points (1000 wavelengths x 1000 angles) of the oxidised wafer
    (5 layers, the 725 µm silicon incoherent);
  * a built-in-material wafer sweep: 20 000 wavelengths x 50 temperatures of
    an oxidised doped wafer (the carrier solver and doped-silicon model at
    every temperature, the models at every point).
The ratio is the dll-substrate time over the default time. Targets: >= 5x for
the first, >= 3x for the second. Timings on a loaded machine scatter: run it
on a quiet one.
"""

import argparse
import warnings

import numpy as np

import kelvara
from timing import best_of

WAFER = "vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum"
DOPED = "vacuum | silica 0.1 | doped-silicon 725 donors=1e17 | vacuum"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    warnings.simplefilter("ignore", kelvara.KelvaraWarning)  # models' ranges, stated once per run anyway

    w = np.linspace(1.0, 20.0, 1000)[:, None]
    a = np.linspace(0.0, 80.0, 1000)[None, :]
    sweep_w = np.linspace(1.0, 25.0, 20000)[:, None]
    sweep_t = np.linspace(300.0, 1300.0, 50)[None, :]
    cases = [
        ("rta, 10^6 points, oxidised wafer", lambda treatment: kelvara.rta(
            WAFER, w, a, 300.0, treatment=treatment, threads=options.threads)),
        ("wafer sweep, 20000 wavelengths x 50 temperatures, doped wafer", lambda treatment: kelvara.rta(
            DOPED, sweep_w, 0.0, sweep_t, treatment=treatment, threads=options.threads)),
    ]
    print(f"threads: {options.threads}, best of {options.repeat}")
    print(f"{'case':<64} {'dll-substrate':>14} {'default':>10} {'ratio':>7}")
    for name, run in cases:
        # Interleaved, so that a change of the machine's load touches both.
        old = new = float("inf")
        for _ in range(options.repeat):
            old = min(old, best_of(lambda: run("dll-substrate"), 1))
            new = min(new, best_of(lambda: run("auto"), 1))
        print(f"{name:<64} {old:>12.3f} s {new:>8.3f} s {old / new:>6.1f}x")


if __name__ == "__main__":
    main()
