function [centre, area, angle, anisotropy] = ostrel_moments (mask)
% OSTREL_MOMENTS  Centre, area and principal axis of a logical mask.
%   centre is [x y], 1-based, x the column. angle is the direction of the long axis in degrees,
%   counter-clockwise on screen (y points down), in (-90, 90]. anisotropy is
%   (l1 - l2) / (l1 + l2) of the second moments' eigenvalues: near 0 the angle means little.
  [rows, cols] = find (mask);
  area = numel (rows);
  if area == 0
    centre = [NaN, NaN];
    angle = 0;
    anisotropy = 0;
    return;
  end
  x = cols - mean (cols);
  y = rows - mean (rows);
  centre = [mean(cols), mean(rows)];
  mxx = mean (x .^ 2);
  myy = mean (y .^ 2);
  mxy = mean (x .* y);
  % long axis at 0.5 * atan2 (2 mxy, mxx - myy) from +x towards +y (down): clockwise on screen
  angle = ostrel_fold_angle (-0.5 * atan2 (2 * mxy, mxx - myy) * 180 / pi);
  spread = hypot (mxx - myy, 2 * mxy);
  anisotropy = spread / max (mxx + myy, eps);
end
