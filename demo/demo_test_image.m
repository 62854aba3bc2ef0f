function [img, truth_mask, bar_mask] = demo_test_image (M, N, truth, look, seed)
% DEMO_TEST_IMAGE  A synthetic test image of one shape with clutter, an occluder and noise.
%   [img, truth_mask, bar_mask] = demo_test_image (M, N, truth, look, seed) draws the family
%   member truth.aspect, truth.bend, truth.radius (see demo_shape_mask) at the pose truth.center
%   ([x y], 1-based column and row), truth.scale and truth.angle (degrees, counter-clockwise on
%   screen), as the toolbox places a model: the shape's point u lands on the image point
%   center + scale * Rot(angle) * u, Rot(a) = [cos a, sin a; -sin a, cos a] on (x, y) with y
%   down. Over it lie a dark bar across one end of the shape, a few bright blobs in the
%   background and Gaussian noise. look holds the grey levels and sizes (fields background,
%   ramp, object, bar, noise, blobs, blob_radius, blob_clearance, bar_width, bar_from).
%   img is M x N double in [0, 255]; truth_mask the whole shape, bar included; bar_mask the bar.

  rng (seed);
  [xs, ys] = meshgrid (1:N, 1:M);
  dx = xs - truth.center(1);
  dy = ys - truth.center(2);
  a = truth.angle * pi / 180;
  % the shape's point of each pixel: u = Rot(-a) * (p - center) / scale
  ux = (cos (a) * dx - sin (a) * dy) / truth.scale;
  uy = (sin (a) * dx + cos (a) * dy) / truth.scale;
  truth_mask = demo_shape_mask (ux, uy, truth.aspect, truth.bend, truth.radius);

  % the bar crosses the long axis at right angles, between bar_from and bar_from + bar_width
  % (fractions of the half-length) from the centre
  half_length = sqrt (truth.aspect) * truth.radius;
  along = ux / half_length;
  across = uy / half_length;
  bar_mask = along >= look.bar_from & along <= look.bar_from + look.bar_width ...
             & abs (across) <= 1.2;

  % blobs of the object's grey, kept clear of the shape so that they only distract
  blobs = false (M, N);
  clear_zone = conv2 (double (truth_mask), ones (2 * look.blob_clearance + 1), 'same') > 0;
  placed = 0;
  while placed < look.blobs
    r = look.blob_radius * (0.7 + 0.6 * rand ());
    centre = [1 + r + rand() * (N - 1 - 2 * r), 1 + r + rand() * (M - 1 - 2 * r)];
    disk = (xs - centre(1)) .^ 2 + (ys - centre(2)) .^ 2 <= r ^ 2;
    if ! any (disk(:) & clear_zone(:))
      blobs |= disk;
      placed += 1;
    end
  end

  img = look.background + look.ramp * (xs - 1) / max (N - 1, 1);   % uneven lighting
  img(truth_mask | blobs) = look.object;
  img(bar_mask) = look.bar;
  img += look.noise * randn (M, N);
  img = min (max (img, 0), 255);
end
