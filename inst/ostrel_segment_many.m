function results = ostrel_segment_many (images, model, poses, varargin)
% OSTREL_SEGMENT_MANY  Segments many images, on several cores when the parallel package is there.
%
%   results = ostrel_segment_many (images, model, poses)
%   results = ostrel_segment_many (images, model, poses, 'Name', value, ...)
%
%   images is a cell array of images, poses one pose struct for all of them or a cell array of
%   one pose per image (see ostrel_pose). Every option of ostrel_segment applies to every
%   image. results is a cell array of the result structs of ostrel_segment, in the order of
%   the images, bit for bit what separate calls of ostrel_segment give.
%
%   In Octave with the package parallel installed (Debian: octave-parallel), the images are
%   shared out to worker processes with parcellfun; otherwise, and in MATLAB, they are
%   segmented one by one.
%
%   Options of its own (names are case-insensitive)
%     'Workers'  number of worker processes (default: the machine's cores, at most one per
%                image); 1 segments one by one in this process
%     'Threads'  threads of the plug-ins in each worker (the option 'Threads' of
%                ostrel_segment; default 1, so that the workers do not compete for the cores;
%                [] leaves the environment variable OSTREL_NUM_THREADS as it is)
%
%   Example
%     model = ostrel_train (masks);
%     pose = ostrel_pose (model, 'Center', [200 150]);
%     results = ostrel_segment_many ({img1, img2, img3}, model, pose, 'Iterations', 300);
%     cellfun (@(r) nnz (r.mask), results)
%
%   See also: ostrel_segment, parcellfun.

  if nargin < 3
    error ('ostrel:nargin', 'usage: results = ostrel_segment_many (images, model, poses, ...)');
  end
  if ~ iscell (images)
    error ('ostrel:class', 'images must be a cell array of images');
  end
  n = numel (images);
  if iscell (poses)
    if numel (poses) ~= n
      error ('ostrel:size', 'poses must hold one pose per image (%d), got %d', n, numel (poses));
    end
  else
    poses = repmat ({poses}, 1, n);
  end
  [own, rest] = split_options (varargin);
  p = inputParser ();
  p.FunctionName = 'ostrel_segment_many';
  p.addParameter ('Workers', [], @(v) isempty (v) || (isnumeric (v) && isscalar (v) && v >= 1 && v == round (v)));
  p.addParameter ('Threads', 1, @(v) isempty (v) || (isnumeric (v) && isscalar (v) && v >= 0 && v == round (v)));
  opt = ostrel_parse (p, own);

  results = cell (size (images));
  if n == 0
    return;
  end
  workers = opt.Workers;
  if isempty (workers)
    workers = min (n, cores ());
  end
  workers = min (workers, n);
  if workers > 1 && have_parcellfun ()
    % the job goes to the workers as a value: it calls public functions only
    job = @(img, pose) ostrel_segment (img, model, pose, rest{:}, 'Threads', opt.Threads);
    out = parcellfun (workers, job, images(:)', poses(:)', 'UniformOutput', false, ...
                      'VerboseLevel', 0);
    results(:) = out;
  else
    for k = 1:n
      results{k} = ostrel_segment (images{k}, model, poses{k}, rest{:});
    end
  end
end

function [own, rest] = split_options (args)
  own = {};
  rest = {};
  if mod (numel (args), 2) ~= 0
    error ('ostrel:value', 'options must come as name-value pairs');
  end
  for k = 1:2:numel (args)
    if ischar (args{k}) && any (strcmpi (args{k}, {'Workers', 'Threads'}))
      own(end + 1:end + 2) = args(k:k + 1);
    else
      rest(end + 1:end + 2) = args(k:k + 1);
    end
  end
end

function ok = have_parcellfun ()
  ok = false;
  if ~ exist ('OCTAVE_VERSION', 'builtin')
    return;
  end
  if ~ exist ('parcellfun')
    try
      pkg ('load', 'parallel');
    catch
      return;
    end
  end
  ok = exist ('parcellfun') ~= 0;
end

function n = cores ()
  if exist ('nproc')
    n = nproc ();
  else
    n = feature ('numcores');
  end
end

%!shared model, imgs, pose
%! [x, y] = meshgrid (1:48);
%! masks = false (48, 48, 4);
%! for k = 1:4
%!   masks(:, :, k) = ((x - 24.5) / (8 + k)) .^ 2 + ((y - 24.5) / (12 - k)) .^ 2 <= 1;
%! end
%! model = ostrel_train (masks);
%! [X, Y] = meshgrid (1:90, 1:70);
%! randn ('seed', 3);
%! imgs = cell (1, 5);
%! for k = 1:5
%!   inside = ((X - 44 - k) / 11) .^ 2 + ((Y - 35) / (8 + k / 3)) .^ 2 <= 1;
%!   imgs{k} = uint8 (60 + 100 * inside + 12 * randn (70, 90));
%! end
%! pose = ostrel_pose (model, 'Center', [46 35]);

%!test
%! % in input order, bit for bit as separate calls, on workers or one by one
%! many = ostrel_segment_many (imgs, model, pose, 'Iterations', 40);
%! one = ostrel_segment_many (imgs, model, pose, 'Iterations', 40, 'Workers', 1);
%! assert (size (many), [1, 5]);
%! for k = 1:5
%!   alone = ostrel_segment (imgs{k}, model, pose, 'Iterations', 40);
%!   assert (many{k}.phi, alone.phi);
%!   assert (many{k}.prior, alone.prior);
%!   assert (many{k}.pose, alone.pose);
%!   assert (one{k}.phi, alone.phi);
%! end
%!test
%! % one pose per image; an empty list gives an empty list
%! poses = cellfun (@(k) ostrel_pose (model, 'Center', [45 + k, 35]), {1, 2}, 'UniformOutput', false);
%! r = ostrel_segment_many (imgs(1:2), model, poses, 'iterations', 10, 'workers', 2);
%! assert (r{2}.phi, ostrel_segment (imgs{2}, model, poses{2}, 'Iterations', 10).phi);
%! assert (isempty (ostrel_segment_many ({}, model, pose)));
%!error <one pose per image> ostrel_segment_many (imgs, model, {pose})
%!error <cell array> ostrel_segment_many (imgs{1}, model, pose)
