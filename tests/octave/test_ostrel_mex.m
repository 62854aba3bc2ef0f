function test_ostrel_mex()
  % Outputs, timing lines, output counts and argument checks of ostrel_mex.
  check_outputs_and_timing();
  check_no_term_returns_copies();
  check_output_counts();
  check_bad_inputs();
end

function args = base_args(M, N, K)
  % boundary-only call: a circle of radius 3 on an M x N grid, K unused modes
  [X, Y] = meshgrid(1:N, 1:M);
  phi = single(hypot(X - N / 2, Y - M / 2) - 3);
  z = zeros(M, N, 'single');
  args = {single([1 3 1 0.25]), phi, z, single([1 1 1]), ones(M, N, 'single'), ...
          single([0 0 0]), single([4 3 1 0.1 2 -1 0.5]), single(1:K), ...
          zeros(M, N, K, 'single'), ones(K, 1, 'single'), z, single([0 0 0 0]), ...
          single(reshape(1:M*N, M, N)), single(-reshape(1:M*N, M, N))};
end

function check_outputs_and_timing()
  M = 100; N = 200; K = 2;
  args = base_args(M, N, K);
  args{1} = single([1 10.9 5 0.25]);
  out = cell(1, 8);
  text = evalc('[out{:}] = ostrel_mex(args{:});');
  sizes = {[M N], [M N], [9 1], [K 1], [M N], [M N], [M N], [M N 15]};
  for k = 1:8
    assert(isa(out{k}, 'single') && isreal(out{k}), sprintf('output %d class', k - 1));
    assert(isequal(size(out{k}), sizes{k}), sprintf('output %d size', k - 1));
  end
  assert(~any(out{8}(:)));
  assert(isequal(out{3}, single([4 3 1 0.1 2 -1 0.5 0 0]')));
  assert(any(out{1}(:) ~= args{2}(:)));   % the boundary force moved phi
  assert(~isempty(regexp(text, '^\nComputing Time Ostrel= \d+\.\d{5} sec\n', 'once')));
  assert(~isempty(strfind(text, sprintf('# iterations= 10, Image size = 200 x 100.\n\n'))));
  % iQuiet 0 adds the maxima, three lines per iteration
  args{1} = single([0 2 1 0.25]);
  text = evalc('phi = ostrel_mex(args{:});');
  assert(numel(strfind(text, 'MaxBoundaryTerm*Weight= ')) == 2);
  assert(numel(strfind(text, 'MaxCurvatureTerm*Weight (BoundaryTerm)= ')) == 2);
  assert(numel(strfind(text, 'MaxAttractionValleyTerm*Weight (BoundaryTerm)= ')) == 2);
end

function check_no_term_returns_copies()
  M = 7; N = 9; K = 3;
  args = base_args(M, N, K);
  args{4}(1) = 0; args{6}(1) = -1; args{12}(1) = 0;
  out = cell(1, 8);
  evalc('[out{:}] = ostrel_mex(args{:});');
  assert(isequal(out{3}(1:7), args{7}(:)) && isequal(out{3}(8:9), single([0; 0])));
  assert(isequal(out{4}, args{8}(1:K)'));
  assert(isequal(out{6}, args{13}) && isequal(out{7}, args{14}));
  for k = [1 2 5]
    assert(~any(out{k}(:)), sprintf('output %d not zero', k - 1));
  end
end

function check_output_counts()
  args = base_args(8, 6, 0);
  evalc('phi = ostrel_mex(args{:});');
  assert(isequal(size(phi), [8 6]));
  evalc('[a, b, c] = ostrel_mex(args{:});');
  assert(isequal(a, phi) && isequal(size(b), [8 6]) && isequal(c(1:7)', args{7}));
  evalc('ostrel_mex(args{:});');
  out = cell(1, 8);
  evalc('[out{:}] = ostrel_mex(args{:});');
  assert(isequal(out{1}, phi) && isequal(size(out{4}), [0 1]));
end

function check_bad_inputs()
  M = 6; N = 5; K = 2;
  % {input (1-based), value, expected identifier}; the shape weight is switched on by case 'S'
  nan_grid = ones(M, N, 'single'); nan_grid(2, 3) = NaN;
  cases = {
    1,  double([1 3 1 0.25]),        'ostrel_mex:class'
    3,  complex(ones(M, N, 'single'), ones(M, N, 'single')), 'ostrel_mex:class'
    5,  sparse(ones(M, N)),           'ostrel_mex:class'
    9,  int32(zeros(M, N, K)),        'ostrel_mex:class'
    3,  zeros(2, 5, 'single'),        'ostrel_mex:size'
    3,  zeros(5, 2, 'single'),        'ostrel_mex:size'
    2,  zeros(M, N + 1, 'single'),    'ostrel_mex:size'
    13, zeros(M + 1, N, 'single'),    'ostrel_mex:size'
    14, zeros(M, N - 1, 'single'),    'ostrel_mex:size'
    5,  ones(M - 1, N, 'single'),     'ostrel_mex:size'
    1,  single([1 3 1]),              'ostrel_mex:size'
    4,  single([1 1]),                'ostrel_mex:size'
    6,  single([0 0]),                'ostrel_mex:size'
    7,  single([4 3 1 0 0 0]),        'ostrel_mex:size'
    12, single([0 0 0]),              'ostrel_mex:size'
    8,  single(1),                    'ostrel_mex:size'
    10, ones(1, K, 'single'),         'ostrel_mex:size'
    1,  single([1 NaN 1 0.25]),       'ostrel_mex:value'
    1,  single([1 3e9 1 0.25]),       'ostrel_mex:value'
    1,  single([1 3 1 Inf]),          'ostrel_mex:value'
    4,  single([1 NaN 1]),            'ostrel_mex:value'
    6,  single([0 0 2]),              'ostrel_mex:value'
    6,  single([0 0 -1]),             'ostrel_mex:value'
    12, single([0 0 -3e9 0]),         'ostrel_mex:value'
  };
  for c = 1:rows(cases)
    args = base_args(M, N, K);
    args{cases{c, 1}} = cases{c, 2};
    expect_error(args, 1, cases{c, 3}, sprintf('case %d (input %d)', c, cases{c, 1} - 1));
  end
  % with a shape weight the model, the image and the pose's scale are read and checked
  shape_cases = {
    9,  zeros(M, N, K + 1, 'single'), 'ostrel_mex:size'
    11, zeros(M, N + 1, 'single'),    'ostrel_mex:size'
    7,  single([4 3 0 0 0 0 0]),      'ostrel_mex:value'
  };
  for c = 1:rows(shape_cases)
    args = base_args(M, N, K);
    args{6} = single([1 0 0]);
    args{shape_cases{c, 1}} = shape_cases{c, 2};
    expect_error(args, 1, shape_cases{c, 3}, sprintf('shape case %d', c));
  end
  % non-finite data in the grids are no error: the run ends and reports its time
  for k = [2 5 3 11]
    args = base_args(M, N, K);
    args{6} = single([1 0 0]);
    args{k} = nan_grid;
    text = evalc('phi = ostrel_mex(args{:});');
    assert(~isempty(strfind(text, '# iterations= 3')), sprintf('non-finite input %d', k - 1));
  end
  % without a boundary weight the edge indicator is not read; without modes input 8 neither
  args = base_args(M, N, 0);
  args{4} = single([0 1 1]); args{5} = single([]); args{9} = single([]);
  evalc('ostrel_mex(args{:});');
  % counts
  args = base_args(M, N, K);
  expect_error(args(1:13), 1, 'ostrel_mex:nargin', 'nargin');
  expect_error(args, 9, 'ostrel_mex:nargout', 'nargout');
end

function expect_error(args, nout, id, what)
  try
    out = cell(1, nout);
    evalc('[out{:}] = ostrel_mex(args{:});');
  catch err
    assert(strcmp(err.identifier, id), sprintf('%s: got %s (%s)', what, err.identifier, err.message));
    return;
  end
  error('test:noerror', '%s: no error raised', what);
end
