"""Peer reference for the extension tests: scikit-fmm's extension_velocities on a circle.

Usage: skfmm_extension.py OUT M N

Writes to OUT the line "M N" and then six lines of M*N values each, in host order (point
(x, y) at y + x*M): the smooth field defined strictly inside the circle (-1024.0 elsewhere),
scikit-fmm's extension of it, the radially constant field inside (-1024.0 elsewhere), its
scikit-fmm extension, its exact value h(angle) everywhere, and the signed distance to the circle
(negative inside). Points scikit-fmm leaves outside its narrow band are written as nan.
"""
import sys

import numpy as np
import skfmm

UNDEFINED = -1024.0


def main():
    out, M, N = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    y, x = np.mgrid[0:M, 0:N].astype(np.float64)
    cx, cy = (N - 1) / 2.0 + 0.3, (M - 1) / 2.0 - 0.2
    radius = 0.3 * min(M, N)
    phi = np.hypot(x - cx, y - cy) - radius
    angle = np.arctan2(y - cy, x - cx)
    smooth = (np.sin(x / 7.0) + np.cos(y / 5.0) + 3.0).astype(np.float32)
    radial = (5.0 + 3.0 * np.cos(angle) + 2.0 * np.sin(2.0 * angle)).astype(np.float32)
    inside = phi < 0.0

    rows = []
    for field in (smooth, radial):
        _, ext = skfmm.extension_velocities(phi, field.astype(np.float64), dx=1.0, narrow=3.0)
        rows.append(np.where(inside, field, UNDEFINED))
        rows.append(np.ma.filled(np.ma.masked_invalid(np.ma.asarray(ext)), np.nan))
    rows.append(radial)
    rows.append(phi)
    with open(out, "w") as f:
        f.write("%d %d\n" % (M, N))
        for r in rows:
            f.write(" ".join("%.9g" % v for v in np.asarray(r, np.float64).ravel(order="F")))
            f.write("\n")


if __name__ == "__main__":
    main()
