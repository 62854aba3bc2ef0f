function r = ostrel_parse (p, args)
% OSTREL_PARSE  Runs an inputParser on name-value pairs; a refused option raises ostrel:value
%   naming the option as it is spelt in the help text.
  try
    p.parse (args{:});
  catch err
    msg = err.message;
    tok = regexp (msg, 'validation of (\w+)', 'tokens', 'once');
    if ~ isempty (tok)
      names = p.Parameters;
      k = find (strcmpi (names, tok{1}), 1);
      if ~ isempty (k)
        msg = sprintf ('%s: invalid value for the option ''%s''', p.FunctionName, names{k});
      end
    end
    error ('ostrel:value', '%s', msg);
  end
  r = p.Results;
end
