"""The raw calls against the Octave plug-ins: every output bit for bit, every printed line (the
numbers of the timing lines aside), every error identifier and message, on one table of calls run
in one octave-cli session."""

import contextlib
import io
import os
import re
import subprocess

import numpy as np
import pytest
import scipy.io

from ostrel import raw
from ostrel.raw import _as_input

from conftest import octave_or_skip

f32 = np.float32


def _grid(m, n):
    rows, cols = np.mgrid[0:m, 0:n]
    return cols.astype(float), rows.astype(float)


def _phi_disc(m, n, cx, cy, r):
    x, y = _grid(m, n)
    return f32(np.hypot(x - cx, y - cy) - r)


def _dalum_cases(rng):
    rect = np.ones((5, 7), f32)
    rect[1:4, 2:5] = -1
    disc = np.ascontiguousarray(_phi_disc(13, 17, 7.3, 5.6, 4.1))  # C order on the way in
    noise = f32(rng.standard_normal((9, 11)))
    return [
        ("dalum rectangle", "dalum_mex", [rect, f32(np.inf), 0, 0], 1),
        ("dalum disc band 3, 2 steps", "dalum_mex", [disc, f32(3), 2, 0], 1),
        ("dalum random band 2.5 quiet", "dalum_mex", [noise, f32(2.5), 1, 1], 1),
        ("dalum 1 x 1", "dalum_mex", [np.full((1, 1), -2, f32), f32(np.inf), 0, 1], 1),
        ("dalum no output asked", "dalum_mex", [rect, f32(1.5), 0, 1], 0),
        ("dalum double phi", "dalum_mex", [rect.astype(float), f32(1), 0, 0], 1),
        ("dalum int32 band", "dalum_mex", [rect, 1, 0, 0], 1),
        ("dalum complex phi", "dalum_mex", [rect + np.complex64(0.5j), f32(1), 0, 0], 1),
        ("dalum three inputs", "dalum_mex", [rect, f32(1), 0], 1),
        ("dalum two outputs", "dalum_mex", [rect, f32(1), 0, 0], 2),
        ("dalum NaN band", "dalum_mex", [rect, f32(np.nan), 0, 0], 1),
        ("dalum negative band", "dalum_mex", [rect, f32(-1), 0, 0], 1),
        ("dalum empty phi", "dalum_mex", [np.zeros((0, 0), f32), f32(1), 0, 0], 1),
        ("dalum 3-D phi", "dalum_mex", [np.ones((3, 4, 2), f32), f32(1), 0, 0], 1),
    ]


def _training_shapes(m, n, k, rng):
    x, y = _grid(m, n)
    planes = []
    for _ in range(k):
        a, b = 3 + 2 * rng.random(), 2 + 2 * rng.random()
        planes.append(np.hypot((x - (n - 1) / 2) / a, (y - (m - 1) / 2) / b) - 1.0)
    return np.asfortranarray(np.stack(planes, axis=2), dtype=f32)


def _varnik_cases(rng):
    m, n, k = 12, 10, 6
    shapes = _training_shapes(m, n, k, rng)
    basis, eig, p, mean = raw.varnik(0, shapes, n, m, k, f32(0.95), 0, 1)
    p = int(p)
    coef = f32(rng.standard_normal(p) * np.sqrt(eig.ravel()))
    shape_in = shapes[:, :, 2]
    return [
        ("varnik decomposition automatic", "varnik_mex",
         [0, shapes, n, m, k, f32(0.95), 0, 0], 4),
        ("varnik decomposition two modes", "varnik_mex",
         [0, shapes, n, m, k, f32(0.5), 2, 0], 4),
        ("varnik decomposition quiet, two outputs", "varnik_mex",
         [0, shapes, n, m, k, f32(0.99), 0, 1], 2),
        ("varnik reconstruction", "varnik_mex", [1, basis, eig, mean, coef, p, n, m, 0], 2),
        ("varnik reconstruction of the mean", "varnik_mex",
         [1, basis, eig, mean, np.zeros(p, f32), p, n, m, 1], 2),
        ("varnik projection", "varnik_mex", [2, basis, eig, mean, shape_in, p, n, m, 0], 3),
        ("varnik projection one output", "varnik_mex",
         [2, basis, eig, mean, shape_in, p, n, m, 1], 1),
        ("varnik mode 3", "varnik_mex", [3, shapes, n, m, k, f32(0.95), 0, 0], 4),
        ("varnik double mode", "varnik_mex", [np.float64(0), shapes, n, m, k, f32(0.95), 0, 0], 4),
        ("varnik no input", "varnik_mex", [], 1),
        ("varnik decomposition seven inputs", "varnik_mex", [0, shapes, n, m, k, f32(0.95), 0], 4),
        ("varnik decomposition five outputs", "varnik_mex",
         [0, shapes, n, m, k, f32(0.95), 0, 0], 5),
        ("varnik shapes of another count", "varnik_mex", [0, shapes, n, m, 5, f32(0.95), 0, 0], 4),
        ("varnik more modes than shapes", "varnik_mex", [0, shapes, n, m, k, f32(0.95), 7, 0], 4),
        ("varnik double shapes", "varnik_mex",
         [0, shapes.astype(float), n, m, k, f32(0.95), 0, 0], 4),
        ("varnik reconstruction short coefficients", "varnik_mex",
         [1, basis, eig, mean, coef[:p - 1], p, n, m, 0], 2),
        ("varnik projection four outputs", "varnik_mex",
         [2, basis, eig, mean, shape_in, p, n, m, 0], 4),
    ]


def _ostrel_inputs(rng, m=24, n=28, k=2):
    x, y = _grid(m, n)
    cx, cy = (n - 1) / 2, (m - 1) / 2
    image = f32(np.hypot(x - cx - 1.2, y - cy + 0.7) <= 7) + f32(0.1 * rng.standard_normal((m, n)))
    gy, gx = np.gradient(image.astype(float) * 50)
    edge = f32(1.0 / (1.0 + gx ** 2 + gy ** 2))
    mean = f32(7.5 - np.hypot(x - cx, y - cy))
    modes = np.zeros((m, n, k), f32, order="F")
    if k > 0:
        modes[:, :, 0] = f32((x - cx) / np.linalg.norm(x - cx))
    if k > 1:
        modes[:, :, 1] = f32((y - cy) / np.linalg.norm(y - cy))
    eig = f32([4.0, 1.0][:k])
    phi0 = f32(6 - np.hypot(x - cx + 1, y - cy - 1))
    pose0 = f32([cx + 1, cy + 1, 1.05, 0.05, 0.3, -0.2, 0])
    return dict(image=image, edge=edge, mean=mean, modes=modes, eig=eig, phi0=phi0, pose0=pose0,
                uin=np.full((m, n), 0.9, f32), uout=np.full((m, n), 0.1, f32),
                coef=np.zeros(k, f32))


def _ostrel_call(d, params, boundary, shape, region, pose=None, eig=None, modes=None, image=None):
    return [f32(params), d["phi0"], d["image"] if image is None else image, f32(boundary),
            d["edge"], f32(shape), d["pose0"] if pose is None else pose, d["coef"],
            d["modes"] if modes is None else modes, d["eig"] if eig is None else eig, d["mean"],
            f32(region), d["uin"], d["uout"]]


def _ostrel_cases(rng):
    d = _ostrel_inputs(rng)
    d0 = _ostrel_inputs(rng, k=0)
    full = _ostrel_call(d, [0, 6, 3, 0.3], [1, 1, 1], [1, 1, 0], [1, 0.5, 2, 0.2])
    sheared_pose = d["pose0"].copy()
    sheared_pose[6] = 0.05
    return [
        ("ostrel boundary only", "ostrel_mex",
         _ostrel_call(d, [0, 12, 4, 0.3], [1, 0.5, 1], [0, 1, 0], [0, 0.5, 1, 0.2]), 8),
        ("ostrel all forces", "ostrel_mex", full, 8),
        ("ostrel all forces, shearing", "ostrel_mex",
         _ostrel_call(d, [0, 5, 2, 0.3], [1, 1, 1], [1, 1, 1], [1, 0.5, 1, 0.2],
                      pose=sheared_pose), 8),
        ("ostrel shape only, no modes", "ostrel_mex",
         _ostrel_call(d0, [0, 5, 5, 0.3], [0, 1, 1], [1, 1, 0], [0, 0.5, 1, 0.2]), 4),
        ("ostrel region and shape quiet", "ostrel_mex",
         _ostrel_call(d, [1, 15, 5, 0.3], [0, 1, 1], [1, 1, 0], [1, 0.5, 3, 0.2]), 3),
        ("ostrel zero iterations", "ostrel_mex",
         _ostrel_call(d, [1, 0, 5, 0.3], [0, 1, 1], [0, 1, 0], [1, 0.5, 3, 0.2]), 7),
        ("ostrel no output asked", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [0, 1, 0], [0, 0.5, 3, 0.2]), 0),
        ("ostrel double image", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [0, 1, 0], [0, 0.5, 3, 0.2],
                      image=d["image"].astype(float)), 1),
        ("ostrel 2 x 2 image", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [0, 1, 0], [0, 0.5, 3, 0.2],
                      image=np.ones((2, 2), f32)), 1),
        ("ostrel scale 0", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [1, 1, 0], [0, 0.5, 3, 0.2],
                      pose=f32([10, 10, 0, 0, 0, 0, 0])), 1),
        ("ostrel shearing 2", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [1, 1, 2], [0, 0.5, 3, 0.2]), 1),
        ("ostrel infinite time step", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, np.inf], [1, 1, 1], [1, 1, 0], [0, 0.5, 3, 0.2]), 1),
        ("ostrel eigenvalues as a row", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [1, 1, 0], [0, 0.5, 3, 0.2],
                      eig=d["eig"].reshape(1, -1)), 1),
        ("ostrel modes of another size", "ostrel_mex",
         _ostrel_call(d, [1, 3, 5, 0.3], [1, 1, 1], [1, 1, 0], [0, 0.5, 3, 0.2],
                      modes=d["modes"][:, :-1, :]), 1),
        ("ostrel thirteen inputs", "ostrel_mex", full[:13], 1),
        ("ostrel nine outputs", "ostrel_mex", full, 9),
        ("ostrel observer ending the run", "ostrel_mex", full + [StopAt(3)], 8),
        ("ostrel observer never ending it", "ostrel_mex",
         _ostrel_call(d, [0, 4, 2, 0.3], [1, 1, 1], [0, 1, 0], [0, 0.5, 1, 0.2]) + [StopAt(99)],
         1),
        ("ostrel empty observer", "ostrel_mex", full + [np.zeros((0, 0), f32)], 2),
        ("ostrel observer of another class", "ostrel_mex", full + [f32(1)], 1),
    ]


class StopAt:
    """An observer ending the run after the given iteration: a Python callable here, a function
    handle in Octave."""

    def __init__(self, iteration):
        self.iteration = iteration

    def __call__(self, done, phi, pose, coef):
        return done >= self.iteration

    def octave(self):
        return "stop_at:%d" % self.iteration


def _cases():
    rng = np.random.default_rng(20261225)
    table = _dalum_cases(rng) + _varnik_cases(rng) + _ostrel_cases(rng)
    return [(label, name, [v if isinstance(v, StopAt) else _as_input(v) for v in inputs],
             nargout)
            for label, name, inputs, nargout in table]


_OCTAVE_RUNNER = r"""
function run_cases(in_file, out_dir)
  S = load(in_file);
  for k = 1:S.ncases
    name = S.(sprintf('name_%d', k));
    nin = double(S.(sprintf('nin_%d', k)));
    nout = double(S.(sprintf('nout_%d', k)));
    args = cell(1, nin);
    for j = 1:nin
      args{j} = S.(sprintf('in_%d_%d', k, j));
      if ischar (args{j}) && strncmp (args{j}, 'stop_at:', 8)
        args{j} = @(done, phi, pose, coef) done >= str2double (args{j}(9:end));
      end
    end
    out = cell(1, max(nout, 1));
    err = [];
    if nout > 0
      txt = evalc('try, [out{1:nout}] = feval(name, args{:}); catch err, end');
    else
      txt = evalc('try, feval(name, args{:}); catch err, end');
    end
    R = struct();
    for j = 1:nout
      R.(sprintf('out_%d', j)) = out{j};
    end
    save('-v7', sprintf('%s/out_%d.mat', out_dir, k), '-struct', 'R');
    write_text(sprintf('%s/text_%d.txt', out_dir, k), txt);
    if isempty(err)
      write_text(sprintf('%s/error_%d.txt', out_dir, k), '');
    else
      write_text(sprintf('%s/error_%d.txt', out_dir, k), [err.identifier "\n" err.message]);
    end
  end
end

function write_text(file, txt)
  fid = fopen(file, 'w');
  fwrite(fid, txt);
  fclose(fid);
end
"""


def _mask_times(text):
    return re.sub(r"-?\d+(\.\d+)?(\s*)sec", r"#\2sec", text).splitlines()


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    octave, mex_dir = octave_or_skip()
    work = tmp_path_factory.mktemp("octave_raw")
    cases = _cases()
    variables = {"ncases": np.int32(len(cases))}
    for k, (_, name, inputs, nargout) in enumerate(cases, start=1):
        variables["name_%d" % k] = name
        variables["nin_%d" % k] = np.int32(len(inputs))
        variables["nout_%d" % k] = np.int32(nargout)
        for j, a in enumerate(inputs, start=1):
            variables["in_%d_%d" % (k, j)] = a.octave() if isinstance(a, StopAt) else a
    scipy.io.savemat(str(work / "in.mat"), variables, oned_as="column")
    (work / "run_cases.m").write_text(_OCTAVE_RUNNER)
    subprocess.run([octave, "--norc", "--no-window-system", "--quiet", "--eval",
                    "addpath('%s'); addpath('%s'); run_cases('%s', '%s');"
                    % (mex_dir, work, work / "in.mat", work)],
                   check=True, timeout=600, cwd=str(work))
    results = {}
    for k, (label, _, _, nargout) in enumerate(cases, start=1):
        outputs = scipy.io.loadmat(str(work / ("out_%d.mat" % k)))
        error = (work / ("error_%d.txt" % k)).read_text()
        results[label] = dict(
            outputs=[outputs.get("out_%d" % j) for j in range(1, nargout + 1)],
            text=(work / ("text_%d.txt" % k)).read_text(),
            error=tuple(error.split("\n", 1)) if error else None)
    return results


@pytest.mark.parametrize("label,name,inputs,nargout", _cases(), ids=[c[0] for c in _cases()])
def test_raw_call_equals_the_octave_plugin(octave_results, label, name, inputs, nargout):
    expected = octave_results[label]
    function = {"dalum_mex": raw.dalum, "varnik_mex": raw.varnik, "ostrel_mex": raw.ostrel}[name]
    printed = io.StringIO()
    error = None
    with contextlib.redirect_stdout(printed):
        try:
            result = function(*inputs, nargout=nargout)
        except Exception as e:  # the comparison is the test
            error = e
    assert _mask_times(printed.getvalue()) == _mask_times(expected["text"])
    if expected["error"] is not None:
        assert error is not None, "Octave raised %s" % (expected["error"],)
        assert (error.identifier, str(error)) == expected["error"]
        return
    assert error is None, "Octave raised nothing, Python %r" % (error,)
    outputs = [] if nargout == 0 else [result] if nargout == 1 else list(result)
    assert len(outputs) == nargout
    for j, (ours, theirs) in enumerate(zip(outputs, expected["outputs"]), start=1):
        assert ours.flags["F_CONTIGUOUS"], "output %d" % j
        assert ours.dtype == theirs.dtype and ours.shape == theirs.shape, "output %d" % j
        assert ours.tobytes(order="F") == theirs.tobytes(order="F"), "output %d" % j
