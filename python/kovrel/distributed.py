"""Streamed spectra over the workers of a Dask cluster.

Functions
---------
lpsd, cpsd, coherence, tfestimate
    :func:`kovrel.lpsd_stream` and the cross functions with the plan's
    frequencies split into groups of about equal work, one Dask task per
    group, each streaming the whole record from shared storage. Results
    are the single-process ones bit for bit.
split_work
    The grouping of frequencies by work.

The record is a :class:`kovrel.RawRecord` or :class:`kovrel.HDF5Record`:
every worker opens the file at the same path. With a running cluster::

    from distributed import Client
    client = Client("tcp://scheduler:8786")
    res = kovrel.distributed.lpsd(kovrel.RawRecord("/shared/x.bin", "int16"),
                                  16000.0, client=client)

Every task checks that its worker reads the file the plan was made for
and runs the client's kovrel; a run mixed from different records or
versions fails with KovrelError naming the worker and what differed.

Dask (python3-distributed) is imported only when a function runs.
"""

from ._distributed import coherence, cpsd, lpsd, split_work, tfestimate

__all__ = ["lpsd", "cpsd", "coherence", "tfestimate", "split_work"]
