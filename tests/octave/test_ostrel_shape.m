function test_ostrel_shape()
  % ostrel_mex with the shape and region forces in every combination of weights, on a small
  % bright disc with a one-mode circle model.
  M = 40; N = 44; c = 22.5;
  [X, Y] = meshgrid(1:N, 1:M);
  I = single(hypot(X - 23, Y - 21) <= 9);
  mu = single(9 - hypot(X - c, Y - (M + 1) / 2));
  B = single(0.01 * (X - c) + 0.02); L = single(2);
  phi0 = single(hypot(X - 21, Y - 20) - 8);
  g = ones(M, N, 'single'); z = zeros(M, N, 'single');
  uin0 = 0.8 * ones(M, N, 'single'); uout0 = 0.2 * ones(M, N, 'single');
  pose0 = single([c (M + 1) / 2 1 0 0 0 0.1]);

  weights = [1 0; 0 1; 1 1; 1 1e-7; 5e-7 1];
  for i = 1:rows(weights)
    for shearing = [0 1]
      shapeParams = single([weights(i, 1) 1 shearing]);
      regionParams = single([weights(i, 2) 0.5 5 0.2]);
      evalc(['[phi, prior, pose, coef, approx, uin, uout] = ostrel_mex(single([1 60 5 0.3]), ' ...
             'phi0, I, single([1 1 1]), g, shapeParams, pose0, single(0), B, L, mu, ' ...
             'regionParams, uin0, uout0);']);
      assert(all(isfinite([phi(:); prior(:); pose(:); coef(:); approx(:); uin(:); uout(:)])));
      assert(pose(1) == pose0(1) && pose(2) == pose0(2) && pose(8) == 0 && pose(9) == 0);
      assert(pose(3) > 0 && abs(pose(7)) <= 0.5);
      if shearing == 0
        assert(pose(7) == pose0(7));
      end
      assert(prior(21, 23) > 0 && prior(1, 1) < 0);
    end
  end

  % no iteration: the final prior is still built; the region outputs are the initial ones and
  % the approximation is 0
  [phi, prior, pose, coef, approx, uin, uout] = ostrel_mex(single([1 0 5 0.3]), phi0, I, ...
      single([0 1 1]), g, single([0 1 0]), pose0, single(0.5), B, L, mu, ...
      single([1 0.5 5 0.2]), uin0, uout0);
  assert(isequal(uin, uin0) && isequal(uout, uout0) && isequal(approx, z));
  assert(isequal(pose(1:7), pose0(:)) && coef == 0.5);
  assert(abs(prior(20, 22) - (mu(20, 22) + 0.5 * B(20, 22))) < 1e-4);

  % printed lines with the print switch on
  text = evalc(['ostrel_mex(single([0 2 5 0.3]), phi0, I, single([1 1 1]), g, ' ...
                'single([1 1 0]), pose0, single(0), B, L, mu, single([1 0.5 5 0.2]), ' ...
                'uin0, uout0);']);
  for line = {'PCA reconstruction for an image 40x44 and 1 principal component(s)', ...
              'Compute New Uin and Uout in RegionTerm.', 'fSumTx = ', 'fSumTx after = ', ...
              'sOstrel.pfSumPca[0] after = ', 'fMaxShapeTerm = ', ...
              'Computing time for the B-Splines'}
    assert(! isempty(strfind(text, line{1})), line{1});
  end
end
