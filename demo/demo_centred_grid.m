function [x, y] = demo_centred_grid (M, N)
% DEMO_CENTRED_GRID  Pixel coordinates relative to the centre of an M x N grid.
%   [x, y] = demo_centred_grid (M, N) gives two M x N arrays: x the column
%   offset and y the row offset of every pixel from the grid's centre
%   ((N - 1) / 2, (M - 1) / 2) in 0-based coordinates.

  [x, y] = meshgrid ((0:N-1) - (N - 1) / 2, (0:M-1) - (M - 1) / 2);
end
