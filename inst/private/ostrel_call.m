function varargout = ostrel_call (name, varargin)
% OSTREL_CALL  Calls a plug-in with its printed lines captured; its errors become ostrel:<kind>.
%   ostrel_call ('-show', name, ...) lets the printed lines through (progress printed during
%   the call would be captured as well).
  show = strcmp (name, '-show');
  if show
    name = varargin{1};
    varargin(1) = [];
  end
  args = varargin;
  out = cell (1, max (nargout, 1));
  try
    if show
      [out{:}] = feval (name, args{:});
    else
      evalc ('[out{:}] = feval (name, args{:});');
    end
  catch err
    id = err.identifier;
    colon = find (id == ':', 1, 'last');
    if isempty (colon)
      kind = 'failed';
    else
      kind = id(colon + 1:end);
    end
    error (['ostrel:', kind], '%s', err.message);
  end
  varargout = out(1:max (nargout, 1));
end
