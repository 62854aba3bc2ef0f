function g = ostrel_edge_indicator (img, sigma)
% OSTREL_EDGE_INDICATOR  Edge indicator g = 1 ./ (1 + |grad (G_sigma * I)|.^2).
%
%   g = ostrel_edge_indicator (image)
%   g = ostrel_edge_indicator (image, sigma)
%
%   Smooths the image with a Gaussian of standard deviation sigma pixels (default 2.5; 0 does
%   not smooth), the image padded by repeating its border so that the border makes no edge,
%   and maps the squared norm of the central-difference gradient to (0, 1]: close to 0 on
%   edges, 1 on flat parts. The image is any real numeric or logical array, grey (M x N) or
%   RGB (M x N x 3, turned to grey); its grey levels are used as they are, so an image in
%   0..255 gives sharp edges and an image in 0..1 hardly any (ostrel_segment stretches the
%   image to 0..255 first). g is M x N double.
%
%   Example
%     img = zeros (64); img(20:40, 20:40) = 200;
%     g = ostrel_edge_indicator (img, 2);
%     imshow (g)
%
%   See also: ostrel_segment.

  if nargin < 1 || nargin > 2
    error ('ostrel:nargin', 'usage: g = ostrel_edge_indicator (image, sigma)');
  end
  if nargin < 2
    sigma = 2.5;
  end
  img = ostrel_grey (img, 'image');
  if ~ (isnumeric (sigma) && isreal (sigma) && isscalar (sigma)) || ~ (sigma >= 0) ...
     || ~ isfinite (sigma)
    error ('ostrel:value', 'sigma must be a finite scalar at or above 0');
  end
  sigma = double (sigma);
  if sigma > 0
    r = ceil (3 * sigma);
    k = exp (-((-r:r) .^ 2) / (2 * sigma ^ 2));
    k = k / sum (k);
    [M, N] = size (img);
    rows = [ones(1, r), 1:M, M * ones(1, r)];
    cols = [ones(1, r), 1:N, N * ones(1, r)];
    smooth = conv2 (k, k, img(rows, cols), 'valid');
  else
    smooth = img;
  end
  [gx, gy] = gradient (smooth);
  g = 1 ./ (1 + gx .^ 2 + gy .^ 2);
end

%!test
%! % flat parts give 1, a step gives a valley at the edge, symmetric about it
%! img = [zeros(9, 10), 255 * ones(9, 10)];
%! g = ostrel_edge_indicator (img, 1.5);
%! assert (size (g), [9, 20]);
%! assert (g(:, 1), ones (9, 1), 1e-12);
%! assert (g(5, 10) < 0.01 && g(5, 11) < 0.01);
%! assert (g(5, 10), g(5, 11), 1e-12);
%! assert (all (g(:) > 0 & g(:) <= 1));
%!test
%! % the border makes no edge; sigma 0 is the plain gradient
%! g = ostrel_edge_indicator (7 * ones (6, 5), 2);
%! assert (g, ones (6, 5));
%! g = ostrel_edge_indicator ([0 0 2 2; 0 0 2 2; 0 0 2 2], 0);
%! assert (g(1, :), 1 ./ (1 + [0 1 1 0]));
%!test
%! % any class and RGB give the same as the double grey image
%! img = uint8 (magic (8) * 3);
%! assert (ostrel_edge_indicator (img), ostrel_edge_indicator (double (img)));
%! assert (ostrel_edge_indicator (cat (3, img, img, img)), ostrel_edge_indicator (double (img)), 1e-9);
%!error <sigma> ostrel_edge_indicator (ones (5), -1)
%!error <M x N> ostrel_edge_indicator (ones (5, 5, 2))
