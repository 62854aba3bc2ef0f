function ind = demo_draw_contour (ind, phi, colour, zoom, dotted)
% DEMO_DRAW_CONTOUR  Paints the zero level of phi into an indexed picture.
%   ind = demo_draw_contour (ind, phi, colour, zoom) takes a picture of
%   zoom times the size of phi (colour-map indices, as from demo_picture) and
%   sets the index colour on a two-pixel line along the zero level of phi,
%   found on phi resampled bilinearly to the picture's resolution.
%   demo_draw_contour (..., true) draws the line dotted.

  [M, N] = size (phi);
  [xf, yf] = meshgrid (((1:zoom * N) - 0.5) / zoom + 0.5, ((1:zoom * M) - 0.5) / zoom + 0.5);
  fine = interp2 (double (phi), min (max (xf, 1), N), min (max (yf, 1), M), 'linear');
  inside = fine > 0;
  % a pixel is on the line when the sign changes within its 3 x 3 neighbourhood
  count = conv2 (double (inside), ones (3), 'same');
  full = conv2 (ones (size (inside)), ones (3), 'same');
  line = count > 0 & count < full;
  if nargin > 4 && dotted
    [r, c] = ndgrid (1:rows (line), 1:columns (line));
    line &= mod (floor (r / 3) + floor (c / 3), 2) == 0;
  end
  ind(line) = colour;
end
