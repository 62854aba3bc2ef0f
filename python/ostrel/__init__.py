"""ostrel: level-set segmentation with a learnt shape prior, for numpy and scikit-image users.

Arrays are indexed [row, column]; any real dtype goes in, float32 arrays come out.

- ``ShapeModel.fit(masks, ...)``: a PCA shape model of signed distance maps.
- ``Pose(center, scale, angle, shear)``, ``pose_from_mask(model, mask)``: where a model lies.
- ``segment(image, model, pose, ...)``: one object in one image, a ``SegmentResult``.
- ``segment_many(images, model, poses, client=None, ...)``: many images on Dask.
- ``signed_distance(phi, band=inf, steps=0)``: signed distance map by fast marching.
- ``edge_indicator``, ``dice``, ``overlay``: image helpers.
- ``raw.dalum``, ``raw.varnik``, ``raw.ostrel``: the plug-ins' calls one to one.

Errors carry the plug-ins' identifiers as ``.identifier`` (see ``ostrel.Error``).
"""

from . import raw
from ._errors import (Error, OstrelMemoryError, OstrelRuntimeError, OstrelTypeError,
                      OstrelValueError)
from .distance import signed_distance
from .imaging import dice, edge_indicator, overlay
from .many import segment_many
from .model import ShapeModel
from .segmentation import IterationState, SegmentResult, segment
from .pose import Pose, pose_from_box, pose_from_mask

__all__ = ["Error", "IterationState", "OstrelMemoryError", "OstrelRuntimeError",
           "OstrelTypeError", "OstrelValueError", "Pose", "SegmentResult", "ShapeModel", "dice",
           "edge_indicator", "overlay", "pose_from_box", "pose_from_mask", "raw", "segment",
           "segment_many", "signed_distance"]
__version__ = "1.0.0"
