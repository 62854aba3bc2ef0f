function [ind, map, colours] = demo_picture (img, zoom)
% DEMO_PICTURE  A grey picture of an image, enlarged, with room for a few colours.
%   [ind, map, colours] = demo_picture (img, zoom) maps img (grey levels
%   0..255) to indices 1..250 of the colour map map, enlarged zoom times by
%   pixel repetition. map has 256 entries: 250 greys, then the colours named in
%   the record colours (yellow, red, green, cyan, magenta, white), for
%   demo_draw_contour. ind2rgb (ind, map) gives the RGB picture; uint8 (ind - 1)
%   with map is what imwrite takes for an indexed GIF.

  greys = 250;
  ind = 1 + round (min (max (img, 0), 255) / 255 * (greys - 1));
  ind = kron (ind, ones (zoom));
  map = [repmat((0:greys-1)' / (greys - 1), 1, 3);
         1 1 0; 1 0.15 0.15; 0.1 0.95 0.1; 0 0.9 1; 1 0.2 1; 1 1 1];
  colours = struct ('yellow', greys + 1, 'red', greys + 2, 'green', greys + 3, ...
                    'cyan', greys + 4, 'magenta', greys + 5, 'white', greys + 6);
end
