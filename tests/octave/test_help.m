function test_help ()
% Each plug-in answers "help <name>" from the comment-only .m file beside its MEX file: the
% call still runs the MEX file (exist gives 3), and the help text is the file's comments.
  for name = {'dalum_mex', 'varnik_mex', 'ostrel_mex'}
    name = name{1};
    assert (exist (name) == 3, '%s: no MEX file on the path', name);
    [folder, ~, ext] = fileparts (which (name));
    assert (strncmp (ext, '.mex', 4), '%s: which finds %s, not the MEX file', name, ext);
    assert (exist (fullfile (folder, [name '.m']), 'file') == 2, ...
            '%s: no help file beside it', name);

    text = evalc (['help ' name]);
    lines = strsplit (strtrim (text), "\n");
    % the first line says which file the function comes from; the help text follows it
    body = strjoin (lines(2:end), "\n");
    assert (! isempty (strfind (upper (body), upper (name))), ...
            '%s: help text does not name it', name);
    assert (! isempty (regexp (body, [name '\s*\('], 'once')), ...
            '%s: help text shows no call', name);
    assert (numel (lines) >= 10, '%s: help text has only %d lines', name, numel (lines));
  end
end
