function memcheck_session ()
% One octave-cli session for tools/memcheck.sh, which runs it under valgrind's memcheck: each
% plug-in on valid calls, on calls refused with each kind of error, on a decomposition that fails
% (varnik_mex:failed), and on every failure path of its working memory (test_failure_paths,
% through the fault builds).
  [X, Y] = meshgrid (1:14, 1:12);
  phi = single (hypot (X - 7.2, Y - 6.1) - 3.5);
  shapes = zeros (12, 14, 4, 'single');
  for j = 1:4
    shapes(:,:,j) = single (hypot (X - 6.5 - 0.3 * j, Y - 6) - 3 - 0.2 * j);
  end

  % valid calls, every output asked for and fewer
  for steps = int32 ([0 2])
    sdf = dalum_mex (phi, single (Inf), steps, int32 (0));
    sdf = dalum_mex (phi, single (2), steps, int32 (1));
  end
  [B, L, p, mu] = varnik_mex (int32 (0), shapes, int32 (14), int32 (12), int32 (4), single (0.95), int32 (2), int32 (0));
  B1 = varnik_mex (int32 (0), shapes, int32 (14), int32 (12), int32 (4), single (0.95), int32 (0), int32 (1));
  [s, prob] = varnik_mex (int32 (1), B, L, mu, single ([1; -1]), p, int32 (14), int32 (12), int32 (0));
  [s, c, prob] = varnik_mex (int32 (2), B, L, mu, shapes(:,:,2), p, int32 (14), int32 (12), int32 (0));
  img = single (10 * (hypot (X - 7, Y - 6) < 4));
  edge = single (1 ./ (1 + abs (hypot (X - 7, Y - 6) - 4)));
  seg = {single([0 4 2 0.2]), phi, img, single([1 1 1]), edge, single([1 1 1]), ...
         single([7 6 1 0.02 0.2 0 0.05]), zeros(p, 1, 'single'), B, L, mu, single([1 0.5 2 0.1]), ...
         8 * ones(12, 14, 'single'), ones(12, 14, 'single')};
  [o1, o2, o3, o4, o5, o6, o7, o8] = ostrel_mex (seg{:});
  o1 = ostrel_mex (seg{:});
  seg{1} = single ([1 3 1 0.2]);
  seg{6} = single ([0 0 0]);
  [o1, o2] = ostrel_mex (seg{:});

  % refused calls: each kind of error of each plug-in
  refused = {@() dalum_mex (phi), ...
             @() dalum_mex (double (phi), single (2), int32 (0), int32 (1)), ...
             @() dalum_mex (phi, single ([]), int32 (0), int32 (1)), ...
             @() dalum_mex (phi, single (NaN), int32 (0), int32 (1)), ...
             @() varnik_mex (int32 (7)), ...
             @() varnik_mex (int32 (0), shapes, int32 (14), int32 (12), int32 (5), single (0.95), int32 (0), int32 (1)), ...
             @() varnik_mex (int32 (0), shapes * NaN, int32 (14), int32 (12), int32 (4), single (0.95), int32 (0), int32 (1)), ...
             @() varnik_mex (int32 (0), shapes * single (1e20), int32 (14), int32 (12), int32 (4), single (0.95), int32 (0), int32 (0)), ...
             @() ostrel_mex (seg{1:13}), ...
             @() ostrel_mex (seg{1}, double (seg{2}), seg{3:end}), ...
             @() ostrel_mex (seg{1}, seg{2}(1:5, :), seg{3:end})};
  for k = 1:numel (refused)
    try
      evalc ('refused{k} ();');
      error ('refused call %d was taken', k);
    catch err
      assert (! isempty (regexp (err.identifier, '^(dalum|varnik|ostrel)_mex:(nargin|class|size|value|failed)$', 'once')), ...
              'call %d: %s', k, err.identifier);
    end
  end
  try
    [a, b] = dalum_mex (phi, single (2), int32 (0), int32 (1));
  catch err
    assert (strcmp (err.identifier, 'dalum_mex:nargout'), err.identifier);
  end

  % every failure path of the working memory
  test_failure_paths ();
end
