function rgb = ostrel_overlay (img, masks, colours, varargin)
% OSTREL_OVERLAY  An image with the contours of masks drawn in colour.
%
%   rgb = ostrel_overlay (image, masks)
%   rgb = ostrel_overlay (image, masks, colours)
%   rgb = ostrel_overlay (..., 'Zoom', z, 'Dotted', d)
%
%   image is grey (M x N) or RGB (M x N x 3) of any real numeric or logical class: integer
%   classes are divided by their largest value, a floating image within [0, 1] is taken as
%   it is and any other is stretched from its least to its largest value. masks is a logical
%   mask or a cell array of them (M x N, nonzero inside). colours is n x 3 in [0, 1], one row
%   per mask (default: yellow, red, green, cyan, magenta, white, then again). The contour of a
%   mask is the set of its inside pixels with an outside pixel among their 4 neighbours; later
%   masks are drawn over earlier ones.
%
%   Options
%     'Zoom'    picture enlarged this many times by pixel repetition, the masks likewise, so a
%               contour stays one picture pixel wide (default 1)
%     'Dotted'  logical, one per mask: draw that contour dotted (default all false)
%
%   rgb is (z M) x (z N) x 3 double in [0, 1]; nothing is displayed (imshow (rgb) shows it,
%   imwrite (rgb, 'picture.png') saves it).
%
%   Example
%     img = 100 * ones (60); img(20:40, 15:45) = 200;
%     rgb = ostrel_overlay (img, {img > 150}, [1 0 0], 'Zoom', 2);
%     imshow (rgb)
%
%   See also: ostrel_segment, ostrel_dice.

  if nargin < 2
    error ('ostrel:nargin', 'usage: rgb = ostrel_overlay (image, masks, colours, ...)');
  end
  if ~ iscell (masks)
    masks = {masks};
  end
  if nargin < 3 || isempty (colours)
    palette = [1 1 0; 1 0.15 0.15; 0.1 0.95 0.1; 0 0.9 1; 1 0.2 1; 1 1 1];
    colours = palette(mod (0:numel (masks) - 1, size (palette, 1)) + 1, :);
  end
  p = inputParser ();
  p.FunctionName = 'ostrel_overlay';
  p.addParameter ('Zoom', 1, @(z) isnumeric (z) && isscalar (z) && z >= 1 && z == round (z));
  p.addParameter ('Dotted', false (1, numel (masks)), @(d) isnumeric (d) || islogical (d));
  opt = ostrel_parse (p, varargin);
  if ~ (isnumeric (colours) && isreal (colours)) || size (colours, 2) ~= 3 ...
     || size (colours, 1) < numel (masks) || any (colours(:) < 0 | colours(:) > 1)
    error ('ostrel:value', 'colours must be n x 3 in [0, 1], one row per mask');
  end
  dotted = logical (opt.Dotted(:)');
  if isscalar (dotted)
    dotted = repmat (dotted, 1, numel (masks));
  elseif numel (dotted) ~= numel (masks)
    error ('ostrel:value', 'Dotted must have one value per mask');
  end

  rgb = unit_range (img);
  [M, N, ~] = size (rgb);
  if size (rgb, 3) == 1
    rgb = repmat (rgb, [1, 1, 3]);
  end
  z = double (opt.Zoom);
  rgb = rgb(ceil ((1:z * M) / z), ceil ((1:z * N) / z), :);
  for k = 1:numel (masks)
    m = ostrel_mask (masks{k}, sprintf ('mask %d', k));
    if ~ isequal (size (m), [M, N])
      error ('ostrel:size', 'mask %d must be %d x %d like the image', k, M, N);
    end
    m = m(ceil ((1:z * M) / z), ceil ((1:z * N) / z));
    line = m & ~ erode4 (m);
    if dotted(k)
      [r, c] = ndgrid (1:size (line, 1), 1:size (line, 2));
      line = line & mod (floor ((r - 1) / (2 * z)) + floor ((c - 1) / (2 * z)), 2) == 0;
    end
    for ch = 1:3
      plane = rgb(:, :, ch);
      plane(line) = colours(k, ch);
      rgb(:, :, ch) = plane;
    end
  end
end

function out = unit_range (img)
  if ~ (isnumeric (img) || islogical (img)) || ~ isreal (img)
    error ('ostrel:class', 'image must be a real numeric or logical array');
  end
  if isempty (img) || ndims (img) > 3 || (ndims (img) == 3 && size (img, 3) ~= 3)
    error ('ostrel:size', 'image must be M x N or M x N x 3');
  end
  if isinteger (img)
    out = double (img) / double (intmax (class (img)));
  else
    out = double (img);
    lo = min (out(:));
    hi = max (out(:));
    if lo < 0 || hi > 1
      out = (out - lo) / max (hi - lo, eps);
    end
  end
  out = min (max (out, 0), 1);
end

function e = erode4 (m)
% inside pixels whose 4 neighbours are all inside; outside the picture counts as outside
  e = m;
  e(2:end, :) = e(2:end, :) & m(1:end-1, :);
  e(1:end-1, :) = e(1:end-1, :) & m(2:end, :);
  e(:, 2:end) = e(:, 2:end) & m(:, 1:end-1);
  e(:, 1:end-1) = e(:, 1:end-1) & m(:, 2:end);
  e([1, end], :) = false;
  e(:, [1, end]) = false;
end

%!test
%! % the contour of a square is its one-pixel rim, in the given colour; the rest stays grey
%! img = 0.5 * ones (8);
%! m = false (8); m(3:6, 3:6) = true;
%! rgb = ostrel_overlay (img, {m}, [1 0 0]);
%! assert (size (rgb), [8, 8, 3]);
%! rim = m; rim(4:5, 4:5) = false;
%! red = rgb(:, :, 1) == 1 & rgb(:, :, 2) == 0 & rgb(:, :, 3) == 0;
%! assert (red, rim);
%! assert (all (rgb(repmat (! rim, [1 1 3])) == 0.5));
%!test
%! % integer classes are scaled by their range; zoom enlarges; later masks draw over earlier
%! img = uint8 (255 * ones (4));
%! m = true (4);
%! rgb = ostrel_overlay (img, {m, m}, [1 0 0; 0 0 1], 'zoom', 2);
%! assert (size (rgb), [8, 8, 3]);
%! assert (squeeze (rgb(1, 1, :))', [0 0 1]);
%! assert (squeeze (rgb(4, 4, :))', [1 1 1]);
%! assert (class (rgb), 'double');
%!test
%! % a stretched double image lands in [0, 1]; a dotted contour has gaps
%! img = reshape (-5:10, 4, 4);
%! rgb = ostrel_overlay (img, true (4), [0 1 0], 'Dotted', true);
%! assert (min (rgb(:)) >= 0 && max (rgb(:)) <= 1);
%! g = rgb(:, :, 2) == 1 & rgb(:, :, 1) == 0;
%! assert (nnz (g) > 0 && nnz (g) < 12);
%!error <one row per mask> ostrel_overlay (ones (4), {true(4), true(4)}, [1 0 0])
%!error <like the image> ostrel_overlay (ones (4), true (5))

%!demo
%! % two contours over a grey image, the first dotted, the picture enlarged three times
%! [x, y] = meshgrid (1:60, 1:40);
%! img = 80 + 100 * (hypot (x - 30, y - 20) < 12) + 10 * randn (40, 60);
%! rgb = ostrel_overlay (img, {hypot(x - 30, y - 20) < 12, hypot(x - 32, y - 21) < 10}, ...
%!                       [1 1 1; 0 1 0], 'Zoom', 3, 'Dotted', [true false]);
%! imshow (rgb);
