"""Image helpers of the toolbox: the edge indicator, the Dice coefficient, contours drawn on a
picture."""

import math

import numpy as np

from ._errors import OstrelTypeError, OstrelValueError
from ._octave import as_grey, as_mask, interp2_linear


def edge_indicator(image, sigma=2.5):
    """Edge indicator g = 1 / (1 + |grad(G_sigma * I)|^2), float64 (M, N).

    Smooths the image with a Gaussian of standard deviation ``sigma`` pixels (0 does not smooth),
    the image padded by repeating its border so that the border makes no edge, and maps the
    squared norm of the central-difference gradient to (0, 1]: close to 0 on edges, 1 on flat
    parts. Grey levels are used as they are (0..255 gives sharp edges, 0..1 hardly any); an RGB
    image is turned to grey first. The same values as the Octave toolbox's
    ``ostrel_edge_indicator``, bit for bit.
    """
    img = as_grey(image, "image")
    if not (np.isscalar(sigma) and np.isreal(sigma) and math.isfinite(sigma) and sigma >= 0):
        raise OstrelValueError("ostrel:value", "sigma must be a finite scalar at or above 0")
    sigma = float(sigma)
    if sigma > 0:
        r = math.ceil(3 * sigma)
        k = np.array([math.exp(-(t * t) / (2 * sigma ** 2)) for t in range(-r, r + 1)])
        k = k / np.cumsum(k)[-1]
        m, n = img.shape
        rows = np.r_[np.zeros(r, np.intp), np.arange(m), np.full(r, m - 1)]
        cols = np.r_[np.zeros(r, np.intp), np.arange(n), np.full(r, n - 1)]
        padded = img[np.ix_(rows, cols)]
        # the separable kernel as its outer product, summed column of taps by column of taps,
        # each tap's product added in turn: Octave's conv2(k, k, A, 'valid')
        taps = k[:, None] * k[None, :]
        size = 2 * r + 1
        smooth = np.zeros((m, n))
        for j in range(size):
            for i in range(size):
                smooth += taps[i, j] * padded[size - 1 - i:size - 1 - i + m,
                                              size - 1 - j:size - 1 - j + n]
    else:
        smooth = img
    gy, gx = np.gradient(smooth) if min(smooth.shape) > 1 else _gradient(smooth)
    return 1 / (1 + gx ** 2 + gy ** 2)


def _gradient(a):
    gy = np.gradient(a, axis=0) if a.shape[0] > 1 else np.zeros_like(a)
    gx = np.gradient(a, axis=1) if a.shape[1] > 1 else np.zeros_like(a)
    return gy, gx


def dice(a, b):
    """Dice coefficient 2 |A and B| / (|A| + |B|) of two masks of one size (nonzero is inside);
    two empty masks give 1."""
    a = as_mask(a, "a")
    b = as_mask(b, "b")
    if a.shape != b.shape:
        raise OstrelValueError("ostrel:size", "a and b must have the same size")
    total = np.count_nonzero(a) + np.count_nonzero(b)
    return 1.0 if total == 0 else 2.0 * np.count_nonzero(a & b) / total


def contour_pixels(phi, zoom=1, dotted=False):
    """Boolean picture (zoom M, zoom N) of a two-pixel line along the zero level of phi, found
    on phi resampled bilinearly to the picture's resolution; dotted in 3 x 3 blocks if asked."""
    phi = np.asarray(phi, dtype=np.float64)
    m, n = phi.shape
    xf, yf = np.meshgrid((np.arange(1, zoom * n + 1) - 0.5) / zoom + 0.5,
                         (np.arange(1, zoom * m + 1) - 0.5) / zoom + 0.5)
    fine = interp2_linear(phi, np.clip(xf, 1, n), np.clip(yf, 1, m))
    inside = (fine > 0).astype(np.int32)
    padded = np.pad(inside, 1)
    ones = np.pad(np.ones_like(inside), 1)
    count = sum(padded[1 + dy:1 + dy + inside.shape[0], 1 + dx:1 + dx + inside.shape[1]]
                for dy in (-1, 0, 1) for dx in (-1, 0, 1))
    full = sum(ones[1 + dy:1 + dy + inside.shape[0], 1 + dx:1 + dx + inside.shape[1]]
               for dy in (-1, 0, 1) for dx in (-1, 0, 1))
    line = (count > 0) & (count < full)
    if dotted:
        r, c = np.mgrid[1:line.shape[0] + 1, 1:line.shape[1] + 1]
        line &= (r // 3 + c // 3) % 2 == 0
    return line


PALETTE = ((1, 1, 0), (1, 0.15, 0.15), (0.1, 0.95, 0.1), (0, 0.9, 1), (1, 0.2, 1), (1, 1, 1))


def _unit_range(image):
    a = np.asarray(image)
    if a.dtype.kind not in "biuf":
        raise OstrelTypeError("ostrel:class", "image must be a real numeric or boolean array")
    if a.size == 0 or a.ndim not in (2, 3) or (a.ndim == 3 and a.shape[2] != 3):
        raise OstrelValueError("ostrel:size", "image must be M x N or M x N x 3")
    if a.dtype.kind in "iu":
        out = a.astype(np.float64) / float(np.iinfo(a.dtype).max)
    else:
        out = a.astype(np.float64)
        lo, hi = out.min(), out.max()
        if lo < 0 or hi > 1:
            out = (out - lo) / max(hi - lo, np.finfo(float).eps)
    return np.clip(out, 0, 1)


def _erode4(m):
    """Inside pixels whose four neighbours are all inside; outside the picture counts as outside."""
    e = m.copy()
    e[1:, :] &= m[:-1, :]
    e[:-1, :] &= m[1:, :]
    e[:, 1:] &= m[:, :-1]
    e[:, :-1] &= m[:, 1:]
    e[[0, -1], :] = False
    e[:, [0, -1]] = False
    return e


def overlay(image, masks, colours=None, zoom=1, dotted=False):
    """A picture float64 (zoom M, zoom N, 3) in [0, 1] of an image with the contours of masks
    drawn in colour, as the toolbox's ``ostrel_overlay``.

    ``image`` is grey or RGB of any real dtype: integer dtypes are divided by their largest
    value, a float image within [0, 1] is taken as it is, any other is stretched from its least
    to its largest value. ``masks`` is a mask or a sequence of them (nonzero inside), ``colours``
    one (r, g, b) in [0, 1] per mask (default yellow, red, green, cyan, magenta, white, then
    again). A contour is the set of inside pixels with an outside pixel among their four
    neighbours; later masks are drawn over earlier ones. ``zoom`` enlarges picture and masks by
    pixel repetition; ``dotted`` (one value, or one per mask) draws contours dotted.
    """
    if isinstance(masks, np.ndarray) and masks.ndim == 2:
        masks = [masks]
    masks = list(masks)
    if colours is None:
        colours = [PALETTE[k % len(PALETTE)] for k in range(len(masks))]
    colours = np.asarray(colours, dtype=np.float64).reshape(-1, 3) if len(masks) else \
        np.zeros((0, 3))
    if colours.shape[0] < len(masks) or (colours < 0).any() or (colours > 1).any():
        raise OstrelValueError("ostrel:value", "colours must be n x 3 in [0, 1], one per mask")
    if not (isinstance(zoom, (int, np.integer)) and zoom >= 1):
        raise OstrelValueError("ostrel:value", "zoom must be a whole number of at least 1")
    dotted = np.broadcast_to(np.asarray(dotted, dtype=bool).ravel(), (len(masks),)) \
        if np.size(dotted) in (1, len(masks)) else None
    if dotted is None:
        raise OstrelValueError("ostrel:value", "dotted must have one value per mask")
    rgb = _unit_range(image)
    m, n = rgb.shape[:2]
    if rgb.ndim == 2:
        rgb = np.repeat(rgb[:, :, None], 3, axis=2)
    rows = np.arange(zoom * m) // zoom
    cols = np.arange(zoom * n) // zoom
    rgb = rgb[np.ix_(rows, cols)]
    for k, mask in enumerate(masks):
        mk = as_mask(mask, "mask %d" % (k + 1))
        if mk.shape != (m, n):
            raise OstrelValueError("ostrel:size", "mask %d must be %d x %d like the image"
                                   % (k + 1, m, n))
        mk = mk[np.ix_(rows, cols)]
        line = mk & ~_erode4(mk)
        if dotted[k]:
            r, c = np.mgrid[0:line.shape[0], 0:line.shape[1]]
            line &= (r // (2 * zoom) + c // (2 * zoom)) % 2 == 0
        rgb[line] = colours[k]
    return rgb
