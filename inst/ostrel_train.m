function model = ostrel_train (masks, varargin)
% OSTREL_TRAIN  A PCA shape model of signed distance maps, trained on example masks.
%
%   model = ostrel_train (masks)
%   model = ostrel_train (masks, 'Name', value, ...)
%
%   masks is an M x N x K array (mask k in plane k) or a cell array of K 2-D masks of any sizes,
%   of any real numeric or logical class, nonzero inside. Every mask is aligned onto one grid:
%   its centre of mass is moved to the grid's centre c0 = ((N + 1) / 2, (M + 1) / 2), it is
%   scaled to the masks' mean area and, with 'Rotate' true, turned so that its long axis lies
%   along x. The aligned mask is sampled bilinearly (inside where the sample exceeds 0.5),
%   mapped to +1 inside and -1 outside and made a signed distance map over the whole grid
%   (dalum_mex, positive inside); the maps are decomposed by PCA (varnik_mex).
%
%   Options (names are case-insensitive)
%     'GridSize'  [M N] of the model's grid (default: the largest mask's rows and columns)
%     'Rotate'    true to align the masks' long axes as well (default false)
%     'Goodness'  share of the training variance the automatic choice of modes keeps
%                 (default 0.95)
%     'Modes'     number of modes to keep instead (default [], automatic)
%
%   model is a struct with fields
%     mean         M x N signed distance map, positive inside (the mean of the maps)
%     modes        M x N x p unit-norm modes by decreasing eigenvalue
%     eigenvalues  p x 1 variances along the modes
%     sigma        p x 1 their square roots (standard deviations)
%     share        share of the training variance the p modes keep, in [0, 1]
%     gridSize     [M N]
%     alignment    K x 4, per mask [x y scale angle]: its centre (1-based, x the column), its
%                  area over the mean area as a length ratio, and its angle in degrees
%                  (counter-clockwise on screen; 0 unless 'Rotate'). As a pose (see
%                  ostrel_pose) it places the model's grid onto mask k.
%   Modes without variance (all masks alike, or a single mask) are left out: p may be 0, a
%   model of its mean shape alone. All fields are double.
%
%   Example
%     [x, y] = meshgrid (1:64);
%     masks = false (64, 64, 6);
%     for k = 1:6
%       masks(:, :, k) = ((x - 32) / (12 + k)) .^ 2 + ((y - 32) / (20 - k)) .^ 2 <= 1;
%     end
%     model = ostrel_train (masks);
%     printf ('%d modes keep %.0f %% of the variance\n', numel (model.eigenvalues), 100 * model.share);
%
%   See also: ostrel_pose, ostrel_segment, dalum_mex, varnik_mex.

  if nargin < 1
    error ('ostrel:nargin', 'usage: model = ostrel_train (masks, ...)');
  end
  list = mask_list (masks);
  K = numel (list);
  sizes = cell2mat (cellfun (@size, list(:), 'UniformOutput', false));

  p = inputParser ();
  p.FunctionName = 'ostrel_train';
  p.addParameter ('GridSize', max (sizes, [], 1), @(v) isnumeric (v) && numel (v) == 2);
  p.addParameter ('Rotate', false, @(v) isscalar (v) && (islogical (v) || isnumeric (v)));
  p.addParameter ('Goodness', 0.95, @(v) isnumeric (v) && isscalar (v));
  p.addParameter ('Modes', [], @(v) isempty (v) || (isnumeric (v) && isscalar (v)));
  opt = ostrel_parse (p, varargin);
  grid = double (opt.GridSize(:)');
  if any (grid < 3) || any (grid ~= round (grid)) || ~ all (isfinite (grid))
    error ('ostrel:value', 'GridSize must be two whole numbers of at least 3');
  end
  if ~ (opt.Goodness > 0 && opt.Goodness <= 1)
    error ('ostrel:value', 'Goodness must lie in (0, 1]');
  end
  if ~ isempty (opt.Modes) && ~ (opt.Modes >= 1 && opt.Modes == round (opt.Modes))
    error ('ostrel:value', 'Modes must be a whole number of at least 1');
  end

  % ---- alignment: centre, area, axis of every mask
  alignment = zeros (K, 4);
  for k = 1:K
    [centre, area, angle] = ostrel_moments (list{k});
    if area == 0
      error ('ostrel:value', 'mask %d is empty', k);
    end
    alignment(k, :) = [centre, area, angle];
  end
  mean_area = mean (alignment(:, 3));
  alignment(:, 3) = sqrt (alignment(:, 3) / mean_area);
  if ~ opt.Rotate
    alignment(:, 4) = 0;
  end

  % ---- every mask onto the grid, then its signed distance map
  M = grid(1);
  N = grid(2);
  c0 = [(N + 1) / 2, (M + 1) / 2];
  [ux, uy] = meshgrid ((1:N) - c0(1), (1:M) - c0(2));
  maps = zeros (M, N, K, 'single');
  band = single (Inf);
  for k = 1:K
    a = alignment(k, 4) * pi / 180;
    s = alignment(k, 3);
    % model point u lands on mask point centre + s * Rot (a) * (u - c0)
    px = alignment(k, 1) + s * (cos (a) * ux + sin (a) * uy);
    py = alignment(k, 2) + s * (-sin (a) * ux + cos (a) * uy);
    inside = interp2 (double (list{k}), px, py, 'linear', 0) > 0.5;
    if ~ any (inside(:))
      error ('ostrel:value', 'mask %d vanishes on the %d x %d grid', k, M, N);
    end
    border_rows = inside([1, end], :);
    border_cols = inside(:, [1, end]);
    if any (border_rows(:)) || any (border_cols(:))
      warning ('ostrel:grid', 'ostrel_train: aligned mask %d touches the border of the %d x %d grid', k, M, N);
    end
    if all (inside(:))
      error ('ostrel:value', 'mask %d covers the whole %d x %d grid', k, M, N);
    end
    maps(:, :, k) = ostrel_call ('dalum_mex', single (2 * inside - 1), band, int32 (0), int32 (1));
  end

  % ---- PCA of the maps
  wanted = 0;
  if ~ isempty (opt.Modes)
    wanted = opt.Modes;
    if wanted > K
      error ('ostrel:value', 'Modes (%d) must not exceed the number of masks (%d)', wanted, K);
    end
  end
  [basis, eigenvalues, nb, mean_shape] = ostrel_call ('varnik_mex', int32 (0), maps, ...
      int32 (N), int32 (M), int32 (K), single (opt.Goodness), int32 (wanted), int32 (1));
  nb = double (nb);
  eigenvalues = double (eigenvalues(1:nb));
  basis = double (reshape (basis, M, N, []));
  keep = eigenvalues > 0;
  eigenvalues = eigenvalues(keep);
  basis = basis(:, :, keep(:)');
  basis = reshape (basis, M, N, numel (eigenvalues));
  mean_shape = double (mean_shape);
  centred = reshape (double (maps), M * N, K) - mean_shape(:);
  total = sum (centred(:) .^ 2) / K;
  if total > 0
    share = min (sum (eigenvalues) / total, 1);
  else
    share = 1;
  end

  model = struct ('mean', mean_shape, 'modes', basis, 'eigenvalues', eigenvalues(:), ...
                  'sigma', sqrt (eigenvalues(:)), 'share', share, 'gridSize', [M, N], ...
                  'alignment', alignment);
end

function list = mask_list (masks)
  if iscell (masks)
    list = masks(:)';
    if isempty (list)
      error ('ostrel:size', 'masks must hold at least one mask');
    end
  else
    if ~ (isnumeric (masks) || islogical (masks)) || ndims (masks) > 3 || isempty (masks)
      error ('ostrel:size', 'masks must be an M x N x K array or a cell array of 2-D masks');
    end
    list = cell (1, size (masks, 3));
    for k = 1:numel (list)
      list{k} = masks(:, :, k);
    end
  end
  for k = 1:numel (list)
    list{k} = ostrel_mask (list{k}, sprintf ('mask %d', k));
    if any (size (list{k}) < 3)
      error ('ostrel:size', 'mask %d must be at least 3 x 3', k);
    end
  end
end

%!shared masks, model
%! [x, y] = meshgrid (1:48, 1:40);
%! masks = false (40, 48, 5);
%! for k = 1:5
%!   masks(:, :, k) = ((x - 24.5) / (9 + k)) .^ 2 + ((y - 20.5) / (14 - k)) .^ 2 <= 1;
%! end
%! model = ostrel_train (masks);

%!test
%! % the fields, their sizes and classes
%! p = numel (model.eigenvalues);
%! assert (p >= 1 && p <= 4);
%! assert (size (model.mean), [40, 48]);
%! assert ([size(model.modes, 1), size(model.modes, 2), size(model.modes, 3)], [40, 48, p]);
%! assert (model.sigma, sqrt (model.eigenvalues));
%! assert (issorted (flipud (model.eigenvalues)));
%! assert (model.gridSize, [40, 48]);
%! assert (size (model.alignment), [5, 4]);
%! assert (model.share >= 0.95 && model.share <= 1);
%! for f = fieldnames (model)'
%!   assert (class (model.(f{1})), 'double');
%! end
%! % unit-norm modes
%! for k = 1:p
%!   assert (norm (reshape (model.modes(:, :, k), [], 1)), 1, 1e-3);
%! end

%!test
%! % the mean is a signed distance map, positive inside, of the centred ellipses
%! assert (model.mean(20, 24) > 0 && model.mean(1, 1) < 0);
%! [gx, gy] = gradient (model.mean);
%! slope = hypot (gx, gy)(abs (model.mean) < 6);
%! assert (median (slope), 1, 0.05);
%! % the alignment: the masks' centres, scale 1 for equal areas within the sampling
%! assert (model.alignment(:, 1:2), repmat ([24.5, 20.5], 5, 1), 1e-9);
%! assert (model.alignment(:, 4), zeros (5, 1));

%!test
%! % masks of other sizes, shifted, scaled and turned give the same model with 'Rotate'
%! [x, y] = meshgrid (1:48, 1:40);
%! ref = ((x - 24.5) / 12) .^ 2 + ((y - 20.5) / 8) .^ 2 <= 1;
%! [x2, y2] = meshgrid (1:90, 1:70);
%! u = (x2 - 50); v = (y2 - 30); a = 30 * pi / 180;
%! turned = ((cos (a) * u - sin (a) * v) / 18) .^ 2 + ((sin (a) * u + cos (a) * v) / 12) .^ 2 <= 1;
%! m = ostrel_train ({ref, turned, ref}, 'Rotate', true, 'GridSize', [40 48]);
%! assert (m.alignment(2, 1:2), [50, 30], 0.05);
%! assert (m.alignment(2, 3) / m.alignment(1, 3), 1.5, 0.01);
%! assert (m.alignment(2, 4), 30, 1);
%! % all three are the same ellipse at the mean area
%! k = sqrt ((2 * 12 * 8 + 18 * 12) / 3 / (12 * 8));
%! expected = ((x - 24.5) / (12 * k)) .^ 2 + ((y - 20.5) / (8 * k)) .^ 2 <= 1;
%! assert (nnz ((m.mean > 0) != expected) < 0.06 * nnz (expected));

%!test
%! % 'Modes' fixes the count; one mask gives a model of its mean alone
%! m = ostrel_train (masks, 'modes', 2);
%! assert (numel (m.eigenvalues), 2);
%! m1 = ostrel_train (masks(:, :, 1));
%! assert (size (m1.modes), [40, 48, 0]);
%! assert (m1.share, 1);

%!error <empty> ostrel_train (false (5))
%!error <Goodness> ostrel_train (true (5), 'Goodness', 2)
%!error <GridSize> ostrel_train (true (5), 'GridSize', [2 5])
%!error <Modes> ostrel_train (true (5), 'Modes', 0.5)
%!test
%! try
%!   ostrel_train ({true(5), 'abc'});
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'ostrel:class');
%! end

%!demo
%! % a model of bent ellipses of several sizes and places; its first mode at -2, 0, +2 sd
%! [x, y] = meshgrid (1:80);
%! masks = cell (1, 10);
%! for k = 1:10
%!   u = (x - 30 - k) / (14 + k / 2); v = (y - 42) / (8 + k / 4);
%!   masks{k} = u .^ 2 + (v - 0.05 * (k - 5) * (u .^ 2 - 0.5)) .^ 2 <= 1;
%! end
%! model = ostrel_train (masks);
%! row = [];
%! for c = [-2 0 2]
%!   psi = model.mean + c * model.sigma(1) * model.modes(:, :, 1);
%!   row = [row, ostrel_overlay(double (psi > 0), {psi > 0}, [1 0 0])];
%! end
%! imshow (row);
%! title (sprintf ('mode 1 of %d: -2 sd, mean, +2 sd (%.0f %% of the variance kept)', ...
%!                 numel (model.eigenvalues), 100 * model.share));
