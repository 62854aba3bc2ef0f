function test_ostrel_threads()
  % ostrel_mex gives the same bits and the same printed lines (timings aside) for every thread
  % count: OSTREL_NUM_THREADS is read at every call, so setenv between calls takes effect; the
  % plug-in unloaded between calls, and called in a forked child after its threads ran in the
  % parent, behaves the same.
  M = 120; N = 136; c = (N + 1) / 2; r = (M + 1) / 2;
  [X, Y] = meshgrid(1:N, 1:M);
  randn('state', 5);
  I = single(5 * (hypot(X - 72, Y - 58) <= 26) + 0.5 * randn(M, N));
  mu = single(24 - hypot(X - c, Y - r));
  B = single(cat(3, 0.01 * (X - c), 0.01 * (Y - r)));
  L = single([2; 1]);
  phi0 = single(hypot(X - 66, Y - 62) - 22);
  g = single(1 ./ (1 + 0.2 * hypot(X - 72, Y - 58)));
  uin0 = 4 * ones(M, N, 'single'); uout0 = 0.5 * ones(M, N, 'single');
  pose0 = single([c r 1.05 0.1 c - 66 r - 62 0.05]);
  call = ['[o{1:7}] = ostrel_mex(single([0 6 2 0.3]), phi0, I, single([1 1 2]), g, ' ...
          'single([1 2 1]), pose0, single([0.2; -0.1]), B, L, mu, single([1 0.5 1 0.2]), ' ...
          'uin0, uout0);'];

  before = getenv('OSTREL_NUM_THREADS');
  restore = onCleanup(@() setenv('OSTREL_NUM_THREADS', before));
  setenv('OSTREL_NUM_THREADS', '1');
  [want, wantText] = run_call(call, phi0, I, g, pose0, B, L, mu, uin0, uout0);
  assert(! isempty(strfind(wantText, 'Computing time for the B-Splines')));
  for count = {'2', '8', '3', '', '0', 'many', '8'}
    setenv('OSTREL_NUM_THREADS', count{1});
    [got, gotText] = run_call(call, phi0, I, g, pose0, B, L, mu, uin0, uout0);
    assert(same_bits(got, want), ['outputs differ on OSTREL_NUM_THREADS=' count{1}]);
    assert(strcmp(gotText, wantText), ['printed text differs on OSTREL_NUM_THREADS=' count{1}]);
    clear ostrel_mex % unloaded: its workers must be gone, the next call loads it afresh
  end

  % a child forked after the parent's threads ran (as parcellfun does) runs on threads of its own
  setenv('OSTREL_NUM_THREADS', '8');
  run_call(call, phi0, I, g, pose0, B, L, mu, uin0, uout0);
  file = [tempname() '.mat'];
  pid = fork();
  if pid == 0
    code = 1;
    try
      o = run_call(call, phi0, I, g, pose0, B, L, mu, uin0, uout0);
      save('-binary', file, 'o');
      code = 0;
    catch
    end
    exit(code);
  end
  assert(pid > 0);
  status = [];
  for wait = 1:1200
    [done, status] = waitpid(pid, WNOHANG());
    if done == pid
      break;
    end
    pause(0.05);
  end
  if done != pid
    kill(pid, 9);
    waitpid(pid);
    error('the forked child did not end within 60 s');
  end
  assert(WIFEXITED(status) && WEXITSTATUS(status) == 0, 'the forked child failed');
  child = load(file);
  delete(file);
  assert(same_bits(child.o, want), 'outputs of the forked child differ');
  got = run_call(call, phi0, I, g, pose0, B, L, mu, uin0, uout0); % the parent goes on
  assert(same_bits(got, want), 'outputs of the parent after the fork differ');
end

function [o, text] = run_call(call, phi0, I, g, pose0, B, L, mu, uin0, uout0)
  o = cell(1, 7);
  text = evalc(call);
  text = regexprep(text, '[-+0-9.eE]+ sec', '# sec');
end

function same = same_bits(a, b)
  same = numel(a) == numel(b);
  for k = 1:numel(a)
    same = same && isequal(size(a{k}), size(b{k})) && ...
           isequal(typecast(a{k}(:), 'uint32'), typecast(b{k}(:), 'uint32'));
  end
end
