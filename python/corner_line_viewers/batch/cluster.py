"""The cluster the batch's tasks go to: a scheduler at --scheduler, or a
local cluster of this machine on 127.0.0.1; what each of its machines
gives a task (OpenCV threads, memory), and what a task that died of it
says."""

import logging
import os
import signal
import warnings
from typing import Dict
from urllib.parse import urlparse

LOOPBACK = "127.0.0.1"
DASHBOARD_PORT = 8787
DASK_LOG_LEVEL_VARIABLE = "DASK_LOGGING__DISTRIBUTED"  # Dask's configuration of its loggers' level


class Unreachable(Exception):
    """The scheduler at --scheduler does not answer: the line that says so."""


def processors() -> int:
    """The processors this process may run on."""
    return len(os.sched_getaffinity(0))


def connect(args):
    """The client of the cluster the tasks go to, and the local cluster made
    for them (None with --scheduler). A scheduler that gives no answer in
    args.timeout seconds raises Unreachable."""
    from distributed import Client

    _quiet_dask_logs()
    if not args.scheduler:
        cluster = _local_cluster(args.workers or processors(), args.dashboard)
        client = Client(cluster)
        _keep_ctrl_c_from_workers(client)
        return client, cluster
    where = f"batch: cannot reach the scheduler at {args.scheduler}"
    try:
        return Client(args.scheduler, timeout=args.timeout), None
    except OSError:  # refused, or silent, until the timeout: Dask tries again until then
        raise Unreachable(f"{where}: no answer in {args.timeout:g} s") from None
    except (ValueError, TypeError) as failure:  # not an address Dask takes
        raise Unreachable(f"{where}: {failure}") from None


def _local_cluster(workers: int, dashboard: bool):
    """A cluster of this machine that listens on 127.0.0.1 only: the
    scheduler, the workers and their nannies, and every HTTP server of
    theirs; the scheduler's dashboard only when asked for."""
    from distributed import LocalCluster, Nanny

    class LocalNanny(Nanny):
        # LocalCluster turns a worker's dashboard on wherever its HTTP
        # address is given; the address is wanted, the dashboard is not.
        def __init__(self, *arguments, **options):
            options["dashboard"] = False
            super().__init__(*arguments, **options)

    # Where the dashboard's port is taken, Dask serves it on another and
    # warns on standard error; the batch prints the address it got instead.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Port .* is already in use", category=UserWarning)
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host=LOOPBACK,
                            dashboard_address=f"{LOOPBACK}:{DASHBOARD_PORT if dashboard else 0}",
                            scheduler_kwargs={"dashboard": dashboard}, worker_dashboard_address=f"{LOOPBACK}:0",
                            worker_class=LocalNanny, silence_logs=logging.ERROR)


def _quiet_dask_logs() -> None:
    """Dask's INFO lines (a worker came, a connection closed) are the
    cluster's news, not the batch's: below a warning, none reaches the
    terminal. Set before any cluster starts; the loggers Dask makes later
    are beneath "distributed" and take its level. A local cluster's workers
    start Python anew and set Dask's logging from its configuration, which
    they read from the environment: a level the user set there stays."""
    os.environ.setdefault(DASK_LOG_LEVEL_VARIABLE, "warning")
    names = [name for name in logging.root.manager.loggerDict if name.startswith("distributed.")]
    for name in ["distributed", *names]:
        logger = logging.getLogger(name)
        if logger.getEffectiveLevel() < logging.WARNING:
            logger.setLevel(logging.WARNING)


def _keep_ctrl_c_from_workers(client) -> None:
    """Ctrl-C, which a terminal sends to every process of the batch, is for
    the batch to stop its workers, not for a worker to die of: each worker
    of the local cluster ignores SIGINT, those that start later too."""
    from distributed import WorkerPlugin

    class IgnoreSigint(WorkerPlugin):
        def setup(self, worker):
            signal.signal(signal.SIGINT, signal.SIG_IGN)

    client.register_worker_plugin(IgnoreSigint(), name="batch-ignores-sigint")


def threads_by_host(client) -> Dict[str, int]:
    """For each machine of the cluster, the OpenCV threads of one task slot."""
    workers = client.scheduler_info()["workers"]
    counted = client.run(processors)
    slots: Dict[str, int] = {}
    cores: Dict[str, int] = {}
    for address, info in workers.items():
        host = urlparse(address).hostname
        slots[host] = slots.get(host, 0) + max(1, int(info.get("nthreads", 1)))
        cores[host] = max(cores.get(host, 0), int(counted.get(address, 1)))
    return {host: max(1, cores[host] // slots[host]) for host in slots}


def memory_limits(client) -> Dict[str, int]:
    """Each worker's memory limit by its address, where it has one."""
    workers = client.scheduler_info()["workers"]
    return {address: info["memory_limit"] for address, info in workers.items() if info.get("memory_limit")}


def _size_text(limit: int) -> str:
    """A memory limit as people write it: "1.6 GiB", "600.0 MiB"."""
    return f"{limit / 2**30:.1f} GiB" if limit >= 2**30 else f"{limit / 2**20:.1f} MiB"


def task_failure(failure: BaseException, video: str, limits: Dict[str, int]) -> str:
    """What the summary says of a task that did not finish: a worker that died
    running it (KilledWorker: Dask's nanny restarts a worker past its memory
    limit) ran out of memory where its limit is known (from the worker the
    scheduler names, else from limits, each worker's address to its limit at
    the start), else the scheduler's own words."""
    from distributed.scheduler import KilledWorker

    if isinstance(failure, KilledWorker):
        last = getattr(failure, "last_worker", None)
        limit = getattr(last, "memory_limit", None) or limits.get(getattr(last, "address", None), 0)
        if not limit and len(set(limits.values())) == 1:
            limit = next(iter(limits.values()))
        if limit:
            return f"worker ran out of memory (limit {_size_text(limit)}) while exporting {video}"
    return f"the task failed: {failure}"
