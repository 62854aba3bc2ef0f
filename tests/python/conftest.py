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
