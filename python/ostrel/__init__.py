"""ostrel: level-set segmentation with a learnt shape prior, for numpy and scikit-image users.

Arrays are indexed [row, column]; any real dtype goes in, float32 arrays come out.

- ``signed_distance(phi, band=inf, steps=0)``: signed distance map by fast marching.
- ``raw.dalum``, ``raw.varnik``, ``raw.ostrel``: the plug-ins' calls one to one.

Errors carry the plug-ins' identifiers as ``.identifier`` (see ``ostrel.Error``).
"""

from . import raw
from ._errors import (Error, OstrelMemoryError, OstrelRuntimeError, OstrelTypeError,
                      OstrelValueError)
from .distance import signed_distance

__all__ = ["Error", "OstrelMemoryError", "OstrelRuntimeError", "OstrelTypeError",
           "OstrelValueError", "raw", "signed_distance"]
__version__ = "1.0.0"
