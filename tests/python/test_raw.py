"""The raw layer and signed_distance in Python's terms: classes and shapes in and out, memory
order, printing through sys.stdout, the error mapping, the interpreter lock released during the
work, and an allocation failure surfacing as MemoryError."""

import os
import pickle
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import ostrel
from ostrel import raw

f32 = np.float32


def _phi(m=9, n=13):
    rows, cols = np.mgrid[0:m, 0:n]
    return f32(np.hypot(cols - 6.2, rows - 3.9) - 3.3)


def _ostrel_args(m=20, n=24, iterations=5, quiet=1):
    rows, cols = np.mgrid[0:m, 0:n]
    phi0 = f32(5 - np.hypot(cols - n / 2, rows - m / 2))
    image = f32(phi0 > 1)
    z = np.zeros((m, n), f32)
    return [f32([quiet, iterations, 5, 0.3]), phi0, image, f32([1, 1, 1]), np.ones((m, n), f32),
            f32([0, 1, 0]), f32([n / 2, m / 2, 1, 0, 0, 0, 0]), np.zeros(0, f32),
            np.zeros((m, n, 0), f32), np.zeros(0, f32), phi0, f32([0, 0.5, 1, 0.2]), z, z]


@pytest.mark.parametrize("call,identifier,builtin", [
    (lambda: raw.dalum(_phi().astype(float), f32(1), 0, 1), "dalum_mex:class", TypeError),
    (lambda: raw.dalum(_phi(), 1.0, 0, 1), "dalum_mex:class", TypeError),
    (lambda: raw.dalum(_phi(), f32(1), True, 1), "dalum_mex:class", TypeError),
    (lambda: raw.dalum(_phi(), f32(1), np.int64(0), 1), "dalum_mex:class", TypeError),
    (lambda: raw.dalum(_phi(), f32(1), 0), "dalum_mex:nargin", ValueError),
    (lambda: raw.dalum(_phi(), f32(1), 0, 1, nargout=2), "dalum_mex:nargout", ValueError),
    (lambda: raw.dalum(np.zeros((0, 3), f32), f32(1), 0, 1), "dalum_mex:size", ValueError),
    (lambda: raw.dalum(_phi(), f32(-2), 0, 1), "dalum_mex:value", ValueError),
    (lambda: raw.varnik(5), "varnik_mex:value", ValueError),
    (lambda: raw.varnik(0, np.zeros((3, 3, 2), f32), 3, 3, 2, f32(0.9), 3, 1),
     "varnik_mex:value", ValueError),
    (lambda: raw.ostrel(*_ostrel_args()[:-1]), "ostrel_mex:nargin", ValueError),
    (lambda: raw.ostrel(*_ostrel_args(), nargout=9), "ostrel_mex:nargout", ValueError),
    (lambda: raw.ostrel(*_ostrel_args(m=2)), "ostrel_mex:size", ValueError),
])
def test_plugin_errors_map_to_python_exceptions_with_their_identifier(call, identifier, builtin):
    with pytest.raises(builtin) as info:
        call()
    e = info.value
    assert isinstance(e, ostrel.Error)
    assert e.identifier == identifier
    assert str(e).startswith(identifier.split(":")[0] + ": ")
    again = pickle.loads(pickle.dumps(e))
    assert type(again) is type(e) and again.identifier == e.identifier and str(again) == str(e)


def test_memory_order_and_strides_do_not_change_the_result():
    phi = _phi(11, 17)
    expected = raw.dalum(np.asfortranarray(phi), f32(4), 1, 1)
    wide = np.zeros((22, 34), f32)
    wide[::2, ::2] = phi
    for variant in (np.ascontiguousarray(phi), wide[::2, ::2], np.asfortranarray(phi)):
        got = raw.dalum(variant, f32(4), 1, 1)
        assert got.tobytes(order="F") == expected.tobytes(order="F")


def test_outputs_have_the_octave_shapes_and_classes():
    rng = np.random.default_rng(1)
    shapes = f32(rng.standard_normal((6, 5, 4)))
    basis, eig, p, mean = raw.varnik(0, shapes, 5, 6, 4, f32(0.9), 2, 1)
    assert basis.shape == (6, 5, 2) and basis.dtype == f32 and basis.flags["F_CONTIGUOUS"]
    assert eig.shape == (2, 1) and p.shape == (1, 1) and p.dtype == np.int32 and p[0, 0] == 2
    assert mean.shape == (6, 5)
    shape, probability = raw.varnik(1, basis, eig, mean, np.zeros(2, f32), 2, 5, 6, 1)
    assert shape.shape == (6, 5) and probability.shape == (1, 1) and probability[0, 0] == 1
    out = raw.ostrel(*_ostrel_args(), nargout=8)
    assert [o.shape for o in out] == [(20, 24), (20, 24), (9, 1), (0, 1), (20, 24), (20, 24),
                                      (20, 24), (20, 24, 15)]
    assert all(o.dtype == f32 and o.flags["F_CONTIGUOUS"] for o in out)
    assert isinstance(raw.ostrel(*_ostrel_args(), nargout=1), np.ndarray)


def test_printed_text_goes_to_sys_stdout(capsys):
    raw.dalum(_phi(), f32(2), 0, 1)
    assert capsys.readouterr().out == ""
    raw.dalum(_phi(), f32(2), 0, 0)
    assert "Compute Signed Distance Function=" in capsys.readouterr().out
    raw.ostrel(*_ostrel_args(quiet=1), nargout=1)
    out = capsys.readouterr().out.splitlines()
    assert out[1].startswith("Computing Time Ostrel= ")
    assert out[2] == "# iterations= 5, Image size = 24 x 20."


def test_the_core_work_runs_without_the_interpreter_lock():
    # A counting thread that lets go of the lock by itself (a short sleep every 1000 counts) and
    # a switch interval too long to force a switch: the counter can run during the call only if
    # the call lets go of the lock, and the main thread holds it from the count read before the
    # call to the one after a call that keeps it.
    args = _ostrel_args(m=400, n=400, iterations=600)  # about half a second
    args[5] = f32([1, 1, 0])  # the shape force, towards the mean shape
    # in the order the plug-in reads them: no copy (numpy lets go of the lock while copying)
    args = [np.asfortranarray(a) for a in args]
    count = [0]
    stop = []

    def counter():
        while not stop:
            count[0] += 1
            if count[0] % 1000 == 0:
                time.sleep(0.0001)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    worker = threading.Thread(target=counter)
    try:
        worker.start()
        while count[0] == 0:
            time.sleep(0.001)
        import contextlib
        import io
        with contextlib.redirect_stdout(io.StringIO()):
            before = count[0]
            raw.ostrel(*args, nargout=1)
            during = count[0] - before
    finally:
        stop.append(True)
        worker.join()
        sys.setswitchinterval(interval)
    assert during > 1000


def test_an_array_the_host_cannot_obtain_raises_memory_error():
    script = r"""
import resource, numpy as np
from ostrel import raw
m = n = 1500
z = np.zeros((m, n), np.float32)
args = [np.float32([1, 1, 5, 0.3]), z, z, np.float32([1, 1, 1]), z, np.float32([0, 1, 0]),
        np.float32([1, 1, 1, 0, 0, 0, 0]), np.zeros(0, np.float32), np.zeros(0, np.float32),
        np.zeros(0, np.float32), z, np.float32([0, 0.5, 1, 0.2]), z, z]
size = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()
# room for a few grids, not for the fifteen planes of the eighth output
resource.setrlimit(resource.RLIMIT_AS, (size + 100 * 2**20, resource.RLIM_INFINITY))
try:
    raw.ostrel(*args, nargout=8)
except MemoryError as e:
    print(type(e).__name__, e.identifier)
"""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OSTREL_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=env, timeout=120)
    assert out.stdout.splitlines()[-1] == "OstrelMemoryError ostrel_mex:memory", out.stderr


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int16, np.uint8, np.int64])
def test_signed_distance_takes_any_real_dtype_as_dalum_does_single(dtype):
    phi = np.round(_phi() * 10)
    got = ostrel.signed_distance(phi.astype(dtype), band=5, steps=1)
    expected = raw.dalum(f32(phi.astype(dtype)), f32(5), 1, 1)
    assert got.dtype == f32 and got.shape == phi.shape
    assert got.tobytes() == np.ascontiguousarray(expected).tobytes()


def test_signed_distance_of_a_mask_and_a_straight_contour():
    mask = np.zeros((7, 12), bool)
    mask[:, :5] = True
    sdf = ostrel.signed_distance(mask)
    assert sdf.tobytes() == ostrel.signed_distance(np.where(mask, 1.0, -1.0)).tobytes()
    # a straight contour between columns 4 and 5: the same in every row, unit steps off it
    assert (sdf == sdf[:1, :]).all()
    assert np.allclose(np.diff(sdf[0, :5]), -1) and np.allclose(np.diff(sdf[0, 5:]), -1)
    assert np.array_equal(ostrel.signed_distance(mask, band=np.inf) > 0, mask)


@pytest.mark.parametrize("phi,kind", [
    (np.zeros((4, 4), complex), TypeError),
    (np.zeros((4, 4, 2)), ValueError),
    (np.array(["a"]), TypeError),
])
def test_signed_distance_refuses_what_it_cannot_read(phi, kind):
    with pytest.raises(kind) as info:
        ostrel.signed_distance(phi)
    assert info.value.identifier.startswith("ostrel:")


def test_an_observer_sees_the_run_as_shorter_runs_end():
    from conftest import observer_supported
    if not observer_supported():
        pytest.skip("the plug-in takes no observer")
    rows, cols = np.mgrid[0:30, 0:34]
    image = f32(np.hypot(cols - 18, rows - 14) <= 8)
    phi0 = f32(7 - np.hypot(cols - 16, rows - 15))
    mean = f32(8 - np.hypot(cols - 16.5, rows - 14.5))
    mode = f32((cols - 16.5) / np.linalg.norm(cols - 16.5))[:, :, None]
    z = np.zeros((30, 34), f32)

    def inputs(iterations):
        return [f32([1, iterations, 3, 0.3]), phi0, image, f32([1, 1, 1]),
                np.ones((30, 34), f32), f32([1, 1, 0]), f32([17.5, 15.5, 1.05, 0.05, 0.5, 0, 0]),
                f32([0.5]), np.asfortranarray(mode), f32([2.0]), mean, f32([1, 0.5, 2, 0.2]),
                z + f32(0.9), z + f32(0.1)]

    seen = []

    def observer(done, phi, pose, coef):
        seen.append((done, phi, pose, coef))
        return done == 7

    out = raw.ostrel(*inputs(20), observer, nargout=4)
    assert [s[0] for s in seen] == list(range(1, 8))
    shorter = raw.ostrel(*inputs(7), nargout=4)
    for a, b in zip(out, shorter):
        assert a.tobytes() == b.tobytes()
    for done, phi, pose, coef in seen:
        phi_k, _, pose_k, coef_k = raw.ostrel(*inputs(int(done)), nargout=4)
        assert phi.dtype == f32 and phi.shape == (30, 34) and phi.tobytes() == phi_k.tobytes()
        assert pose.shape == (7, 1) and pose.tobytes() == pose_k[:7].tobytes()
        assert coef.shape == (1, 1) and coef.tobytes() == coef_k.tobytes()


def test_calls_errors_and_observers_keep_no_memory():
    import resource

    def resident_mib():
        return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize() / 2 ** 20

    args = _ostrel_args(m=100, n=100, iterations=2)

    def failing(*a):
        raise KeyError("from the observer")

    def calls():
        raw.call("ostrel_mex", args, 8)
        raw.call("ostrel_mex", args[:-1], 8)
        raw.call("ostrel_mex", args + [lambda *a: False], 8)
        raw.call("ostrel_mex", args + [failing], 8)
        raw.call("dalum_mex", [args[1], f32(np.inf), 0, 1], 1)

    for _ in range(20):
        calls()
    before = resident_mib()
    for _ in range(300):
        calls()
    # each round hands over about 2 MiB of outputs: a leak would show hundreds of MiB
    assert resident_mib() - before < 20
