"""Signed distance maps."""

import numpy as np

from . import raw
from ._errors import OstrelTypeError, OstrelValueError


def as_real_array(value, name, ndim=None):
    """``value`` as a numpy array of a real dtype (bool included), refused otherwise."""
    a = np.asarray(value)
    if a.dtype.kind not in "biuf":
        raise OstrelTypeError("ostrel:class", "%s must be a real numeric or boolean array, got "
                              "dtype %s" % (name, a.dtype))
    if ndim is not None and a.ndim != ndim:
        raise OstrelValueError("ostrel:size", "%s must be a %d-D array, got shape %s"
                               % (name, ndim, a.shape))
    return a


def signed_distance(phi, band=np.inf, steps=0):
    """Signed distance map of the zero level of ``phi`` by fast marching.

    ``phi`` is a 2-D array of any real dtype; its sign tells the two sides of the contour. A
    boolean array is read as a mask: +1 inside, -1 outside. ``band`` is the largest absolute
    distance computed (``np.inf`` covers the whole grid), ``steps`` the reinitialisation steps of
    the points next to the contour after the first. Returns a float32 (M, N) array, positive where
    ``phi`` is positive; beyond the band a value just past it, or ``phi`` itself where the march
    never came. Runs ``dalum_mex`` quietly.
    """
    a = as_real_array(phi, "phi", 2)
    if a.dtype == np.bool_:
        a = np.where(a, 1.0, -1.0)
    if not np.isscalar(band) and np.ndim(band) != 0:
        raise OstrelValueError("ostrel:size", "band must be a scalar")
    if int(steps) != steps:
        raise OstrelValueError("ostrel:value", "steps must be a whole number")
    sdf = raw.dalum(np.asfortranarray(a, dtype=np.float32), np.float32(band), int(steps), 1)
    return np.ascontiguousarray(sdf)
