% DALUM_MEX  Signed distance function of a level-set image by fast marching.
%
%   sdf = dalum_mex(phi, band, steps, quiet)
%
%   Inputs
%     phi            single M x N level-set image; its sign tells the two sides of the
%                    contour (the contour lies where phi changes sign).
%     band           single scalar >= 0: the largest absolute distance that is marched
%                    (Inf marches the whole image).
%     steps          int32 scalar: number of reinitialisation steps given to the points
%                    next to the contour after the first one (0 or less: none).
%     quiet          int32 scalar: 0 prints the computing time, any other value prints
%                    nothing.
%
%   Output
%     sdf            single M x N signed distance image, with the sign of phi: distances
%                    up to band around the contour, a ring of points just beyond it
%                    holding the last value computed for them, and phi itself where the
%                    march never reached. An image without a sign change is returned
%                    unchanged. A finite phi gives a finite sdf, however large its values.
%
%   Errors: dalum_mex:nargin, :nargout, :class, :size or :value for bad inputs (counted from 1);
%   dalum_mex:memory, after the printed failure lines, when working memory cannot be obtained.
%
%   Example
%     [x, y] = meshgrid(1:128, 1:96);
%     phi = single(hypot(x - 60, y - 50) - 20);     % circle of radius 20
%     sdf = dalum_mex(phi, single(Inf), int32(2), int32(1));

%!test
%! % a disk: the distance to its circle, positive inside, single
%! [x, y] = meshgrid (1:41, 1:37);
%! r = hypot (x - 21, y - 19);
%! d = dalum_mex (single (10 - r), single (Inf), int32 (0), int32 (1));
%! assert (class (d), 'single');
%! assert (size (d), [37, 41]);
%! assert (double (d), 10 - r, 0.75);
%! assert (double (sign (d(abs (10 - r) > 1))), sign (10 - r(abs (10 - r) > 1)));
%!error id=dalum_mex:class dalum_mex (ones (5), single (Inf), int32 (0), int32 (1))
%!error id=dalum_mex:nargin dalum_mex (single (ones (5)))
