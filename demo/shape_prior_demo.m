function summary = shape_prior_demo (outdir, n, overrides)
% SHAPE_PRIOR_DEMO  Segment an occluded shape with a learnt shape prior, from training to pictures.
%   shape_prior_demo () runs the whole workflow on a 128 x 128 image and writes its pictures and
%   a text summary into results/. shape_prior_demo (outdir, n) writes into outdir and works on an
%   n x n image (the sizes of the shapes follow n). summary = shape_prior_demo (...) also returns
%   the figures of merit: the Dice coefficient of each result, the poses and the stage times.
%
%   It needs the plug-ins dalum_mex, varnik_mex and ostrel_mex on the path (tools/demo.sh builds
%   them into build/release/mex and runs this function). Read it top to bottom as a tutorial:
%     1. train: binary shapes of one family -> signed distance maps (dalum_mex)
%     2. model: PCA of the maps -> mean, modes, eigenvalues (varnik_mex)
%     3. image: a new member of the family, hidden in clutter and partly occluded
%     4. segment: the boundary force alone, then all three forces (ostrel_mex)
%     5. pictures: the result figure, the model's modes, an animation, a summary
%   Conventions of the plug-ins: x is the column and y the row; a pixel (x, y), 0-based, is
%   element (y + 1, x + 1) of an array; pose centres are 1-based. The pose maps backwards: the
%   prior at pixel p is the model's shape at centre + T + s * R(angle) * (p - centre), with
%   R = [cos sin; -sin cos], so a scale s of 2 draws the model at half its size.

  if nargin < 1
    outdir = 'results';
  end
  if nargin < 2
    n = 128;
  end
  M = n;                          % rows of every image
  N = n;                          % columns

  % ---- Parameters ----------------------------------------------------------------------
  % Every field can be replaced through the third argument, e.g. struct ('iterations', 800).
  prm.seed = 2026;           % one seed makes the training set and the test image reproducible
  prm.nb_shapes = 24;        % training shapes (a model of K shapes has at most K - 1 modes)
  prm.radius = 0.16 * n;     % radius of the disk of equal area: all shapes have one size
  prm.goodness = 0.95;       % share of the training variance the chosen modes must keep
  prm.band = hypot (M, N);   % band half-width of dalum_mex: the diagonal covers the grid

  % the shape to find: an unseen member of the family, centred at center (0-based x, y),
  % drawn 1 / scale times the model's size and turned by angle (radians)
  prm.truth = struct ('aspect', 1.9, 'bend', 0.22, 'radius', prm.radius, ...
                      'center', [0.52, 0.47] * n, 'scale', 0.9, 'angle', 25 * pi / 180);
  % how it looks: grey levels of the background (rising by ramp from left to right), of the
  % shape and the blobs, of the occluding bar; noise; number, radius and least distance of
  % the distracting blobs; where the bar crosses the long axis, in half-lengths of the shape
  prm.look = struct ('background', 50, 'ramp', 40, 'object', 170, 'bar', 25, 'noise', 20, ...
                     'blobs', 5, 'blob_radius', 0.05 * n, 'blob_clearance', round (0.05 * n), ...
                     'bar_from', 0.35, 'bar_width', 0.4);
  prm.edge_sigma = 2.5;      % Gaussian smoothing (pixels) before the edge indicator

  prm.start_offset = [4, -3] * n / 128;  % the start pose misses the centre by these pixels,
  prm.start_angle = -5 * pi / 180;       % the angle by this much
  prm.start_scale = 1.1;                 % and the scale by this factor

  prm.iterations = 500;      % explicit time steps of each segmentation
  prm.time_step = 0.5;       % their length
  prm.reinit_period = 5;     % reset phi to a signed distance every this many steps
  prm.boundary = [1, 1, 4];  % boundary force: [weight, curvature part, edge attraction part]
  prm.shape = [1, 5, 0];     % shape force: [weight, pull of phi to the prior, shearing 0/1]
  prm.region = [1, 0.5, 10, 0.2];  % region force: [weight, smoothness of Uin and Uout,
                                   %   their update period, their smoothing step]
  prm.region_grey = 0.05;    % grey-level scale of the image the region force reads (step 4)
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

  % ---- 1. Training set -----------------------------------------------------------------
  % Binary masks of bent ellipses, all centred and of one size: position, size and angle are
  % the pose's business, the model only learns the shape. dalum_mex needs a sign change at the
  % outline, so each mask becomes +1 inside and -1 outside; the result is positive inside.
  t0 = tic ();
  masks = demo_training_shapes (M, N, prm.nb_shapes, prm.radius, prm.seed);
  sdf = zeros (M, N, prm.nb_shapes, 'single');
  for k = 1:prm.nb_shapes
    level_set = single (2 * masks(:, :, k) - 1);
    sdf(:, :, k) = dalum_mex (level_set, single (prm.band), int32 (0), int32 (1));
  end
  times.training = toc (t0);
  printf ('[1/5] training set: %d shapes of %d x %d made signed distance maps (%.2f s)\n', ...
          prm.nb_shapes, M, N, times.training);

  % ---- 2. Shape model ------------------------------------------------------------------
  % Mode 0 of varnik_mex: PCA of the stack. Asking for 0 modes lets it choose the fewest modes
  % whose eigenvalues reach the goodness. The eigenvalues are the variances along the modes,
  % so their sum over all modes is the mean squared distance of the maps from their mean.
  t0 = tic ();
  [modes, eigenvalues, nb_modes, mean_shape] = varnik_mex (int32 (0), sdf, int32 (N), int32 (M), ...
      int32 (prm.nb_shapes), single (prm.goodness), int32 (0), int32 (1));
  centred = reshape (double (sdf), M * N, prm.nb_shapes) - double (mean_shape(:));
  share = sum (double (eigenvalues)) / (sum (centred(:) .^ 2) / prm.nb_shapes);
  times.model = toc (t0);
  printf ('[2/5] shape model: %d modes keep %.1f %% of the variance (%.2f s)\n', ...
          nb_modes, 100 * share, times.model);

  % ---- 3. Test image -------------------------------------------------------------------
  % An unseen member of the family, placed by a known pose, with blobs, a dark bar over one end
  % and noise. The boundary force reads the edge indicator g: near 0 on edges, 1 on flat parts.
  t0 = tic ();
  [img, truth_mask, bar_mask] = demo_test_image (M, N, prm.truth, prm.look, prm.seed + 1);
  g = demo_edge_indicator (img, prm.edge_sigma);
  times.image = toc (t0);
  printf ('[3/5] test image: %.0f %% of the shape under a bar, %d blobs, noise %g (%.2f s)\n', ...
          100 * nnz (truth_mask & bar_mask) / nnz (truth_mask), ...
          prm.look.blobs, prm.look.noise, times.image);

  % ---- 4. Segmentation -----------------------------------------------------------------
  % The start pose puts the model's centre c0 (the grid's centre, where the training shapes
  % sit) at the guessed centre: with the pose centre at the guess, T = c0 - guess.
  c0 = [(N - 1) / 2, (M - 1) / 2];
  guess = prm.truth.center + prm.start_offset;
  % pose: [XCenter YCenter (1-based) Scale Angle Tx Ty Shearing]
  pose0 = [guess + 1, prm.truth.scale * prm.start_scale, prm.truth.angle + prm.start_angle, ...
           c0 - guess, 0];
  coef0 = zeros (nb_modes, 1);   % mode coefficients 0: start from the mean shape
  model = struct ('modes', modes, 'eigenvalues', eigenvalues, 'mean', mean_shape);

  % The region force grows with the square of the grey-level contrast, while each pose step is
  % bounded: with a contrast of about 100 grey levels every step hits its bound, the pose
  % dithers and stalls. The region force therefore reads the image scaled to a contrast of a
  % few grey levels; the boundary force reads only g, which keeps the 0..255 image's edges.
  img_region = prm.region_grey * img;

  % The prior at the start pose: a run of 0 iterations with the region weight on returns it.
  % Uin and Uout start as constants, the image's mean inside and outside that prior (started
  % from the image itself they would stay close to it and the region force would be noise).
  [~, prior0] = run_ostrel ([1, 0, prm.reinit_period, prm.time_step], zeros (M, N), img_region, ...
                            g, [0 0 0], [0 0 0], pose0, coef0, model, [1, prm.region(2:4)], ...
                            zeros (M, N), zeros (M, N));
  inside0 = prior0 > 0;
  uin0 = mean (img_region(inside0)) * ones (M, N);
  uout0 = mean (img_region(! inside0)) * ones (M, N);
  % Both runs start from the same contour: the zero level of the start prior.
  phi0 = prior0;

  % ostrel_mex takes 14 inputs (run_ostrel below passes them in this order, as single):
  %   [quiet, iterations, reinit period, time step], phi0, image, boundary weights, g,
  %   shape weights, pose0, coef0, modes, eigenvalues, mean, region weights, uin0, uout0.
  % A force is off when its weight is 0; the model's arrays are then not used. The boundary
  % run moves phi by the edges only and is stopped by the bar's edge.
  t0 = tic ();
  phi_boundary = run_ostrel ([1, prm.iterations, prm.reinit_period, prm.time_step], phi0, ...
                             img_region, g, prm.boundary, [0 0 0], pose0, coef0, model, ...
                             [0 0 1 0], uin0, uout0);
  times.boundary = toc (t0);
  dice_boundary = demo_dice (phi_boundary > 0, truth_mask);
  printf ('[4/5] boundary force alone: Dice %.3f (%.2f s)\n', dice_boundary, times.boundary);

  % With all three forces the region force fits the prior's pose and modes to the two grey
  % regions, and the shape force pulls phi towards the prior, across the bar.
  t0 = tic ();
  [phi_full, prior_full, pose_full] = run_ostrel ([1, prm.iterations, prm.reinit_period, ...
      prm.time_step], phi0, img_region, g, prm.boundary, prm.shape, pose0, coef0, model, ...
      prm.region, uin0, uout0);
  times.full = toc (t0);
  dice_full = demo_dice (phi_full > 0, truth_mask);
  printf ('      all three forces:    Dice %.3f (%.2f s)\n', dice_full, times.full);

  % ---- 5. Pictures and summary ---------------------------------------------------------
  t0 = tic ();
  [pic, map, colour] = demo_picture (img, prm.zoom);
  % every picture shows the true outline, bar included, dotted in white
  pic = demo_draw_contour (pic, double (truth_mask) - 0.5, colour.white, prm.zoom, true);
  panel_start = demo_draw_contour (pic, phi0, colour.yellow, prm.zoom);
  panel_boundary = demo_draw_contour (pic, phi_boundary, colour.red, prm.zoom);
  panel_full = demo_draw_contour (pic, prior_full, colour.cyan, prm.zoom);
  panel_full = demo_draw_contour (panel_full, phi_full, colour.green, prm.zoom);
  gap = colour.white * ones (M * prm.zoom, 4 * prm.zoom);
  figure_ind = [panel_start, gap, panel_boundary, gap, panel_full];
  imwrite (ind2rgb (figure_ind, map), fullfile (outdir, 'segmentation.png'));

  imwrite (ind2rgb (mode_sheet (model, nb_modes, prm.zoom), map), fullfile (outdir, 'modes.png'));

  % The animation re-runs the full segmentation in chunks; every call restarts its schedule
  % (reinitialisation, Uin/Uout updates), so the frames are close to, not equal to, the
  % uninterrupted run above, which gives the figure and the Dice.
  gif = fullfile (outdir, 'segmentation.gif');
  mode = 'overwrite';
  phi = phi0;
  pose = pose0;
  coef = coef0;
  uin = uin0;
  uout = uout0;
  prior = prior0;
  for done = 0:prm.chunk:prm.iterations
    frame = demo_draw_contour (pic, prior, colour.cyan, prm.zoom);
    frame = demo_draw_contour (frame, phi, colour.green, prm.zoom);
    % one frame per call: Octave 7 writes a 4-D indexed array as copies of its first frame
    imwrite (uint8 (frame - 1), map, gif, 'DelayTime', 0.15, 'LoopCount', Inf, 'WriteMode', mode);
    mode = 'append';
    if done + prm.chunk > prm.iterations
      break;
    end
    [phi, prior, pose, coef, ~, uin, uout] = run_ostrel ([1, prm.chunk, prm.reinit_period, ...
        prm.time_step], phi, img_region, g, prm.boundary, prm.shape, pose(1:7), coef, model, ...
        prm.region, uin, uout);
  end
  times.pictures = toc (t0);

  truth_pose = pose_in_frame (prm.truth, guess, c0);
  summary = struct ('dice_boundary', dice_boundary, 'dice_full', dice_full, ...
                    'nb_modes', double (nb_modes), 'share', share, ...
                    'pose_full', double (pose_full(1:7)'), 'pose_true', truth_pose, ...
                    'pose_start', pose0, 'times', times);
  write_summary (fullfile (outdir, 'summary.txt'), summary, n, prm.nb_shapes, prm.iterations);
  printf ('[5/5] pictures and summary written to %s (%.2f s)\n', outdir, times.pictures);
end

function [phi, prior, pose, coef, approx, uin, uout] = run_ostrel (params, phi0, img, g, ...
    boundary, shape, pose0, coef0, model, region, uin0, uout0)
% One call of ostrel_mex with every input made single. iQuiet (params(1)) = 1 silences the
% progress lines; the two computing-time lines are always printed, so evalc keeps them off
% the console.
  s = @(a) single (a);
  [~, phi, prior, pose, coef, approx, uin, uout] = evalc_ostrel (s (params), s (phi0), s (img), ...
      s (boundary), s (g), s (shape), s (pose0), s (coef0), model.modes, model.eigenvalues, ...
      model.mean, s (region), s (uin0), s (uout0));
  phi = double (phi);
  prior = double (prior);
  pose = double (pose);
  coef = double (coef);
  uin = double (uin);
  uout = double (uout);
end

function [text, varargout] = evalc_ostrel (varargin)
  args = varargin;
  text = evalc ('[varargout{1:7}] = ostrel_mex (args{:});');
end

function sheet = mode_sheet (model, nb_modes, zoom)
% Rows: the first modes; columns: mean - 2 sd, mean, mean + 2 sd. Each shape is rebuilt with
% mode 1 of varnik_mex (reconstruction from coefficients) and drawn filled, with its outline.
  [M, N] = size (model.mean);
  shown = min (3, nb_modes);
  keep_rows = round (0.15 * M) + 1:M - round (0.15 * M);   % the shapes stay in the central part
  keep_cols = round (0.15 * N) + 1:N - round (0.15 * N);
  sheet = [];
  for k = 1:shown
    row = [];
    for c = [-2, 0, 2]
      coef = zeros (nb_modes, 1, 'single');
      coef(k) = c * sqrt (model.eigenvalues(k));
      psi = varnik_mex (int32 (1), model.modes, model.eigenvalues, model.mean, coef, ...
                        int32 (nb_modes), int32 (N), int32 (M), int32 (1));
      psi = double (psi(keep_rows, keep_cols));
      [pic, ~, colour] = demo_picture (235 - 140 * (psi > 0), zoom);
      pic = demo_draw_contour (pic, psi, colour.red, zoom);
      row = [row, pic, colour.white * ones(size (pic, 1), 2 * zoom)];
    end
    sheet = [sheet; row; colour.white * ones(2 * zoom, size (row, 2))];
  end
end

function pose = pose_in_frame (truth, guess, c0)
% The true pose written for the run's pose centre (the guess): the same backward mapping
% c0 + s * R * (p - center) as the test image, so T = c0 - guess + s * R * (guess - center).
  c = cos (truth.angle);
  s = sin (truth.angle);
  R = [c, s; -s, c];
  T = c0' - guess' + truth.scale * R * (guess' - truth.center');
  pose = [guess + 1, truth.scale, truth.angle, T', 0];
end

function centre = object_centre (pose, c0)
% Where a pose puts the model's centre c0 in the image (0-based): the p with
% pose centre + T + s * R * (p - pose centre) = c0.
  xc = pose(1:2)' - 1;
  c = cos (pose(4));
  s = sin (pose(4));
  R = [c, s; -s, c];
  centre = (xc + (pose(3) * R) \ (c0' - xc - pose(5:6)'))';
end

function write_summary (file, r, n, nb_shapes, iterations)
  fid = fopen (file, 'w');
  fprintf (fid, 'Shape-prior segmentation demo: %d x %d image, %d training shapes, ', ...
           n, n, nb_shapes);
  fprintf (fid, '%d iterations\n\n', iterations);
  fprintf (fid, 'Shape model: %d modes, %.1f %% of the training variance\n\n', ...
           r.nb_modes, 100 * r.share);
  fprintf (fid, 'Dice against the true shape (occluded part included)\n');
  fprintf (fid, '  boundary force alone:  %.3f\n', r.dice_boundary);
  fprintf (fid, '  all three forces:      %.3f\n\n', r.dice_full);
  fprintf (fid, 'Pose, and the shape centre it implies (1-based column, row)\n');
  fprintf (fid, ['         XCenter YCenter   Scale  Angle(deg)     Tx      Ty', ...
                 '   centre x  centre y\n']);
  c0 = [(n - 1) / 2, (n - 1) / 2];
  rows = {'start', r.pose_start; 'final', r.pose_full; 'true', r.pose_true};
  for k = 1:size (rows, 1)
    p = rows{k, 2};
    fprintf (fid, '  %-6s %7.2f %7.2f %7.4f %11.2f %7.2f %7.2f %10.2f %9.2f\n', rows{k, 1}, ...
             p(1), p(2), p(3), p(4) * 180 / pi, p(5), p(6), object_centre (p, c0) + 1);
  end
  t = r.times;
  fprintf (fid, '\nTimes (s): training %.2f, model %.2f, image %.2f, ', ...
           t.training, t.model, t.image);
  fprintf (fid, 'boundary run %.2f, full run %.2f, pictures %.2f\n', ...
           t.boundary, t.full, t.pictures);
  fclose (fid);
end
