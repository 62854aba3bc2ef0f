#!/usr/bin/env python3
"""Segment an occluded shape with a learnt shape prior, from training to pictures, in Python.

The Python version of demo/shape_prior_demo.m: the same scene (a family of bent ellipses on a
grid smaller than the image, a new member hidden in clutter, noise and under a dark bar), the
same two segmentations (the boundary force alone, then all three forces) and the same pictures,
made with numpy and Pillow (its random draws are numpy's, so shapes and noise differ a little):

    results/python/segmentation.png  start (yellow), boundary force alone (red), all three
                                     forces (green: the contour, cyan: the fitted prior), the
                                     true outline dotted in white
    results/python/modes.png         the first modes at mean - 2 sd, mean, mean + 2 sd
    results/python/segmentation.gif  the contour and the prior during the full segmentation
                                     (frames of the very run, kept by an output function)
    results/python/summary.txt       Dice, poses and times

Run it with Debian's python3 once the package is installed (tools/demo.sh does both):

    python3 python/demo/shape_prior_demo.py [outdir] [--size N] [--iterations K]

Read it top to bottom as a tutorial of the package: ShapeModel.fit, Pose, segment, overlay.
"""

import argparse
import math
import os
import time

import numpy as np
from PIL import Image, ImageDraw, ImageFont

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


def training_masks(m, n, count, radius, rng):
    """Bent ellipses of one area centred on an m x n grid, aspect and bending drawn at random."""
    x, y = np.meshgrid(np.arange(n) - (n - 1) / 2, np.arange(m) - (m - 1) / 2)
    aspects = 1.4 + 1.0 * rng.random(count)
    bends = -0.35 + 0.7 * rng.random(count)
    return [shape_mask(x, y, a, b, radius) for a, b in zip(aspects, bends)]


def test_image(m, n, truth, look, rng):
    """The shape placed by the truth's pose as the package places a model (its point u lands on
    center + scale * Rot(angle) * u), a dark bar across one end, bright blobs clear of it, an
    uneven background and noise; grey levels 0..255. Returns the image, the whole shape's mask
    (bar included) and the bar's mask."""
    xs, ys = np.meshgrid(np.arange(n, dtype=float), np.arange(m, dtype=float))
    dx = xs - truth["center"][0]
    dy = ys - truth["center"][1]
    a = math.radians(truth["angle"])
    # the shape's point of each pixel: u = Rot(-a) (p - center) / scale
    ux = (math.cos(a) * dx - math.sin(a) * dy) / truth["scale"]
    uy = (math.sin(a) * dx + math.cos(a) * dy) / truth["scale"]
    truth_mask = shape_mask(ux, uy, truth["aspect"], truth["bend"], truth["radius"])

    # the bar crosses the long axis at right angles, between bar_from and bar_from + bar_width
    # (fractions of the half-length) from the centre
    half_length = math.sqrt(truth["aspect"]) * truth["radius"]
    along = ux / half_length
    across = uy / half_length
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

    img = look["background"] + look["ramp"] * xs / max(n - 1, 1)   # uneven lighting
    img[truth_mask | blobs] = look["object"]
    img[bar] = look["bar"]
    img = img + look["noise"] * rng.standard_normal((m, n))
    return np.clip(img, 0, 255), truth_mask, bar


# ---- pictures -------------------------------------------------------------------------------

WHITE, YELLOW, RED = (1, 1, 1), (1, 1, 0), (1, 0.15, 0.15)
GREEN, CYAN = (0.1, 0.95, 0.1), (0, 0.9, 1)


def to_image(rgb):
    return Image.fromarray(np.uint8(np.round(np.clip(rgb, 0, 1) * 255)))


def label(rgb, text, colour, scale=1):
    """The picture with a line of text at its top-left corner, on a darkened box."""
    pic = to_image(rgb)
    font = ImageFont.load_default()
    draw = ImageDraw.Draw(pic)
    width = draw.textlength(text, font=font) * scale
    box = (2, 2, int(4 + width), 2 + 12 * scale)
    region = pic.crop(box)
    pic.paste(Image.eval(region, lambda v: v // 4), box)
    if scale == 1:
        draw.text((3, 3), text, fill=tuple(int(255 * c) for c in colour), font=font)
    else:
        small = Image.new("RGBA", (int(width / scale) + 2, 12), (0, 0, 0, 0))
        ImageDraw.Draw(small).text((1, 1), text, fill=tuple(int(255 * c) for c in colour) +
                                   (255,), font=font)
        big = small.resize((small.width * scale, small.height * scale), Image.NEAREST)
        pic.paste(big, (2, 2), big)
    return np.asarray(pic, dtype=np.float64) / 255


def side_by_side(panels, gap):
    white = np.ones((panels[0].shape[0], gap, 3))
    row = [panels[0]]
    for p in panels[1:]:
        row += [white, p]
    return np.hstack(row)


def mode_sheet(model, zoom):
    """Rows: the first modes; columns: mean - 2 sd, mean, mean + 2 sd, each shape filled with
    its outline, labelled; the middle of the model's grid."""
    m, n = model.mean.shape
    rows = slice(round(0.15 * m), m - round(0.15 * m))
    cols = slice(round(0.15 * n), n - round(0.15 * n))
    big = 2 * zoom
    sheet = []
    for k in range(min(3, model.n_modes)):
        row = []
        for c in (-2, 0, 2):
            psi = model.mean.astype(float) + c * float(model.sigma[k]) * model.modes[k]
            inside = psi[rows, cols] > 0
            pic = ostrel.overlay(0.92 - 0.55 * inside, [inside], [RED], zoom=big)
            text = "mode %d: mean" % (k + 1) if c == 0 else "mode %d: %+d sd" % (k + 1, c)
            row.append(label(pic, text, WHITE))
        sheet.append(side_by_side(row, 2 * zoom))
        sheet.append(np.ones((2 * zoom, sheet[-1].shape[1], 3)))
    if not sheet:
        inside = model.mean > 0
        return label(ostrel.overlay(0.92 - 0.55 * inside, [inside], [RED], zoom=big),
                     "mean (no modes)", WHITE)
    return np.vstack(sheet)


# ---- the workflow ---------------------------------------------------------------------------

def main(outdir="results/python", n=128, iterations=500, chunk=25, seed=2026):
    m = n
    grid = round(0.75 * n)           # the training masks' grid: smaller than the image, on purpose
    radius = 0.16 * grid             # radius of the disc of equal area: all masks have one size
    # the shape to find: an unseen member of the family, its centre at center (0-based x, y),
    # drawn scale times the model's size and turned by angle (degrees, counter-clockwise)
    truth = dict(aspect=1.9, bend=0.22, radius=radius, center=(0.52 * n, 0.47 * n), scale=1.5,
                 angle=-25.0)
    look = dict(background=50, ramp=40, object=170, bar=25, noise=20, blobs=5,
                blob_radius=0.05 * n, blob_clearance=round(0.05 * n), bar_from=0.35,
                bar_width=0.4)
    zoom = 2
    os.makedirs(outdir, exist_ok=True)
    rng = np.random.default_rng(seed)
    times = {}

    # 1. Training set and shape model: bent ellipses; ShapeModel.fit aligns them (centre of mass
    # to the grid's centre, area to the mean area), turns each into a signed distance map and
    # keeps the fewest PCA modes that hold 95 % of the variance. Your own masks may have any
    # sizes and positions.
    t0 = time.perf_counter()
    masks = training_masks(grid, grid, 24, radius, rng)
    model = ostrel.ShapeModel.fit(masks, goodness=0.95)
    times["model"] = time.perf_counter() - t0
    print("[1/5] shape model: %d masks of %d x %d, %d modes keep %.1f %% of the variance "
          "(%.2f s)" % (len(masks), grid, grid, model.n_modes, 100 * model.share,
                        times["model"]))

    # 2. Test image: an unseen member of the family, with blobs, a dark bar over one end and
    # noise, on an image larger than the model's grid (segment embeds the model into it)
    t0 = time.perf_counter()
    img, truth_mask, bar = test_image(m, n, truth, look, rng)
    times["image"] = time.perf_counter() - t0
    print("[2/5] test image: %d x %d, %.0f %% of the shape under a bar, %d blobs, noise %g "
          "(%.2f s)" % (m, n, 100 * np.count_nonzero(truth_mask & bar)
                        / np.count_nonzero(truth_mask), look["blobs"], look["noise"],
                        times["image"]))

    # 3. Start pose: the pose moves by small bounded steps, so it starts near the object, here a
    # few pixels, 5 degrees and 10 % off (pose_from_mask gives one from a rough mask)
    truth_pose = ostrel.Pose(truth["center"], scale=truth["scale"], angle=truth["angle"])
    start = ostrel.Pose((truth["center"][0] + 4 * n / 128, truth["center"][1] - 3 * n / 128),
                        scale=truth["scale"] * 1.1, angle=truth["angle"] + 5)
    print("[3/5] start pose: centre (%.1f, %.1f), scale %.2f, angle %.1f degrees"
          % (start.center + (start.scale, start.angle)))

    # 4. Segmentation: both runs start from the mean shape at the start pose. With the shape and
    # region weights 0 only the boundary force moves the contour: the edges stop it at the bar.
    t0 = time.perf_counter()
    boundary = ostrel.segment(img, model, start, iterations=iterations, shape_weight=0,
                              region_weight=0)
    times["boundary"] = time.perf_counter() - t0
    dice_boundary = ostrel.dice(boundary.mask, truth_mask)
    print("[4/5] boundary force alone: Dice %.3f (%.2f s)" % (dice_boundary, times["boundary"]))

    # With all three forces (segment's defaults) the region force fits the prior's pose and
    # modes to the two grey regions and the shape force pulls the contour to the prior, across
    # the bar. The output function keeps a frame every chunk steps; it leaves the result alone.
    frames = []

    def keep(state):
        if state.iteration % chunk == 0:
            frames.append(state)
        return False

    t0 = time.perf_counter()
    full = ostrel.segment(img, model, start, iterations=iterations, output_fcn=keep)
    times["full"] = time.perf_counter() - t0
    dice_full = ostrel.dice(full.mask, truth_mask)
    dice_prior = ostrel.dice(full.prior_mask, truth_mask)
    print("      all three forces:    Dice %.3f, shape prior %.3f (%.2f s)"
          % (dice_full, dice_prior, times["full"]))

    # 5. Pictures and summary; every panel shows the true outline, bar included, dotted in white
    t0 = time.perf_counter()
    start_mask = ostrel.segment(img, model, start, iterations=0).prior_mask

    def panel(masks, colours):
        return ostrel.overlay(img / 255, [truth_mask] + masks, [WHITE] + colours, zoom=zoom,
                              dotted=[True] + [False] * len(masks))

    boundary_text = "boundary force alone: Dice %.3f" if n >= 128 else "boundary alone: Dice %.3f"
    panels = [label(panel([start_mask], [YELLOW]), "start", YELLOW),
              label(panel([boundary.mask], [RED]), boundary_text % dice_boundary, RED),
              label(panel([full.prior_mask, full.mask], [CYAN, GREEN]),
                    "shape prior: Dice %.3f" % dice_full, GREEN)]
    to_image(side_by_side(panels, 4 * zoom)).save(os.path.join(outdir, "segmentation.png"))
    to_image(mode_sheet(model, zoom)).save(os.path.join(outdir, "modes.png"))

    # the animation: the kept frames of the full run, its contour (green) and its prior (cyan),
    # the prior of each frame rebuilt from the frame's pose and coefficients
    pictures = []
    for k in range(len(frames) + 1):
        if k == 0:
            phi_mask, prior_mask, text = start_mask, start_mask, "start"
        else:
            f = frames[k - 1]
            phi_mask = f.phi > 0
            prior_mask = ostrel.segment(img, model, f.pose, iterations=0,
                                        coefficients=f.coefficients).prior_mask
            text = "iteration %d" % f.iteration
        frame = ostrel.overlay(img / 255, [truth_mask, prior_mask, phi_mask],
                               [WHITE, CYAN, GREEN], zoom=zoom, dotted=[True, False, False])
        pictures.append(to_image(label(frame, text, WHITE)))
    pictures[0].save(os.path.join(outdir, "segmentation.gif"), save_all=True,
                     append_images=pictures[1:], duration=150, loop=0)
    times["pictures"] = time.perf_counter() - t0

    with open(os.path.join(outdir, "summary.txt"), "w") as f:
        f.write("Shape-prior segmentation demo (Python): %d x %d image, %d training masks of "
                "%d x %d, %d iterations\n\n" % (n, n, len(masks), grid, grid, iterations))
        f.write("Shape model: %d modes, %.1f %% of the training variance\n\n"
                % (model.n_modes, 100 * model.share))
        f.write("Dice against the true shape (occluded part included)\n")
        f.write("  boundary force alone:  %.3f\n" % dice_boundary)
        f.write("  all three forces:      %.3f (its shape prior: %.3f)\n\n"
                % (dice_full, dice_prior))
        f.write("Pose of the shape prior (centre 0-based column, row; angle counter-clockwise)\n")
        f.write("         centre x  centre y   scale  angle(deg)\n")
        for name, p in (("start", start), ("final", full.pose), ("true", truth_pose)):
            f.write("  %-6s %8.2f %9.2f %7.4f %11.2f\n"
                    % (name, p.center[0], p.center[1], p.scale, p.angle))
        f.write("\nTimes (s): model %.2f, image %.2f, boundary run %.2f, full run %.2f, "
                "pictures %.2f\n" % (times["model"], times["image"], times["boundary"],
                                     times["full"], times["pictures"]))
    print("[5/5] pictures and summary written to %s (%.2f s)" % (outdir, times["pictures"]))
    return dict(dice_boundary=dice_boundary, dice_full=dice_full, dice_prior=dice_prior,
                model=model, full=full, frames=len(frames))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("outdir", nargs="?", default="results/python")
    parser.add_argument("--size", type=int, default=128, help="rows and columns of the image")
    parser.add_argument("--iterations", type=int, default=500)
    args = parser.parse_args()
    main(args.outdir, args.size, args.iterations)
