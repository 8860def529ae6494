"""The timing the benchmark scripts share: the best wall time of a few runs."""

import time


def best_of(function, repeat=3):
    """The shortest wall time (s) of `repeat` calls of function()."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best
