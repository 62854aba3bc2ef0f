function inside = demo_shape_mask (x, y, aspect, bend, radius)
% DEMO_SHAPE_MASK  Inside test of one member of the demo's shape family.
%   inside = demo_shape_mask (x, y, aspect, bend, radius) is true where the
%   point (x, y), given in pixels relative to the shape's centre (x along the
%   columns, y along the rows), lies inside a bent ellipse. aspect is the ratio
%   of the long to the short axis, bend the parabolic bending of the long axis
%   (0 gives a plain ellipse, the sign gives the side it bends to), and radius
%   the radius of the disk of the same area. The area does not depend on
%   aspect and bend, and the centroid stays at (0, 0), so every member has the
%   same position and size: the pose, not the shape, carries those.

  u = x / radius;
  v = y / radius;
  ax = sqrt (aspect);            % long semi-axis in units of radius
  ay = 1 / sqrt (aspect);        % short semi-axis, ax * ay = 1 keeps the area
  % shear along v by bend * u^2; subtracting its mean over the ellipse,
  % E[u^2] = ax^2 / 4, keeps the centroid at the origin
  w = v - bend * (u .^ 2 - ax ^ 2 / 4);
  inside = (u / ax) .^ 2 + (w / ay) .^ 2 <= 1;
end
