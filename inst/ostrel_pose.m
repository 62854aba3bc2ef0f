function pose = ostrel_pose (model, varargin)
% OSTREL_POSE  A pose that places a shape model in an image.
%
%   pose = ostrel_pose (model, 'Center', [x y], 'Scale', s, 'Angle', degrees, 'Shear', h)
%   pose = ostrel_pose (model, 'FromMask', mask)
%   pose = ostrel_pose (model, 'Box', [x y width height])
%
%   A pose is a struct with fields center ([x y], a 1-based image pixel, x the column), scale,
%   angle (degrees, counter-clockwise on screen) and shear. It maps the model point u (1-based
%   on the model's grid, whose centre is c0 = ((N + 1) / 2, (M + 1) / 2)) to the image point
%
%     center + scale * [1 shear; 0 1] * Rot (angle) * (u - c0),
%     Rot (a) = [cos(a) sin(a); -sin(a) cos(a)]
%
%   acting on (x, y) with y pointing down, which turns counter-clockwise as the image is shown.
%   So scale s draws the mean shape with s^2 times the area where model.mean > 0. The shear
%   acts along the image's x axis, after the rotation (0 for no shear).
%
%   Options (names are case-insensitive)
%     'Center'    [x y], required unless 'FromMask' or 'Box' is given
%     'Scale'     above 0 (default 1)
%     'Angle'     degrees (default 0)
%     'Shear'     (default 0)
%     'FromMask'  a mask of the object (any real numeric or logical class, nonzero inside):
%                 center its centroid, scale from its area over the mean shape's, angle the
%                 difference of the long axes from the second moments (mask's minus mean
%                 shape's) in (-90, 90]; 0 when either is nearly round (the two second moments
%                 within 2 % of each other)
%     'Box'       [x y width height] with (x, y) the 1-based top-left pixel: center the box's
%                 centre, scale sqrt (width * height / (w0 * h0)) with w0 x h0 the box of the
%                 mean shape, angle 0
%   'Scale', 'Angle' and 'Shear' given with 'FromMask' or 'Box' replace what those find.
%
%   Example
%     model = ostrel_train (masks);                        % masks of your objects
%     pose = ostrel_pose (model, 'Center', [210 140], 'Scale', 1.3, 'Angle', 20);
%     res = ostrel_segment (img, model, pose);
%
%   See also: ostrel_train, ostrel_segment.

  if nargin < 1
    error ('ostrel:nargin', 'usage: pose = ostrel_pose (model, ''Center'', [x y], ...)');
  end
  check_model (model);
  p = inputParser ();
  p.FunctionName = 'ostrel_pose';
  p.addParameter ('Center', [], @(v) isnumeric (v) && numel (v) == 2);
  p.addParameter ('Scale', [], @(v) isnumeric (v) && isscalar (v));
  p.addParameter ('Angle', [], @(v) isnumeric (v) && isscalar (v));
  p.addParameter ('Shear', [], @(v) isnumeric (v) && isscalar (v));
  p.addParameter ('FromMask', []);
  p.addParameter ('Box', [], @(v) isnumeric (v) && numel (v) == 4);
  opt = ostrel_parse (p, varargin);

  pose = struct ('center', [NaN, NaN], 'scale', 1, 'angle', 0, 'shear', 0);
  mean_inside = model.mean > 0;
  if ~ isempty (opt.FromMask)
    mask = ostrel_mask (opt.FromMask, 'FromMask');
    [centre, area, angle, aniso] = ostrel_moments (mask);
    if area == 0
      error ('ostrel:value', 'FromMask is an empty mask');
    end
    [~, area0, angle0, aniso0] = ostrel_moments (mean_inside);
    pose.center = centre;
    pose.scale = sqrt (area / area0);
    if aniso >= 0.02 && aniso0 >= 0.02
      pose.angle = ostrel_fold_angle (angle - angle0);
    end
  elseif ~ isempty (opt.Box)
    box = double (opt.Box(:)');
    if ~ all (isfinite (box)) || any (box(3:4) <= 0)
      error ('ostrel:value', 'Box must be [x y width height] with width and height above 0');
    end
    [r, c] = find (mean_inside);
    w0 = max (c) - min (c) + 1;
    h0 = max (r) - min (r) + 1;
    pose.center = [box(1) + (box(3) - 1) / 2, box(2) + (box(4) - 1) / 2];
    pose.scale = sqrt (box(3) * box(4) / (w0 * h0));
  elseif isempty (opt.Center)
    error ('ostrel:value', 'ostrel_pose needs ''Center'', ''FromMask'' or ''Box''');
  end
  if ~ isempty (opt.Center)
    pose.center = double (opt.Center(:)');
  end
  if ~ isempty (opt.Scale)
    pose.scale = double (opt.Scale);
  end
  if ~ isempty (opt.Angle)
    pose.angle = double (opt.Angle);
  end
  if ~ isempty (opt.Shear)
    pose.shear = double (opt.Shear);
  end
  if ~ all (isfinite ([pose.center, pose.scale, pose.angle, pose.shear]))
    error ('ostrel:value', 'the pose must be finite');
  end
  if ~ (pose.scale > 0)
    error ('ostrel:value', 'Scale must be above 0');
  end
end

function check_model (model)
  if ~ isstruct (model) || ~ isfield (model, 'mean') || ~ isnumeric (model.mean) ...
     || ndims (model.mean) ~= 2 || ~ any (model.mean(:) > 0)
    error ('ostrel:value', 'model must be a shape model of ostrel_train (its mean shape not empty)');
  end
end

%!shared model
%! [x, y] = meshgrid (1:41, 1:31);
%! masks = false (31, 41, 3);
%! for k = 1:3
%!   masks(:, :, k) = ((x - 21) / (10 + k)) .^ 2 + ((y - 16) / 6) .^ 2 <= 1;
%! end
%! model = ostrel_train (masks);

%!test
%! p = ostrel_pose (model, 'center', [100 50]);
%! assert (p, struct ('center', [100 50], 'scale', 1, 'angle', 0, 'shear', 0));
%! p = ostrel_pose (model, 'Center', [1 2], 'Scale', 2, 'ANGLE', 30, 'Shear', 0.1);
%! assert ([p.center, p.scale, p.angle, p.shear], [1 2 2 30 0.1]);

%!test
%! % from a mask: the mean shape drawn at twice its size, turned by 40 degrees, at (120, 80)
%! [x, y] = meshgrid (1:200, 1:150);
%! a = 40 * pi / 180; u = (x - 120) / 2; v = (y - 80) / 2;
%! % model point offset w = Rot (-a) * (p - centre) / 2
%! wx = cos (a) * u - sin (a) * v;  wy = sin (a) * u + cos (a) * v;
%! mask = interp2 (model.mean, wx + 21, wy + 16, 'linear', -1) > 0;
%! p = ostrel_pose (model, 'FromMask', mask);
%! assert (p.center, [120 80], 0.05);
%! assert (p.scale, 2, 0.02);
%! assert (p.angle, 40, 0.5);
%! % turned by 130 degrees is the same axis as -50
%! p = ostrel_pose (model, 'FromMask', rot90 (mask', 2)');
%! assert (abs (p.angle) <= 90);

%!test
%! % from a box around the mean shape at its own size
%! inside = model.mean > 0;
%! [r, c] = find (inside);
%! p = ostrel_pose (model, 'Box', [min(c), min(r), max(c) - min(c) + 1, max(r) - min(r) + 1]);
%! assert (p.center, [21 16], 0.5);
%! assert (p.scale, 1, 1e-12);
%! p = ostrel_pose (model, 'Box', [10 10 20 30], 'Angle', 5);
%! assert (p.center, [19.5 24.5]);
%! assert (p.angle, 5);

%!error <needs 'Center'> ostrel_pose (struct ('mean', ones (3)))
%!error <Scale must be above 0> ostrel_pose (struct ('mean', ones (3)), 'Center', [1 1], 'Scale', 0)
%!error <model must be> ostrel_pose (1, 'Center', [1 1])
%!error <empty mask> ostrel_pose (struct ('mean', ones (3)), 'FromMask', false (4))

%!demo
%! % a pose from a rough mask of the object, and the mean shape drawn at that pose
%! [x, y] = meshgrid (1:64);
%! masks = false (64, 64, 4);
%! for k = 1:4, masks(:, :, k) = ((x - 32.5) / (14 + k)) .^ 2 + ((y - 32.5) / 8) .^ 2 <= 1; end
%! model = ostrel_train (masks);
%! [X, Y] = meshgrid (1:160, 1:120);
%! a = 30 * pi / 180;
%! object = ((cos (a) * (X - 90) - sin (a) * (Y - 60)) / 30) .^ 2 + ...
%!          ((sin (a) * (X - 90) + cos (a) * (Y - 60)) / 14) .^ 2 <= 1;
%! pose = ostrel_pose (model, 'FromMask', object)
%! res = ostrel_segment (double (object), model, pose, 'Iterations', 0);
%! imshow (ostrel_overlay (double (object), {res.priorMask}, [0 1 1]));
