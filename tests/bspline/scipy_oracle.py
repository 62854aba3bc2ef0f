"""Reference values for the B-spline tests, computed with scipy.ndimage.

Usage: scipy_oracle.py OUTFILE

Writes whitespace-separated cases that the C++ tests read back:
  prefilter DEGREE N M, then N*M input floats, then N*M reference coefficients
      (scipy.ndimage.spline_filter, mode='mirror', in double precision);
  interpol DEGREE N M P, then N*M coefficient floats, then P triples x y value
      (scipy.ndimage.map_coordinates, order=DEGREE, prefilter=False) at positions whose
      whole support lies inside the grid.
An image of width N (columns x) and height M (rows y) is stored flat with element (x, y) at
x*M + y, i.e. as a C-ordered numpy array of shape (N, M) indexed [x, y].
"""
import sys

import numpy as np
import scipy.ndimage as ndi

PREFILTER_SIZES = [(7, 5), (5, 7), (1, 6), (6, 1), (2, 9), (9, 2), (1, 1), (2, 2), (3, 3), (40, 23)]


def floats(values, fmt):
    return " ".join(fmt % v for v in np.ravel(values)) + "\n"


def first_index(pos, degree):
    # first support index of the interpolant, as the warp computes it
    if degree % 2:
        return np.floor(pos).astype(np.int64) - degree // 2
    return np.floor(pos.astype(np.float64) + 0.5).astype(np.int64) - degree // 2


def prefilter_cases(rng, out):
    for degree in (2, 3, 4, 5):
        for n, m in PREFILTER_SIZES:
            image = rng.uniform(-1.0, 1.0, size=(n, m)).astype(np.float32)
            ref = ndi.spline_filter(image.astype(np.float64), order=degree, mode="mirror",
                                    output=np.float64)
            out.write("prefilter %d %d %d\n" % (degree, n, m))
            out.write(floats(image, "%.9g"))
            out.write(floats(ref, "%.17g"))


def interpol_cases(rng, out):
    n, m = 12, 9
    for degree in (2, 3, 4, 5):
        coef = rng.uniform(-1.0, 1.0, size=(n, m)).astype(np.float32)
        xs = rng.uniform(-1.0, n, size=400).astype(np.float32)
        ys = rng.uniform(-1.0, m, size=400).astype(np.float32)
        # grid points and half-way points exercise the ends of the weight intervals
        gx, gy = np.meshgrid(np.arange(0, n, 0.5, dtype=np.float32),
                             np.arange(0, m, 0.5, dtype=np.float32), indexing="ij")
        xs = np.concatenate([xs, gx.ravel()])
        ys = np.concatenate([ys, gy.ravel()])
        i0, j0 = first_index(xs, degree), first_index(ys, degree)
        inside = (i0 >= 0) & (i0 + degree < n) & (j0 >= 0) & (j0 + degree < m)
        xs, ys = xs[inside], ys[inside]
        ref = ndi.map_coordinates(coef.astype(np.float64),
                                  [xs.astype(np.float64), ys.astype(np.float64)],
                                  order=degree, prefilter=False, mode="mirror", output=np.float64)
        out.write("interpol %d %d %d %d\n" % (degree, n, m, len(xs)))
        out.write(floats(coef, "%.9g"))
        for x, y, v in zip(xs, ys, ref):
            out.write("%.9g %.9g %.17g\n" % (x, y, v))


def main():
    rng = np.random.default_rng(20261222)
    with open(sys.argv[1], "w") as out:
        prefilter_cases(rng, out)
        interpol_cases(rng, out)


if __name__ == "__main__":
    main()
