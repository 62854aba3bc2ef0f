#!/usr/bin/env bash
# Makes the Octave package, installs it into a temporary prefix (the user's packages and
# package lists are not touched), checks that help of each plug-in finds its text, runs the
# README's quick start as written, runs pkg test ostrel, uninstalls it, and fails on any failed
# test or step. With OSTREL_COMPARE_MEX set to a folder of plug-ins built by CMake (tools/test.sh
# gives build/release/mex), the installed plug-ins must give the same bits as those on a
# segmentation with every force and on a model's training.
set -euo pipefail
cd "$(dirname "$0")/.."
tarball=$(tools/package.sh build/package)
work=$(mktemp -d)
# on a failure the test log's failed blocks are shown
trap 'status=$?; [ $status -ne 0 ] && [ -f "$work/fntests.log" ] && grep -B12 -A12 "^!!!!!" "$work/fntests.log" | head -150 >&2; rm -rf "$work" 2>/dev/null || true; exit $status' EXIT
cp "$tarball" "$work/"
# the README's quick start: the first octave block after its heading
awk '/^## Quick start in Octave/ {q = 1} q && /^```octave/ {on = 1; next} on && /^```/ {exit} on' \
  README.md > "$work/quickstart.m"
[ -s "$work/quickstart.m" ] || { echo "no quick start found in README.md" >&2; exit 1; }

# Octave 7 prints a harmless "ignoring const execution_exception" line at exit; it is dropped.
compare=""
if [ -n "${OSTREL_COMPARE_MEX:-}" ]; then
  compare=$(cd "$OSTREL_COMPARE_MEX" && pwd)
fi
cd "$work"
octave-cli --norc --no-window-system --quiet --eval "
  pkg ('prefix', fullfile (pwd, 'share'), fullfile (pwd, 'arch'));
  pkg ('local_list', fullfile (pwd, 'octave_packages'));
  try
    pkg ('install', '-local', '$(basename "$tarball")');
    pkg ('load', 'ostrel');
    for name = {'dalum_mex', 'varnik_mex', 'ostrel_mex'}
      [folder, ~, ext] = fileparts (which (name{1}));
      assert (strcmp (ext, '.mex'), '%s: which finds %s, not the plug-in', name{1}, ext);
      text = evalc (['help ', name{1}]);
      assert (numel (strsplit (strtrim (text), \"\\n\")) >= 10 && ! isempty (strfind (text, [name{1}, '('])), ...
              'help %s finds no help text', name{1});
    end
    for name = {'ostrel_train', 'ostrel_pose', 'ostrel_segment', 'ostrel_segment_many', ...
                'ostrel_edge_indicator', 'ostrel_dice', 'ostrel_overlay'}
      assert (exist (name{1}) == 2, '%s is not installed', name{1});
      assert (! isempty (strfind (evalc (['help ', name{1}]), 'Example')), 'help %s shows no example', name{1});
    end
    printf ('package installed and loaded; help texts found\n');
    quickstart;
    assert (exist ('result.png', 'file') == 2 && nnz (res.mask) > 0, 'the quick start made no result');
    printf ('the README''s quick start ran\n');
    compare = '$compare';
    if ! isempty (compare)
      % the same run with the package's plug-ins, then with CMake's: the same bits
      [x, y] = meshgrid (1:40);
      masks = false (40, 40, 5);
      for k = 1:5, masks(:, :, k) = ((x - 20.5) / (8 + k)) .^ 2 + ((y - 20.5) / (12 - k)) .^ 2 <= 1; end
      [X, Y] = meshgrid (1:90, 1:70);
      img = uint8 (60 + 100 * (((X - 47) / 12) .^ 2 + ((Y - 34) / 9) .^ 2 <= 1) + 10 * sin (X .* Y));
      runs = cell (1, 2);
      for k = 1:2
        if k == 2
          addpath (compare);
          clear functions;
        end
        assert (strncmp (which ('ostrel_mex'), compare, numel (compare)) == (k == 2), 'plug-in %d not found where expected', k);
        m = ostrel_train (masks);
        r = ostrel_segment (img, m, ostrel_pose (m, 'Center', [45 36], 'Scale', 1.1), 'Iterations', 60, 'Shearing', true);
        runs{k} = {m, r.phi, r.prior, r.coefficients, r.pose, r.uin, r.approx};
      end
      rmpath (compare);
      clear functions;
      assert (isequal (runs{1}, runs{2}), 'the installed plug-ins differ from the CMake build');
      printf ('the installed plug-ins give the bits of the CMake build\n');
    end
    report = evalc ('pkg (''test'', ''ostrel'')');
    printf ('%s', report);
    fails = regexp (report, 'FAIL\s+(\d+)', 'tokens');
    passes = regexp (report, 'PASS\s+(\d+)', 'tokens');
    assert (! isempty (passes) && str2double (passes{1}{1}) > 0, 'pkg test ostrel ran no test');
    assert (isempty (fails) || str2double (fails{1}{1}) == 0, 'pkg test ostrel: failed tests');
    pkg ('unload', 'ostrel');
    pkg ('uninstall', '-local', 'ostrel');
    if ! isempty (pkg ('list', 'ostrel'))
      error ('ostrel is still listed after pkg uninstall');
    end
    assert (! exist (fullfile (pwd, 'share', 'ostrel-1.0.0'), 'dir'), 'pkg uninstall left the package folder');
    printf ('package uninstalled\n');
  catch err
    disp (err.message);
    exit (1);
  end
" 2> >(grep -v -F 'ignoring const execution_exception' >&2)
