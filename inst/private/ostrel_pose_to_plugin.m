function v = ostrel_pose_to_plugin (pose, c0)
% OSTREL_POSE_TO_PLUGIN  A forward pose as the plug-in's backward pose.
%   The forward pose maps the model point u to center + s * S(h) * Rot(a) * (u - c0), with c0
%   the model's centre on the image grid (1-based). The plug-in maps the image point p to the
%   model point c + T + sb * Rot(ab) * S(hb) * (p - c). With its centre c at the pose's centre,
%   sb = 1 / s, ab = -a (radians), hb = -h and T = c0 - center invert the forward map exactly.
  v = [pose.center, 1 / pose.scale, -pose.angle * pi / 180, c0 - pose.center, -pose.shear];
end
