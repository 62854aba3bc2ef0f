"""Shared fixtures of the Python package tests: small images, shapes and a model."""

import os
import shutil

import numpy as np
import pytest


def octave_or_skip():
    """The octave-cli program and the plug-ins' folder, or a skip when either is missing."""
    mex_dir = os.environ.get("OSTREL_MEX_DIR", "")
    octave = os.environ.get("OCTAVE_CLI") or shutil.which("octave-cli")
    if not octave or not mex_dir or not os.path.isdir(mex_dir):
        pytest.skip("octave-cli or the built plug-ins are not available")
    return octave, mex_dir


def disc(shape, center, radius):
    """Boolean disc of the given radius; center (x, y) with x the column."""
    rows, cols = np.mgrid[0:shape[0], 0:shape[1]]
    return np.hypot(cols - center[0], rows - center[1]) <= radius


def ellipse(shape, center, axes, angle_deg=0.0):
    """Boolean ellipse with half-axes (a along x, b along y) turned by angle_deg on screen."""
    rows, cols = np.mgrid[0:shape[0], 0:shape[1]]
    x = cols - center[0]
    y = rows - center[1]
    t = np.deg2rad(angle_deg)
    # counter-clockwise on screen: y points down
    u = np.cos(t) * x - np.sin(t) * y
    v = np.sin(t) * x + np.cos(t) * y
    return (u / axes[0]) ** 2 + (v / axes[1]) ** 2 <= 1.0


def training_masks(shape=(40, 44), count=8, seed=3):
    """Ellipses of varying half-axes centred on the grid."""
    rng = np.random.default_rng(seed)
    c = ((shape[1] - 1) / 2.0, (shape[0] - 1) / 2.0)
    return [ellipse(shape, c, (10 + 4 * rng.random(), 7 + 3 * rng.random())) for _ in range(count)]


@pytest.fixture(scope="session")
def masks():
    return training_masks()


def bent_ellipse(x, y, aspect, bend, radius=15.0):
    """Inside test of a bent ellipse of the given aspect and bend, of the area of a disc of the
    given radius, at offsets (x, y) from its centre."""
    u = x / radius
    v = y / radius
    w = v - bend * (u ** 2 - aspect / 4)
    return (u / np.sqrt(aspect)) ** 2 + (w * np.sqrt(aspect)) ** 2 <= 1


def occluded_scene(shape=(300, 400), seed=7, center=(230.0, 141.0), scale=1.6, angle=25.0):
    """Training masks (96 x 96) of bent ellipses and a new member in a larger grey image with
    clutter, noise and a dark bar across one end; the truth's mask and pose (0-based centre)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:96, 0:96] - 47.5
    masks = [bent_ellipse(x, y, 1.4 + rng.random(), 0.6 * (rng.random() - 0.5))
             for _ in range(12)]
    rows, cols = np.mgrid[0:shape[0], 0:shape[1]]
    a = np.deg2rad(angle)
    du = (cols - center[0]) / scale
    dv = (rows - center[1]) / scale
    ux = np.cos(a) * du - np.sin(a) * dv
    uy = np.sin(a) * du + np.cos(a) * dv
    inside = bent_ellipse(ux, uy, 1.9, 0.22)
    bar = (ux / 15 > 0.5) & (ux / 15 < 0.9) & (np.abs(uy) < 30)
    img = 60 + 30 * cols / shape[1]
    img[inside] = 170
    blobs = (np.hypot(cols - 79, rows - 69) < 14) | (np.hypot(cols - 329, rows - 249) < 18) | \
        (np.hypot(cols - 89, rows - 239) < 12)
    img[blobs] = 170
    img[bar] = 30
    img = np.uint8(np.clip(img + 18 * rng.standard_normal(shape), 0, 255))
    return dict(masks=masks, image=img, truth=inside, center=center, scale=scale, angle=angle)


@pytest.fixture(scope="session")
def scene():
    import ostrel
    s = occluded_scene()
    s["model"] = ostrel.ShapeModel.fit(s["masks"])
    return s


def observer_supported():
    """Whether ostrel_mex takes the observer (a fifteenth input)."""
    from ostrel import raw
    f = np.float32
    z = np.zeros((4, 4), f)
    _, _, error = raw.call("ostrel_mex", [f([1, 0, 1, 0.1]), z, z, f([0, 0, 0]), z, f([0, 0, 0]),
                                          f([1, 1, 1, 0, 0, 0, 0]), np.zeros(0, f), z,
                                          np.zeros(0, f), z, f([0, 0, 1, 0]), z, z,
                                          lambda *a: False], 1)
    return error is None
