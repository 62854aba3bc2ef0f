function mask = ostrel_mask (mask, name)
% OSTREL_MASK  A 2-D mask of any real numeric or logical class as logical (nonzero inside).
  if ~ (isnumeric (mask) || islogical (mask)) || ~ isreal (mask)
    error ('ostrel:class', '%s must be a real numeric or logical array', name);
  end
  if ndims (mask) ~= 2
    error ('ostrel:size', '%s must be a 2-D mask', name);
  end
  mask = full (mask ~= 0);
end
