function d = ostrel_dice (a, b)
% OSTREL_DICE  Dice coefficient of two masks: 2 |A and B| / (|A| + |B|).
%
%   d = ostrel_dice (a, b)
%
%   a and b are masks of the same size, of any real numeric or logical class (nonzero is
%   inside). d is a double in [0, 1]: 1 for equal masks, 0 for masks that do not overlap.
%   Two empty masks are equal: their Dice is 1.
%
%   Example
%     a = false (10); a(3:6, 3:6) = true;
%     b = false (10); b(4:7, 3:6) = true;
%     ostrel_dice (a, b)            % 0.75
%
%   See also: ostrel_segment, ostrel_overlay.

  if nargin ~= 2
    error ('ostrel:nargin', 'ostrel_dice takes 2 inputs: d = ostrel_dice (a, b)');
  end
  a = ostrel_mask (a, 'a');
  b = ostrel_mask (b, 'b');
  if ~ isequal (size (a), size (b))
    error ('ostrel:size', 'a and b must have the same size');
  end
  total = nnz (a) + nnz (b);
  if total == 0
    d = 1;
  else
    d = 2 * nnz (a & b) / total;
  end
end

%!test
%! a = false (10); a(3:6, 3:6) = true;
%! b = false (10); b(4:7, 3:6) = true;
%! assert (ostrel_dice (a, b), 0.75);
%! assert (ostrel_dice (a, a), 1);
%! assert (ostrel_dice (a, ! a), 0);
%!test
%! % any class, nonzero is inside; two empty masks give 1
%! assert (ostrel_dice (uint8 ([0 3; 0 0]), single ([0 -1; 0 0])), 1);
%! assert (ostrel_dice (zeros (4), false (4)), 1);
%! assert (ostrel_dice ([1 1 0 0], [0 1 1 1]), 2 * 1 / 5, eps);
%! assert (class (ostrel_dice (true (2), true (2))), 'double');
%!error <same size> ostrel_dice (true (3), true (4))
%!error <ostrel_dice \(a, b\)> ostrel_dice (true (3))
%!test
%! try
%!   ostrel_dice ({1}, true);
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'ostrel:class');
%! end
