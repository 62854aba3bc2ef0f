function pic = demo_label (pic, text, row, col, colour, scale)
% DEMO_LABEL  Writes a line of text into an RGB picture with a built-in 5 x 7 pixel font.
%   pic = demo_label (pic, text, row, col, colour, scale) draws text (letters, digits, space
%   and . , : + - = ( ) %) with its top-left corner at pixel (row, col) of the M x N x 3 double
%   picture pic, in colour ([r g b] in [0, 1]) on a dark backing box, each font pixel a
%   scale x scale block. Lower-case letters are drawn as capitals; characters the font lacks as
%   spaces; what falls outside the picture is cut off. No display or font library is needed.

  if nargin < 6
    scale = 1;
  end
  glyphs = font ();
  text = upper (text);
  w = 6 * scale;                        % advance: 5 columns and a gap
  h = 9 * scale;                        % 7 rows and a margin above and below
  [M, N, ~] = size (pic);
  % the backing box
  r = max (1, row):min (M, row + h - 1);
  c = max (1, col):min (N, col + numel (text) * w + scale - 1);
  pic(r, c, :) = 0.25 * pic(r, c, :);
  for k = 1:numel (text)
    key = text(k);
    if ! isKey (glyphs, key)
      continue;
    end
    g = glyphs(key);
    [gr, gc] = find (kron (g, ones (scale)));
    rr = row + scale + gr - 1;
    cc = col + scale + (k - 1) * w + gc - 1;
    keep = rr >= 1 & rr <= M & cc >= 1 & cc <= N;
    for ch = 1:3
      idx = sub2ind ([M, N, 3], rr(keep), cc(keep), ch * ones (nnz (keep), 1));
      pic(idx) = colour(ch);
    end
  end
end

function glyphs = font ()
  persistent table
  if ! isempty (table)
    glyphs = table;
    return;
  end
  % each glyph: 7 rows of 5 columns, '#' is ink
  defs = {
    'A', {' ### ', '#   #', '#   #', '#####', '#   #', '#   #', '#   #'}
    'B', {'#### ', '#   #', '#   #', '#### ', '#   #', '#   #', '#### '}
    'C', {' ### ', '#   #', '#    ', '#    ', '#    ', '#   #', ' ### '}
    'D', {'#### ', '#   #', '#   #', '#   #', '#   #', '#   #', '#### '}
    'E', {'#####', '#    ', '#    ', '#### ', '#    ', '#    ', '#####'}
    'F', {'#####', '#    ', '#    ', '#### ', '#    ', '#    ', '#    '}
    'G', {' ### ', '#   #', '#    ', '# ###', '#   #', '#   #', ' ####'}
    'H', {'#   #', '#   #', '#   #', '#####', '#   #', '#   #', '#   #'}
    'I', {' ### ', '  #  ', '  #  ', '  #  ', '  #  ', '  #  ', ' ### '}
    'J', {'  ###', '   # ', '   # ', '   # ', '   # ', '#  # ', ' ##  '}
    'K', {'#   #', '#  # ', '# #  ', '##   ', '# #  ', '#  # ', '#   #'}
    'L', {'#    ', '#    ', '#    ', '#    ', '#    ', '#    ', '#####'}
    'M', {'#   #', '## ##', '# # #', '# # #', '#   #', '#   #', '#   #'}
    'N', {'#   #', '#   #', '##  #', '# # #', '#  ##', '#   #', '#   #'}
    'O', {' ### ', '#   #', '#   #', '#   #', '#   #', '#   #', ' ### '}
    'P', {'#### ', '#   #', '#   #', '#### ', '#    ', '#    ', '#    '}
    'Q', {' ### ', '#   #', '#   #', '#   #', '# # #', '#  # ', ' ## #'}
    'R', {'#### ', '#   #', '#   #', '#### ', '# #  ', '#  # ', '#   #'}
    'S', {' ####', '#    ', '#    ', ' ### ', '    #', '    #', '#### '}
    'T', {'#####', '  #  ', '  #  ', '  #  ', '  #  ', '  #  ', '  #  '}
    'U', {'#   #', '#   #', '#   #', '#   #', '#   #', '#   #', ' ### '}
    'V', {'#   #', '#   #', '#   #', '#   #', '#   #', ' # # ', '  #  '}
    'W', {'#   #', '#   #', '#   #', '# # #', '# # #', '# # #', ' # # '}
    'X', {'#   #', '#   #', ' # # ', '  #  ', ' # # ', '#   #', '#   #'}
    'Y', {'#   #', '#   #', ' # # ', '  #  ', '  #  ', '  #  ', '  #  '}
    'Z', {'#####', '    #', '   # ', '  #  ', ' #   ', '#    ', '#####'}
    '0', {' ### ', '#   #', '#  ##', '# # #', '##  #', '#   #', ' ### '}
    '1', {'  #  ', ' ##  ', '  #  ', '  #  ', '  #  ', '  #  ', ' ### '}
    '2', {' ### ', '#   #', '    #', '   # ', '  #  ', ' #   ', '#####'}
    '3', {'#####', '   # ', '  #  ', '   # ', '    #', '#   #', ' ### '}
    '4', {'   # ', '  ## ', ' # # ', '#  # ', '#####', '   # ', '   # '}
    '5', {'#####', '#    ', '#### ', '    #', '    #', '#   #', ' ### '}
    '6', {'  ## ', ' #   ', '#    ', '#### ', '#   #', '#   #', ' ### '}
    '7', {'#####', '    #', '   # ', '  #  ', ' #   ', ' #   ', ' #   '}
    '8', {' ### ', '#   #', '#   #', ' ### ', '#   #', '#   #', ' ### '}
    '9', {' ### ', '#   #', '#   #', ' ####', '    #', '   # ', ' ##  '}
    '.', {'     ', '     ', '     ', '     ', '     ', ' ##  ', ' ##  '}
    ',', {'     ', '     ', '     ', '     ', ' ##  ', '  #  ', ' #   '}
    ':', {'     ', ' ##  ', ' ##  ', '     ', ' ##  ', ' ##  ', '     '}
    '+', {'     ', '  #  ', '  #  ', '#####', '  #  ', '  #  ', '     '}
    '-', {'     ', '     ', '     ', '#####', '     ', '     ', '     '}
    '=', {'     ', '     ', '#####', '     ', '#####', '     ', '     '}
    '(', {'   # ', '  #  ', ' #   ', ' #   ', ' #   ', '  #  ', '   # '}
    ')', {' #   ', '  #  ', '   # ', '   # ', '   # ', '  #  ', ' #   '}
    '%', {'##   ', '##  #', '   # ', '  #  ', ' #   ', '#  ##', '   ##'}
  };
  table = containers.Map ();
  for k = 1:size (defs, 1)
    table(defs{k, 1}) = cell2mat (defs{k, 2}') == '#';
  end
  glyphs = table;
end
