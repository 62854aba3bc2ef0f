function test_demo ()
% The shape-prior demo end to end on a small image, into a temporary folder: the pictures exist
% and decode, and the shape prior recovers the occluded shape better than the boundary force.
  addpath (fullfile (getenv ('OSTREL_SOURCE_DIR'), 'demo'));
  n = 96;
  out = tempname ();
  try
    printed = evalc ('r = shape_prior_demo (out, n);');
    check_outputs (out, n, printed, r);
  catch err
    remove_folder (out);
    rethrow (err);
  end
  remove_folder (out);
end

function check_outputs (out, n, printed, r)
  % one progress line per stage
  for stage = 1:5
    assert (! isempty (strfind (printed, sprintf ('[%d/5]', stage))), 'no progress line %d', stage);
  end

  fig = imread (fullfile (out, 'segmentation.png'));
  assert (size (fig, 3) == 3 && size (fig, 1) >= 2 * n && size (fig, 2) >= 3 * 2 * n);
  % the contours are drawn in colour on a grey picture
  assert (any (fig(:, :, 1)(:) != fig(:, :, 2)(:)));

  modes = imread (fullfile (out, 'modes.png'));
  assert (size (modes, 3) == 3 && numel (modes) > 0);

  info = imfinfo (fullfile (out, 'segmentation.gif'));
  assert (numel (info) >= 3, 'the animation has %d frames', numel (info));
  [frames, map] = imread (fullfile (out, 'segmentation.gif'), 'Index', 'all');
  assert (size (frames, 4) == numel (info) && size (map, 2) == 3);
  % the contour moves: the last frame is not a copy of the first
  assert (any (frames(:, :, 1, end)(:) != frames(:, :, 1, 1)(:)), 'the animation does not move');

  text = fileread (fullfile (out, 'summary.txt'));
  assert (! isempty (strfind (text, 'Dice')) && ! isempty (strfind (text, 'Times')));

  printf ('demo at %d x %d: Dice boundary only %.3f, all forces %.3f\n', n, n, ...
          r.dice_boundary, r.dice_full);
  assert (r.dice_full >= 0.9, 'shape-prior Dice %.3f below 0.9', r.dice_full);
  assert (r.dice_full > r.dice_boundary, 'shape-prior Dice %.3f not above boundary-only %.3f', ...
          r.dice_full, r.dice_boundary);
end

function remove_folder (out)
  if exist (out, 'dir')
    confirm_recursive_rmdir (false, 'local');
    rmdir (out, 's');
  end
end
