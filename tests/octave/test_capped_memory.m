function test_capped_memory ()
% Each plug-in in an octave-cli session whose address space is capped (prlimit on the session's
% own process): a call that needs more than is left raises <plug-in>:memory with no output, after
% its failure lines where a core ran out, and leaves nothing behind, so repeated failures do not
% grow the session and later calls work. The blocks are larger than 32 MB, which the C library
% always maps on their own and unmaps when freed, so the session's size follows what is held.
%
% Where each call runs out under a cap of 96 MB above the session's size at that moment:
%   dalum_mex 4096^2 (64 MB): the output fits, SDF_FM's second working array does not;
%   dalum_mex 5120^2 (100 MB): the output itself cannot be created (Octave unwinds there);
%   varnik_mex 512^2 x 64 shapes (64 MB): the decomposition fits, and so its work memory is held
%     while its basis output (64 MB) cannot be created;
%   ostrel_mex 3072^2 (36 MB per grid): with 8 outputs, outputs 1 and 2 fit and one of the grids
%     after them cannot be created (output 5 here; which one depends on how much of its own
%     memory the session gives back between the measurement and the call); with one output,
%     the block of working copies for outputs 2 to 7 cannot be obtained.
  margin = 96 * 2^20;
  % one core thread: each worker's stack and the C library's arena for its buffers take address
  % space too, and how much of it a call holds when an array is created depends on when the
  % workers start, which moved the point of failure under load
  setenv ('OSTREL_NUM_THREADS', '1');
  unwind_protect
    run_cases (margin);
  unwind_protect_cleanup
    unsetenv ('OSTREL_NUM_THREADS');
  end_unwind_protect
end

function run_cases (margin)

  phiCore = single (ramp (4096) - 2048.5);
  phiOutput = single (ramp (5120) - 2560.5);
  [X, Y] = meshgrid (1:512, 1:512);
  shapes = zeros (512, 512, 64, 'single');
  for j = 1:64
    shapes(:,:,j) = single (hypot (X - 256 - j, Y - 250) - 100 - j);
  end
  clear X Y
  g = 3072;
  phi = single (ramp (g) - g / 2 - 0.5);
  o = ones (g, g, 'single');
  z = zeros (g, g, 'single');
  seg = {single([1 1 1 0.2]), phi, z, single([1 1 1]), o, single([0 0 0]), ...
         single([g/2 g/2 1 0 0 0 0]), zeros(0, 1, 'single'), zeros(0, 1, 'single'), ...
         zeros(0, 1, 'single'), z, single([0 0 0 0]), z, z};

  txt = failing_call ('dalum_mex', @() dalum_mex (phiCore, single (2), int32 (0), int32 (1)), 1, margin);
  assert (! isempty (strfind (txt, "Memory allocation failure for ")), txt);
  assert (! isempty (strfind (txt, "Error in SDF_FM: return an Array with null elements")), txt);

  [txt, msg] = failing_call ('dalum_mex', @() dalum_mex (phiOutput, single (2), int32 (0), int32 (1)), 1, margin);
  assert (isempty (txt), txt);
  assert (! isempty (strfind (msg, 'output 1 (sdf')), msg);

  [txt, msg] = failing_call ('varnik_mex', @() varnik_mex (int32 (0), shapes, int32 (512), ...
                             int32 (512), int32 (64), single (0.95), int32 (64), int32 (1)), 4, margin);
  assert (! isempty (strfind (msg, 'output 1 (basis')), msg);

  [txt, msg] = failing_call ('ostrel_mex', @() ostrel_mex (seg{:}), 8, margin);
  assert (! isempty (regexp (msg, 'out of memory for output [5-8] \(', 'once')), msg);

  [txt, msg] = failing_call ('ostrel_mex', @() ostrel_mex (seg{:}), 1, margin);
  assert (! isempty (strfind (txt, "Memory allocation failure for the working copies")), txt);

  % the session goes on: each plug-in works on a small problem under the same cap
  small = single (ramp (64) - 32.5);
  s = dalum_mex (small, single (Inf), int32 (0), int32 (1));
  assert (size (s), [64 64]);
  [B, L, p, mu] = varnik_mex (int32 (0), shapes(1:64, 1:64, 1:8), int32 (64), int32 (64), ...
                              int32 (8), single (0.95), int32 (0), int32 (1));
  assert (p >= 1 && all (isfinite (B(:))));
  z64 = zeros (64, 'single');
  evalc ('r = ostrel_mex (single([1 2 1 0.2]), small, z64, single([1 1 1]), ones (64, ''single''), single([0 0 0]), single([32 32 1 0 0 0 0]), zeros(0,1,''single''), zeros(0,1,''single''), zeros(0,1,''single''), z64, single([0 0 0 0]), z64, z64);');
  assert (size (r), [64 64]);
end

function r = ramp (n)
% n x n values rising along the columns: a straight contour in the middle.
  r = repmat (1:n, n, 1);
end

function v = vmsize ()
% The session's address space in bytes.
  t = fileread ('/proc/self/status');
  v = str2double (regexp (t, 'VmSize:\s*(\d+)', 'tokens', 'once'){1}) * 1024;
end

function cap (bytes)
% Caps the session's own address space (the soft limit, which can be raised again up to the hard
% one, left as it is).
  [status, out] = system (sprintf ('prlimit --pid %d --as=%d:', getpid (), round (bytes)));
  assert (status == 0, 'prlimit failed: %s', out);
end

function [txt, msg] = failing_call (name, f, nout, margin)
% With the session capped at its size plus margin, calls f asking for nout outputs, three times:
% each must raise <name>:memory with no output handed over, and the session must not grow from
% one call to the next (what a failed call obtained is given back; a plug-in keeping its work
% memory or an output would grow it by 36 MB or more each time). Returns what the call printed
% and the error's message.
  cap (vmsize () + margin);
  for k = 1:3
    outs = cell (1, nout);
    err = [];
    try
      evalc ('[outs{:}] = f ();');
    catch e
      err = e;
    end
    if (isempty (err))
      error ('%s asking for %d outputs did not run out of memory', name, nout);
    end
    assert (strcmp (err.identifier, [name ':memory']), '%s raised %s: %s', name, err.identifier, ...
            err.message);
    assert (all (cellfun (@isempty, outs)), '%s handed over an output with its error', name);
    msg = err.message;
    % evalc's text is lost with the error: the same call inside evalc, with the error caught there
    txt = evalc ('try, [outs{:}] = f (); catch, end');
    sizes(k) = vmsize ();
  end
  assert (sizes(3) < sizes(1) + 8 * 2^20, '%s: the session grew by %.1f MB in two failed calls', ...
          name, (sizes(3) - sizes(1)) / 2^20);
end
