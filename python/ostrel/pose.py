"""Poses that place a shape model in an image."""

import dataclasses
import math

import numpy as np

from ._errors import OstrelValueError
from ._octave import as_mask, fold_angle, moments


@dataclasses.dataclass
class Pose:
    """Where a model lies in an image.

    ``center`` is (x, y), 0-based, x the column and y the row (pixel ``image[r, c]`` is x = c,
    y = r); ``scale`` above 0; ``angle`` in degrees, counter-clockwise on screen; ``shear`` along
    the image's x axis. The model point u (0-based on the model's grid, whose centre is
    c0 = ((N - 1) / 2, (M - 1) / 2)) lands on the image point

        center + scale * [[1, shear], [0, 1]] @ Rot(angle) @ (u - c0),
        Rot(a) = [[cos a, sin a], [-sin a, cos a]]

    acting on (x, y) with y pointing down. So a scale s draws the mean shape with s^2 times the
    area where ``model.mean > 0``.
    """

    center: tuple
    scale: float = 1.0
    angle: float = 0.0
    shear: float = 0.0

    def __post_init__(self):
        c = tuple(float(v) for v in np.ravel(np.asarray(self.center, dtype=np.float64)))
        if len(c) != 2:
            raise OstrelValueError("ostrel:size", "center must be (x, y)")
        self.center = c
        self.scale = float(self.scale)
        self.angle = float(self.angle)
        self.shear = float(self.shear)
        if not all(math.isfinite(v) for v in c + (self.scale, self.angle, self.shear)):
            raise OstrelValueError("ostrel:value", "the pose must be finite")
        if not self.scale > 0:
            raise OstrelValueError("ostrel:value", "scale must be above 0")

    def transform(self, points, grid_shape):
        """Image points (x, y) of model points (x, y), both (..., 2), 0-based, on a model grid of
        grid_shape (M, N)."""
        p = np.asarray(points, dtype=np.float64)
        m, n = grid_shape
        u = p[..., 0] - (n - 1) / 2
        v = p[..., 1] - (m - 1) / 2
        a = self.angle * np.pi / 180
        rx = np.cos(a) * u + np.sin(a) * v
        ry = -np.sin(a) * u + np.cos(a) * v
        x = self.center[0] + self.scale * (rx + self.shear * ry)
        y = self.center[1] + self.scale * ry
        return np.stack([x, y], axis=-1)


def _mean_inside(model):
    inside = np.asarray(model.mean) > 0
    if inside.ndim != 2 or not inside.any():
        raise OstrelValueError("ostrel:value", "model must be a shape model (its mean shape not "
                               "empty)")
    return inside


def pose_from_mask(model, mask, **replace):
    """The pose of an object given by its mask: center its centroid, scale from its area over
    the mean shape's, angle the difference of the long axes from the second moments (mask's
    minus mean shape's) in (-90, 90], 0 when either is nearly round (the two second moments
    within 2 % of each other). ``scale``, ``angle`` or ``shear`` given replace what is found."""
    inside0 = _mean_inside(model)
    m = as_mask(mask, "mask")
    centre, area, angle, aniso = moments(m)
    if area == 0:
        raise OstrelValueError("ostrel:value", "mask is an empty mask")
    _, area0, angle0, aniso0 = moments(inside0)
    fields = dict(center=(centre[0] - 1, centre[1] - 1), scale=math.sqrt(area / area0),
                  angle=fold_angle(angle - angle0) if aniso >= 0.02 and aniso0 >= 0.02 else 0.0)
    fields.update(replace)
    return Pose(**fields)


def pose_from_box(model, box, **replace):
    """The pose of an object in a box (x, y, width, height), (x, y) its 0-based top-left pixel:
    center the box's centre, scale sqrt(width * height / (w0 * h0)) with w0 x h0 the box of the
    mean shape, angle 0."""
    inside0 = _mean_inside(model)
    b = np.asarray(box, dtype=np.float64).ravel()
    if b.size != 4 or not np.isfinite(b).all() or (b[2:] <= 0).any():
        raise OstrelValueError("ostrel:value", "box must be (x, y, width, height) with width and "
                               "height above 0")
    rows, cols = np.nonzero(inside0)
    w0 = cols.max() - cols.min() + 1
    h0 = rows.max() - rows.min() + 1
    fields = dict(center=(b[0] + (b[2] - 1) / 2, b[1] + (b[3] - 1) / 2),
                  scale=math.sqrt(b[2] * b[3] / (w0 * h0)))
    fields.update(replace)
    return Pose(**fields)
