function test_ostrel_shape_occluded()
  % A real segmentation with all three forces of an occluded shape that the model has not seen.
  % The model is trained by varnik_mex on signed distance maps from dalum_mex of 20 ellipses and
  % bent beans of varying aspect and bending, all of one area and centred on the grid centre, so
  % that the pose, not the modes, carries position, size and angle. The test image holds an
  % unseen member of the family placed at a known pose, with noise and a dark bar across its
  % middle that hides about a quarter of its outline. The start pose is off by a few pixels,
  % 5 degrees and 10 % in scale. The boundary force alone follows the bar; with the shape and
  % region forces the contour bridges it.
  M = 96; N = 96; c = (N + 1) / 2;       % grid centre, 1-based: the centre of the pose
  [X, Y] = meshgrid(1:N, 1:M);

  % training shapes: +1 inside, -1 outside, then signed distances over the whole grid
  aspects = [0.6 0.8 1.0 1.25 1.6]; bends = [0 0.15 0.3 0.45];
  S = zeros(M, N, numel(aspects) * numel(bends), 'single'); j = 0;
  for q = aspects
    for b = bends
      j = j + 1;
      inside = family(X - c, Y - c, q, b);
      S(:, :, j) = dalum_mex(single(2 * inside - 1), single(hypot(M, N)), int32(0), int32(1));
    end
  end
  K = size(S, 3); p = 5;
  [B, L, pk, mu] = varnik_mex(int32(0), S, int32(N), int32(M), int32(K), single(0.99), ...
                              int32(p), int32(1));
  assert(pk == p);

  % the unseen shape at its true pose: pixel x shows the canonical point c + T + s R (x - c)
  truePose = [c c 0.9 10 * pi / 180 3 -2 0];
  trueShape = family_at(X, Y, c, truePose, 1.1, 0.22);
  randn('state', 7);
  I = 10 * double(trueShape);
  [u, v] = posed(X, Y, c, truePose);
  bar = abs(u - 3) < 7;                  % a dark bar across the middle of the shape
  outline = trueShape & ~(circshift(trueShape, 1) & circshift(trueShape, -1) & ...
                          circshift(trueShape, [0 1]) & circshift(trueShape, [0 -1]));
  hidden = nnz(outline & bar) / nnz(outline);
  assert(hidden >= 0.24, sprintf('hidden outline %.3f', hidden));
  I(bar) = 0;
  I = I + 2 * randn(M, N);
  sigma = 1.5; t = -ceil(3 * sigma):ceil(3 * sigma);
  k = exp(-t.^2 / (2 * sigma^2)); k = k / sum(k);
  [Gx, Gy] = gradient(conv2(k, k, I, 'same'));
  g = single(1 ./ (1 + Gx.^2 + Gy.^2));

  % start: the mean shape at a pose off by a few pixels, 5 degrees and 10 % in scale
  startPose = single([c c 0.99 5 * pi / 180 0 0 0]);
  prior0 = warp_mean(mu, c, startPose);
  phi0 = single(-prior0);                % phi is negative inside
  uin0 = single(mean(I(prior0 > 0))) * ones(M, N, 'single');
  uout0 = single(mean(I(prior0 <= 0))) * ones(M, N, 'single');
  z = zeros(M, N, 'single');

  % all three forces, then the boundary force alone on the same image
  params = single([1 800 5 0.3]);
  boundary = single([1 1 1]);
  shapeParams = single([0.5 1 0]);
  regionParams = single([1 0.5 5 0.2]);
  coef0 = zeros(p, 1, 'single');
  evalc(['[phi, prior, pose, coef] = ostrel_mex(params, phi0, single(I), boundary, g, ' ...
         'shapeParams, startPose, coef0, B, L, mu, regionParams, uin0, uout0);']);
  evalc(['phiB = ostrel_mex(params, phi0, single(I), boundary, g, single([0 0 0]), ' ...
         'startPose, coef0, B, L, mu, single([0 0 0 0]), uin0, uout0);']);

  diceAll = dice(phi < 0, trueShape);
  diceBoundary = dice(phiB < 0, trueShape);
  printf('hidden outline %.3f; Dice with all three forces %.4f, boundary force alone %.4f\n', ...
         hidden, diceAll, diceBoundary);
  printf('pose: Tx %.2f Ty %.2f angle %.2f deg scale %.4f (true %.2f %.2f %.2f %.4f)\n', ...
         pose(5), pose(6), pose(4) * 180 / pi, pose(3), truePose(5), truePose(6), ...
         truePose(4) * 180 / pi, truePose(3));
  assert(all(isfinite(pose)) && all(isfinite(coef)) && all(isfinite(phi(:))));
  assert(diceAll >= 0.9, sprintf('Dice %.4f', diceAll));
  assert(diceAll >= diceBoundary + 0.1, sprintf('Dice %.4f vs %.4f', diceAll, diceBoundary));
  assert(abs(pose(5) - truePose(5)) <= 2 && abs(pose(6) - truePose(6)) <= 2);
  assert(abs(pose(4) - truePose(4)) * 180 / pi <= 3);
  assert(abs(pose(3) / truePose(3) - 1) <= 0.05);
  assert(pose(1) == c && pose(2) == c && pose(8) == 0 && pose(9) == 0);
end

% The family in canonical coordinates: an ellipse of area pi 18^2 and aspect q, bent by b,
% with its centroid at the origin.
function inside = family(u, v, q, b)
  R = 18; A = R * sqrt(q); Bv = R / sqrt(q);
  vb = v - b * u.^2 / R + b * A^2 / (4 * R);
  inside = (u / A).^2 + (vb / Bv).^2 <= 1;
end

% Canonical coordinates of the grid points under a pose (backward mapping of the warp).
function [u, v] = posed(X, Y, c, pose)
  s = pose(3); a = pose(4);
  dx = X - c; dy = Y - c;
  u = pose(5) + s * (cos(a) * dx + sin(a) * dy);
  v = pose(6) + s * (-sin(a) * dx + cos(a) * dy);
end

function inside = family_at(X, Y, c, pose, q, b)
  [u, v] = posed(X, Y, c, pose);
  inside = family(u, v, q, b);
end

% The mean shape at a pose, by linear interpolation (only the start contour needs it).
function w = warp_mean(mu, c, pose)
  [M, N] = size(mu);
  [X, Y] = meshgrid(1:N, 1:M);
  [u, v] = posed(X, Y, c, pose);
  w = interp2(double(mu), u + c, v + c, 'linear', double(min(mu(:))));
end

function d = dice(a, b)
  d = 2 * nnz(a & b) / (nnz(a) + nnz(b));
end
