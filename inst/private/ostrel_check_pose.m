function pose = ostrel_check_pose (pose, name)
% OSTREL_CHECK_POSE  Checks a pose struct (center, scale, angle, shear); shear may be missing.
  if ~ isstruct (pose) || ~ isscalar (pose) || ~ all (isfield (pose, {'center', 'scale', 'angle'}))
    error ('ostrel:value', '%s must be a pose struct of ostrel_pose (center, scale, angle, shear)', name);
  end
  if ~ isfield (pose, 'shear')
    pose.shear = 0;
  end
  v = {pose.center, pose.scale, pose.angle, pose.shear};
  if ~ all (cellfun (@(a) isnumeric (a) && isreal (a), v)) || numel (pose.center) ~= 2 ...
     || ~ all (cellfun (@isscalar, v(2:4)))
    error ('ostrel:value', '%s: center must be [x y], scale, angle and shear numbers', name);
  end
  pose = struct ('center', double (pose.center(:)'), 'scale', double (pose.scale), ...
                 'angle', double (pose.angle), 'shear', double (pose.shear));
  if ~ all (isfinite ([pose.center, pose.scale, pose.angle, pose.shear])) || ~ (pose.scale > 0)
    error ('ostrel:value', '%s must be finite with a scale above 0', name);
  end
end
