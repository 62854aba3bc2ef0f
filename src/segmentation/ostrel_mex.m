% OSTREL_MEX  Level-set segmentation with boundary, shape and region forces.
%
%   [phi, prior, pose, coef, approx, uin, uout, unused] = ostrel_mex(params, phi0, image, ...
%       boundaryWeights, edge, shapeParams, pose0, coef0, modes, eigenvalues, meanShape, ...
%       regionParams, uin0, uout0)
%
%   Evolves the level-set function phi0 over the M x N image for a given number of explicit
%   iterations. Each force is switched on by a positive weight. Every input is single, real and
%   not sparse; every output is single.
%
%   Inputs
%     params           [quiet, iterations, reinitPeriod, timeStep]; the first three are
%                      truncated to integers. quiet 0 prints the maxima of the forces.
%                      reinitPeriod >= 1 resets phi to a signed distance every that many
%                      iterations (from iteration 0); below 1 never.
%     phi0             M x N initial level-set function (the contour is its zero level).
%     image            M x N image; fixes M and N (at least 3 x 3).
%     boundaryWeights  [wBoundary, wCurvature, wAttractionValley].
%     edge             M x N edge indicator g, small on edges (e.g. 1 ./ (1 + |grad(G*I)|.^2));
%                      read when wBoundary > 0.
%     shapeParams      [wShape, wShapeAttraction, shearing (0 or 1)].
%     pose0            [XCenter, YCenter, Scale, Angle, Tx, Ty, Shearing] (centre 1-based).
%     coef0            at least K initial PCA mode coefficients.
%     modes            M x N x K PCA modes of the shape model.
%     eigenvalues      K x 1 PCA eigenvalues; K is its length (empty: a model without modes).
%     meanShape        M x N PCA mean shape.
%     regionParams     [wRegion, wGrad, uinUoutPeriod, uinUoutStep].
%     uin0, uout0      M x N initial smooth approximations inside and outside.
%
%   Outputs
%     phi      M x N final level-set function (zeros unless wBoundary > 0 or wShape > 0).
%     prior    M x N final shape prior (zeros unless wShape > 0 or wRegion > 0).
%     pose     9 x 1 final pose (entries 1 to 7 as pose0, entries 8 and 9 are 0).
%     coef     K x 1 final PCA mode coefficients.
%     approx   M x N piecewise-smooth approximation Uin.*Hin + Uout.*Hout (zeros unless
%              wRegion > 0).
%     uin      M x N final Uin (uin0 unless wRegion > 0).
%     uout     M x N final Uout (uout0 unless wRegion > 0).
%     unused   M x N x 15 zeros.
%   Only the outputs asked for are created (the results are the same whatever their number).
%
%   [...] = ostrel_mex(..., uin0, uout0, observer)
%     observer, an optional fifteenth input, is a function handle (empty: none) called after
%     every iteration as stop = observer(done, phi, pose, coef): done the iterations run so
%     far, phi the single M x N level-set function, pose the single 7 x 1 pose (centre
%     1-based), coef the K coefficients. A true stop ends the run there, with the outputs of a
%     run of that many iterations; otherwise the outputs are those of the call without it. An
%     error in the observer ends the run and is raised again (in Octave with the identifier
%     Octave:MEX: the host keeps no more of it); an observer that cannot be called raises
%     ostrel_mex:failed.
%
%   The call prints its computing time and "# iterations= <n>, Image size = <columns> x <rows>."
%   (n the iterations run).
%   Bad inputs raise the errors ostrel_mex:nargin, :nargout, :class, :size or :value (inputs and
%   entries counted from 1). When working memory runs out the call prints its failure lines and
%   raises ostrel_mex:memory, with no output.
%
%   Example (boundary force only: a contour shrinking onto a bright disk)
%     [X, Y] = meshgrid(1:128, 1:128);
%     I = single(100 * (hypot(X - 64, Y - 64) <= 30));
%     k = exp(-(-6:6).^2 / 8); k = k / sum(k);
%     [Gx, Gy] = gradient(conv2(k, k, double(I), 'same'));
%     g = single(1 ./ (1 + Gx.^2 + Gy.^2));
%     phi0 = single(hypot(X - 64, Y - 64) - 50);
%     z = zeros(128, 'single');
%     phi = ostrel_mex(single([1 400 5 1]), phi0, I, single([1 1 4]), g, ...
%                      single([0 0 0]), single([64 64 1 0 0 0 0]), zeros(0, 1, 'single'), ...
%                      zeros(0, 1, 'single'), zeros(0, 1, 'single'), z, ...
%                      single([0 0 0 0]), z, z);
%     contour(phi, [0 0]);

%!shared M, N, phi0, I, g, z, e
%! M = 64; N = 72;
%! [X, Y] = meshgrid (1:N, 1:M);
%! I = single (100 * (hypot (X - 36, Y - 32) <= 14));
%! k = exp (-(-6:6) .^ 2 / 8); k = k / sum (k);
%! [Gx, Gy] = gradient (conv2 (k, k, double (I), 'same'));
%! g = single (1 ./ (1 + Gx .^ 2 + Gy .^ 2));
%! phi0 = single (24 - hypot (X - 36, Y - 32));
%! z = zeros (M, N, 'single'); e = zeros (0, 1, 'single');
%!test
%! % the boundary force shrinks a circle of radius 24 onto the disk of radius 14 (area within 5 %)
%! [txt, phi] = evalc ('ostrel_mex (single ([1 600 5 1]), phi0, I, single ([1 1 4]), g, single ([0 0 0]), single ([36 32 1 0 0 0 0]), e, e, e, z, single ([0 0 1 0]), z, z)');
%! assert (class (phi), 'single');
%! assert (abs (nnz (phi > 0) - pi * 14 ^ 2) < 0.05 * pi * 14 ^ 2);
%! assert (! isempty (strfind (txt, '# iterations= 600, Image size = 72 x 64.')));
%!test
%! % the observer: never stopping leaves the outputs alone; stopping at 40 is a run of 40
%! args = {single([1 80 5 1]), phi0, I, single([1 1 4]), g, single([0 0 0]), single([36 32 1 0 0 0 0]), e, e, e, z, single([0 0 1 0]), z, z};
%! [~, a] = evalc ('ostrel_mex (args{:})');
%! [~, b] = evalc ('ostrel_mex (args{:}, @(d, phi, pose, coef) false)');
%! assert (b, a);
%! [txt, c] = evalc ('ostrel_mex (args{:}, @(d, phi, pose, coef) d >= 40)');
%! args{1}(2) = 40;
%! [~, d] = evalc ('ostrel_mex (args{:})');
%! assert (c, d);
%! assert (! isempty (strfind (txt, '# iterations= 40,')));
%!error id=ostrel_mex:nargin ostrel_mex (single (1))
%!error id=ostrel_mex:class ostrel_mex (single ([1 1 1 1]), phi0, I, single ([1 1 4]), g, single ([0 0 0]), single ([36 32 1 0 0 0 0]), e, e, e, z, single ([0 0 1 0]), z, z, 3)
