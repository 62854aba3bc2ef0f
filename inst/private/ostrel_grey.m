function img = ostrel_grey (img, name)
% OSTREL_GREY  An image of any real numeric or logical class as a 2-D double grey image.
%   An M x N x 3 image is taken as RGB and turned to grey with the weights
%   0.299 R + 0.587 G + 0.114 B; grey levels keep their values (uint8 stays 0..255).
  if ~ (isnumeric (img) || islogical (img)) || ~ isreal (img) || issparse (img)
    error ('ostrel:class', '%s must be a real, full numeric or logical array', name);
  end
  if isempty (img) || ndims (img) > 3 || (ndims (img) == 3 && size (img, 3) ~= 3)
    error ('ostrel:size', '%s must be M x N (grey) or M x N x 3 (RGB), got %s', name, ...
           size_text (img));
  end
  img = double (img);
  if size (img, 3) == 3
    img = 0.299 * img(:, :, 1) + 0.587 * img(:, :, 2) + 0.114 * img(:, :, 3);
  end
  if ~ all (isfinite (img(:)))
    error ('ostrel:value', '%s must hold finite values', name);
  end
end

function t = size_text (a)
  t = sprintf ('%d x ', size (a));
  t = t(1:end-3);
end
