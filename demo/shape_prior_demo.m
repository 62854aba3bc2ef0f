function summary = shape_prior_demo (outdir, n, overrides)
% SHAPE_PRIOR_DEMO  Segment an occluded shape with a learnt shape prior, from training to pictures.
%   shape_prior_demo () runs the whole workflow on a 128 x 128 image and writes its pictures and
%   a text summary into results/. shape_prior_demo (outdir, n) writes into outdir and works on an
%   n x n image (the sizes of the shapes follow n). summary = shape_prior_demo (...) also returns
%   the figures of merit: the Dice coefficient of each result, the poses and the stage times.
%   shape_prior_demo (outdir, n, overrides) replaces parameters of the list below, e.g.
%   struct ('iterations', 800).
%
%   It needs the ostrel toolbox: after pkg install of the package, pkg load ostrel; in the
%   source tree, the folders inst/ (the toolbox) and build/release/mex (the plug-ins) on the path
%   (tools/demo.sh does that). Read it top to bottom as a tutorial:
%     1. train: binary masks of one shape family -> a shape model (ostrel_train)
%     2. image: a new member of the family, larger than the model's grid, in clutter, noise and
%        partly hidden behind a bar
%     3. start: a pose that places the model near the object (ostrel_pose)
%     4. segment: the boundary force alone, then all three forces (ostrel_segment)
%     5. pictures: the result figure, the model's modes, an animation, a summary
%   Conventions: x is the column and y the row, both 1-based; a pose maps the model's point u
%   to center + scale * Rot(angle) * (u - c0), c0 the centre of the model's grid, angle in
%   degrees counter-clockwise on screen (see help ostrel_pose).

  if nargin < 1
    outdir = 'results';
  end
  if nargin < 2
    n = 128;
  end
  M = n;                          % rows of the image
  N = n;                          % columns

  % ---- Parameters ----------------------------------------------------------------------
  prm.seed = 2026;           % one seed makes the training set and the test image reproducible
  prm.nb_shapes = 24;        % training masks (a model of K masks has at most K - 1 modes)
  prm.grid = round (0.75 * n);  % the training masks' grid: smaller than the image, on purpose
  prm.radius = 0.16 * prm.grid; % radius of the disk of equal area: all masks have one size
  prm.goodness = 0.95;       % share of the training variance the chosen modes must keep

  % the shape to find: an unseen member of the family, its centre at center (1-based x, y),
  % drawn scale times the model's size and turned by angle (degrees, counter-clockwise)
  prm.truth = struct ('aspect', 1.9, 'bend', 0.22, 'radius', prm.radius, ...
                      'center', [0.52, 0.47] * n + 1, 'scale', 1.5, 'angle', -25);
  % how it looks: grey levels of the background (rising by ramp from left to right), of the
  % shape and the blobs, of the occluding bar; noise; number, radius and least distance of
  % the distracting blobs; where the bar crosses the long axis, in half-lengths of the shape
  prm.look = struct ('background', 50, 'ramp', 40, 'object', 170, 'bar', 25, 'noise', 20, ...
                     'blobs', 5, 'blob_radius', 0.05 * n, 'blob_clearance', round (0.05 * n), ...
                     'bar_from', 0.35, 'bar_width', 0.4);

  prm.start_offset = [4, -3] * n / 128;  % the start pose misses the centre by these pixels,
  prm.start_angle = 5;                   % the angle by this many degrees
  prm.start_scale = 1.1;                 % and the size by this factor

  prm.iterations = 500;      % time steps of each segmentation (ostrel_segment's default: 400)
  prm.chunk = 25;            % iterations per frame of the animation
  prm.zoom = 2;              % pictures are this many times larger than the image
  if nargin >= 3
    for name = fieldnames (overrides)'
      prm.(name{1}) = overrides.(name{1});
    end
  end

  if ! exist (outdir, 'dir')
    mkdir (outdir);
  end
  times = struct ();

  % ---- 1. Training set and shape model -------------------------------------------------
  % Binary masks of bent ellipses. ostrel_train aligns them (centre of mass to the grid's
  % centre, area to the mean area), turns each into a signed distance map and keeps the
  % fewest PCA modes that hold prm.goodness of the variance. Your own masks may have any sizes
  % and positions: pass them as a cell array.
  t0 = tic ();
  masks = demo_training_shapes (prm.grid, prm.grid, prm.nb_shapes, prm.radius, prm.seed);
  model = ostrel_train (masks, 'Goodness', prm.goodness);
  nb_modes = numel (model.eigenvalues);
  times.model = toc (t0);
  printf ('[1/5] shape model: %d masks of %d x %d, %d modes keep %.1f %% of the variance (%.2f s)\n', ...
          prm.nb_shapes, prm.grid, prm.grid, nb_modes, 100 * model.share, times.model);

  % ---- 2. Test image -------------------------------------------------------------------
  % An unseen member of the family with blobs, a dark bar over one end and noise, on an image
  % larger than the model's grid: ostrel_segment embeds the model into the image's grid.
  t0 = tic ();
  [img, truth_mask, bar_mask] = demo_test_image (M, N, prm.truth, prm.look, prm.seed + 1);
  times.image = toc (t0);
  printf ('[2/5] test image: %d x %d, %.0f %% of the shape under a bar, %d blobs, noise %g (%.2f s)\n', ...
          M, N, 100 * nnz (truth_mask & bar_mask) / nnz (truth_mask), ...
          prm.look.blobs, prm.look.noise, times.image);

  % ---- 3. Start pose -------------------------------------------------------------------
  % The pose moves by small bounded steps, so it has to start near the object: here a few
  % pixels, degrees and 10 % off. ostrel_pose also takes a rough mask ('FromMask') or a box.
  truth_pose = ostrel_pose (model, 'Center', prm.truth.center, 'Scale', prm.truth.scale, ...
                            'Angle', prm.truth.angle);
  start = ostrel_pose (model, 'Center', prm.truth.center + prm.start_offset, ...
                       'Scale', prm.truth.scale * prm.start_scale, ...
                       'Angle', prm.truth.angle + prm.start_angle);
  printf ('[3/5] start pose: centre (%.1f, %.1f), scale %.2f, angle %.1f degrees\n', ...
          start.center, start.scale, start.angle);

  % ---- 4. Segmentation -----------------------------------------------------------------
  % Both runs start from the mean shape at the start pose. With the shape and region weights
  % 0, only the boundary force moves the contour: the edges stop it at the bar.
  t0 = tic ();
  boundary = ostrel_segment (img, model, start, 'Iterations', prm.iterations, ...
                             'ShapeWeight', 0, 'RegionWeight', 0);
  times.boundary = toc (t0);
  dice_boundary = ostrel_dice (boundary.mask, truth_mask);
  printf ('[4/5] boundary force alone: Dice %.3f (%.2f s)\n', dice_boundary, times.boundary);

  % With all three forces (ostrel_segment's defaults) the region force fits the prior's pose
  % and modes to the two grey regions, and the shape force pulls the contour to the prior,
  % across the bar. The output function keeps a frame every prm.chunk steps for the animation;
  % it does not change the result.
  frames = struct ('phi', {}, 'pose', {}, 'coefficients', {});
  keep = @(s) keep_frame (s, prm.chunk);
  keep_frame ('reset');
  t0 = tic ();
  full = ostrel_segment (img, model, start, 'Iterations', prm.iterations, 'OutputFcn', keep);
  times.full = toc (t0);
  frames = keep_frame ('take');
  dice_full = ostrel_dice (full.mask, truth_mask);
  dice_prior = ostrel_dice (full.priorMask, truth_mask);
  printf ('      all three forces:    Dice %.3f, shape prior %.3f (%.2f s)\n', dice_full, ...
          dice_prior, times.full);

  % ---- 5. Pictures and summary ---------------------------------------------------------
  t0 = tic ();
  z = prm.zoom;
  white = [1 1 1];
  yellow = [1 1 0];
  red = [1 0.15 0.15];
  green = [0.1 0.95 0.1];
  cyan = [0 0.9 1];
  start_mask = ostrel_segment (img, model, start, 'Iterations', 0).priorMask;
  % every panel shows the true outline, bar included, dotted in white
  panel = @(masks, colours) ostrel_overlay (img, [{truth_mask}, masks], [white; colours], ...
                                            'Zoom', z, 'Dotted', [true, false(1, numel (masks))]);
  if n >= 128
    boundary_label = 'boundary force alone: Dice %.3f';
  else
    boundary_label = 'boundary alone: Dice %.3f';
  end
  p1 = demo_label (panel ({start_mask}, yellow), 'start', 3, 3, yellow);
  p2 = demo_label (panel ({boundary.mask}, red), sprintf (boundary_label, dice_boundary), ...
                   3, 3, red);
  p3 = demo_label (panel ({full.priorMask, full.mask}, [cyan; green]), ...
                   sprintf ('shape prior: Dice %.3f', dice_full), 3, 3, green);
  gap = ones (M * z, 4 * z, 3);
  imwrite ([p1, gap, p2, gap, p3], fullfile (outdir, 'segmentation.png'));
  imwrite (mode_sheet (model, z), fullfile (outdir, 'modes.png'));

  % The animation: the kept frames of the full run, its contour (green) and its prior (cyan),
  % the prior of each frame rebuilt from the frame's pose and coefficients.
  gif = fullfile (outdir, 'segmentation.gif');
  mode = 'overwrite';
  for k = 0:numel (frames)
    if k == 0
      phi_mask = start_mask;
      prior_mask = start_mask;
      label = 'start';
    else
      f = frames(k);
      phi_mask = f.phi > 0;
      prior_mask = ostrel_segment (img, model, f.pose, 'Iterations', 0, ...
                                   'Coefficients', f.coefficients).priorMask;
      label = sprintf ('iteration %d', f.iteration);
    end
    frame = ostrel_overlay (img, {truth_mask, prior_mask, phi_mask}, [white; cyan; green], ...
                            'Zoom', z, 'Dotted', [true false false]);
    frame = demo_label (frame, label, 3, 3, white);
    imwrite (frame, gif, 'DelayTime', 0.15, 'LoopCount', Inf, 'WriteMode', mode);
    mode = 'append';
  end
  times.pictures = toc (t0);

  summary = struct ('dice_boundary', dice_boundary, 'dice_full', dice_full, ...
                    'dice_prior', dice_prior, 'nb_modes', nb_modes, 'share', model.share, ...
                    'pose_full', full.pose, 'pose_true', truth_pose, 'pose_start', start, ...
                    'times', times);
  write_summary (fullfile (outdir, 'summary.txt'), summary, n, prm);
  printf ('[5/5] pictures and summary written to %s (%.2f s)\n', outdir, times.pictures);
end

function out = keep_frame (s, chunk)
% The output function of the full run: keeps phi, the pose and the coefficients every chunk
% steps; returns false (never ends the run). keep_frame ('reset') and keep_frame ('take')
% start and hand over the list.
  persistent frames
  if ischar (s)
    out = frames;
    frames = struct ('iteration', {}, 'phi', {}, 'pose', {}, 'coefficients', {});
    return;
  end
  if mod (s.iteration, chunk) == 0
    frames(end + 1) = s;
  end
  out = false;
end

function sheet = mode_sheet (model, z)
% Rows: the first modes; columns: mean - 2 sd, mean, mean + 2 sd, each shape filled with its
% outline, labelled. A shape is the model's mean plus c times the mode.
  [M, N] = size (model.mean);
  shown = min (3, numel (model.eigenvalues));
  keep_rows = round (0.15 * M) + 1:M - round (0.15 * M);   % the shapes stay in the middle
  keep_cols = round (0.15 * N) + 1:N - round (0.15 * N);
  big = 2 * z;
  sheet = [];
  for k = 1:shown
    row = [];
    for c = [-2, 0, 2]
      psi = model.mean + c * model.sigma(k) * model.modes(:, :, k);
      inside = psi(keep_rows, keep_cols) > 0;
      pic = ostrel_overlay (0.92 - 0.55 * inside, {inside}, [1 0.15 0.15], 'Zoom', big);
      if c == 0
        label = sprintf ('mode %d: mean', k);
      else
        label = sprintf ('mode %d: %+d sd', k, c);
      end
      pic = demo_label (pic, label, 2, 2, [1 1 1], 1);
      row = [row, pic, ones(rows (pic), 2 * z, 3)];
    end
    sheet = [sheet; row; ones(2 * z, columns (row), 3)];
  end
  if isempty (sheet)
    sheet = ostrel_overlay (0.92 - 0.55 * (model.mean > 0), {model.mean > 0}, [1 0.15 0.15], ...
                            'Zoom', big);
    sheet = demo_label (sheet, 'mean (no modes)', 2, 2, [1 1 1], 1);
  end
end

function write_summary (file, r, n, prm)
  fid = fopen (file, 'w');
  fprintf (fid, 'Shape-prior segmentation demo: %d x %d image, %d training masks of %d x %d, ', ...
           n, n, prm.nb_shapes, prm.grid, prm.grid);
  fprintf (fid, '%d iterations\n\n', prm.iterations);
  fprintf (fid, 'Shape model: %d modes, %.1f %% of the training variance\n\n', ...
           r.nb_modes, 100 * r.share);
  fprintf (fid, 'Dice against the true shape (occluded part included)\n');
  fprintf (fid, '  boundary force alone:  %.3f\n', r.dice_boundary);
  fprintf (fid, '  all three forces:      %.3f (its shape prior: %.3f)\n\n', r.dice_full, ...
           r.dice_prior);
  fprintf (fid, 'Pose of the shape prior (centre 1-based column, row; angle counter-clockwise)\n');
  fprintf (fid, '         centre x  centre y   scale  angle(deg)\n');
  rows = {'start', r.pose_start; 'final', r.pose_full; 'true', r.pose_true};
  for k = 1:size (rows, 1)
    p = rows{k, 2};
    fprintf (fid, '  %-6s %8.2f %9.2f %7.4f %11.2f\n', rows{k, 1}, p.center, p.scale, p.angle);
  end
  t = r.times;
  fprintf (fid, '\nTimes (s): model %.2f, image %.2f, boundary run %.2f, full run %.2f, ', ...
           t.model, t.image, t.boundary, t.full);
  fprintf (fid, 'pictures %.2f\n', t.pictures);
  fclose (fid);
end
