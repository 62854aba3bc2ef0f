% VARNIK_MEX  Linear (PCA) shape model of signed distance maps: build, reconstruct, project.
%
%   [basis, eigenvalues, p, meanShape] = varnik_mex(int32(0), shapes, int32(N), int32(M), ...
%                                        int32(K), single(goodness), int32(nbModes), int32(quiet))
%   [shape, probability] = varnik_mex(int32(1), basis, eigenvalues, meanShape, coefficients, ...
%                                     int32(p), int32(N), int32(M), int32(quiet))
%   [shape, coefficients, probability] = varnik_mex(int32(2), basis, eigenvalues, meanShape, ...
%                                        shapeIn, int32(p), int32(N), int32(M), int32(quiet))
%
%   Every shape is an M x N single image (M rows, N columns); sizes are given as int32 scalars
%   and must agree with the arrays.
%
%   Mode 0, decomposition of K training shapes:
%     shapes        single M x N x K, shape j in plane j
%     goodness      single scalar: share of the total variance the chosen modes must reach
%     nbModes       int32: number of modes to keep (1..K); below 1 chooses it from goodness
%     basis         single M x N x p: unit-norm modes in planes, by decreasing eigenvalue
%     eigenvalues   single p x 1: variance of the training shapes along each mode
%     p             int32 1 x 1: number of modes kept
%     meanShape     single M x N: pixel-wise mean of the training shapes
%
%   Mode 1, reconstruction: shape = meanShape + sum_k coefficients(k) * basis(:,:,k)
%     coefficients  single, at least p values
%     shape         single M x N
%     probability   single 1 x 1: exp(-sum(c_k^2 / lambda_k) / 2) over the modes whose
%                   eigenvalue exceeds 0.001
%
%   Mode 2, projection of shapeIn (single M x N) onto the model:
%     coefficients  single p x 1: dot products of the modes with shapeIn - meanShape
%     shape         single M x N: rebuilt form, meanShape + basis * coefficients
%     probability   single 1 x 1, as in mode 1
%
%   basis needs at least M*N*p values and eigenvalues at least p. quiet = 0 prints progress,
%   the probability and the computing time; any other value prints nothing but failure lines.
%
%   Training shapes must be finite (NaN or Inf: varnik_mex:value). Shapes that do not vary give
%   a model without variance: all eigenvalues 0, p = 1 with the automatic choice, probability 1
%   for any coefficients, and modes that carry no variation: like every mode of eigenvalue 0,
%   each is the mean shape's direction (or rounding noise) at unit norm, or all zeros where
%   nothing is left to normalise. Only modes of positive eigenvalue are unit-norm and orthogonal.
%
%   Errors: varnik_mex:nargin, :nargout, :class, :size, :value for bad inputs (counted from 1);
%   varnik_mex:memory after the printed failure lines when memory runs out (no output);
%   varnik_mex:failed when the decomposition cannot be computed for these shapes (values so
%   large that float sums overflow), its message naming the cause.
%
%   Example:
%     [X, Y] = meshgrid(1:50, 1:40);
%     shapes = zeros(40, 50, 5, 'single');
%     for j = 1:5, shapes(:,:,j) = sqrt((X-25).^2 + (Y-20).^2) - 5 - 2*j; end
%     [B, L, p, mu] = varnik_mex(int32(0), shapes, int32(50), int32(40), int32(5), ...
%                                single(0.95), int32(0), int32(1));
%     [s, c, prob] = varnik_mex(int32(2), B, L, mu, shapes(:,:,3), p, int32(50), int32(40), ...
%                               int32(1));

%!test
%! % the eigenvalues are those of the shapes' covariance (Octave's eig as the oracle), the modes
%! % unit-norm, and the mean rebuilt from zero coefficients
%! [X, Y] = meshgrid (1:30, 1:20);
%! shapes = zeros (20, 30, 4, 'single');
%! for j = 1:4, shapes(:, :, j) = hypot ((X - 15) / (1 + 0.1 * j), Y - 10) - 4 - j; end
%! [B, L, p, mu] = varnik_mex (int32 (0), shapes, int32 (30), int32 (20), int32 (4), ...
%!                             single (0.999), int32 (0), int32 (1));
%! D = reshape (double (shapes), [], 4) - double (mu(:));
%! ev = sort (eig (D' * D / 4), 'descend');
%! assert (double (L(1:p)), ev(1:p), 1e-3 * ev(1));
%! assert (norm (reshape (double (B(:, :, 1)), [], 1)), 1, 1e-4);
%! s = varnik_mex (int32 (1), B, L, mu, zeros (p, 1, 'single'), p, int32 (30), int32 (20), int32 (1));
%! assert (s, mu);
%!error id=varnik_mex:value varnik_mex (int32 (3), single (1), int32 (1), int32 (1), int32 (1), single (1), int32 (0), int32 (1))
