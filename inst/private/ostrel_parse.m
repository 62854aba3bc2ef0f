function r = ostrel_parse (p, args)
% OSTREL_PARSE  Runs an inputParser on name-value pairs; a refused option raises ostrel:value.
  try
    p.parse (args{:});
  catch err
    error ('ostrel:value', '%s', err.message);
  end
  r = p.Results;
end
