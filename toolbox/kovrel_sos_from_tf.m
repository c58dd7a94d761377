function s = kovrel_sos_from_tf (b, a, varargin)
% KOVREL_SOS_FROM_TF  Section structure from a transfer function (b, a).
%   S = kovrel_sos_from_tf (B, A) returns the section structure of the
%   filter of filter (B, A, x): B the numerator and A the denominator, in
%   Octave's order, both in powers of z^-1, A(1) nonzero.  Leading zeros
%   of B are a delay and are kept.  The roots of B and A are paired into
%   second-order sections as kovrel_sos_from_zpk pairs them.
%
%   S = kovrel_sos_from_tf (B, A, FS, NAME) also sets the sampling rate
%   (default 1) and the name (default 'sos'), both carried only.
%
%   The sections can be no better than the polynomial roots.  A high-order
%   design held as (b, a) has usually lost its poles to rounding already:
%   [b, a] = butter (10, 0.01) has a pole at |z| = 1.024 and gives the
%   warning kovrel:sos:unstable here.  Design such filters as zeros, poles
%   and gain ([z, p, k] = butter (...)) and use kovrel_sos_from_zpk.
%
%   Example:
%     [b, a] = butter (4, 0.05);              % Octave: pkg load signal
%     s = kovrel_sos_from_tf (b, a, 1000);
%     x = randn (2000, 1);
%     [s, y] = kovrel_sos_filter (s, x);
%     fprintf ('largest difference from filter: %.2g\n', max (abs (y - filter (b, a, x))));
%
%   See also kovrel_sos_from_zpk, kovrel_sos_from_sos, kovrel_sos_filter,
%   kovrel_iir_from_tf.

  who = 'kovrel_sos_from_tf';
  if nargin < 2
    error ('kovrel:sos:usage', 'kovrel_sos_from_tf: usage: s = kovrel_sos_from_tf (b, a, fs, name)');
  end
  % Counted first: a sparse vector of billions of zeros is no design, and
  % the checks on its values would fill it out.
  if isnumeric (b) && isnumeric (a) && (numel (b) > 1001 || numel (a) > 1001)
    error ('kovrel:sos:order', '%s: at most 1001 coefficients in b and in a (order 1000)', who);
  end
  [b, a] = tf_check (b, a, who, 'kovrel:sos:tf');
  b = b / a(1);
  a = a / a(1);
  d = find (b ~= 0, 1) - 1;
  if isempty (d)
    % The zero filter: its sections keep the poles, the gain is 0.
    sos = sos_pair_roots ([], roots (a), 0, who);
    s = sos_make (sos, 0, varargin, who);
    return;
  end
  b = b(d+1:end);
  sos = sos_pair_roots (roots (b), roots (a), d, who);
  s = sos_make (sos, b(1), varargin, who);
end
