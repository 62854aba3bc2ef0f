"""segment_many on Dask: local threads and a two-process LocalCluster on the loopback interface,
one pose for all or one per image, results in input order and bit for bit those of separate
segment calls; models, poses and results pickle."""

import contextlib
import io
import pickle

import numpy as np
import pytest

import ostrel
from ostrel import Pose, segment, segment_many

from conftest import occluded_scene

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FIELDS = ("mask", "phi", "prior", "prior_mask", "coefficients", "approx", "uin", "uout")


@pytest.fixture(scope="module")
def batch(scene):
    """Eight images of one family at different places, sizes and noise, and their poses."""
    images, poses = [], []
    for k in range(8):
        s = occluded_scene(shape=(120, 160), seed=100 + k, center=(70.0 + 3 * k, 60.0 - k),
                           scale=1.0 + 0.05 * k, angle=10.0 * k)
        images.append(s["image"])
        poses.append(Pose((s["center"][0] + 2, s["center"][1] - 1), scale=s["scale"] * 1.05,
                          angle=s["angle"] + 3))
    return images, poses


def assert_same(a, b):
    for field in FIELDS:
        x, y = getattr(a, field), getattr(b, field)
        assert x.dtype == y.dtype and x.shape == y.shape and x.tobytes() == y.tobytes(), field
    assert a.pose == b.pose and a.iterations == b.iterations and a.grey_scale == b.grey_scale


def test_local_threads_give_the_results_of_separate_calls_in_input_order(scene, batch):
    images, poses = batch
    options = dict(iterations=30, region_period=5)
    one_by_one = [segment(i, scene["model"], p, **options) for i, p in zip(images, poses)]
    results = segment_many(images, scene["model"], poses, **options)
    assert len(results) == len(images)
    for ours, expected in zip(results, one_by_one):
        assert_same(ours, expected)
    # one pose for all, on two threads
    same_pose = segment_many(images[:3], scene["model"], poses[0], n_workers=2, iterations=10)
    for image, ours in zip(images[:3], same_pose):
        assert_same(ours, segment(image, scene["model"], poses[0], iterations=10))


def test_two_worker_processes_give_the_results_of_separate_calls(scene, batch):
    distributed = pytest.importorskip("distributed")
    images, poses = batch
    options = dict(iterations=30, region_period=5)
    one_by_one = [segment(i, scene["model"], p, **options) for i, p in zip(images, poses)]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        results = segment_many(images, scene["model"], poses, client=client, **options)
        # an error on a worker comes back as the package's exception, identifier and all
        with pytest.raises(ValueError) as info:
            segment_many(images[:2], scene["model"], [poses[0], Pose((-900, 10))],
                         client=client, iterations=2)
        assert info.value.identifier == "ostrel:value" and "outside" in str(info.value)
    assert len(results) == len(images)
    for ours, expected in zip(results, one_by_one):
        assert_same(ours, expected)


def test_each_task_runs_the_cores_on_one_thread_unless_told(scene, batch, monkeypatch):
    import ostrel.segmentation as segmentation
    images, poses = batch
    asked = []
    original = segmentation._set_threads
    monkeypatch.setattr(segmentation, "_set_threads", lambda n: asked.append(n) or original(n))
    segment_many(images[:3], scene["model"], poses[:3], iterations=2)
    assert asked == [1, 1, 1]
    segment_many(images[:2], scene["model"], poses[:2], iterations=2, n_threads=3)
    assert asked[3:] == [3, 3]
    segment_many(images[:2], scene["model"], poses[:2], iterations=2, n_threads=None)
    assert len(asked) == 5


def test_models_poses_results_and_errors_pickle(scene, batch):
    images, poses = batch
    result = segment(images[0], scene["model"], poses[0], iterations=5)
    assert_same(pickle.loads(pickle.dumps(result)), result)
    assert pickle.loads(pickle.dumps(poses[1])) == poses[1]
    model = pickle.loads(pickle.dumps(scene["model"]))
    assert_same(segment(images[0], model, poses[0], iterations=5), result)


def test_progress_and_refusals(scene, batch):
    images, poses = batch
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        segment_many(images[:2], scene["model"], poses[:2], progress=True, iterations=3)
    assert "100%" in printed.getvalue()
    with pytest.raises(ValueError) as info:
        segment_many(images, scene["model"], poses[:3])
    assert info.value.identifier == "ostrel:size"
    with pytest.raises(ValueError) as info:
        segment_many(images, scene["model"], poses, iteration=3)
    assert info.value.identifier == "ostrel:value"
    assert segment_many([], scene["model"], []) == []
    with pytest.raises(ValueError) as info:
        segment_many(images[:2], scene["model"], poses[:2], n_workers=0, iterations=1)
    assert info.value.identifier == "ostrel:value"


def test_a_cluster_started_as_the_readme_says(scene, batch, tmp_path):
    """dask scheduler and dask worker as separate programs, Client(address) in the script."""
    import json
    import os
    import shutil
    import subprocess
    import sys
    import time
    distributed = pytest.importorskip("distributed")
    dask_cli = shutil.which("dask")
    if not dask_cli:
        pytest.skip("the dask program is not installed")
    images, poses = batch
    started = []
    try:
        scheduler_file = tmp_path / "scheduler.json"
        started.append(subprocess.Popen(
            [dask_cli, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(scheduler_file)], cwd=str(tmp_path),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(600):
            if scheduler_file.exists() and scheduler_file.stat().st_size:
                break
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        for _ in range(2):
            started.append(subprocess.Popen(
                [dask_cli, "worker", address, "--nthreads", "1", "--no-dashboard"],
                cwd=str(tmp_path), env=dict(os.environ), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=120)
            results = segment_many(images, scene["model"], poses, client=client, iterations=20)
    finally:
        for process in reversed(started):
            process.terminate()
        for process in reversed(started):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
    for image, pose, ours in zip(images, poses, results):
        assert_same(ours, segment(image, scene["model"], pose, iterations=20))
