"""Small numeric routines written to give what the Octave toolbox's built-ins give, operation for
operation in double precision (sums in column order, one after the other), so that the package
and the toolbox align masks, place poses and build models alike."""

import math

import numpy as np

from ._errors import OstrelTypeError, OstrelValueError


def octave_sum(values):
    """Sum of a 1-D float array added left to right, as Octave's sum adds."""
    values = np.asarray(values, dtype=np.float64).ravel(order="F")
    if values.size == 0:
        return 0.0
    return float(np.cumsum(values)[-1])


def octave_mean(values):
    values = np.asarray(values, dtype=np.float64).ravel(order="F")
    return octave_sum(values) / values.size


def octave_mod(x, y):
    """x - y * floor(x / y) for a whole, non-zero y."""
    return x - y * np.floor(x / y)


def fold_angle(a):
    """An axis angle in degrees folded into (-90, 90]."""
    return 90.0 - octave_mod(90.0 - a, 180.0)


def moments(mask):
    """Centre (x, y) 1-based, area, long-axis angle in degrees (counter-clockwise on screen, in
    (-90, 90]) and anisotropy (l1 - l2) / (l1 + l2) of a boolean mask."""
    cols, rows = np.nonzero(mask.T)  # column by column, as Octave's find
    area = rows.size
    if area == 0:
        return (np.nan, np.nan), 0, 0.0, 0.0
    rows = rows + 1.0
    cols = cols + 1.0
    mx, my = octave_mean(cols), octave_mean(rows)
    x = cols - mx
    y = rows - my
    mxx = octave_mean(x ** 2)
    myy = octave_mean(y ** 2)
    mxy = octave_mean(x * y)
    # the C library's atan2, as Octave's (numpy's own vector routines may round differently)
    angle = fold_angle(-0.5 * math.atan2(2 * mxy, mxx - myy) * 180 / math.pi)
    spread = np.hypot(mxx - myy, 2 * mxy)
    anisotropy = spread / max(mxx + myy, np.finfo(float).eps)
    return (mx, my), area, float(angle), float(anisotropy)


def interp2_linear(z, xi, yi, extrap=0.0):
    """Octave's interp2(z, xi, yi, 'linear', extrap): 1-based sample positions, bilinear in each
    cell, extrap outside [1, N] x [1, M]."""
    z = np.asarray(z, dtype=np.float64)
    zr, zc = z.shape
    ix = np.clip(np.floor(xi), 1, zc - 1).astype(np.intp)
    iy = np.clip(np.floor(yi), 1, zr - 1).astype(np.intp)
    ix[np.isnan(xi)] = 1
    iy[np.isnan(yi)] = 1
    a = z[:-1, :-1]
    b = z[:-1, 1:] - a
    c = z[1:, :-1] - a
    d = z[1:, 1:] - a - b - c
    xsc = (xi - ix) / 1.0
    ysc = (yi - iy) / 1.0
    r = iy - 1
    k = ix - 1
    zi = a[r, k] + b[r, k] * xsc + c[r, k] * ysc + d[r, k] * xsc * ysc
    zi[(xi < 1) | (xi > zc) | (yi < 1) | (yi > zr)] = extrap
    return zi


def as_mask(value, name):
    """A 2-D array of any real numeric or boolean dtype as a boolean mask (nonzero inside)."""
    a = np.asarray(value)
    if a.dtype.kind not in "biuf":
        raise OstrelTypeError("ostrel:class", "%s must be a real numeric or boolean array" % name)
    if a.ndim != 2:
        raise OstrelValueError("ostrel:size", "%s must be a 2-D mask" % name)
    return a != 0


def as_grey(value, name):
    """An image of any real numeric or boolean dtype as a 2-D float64 grey image; an (M, N, 3)
    image is RGB, turned to grey with 0.299 R + 0.587 G + 0.114 B. Grey levels keep their values."""
    a = np.asarray(value)
    if a.dtype.kind not in "biuf":
        raise OstrelTypeError("ostrel:class",
                              "%s must be a real numeric or boolean array" % name)
    if a.size == 0 or a.ndim not in (2, 3) or (a.ndim == 3 and a.shape[2] != 3):
        raise OstrelValueError("ostrel:size", "%s must be M x N (grey) or M x N x 3 (RGB), got %s"
                               % (name, " x ".join(str(s) for s in a.shape)))
    a = a.astype(np.float64)
    if a.ndim == 3:
        a = 0.299 * a[:, :, 0] + 0.587 * a[:, :, 1] + 0.114 * a[:, :, 2]
    if not np.isfinite(a).all():
        raise OstrelValueError("ostrel:value", "%s must hold finite values" % name)
    return a
