function res = ostrel_segment (img, model, pose, varargin)
% OSTREL_SEGMENT  Segments one object in an image with a level-set contour and a shape prior.
%
%   res = ostrel_segment (image, model, pose)
%   res = ostrel_segment (image, model, pose, 'Name', value, ...)
%
%   image is grey (M x N, at least 3 x 3) or RGB (M x N x 3, turned to grey), of any real
%   numeric or logical class. model is a shape model of ostrel_train, of any grid size: its
%   mean and modes are embedded into the image's grid, centre on centre (a model grid larger
%   than the image is cropped, with the warning ostrel:crop when that cuts the mean shape;
%   beyond the model's grid the mean continues as the distance to its shape, and the modes
%   repeat their border values).
%   pose places the model (a struct of ostrel_pose): the start contour is the mean shape at
%   that pose. The pose moves by small bounded steps and the fit is a local search: start
%   within a few pixels and degrees of the object, and rather too large than too small (a
%   start that covers the object's visible part finds a hidden part more often).
%
%   Three forces move the contour: the boundary force (edges of the image, with a curvature
%   and an edge-attraction part), the shape force (towards the shape prior) and the region
%   force (which fits the prior's pose and modes to the image's two grey regions inside and
%   outside the prior). Uin and Uout, the region force's smooth approximations, start as the
%   image's means inside and outside the start prior.
%
%   Options (names are case-insensitive; a weight of 0 turns its force off)
%     'Iterations'        time steps (400)
%     'TimeStep'          length of a step (0.5)
%     'ReinitPeriod'      reset phi to a signed distance every this many steps (5)
%     'BoundaryWeight'    weight of the boundary force (1)
%     'CurvatureWeight'   its curvature (smoothing) part (1)
%     'AttractionWeight'  its attraction to the edge indicator's valleys (4)
%     'ShapeWeight'       weight of the shape force; it also weights the contour's pull on the
%                         prior's pose (1)
%     'ShapeAttraction'   how hard the shape force pulls phi onto the prior (5)
%     'RegionWeight'      weight of the region force (1)
%     'SmoothnessWeight'  smoothness of Uin and Uout (0.5)
%     'RegionPeriod'      Uin and Uout are updated every this many steps (10)
%     'RegionStep'        their smoothing step (0.2)
%     'Shearing'          true lets the region force shear the prior as well (false)
%     'Coefficients'      start coefficients of the modes (zeros: the mean shape)
%     'EdgeSigma'         Gaussian smoothing in pixels before the edge indicator (2.5)
%     'GreyScale'         factor on the grey levels that the region force reads, or 'auto'
%                         (default). The region force grows with the square of the contrast
%                         while the pose moves by bounded steps, so it needs a contrast of a few
%                         grey levels: 'auto' takes 10 / (p99 - p1), p1 and p99 the 1st and 99th
%                         percentiles of the grey levels (for 0..255 images of good contrast
%                         about 0.05). The edge indicator reads the image stretched so that
%                         p1 to p99 spans 200 grey levels, whatever the image's class and range.
%     'Display'           'off' (default) or 'iter': a progress line every 10 steps and at the
%                         end (with the plug-in's own closing lines, its time and steps)
%     'StopWhen'          'never' (default: run all the iterations) or 'settled': end once no
%                         pixel has changed side of the contour for 'SettleIterations' steps.
%                         A run that is not ended early gives the same result either way.
%     'SettleIterations'  (20)
%     'OutputFcn'         a function handle called after every step as stop = fcn (state),
%                         state a struct with fields iteration, phi, pose (a pose struct) and
%                         coefficients; a true stop ends the run there ([], default: none).
%                         Without an early end it leaves the result as it is.
%     'Threads'           threads of the plug-ins during this call: sets the environment
%                         variable OSTREL_NUM_THREADS for the call and restores it after
%                         ([], default: leaves it as it is; 0 the plug-ins' default). Every
%                         count gives the same result.
%
%   res is a struct with fields
%     mask          logical M x N, the inside of the final contour (phi > 0)
%     phi           final level-set function, positive inside
%     prior         final shape prior (a signed distance, positive inside)
%     priorMask     prior > 0
%     pose          final pose of the prior (a pose struct, see ostrel_pose)
%     coefficients  final mode coefficients (K x 1)
%     iterations    time steps run
%     seconds       elapsed time of the call
%     approx        piecewise-smooth approximation Uin.*Hin + Uout.*Hout of the image
%     uin, uout     final Uin and Uout
%     greyScale     the factor the region force read the image with
%   approx, uin and uout are in the image's grey levels. All arrays are double, masks logical.
%   Nothing is printed unless 'Display' is 'iter'.
%
%   Example
%     model = ostrel_train (masks);              % masks of similar objects
%     pose = ostrel_pose (model, 'Center', [200 150], 'Scale', 1.2);
%     res = ostrel_segment (img, model, pose);
%     imshow (ostrel_overlay (img, {res.mask}, [0 1 0]))
%
%   See also: ostrel_train, ostrel_pose, ostrel_segment_many, ostrel_overlay, ostrel_mex.

  t0 = tic ();
  if nargin < 3
    error ('ostrel:nargin', 'usage: res = ostrel_segment (image, model, pose, ...)');
  end
  img = ostrel_grey (img, 'image');
  [M, N] = size (img);
  if M < 3 || N < 3
    error ('ostrel:size', 'image must be at least 3 x 3, got %d x %d', M, N);
  end
  [Mm, Nm, K] = ostrel_check_model (model);
  pose = ostrel_check_pose (pose, 'pose');
  opt = parse_options (varargin, K);
  if pose.shear ~= 0 && ~ opt.Shearing
    error ('ostrel:value', 'a pose with shear needs ''Shearing'' true');
  end

  if ~ isempty (opt.Threads)
    before = getenv ('OSTREL_NUM_THREADS');
    setenv ('OSTREL_NUM_THREADS', sprintf ('%d', opt.Threads));
    restore = onCleanup (@() setenv ('OSTREL_NUM_THREADS', before));
  end

  % ---- the model on the image's grid
  [mean_shape, modes, offset] = embed_model (model, M, N, Mm, Nm, K);
  c0 = [(Nm + 1) / 2, (Mm + 1) / 2] + offset;   % the model's centre on the image grid
  pose0 = ostrel_pose_to_plugin (pose, c0);

  % ---- grey levels: the region force reads img * scale, the edge indicator a stretched image
  [lo, hi] = grey_range (img);
  if ischar (opt.GreyScale)
    grey_scale = 10 / (hi - lo);
  else
    grey_scale = double (opt.GreyScale);
  end
  img_region = single (grey_scale * img);
  if opt.BoundaryWeight > 0
    g = single (ostrel_edge_indicator ((img - lo) * (200 / (hi - lo)), opt.EdgeSigma));
  else
    g = zeros (M, N, 'single');
  end

  s = @single;
  z = zeros (M, N, 'single');
  model_in = {s(modes), s(model.eigenvalues(:)), s(mean_shape)};
  shearing = double (logical (opt.Shearing));
  region = [opt.RegionWeight, opt.SmoothnessWeight, opt.RegionPeriod, opt.RegionStep];
  coef0 = s (opt.Coefficients(:));

  % ---- the start prior (a run of 0 iterations with the region force on returns it), Uin, Uout
  [~, prior0] = ostrel_call ('ostrel_mex', s ([1, 0, 1, opt.TimeStep]), z, img_region, ...
      s ([0 0 0]), z, s ([0 0 shearing]), s (pose0), coef0, model_in{:}, ...
      s ([1, region(2:4)]), z, z);
  inside0 = prior0 > 0;
  if ~ any (inside0(:)) || all (inside0(:))
    error ('ostrel:value', ['the start pose puts the mean shape %s the image; ', ...
           'check the pose''s center and scale'], ifelse_text (any (inside0(:)), 'all over', 'outside'));
  end
  uin0 = mean (img_region(inside0)) * ones (M, N, 'single');
  uout0 = mean (img_region(~ inside0)) * ones (M, N, 'single');
  phi0 = prior0;

  % ---- the run
  params = s ([1, opt.Iterations, opt.ReinitPeriod, opt.TimeStep]);
  inputs = {params, phi0, img_region, s([opt.BoundaryWeight, opt.CurvatureWeight, ...
            opt.AttractionWeight]), g, s([opt.ShapeWeight, opt.ShapeAttraction, shearing]), ...
            s(pose0), coef0, model_in{:}, s(region), uin0, uout0};
  display = strcmpi (opt.Display, 'iter');
  settle = strcmpi (opt.StopWhen, 'settled');
  observed = display || settle || ~ isempty (opt.OutputFcn);
  if observed
    observe ('start', phi0, opt.Iterations, display, settle * opt.SettleIterations, c0, ...
             shearing, opt.OutputFcn);
    inputs{end + 1} = @(done, phi, p, c) observe ('step', done, phi, p, c);
  end
  call = {'ostrel_mex'};
  if display
    call = {'-show', 'ostrel_mex'};   % the progress lines come during the call
  end
  [phi, prior, pose_out, coef, approx, uin, uout] = ostrel_call (call{:}, inputs{:});
  iterations = opt.Iterations;
  if observed
    [iterations, err] = observe ('finish');
    if ~ isempty (err)
      rethrow (err);
    end
  end
  if ~ (opt.BoundaryWeight > 0 || opt.ShapeWeight > 0)
    phi = phi0;   % no force moves phi
  end
  prior = double (prior);
  if ~ (opt.ShapeWeight > 0 || opt.RegionWeight > 0)
    prior = double (prior0);
    pose_out = pose0;
  end

  res = struct ();
  res.mask = double (phi) > 0;
  res.phi = double (phi);
  res.prior = prior;
  res.priorMask = prior > 0;
  res.pose = ostrel_pose_from_plugin (pose_out(1:7), c0, shearing);
  res.coefficients = double (coef(:));
  res.iterations = iterations;
  res.seconds = toc (t0);
  res.approx = double (approx) / grey_scale;
  res.uin = double (uin) / grey_scale;
  res.uout = double (uout) / grey_scale;
  res.greyScale = grey_scale;
  if display
    fprintf ('ostrel_segment: %d iterations, %d pixels inside, %.2f s\n', iterations, ...
            nnz (res.mask), res.seconds);
  end
end

function opt = parse_options (args, K)
  p = inputParser ();
  p.FunctionName = 'ostrel_segment';
  whole = @(v) isnumeric (v) && isscalar (v) && isreal (v) && v >= 0 && v == round (v) && v < 2 ^ 31;
  period = @(v) whole (v) && v >= 1;
  weight = @(v) isnumeric (v) && isscalar (v) && isreal (v) && isfinite (v) && v >= 0;
  positive = @(v) weight (v) && v > 0;
  p.addParameter ('Iterations', 400, whole);
  p.addParameter ('TimeStep', 0.5, positive);
  p.addParameter ('ReinitPeriod', 5, period);
  p.addParameter ('BoundaryWeight', 1, weight);
  p.addParameter ('CurvatureWeight', 1, weight);
  p.addParameter ('AttractionWeight', 4, weight);
  p.addParameter ('ShapeWeight', 1, weight);
  p.addParameter ('ShapeAttraction', 5, weight);
  p.addParameter ('RegionWeight', 1, weight);
  p.addParameter ('SmoothnessWeight', 0.5, weight);
  p.addParameter ('RegionPeriod', 10, period);
  p.addParameter ('RegionStep', 0.2, weight);
  p.addParameter ('Shearing', false, @(v) isscalar (v) && (islogical (v) || isnumeric (v)));
  p.addParameter ('Coefficients', zeros (K, 1), @(v) isnumeric (v) && isreal (v) && numel (v) == K);
  p.addParameter ('EdgeSigma', 2.5, weight);
  p.addParameter ('GreyScale', 'auto', @(v) (ischar (v) && strcmpi (v, 'auto')) || positive (v));
  p.addParameter ('Display', 'off', @(v) ischar (v) && any (strcmpi (v, {'off', 'iter'})));
  p.addParameter ('StopWhen', 'never', @(v) ischar (v) && any (strcmpi (v, {'never', 'settled'})));
  p.addParameter ('SettleIterations', 20, period);
  p.addParameter ('Threads', [], @(v) isempty (v) || whole (v));
  p.addParameter ('OutputFcn', [], @(v) isempty (v) || isa (v, 'function_handle'));
  opt = ostrel_parse (p, args);
  opt.Shearing = logical (opt.Shearing);
  if ~ all (isfinite (opt.Coefficients(:)))
    error ('ostrel:value', 'Coefficients must be finite');
  end
end

function [mean_shape, modes, offset] = embed_model (model, M, N, Mm, Nm, K)
% The model's grid sits centre on centre: model pixel (i, j) is image pixel (i + dy, j + dx).
  dy = floor ((M - Mm) / 2);
  dx = floor ((N - Nm) / 2);
  offset = [dx, dy];
  rows_img = max (1, 1 + dy):min (M, Mm + dy);
  cols_img = max (1, 1 + dx):min (N, Nm + dx);
  rows_mod = rows_img - dy;
  cols_mod = cols_img - dx;
  m = double (model.mean);
  kept = m(rows_mod, cols_mod);
  if nnz (kept > 0) < nnz (m > 0)
    warning ('ostrel:crop', ['ostrel_segment: the %d x %d model is cropped to the %d x %d ', ...
             'image and its mean shape is cut'], Mm, Nm, M, N);
  end
  if ~ any (kept(:) > 0)
    error ('ostrel:value', 'the model''s mean shape lies outside the image''s grid');
  end
  if numel (rows_img) == M && numel (cols_img) == N
    mean_shape = kept;
  else
    % beyond the model's grid: the distance to its shape (negative outside)
    sign_map = -ones (M, N, 'single');
    sign_map(rows_img, cols_img) = single (2 * (kept > 0) - 1);
    mean_shape = double (ostrel_call ('dalum_mex', sign_map, single (Inf), int32 (0), int32 (1)));
    mean_shape(rows_img, cols_img) = kept;
  end
  % the modes beyond the model's grid repeat their border values
  rows_src = min (max ((1:M) - dy, 1), Mm);
  cols_src = min (max ((1:N) - dx, 1), Nm);
  modes = reshape (double (model.modes), Mm, Nm, K);
  modes = modes(rows_src, cols_src, :);
  % the plug-in reads a basis whose first element is exactly 0 as no modes at all
  if K > 0 && single (modes(1)) == 0
    modes(1) = realmin ('single');
  end
end

function [lo, hi] = grey_range (img)
% 1st and 99th percentiles of the grey levels (sorted values at 0-based ranks floor (0.01 (n-1))
% and ceil (0.99 (n-1))); a flat image gets a range of 1.
  v = sort (img(:));
  n = numel (v);
  lo = v(floor (0.01 * (n - 1)) + 1);
  hi = v(ceil (0.99 * (n - 1)) + 1);
  if ~ (hi > lo)
    hi = lo + 1;
  end
end

function t = ifelse_text (c, a, b)
  if c
    t = a;
  else
    t = b;
  end
end

function varargout = observe (cmd, varargin)
% The observer of a run: progress lines and the stop rule. The plug-in calls 'step' after every
% iteration; an error here ends the run and is raised again after it.
  persistent st
  switch cmd
    case 'start'
      [phi0, total, display, settle, c0, shearing, outfcn] = varargin{:};
      st = struct ('inside', phi0 > 0, 'total', total, 'display', display, 'settle', settle, ...
                   'calm', 0, 'changed', 0, 'done', 0, 'c0', c0, 'shearing', shearing, ...
                   'outfcn', [], 'err', []);
      st.outfcn = outfcn;
    case 'step'
      [done, phi, p, coef] = varargin{1:4};
      varargout{1} = false;
      try
        inside = phi > 0;
        flips = nnz (inside ~= st.inside);
        st.inside = inside;
        st.done = done;
        st.changed = st.changed + flips;
        if flips == 0
          st.calm = st.calm + 1;
        else
          st.calm = 0;
        end
        stop = st.settle > 0 && st.calm >= st.settle;
        if st.display && (mod (done, 10) == 0 || stop || done == st.total)
          q = ostrel_pose_from_plugin (p, st.c0, st.shearing);
          fprintf (['ostrel_segment: iteration %4d of %d: %6d pixels inside, %5d changed ', ...
                   'side; pose centre (%.1f, %.1f), scale %.3f, angle %.1f\n'], done, st.total, ...
                  nnz (inside), st.changed, q.center, q.scale, q.angle);
          st.changed = 0;
        end
        if ~ isempty (st.outfcn)
          state = struct ('iteration', done, 'phi', double (phi), ...
                          'pose', ostrel_pose_from_plugin (p, st.c0, st.shearing), ...
                          'coefficients', double (coef(:)));
          answer = st.outfcn (state);
          stop = stop || (~ isempty (answer) && answer(1));
        end
        varargout{1} = stop;
      catch err
        st.err = err;
        varargout{1} = true;
      end
    case 'finish'
      varargout = {st.done, st.err};
      st = [];
  end
end

%!shared model, truth, img, masks
%! % a family of bent ellipses on a 96 x 96 grid, and a new member in a 300 x 400 image with
%! % clutter, noise and a bar across one end
%! [x, y] = meshgrid (1:96);
%! rand ('seed', 7); randn ('seed', 7);
%! masks = false (96, 96, 12);
%! for k = 1:12
%!   aspect = 1.4 + rand (); bend = 0.6 * (rand () - 0.5);
%!   u = (x - 48.5) / 15; v = (y - 48.5) / 15;
%!   w = v - bend * (u .^ 2 - aspect / 4);
%!   masks(:, :, k) = (u / sqrt (aspect)) .^ 2 + (w * sqrt (aspect)) .^ 2 <= 1;
%! end
%! model = ostrel_train (masks);
%! truth = struct ('center', [231, 142], 'scale', 1.6, 'angle', 25, 'shear', 0);
%! [X, Y] = meshgrid (1:400, 1:300);
%! a = truth.angle * pi / 180;
%! du = (X - truth.center(1)) / truth.scale; dv = (Y - truth.center(2)) / truth.scale;
%! ux = cos (a) * du - sin (a) * dv; uy = sin (a) * du + cos (a) * dv;
%! u = ux / 15; v = uy / 15; aspect = 1.9; bend = 0.22;
%! w = v - bend * (u .^ 2 - aspect / 4);
%! inside = (u / sqrt (aspect)) .^ 2 + (w * sqrt (aspect)) .^ 2 <= 1;
%! bar = ux / 15 > 0.5 & ux / 15 < 0.9 & abs (uy) < 30;
%! img = 60 + 30 * X / 400;
%! img(inside) = 170;
%! blobs = hypot (X - 80, Y - 70) < 14 | hypot (X - 330, Y - 250) < 18 | hypot (X - 90, Y - 240) < 12;
%! img(blobs) = 170;
%! img(bar) = 30;
%! img = uint8 (min (max (img + 18 * randn (300, 400), 0), 255));
%! truth.mask = inside;

%!test
%! % the default run finds the occluded object from a start a few pixels and 10 % off
%! start = ostrel_pose (model, 'Center', truth.center + [4, -3], 'Scale', 1.1 * truth.scale, ...
%!                      'Angle', truth.angle + 4);
%! res = ostrel_segment (img, model, start);
%! d = ostrel_dice (res.mask, truth.mask);
%! assert (d >= 0.9, 'Dice %.3f', d);
%! assert (ostrel_dice (res.priorMask, truth.mask) >= 0.9);
%! assert (res.pose.center, truth.center, 3);
%! assert (res.pose.scale, truth.scale, -0.1);
%! assert (res.iterations, 400);
%! % the fields, sizes and classes
%! assert (islogical (res.mask) && islogical (res.priorMask));
%! for f = {'phi', 'prior', 'approx', 'uin', 'uout'}
%!   assert (size (res.(f{1})), [300, 400]);
%!   assert (class (res.(f{1})), 'double');
%! end
%! assert (res.priorMask, res.prior > 0);
%! assert (size (res.coefficients), [numel(model.eigenvalues), 1]);
%! assert (res.seconds > 0);
%! % Uin and Uout in the image's grey levels: near the object's and the background's
%! assert (median (res.uin(res.priorMask)), 170, 30);

%!test
%! % the pose: the start prior is the mean shape placed by the forward mapping
%! start = ostrel_pose (model, 'Center', [201.5, 150], 'Scale', 1.5, 'Angle', 30);
%! res = ostrel_segment (img, model, start, 'Iterations', 0);
%! [r, c] = find (res.priorMask);
%! area = numel (r);
%! assert ([mean(c), mean(r)], [201.5, 150], 0.3);
%! assert (area / nnz (model.mean > 0), 1.5 ^ 2, 0.05);
%! assert (res.pose.center, [201.5, 150], 1e-3);
%! assert (res.pose.scale, 1.5, 1e-6);
%! assert (res.pose.angle, 30, 1e-4);
%! assert (res.iterations, 0);
%! % a model of another grid size, the same shape: the same start prior
%! big = model;
%! sign_map = -ones (136, 'single');
%! sign_map(21:116, 21:116) = 2 * (model.mean > 0) - 1;
%! big.mean = double (dalum_mex (sign_map, single (Inf), int32 (0), int32 (1)));
%! big.mean(21:116, 21:116) = model.mean;
%! big.modes = zeros (136, 136, numel (model.eigenvalues));
%! big.modes(21:116, 21:116, :) = model.modes;
%! res2 = ostrel_segment (img, big, start, 'Iterations', 0);
%! assert (nnz (res2.priorMask != res.priorMask) <= 2);

%!test
%! % any class: uint8, double and single images and an RGB image give the same result
%! start = ostrel_pose (model, 'Center', truth.center + [3, 2], 'Scale', truth.scale);
%! a = ostrel_segment (img, model, start, 'Iterations', 30);
%! b = ostrel_segment (double (img), model, start, 'Iterations', 30);
%! c = ostrel_segment (repmat (img, [1 1 3]), model, start, 'Iterations', 30);
%! assert (a.phi, b.phi);
%! assert (a.phi, c.phi);
%! % options are case-insensitive; a grey scale given is used as it is
%! d = ostrel_segment (img, model, start, 'iterations', 30, 'greyscale', a.greyScale);
%! assert (d.phi, a.phi);

%!test
%! % the observer leaves the results alone; 'settled' ends early with the result of a shorter run
%! start = ostrel_pose (model, 'Center', truth.center + [3, 2], 'Scale', truth.scale);
%! plain = ostrel_segment (img, model, start, 'Iterations', 60);
%! [txt, shown] = evalc ('ostrel_segment (img, model, start, ''Iterations'', 60, ''Display'', ''iter'');');
%! assert (shown.phi, plain.phi);
%! assert (shown.prior, plain.prior);
%! assert (shown.pose, plain.pose);
%! assert (numel (strfind (txt, 'iteration ')), 6);
%! early = ostrel_segment (img, model, start, 'StopWhen', 'settled', 'SettleIterations', 3, ...
%!                         'Iterations', 300);
%! assert (early.iterations < 300);
%! again = ostrel_segment (img, model, start, 'Iterations', early.iterations);
%! assert (early.phi, again.phi);
%! assert (early.prior, again.prior);
%! assert (early.coefficients, again.coefficients);
%! % an output function sees every step and can end the run
%! seen = containers.Map ('KeyType', 'double', 'ValueType', 'any');
%! stopped = ostrel_segment (img, model, start, 'Iterations', 60, ...
%!     'OutputFcn', @(s) {subsasgn(seen, substruct('()', {s.iteration}), s), s.iteration >= 17}{2});
%! assert (stopped.iterations, 17);
%! assert (cell2mat (keys (seen)), 1:17);
%! assert (seen(17).phi, stopped.phi);
%! assert (seen(17).pose, stopped.pose, 1e-9);
%! short = ostrel_segment (img, model, start, 'Iterations', 17);
%! assert (stopped.phi, short.phi);
%! % an error in it is raised after the run
%! try
%!   ostrel_segment (img, model, start, 'Iterations', 5, 'OutputFcn', @(s) error ('my:id', 'no'));
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'my:id');
%! end

%!test
%! % a model larger than the image is cropped, with a warning when its mean shape is cut
%! warning ('on', 'ostrel:crop', 'local');
%! small = double (img(101:160, 181:260));
%! start = ostrel_pose (model, 'Center', [40, 30]);
%! lastwarn ('');
%! evalc ('res = ostrel_segment (small, model, start, ''Iterations'', 5);');
%! [~, id] = lastwarn ();
%! assert (id, '');
%! assert (size (res.mask), [60, 80]);
%! thin = double (img(131:150, 181:260));
%! start = ostrel_pose (model, 'Center', [40, 10], 'Scale', 0.5);
%! evalc ('res = ostrel_segment (thin, model, start, ''Iterations'', 5);');
%! [~, id] = lastwarn ();
%! assert (id, 'ostrel:crop');
%! assert (size (res.mask), [20, 80]);

%!error <at least 3 x 3> ostrel_segment (ones (2, 5), struct ('mean', ones (3), 'modes', [], 'eigenvalues', []), ostrel_pose (struct ('mean', ones (3)), 'Center', [1 1]))
%!error <Shearing> ostrel_segment (img, model, ostrel_pose (model, 'Center', [200 150], 'Shear', 0.1))
%!error <outside> ostrel_segment (img, model, ostrel_pose (model, 'Center', [-500 150]))
%!error <Iterations> ostrel_segment (img, model, ostrel_pose (model, 'Center', [200 150]), 'Iterations', -1)
%!error <Display> ostrel_segment (img, model, ostrel_pose (model, 'Center', [200 150]), 'Display', 'all')
%!test
%! try
%!   ostrel_segment (img, model, ostrel_pose (model, 'Center', [200 150]), 'NoSuchOption', 1);
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'ostrel:value');
%! end

%!demo
%! % train on bent ellipses, segment a new one in a larger image
%! [x, y] = meshgrid (1:64);
%! masks = false (64, 64, 8);
%! for k = 1:8
%!   masks(:, :, k) = ((x - 32) / (10 + k)) .^ 2 + ((y - 32) / (18 - k)) .^ 2 <= 1;
%! end
%! model = ostrel_train (masks);
%! [X, Y] = meshgrid (1:200, 1:150);
%! img = 60 + 110 * (((X - 120) / 20) .^ 2 + ((Y - 70) / 12) .^ 2 <= 1) + 15 * randn (150, 200);
%! pose = ostrel_pose (model, 'Center', [115 74], 'Scale', 1.1);
%! res = ostrel_segment (img, model, pose);
%! imshow (ostrel_overlay (img, {res.mask}, [0 1 0]));
%! title (sprintf ('%d iterations, %.1f s', res.iterations, res.seconds));
