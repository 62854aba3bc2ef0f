function pose = ostrel_pose_from_plugin (v, c0, shearing)
% OSTREL_POSE_FROM_PLUGIN  The plug-in's backward pose [xc yc s a Tx Ty h] as a forward pose.
%   The model's centre c0 (1-based on the image grid) lands on c + F * (c0 - c - T) with
%   F = inv (s * Rot(a) * S(h)) = S(-h) * Rot(-a) / s; scale 1 / s, angle -a in degrees, shear -h.
%   Without shearing the plug-in ignores h.
  v = double (v(:)');
  c = v(1:2);
  s = v(3);
  a = v(4);
  h = 0;
  if shearing
    h = v(7);
  end
  A = s * [cos(a), sin(a); -sin(a), cos(a)] * [1, h; 0, 1];
  centre = c' + A \ (c0' - c' - v(5:6)');
  pose = struct ('center', centre', 'scale', 1 / s, 'angle', -a * 180 / pi, 'shear', -h);
end
