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
