"""Segmentation of one object with a level-set contour and a shape prior."""

import dataclasses
import math
import os
import sys
import threading
import time
import warnings

import numpy as np

from . import raw
from ._errors import OstrelValueError
from ._octave import as_grey
from .imaging import edge_indicator
from .model import ShapeModel
from .pose import Pose

f32 = np.float32


@dataclasses.dataclass(eq=False)
class SegmentResult:
    """What ``segment`` returns. Arrays are (M, N) of the image's size.

    mask : bool, the inside of the final contour (phi > 0)
    phi : float32, the final level-set function, positive inside
    prior : float32, the final shape prior (a signed distance, positive inside)
    prior_mask : bool, prior > 0
    pose : Pose, the final pose of the prior
    coefficients : float32 (K,), the final mode coefficients
    iterations : int, time steps run
    seconds : float, elapsed time of the call
    approx : float32, the piecewise-smooth approximation Uin Hin + Uout Hout of the image
    uin, uout : float32, the final Uin and Uout (approx, uin and uout in the image's grey levels)
    grey_scale : float, the factor the region force read the image with
    """

    mask: np.ndarray
    phi: np.ndarray
    prior: np.ndarray
    prior_mask: np.ndarray
    pose: Pose
    coefficients: np.ndarray
    iterations: int
    seconds: float
    approx: np.ndarray
    uin: np.ndarray
    uout: np.ndarray
    grey_scale: float


@dataclasses.dataclass(eq=False)
class IterationState:
    """What ``segment`` hands its ``output_fcn`` after every iteration: the iterations done,
    phi as the loop holds it (float32 (M, N)), the prior's pose and its mode coefficients."""

    iteration: int
    phi: np.ndarray
    pose: Pose
    coefficients: np.ndarray


def _whole(name, v, least=0):
    if isinstance(v, bool) or not np.isscalar(v) or not np.isreal(v) or not math.isfinite(v) \
            or v != round(v) or v < least or v >= 2 ** 31:
        raise OstrelValueError("ostrel:value", "%s must be a whole number of at least %d"
                               % (name, least))
    return int(v)


def _weight(name, v, positive=False):
    if isinstance(v, bool) or not np.isscalar(v) or not np.isreal(v) or not math.isfinite(v) \
            or v < 0 or (positive and not v > 0):
        raise OstrelValueError("ostrel:value", "%s must be a finite number %s 0"
                               % (name, "above" if positive else "at or above"))
    return float(v)


def _grey_range(img):
    """1st and 99th percentiles of the grey levels (sorted values at 0-based ranks
    floor(0.01 (n - 1)) and ceil(0.99 (n - 1))); a flat image gets a range of 1."""
    v = np.sort(img.ravel(order="F"))
    n = v.size
    lo = v[int(math.floor(0.01 * (n - 1)))]
    hi = v[int(math.ceil(0.99 * (n - 1)))]
    if not hi > lo:
        hi = lo + 1
    return float(lo), float(hi)


def _embed_model(model, m, n):
    """The model's mean and modes on the image's grid, centre on centre; the offset (dx, dy) of
    the model's grid on the image's."""
    mm, nm = model.mean.shape
    k = model.n_modes
    dy = (m - mm) // 2
    dx = (n - nm) // 2
    r0, r1 = max(0, dy), min(m, mm + dy)
    c0, c1 = max(0, dx), min(n, nm + dx)
    mean = model.mean.astype(np.float64)
    kept = mean[r0 - dy:r1 - dy, c0 - dx:c1 - dx]
    if np.count_nonzero(kept > 0) < np.count_nonzero(mean > 0):
        warnings.warn("the %d x %d model is cropped to the %d x %d image and its mean shape is "
                      "cut" % (mm, nm, m, n), stacklevel=3)
    if not (kept > 0).any():
        raise OstrelValueError("ostrel:value", "the model's mean shape lies outside the image's "
                               "grid")
    if r1 - r0 == m and c1 - c0 == n:
        mean_shape = kept
    else:
        # beyond the model's grid: the distance to its shape (negative outside)
        sign_map = np.full((m, n), -1, f32, order="F")
        sign_map[r0:r1, c0:c1] = np.where(kept > 0, f32(1), f32(-1))
        mean_shape = raw.dalum(sign_map, f32(np.inf), 0, 1).astype(np.float64)
        mean_shape[r0:r1, c0:c1] = kept
    # the modes beyond the model's grid repeat their border values
    rows_src = np.clip(np.arange(m) - dy, 0, mm - 1)
    cols_src = np.clip(np.arange(n) - dx, 0, nm - 1)
    modes = np.asfortranarray(np.moveaxis(model.modes, 0, 2)[np.ix_(rows_src, cols_src,
                                                                    np.arange(k))])
    # the plug-in reads a basis whose first element is exactly 0 as no modes at all
    if k > 0 and modes[0, 0, 0] == 0:
        modes[0, 0, 0] = np.finfo(f32).tiny
    return mean_shape, modes, (dx, dy)


def _pose_to_plugin(pose, c0):
    """The forward pose as the plug-in's backward pose [xc yc s a Tx Ty h], 1-based; c0 the
    model's centre on the image's grid, 1-based."""
    cx, cy = pose.center[0] + 1, pose.center[1] + 1
    return [cx, cy, 1 / pose.scale, -pose.angle * math.pi / 180, c0[0] - cx, c0[1] - cy,
            -pose.shear]


def _pose_from_plugin(v, c0, shearing):
    """The plug-in's backward pose (1-based centre) as a forward Pose (0-based)."""
    v = np.asarray(v, dtype=np.float64).ravel()
    c = v[:2]
    s, a = v[2], v[3]
    h = v[6] if shearing else 0.0
    rot = np.array([[math.cos(a), math.sin(a)], [-math.sin(a), math.cos(a)]])
    a_mat = s * rot @ np.array([[1, h], [0, 1]])
    centre = c + np.linalg.solve(a_mat, np.asarray(c0) - c - v[4:6])
    return Pose(center=(centre[0] - 1, centre[1] - 1), scale=1 / s, angle=-a * 180 / math.pi,
                shear=-h)


class _Observer:
    """Called by the plug-in after every iteration: progress lines and the stop rule."""

    def __init__(self, phi0, total, display, settle, c0, shearing, output_fcn=None):
        self.inside = phi0 > 0
        self.total = total
        self.display = display
        self.settle = settle
        self.calm = 0
        self.changed = 0
        self.done = 0
        self.c0 = c0
        self.shearing = shearing
        self.output_fcn = output_fcn
        self.error = None

    def __call__(self, done, phi, pose, coefficients):
        try:
            inside = phi > 0
            flips = int(np.count_nonzero(inside != self.inside))
            self.inside = inside
            self.done = int(done)
            self.changed += flips
            self.calm = self.calm + 1 if flips == 0 else 0
            stop = self.settle > 0 and self.calm >= self.settle
            if self.display and (self.done % 10 == 0 or stop or self.done == self.total):
                q = _pose_from_plugin(pose, self.c0, self.shearing)
                print("segment: iteration %4d of %d: %6d pixels inside, %5d changed side; pose "
                      "centre (%.1f, %.1f), scale %.3f, angle %.1f"
                      % (self.done, self.total, np.count_nonzero(inside), self.changed,
                         q.center[0], q.center[1], q.scale, q.angle))
                self.changed = 0
            if self.output_fcn is not None:
                state = IterationState(
                    iteration=self.done, phi=np.ascontiguousarray(phi),
                    pose=_pose_from_plugin(pose, self.c0, self.shearing),
                    coefficients=np.ascontiguousarray(np.ravel(coefficients)))
                stop = bool(self.output_fcn(state)) or stop
            return stop
        except BaseException as e:  # raised again once the run is over
            self.error = e
            return True


_threads_lock = threading.Lock()


def _set_threads(n_threads):
    """Sets OSTREL_NUM_THREADS for the calls that follow; returns the value before."""
    with _threads_lock:
        before = os.environ.get("OSTREL_NUM_THREADS")
        wanted = str(n_threads)
        if before != wanted:
            os.environ["OSTREL_NUM_THREADS"] = wanted
        return before


def _restore_threads(before, n_threads):
    with _threads_lock:
        if before is None:
            os.environ.pop("OSTREL_NUM_THREADS", None)
        elif before != str(n_threads):
            os.environ["OSTREL_NUM_THREADS"] = before


def _call(*inputs, nargout, show=False):
    """ostrel_mex with its printed lines kept off the console unless show."""
    outputs, text, error = raw.call("ostrel_mex", list(inputs), nargout)
    if show and text:
        sys.stdout.write(text)
    if error is not None:
        raise error
    return outputs


def segment(image, model, pose, *, iterations=400, time_step=0.5, reinit_period=5,
            boundary_weight=1.0, curvature_weight=1.0, attraction_weight=4.0, shape_weight=1.0,
            shape_attraction=5.0, region_weight=1.0, smoothness_weight=0.5, region_period=10,
            region_step=0.2, shearing=False, coefficients=None, edge_sigma=2.5,
            grey_scale="auto", display="off", stop_when="never", settle_iterations=20,
            output_fcn=None, n_threads=None):
    """Segments one object in ``image`` with the shape prior of ``model`` started at ``pose``.

    ``image`` is grey (M, N), at least 3 x 3, or RGB (M, N, 3), of any real dtype. ``model`` is
    a ``ShapeModel`` of any grid size: its mean and modes are embedded into the image's grid,
    centre on centre (a model grid larger than the image is cropped, with a warning when that
    cuts the mean shape; beyond the model's grid the mean continues as the distance to its
    shape, the modes repeat their border values). ``pose`` (a ``Pose``) places the model: the start contour is the mean
    shape at that pose.

    Three forces move the contour: the boundary force (edges of the image, with a curvature and
    an edge-attraction part), the shape force (towards the shape prior) and the region force
    (which fits the prior's pose and modes to the image's two grey regions). Uin and Uout start
    as the image's means inside and outside the start prior. A weight of 0 turns its force off.

    Options, as the Octave toolbox's ``ostrel_segment`` (same defaults and meaning):
    iterations (400), time_step (0.5), reinit_period (5: phi reset to a signed distance every
    this many steps), boundary_weight (1), curvature_weight (1), attraction_weight (4),
    shape_weight (1: also weights the contour's pull on the prior's pose), shape_attraction (5:
    how hard phi is pulled onto the prior), region_weight (1), smoothness_weight (0.5, of Uin
    and Uout), region_period (10: Uin and Uout updated every this many steps), region_step
    (0.2), shearing (False: True lets the region force shear the prior), coefficients (start
    mode coefficients, zeros: the mean shape), edge_sigma (2.5: Gaussian smoothing before the
    edge indicator), grey_scale ('auto': 10 / (p99 - p1) of the grey levels, the factor on the
    image that the region force reads; the edge indicator reads the image stretched so that p1
    to p99 spans 200 grey levels), display ('off' or 'iter': a progress line every 10 steps and
    at the end, then the plug-in's closing lines), stop_when ('never' or 'settled': end once no
    pixel has changed side for settle_iterations (20) steps; a run not ended early gives the same
    result either way), output_fcn (None, or a callable called after every step with an
    ``IterationState``: iteration, phi, pose, coefficients; a true result ends the run there;
    without an early end it leaves the result as it is),
    n_threads (None: leave the cores' OSTREL_NUM_THREADS setting as it is; a number sets it for
    this call; the results are the same for every count).

    Returns a ``SegmentResult``. Nothing is printed unless display is 'iter'. With an observer
    of the run (display 'iter', stop_when 'settled' or an output_fcn, e.g. ``lambda state:
    False``), Ctrl-C in the main thread ends the run between two iterations (the observer costs
    a copy of phi per iteration).
    """
    t0 = time.perf_counter()
    img = as_grey(image, "image")
    m, n = img.shape
    if m < 3 or n < 3:
        raise OstrelValueError("ostrel:size", "image must be at least 3 x 3, got %d x %d"
                               % (m, n))
    if not isinstance(model, ShapeModel):
        raise OstrelValueError("ostrel:value", "model must be a ShapeModel")
    if not (model.mean > 0).any():
        raise OstrelValueError("ostrel:value", "the model's mean shape is empty (no value above "
                               "0)")
    if isinstance(pose, dict):
        pose = Pose(**pose)
    if not isinstance(pose, Pose):
        raise OstrelValueError("ostrel:value", "pose must be a Pose")
    k = model.n_modes
    iterations = _whole("iterations", iterations)
    time_step = _weight("time_step", time_step, positive=True)
    reinit_period = _whole("reinit_period", reinit_period, 1)
    weights = [_weight(name, v) for name, v in (
        ("boundary_weight", boundary_weight), ("curvature_weight", curvature_weight),
        ("attraction_weight", attraction_weight), ("shape_weight", shape_weight),
        ("shape_attraction", shape_attraction), ("region_weight", region_weight),
        ("smoothness_weight", smoothness_weight))]
    boundary_weight, curvature_weight, attraction_weight, shape_weight, shape_attraction, \
        region_weight, smoothness_weight = weights
    region_period = _whole("region_period", region_period, 1)
    region_step = _weight("region_step", region_step)
    if not isinstance(shearing, (bool, np.bool_, int, np.integer)):
        raise OstrelValueError("ostrel:value", "shearing must be True or False")
    shearing = 1.0 if shearing else 0.0
    if coefficients is None:
        coefficients = np.zeros(k)
    coefficients = np.asarray(coefficients)
    if coefficients.dtype.kind not in "biuf" or coefficients.size != k:
        raise OstrelValueError("ostrel:value", "coefficients must hold %d numbers" % k)
    if not np.isfinite(coefficients).all():
        raise OstrelValueError("ostrel:value", "coefficients must be finite")
    edge_sigma = _weight("edge_sigma", edge_sigma)
    if not (isinstance(grey_scale, str) and grey_scale.lower() == "auto"):
        grey_scale = _weight("grey_scale", grey_scale, positive=True)
    if not isinstance(display, str) or display.lower() not in ("off", "iter"):
        raise OstrelValueError("ostrel:value", "display must be 'off' or 'iter'")
    if not isinstance(stop_when, str) or stop_when.lower() not in ("never", "settled"):
        raise OstrelValueError("ostrel:value", "stop_when must be 'never' or 'settled'")
    settle_iterations = _whole("settle_iterations", settle_iterations, 1)
    if output_fcn is not None and not callable(output_fcn):
        raise OstrelValueError("ostrel:value", "output_fcn must be callable")
    if n_threads is not None:
        n_threads = _whole("n_threads", n_threads)
    if pose.shear != 0 and not shearing:
        raise OstrelValueError("ostrel:value", "a pose with shear needs shearing=True")

    # the model on the image's grid
    mean_shape, modes, (dx, dy) = _embed_model(model, m, n)
    mm, nm = model.mean.shape
    c0 = ((nm + 1) / 2 + dx, (mm + 1) / 2 + dy)  # the model's centre on the image, 1-based
    pose0 = np.array(_pose_to_plugin(pose, c0))

    # grey levels: the region force reads img * scale, the edge indicator a stretched image
    lo, hi = _grey_range(img)
    if isinstance(grey_scale, str):
        grey_scale = 10 / (hi - lo)
    img_region = np.asfortranarray(f32(grey_scale * img))
    if boundary_weight > 0:
        g = np.asfortranarray(f32(edge_indicator((img - lo) * (200 / (hi - lo)), edge_sigma)))
    else:
        g = np.zeros((m, n), f32, order="F")

    z = np.zeros((m, n), f32, order="F")
    model_in = [modes, f32(model.eigenvalues), np.asfortranarray(f32(mean_shape))]
    region = [region_weight, smoothness_weight, region_period, region_step]
    coef0 = f32(coefficients.ravel())

    before = _set_threads(n_threads) if n_threads is not None else None
    try:
        # the start prior (a run of 0 iterations with the region force on returns it), Uin, Uout
        _, prior0 = _call(f32([1, 0, 1, time_step]), z, img_region, f32([0, 0, 0]), z,
                          f32([0, 0, shearing]), f32(pose0), coef0, *model_in,
                          f32([1] + region[1:]), z, z, nargout=2)
        inside0 = prior0 > 0
        if not inside0.any() or inside0.all():
            raise OstrelValueError("ostrel:value", "the start pose puts the mean shape %s the "
                                   "image; check the pose's center and scale"
                                   % ("all over" if inside0.any() else "outside"))
        inside_values = img_region.ravel(order="F")[inside0.ravel(order="F")]
        outside_values = img_region.ravel(order="F")[~inside0.ravel(order="F")]
        # means as the toolbox takes them: single-precision sums, added in column order
        uin0 = np.full((m, n), np.cumsum(inside_values, dtype=f32)[-1] / f32(inside_values.size),
                       f32, order="F")
        uout0 = np.full((m, n), np.cumsum(outside_values, dtype=f32)[-1]
                        / f32(outside_values.size), f32, order="F")
        phi0 = prior0

        inputs = [f32([1, iterations, reinit_period, time_step]), phi0, img_region,
                  f32([boundary_weight, curvature_weight, attraction_weight]), g,
                  f32([shape_weight, shape_attraction, shearing]), f32(pose0), coef0, *model_in,
                  f32(region), uin0, uout0]
        show = display.lower() == "iter"
        settle = stop_when.lower() == "settled"
        observer = None
        if show or settle or output_fcn is not None:
            observer = _Observer(phi0, iterations, show, settle_iterations if settle else 0, c0,
                                 shearing, output_fcn)
            inputs.append(observer)
        phi, prior, pose_out, coef, approx, uin, uout = _call(*inputs, nargout=7, show=show)
    finally:
        if n_threads is not None:
            _restore_threads(before, n_threads)
    done = iterations
    if observer is not None:
        done = observer.done
        if observer.error is not None:
            raise observer.error
    if not (boundary_weight > 0 or shape_weight > 0):
        phi = phi0  # no force moves phi
    if not (shape_weight > 0 or region_weight > 0):
        prior = prior0
        pose_out = pose0  # as asked, not as the plug-in read it

    phi = np.ascontiguousarray(phi)
    prior = np.ascontiguousarray(prior)
    result = SegmentResult(
        mask=phi > 0, phi=phi, prior=prior, prior_mask=prior > 0,
        pose=_pose_from_plugin(pose_out.ravel()[:7], c0, shearing),
        coefficients=np.ascontiguousarray(coef.ravel()), iterations=int(done),
        seconds=0.0,
        approx=np.ascontiguousarray(f32(approx.astype(np.float64) / grey_scale)),
        uin=np.ascontiguousarray(f32(uin.astype(np.float64) / grey_scale)),
        uout=np.ascontiguousarray(f32(uout.astype(np.float64) / grey_scale)),
        grey_scale=float(grey_scale))
    result.seconds = time.perf_counter() - t0
    if show:
        print("segment: %d iterations, %d pixels inside, %.2f s"
              % (result.iterations, np.count_nonzero(result.mask), result.seconds))
        sys.stdout.flush()
    return result
