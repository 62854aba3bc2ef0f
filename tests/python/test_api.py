"""ShapeModel and Pose: training on masks, the model's shapes against numpy oracles, files and
pickles, the toolbox's pose conventions, and refusals with ostrel identifiers."""

import os
import pickle
import subprocess

import numpy as np
import pytest

import ostrel
from ostrel import Pose, ShapeModel, pose_from_box, pose_from_mask

from conftest import ellipse, octave_or_skip, training_masks


@pytest.fixture(scope="module")
def model():
    return ShapeModel.fit(training_masks())


def test_fit_gives_unit_modes_by_decreasing_variance(model):
    p = model.n_modes
    assert 1 <= p <= 7
    assert model.mean.shape == (40, 44) and model.mean.dtype == np.float32
    assert model.modes.shape == (p, 40, 44) and model.modes.dtype == np.float32
    assert model.eigenvalues.shape == (p,) and (np.diff(model.eigenvalues) <= 0).all()
    assert np.allclose(np.linalg.norm(model.modes.reshape(p, -1), axis=1), 1, atol=1e-3)
    assert np.array_equal(model.sigma, np.sqrt(model.eigenvalues.astype(float)).astype(np.float32))
    assert 0.95 <= model.share <= 1
    # a signed distance map of the centred ellipses, positive inside
    assert model.mean[20, 22] > 0 and model.mean[0, 0] < 0
    gy, gx = np.gradient(model.mean.astype(float))
    assert abs(np.median(np.hypot(gx, gy)[np.abs(model.mean) < 6]) - 1) < 0.05
    # the masks' centres, 0-based, and their size ratios
    assert np.allclose(model.alignment[:, :2], [21.5, 19.5])
    assert (model.alignment[:, 3] == 0).all()


def test_fit_options_fix_the_count_and_a_single_mask_gives_its_mean():
    masks = training_masks()
    assert ShapeModel.fit(masks, n_modes=2).n_modes == 2
    one = ShapeModel.fit(masks[:1])
    assert one.modes.shape == (0, 40, 44) and one.share == 1
    assert np.array_equal(one.reconstruct([]), one.mean)
    stacked = ShapeModel.fit(np.stack(masks).astype(np.uint8) * 7)
    fitted = ShapeModel.fit(masks)
    assert np.array_equal(stacked.mean, fitted.mean) and np.array_equal(stacked.modes, fitted.modes)


def test_fit_aligns_shifted_scaled_and_turned_masks():
    ref = ellipse((40, 48), (23.5, 19.5), (12, 8))
    turned = ellipse((70, 90), (49, 29), (18, 12), 30)
    m = ShapeModel.fit([ref, turned, ref], rotate=True, grid_shape=(40, 48))
    assert np.allclose(m.alignment[1, :2], [49, 29], atol=0.05)
    assert abs(m.alignment[1, 2] / m.alignment[0, 2] - 1.5) < 0.01
    assert abs(m.alignment[1, 3] - 30) < 1
    k = np.sqrt((2 * 12 * 8 + 18 * 12) / 3 / (12 * 8))
    expected = ellipse((40, 48), (23.5, 19.5), (12 * k, 8 * k))
    assert np.count_nonzero((m.mean > 0) != expected) < 0.06 * expected.sum()
    # without alignment the masks stay where they are
    plain = ShapeModel.fit([ref, ref], align=False)
    assert np.array_equal(plain.mean > 0, ref)


def test_reconstruct_project_and_probability_against_numpy(model):
    rng = np.random.default_rng(5)
    c = (rng.standard_normal(model.n_modes) * model.sigma).astype(np.float32)
    expected = model.mean.astype(float) + np.tensordot(c.astype(float), model.modes, axes=1)
    shape = model.reconstruct(c)
    assert shape.dtype == np.float32 and shape.shape == model.mean.shape
    assert np.allclose(shape, expected, atol=1e-4)
    coefficients, rebuilt, probability = model.project(expected)
    assert np.allclose(coefficients, c, atol=1e-3)
    assert np.allclose(rebuilt, expected, atol=1e-3)
    lam = model.eigenvalues.astype(float)
    on = lam > 0.001
    oracle = np.exp(-0.5 * np.sum(c[on].astype(float) ** 2 / lam[on]))
    assert abs(model.probability(c) - oracle) < 1e-5
    assert abs(probability - oracle) < 1e-3
    assert model.probability(np.zeros(model.n_modes)) == 1


def test_models_survive_files_and_pickles(model, tmp_path):
    model.save(tmp_path / "model.npz")
    for again in (ShapeModel.load(tmp_path / "model.npz"), pickle.loads(pickle.dumps(model))):
        for field in ("mean", "modes", "eigenvalues", "alignment"):
            assert np.array_equal(getattr(again, field), getattr(model, field))
        assert again.share == model.share


def test_from_octave_reads_a_saved_model_struct(tmp_path):
    octave, _ = octave_or_skip()
    script = ("[x, y] = meshgrid (1:6, 1:5); model = struct ('mean', 2 - hypot (x - 3.5, y - 3), "
              "'modes', cat (3, x / norm (x(:)), y / norm (y(:))), 'eigenvalues', [3; 1], "
              "'sigma', sqrt ([3; 1]), 'share', 0.9, 'gridSize', [5 6], "
              "'alignment', [3.5 3 1 0; 4 3 1.1 5]); save ('-v7', 'm.mat', 'model'); "
              "save ('-v7', 'fields.mat', '-struct', 'model');")
    subprocess.run([octave, "--norc", "--no-window-system", "--quiet", "--eval", script],
                   cwd=str(tmp_path), check=True, timeout=120)
    m = ShapeModel.from_octave(tmp_path / "m.mat")
    x, y = np.meshgrid(np.arange(1, 7.0), np.arange(1, 6.0))
    assert np.array_equal(m.mean, np.float32(2 - np.hypot(x - 3.5, y - 3)))
    assert np.array_equal(m.modes[1], np.float32(y / np.linalg.norm(y)))
    assert np.array_equal(m.eigenvalues, [3, 1]) and m.share == 0.9
    assert np.array_equal(m.alignment, [[2.5, 2, 1, 0], [3, 2, 1.1, 5]])
    fields = ShapeModel.from_octave(tmp_path / "fields.mat")
    for field in ("mean", "modes", "eigenvalues", "alignment"):
        assert np.array_equal(getattr(fields, field), getattr(m, field))


def test_fit_equals_the_octave_toolbox_bit_for_bit(tmp_path):
    octave, mex_dir = octave_or_skip()
    inst = os.path.join(os.environ.get("OSTREL_SOURCE_DIR", ""), "inst")
    if not os.path.isfile(os.path.join(inst, "ostrel_train.m")):
        pytest.skip("the Octave toolbox is not in this tree")
    import scipy.io
    masks = training_masks()[:5] + [ellipse((50, 60), (33.2, 20.7), (14, 8), 25)]
    scipy.io.savemat(str(tmp_path / "masks.mat"),
                     {"m%d" % k: m for k, m in enumerate(masks, start=1)})
    script = ("addpath ('%s'); addpath ('%s'); S = load ('masks.mat'); c = cell (1, %d); "
              "for k = 1:%d, c{k} = S.(sprintf ('m%%d', k)); end; "
              "model = ostrel_train (c, 'Rotate', true, 'Goodness', 0.9); "
              "save ('-v7', 'model.mat', 'model');" % (mex_dir, inst, len(masks), len(masks)))
    subprocess.run([octave, "--norc", "--no-window-system", "--quiet", "--eval", script],
                   cwd=str(tmp_path), check=True, timeout=300)
    theirs = ShapeModel.from_octave(tmp_path / "model.mat")
    ours = ShapeModel.fit(masks, rotate=True, goodness=0.9)
    for field in ("mean", "modes", "eigenvalues", "alignment"):
        assert np.array_equal(getattr(ours, field), getattr(theirs, field)), field
    assert ours.share == theirs.share


def test_pose_maps_the_model_centre_to_its_center_and_turns_counter_clockwise():
    pose = Pose(center=(30.0, 20.0), scale=2.0, angle=90.0)
    out = pose.transform([[5.5, 4.0], [6.5, 4.0]], grid_shape=(9, 12))
    assert np.allclose(out[0], [30, 20])
    # one step along +x of the model goes up the screen (towards smaller y), twice as long
    assert np.allclose(out[1], [30, 18])
    sheared = Pose(center=(0, 0), shear=0.5).transform([[5.5, 5.0]], grid_shape=(9, 12))
    assert np.allclose(sheared, [[0.5, 1.0]])
    assert pickle.loads(pickle.dumps(pose)) == pose


def test_pose_from_mask_finds_a_drawn_mean_shape(model):
    # the mean shape drawn at twice its size, turned by 40 degrees, centred at (119, 79)
    rows, cols = np.mgrid[0:150, 0:200]
    a = np.deg2rad(40)
    u = (cols - 119) / 2.0
    v = (rows - 79) / 2.0
    wx = np.cos(a) * u - np.sin(a) * v + 21.5
    wy = np.sin(a) * u + np.cos(a) * v + 19.5
    from scipy.ndimage import map_coordinates
    mask = map_coordinates(model.mean.astype(float), [wy, wx], order=1, cval=-1) > 0
    pose = pose_from_mask(model, mask)
    assert np.allclose(pose.center, (119, 79), atol=0.05)
    assert abs(pose.scale - 2) < 0.02
    assert abs(pose.angle - 40) < 0.5
    assert pose_from_mask(model, mask, angle=3).angle == 3


def test_pose_from_box_centres_and_scales(model):
    rows, cols = np.nonzero(model.mean > 0)
    box = (cols.min(), rows.min(), cols.max() - cols.min() + 1, rows.max() - rows.min() + 1)
    pose = pose_from_box(model, box)
    assert np.allclose(pose.center, (21.5, 19.5), atol=0.5) and pose.scale == 1
    assert pose_from_box(model, (9, 9, 20, 30)).center == (18.5, 23.5)


@pytest.mark.parametrize("call,kind,identifier", [
    (lambda: ShapeModel.fit([]), ValueError, "ostrel:size"),
    (lambda: ShapeModel.fit([np.zeros((5, 5))]), ValueError, "ostrel:value"),
    (lambda: ShapeModel.fit([np.ones((5, 5))], goodness=2), ValueError, "ostrel:value"),
    (lambda: ShapeModel.fit([np.ones((5, 5))], grid_shape=(2, 5)), ValueError, "ostrel:value"),
    (lambda: ShapeModel.fit([np.ones((5, 5))], n_modes=0.5), ValueError, "ostrel:value"),
    (lambda: ShapeModel.fit([np.array([["a"] * 4] * 4)]), TypeError, "ostrel:class"),
    (lambda: ShapeModel.fit([np.ones((2, 5))]), ValueError, "ostrel:size"),
    (lambda: Pose((1, 2), scale=0), ValueError, "ostrel:value"),
    (lambda: Pose((1, np.nan)), ValueError, "ostrel:value"),
    (lambda: Pose((1, 2, 3)), ValueError, "ostrel:size"),
    (lambda: pose_from_mask(ShapeModel(np.ones((3, 3)), np.zeros((0, 3, 3)), []),
                            np.zeros((4, 4))), ValueError, "ostrel:value"),
])
def test_refusals_carry_ostrel_identifiers(call, kind, identifier):
    with pytest.raises(kind) as info:
        call()
    assert info.value.identifier == identifier


def test_helpers_equal_the_octave_toolbox(tmp_path):
    octave, mex_dir = octave_or_skip()
    inst = os.path.join(os.environ.get("OSTREL_SOURCE_DIR", ""), "inst")
    if not os.path.isfile(os.path.join(inst, "ostrel_overlay.m")):
        pytest.skip("the Octave toolbox is not in this tree")
    import scipy.io
    rng = np.random.default_rng(11)
    img = np.uint8(rng.integers(0, 256, (23, 31)))
    grey = rng.random((23, 31)) * 300 - 20
    a = ellipse((23, 31), (14, 11), (9, 6), 20)
    b = ellipse((23, 31), (17, 10), (6, 8))
    scipy.io.savemat(str(tmp_path / "in.mat"), {"img": img, "grey": grey, "a": a, "b": b})
    script = ("addpath ('%s'); addpath ('%s'); load in.mat; a = logical (a); b = logical (b); "
              "o1 = ostrel_overlay (img, {a, b}); "
              "o2 = ostrel_overlay (grey, {a, b}, [0.2 0.4 0.6; 1 0 0], 'Zoom', 3, "
              "'Dotted', [true false]); g = ostrel_edge_indicator (grey, 1.7); "
              "g0 = ostrel_edge_indicator (img, 0); d = ostrel_dice (a, b); "
              "save ('-v7', 'out.mat', 'o1', 'o2', 'g', 'g0', 'd');" % (mex_dir, inst))
    subprocess.run([octave, "--norc", "--no-window-system", "--quiet", "--eval", script],
                   cwd=str(tmp_path), check=True, timeout=120)
    o = scipy.io.loadmat(str(tmp_path / "out.mat"))
    assert np.array_equal(ostrel.overlay(img, [a, b]), o["o1"])
    assert np.array_equal(ostrel.overlay(grey, [a, b], [(0.2, 0.4, 0.6), (1, 0, 0)], zoom=3,
                                         dotted=[True, False]), o["o2"])
    assert np.array_equal(ostrel.edge_indicator(grey, 1.7), o["g"])
    assert np.array_equal(ostrel.edge_indicator(img, 0), o["g0"])
    assert ostrel.dice(a, b) == o["d"][0, 0]
