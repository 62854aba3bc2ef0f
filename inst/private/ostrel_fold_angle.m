function a = ostrel_fold_angle (a)
% OSTREL_FOLD_ANGLE  An axis angle in degrees folded into (-90, 90].
  a = 90 - mod (90 - a, 180);
end
