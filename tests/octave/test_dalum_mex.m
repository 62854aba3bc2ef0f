function test_dalum_mex()
% Tests of the distance plug-in dalum_mex in the host: output class and size, values on straight
% contours and against the core on the same input, the timing line, input left alone, argument
% errors, a call without an output.
  check_values_on_straight_contours();
  check_values_against_core();
  check_timing_line_and_no_output();
  check_input_not_modified_and_odd_values();
  check_argument_errors();
end

function check_values_on_straight_contours()
  % slope 2 along the columns of a non-square image: seeds at +-p after the steps, where
  % p <- p - 0.6/sqrt(5) (2p - 1) from p = 1, and whole-image marching one further per column
  phi = single(repmat(2 * ((0:21) - 10.5), 5, 1));
  for steps = [0 3]
    sdf = dalum_mex(phi, single(Inf), int32(steps), int32(1));
    assert(strcmp(class(sdf), 'single'));
    assert(isequal(size(sdf), [5 22]));
    p = 1;
    for k = 0:steps
      p = p - 0.6 / sqrt(5) * (2 * p - 1);
    end
    c = 0:21;
    expected = repmat((c >= 11) .* (p + c - 11) - (c <= 10) .* (p + 10 - c), 5, 1);
    assert(abs(double(sdf) - expected) <= 2e-6 * (1 + abs(expected)));
  end
  % slope 1 along the rows, band 2: seeds keep +-0.5, +-1.5 marched, 2.5 computed beyond the
  % band and kept, the input beyond that
  phi = single(repmat(((0:15)' - 7.5), 1, 3));
  sdf = dalum_mex(phi, single(2), int32(4), int32(1));
  expected = single(repmat([-7.5:-4.5, -3.5, -2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 3.5:7.5]', 1, 3));
  assert(isequal(sdf, expected));
  % no sign change: the input comes back
  flat = single(reshape(1:12, 3, 4));
  assert(isequal(dalum_mex(flat, single(2), int32(1), int32(1)), flat));
end

function check_values_against_core()
  % irregular non-square images (a noisy ellipse, noise with many seeds) through the plug-in and
  % through the core's own program on the same floats: bit for bit equal
  helper = fullfile(getenv('OSTREL_MEX_DIR'), '..', 'test-helpers', 'sdf_fm_values');
  rand('seed', 3);
  [x, y] = meshgrid(1:37, 1:23);
  images = {single(hypot((x - 17.4) / 1.6, y - 11.8) - 6 + 0.3 * rand(23, 37)), ...
            single(rand(23, 37) - 0.5)};
  settings = {single(Inf), int32(2); single(3.5), int32(0); single(1.5), int32(-1)};
  for i = 1:numel(images)
    for s = 1:rows(settings)
      [band, steps] = settings{s, :};
      phi = images{i};
      sdf = dalum_mex(phi, band, steps, int32(1));
      in = [tempname() '.bin'];
      out = [tempname() '.bin'];
      fid = fopen(in, 'wb');
      fwrite(fid, phi, 'single');
      fclose(fid);
      status = system(sprintf('"%s" "%s" "%s" %d %d %.9g %d', helper, in, out, rows(phi), ...
                              columns(phi), band, steps));
      fid = fopen(out, 'rb');
      core = fread(fid, size(phi), 'single=>single');
      fclose(fid);
      delete(in);
      delete(out);
      assert(status == 0, sprintf('%s ended with status %d (is it built?)', helper, status));
      assert(isequal(sdf, core), sprintf('image %d, setting %d', i, s));
    end
  end
end

function check_timing_line_and_no_output()
  phi = single(magic(6) - 18.5);
  text = evalc('sdf = dalum_mex(phi, single(2), int32(0), int32(0));');
  assert(~isempty(regexp(text, '^\nCompute Signed Distance Function= \d+\.\d{5} sec\n\n$', 'once')));
  for quiet = [1 -1 7]
    text = evalc('sdf = dalum_mex(phi, single(2), int32(0), int32(quiet));');
    assert(isempty(text));
  end
  % no output requested: the result goes to ans
  text = evalc('dalum_mex(phi, single(2), int32(0), int32(1));');
  assert(isequal(ans, sdf));
  assert(isempty(strfind(text, 'Error')));
end

function check_input_not_modified_and_odd_values()
  [x, y] = meshgrid(1:12, 1:10);
  phi = single(hypot(x - 6.3, y - 5.1) - 3);
  kept = phi + 0;   % a separate copy
  sdf = dalum_mex(phi, single(Inf), int32(2), int32(1));
  assert(isequal(phi, kept));
  assert(all(sign(sdf(:)) == sign(phi(:)) | phi(:) == 0));
  % a zero band admits nothing beyond the seeds; NaN and Inf in the image finish
  assert(isequal(size(dalum_mex(phi, single(0), int32(0), int32(1))), [10 12]));
  phi(2, 2) = NaN;
  phi(5, 8) = Inf;
  phi(9, 3) = -Inf;
  assert(isequal(size(dalum_mex(phi, single(Inf), int32(2), int32(1))), [10 12]));
end

function check_argument_errors()
  phi = single(magic(4) - 8.5);
  b = single(2);
  n = int32(1);
  q = int32(1);
  cases = {
    'nargin',  {phi, b, n};
    'nargin',  {phi, b, n, q, q};
    'class',   {double(phi), b, n, q};
    'class',   {int32(phi), b, n, q};
    'class',   {complex(phi, phi), b, n, q};
    'class',   {phi, 2, n, q};
    'class',   {phi, b, single(1), q};
    'class',   {phi, b, n, true};
    'size',    {single([]), b, n, q};
    'size',    {single(ones(3, 3, 2)), b, n, q};
    'size',    {phi, single([]), n, q};
    'size',    {phi, b, int32([]), q};
    'size',    {phi, b, n, int32([])};
    'value',   {phi, single(NaN), n, q};
    'value',   {phi, single(-1), n, q};
  };
  for k = 1:rows(cases)
    expect_error(['dalum_mex:' cases{k, 1}], cases{k, 2}, 1);
  end
  expect_error('dalum_mex:nargout', {phi, b, n, q}, 2);
end

function expect_error(id, args, nout)
  try
    out = cell(1, nout);
    [out{:}] = dalum_mex(args{:});
  catch err
    assert(strcmp(err.identifier, id), sprintf('expected %s, got %s (%s)', id, err.identifier, err.message));
    return;
  end
  error('test_dalum_mex:noerror', 'expected error %s', id);
end
