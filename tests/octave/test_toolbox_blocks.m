function test_toolbox_blocks ()
% The test blocks of every toolbox function (inst/) and of the plug-ins' help files, run as
% pkg test runs them in the installed package; every %!demo block runs too, without display.
  root = getenv ('OSTREL_SOURCE_DIR');
  files = [dir(fullfile (root, 'inst', '*.m')); dir(fullfile (root, 'src', '*', '*_mex.m'))];
  failed = {};
  total = 0;
  for k = 1:numel (files)
    file = fullfile (files(k).folder, files(k).name);
    [n, nmax] = test (file, 'quiet', stdout);
    total = total + nmax;
    if n < nmax
      failed{end + 1} = sprintf ('%s: %d of %d', files(k).name, nmax - n, nmax);
    end
    demos (file);
  end
  assert (total > 0, 'no test blocks found');
  assert (isempty (failed), 'failed test blocks in %s', strjoin (failed, ', '));
  printf ('%d test blocks of %d files pass\n', total, numel (files));
end

function demos (file)
% every %!demo block of the file, with imshow and title made harmless
  [code, idx] = test (file, 'grabdemo');
  for k = 1:numel (idx) - 1
    block = code(idx(k):idx(k + 1) - 1);
    block = regexprep (block, '\<imshow\s*\(', 'size (');
    block = regexprep (block, '\<title\s*\(', 'sprintf (');
    run_block (block);
  end
end

function run_block (block)
  evalc (block);
end
