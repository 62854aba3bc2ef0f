function [img, truth_mask, bar_mask] = demo_test_image (M, N, truth, look, seed)
% DEMO_TEST_IMAGE  A synthetic test image of one shape with clutter, an occluder and noise.
%   [img, truth_mask, bar_mask] = demo_test_image (M, N, truth, look, seed)
%   draws the family member truth.aspect, truth.bend, truth.radius placed by
%   the pose truth.center ([x y], 0-based column and row of its centre),
%   truth.scale and truth.angle, exactly as the segmentation's warp places its
%   prior: pixel p shows the model's point s * R(angle) * (p - center), with
%   R = [cos sin; -sin cos] (a scale of 2 halves the shape). Over it lie a dark
%   bar across one end of the shape, a few bright blobs in the background and
%   Gaussian noise. look holds the grey levels and sizes (fields background,
%   ramp, object, bar, noise, blobs, blob_radius, bar_width, bar_from).
%   img is M x N double in [0, 255]; truth_mask the whole shape, bar included;
%   bar_mask the occluding bar.

  rng (seed);
  [xs, ys] = meshgrid (0:N-1, 0:M-1);
  dx = xs - truth.center(1);
  dy = ys - truth.center(2);
  c = cos (truth.angle);
  s = sin (truth.angle);
  qx = truth.scale * (c * dx + s * dy);
  qy = truth.scale * (-s * dx + c * dy);
  truth_mask = demo_shape_mask (qx, qy, truth.aspect, truth.bend, truth.radius);

  % the bar crosses the long axis at right angles, between bar_from and
  % bar_from + bar_width (fractions of the half-length) from the centre
  half_length = sqrt (truth.aspect) * truth.radius / truth.scale;
  along = (c * dx + s * dy) / half_length;      % long axis in the image is (cos, sin)
  across = (-s * dx + c * dy) / half_length;
  bar_mask = along >= look.bar_from & along <= look.bar_from + look.bar_width ...
             & abs (across) <= 1.2;

  % blobs of the object's grey, kept clear of the shape so that they only distract
  blobs = false (M, N);
  clear_zone = conv2 (double (truth_mask), ones (2 * look.blob_clearance + 1), 'same') > 0;
  placed = 0;
  while placed < look.blobs
    r = look.blob_radius * (0.7 + 0.6 * rand ());
    centre = [r + rand() * (N - 1 - 2 * r), r + rand() * (M - 1 - 2 * r)];
    disk = (xs - centre(1)) .^ 2 + (ys - centre(2)) .^ 2 <= r ^ 2;
    if ! any (disk(:) & clear_zone(:))
      blobs |= disk;
      placed += 1;
    end
  end

  img = look.background + look.ramp * xs / max (N - 1, 1);   % uneven lighting
  img(truth_mask | blobs) = look.object;
  img(bar_mask) = look.bar;
  img += look.noise * randn (M, N);
  img = min (max (img, 0), 255);
end
