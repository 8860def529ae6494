"""Computing on a dask.distributed cluster.

The points of a call (wavelength, angle, temperature and parameter values)
are cut into chunks of consecutive points; each chunk is one Dask task that
runs the C++ engine on its worker, with all the worker's cores. Results are
gathered in input order. Each point is computed by the same library call as
on the local path, so the results are identical to the last bit whatever the
chunking and whichever worker computes a chunk.

Dask does the rest: the scheduler places the tasks, moves the data, and
recomputes the chunks of a worker that dies (their task descriptions stay on
the scheduler while the client holds the results' futures).

A task's engine uses all the cores of its machine; set KELVARA_THREADS in a
worker's environment to use fewer (several workers on one machine). Run
workers with one task at a time (``--nthreads 1``).

``client`` is a ``distributed.Client`` or the address of a scheduler
(``"tcp://host:8786"``), for which a client is made and kept for the process.
"""

import math

import numpy as np

from . import _kelvara

__all__ = ["client_for", "close_clients", "map_points", "map_chunks", "default_chunk_size"]

_clients = {}


def client_for(client):
    """A distributed.Client: the one given, or one connected to the scheduler
    address given (made once per address)."""
    if isinstance(client, str):
        if client not in _clients:
            from distributed import Client

            _clients[client] = Client(client)
        return _clients[client]
    return client


def close_clients():
    """Closes the clients made for scheduler addresses."""
    while _clients:
        _, client = _clients.popitem()
        client.close()


def default_chunk_size(client, count):
    """About four chunks per worker, at least 1000 points each."""
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    return max(1000, math.ceil(count / (4 * workers)))


def map_chunks(client, function, arrays, chunk_size, *constants, retries=2):
    """function(*constants, *chunk) for consecutive chunks of the arrays (cut
    along their first axis), on the cluster. Returns the list of results in
    input order."""
    count = len(arrays[0])
    bounds = list(range(0, count, chunk_size)) + [count]
    futures = []
    for begin, end in zip(bounds[:-1], bounds[1:]):
        chunk = [np.ascontiguousarray(a[begin:end]) for a in arrays]
        futures.append(client.submit(function, *constants, *chunk, pure=False, retries=retries))
    return client.gather(futures)


def _points_chunk(kind, stack, polarization, treatment, extrapolate, *chunk):
    from ._arguments import _threads
    from .parametric import evaluate

    *flat, values = chunk
    # Engine threads per task: all cores, unless the worker's environment
    # says otherwise (several workers sharing one machine); a value that is
    # not a thread count is refused as the package refuses it everywhere.
    threads = _threads(None)
    return evaluate(kind, stack, flat, values, polarization, treatment, extrapolate, threads)


def map_points(client, kind, stack, flat, values, polarization, treatment, chunk_size=None, extrapolate="error"):
    """The points of a parametric call (see kelvara.parametric.evaluate) on the
    cluster: (results of shape (k, n), warnings, treatment: one name or one
    per point)."""
    client = client_for(client)
    count = len(flat[0])
    if count == 0:
        rows = 3 if kind == "rta" else 2
        return np.empty((rows, 0)), [], None
    chunk_size = int(chunk_size) if chunk_size else default_chunk_size(client, count)
    if chunk_size < 1:
        raise ValueError("chunk_size must be at least 1")
    parts = map_chunks(client, _points_chunk, list(flat) + [values], chunk_size, kind, stack, polarization, treatment,
                       extrapolate)
    # The warnings of the whole run (a chunk's name its own wavelength span).
    messages = list(_kelvara.warnings_params(stack.compiled, flat[0], flat[-1], values, extrapolate))
    names = [used for _, _, used in parts]
    if all(isinstance(n, str) and n == names[0] for n in names):
        used = names[0]
    else:
        used = [name for n, (part, _, _) in zip(names, parts)
                for name in ([n] * part.shape[1] if isinstance(n, str) else n)]
    return np.concatenate([results for results, _, _ in parts], axis=1), messages, used
