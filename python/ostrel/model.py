"""PCA shape models of signed distance maps, trained on example masks."""

import dataclasses
import math

import numpy as np

from . import raw
from ._errors import OstrelTypeError, OstrelValueError
from ._octave import as_mask, interp2_linear, moments, octave_mean, octave_sum
import warnings

f32 = np.float32


@dataclasses.dataclass(eq=False)
class ShapeModel:
    """A shape model: mean signed distance map and its main modes of variation.

    Attributes
    ----------
    mean : float32 (M, N)
        signed distance map, positive inside (the mean of the training maps).
    modes : float32 (p, M, N)
        unit-norm modes by decreasing eigenvalue.
    eigenvalues : float32 (p,)
        variance along each mode.
    share : float
        share of the training variance the p modes keep, in [0, 1].
    alignment : float64 (K, 4)
        per training mask (x, y, scale, angle): its centre (0-based, x the column), its size over
        the mean size as a length ratio and its angle in degrees (0 unless trained with
        ``rotate``). As a ``Pose`` it places the model's grid onto that mask.

    ``sigma`` (the modes' standard deviations) and ``grid_shape`` (M, N) follow from these.
    Build one with ``ShapeModel.fit``; ``save``/``load`` keep it in a .npz file and
    ``from_octave`` reads one that the Octave toolbox's ``ostrel_train`` made.
    """

    mean: np.ndarray
    modes: np.ndarray
    eigenvalues: np.ndarray
    share: float = 1.0
    alignment: np.ndarray = None

    def __post_init__(self):
        self.mean = np.ascontiguousarray(self.mean, dtype=f32)
        if self.mean.ndim != 2 or min(self.mean.shape) < 1:
            raise OstrelValueError("ostrel:size", "mean must be a non-empty 2-D array")
        m, n = self.mean.shape
        self.eigenvalues = np.ascontiguousarray(np.ravel(self.eigenvalues), dtype=f32)
        p = self.eigenvalues.size
        self.modes = np.ascontiguousarray(self.modes, dtype=f32)
        if p == 0 and self.modes.size == 0:
            self.modes = np.zeros((0, m, n), f32)
        if self.modes.shape != (p, m, n):
            raise OstrelValueError("ostrel:size", "modes must be (p, M, N) = (%d, %d, %d), got %s"
                                   % (p, m, n, self.modes.shape))
        self.share = float(self.share)
        if self.alignment is None:
            self.alignment = np.zeros((0, 4))
        self.alignment = np.asarray(self.alignment, dtype=np.float64).reshape(-1, 4)

    # ---- derived values

    @property
    def sigma(self):
        """Standard deviation along each mode, sqrt(eigenvalues)."""
        return np.sqrt(self.eigenvalues.astype(np.float64)).astype(f32)

    @property
    def grid_shape(self):
        return self.mean.shape

    @property
    def n_modes(self):
        return self.eigenvalues.size

    def __repr__(self):
        return "ShapeModel(grid %d x %d, %d modes, share %.3f)" % (
            self.mean.shape + (self.n_modes, self.share))

    # ---- training

    @classmethod
    def fit(cls, masks, goodness=0.95, n_modes=None, align=True, rotate=False, grid_shape=None):
        """Trains a model on example masks, as the Octave toolbox's ``ostrel_train`` does.

        ``masks`` is a sequence of 2-D masks of any sizes and of any real dtype (nonzero inside)
        or an array (K, M, N). With ``align`` (the default) every mask is aligned onto one grid of
        ``grid_shape`` (default the largest mask's rows and columns): its centre of mass moved to
        the grid's centre ((N - 1) / 2, (M - 1) / 2), scaled to the masks' mean area and, with
        ``rotate``, turned so that its long axis lies along x; the aligned mask is sampled
        bilinearly (inside where the sample exceeds 0.5). Without ``align`` the masks are taken
        as they are, all of the grid's size. Each is mapped to +1 inside and -1 outside, made a
        signed distance map over the whole grid, and the maps are decomposed by PCA: the fewest
        modes keeping ``goodness`` of the variance, or ``n_modes`` modes. Modes without variance
        are left out (a single mask gives a model of its mean alone).
        """
        masks = _mask_list(masks)
        k_count = len(masks)
        sizes = np.array([m.shape for m in masks])
        if grid_shape is None:
            grid_shape = tuple(sizes.max(axis=0)) if align else masks[0].shape
        grid = np.asarray(grid_shape, dtype=np.float64).ravel()
        if grid.size != 2 or not np.isfinite(grid).all() or (grid < 3).any() or \
                (grid != np.round(grid)).any():
            raise OstrelValueError("ostrel:value", "grid_shape must be two whole numbers of at "
                                   "least 3")
        if not (goodness > 0 and goodness <= 1):
            raise OstrelValueError("ostrel:value", "goodness must lie in (0, 1]")
        if n_modes is not None and not (n_modes >= 1 and n_modes == round(n_modes)):
            raise OstrelValueError("ostrel:value", "n_modes must be a whole number of at least 1")
        m, n = int(grid[0]), int(grid[1])

        # alignment: centre, area, axis of every mask (1-based while computed)
        alignment = np.zeros((k_count, 4))
        for k, mask in enumerate(masks):
            centre, area, angle, _ = moments(mask)
            if area == 0:
                raise OstrelValueError("ostrel:value", "mask %d is empty" % (k + 1))
            alignment[k] = (centre[0], centre[1], area, angle)
        if align:
            mean_area = octave_mean(alignment[:, 2])
            alignment[:, 2] = np.sqrt(alignment[:, 2] / mean_area)
            if not rotate:
                alignment[:, 3] = 0
        else:
            if (sizes != (m, n)).any():
                raise OstrelValueError("ostrel:size", "without align every mask must be %d x %d"
                                       % (m, n))
            alignment[:] = ((n + 1) / 2, (m + 1) / 2, 1, 0)

        # every mask onto the grid, then its signed distance map
        c0 = ((n + 1) / 2, (m + 1) / 2)
        ux, uy = np.meshgrid(np.arange(1, n + 1) - c0[0], np.arange(1, m + 1) - c0[1])
        maps = np.zeros((m, n, k_count), f32, order="F")
        for k, mask in enumerate(masks):
            if align:
                a = alignment[k, 3] * np.pi / 180
                s = alignment[k, 2]
                # model point u lands on mask point centre + s * Rot(a) * (u - c0); the C
                # library's cos and sin, as Octave's
                px = alignment[k, 0] + s * (math.cos(a) * ux + math.sin(a) * uy)
                py = alignment[k, 1] + s * (-math.sin(a) * ux + math.cos(a) * uy)
                inside = interp2_linear(mask.astype(np.float64), px, py, 0.0) > 0.5
            else:
                inside = mask
            if not inside.any():
                raise OstrelValueError("ostrel:value", "mask %d vanishes on the %d x %d grid"
                                       % (k + 1, m, n))
            if inside[[0, -1], :].any() or inside[:, [0, -1]].any():
                warnings.warn("aligned mask %d touches the border of the %d x %d grid"
                              % (k + 1, m, n), stacklevel=2)
            if inside.all():
                raise OstrelValueError("ostrel:value", "mask %d covers the whole %d x %d grid"
                                       % (k + 1, m, n))
            maps[:, :, k] = raw.dalum(np.asfortranarray(np.where(inside, f32(1), f32(-1))),
                                      f32(np.inf), 0, 1)

        # PCA of the maps
        wanted = 0
        if n_modes is not None:
            wanted = int(n_modes)
            if wanted > k_count:
                raise OstrelValueError("ostrel:value", "n_modes (%d) must not exceed the number "
                                       "of masks (%d)" % (wanted, k_count))
        basis, eigenvalues, nb, mean_shape = raw.varnik(0, maps, n, m, k_count, f32(goodness),
                                                        wanted, 1)
        nb = int(nb.item())
        eigenvalues = eigenvalues.ravel()[:nb]
        basis = basis.reshape(m, n, -1, order="F")[:, :, :nb]
        keep = eigenvalues > 0
        eigenvalues = eigenvalues[keep]
        basis = basis[:, :, keep]
        centred = maps.reshape(m * n, k_count, order="F").astype(np.float64) - \
            mean_shape.astype(np.float64).reshape(-1, 1, order="F")
        total = octave_sum((centred ** 2).ravel(order="F")) / k_count
        share = min(octave_sum(eigenvalues) / total, 1.0) if total > 0 else 1.0
        alignment[:, :2] -= 1  # 0-based centres
        return cls(mean=mean_shape, modes=np.moveaxis(basis, 2, 0), eigenvalues=eigenvalues,
                   share=share, alignment=alignment)

    # ---- the model's shapes

    def _basis(self):
        return np.asfortranarray(np.moveaxis(self.modes, 0, 2))

    def _coefficients(self, coefficients):
        c = np.asarray(coefficients, dtype=np.float64).ravel()
        if c.size != self.n_modes:
            raise OstrelValueError("ostrel:size", "coefficients must hold %d values, got %d"
                                   % (self.n_modes, c.size))
        if not np.isfinite(c).all():
            raise OstrelValueError("ostrel:value", "coefficients must be finite")
        return f32(c)

    def reconstruct(self, coefficients):
        """The shape mean + sum of coefficient k times mode k, float32 (M, N)."""
        c = self._coefficients(coefficients)
        if self.n_modes == 0:
            return self.mean.copy()
        m, n = self.mean.shape
        shape, _ = raw.varnik(1, self._basis(), self.eigenvalues, np.asfortranarray(self.mean),
                              c, self.n_modes, n, m, 1)
        return np.ascontiguousarray(shape)

    def probability(self, coefficients):
        """exp(-sum(c_k^2 / lambda_k) / 2) over the modes whose eigenvalue exceeds 0.001."""
        c = self._coefficients(coefficients)
        if self.n_modes == 0:
            return 1.0
        m, n = self.mean.shape
        _, probability = raw.varnik(1, self._basis(), self.eigenvalues,
                                    np.asfortranarray(self.mean), c, self.n_modes, n, m, 1)
        return float(probability.item())

    def project(self, shape):
        """Projects a signed distance map (M, N) onto the model.

        Returns ``(coefficients, reconstruction, probability)``: float32 (p,), float32 (M, N) and
        a float.
        """
        s = np.asarray(shape)
        if s.dtype.kind not in "biuf":
            raise OstrelTypeError("ostrel:class", "shape must be a real numeric array")
        if s.shape != self.mean.shape:
            raise OstrelValueError("ostrel:size", "shape must be %d x %d, got %s"
                                   % (self.mean.shape + (s.shape,)))
        if self.n_modes == 0:
            return np.zeros(0, f32), self.mean.copy(), 1.0
        m, n = self.mean.shape
        rebuilt, coefficients, probability = raw.varnik(
            2, self._basis(), self.eigenvalues, np.asfortranarray(self.mean),
            np.asfortranarray(s, dtype=f32), self.n_modes, n, m, 1)
        return coefficients.ravel(), np.ascontiguousarray(rebuilt), float(probability.item())

    # ---- files

    def save(self, path):
        """Writes the model to a .npz file."""
        np.savez(path, mean=self.mean, modes=self.modes, eigenvalues=self.eigenvalues,
                 share=np.float64(self.share), alignment=self.alignment)

    @classmethod
    def load(cls, path):
        """Reads a model that ``save`` wrote."""
        with np.load(path, allow_pickle=False) as f:
            return cls(mean=f["mean"], modes=f["modes"], eigenvalues=f["eigenvalues"],
                       share=float(f["share"]), alignment=f["alignment"])

    @classmethod
    def from_octave(cls, path, name=None):
        """Reads a model struct of the Octave toolbox saved with ``save('-v7', path, 'model')``
        (or with ``'-struct'``); ``name`` picks the variable when the file holds several."""
        import scipy.io
        data = scipy.io.loadmat(path, squeeze_me=False, struct_as_record=True)
        fields = None
        if "mean" in data and "modes" in data:
            fields = data
        else:
            for key, value in data.items():
                if key.startswith("__") or (name is not None and key != name):
                    continue
                if isinstance(value, np.ndarray) and value.dtype.names and \
                        "mean" in value.dtype.names:
                    fields = {f: value[f][0, 0] for f in value.dtype.names}
                    break
        if fields is None:
            raise OstrelValueError("ostrel:value", "%s holds no shape model" % path)
        mean = np.asarray(fields["mean"], dtype=np.float64)
        m, n = mean.shape
        eigenvalues = np.asarray(fields["eigenvalues"]).ravel()
        p = eigenvalues.size
        modes = np.asarray(fields["modes"])
        modes = modes.reshape(m, n, p, order="F") if p else np.zeros((m, n, 0))
        alignment = np.asarray(fields.get("alignment", np.zeros((0, 4))), dtype=np.float64)
        alignment = alignment.reshape(-1, 4).copy()
        alignment[:, :2] -= 1  # 1-based centres in Octave
        share = float(np.asarray(fields.get("share", 1.0)).ravel()[0])
        return cls(mean=mean, modes=np.moveaxis(modes, 2, 0), eigenvalues=eigenvalues,
                   share=share, alignment=alignment)


def _mask_list(masks):
    if isinstance(masks, np.ndarray) and masks.ndim == 3:
        items = [masks[k] for k in range(masks.shape[0])]
    elif isinstance(masks, np.ndarray) and masks.ndim == 2:
        items = [masks]
    else:
        try:
            items = list(masks)
        except TypeError:
            raise OstrelValueError("ostrel:size", "masks must be a sequence of 2-D masks or an "
                                   "array (K, M, N)") from None
    if not items:
        raise OstrelValueError("ostrel:size", "masks must hold at least one mask")
    out = []
    for k, item in enumerate(items):
        mask = as_mask(item, "mask %d" % (k + 1))
        if min(mask.shape) < 3:
            raise OstrelValueError("ostrel:size", "mask %d must be at least 3 x 3" % (k + 1))
        out.append(mask)
    return out
