function run_table(mexDir, outFile)
  % Runs a table of ostrel_mex and dalum_mex calls with the plug-ins of mexDir and saves every
  % output and the printed text (the numbers of the '... sec' lines left out) to outFile, so
  % that two builds can be compared bit for bit with compare_tables.m.
  addpath(mexDir);
  M = 57; N = 63; K = 3;
  [X, Y] = meshgrid(1:N, 1:M);
  cx = 30.5; cy = 28.5;
  rand('state', 7); randn('state', 7);
  disk = hypot(X - 32, Y - 27) <= 13;
  I = single(6 * disk + 0.8 * randn(M, N));
  g = single(1 ./ (1 + 0.5 * (conv2(double(disk), ones(3) / 9, 'same') - 0.5).^2 * 16));
  r = hypot(X - cx, Y - cy);
  mu = single(12 - r);
  modes = zeros(M, N, K, 'single');
  modes(:, :, 1) = single(cos(atan2(Y - cy, X - cx)) / 40);
  modes(:, :, 2) = single(sin(2 * atan2(Y - cy, X - cx)) / 40);
  modes(:, :, 3) = single((r - 10) / 400);
  L = single([4; 2; 1]);
  phi0 = single(hypot(X - 31, Y - 29) - 15);
  uin0 = 5 * ones(M, N, 'single'); uout0 = 0.5 * ones(M, N, 'single');
  none = zeros(0, 1, 'single');

  % name, params, boundary weights, shape params, pose, coef, K used, region params
  cases = {};
  add = @(c) [cases, {c}];
  forces = {[1 1 1], [0 0 0]; [1 1 1], [1 1 0]; [0 0 0], [1 1 0]; [1 1 1], [0.5 1 0]};
  iter = [25 30 20 25];
  for f = 1:rows(forces)
    for wR = [0 1]
      for shear = [0 1]
        sp = single([forces{f, 2}(1:2) shear]);
        if sp(1) <= 0 && wR <= 0 && shear == 1
          continue;
        end
        cases{end + 1} = struct('params', single([1 iter(f) 5 0.3]), 'bw', single(forces{f, 1}), ...
          'sp', sp, 'pose', single([cx cy 1 0.05 0.5 -0.3 0.05]), 'coef', single([0.2 -0.1 0.1]), ...
          'K', K, 'rp', single([wR 0.5 1 0.2]));
      end
    end
  end
  % the enlarging path (scale well above 1), with and without shearing, and with the region
  for shear = [0 1]
    for wR = [0 1]
      cases{end + 1} = struct('params', single([1 12 3 0.3]), 'bw', single([1 1 1]), ...
        'sp', single([1 1 shear]), 'pose', single([cx cy 1.5 0.1 0 0 0.05]), 'coef', single([0 0 0]), ...
        'K', K, 'rp', single([wR 0.5 2 0.2]));
    end
  end
  % K = 0, every re-distancing period 1 to 7, every Uin/Uout period 1 to 5, 0 iterations
  cases{end + 1} = struct('params', single([1 20 2 0.3]), 'bw', single([1 1 1]), 'sp', single([1 1 0]), ...
    'pose', single([cx cy 1 0 0 0 0]), 'coef', none, 'K', 0, 'rp', single([1 0.5 3 0.2]));
  for period = 1:7
    cases{end + 1} = struct('params', single([1 16 period 0.3]), 'bw', single([1 1 1]), ...
      'sp', single([1 1 0]), 'pose', single([cx cy 1 0.05 0.5 -0.3 0]), 'coef', single([0.2 -0.1 0.1]), ...
      'K', K, 'rp', single([1 0.5 mod(period - 1, 5) + 1 0.2]));
  end
  for period = [0 -1]
    cases{end + 1} = struct('params', single([1 10 period 0.3]), 'bw', single([1 1 1]), ...
      'sp', single([0 0 0]), 'pose', single([cx cy 1 0 0 0 0]), 'coef', none, 'K', 0, ...
      'rp', single([0 0 0 0]));
  end
  cases{end + 1} = struct('params', single([1 0 5 0.3]), 'bw', single([1 1 1]), 'sp', single([1 1 1]), ...
    'pose', single([cx cy 1 0.05 0.5 -0.3 0.05]), 'coef', single([0.2 -0.1 0.1]), 'K', K, ...
    'rp', single([1 0.5 1 0.2]));
  % all forces printing (quiet 0), one long run
  cases{end + 1} = struct('params', single([0 6 2 0.3]), 'bw', single([1 1 1]), 'sp', single([1 1 1]), ...
    'pose', single([cx cy 1 0.05 0.5 -0.3 0.05]), 'coef', single([0.2 -0.1 0.1]), 'K', K, ...
    'rp', single([1 0.5 1 0.2]));
  cases{end + 1} = struct('params', single([1 200 5 0.3]), 'bw', single([1 1 1]), 'sp', single([0.5 1 0]), ...
    'pose', single([cx cy 1 0.05 0.5 -0.3 0]), 'coef', single([0.2 -0.1 0.1]), 'K', K, ...
    'rp', single([1 0.5 1 0.2]));

  results = cell(numel(cases), 1);
  for i = 1:numel(cases)
    c = cases{i};
    if c.K > 0
      md = modes(:, :, 1:c.K); ev = L(1:c.K);
    else
      md = none; ev = none;
    end
    txt = evalc(['[o1, o2, o3, o4, o5, o6, o7, o8] = ostrel_mex(c.params, phi0, I, c.bw, g, c.sp, ' ...
                 'c.pose, c.coef, md, ev, mu, c.rp, uin0, uout0);']);
    results{i} = struct('out', {{o1, o2, o3, o4, o5, o6, o7, o8}}, 'text', strip_seconds(txt));
  end
  % the distance plug-in: bands, steps, shapes with and without a sign change
  dcases = {{phi0, single(2), int32(0)}, {phi0, single(Inf), int32(0)}, {phi0, single(3.5), int32(3)}, ...
            {single(2 * double(disk) - 1), single(hypot(M, N)), int32(1)}, ...
            {ones(M, N, 'single'), single(5), int32(0)}, {single(X - 20.5), single(4), int32(-2)}};
  dres = cell(numel(dcases), 1);
  for i = 1:numel(dcases)
    d = dcases{i};
    txt = evalc('s = dalum_mex(d{1}, d{2}, d{3}, int32(0));');
    dres{i} = struct('out', {{s}}, 'text', strip_seconds(txt));
  end
  save('-binary', outFile, 'results', 'dres');
end

function t = strip_seconds(txt)
  t = regexprep(txt, '[-+0-9.eE]+ sec', '<t> sec');
end
