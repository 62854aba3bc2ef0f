function soak (iterations)
% The soak run of tools/soak.sh: with all three forces on a 96 x 96 image and a 3-mode model,
% first `iterations` calls of one iteration each (the outputs asked for cycling from 1 to 8), then
% one call of `iterations` iterations; the session's resident size is sampled every 100 calls in
% the first part and from outside (by tools/soak.sh) during the second. Prints one line per sample
% and fails when the size after the first tenth of the calls grows by more than 2 MB.
  n = 96;
  [X, Y] = meshgrid (1:n, 1:n);
  K = 6;
  shapes = zeros (n, n, K, 'single');
  for j = 1:K
    a = 20 + 2 * j; b = 14 + mod (j, 3);
    mask = ((X - 48) / a).^2 + ((Y - 48) / b).^2 <= 1;
    shapes(:,:,j) = dalum_mex (single (2 * mask - 1), single (Inf), int32 (0), int32 (1));
  end
  [B, L, p, mu] = varnik_mex (int32 (0), shapes, int32 (n), int32 (n), int32 (K), single (0.95), ...
                              int32 (3), int32 (1));
  truth = ((X - 50) / 25).^2 + ((Y - 46) / 15).^2 <= 1;
  img = single (5 * truth + 0.5 * randn (n));
  edge = single (1 ./ (1 + 0.1 * abs (del2 (double (img)))));
  phi0 = dalum_mex (single (2 * (hypot (X - 48, Y - 48) < 18) - 1), single (Inf), int32 (0), int32 (1));
  args = @(iters) {single([1 iters 5 0.2]), phi0, img, single([1 0.5 1]), edge, single([1 1 0]), ...
                   single([49 49 1 0 0 0 0]), zeros(p, 1, 'single'), B, L, mu, ...
                   single([1 0.5 5 0.1]), 3 * ones(n, 'single'), zeros(n, 'single')};

  one = args (1);
  rss = [];
  for k = 1:iterations
    nout = 1 + mod (k - 1, 8);
    outs = cell (1, nout);
    evalc ('[outs{:}] = ostrel_mex (one{:});');
    if (mod (k, 100) == 0)
      rss(end+1) = resident ();
      printf ('soak: call %d of %d, resident %.1f MB\n', k, iterations, rss(end) / 2^20);
      fflush (stdout);
    end
  end
  base = rss(max (1, round (numel (rss) / 10)));
  growth = max (rss) - base;
  printf ('soak: %d calls, resident %.1f MB after the first tenth, at most %.1f MB after it\n', ...
          iterations, base / 2^20, max (rss) / 2^20);
  assert (growth <= 2 * 2^20, 'soak: the session grew by %.1f MB over the calls', growth / 2^20);

  long = args (iterations);
  printf ('soak: one call of %d iterations\n', iterations);
  fflush (stdout);
  evalc ('[phi, prior, pose] = ostrel_mex (long{:});');
  assert (all (isfinite (phi(:))) && all (isfinite (pose(:))));
  printf ('soak: done, resident %.1f MB\n', resident () / 2^20);
end

function v = resident ()
  t = fileread ('/proc/self/status');
  v = str2double (regexp (t, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}) * 1024;
end
