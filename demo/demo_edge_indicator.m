function g = demo_edge_indicator (img, sigma)
% DEMO_EDGE_INDICATOR  Edge indicator g = 1 / (1 + |grad(G_sigma * I)|^2).
%   g = demo_edge_indicator (img, sigma) smooths img with a Gaussian of
%   standard deviation sigma (pixels; conv2 with a separable kernel, the image
%   padded by repeating its border so that the border makes no edge) and maps
%   the squared norm of the central-difference gradient to (0, 1]: close to 0
%   on edges, 1 on flat parts. Grey levels in 0..255 give a sharp contrast.

  r = ceil (3 * sigma);
  k = exp (-((-r:r) .^ 2) / (2 * sigma ^ 2));
  k = k / sum (k);
  padded = img([ones(1, r), 1:end, end * ones(1, r)], [ones(1, r), 1:end, end * ones(1, r)]);
  smooth = conv2 (k, k, padded, 'valid');
  [gx, gy] = gradient (smooth);
  g = 1 ./ (1 + gx .^ 2 + gy .^ 2);
end
