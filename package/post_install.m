function post_install (desc)
% POST_INSTALL  Puts the plug-ins' help files beside the plug-ins.
%   pkg install copies MEX files into the package's architecture folder and .m files elsewhere;
%   help finds the text of a MEX file only in a .m file of the same name in the same folder.
  names = {'dalum_mex', 'varnik_mex', 'ostrel_mex'};
  found = dir (fullfile (desc.archprefix, '*', [names{1}, '.mex']));
  if isempty (found)
    error ('ostrel:failed', 'post_install: the plug-in %s.mex was not installed', names{1});
  end
  archdir = found(1).folder;
  for k = 1:numel (names)
    [ok, msg] = copyfile (fullfile ('src', [names{k}, '.m']), archdir);
    if ~ ok
      error ('ostrel:failed', 'post_install: cannot copy the help file of %s: %s', names{k}, msg);
    end
  end
end
