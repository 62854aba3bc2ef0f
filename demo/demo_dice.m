function d = demo_dice (a, b)
% DEMO_DICE  Dice coefficient 2 |A and B| / (|A| + |B|) of two binary masks.
  a = logical (a);
  b = logical (b);
  d = 2 * nnz (a & b) / max (nnz (a) + nnz (b), 1);
end
