function test_ostrel_mex_disk()
  % A real segmentation: a bright disk of radius 30 on a dark 128 x 128 background with Gaussian
  % noise (contrast 10, noise sigma 2). The contour starts as the circle of radius 50 around it
  % and shrinks by the curvature part (fast where the edge indicator is near 1), and the
  % attraction-valley part holds it in the valley of g on the disk's edge.
  M = 128; N = 128; c = 64.5;
  [X, Y] = meshgrid(1:N, 1:M);
  disk = hypot(X - c, Y - c) <= 30;
  randn('state', 3);
  I = 10 * double(disk) + 2 * randn(M, N);
  % edge indicator g = 1 / (1 + |grad(G_sigma * I)|^2), sigma = 2
  sigma = 2; t = -ceil(3 * sigma):ceil(3 * sigma);
  k = exp(-t.^2 / (2 * sigma^2)); k = k / sum(k);
  [Gx, Gy] = gradient(conv2(k, k, I, 'same'));
  g = single(1 ./ (1 + Gx.^2 + Gy.^2));
  phi0 = single(hypot(X - c, Y - c) - 50);
  z = zeros(M, N, 'single'); none = zeros(0, 1, 'single');
  % 6000 steps of 0.3 (stable for the curvature flow with the Dirac peak of 2/3: 0.3 * 2/3 < 1/4),
  % reinitialised every 5 steps; curvature weight 1, attraction-valley weight 1
  params = single([1 6000 5 0.3]);
  evalc(['phi = ostrel_mex(params, phi0, single(I), single([1 1 1]), g, single([0 0 0]), ' ...
         'single([c c 1 0 0 0 0]), none, none, none, z, single([0 0 0 0]), z, z);']);
  inside = phi < 0;
  dice = 2 * nnz(inside & disk) / (nnz(inside) + nnz(disk));
  assert(dice >= 0.95, sprintf('Dice %.4f', dice));
end
