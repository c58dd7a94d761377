function s = kovrel_sos_from_zpk (z, p, k, varargin)
% KOVREL_SOS_FROM_ZPK  Section structure from zeros, poles and gain.
%   S = kovrel_sos_from_zpk (Z, P, K) returns the section structure of the
%   filter with zeros Z, poles P and gain K, as [Z, P, K] = butter (...),
%   cheby1, cheby2 or ellip return them:
%     H(z) = K * prod (1 - Z z^-1) / prod (1 - P z^-1),
%   the filter of filter (K * poly (Z), poly (P), x).  This is the accurate
%   road to a high-order design: the roots go straight into second-order
%   sections, where the transfer function (b, a) of the same design may
%   already be unstable after rounding.
%
%   S = kovrel_sos_from_zpk (Z, P, K, FS, NAME) also sets the sampling rate
%   FS (default 1) and the name NAME (default 'sos'); both are carried only.
%
%   Pairing: each complex pole pair, and each two real poles, make one
%   section with the zeros nearest them; the poles nearest the unit circle
%   go into the last section.  Missing roots sit at the origin, so an odd
%   order gives one first-order section (b2 = a2 = 0).  Complex roots must
%   come in conjugate pairs (to sqrt (eps)); the sections are real, with
%   a0 = 1, and the gain K stands in S.gain.  A pole outside the unit
%   circle gives the warning kovrel:sos:unstable.
%
%   The section structure (fields in this order):
%     name    text, carried
%     fs      sampling rate, carried
%     sos     S x 6 sections, rows [b0 b1 b2 a0 a1 a2] with a0 = 1; the
%             filter is gain * prod over the rows of
%             (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
%     gain    factor applied at the cascade input
%     state   S x 2, each section's [z1 z2] (transposed direct form II);
%             zeros: the filter at rest
%
%   Example:
%     [z, p, k] = butter (10, 0.01);          % Octave: pkg load signal
%     s = kovrel_sos_from_zpk (z, p, k, 1000, 'lowpass 5 Hz');
%     [s, y] = kovrel_sos_filter (s, ones (5000, 1));
%     fprintf ('%d sections, step response ends at %.6f\n', size (s.sos, 1), y(end));
%
%   See also kovrel_sos_from_tf, kovrel_sos_from_sos, kovrel_sos_filter,
%   kovrel_sos_filtfilt, kovrel_sos_reset.

  who = 'kovrel_sos_from_zpk';
  if nargin < 3
    error ('kovrel:sos:usage', 'kovrel_sos_from_zpk: usage: s = kovrel_sos_from_zpk (z, p, k, fs, name)');
  end
  if ~(isnumeric (z) && (isempty (z) || isvector (z)) && isnumeric (p) && (isempty (p) || isvector (p)))
    error ('kovrel:sos:roots', '%s: the zeros z and the poles p must be numeric vectors', who);
  end
  if ~(isnumeric (k) && isreal (k) && isscalar (k) && isfinite (k))
    error ('kovrel:sos:gain', '%s: the gain k must be a finite real number', who);
  end
  if numel (z) > 1000 || numel (p) > 1000
    error ('kovrel:sos:order', '%s: at most 1000 zeros and 1000 poles', who);
  end
  sos = sos_pair_roots (double (z), double (p), 0, who);
  s = sos_make (sos, double (k), varargin, who);
end
