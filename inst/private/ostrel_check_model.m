function [M, N, K] = ostrel_check_model (model)
% OSTREL_CHECK_MODEL  Checks a shape model of ostrel_train; returns its grid and mode count.
  if ~ isstruct (model) || ~ isscalar (model) || ~ all (isfield (model, {'mean', 'modes', 'eigenvalues'}))
    error ('ostrel:value', 'model must be a shape model of ostrel_train (fields mean, modes, eigenvalues)');
  end
  if ~ isnumeric (model.mean) || ~ isreal (model.mean) || ndims (model.mean) ~= 2 ...
     || any (size (model.mean) < 3)
    error ('ostrel:size', 'model.mean must be a real M x N array of at least 3 x 3');
  end
  [M, N] = size (model.mean);
  K = numel (model.eigenvalues);
  if ~ isnumeric (model.eigenvalues) || ~ isnumeric (model.modes) ...
     || numel (model.modes) ~= M * N * K ...
     || (K > 0 && (size (model.modes, 1) ~= M || size (model.modes, 2) ~= N))
    error ('ostrel:size', 'model.modes must be M x N x K with K = numel (model.eigenvalues)');
  end
  if ~ any (model.mean(:) > 0)
    error ('ostrel:value', 'the model''s mean shape is empty (no value above 0)');
  end
end
