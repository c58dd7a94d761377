function s = kovrel_sos_from_sos (sos, g, varargin)
% KOVREL_SOS_FROM_SOS  Section structure from an SOS matrix and gain.
%   S = kovrel_sos_from_sos (SOS) and S = kovrel_sos_from_sos (SOS, G)
%   return the section structure of the cascade G * SOS, for SOS an L x 6
%   real matrix of rows [b0 b1 b2 a0 a1 a2] and G its gain (default 1), as
%   [SOS, G] = tf2sos (...) or zp2sos (...) return them.  Each row is
%   divided by its a0, which must not be zero; the rows are taken in their
%   order, which is the order of the cascade.
%
%   S = kovrel_sos_from_sos (SOS, G, FS, NAME) also sets the sampling rate
%   (default 1) and the name (default 'sos'), both carried only.
%
%   Example:
%     sos = [1 2 1 1 -1.6 0.7; 1 1 0 1 -0.5 0];
%     s = kovrel_sos_from_sos (sos, 0.01, 1000, 'by hand');
%     [s, y] = kovrel_sos_filter (s, [1 zeros(1, 9)]);   % impulse response
%
%   See also kovrel_sos_from_zpk, kovrel_sos_from_tf, kovrel_sos_filter.

  who = 'kovrel_sos_from_sos';
  if nargin < 1
    error ('kovrel:sos:usage', 'kovrel_sos_from_sos: usage: s = kovrel_sos_from_sos (sos, g, fs, name)');
  end
  if nargin < 2 || (isnumeric (g) && isempty (g))
    g = 1;
  end
  if ~(isnumeric (sos) && isreal (sos) && ndims (sos) == 2 && size (sos, 2) == 6 ...
       && size (sos, 1) >= 1)
    error ('kovrel:sos:sections', '%s: sos must be a real L x 6 matrix, L >= 1', who);
  end
  sos = double (sos);
  if any (~isfinite (sos(:)))
    error ('kovrel:sos:sections', '%s: sos must be finite', who);
  end
  if any (sos(:, 4) == 0)
    error ('kovrel:sos:sections', '%s: a section has a0 = 0', who);
  end
  a0 = sos(:, 4);
  sos = [sos(:, 1:3) ./ a0, ones(size (a0)), sos(:, 5:6) ./ a0];
  s = sos_make (sos, g, varargin, who);
end
