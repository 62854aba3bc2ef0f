function [masks, shapes] = demo_training_shapes (M, N, K, radius, seed)
% DEMO_TRAINING_SHAPES  A reproducible training family of bent ellipses.
%   [masks, shapes] = demo_training_shapes (M, N, K, radius, seed) returns K
%   binary M x N masks (logical, M x N x K) of shapes from demo_shape_mask,
%   each centred on the grid and of the same area (radius of the equal-area
%   disk, in pixels), with aspect and bending drawn from the random generator
%   started from seed. shapes is a K x 2 table of [aspect, bend] per mask.

  aspect_range = [1.4, 2.4];     % long over short axis
  bend_range = [-0.35, 0.35];    % parabolic bending, both directions

  rng (seed);
  shapes = [aspect_range(1) + diff(aspect_range) * rand(K, 1), ...
            bend_range(1) + diff(bend_range) * rand(K, 1)];

  [x, y] = demo_centred_grid (M, N);
  masks = false (M, N, K);
  for k = 1:K
    masks(:, :, k) = demo_shape_mask (x, y, shapes(k, 1), shapes(k, 2), radius);
  end
end
