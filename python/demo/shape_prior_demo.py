#!/usr/bin/env python3
"""Segment an occluded shape with a learnt shape prior, from training to pictures, in Python.

The Python version of demo/shape_prior_demo.m: the same scene (a family of bent ellipses, a new
member hidden in clutter, noise and under a dark bar), the same two segmentations (the boundary
force alone, then all three forces) and the same pictures, made with numpy and Pillow:

    results/python/segmentation.png  start (yellow), boundary force alone (red), all three
                                     forces (green: the contour, cyan: the fitted prior), the
                                     true outline dotted in white
    results/python/modes.png         the first modes at mean - 2 sd, mean, mean + 2 sd
    results/python/segmentation.gif  the contour and the prior during the full segmentation
    results/python/summary.txt       Dice, poses and times

Run it with Debian's python3 once the package is installed (tools/demo.sh does both):

    python3 python/demo/shape_prior_demo.py [outdir] [--size N] [--iterations K]

Read it top to bottom as a tutorial of the package: ShapeModel.fit, Pose, segment.
"""

import argparse
import concurrent.futures
import math
import os
import time

import numpy as np
from PIL import Image, ImageDraw

import ostrel


# ---- the scene ------------------------------------------------------------------------------

def shape_mask(x, y, aspect, bend, radius):
    """Inside of a bent ellipse at offsets (x, y) from its centre (x along the columns): aspect
    is long over short axis, bend the parabolic bending of the long axis, radius that of the disc
    of the same area. Area and centroid do not depend on aspect and bend."""
    u = x / radius
    v = y / radius
    ax = math.sqrt(aspect)
    ay = 1 / math.sqrt(aspect)
    w = v - bend * (u ** 2 - ax ** 2 / 4)
    return (u / ax) ** 2 + (w / ay) ** 2 <= 1


def centred_grid(m, n):
    """Column and row offsets of every pixel from the grid's centre ((N - 1) / 2, (M - 1) / 2)."""
    return np.meshgrid(np.arange(n) - (n - 1) / 2, np.arange(m) - (m - 1) / 2)


def training_masks(m, n, count, radius, rng):
    """Centred bent ellipses of one area, aspect and bending drawn at random."""
    x, y = centred_grid(m, n)
    aspects = 1.4 + 1.0 * rng.random(count)
    bends = -0.35 + 0.7 * rng.random(count)
    return [shape_mask(x, y, a, b, radius) for a, b in zip(aspects, bends)]


def test_image(m, n, truth, look, rng):
    """The shape placed by the truth's pose, a dark bar across one end, bright blobs clear of it,
    an uneven background and noise; grey levels 0..255. Returns the image, the whole shape's mask
    (bar included) and the bar's mask."""
    xs, ys = np.meshgrid(np.arange(n, dtype=float), np.arange(m, dtype=float))
    dx = xs - truth["center"][0]
    dy = ys - truth["center"][1]
    c, s = math.cos(truth["angle"]), math.sin(truth["angle"])
    qx = truth["scale"] * (c * dx + s * dy)
    qy = truth["scale"] * (-s * dx + c * dy)
    truth_mask = shape_mask(qx, qy, truth["aspect"], truth["bend"], truth["radius"])

    half_length = math.sqrt(truth["aspect"]) * truth["radius"] / truth["scale"]
    along = (c * dx + s * dy) / half_length
    across = (-s * dx + c * dy) / half_length
    bar = (along >= look["bar_from"]) & (along <= look["bar_from"] + look["bar_width"]) & \
        (np.abs(across) <= 1.2)

    # blobs of the object's grey, kept clear of the shape so that they only distract
    k = look["blob_clearance"]
    padded = np.pad(truth_mask, k)
    clear_zone = np.zeros_like(truth_mask)
    for oy in range(2 * k + 1):
        for ox in range(2 * k + 1):
            clear_zone |= padded[oy:oy + m, ox:ox + n]
    blobs = np.zeros_like(truth_mask)
    placed = 0
    while placed < look["blobs"]:
        r = look["blob_radius"] * (0.7 + 0.6 * rng.random())
        centre = (r + rng.random() * (n - 1 - 2 * r), r + rng.random() * (m - 1 - 2 * r))
        disc = (xs - centre[0]) ** 2 + (ys - centre[1]) ** 2 <= r ** 2
        if not (disc & clear_zone).any():
            blobs |= disc
            placed += 1

    img = look["background"] + look["ramp"] * xs / max(n - 1, 1)
    img[truth_mask | blobs] = look["object"]
    img[bar] = look["bar"]
    img = img + look["noise"] * rng.standard_normal((m, n))
    return np.clip(img, 0, 255), truth_mask, bar


# ---- pictures -------------------------------------------------------------------------------

COLOURS = {"yellow": (255, 255, 0), "red": (255, 38, 38), "green": (26, 242, 26),
           "cyan": (0, 230, 255), "white": (255, 255, 255)}


def picture(img, zoom):
    """An RGB picture (uint8) of a 0..255 grey image, enlarged zoom times."""
    grey = np.round(np.clip(img, 0, 255) / 255 * 249) / 249 * 255
    grey = np.kron(grey, np.ones((zoom, zoom))).astype(np.uint8)
    return np.repeat(grey[:, :, None], 3, axis=2)


def draw(pic, phi, colour, zoom, dotted=False):
    out = pic.copy()
    out[ostrel.imaging.contour_pixels(phi, zoom, dotted)] = COLOURS[colour]
    return out


def labelled(pic, text, height=18):
    """The picture under a white strip holding its label."""
    strip = Image.new("RGB", (pic.shape[1], height), COLOURS["white"])
    ImageDraw.Draw(strip).text((4, 3), text, fill=(0, 0, 0))
    return np.vstack([np.asarray(strip), pic])


def side_by_side(panels, gap):
    white = np.full((panels[0].shape[0], gap, 3), 255, np.uint8)
    row = [panels[0]]
    for p in panels[1:]:
        row += [white, p]
    return np.hstack(row)


def mode_sheet(model, zoom):
    """Rows: the first modes; columns: mean - 2 sd, mean, mean + 2 sd, each shape drawn filled
    with its outline, the central part of the grid."""
    m, n = model.mean.shape
    rows = slice(round(0.15 * m), m - round(0.15 * m))
    cols = slice(round(0.15 * n), n - round(0.15 * n))
    sheet = []
    for k in range(min(3, model.n_modes)):
        row = []
        for c in (-2, 0, 2):
            coefficients = np.zeros(model.n_modes)
            coefficients[k] = c * model.sigma[k]
            psi = model.reconstruct(coefficients)[rows, cols]
            pic = draw(picture(235 - 140 * (psi > 0), zoom), psi, "red", zoom)
            row.append(labelled(pic, "mode %d, %+d sd" % (k + 1, c) if c else "mode %d, mean"
                                % (k + 1)))
        sheet.append(side_by_side(row, 2 * zoom))
    return np.vstack(sheet)


# ---- the workflow ---------------------------------------------------------------------------

def main(outdir="results/python", n=128, iterations=500, chunk=25, seed=2026):
    m = n
    radius = 0.16 * n                  # radius of the disc of equal area: one size for all
    truth = dict(aspect=1.9, bend=0.22, radius=radius, center=(0.52 * n, 0.47 * n), scale=0.9,
                 angle=math.radians(25))
    look = dict(background=50, ramp=40, object=170, bar=25, noise=20, blobs=5,
                blob_radius=0.05 * n, blob_clearance=round(0.05 * n), bar_from=0.35,
                bar_width=0.4)
    zoom = 2
    os.makedirs(outdir, exist_ok=True)
    rng = np.random.default_rng(seed)
    times = {}

    # 1. Training set: binary masks of bent ellipses, centred and of one size (position, size and
    # angle are the pose's business, the model only learns the shape)
    t0 = time.perf_counter()
    masks = training_masks(m, n, 24, radius, rng)
    times["training"] = time.perf_counter() - t0
    print("[1/5] training set: %d shapes of %d x %d (%.2f s)" % (len(masks), m, n,
                                                                  times["training"]))

    # 2. Shape model: signed distance maps of the masks and their PCA; the masks are already
    # centred and of one size, so they are taken as they are (align=False)
    t0 = time.perf_counter()
    model = ostrel.ShapeModel.fit(masks, goodness=0.95, align=False)
    times["model"] = time.perf_counter() - t0
    print("[2/5] shape model: %d modes keep %.1f %% of the variance (%.2f s)"
          % (model.n_modes, 100 * model.share, times["model"]))

    # 3. Test image: an unseen member of the family, with blobs, a dark bar over one end, noise
    t0 = time.perf_counter()
    img, truth_mask, bar = test_image(m, n, truth, look, rng)
    times["image"] = time.perf_counter() - t0
    print("[3/5] test image: %.0f %% of the shape under a bar, %d blobs, noise %g (%.2f s)"
          % (100 * np.count_nonzero(truth_mask & bar) / np.count_nonzero(truth_mask),
             look["blobs"], look["noise"], times["image"]))

    # 4. Segmentation. The truth draws the model at 1 / 0.9 of its size turned by -25 degrees
    # on screen; the start misses the centre by a few pixels, the angle by 5 degrees and the
    # size by 10 %.
    start = ostrel.Pose(center=(truth["center"][0] + 4 * n / 128, truth["center"][1] - 3 * n / 128),
                        scale=1 / (truth["scale"] * 1.1), angle=-(25 - 5))
    common = dict(iterations=iterations, time_step=0.5, reinit_period=5, boundary_weight=1,
                  curvature_weight=1, attraction_weight=4, grey_scale=0.05, edge_sigma=2.5)
    t0 = time.perf_counter()
    boundary = ostrel.segment(img, model, start, shape_weight=0, region_weight=0, **common)
    times["boundary"] = time.perf_counter() - t0
    dice_boundary = ostrel.dice(boundary.mask, truth_mask)
    print("[4/5] boundary force alone: Dice %.3f (%.2f s)" % (dice_boundary, times["boundary"]))
    full_options = dict(common, shape_weight=1, shape_attraction=5, region_weight=1,
                        smoothness_weight=0.5, region_period=10, region_step=0.2)
    t0 = time.perf_counter()
    full = ostrel.segment(img, model, start, **full_options)
    times["full"] = time.perf_counter() - t0
    dice_full = ostrel.dice(full.mask, truth_mask)
    print("      all three forces:    Dice %.3f (%.2f s)" % (dice_full, times["full"]))

    # 5. Pictures and summary
    t0 = time.perf_counter()
    start_run = ostrel.segment(img, model, start, **dict(full_options, iterations=0))
    base = draw(picture(img, zoom), np.where(truth_mask, 0.5, -0.5), "white", zoom, dotted=True)
    panels = [labelled(draw(base, start_run.prior, "yellow", zoom), "start"),
              labelled(draw(base, boundary.phi, "red", zoom),
                       "boundary force alone, Dice %.3f" % dice_boundary),
              labelled(draw(draw(base, full.prior, "cyan", zoom), full.phi, "green", zoom),
                       "shape prior, Dice %.3f" % dice_full)]
    Image.fromarray(side_by_side(panels, 4 * zoom)).save(os.path.join(outdir, "segmentation.png"))
    if model.n_modes:
        Image.fromarray(mode_sheet(model, zoom)).save(os.path.join(outdir, "modes.png"))

    # the animation: a run of k iterations is the first k iterations of the longer run, so each
    # frame is the full segmentation's own state after k iterations
    # frame is the full segmentation's own state after k iterations; the runs share the cores
    # from Python threads (the work runs without the interpreter lock)
    with concurrent.futures.ThreadPoolExecutor() as pool:
        runs = pool.map(lambda k: ostrel.segment(img, model, start, n_threads=1,
                                                 **dict(full_options, iterations=k)),
                        range(0, iterations + 1, chunk))
        frames = [Image.fromarray(draw(draw(base, r.prior, "cyan", zoom), r.phi, "green", zoom))
                  for r in runs]
    frames[0].save(os.path.join(outdir, "segmentation.gif"), save_all=True,
                   append_images=frames[1:], duration=150, loop=0)
    times["pictures"] = time.perf_counter() - t0

    with open(os.path.join(outdir, "summary.txt"), "w") as f:
        f.write("Shape-prior segmentation demo (Python): %d x %d image, %d training shapes, "
                "%d iterations\n\n" % (n, n, len(masks), iterations))
        f.write("Shape model: %d modes, %.1f %% of the training variance\n\n"
                % (model.n_modes, 100 * model.share))
        f.write("Dice against the true shape (occluded part included)\n")
        f.write("  boundary force alone:  %.3f\n" % dice_boundary)
        f.write("  all three forces:      %.3f\n\n" % dice_full)
        f.write("Poses (0-based centre x, y; scale and angle of the model as drawn)\n")
        true_pose = ostrel.Pose(truth["center"], 1 / truth["scale"], -25)
        for label, p in (("start", start), ("final", full.pose), ("true", true_pose)):
            f.write("  %-6s centre (%7.2f, %7.2f)  scale %.4f  angle %7.2f deg\n"
                    % (label, p.center[0], p.center[1], p.scale, p.angle))
        f.write("\nTimes (s): training %.2f, model %.2f, image %.2f, boundary run %.2f, "
                "full run %.2f, pictures %.2f\n" % (times["training"], times["model"],
                                                   times["image"], times["boundary"],
                                                   times["full"], times["pictures"]))
    print("[5/5] pictures and summary written to %s (%.2f s)" % (outdir, times["pictures"]))
    return dict(dice_boundary=dice_boundary, dice_full=dice_full, model=model, full=full)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir", nargs="?", default="results/python")
    parser.add_argument("--size", type=int, default=128, help="rows and columns of the image")
    parser.add_argument("--iterations", type=int, default=500)
    args = parser.parse_args()
    main(args.outdir, args.size, args.iterations)
