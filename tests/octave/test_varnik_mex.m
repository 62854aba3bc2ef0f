function test_varnik_mex()
  % varnik_mex in octave-cli: the decomposition against Octave's own eig, the worked examples,
  % reconstruction and projection, printed lines and argument errors.
  check_against_eig();
  check_worked_examples();
  check_reconstruction_and_projection();
  check_messages();
  check_errors();
end

function S = sdf_stack(M, N, K)
  % unions of two discs at scattered places: signed distance outside the union
  [X, Y] = meshgrid(0:N-1, 0:M-1);
  S = zeros(M, N, K, 'single');
  for j = 1:K
    c1 = [8 + mod(17 * j, 34), 6 + mod(11 * j, 28)]; r1 = 4 + mod(7 * j, 9);
    c2 = [8 + mod(29 * j + 5, 34), 6 + mod(23 * j + 3, 28)]; r2 = 3 + mod(5 * j, 7);
    d1 = sqrt((X - c1(1)).^2 + (Y - c1(2)).^2) - r1;
    d2 = sqrt((X - c2(1)).^2 + (Y - c2(2)).^2) - r2;
    S(:, :, j) = single(min(d1, d2));
  end
end

function [B, L, p, mu] = decompose(S, goodness, nbModes)
  [M, N, K] = size(S);
  [B, L, p, mu] = varnik_mex(int32(0), S, int32(N), int32(M), int32(K), single(goodness), ...
                             int32(nbModes), int32(1));
end

function check_against_eig()
  M = 40; N = 50; K = 12;
  S = sdf_stack(M, N, K);
  [B, L, p, mu] = decompose(S, 0.5, K);
  assert(isa(B, 'single') && isa(L, 'single') && isa(p, 'int32') && isa(mu, 'single'));
  assert(size(B), [M, N, K]); assert(size(L), [K, 1]); assert(p, int32(K)); assert(size(mu), [M, N]);

  X = double(reshape(S, M * N, K));
  Xc = X - mean(X, 2);
  [V, D] = eig(Xc' * Xc / K);
  [w, order] = sort(diag(D), 'descend');
  V = V(:, order);
  L = double(L);
  assert(all(diff(L) <= 0));
  assert(max(abs(L - w)) <= 1e-4 * w(1));

  U = reshape(double(B), M * N, K);
  G = U(:, 1:K-1)' * U(:, 1:K-1);
  assert(max(max(abs(G - eye(K - 1)))) <= 1e-4);
  separated = 0;
  for k = 1:K-1
    gap = min(abs(w(k) - w([1:k-1, k+1:K])));
    if gap < 0.1 * w(k)
      continue;
    end
    direction = Xc * V(:, k); direction = direction / norm(direction);
    assert(min(norm(U(:, k) - direction, Inf), norm(U(:, k) + direction, Inf)) <= 1e-4);
    separated = separated + 1;
  end
  assert(separated >= 6);
  assert(L(K) == 0);
  m = double(mu(:)) / norm(double(mu(:)));
  assert(min(norm(U(:, K) - m, Inf), norm(U(:, K) + m, Inf)) <= 1e-4);

  % a training shape projected onto the K-1 modes of non-zero eigenvalue rebuilds itself
  for j = [1, 7, K]
    [s, c] = varnik_mex(int32(2), B, single(L), mu, S(:, :, j), int32(K - 1), int32(N), ...
                        int32(M), int32(1));
    assert(size(c), [K - 1, 1]);
    assert(max(abs(double(s(:)) - X(:, j))) <= 1e-4 * max(abs(X(:, j))));
  end
end

function check_worked_examples()
  M = 6; N = 9;
  S = sdf_stack(M, N, 2);
  [B, L, p] = decompose(S, 0.5, 0);
  d = double(S(:, :, 1) - S(:, :, 2));
  assert(abs(double(L(1)) - sum(d(:).^2) / 4) <= 1e-5 * sum(d(:).^2));
  assert(p, int32(1));
  [B, L] = decompose(S, 0.5, 2);
  assert(L(2), single(0));
  u = double(B(:, :, 1)) / sign(double(B(1)) * d(1));
  assert(max(abs(u(:) - d(:) / norm(d(:)))) <= 1e-5);

  same = repmat(S(:, :, 1), [1, 1, 4]);
  [B, L, p, mu] = decompose(same, 0.9, 0);
  assert(all(L == 0)); assert(p, int32(1));
  assert(~any(isnan(B(:)))); assert(~any(isnan(mu(:))));

  S = sdf_stack(M, N, 5);
  [~, L] = decompose(S, 0.5, 5);
  total = sum(L);
  [~, ~, p] = decompose(S, 0.999999 * L(1) / total, 0);
  assert(p, int32(1));
  [~, ~, p] = decompose(S, 1.0, 0);
  assert(p, int32(4)); % the centred data of 5 shapes span 4 directions
  [~, ~, p] = decompose(S, 0.2, 3);
  assert(p, int32(3));
end

function check_reconstruction_and_projection()
  M = 12; N = 10; K = 5;
  S = sdf_stack(M, N, K);
  [B, L, p, mu] = decompose(S, 0.5, K - 1);
  [s, prob] = varnik_mex(int32(1), B, L, mu, zeros(p, 1, 'single'), p, int32(N), int32(M), int32(1));
  assert(isequal(s, mu)); assert(prob, single(1));
  [s, c, prob] = varnik_mex(int32(2), B, L, mu, mu, p, int32(N), int32(M), int32(1));
  assert(max(abs(c)) <= 1e-5); assert(max(abs(s(:) - mu(:))) <= 1e-5); assert(prob, single(1));

  for k = 1:double(p)
    a = single(1.75);
    shape = mu + a * B(:, :, k);
    [s, c, prob] = varnik_mex(int32(2), B, L, mu, shape, p, int32(N), int32(M), int32(1));
    expected = zeros(double(p), 1); expected(k) = a;
    assert(max(abs(double(c) - expected)) <= 1e-4);
    [r, prob2] = varnik_mex(int32(1), B, L, mu, c, p, int32(N), int32(M), int32(1));
    assert(isequal(r, s)); assert(prob2, prob);
  end

  % a mode of eigenvalue 0.001 or less leaves the probability unchanged
  L2 = L; L2(end) = single(0.001);
  c = single([1; 0.5; 0.25; 0]);
  [~, p0] = varnik_mex(int32(1), B, L2, mu, c, p, int32(N), int32(M), int32(1));
  c(end) = 40;
  [~, p1] = varnik_mex(int32(1), B, L2, mu, c, p, int32(N), int32(M), int32(1));
  assert(p1, p0);
  assert(double(p0) < 1);
end

function check_messages()
  M = 64; N = 80; K = 3;
  S = sdf_stack(M, N, K);
  args = {int32(N), int32(M), int32(K), single(0.9), int32(0)};
  out = evalc('[B, L, p, mu] = varnik_mex(int32(0), S, args{:}, int32(7));');
  assert(out, '');
  out = evalc('[B, L, p, mu] = varnik_mex(int32(0), S, args{:}, int32(0));');
  assert(strncmp(out, sprintf('\nStart PCA program\nMODE_PCA_DECOMPOSITION\n'), 38));
  assert(~isempty(strfind(out, sprintf(' sec \n   for an image 64x80 and 3 training data\n'))));
  assert(~isempty(strfind(out, 'number of p principal components: ')));
  ends_call(out);

  out = evalc('[s, prob] = varnik_mex(int32(1), B, L, mu, zeros(p, 1, ''single''), p, int32(N), int32(M), int32(0));');
  assert(~isempty(strfind(out, sprintf('Probability of the reconstructed data: 1.0000\n'))));
  assert(~isempty(strfind(out, sprintf('for an image 64x80 and %d principal components\n', p))));
  ends_call(out);
  out = evalc('[s, c, prob] = varnik_mex(int32(2), B, L, mu, mu, p, int32(N), int32(M), int32(0));');
  assert(strncmp(out, sprintf('\nStart PCA program\nMODE_PCA_PROJECTION\n\nProjection of a data\n'), 60));
  assert(~isempty(strfind(out, sprintf('Probability of the projected data: 1.0000\n'))));
  assert(~isempty(strfind(out, sprintf('principal components\n\nEnd PCA program\n\n'))));
  out = evalc('[s, c] = varnik_mex(int32(2), B, L, mu, mu, p, int32(N), int32(M), int32(1));');
  assert(out, '');
end

function ends_call(out)
  closing = sprintf('End PCA program\n\n');
  assert(numel(out) >= numel(closing) && strcmp(out(end - numel(closing) + 1:end), closing));
end

function check_errors()
  S = sdf_stack(5, 6, 3);
  ok = {int32(0), S, int32(6), int32(5), int32(3), single(0.9), int32(0), int32(1)};
  expect_error('varnik_mex:value', {int32(3), ok{2:end}});
  expect_error('varnik_mex:class', {0, ok{2:end}});
  expect_error('varnik_mex:nargin', ok(1:7));
  expect_error('varnik_mex:class', {ok{1}, double(S), ok{3:end}});
  expect_error('varnik_mex:size', {ok{1:3}, int32(6), ok{5:end}});
  expect_error('varnik_mex:value', {ok{1:5}, single(NaN), ok{7:8}});
  expect_error('varnik_mex:value', {ok{1:6}, int32(4), ok{8}});
  try
    [a, b, c, d, e] = varnik_mex(ok{:});
    error('test:noerror', 'five outputs accepted');
  catch err
    assert(err.identifier, 'varnik_mex:nargout');
  end
end

function expect_error(id, args)
  try
    varnik_mex(args{:});
  catch err
    assert(err.identifier, id);
    return;
  end
  error('test:noerror', 'expected %s', id);
end
