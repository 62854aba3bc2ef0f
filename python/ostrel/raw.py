"""The plug-ins' calls one to one: ``dalum``, ``varnik`` and ``ostrel``.

These run the very gateways of ``dalum_mex``, ``varnik_mex`` and ``ostrel_mex`` on the package's
own host, so the outputs and printed lines are the plug-ins' own. Inputs come in the same order
and with the same classes as in Octave: float32 arrays for ``single``, int32 arrays (or Python
ints) for ``int32``; a float64 array, a Python float or any other class is refused with
``:class``, as the plug-ins refuse it. Arrays have the Octave shapes (M, N[, K]) and may be in any
memory order; a 1-D array is a column, a scalar a 1 x 1 array. Outputs are Fortran-ordered numpy
arrays of the Octave shapes (a pose is (9, 1)).

``nargout`` is the number of outputs asked for, as in ``[a, b] = f(...)``; the default asks for
all of them. One output comes back as an array, several as a tuple; with none asked for, what
Octave's ``ans`` would hold (the first output if the plug-in stored one, else ``None``). Printed
text goes to ``sys.stdout``. The core work runs with the interpreter lock released.
"""

import sys

import numpy as np

from . import _ostrel
from ._errors import error_for

_VARNIK_OUTPUTS = {0: 4, 1: 2, 2: 3}


def _as_input(value):
    if callable(value) and not isinstance(value, np.ndarray):
        return value  # a function handle
    if isinstance(value, (bool, np.bool_)):
        return np.asfortranarray(np.bool_(value))
    if isinstance(value, int):
        if -2**31 <= value < 2**31:
            return np.asfortranarray(np.int32(value))
        return np.asfortranarray(np.int64(value))
    return np.asfortranarray(np.asarray(value))


def call(name, inputs, nargout):
    """Runs plug-in ``name`` (e.g. ``"dalum_mex"``) on ``inputs`` with ``nargout`` outputs.

    Returns ``(outputs, text, error)``: the list of max(nargout, 1) outputs (``None`` where the
    plug-in stored none; the list is ``None`` after an error), the printed text, which is not
    written anywhere, and the exception to raise (``None`` when the call succeeded).
    """
    arrays = [_as_input(v) for v in inputs]
    outputs, printed, status, identifier, message = _ostrel.call(name, int(nargout), arrays)
    text = printed.decode("utf-8", errors="replace")
    if status == "ok":
        return outputs, text, None
    if status == "error":
        # Octave puts the plug-in's name before the message of its error call
        return None, text, error_for(identifier, "%s: %s" % (name, message))
    if status == "python":
        return None, text, identifier
    if status == "memory":
        return None, text, error_for(name + ":memory", "out of memory or dimension too large")
    return None, text, error_for(name + ":failed", message)


def _run(name, inputs, nargout):
    outputs, text, error = call(name, inputs, nargout)
    if text:
        sys.stdout.write(text)
    if error is not None:
        raise error
    wanted = max(nargout, 1)
    for k in range(min(nargout, len(outputs))):
        if outputs[k] is None:
            raise error_for(name + ":failed",
                            "element number %d undefined in return list" % (k + 1))
    if nargout == 0:
        return outputs[0] if outputs else None
    if wanted == 1:
        return outputs[0]
    return tuple(outputs[:wanted])


def dalum(*inputs, nargout=1):
    """``sdf = dalum_mex(phi, band, steps, quiet)``: signed distance map by fast marching.

    ``phi`` float32 (M, N), ``band`` float32 scalar, ``steps`` and ``quiet`` int32 scalars.
    """
    return _run("dalum_mex", list(inputs), nargout)


def varnik(*inputs, nargout=None):
    """``varnik_mex(int32(mode), ...)``: PCA shape model.

    Mode 0 builds: ``basis, eigenvalues, p, mean = varnik(0, shapes, N, M, K, goodness, n_modes,
    quiet)``; mode 1 rebuilds: ``shape, probability = varnik(1, basis, eigenvalues, mean,
    coefficients, p, N, M, quiet)``; mode 2 projects: ``shape, coefficients, probability =
    varnik(2, basis, eigenvalues, mean, shape, p, N, M, quiet)``. Without ``nargout`` every
    output of the mode is asked for.
    """
    if nargout is None:
        nargout = 1
        if inputs:
            m = np.asarray(inputs[0])
            if m.size == 1 and m.dtype.kind in "iu":
                nargout = _VARNIK_OUTPUTS.get(m.item(), 1)
    return _run("varnik_mex", list(inputs), nargout)


def ostrel(*inputs, nargout=8):
    """``phi, prior, pose, coef, approx, uin, uout, unused = ostrel(params, phi0, image,
    boundary_weights, edge, shape_params, pose0, coef0, modes, eigenvalues, mean_shape,
    region_params, uin0, uout0)``: segmentation; all 14 inputs float32.

    Where the plug-in takes a fifteenth input, an observer called after every iteration, pass a
    Python callable ``observer(done, phi, pose, coef)``: ``done`` a float, ``phi`` (M, N),
    ``pose`` (7, 1) and ``coef`` (K, 1) float32 copies; a true result ends the run. It runs with
    the interpreter lock taken; an exception it raises ends the run and is raised again.
    """
    return _run("ostrel_mex", list(inputs), nargout)
