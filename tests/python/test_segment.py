"""segment: the Octave toolbox's ostrel_segment bit for bit on a table of option sets, the
occluded object found from a start a few pixels and 10 % off, the start prior's placement, any
image class, the observer, thread settings and Python threads, and refusals."""

import io
import contextlib
import os
import subprocess
import threading
import warnings

import numpy as np
import pytest
import scipy.io

import ostrel
from ostrel import Pose, segment

from conftest import observer_supported, octave_or_skip

OCTAVE_NAMES = {
    "iterations": "Iterations", "time_step": "TimeStep", "reinit_period": "ReinitPeriod",
    "boundary_weight": "BoundaryWeight", "curvature_weight": "CurvatureWeight",
    "attraction_weight": "AttractionWeight", "shape_weight": "ShapeWeight",
    "shape_attraction": "ShapeAttraction", "region_weight": "RegionWeight",
    "smoothness_weight": "SmoothnessWeight", "region_period": "RegionPeriod",
    "region_step": "RegionStep", "shearing": "Shearing", "edge_sigma": "EdgeSigma",
    "grey_scale": "GreyScale", "stop_when": "StopWhen", "settle_iterations": "SettleIterations",
    "output_fcn": "OutputFcn", "coefficients": "Coefficients",
}


class StopAt:
    """An output function ending the run at the given iteration (a function handle in Octave)."""

    def __init__(self, iteration):
        self.iteration = iteration
        self.seen = []

    def __call__(self, state):
        self.seen.append(state)
        return state.iteration >= self.iteration


def _start(scene, dx=3.0, dy=-2.0, scale=1.1, angle=4.0, shear=0.0):
    return Pose(center=(scene["center"][0] + dx, scene["center"][1] + dy),
                scale=scene["scale"] * scale, angle=scene["angle"] + angle, shear=shear)


def _cases(scene):
    img = scene["image"]
    cases = [
        ("defaults", img, _start(scene), dict(iterations=60)),
        ("boundary force alone", img, _start(scene, 2, 2, 1.0, 0),
         dict(iterations=40, shape_weight=0, region_weight=0, edge_sigma=1.5, grey_scale=0.04)),
        ("shearing", img, _start(scene, shear=0.05),
         dict(iterations=30, shearing=True, region_period=3, reinit_period=2, time_step=0.4)),
        ("region and shape, no boundary", img.astype(float), _start(scene, -2, 1),
         dict(iterations=30, boundary_weight=0, shape_attraction=2)),
        ("model larger than the image", img[100:160, 180:260], Pose((40, 30), scale=1.2),
         dict(iterations=10)),
        ("start coefficients", img, _start(scene, 1, 1, 1.05, 2),
         dict(iterations=20, coefficients=np.float64(scene["model"].sigma)
              * np.resize([1.0, -0.5], scene["model"].n_modes))),
    ]
    if observer_supported():
        cases.append(("settled", img, _start(scene),
                      dict(iterations=300, stop_when="settled", settle_iterations=3)))
        cases.append(("output function ending the run", img, _start(scene, shear=0.02),
                      dict(iterations=100, shearing=True, output_fcn=StopAt(17))))
    return cases


@pytest.fixture(scope="module")
def octave_segments(scene, tmp_path_factory):
    octave, mex_dir = octave_or_skip()
    inst = os.path.join(os.environ.get("OSTREL_SOURCE_DIR", ""), "inst")
    if not os.path.isfile(os.path.join(inst, "ostrel_segment.m")):
        pytest.skip("the Octave toolbox is not in this tree")
    work = tmp_path_factory.mktemp("octave_segment")
    model = scene["model"]
    variables = {"model": {"mean": model.mean.astype(float),
                           "modes": np.moveaxis(model.modes, 0, 2).astype(float),
                           "eigenvalues": model.eigenvalues.astype(float).reshape(-1, 1)}}
    cases = _cases(scene)
    for k, (_, img, pose, options) in enumerate(cases, start=1):
        variables["img_%d" % k] = img
        variables["pose_%d" % k] = {"center": np.array([pose.center]) + 1, "scale": pose.scale,
                                    "angle": pose.angle, "shear": pose.shear}
        variables["opt_%d" % k] = {OCTAVE_NAMES[name]: (
            float(v) if isinstance(v, (bool, int)) else
            "stop_at:%d" % v.iteration if isinstance(v, StopAt) else
            np.reshape(v, (-1, 1)) if isinstance(v, np.ndarray) else v)
            for name, v in options.items()}
    scipy.io.savemat(str(work / "in.mat"), variables)
    script = ("addpath ('%s'); addpath ('%s'); warning ('off', 'all'); S = load ('in.mat'); "
              "for k = 1:%d, o = S.(sprintf ('opt_%%d', k)); "
              "if isfield (o, 'OutputFcn'), last = str2double (o.OutputFcn(9:end)); "
              "o.OutputFcn = @(s) s.iteration >= last; end; "
              "args = [fieldnames(o)'; struct2cell(o)']; "
              "r = ostrel_segment (S.(sprintf ('img_%%d', k)), S.model, S.(sprintf ('pose_%%d', k)),"
              " args{:}); r.pose = [r.pose.center, r.pose.scale, r.pose.angle, r.pose.shear]; "
              "save ('-v7', sprintf ('out_%%d.mat', k), 'r'); end"
              % (mex_dir, inst, len(cases)))
    subprocess.run([octave, "--norc", "--no-window-system", "--quiet", "--eval", script],
                   cwd=str(work), check=True, timeout=900)
    return {label: scipy.io.loadmat(str(work / ("out_%d.mat" % k)), squeeze_me=True)["r"]
            for k, (label, _, _, _) in enumerate(cases, start=1)}


@pytest.mark.parametrize("label", ["defaults", "boundary force alone", "shearing",
                                   "region and shape, no boundary", "model larger than the image",
                                   "start coefficients", "settled",
                                   "output function ending the run"])
def test_segment_equals_the_octave_toolbox_bit_for_bit(scene, octave_segments, label):
    if label not in octave_segments:
        pytest.skip("the plug-in takes no observer")
    _, img, pose, options = next(c for c in _cases(scene) if c[0] == label)
    theirs = octave_segments[label]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours = segment(img, scene["model"], pose, **options)
    for field in ("phi", "prior", "approx", "uin", "uout", "coefficients"):
        expected = np.float32(np.asarray(theirs[field].item(), dtype=float))
        assert np.array_equal(getattr(ours, field), expected.reshape(getattr(ours, field).shape)), \
            field
    assert np.array_equal(ours.mask, theirs["mask"].item())
    assert np.array_equal(ours.prior_mask, theirs["priorMask"].item())
    assert ours.iterations == theirs["iterations"].item()
    assert ours.grey_scale == theirs["greyScale"].item()
    p = theirs["pose"].item()
    assert np.allclose([ours.pose.center[0] + 1, ours.pose.center[1] + 1, ours.pose.scale,
                        ours.pose.angle, ours.pose.shear], p, rtol=1e-12, atol=1e-12)


def test_the_occluded_object_is_found_from_a_start_a_few_pixels_and_ten_percent_off(scene):
    res = segment(scene["image"], scene["model"], _start(scene, 4, -3, 1.1, 4))
    assert ostrel.dice(res.mask, scene["truth"]) >= 0.9
    assert ostrel.dice(res.prior_mask, scene["truth"]) >= 0.9
    assert np.allclose(res.pose.center, scene["center"], atol=3)
    assert abs(res.pose.scale / scene["scale"] - 1) < 0.1
    assert res.iterations == 400 and res.seconds > 0
    for field in ("phi", "prior", "approx", "uin", "uout"):
        a = getattr(res, field)
        assert a.shape == (300, 400) and a.dtype == np.float32
    assert res.mask.dtype == bool and np.array_equal(res.prior_mask, res.prior > 0)
    assert res.coefficients.shape == (scene["model"].n_modes,)
    assert abs(np.median(res.uin[res.prior_mask]) - 170) < 30


def test_the_start_prior_is_the_mean_shape_placed_by_the_forward_pose(scene):
    start = Pose(center=(200.5, 149.0), scale=1.5, angle=30)
    res = segment(scene["image"], scene["model"], start, iterations=0)
    rows, cols = np.nonzero(res.prior_mask)
    assert np.allclose([cols.mean(), rows.mean()], [200.5, 149], atol=0.3)
    area0 = np.count_nonzero(scene["model"].mean > 0)
    assert abs(rows.size / area0 - 1.5 ** 2) < 0.05
    assert np.allclose(res.pose.center, start.center, atol=1e-3)
    assert abs(res.pose.scale - 1.5) < 1e-6 and abs(res.pose.angle - 30) < 1e-4
    assert res.iterations == 0


def test_any_image_class_gives_the_same_result(scene):
    img = scene["image"]
    start = _start(scene, 3, 2, 1.0, 0)
    a = segment(img, scene["model"], start, iterations=30)
    for other in (img.astype(float), img.astype(np.float32), np.repeat(img[:, :, None], 3, 2)):
        b = segment(other, scene["model"], start, iterations=30)
        assert np.array_equal(a.phi, b.phi)
    given = segment(img, scene["model"], start, iterations=30, grey_scale=a.grey_scale)
    assert np.array_equal(given.phi, a.phi)


def test_thread_settings_and_python_threads_leave_the_bits_alone(scene):
    start = _start(scene, 3, 2, 1.0, 0)
    args = (scene["image"], scene["model"], start)
    before = os.environ.get("OSTREL_NUM_THREADS")
    one = segment(*args, iterations=40, n_threads=1)
    assert os.environ.get("OSTREL_NUM_THREADS") == before
    four = segment(*args, iterations=40, n_threads=4)
    assert np.array_equal(one.phi, four.phi) and np.array_equal(one.prior, four.prior)
    results = [None] * 4
    workers = [threading.Thread(target=lambda k=k: results.__setitem__(
        k, segment(*args, iterations=40))) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for r in results:
        assert np.array_equal(r.phi, one.phi) and np.array_equal(r.uin, one.uin)


def test_the_observer_leaves_the_result_alone_and_settled_ends_early(scene):
    if not observer_supported():
        pytest.skip("the plug-in takes no observer")
    start = _start(scene, 3, 2, 1.0, 0)
    args = (scene["image"], scene["model"], start)
    plain = segment(*args, iterations=60)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        shown = segment(*args, iterations=60, display="iter")
    assert np.array_equal(shown.phi, plain.phi) and np.array_equal(shown.prior, plain.prior)
    assert shown.pose == plain.pose
    lines = printed.getvalue().splitlines()
    assert sum("iteration " in line for line in lines) == 6
    # the plug-in's closing lines, then the summary
    assert any(line.startswith("Computing Time Ostrel= ") for line in lines)
    assert "# iterations= 60, Image size = 400 x 300." in lines
    assert lines[-1].startswith("segment: 60 iterations")
    # an output function sees every step; ending the run gives the shorter run's result
    stop = StopAt(17)
    early = segment(*args, iterations=60, output_fcn=stop)
    assert [s.iteration for s in stop.seen] == list(range(1, 18)) and early.iterations == 17
    again = segment(*args, iterations=17)
    assert np.array_equal(early.phi, again.phi) and early.pose == again.pose
    assert np.array_equal(stop.seen[-1].phi, again.phi)
    assert stop.seen[-1].pose == again.pose
    assert np.array_equal(stop.seen[-1].coefficients, again.coefficients)
    watched = segment(*args, iterations=60, output_fcn=lambda state: None)
    assert np.array_equal(watched.phi, plain.phi) and watched.iterations == 60
    with pytest.raises(ZeroDivisionError):
        segment(*args, iterations=60, output_fcn=lambda state: 1 / 0)
    early = segment(*args, iterations=300, stop_when="settled", settle_iterations=3)
    assert early.iterations < 300
    again = segment(*args, iterations=early.iterations)
    for field in ("phi", "prior", "coefficients", "uin", "uout"):
        assert np.array_equal(getattr(early, field), getattr(again, field)), field

    def failing(*a):
        raise KeyError("from the observer")

    from ostrel.segmentation import _Observer
    original = _Observer.__call__
    try:
        _Observer.__call__ = lambda self, *a: failing()
        with pytest.raises(KeyError):
            segment(*args, iterations=5, display="iter")
    finally:
        _Observer.__call__ = original


def test_a_model_larger_than_the_image_is_cropped_with_a_warning(scene):
    small = scene["image"][130:150, 180:260]
    with pytest.warns(UserWarning, match="cropped"):
        res = segment(small, scene["model"], Pose((40, 9), scale=0.5), iterations=5)
    assert res.mask.shape == (20, 80)


@pytest.mark.parametrize("kwargs,kind", [
    (dict(image=np.ones((2, 5))), ValueError),
    (dict(pose=Pose((200, 150), shear=0.1)), ValueError),
    (dict(pose=Pose((-500, 150))), ValueError),
    (dict(iterations=-1), ValueError),
    (dict(iterations=2.5), ValueError),
    (dict(display="all"), ValueError),
    (dict(stop_when="soon"), ValueError),
    (dict(time_step=0), ValueError),
    (dict(coefficients=[1.0] * 9), ValueError),
    (dict(image=np.ones((30, 30), complex)), TypeError),
    (dict(image=np.full((30, 30), np.nan)), ValueError),
])
def test_refusals_carry_ostrel_identifiers(scene, kwargs, kind):
    call = dict(image=scene["image"], model=scene["model"], pose=Pose((200, 150)))
    call.update(kwargs)
    with pytest.raises(kind) as info:
        segment(call.pop("image"), call.pop("model"), call.pop("pose"), **call)
    assert info.value.identifier.startswith("ostrel:")


def test_ctrl_c_ends_an_observed_segmentation_in_the_main_thread():
    import signal
    import sys
    import time
    script = r"""
import time, numpy as np, ostrel
y, x = np.mgrid[0:64, 0:64] - 31.5
model = ostrel.ShapeModel.fit([(x / (10 + k)) ** 2 + (y / (18 - k)) ** 2 <= 1 for k in range(4)])
rows, cols = np.mgrid[0:400, 0:400]
image = 60 + 110 * (((cols - 200) / 40) ** 2 + ((rows - 200) / 25) ** 2 <= 1)
print("started", flush=True)
t = time.perf_counter()
try:
    ostrel.segment(image, model, ostrel.Pose((200, 200), scale=2), iterations=100000,
                   n_threads=1, output_fcn=lambda state: False)
    print("finished")
except KeyboardInterrupt:
    print("interrupted %.1f" % (time.perf_counter() - t))
"""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(1.5)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert out.startswith("interrupted"), out
