function varargout = ostrel_call (name, varargin)
% OSTREL_CALL  Calls a plug-in with its printed lines captured; its errors become ostrel:<kind>.
  args = varargin;
  out = cell (1, max (nargout, 1));
  try
    evalc ('[out{:}] = feval (name, args{:});');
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
