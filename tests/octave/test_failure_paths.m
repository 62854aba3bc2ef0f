function test_failure_paths ()
% The plug-ins' failure paths in octave-cli, through their fault builds (mex-faults/ beside the
% plug-ins' folder: the same gateways and cores, with an allocator that fails the request that
% OSTREL_FAIL_AT names). For each call below and each of its working-memory requests failing in
% turn: either the call raises <plug-in>:memory after its failure lines, with no output handed
% over, or it returns outputs of the plain call's sizes (the plain call's results where nothing
% was printed: a request with a fallback); and either way no block of working memory is left
% obtained.
  faults = fullfile (fileparts (getenv ('OSTREL_MEX_DIR')), 'mex-faults');
  assert (exist (fullfile (faults, 'dalum_mex.mex'), 'file') > 0, 'no fault builds in %s', faults);
  addpath (faults);
  clear dalum_mex varnik_mex ostrel_mex
  unwind_protect
    for c = failure_cases ()
      c = c{1};
      check_failures (c.name, c.call, c.nout, c.quiet);
    end
  unwind_protect_cleanup
    setenv ('OSTREL_FAIL_AT', '0');
    rmpath (faults);
    clear dalum_mex varnik_mex ostrel_mex
  end_unwind_protect
end

function cases = failure_cases ()
% Small calls of each plug-in that take every path of its memory: printing and quiet, one output
% and all of them, all three forces.
  [X, Y] = meshgrid (1:14, 1:12);
  phi = single (hypot (X - 7.2, Y - 6.1) - 3.5);
  shapes = zeros (12, 14, 4, 'single');
  for j = 1:4
    shapes(:,:,j) = single (hypot (X - 6.5 - 0.3 * j, Y - 6) - 3 - 0.2 * j);
  end
  [B, L, p, mu] = varnik_mex (int32 (0), shapes, int32 (14), int32 (12), int32 (4), single (0.95), ...
                              int32 (2), int32 (1));
  img = single (10 * (hypot (X - 7, Y - 6) < 4));
  edge = single (1 ./ (1 + abs (hypot (X - 7, Y - 6) - 4)));
  seg = {single([0 3 2 0.2]), phi, img, single([1 1 1]), edge, single([1 1 0]), ...
         single([7 6 1 0.02 0.2 0 0]), zeros(p, 1, 'single'), B, L, mu, single([1 0.5 2 0.1]), ...
         8 * ones(12, 14, 'single'), ones(12, 14, 'single')};
  cases = {struct('name', 'dalum_mex', 'call', @() dalum_mex(phi, single(Inf), int32(2), int32(0)), 'nout', 1, 'quiet', 0), ...
           struct('name', 'dalum_mex', 'call', @() dalum_mex(phi, single(2), int32(0), int32(1)), 'nout', 0, 'quiet', 1), ...
           struct('name', 'varnik_mex', 'call', @() varnik_mex(int32(0), shapes, int32(14), int32(12), int32(4), single(0.95), int32(0), int32(0)), 'nout', 4, 'quiet', 0), ...
           struct('name', 'varnik_mex', 'call', @() varnik_mex(int32(0), shapes, int32(14), int32(12), int32(4), single(0.95), int32(3), int32(1)), 'nout', 1, 'quiet', 1), ...
           struct('name', 'varnik_mex', 'call', @() varnik_mex(int32(1), B, L, mu, single([1; -1]), p, int32(14), int32(12), int32(0)), 'nout', 2, 'quiet', 0), ...
           struct('name', 'varnik_mex', 'call', @() varnik_mex(int32(2), B, L, mu, shapes(:,:,2), p, int32(14), int32(12), int32(0)), 'nout', 3, 'quiet', 0), ...
           struct('name', 'ostrel_mex', 'call', @() ostrel_mex(seg{:}), 'nout', 8, 'quiet', 0), ...
           struct('name', 'ostrel_mex', 'call', @() ostrel_mex(seg{:}), 'nout', 1, 'quiet', 0)};
end

function check_failures (name, f, nout, quiet)
  setenv ('OSTREL_FAIL_AT', '0 plain');
  outs = cell (1, max (nout, 1));
  evalc ('[outs{1:max(nout,1)}] = f ();');
  plain = outs;
  requests = str2double (getenv ('OSTREL_ALLOC_REQUESTS'));
  assert (requests > 0, '%s made no request', name);
  assert (strcmp (getenv ('OSTREL_ALLOC_LIVE'), '0'), '%s: %s blocks left after the plain call', ...
          name, getenv ('OSTREL_ALLOC_LIVE'));
  raised = 0;
  for k = 1:requests
    setenv ('OSTREL_FAIL_AT', sprintf ('%d %s %d', k, name, nout));
    outs = cell (1, max (nout, 1));
    err = [];
    txt = evalc ('try, [outs{1:max(nout,1)}] = f (); catch e, err = e; end');
    where = sprintf ('%s asking for %d outputs, request %d of %d failing', name, nout, k, requests);
    assert (strcmp (getenv ('OSTREL_ALLOC_LIVE'), '0'), '%s: %s blocks left obtained', where, ...
            getenv ('OSTREL_ALLOC_LIVE'));
    if (isempty (err))
      % a request with a fallback gives the plain call's results; a failure inside an iteration
      % of ostrel_mex (a warp, an extension) prints its lines and the run goes on
      assert (isequal (cellfun (@size, outs, 'UniformOutput', false), ...
                       cellfun (@size, plain, 'UniformOutput', false)), '%s: other output sizes', where);
      if (isempty (strfind (txt, 'Memory allocation failure')) && isempty (strfind (txt, 'Error in')))
        assert (isequal (outs, plain), '%s: returned other results than the plain call', where);
      end
      continue;
    end
    raised++;
    assert (strcmp (err.identifier, [name ':memory']), '%s: raised %s: %s', where, ...
            err.identifier, err.message);
    assert (all (cellfun (@isempty, outs)), '%s: an output was handed over with the error', where);
    assert (! isempty (strfind (txt, 'Memory allocation failure')), '%s: no failure line in "%s"', where, txt);
    if (strcmp (name, 'varnik_mex') && ! quiet)
      assert (numel (txt) >= 17 && strcmp (txt(end-16:end), "End PCA program\n\n"), ...
              '%s: "%s" does not end with the closing line', where, txt);
    end
  end
  assert (raised > 0, '%s: no failing request raised', name);
end
