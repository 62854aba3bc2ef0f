"""Segmentation of many images on Dask: local threads, or the workers of a cluster."""

import inspect

from ._errors import OstrelValueError
from .pose import Pose
from .segmentation import segment


def _segment_one(image, model, pose, options):
    return segment(image, model, pose, **options)


def segment_many(images, model, poses, client=None, progress=False, n_threads=1, n_workers=None,
                 **options):
    """Segments every image of ``images`` with ``model``, as ``segment`` does each, on Dask.

    ``poses`` is one ``Pose`` for all images or a sequence of one pose per image. Without
    ``client`` the images are segmented on Dask's local threads; with a ``distributed.Client``,
    on that cluster's workers (the package must be installed there as well). Each task runs the
    cores on ``n_threads`` threads (1 by default: the tasks themselves fill the cores; None leaves
    the cores' setting). ``options`` are ``segment``'s. ``progress`` shows Dask's progress bar.
    ``n_workers`` sets the number of local threads (default: Dask's, the machine's cores); a
    cluster has its own.

    Returns the list of ``SegmentResult`` in the order of ``images``, the same bit for bit as
    separate ``segment`` calls.

    Example, on a cluster started with ``dask scheduler`` and ``dask worker <address>``::

        from distributed import Client
        results = ostrel.segment_many(images, model, pose, client=Client("tcp://host:8786"))
    """
    import dask

    images = list(images)
    if isinstance(poses, (Pose, dict)):
        poses = [poses] * len(images)
    else:
        poses = list(poses)
        if len(poses) != len(images):
            raise OstrelValueError("ostrel:size", "poses must be one pose or one per image: %d "
                                   "images, %d poses" % (len(images), len(poses)))
    known = set(inspect.signature(segment).parameters) - {"image", "model", "pose"}
    unknown = sorted(set(options) - known)
    if unknown:
        raise OstrelValueError("ostrel:value", "unknown option%s %s" % (
            "s" if len(unknown) > 1 else "", ", ".join(unknown)))
    if n_workers is not None and (isinstance(n_workers, bool) or not isinstance(n_workers, int)
                                  or n_workers < 1):
        raise OstrelValueError("ostrel:value", "n_workers must be a whole number of at least 1")
    options = dict(options, n_threads=n_threads)
    if not images:
        return []

    # the model once in the graph, not once per task
    model_node = dask.delayed(model, pure=True, traverse=False)
    task = dask.delayed(_segment_one, pure=True)
    tasks = [task(image, model_node, pose, options) for image, pose in zip(images, poses)]
    if client is None:
        local = dict(scheduler="threads")
        if n_workers is not None:
            local["num_workers"] = n_workers
        if progress:
            from dask.diagnostics import ProgressBar
            with ProgressBar():
                return list(dask.compute(*tasks, **local))
        return list(dask.compute(*tasks, **local))
    futures = client.compute(tasks)
    if progress:
        from distributed import progress as show_progress
        show_progress(futures)
    return client.gather(futures)
