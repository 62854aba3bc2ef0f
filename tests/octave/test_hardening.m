function test_hardening ()
% In octave-cli: finite results for finite input, an identified error for every failure, inputs
% counted from 1 in the messages, and the timing lines' seconds.

  % dalum_mex: values far beyond 1e19 next to the contour, and denormals, give finite distances
  % of the input's sign everywhere
  [X, Y] = meshgrid (1:24, 1:20);
  phi = single (X - 12.5);
  phi(10, 12) = single (1e20);
  phi(4, 13) = -realmax ('single');
  phi(15, 12) = single (1.4e-45);
  for band = single ([2, Inf])
    for steps = int32 ([0, 3])
      sdf = dalum_mex (phi, band, steps, int32 (1));
      assert (all (isfinite (sdf(:))));
      assert (all (sign (sdf(phi != 0)) == sign (phi(phi != 0))));
    end
  end

  % varnik_mex: training shapes with NaN or Inf are refused before any work
  shapes = zeros (20, 24, 3, 'single');
  for j = 1:3
    shapes(:,:,j) = single (hypot (X - 12 - j, Y - 10) - 5);
  end
  for v = single ([NaN, Inf, -Inf])
    bad = shapes;
    bad(7, 5, 2) = v;
    [txt, err] = call_error ('varnik_mex (int32 (0), bad, int32 (24), int32 (20), int32 (3), single (0.95), int32 (0), int32 (0))', bad);
    assert (strcmp (err.identifier, 'varnik_mex:value'), err.identifier);
    assert (! isempty (strfind (err.message, 'input 2 (shapes) must be finite (element 567 is not)')), err.message);
    assert (isempty (txt), txt);
  end
  % values so large that the dual matrix overflows: the decomposition's lines, then :failed
  % naming the cause, whatever the number of outputs asked
  huge = shapes * single (1e20);
  for nout = [0 1 4]
    outs = cell (1, nout);
    err = [];
    txt = evalc ('try, [outs{:}] = varnik_mex (int32 (0), huge, int32 (24), int32 (20), int32 (3), single (0.95), int32 (0), int32 (0)); catch e, err = e; end');
    assert (! isempty (err), 'no error asking for %d outputs', nout);
    assert (strcmp (err.identifier, 'varnik_mex:failed'), err.identifier);
    assert (! isempty (strfind (err.message, 'dual covariance matrix')), err.message);
    tail = "Eigen-decomposition failure for ppfT\nError in PCA: MODE_PCA_DECOMPOSITION\nEnd PCA program\n\n";
    assert (numel (txt) >= numel (tail) && strcmp (txt(end-numel(tail)+1:end), tail), txt);
  end

  % ostrel_mex: inputs and entries counted from 1, with the README's names
  z = zeros (20, 24, 'single');
  seg = {single([1 2 1 0.2]), phi, z, single([1 1 1]), ones(20, 24, 'single'), single([1 0 0]), ...
         single([12 10 0 0 0 0 0]), zeros(0, 1, 'single'), zeros(0, 1, 'single'), ...
         zeros(0, 1, 'single'), z, single([0 0 0 0]), z, z};
  try
    ostrel_mex (seg{:});
    error ('a scale of 0 was taken');
  catch err
    assert (strcmp (err.identifier, 'ostrel_mex:value'), err.identifier);
    assert (! isempty (strfind (err.message, 'input 7 (pose0) entry 3 (Scale) must be above 0')), err.message);
  end
  seg{7} = single ([12 10 1 0 0 0 0]);
  seg{2} = double (seg{2});
  try
    ostrel_mex (seg{:});
    error ('a double phi0 was taken');
  catch err
    assert (strcmp (err.identifier, 'ostrel_mex:class'), err.identifier);
    assert (! isempty (strfind (err.message, 'input 2 (phi0) must be')), err.message);
  end

  % the printed time is the call's elapsed seconds: no more than the time measured around it
  big = single (repmat (1:1024, 1024, 1) - 512.5);
  t0 = tic ();
  txt = evalc ('dalum_mex (big, single (Inf), int32 (0), int32 (0));');
  elapsed = toc (t0);
  printed = sscanf (txt, "\nCompute Signed Distance Function= %f sec");
  assert (isscalar (printed), txt);
  assert (printed >= 0 && printed <= elapsed + 1e-3, 'printed %g s for a call of %g s', printed, elapsed);
end

function [txt, err] = call_error (expr, bad)
% Runs expr (which may read bad), which must raise; returns what it printed and the error.
  err = [];
  txt = evalc (['try, ' expr '; catch e, err = e; end']);
  assert (! isempty (err), '%s did not raise', expr);
end
