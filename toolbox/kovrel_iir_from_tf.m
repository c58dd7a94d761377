function f = kovrel_iir_from_tf (b, a, fs, name)
% KOVREL_IIR_FROM_TF  Filter structure of kovrel_iirfilter from (b, a).
%   F = kovrel_iir_from_tf (B, A) returns the filter structure that
%   kovrel_iirfilter and kovrel_filtfilt read, for the transfer function
%   of filter (B, A, x): B the numerator and A the denominator in Octave's
%   order.  The structure holds them in kovrel's roles, F.a the numerator
%   and F.b the denominator, both divided by A(1) (so F.b(1) = 1) and
%   padded with zeros to F.ntaps = max (numel (B), numel (A)) values, at
%   most 40; gain 1 and histories at rest.  kovrel_iirfilter (F, x, n)
%   then filters as filter (B, A, x) does, to rounding.
%
%   F = kovrel_iir_from_tf (B, A, FS, NAME) also sets the sampling rate
%   (default 1; the modules carry it as an integer) and the name (default
%   'iir', at most 51 characters).
%
%   The structure is a direct form of order ntaps - 1: keep it to low
%   orders.  Beyond order 4 or so, or at low cut-off frequencies, the
%   coefficients lose the design to rounding; use the section structure
%   (kovrel_sos_from_zpk) there.
%
%   Example:
%     [b, a] = butter (2, 0.1);               % Octave: pkg load signal
%     f = kovrel_iir_from_tf (b, a, 16384, 'lowpass');
%     x = randn (3000, 1);
%     evalc ('[f, y] = kovrel_iirfilter (f, x, numel (x));');  % quiet
%     fprintf ('largest difference from filter: %.2g\n', max (abs (y - filter (b, a, x))));
%
%   See also kovrel_iirfilter, kovrel_filtfilt, kovrel_sos_from_tf.

  who = 'kovrel_iir_from_tf';
  if nargin < 2 || nargin > 4
    error ('kovrel:iir:usage', 'kovrel_iir_from_tf: usage: f = kovrel_iir_from_tf (b, a, fs, name)');
  end
  % Counted first: a sparse vector of billions of zeros is no design, and
  % the checks on its values would fill it out.
  ntaps = max (numel (b), numel (a));
  if isnumeric (b) && isnumeric (a) && ntaps > 40
    error ('kovrel:iir:order', ...
           '%s: %d coefficients, the filter structure holds at most 40 (use kovrel_sos_from_tf)', ...
           who, ntaps);
  end
  [b, a] = tf_check (b, a, who, 'kovrel:iir:tf');
  if nargin < 3 || (isnumeric (fs) && isempty (fs))
    fs = 1;
  end
  if nargin < 4
    name = 'iir';
  end
  if ~(isnumeric (fs) && isreal (fs) && isscalar (fs) && isfinite (fs) && fs >= 1 && fs < 2^31)
    error ('kovrel:iir:fs', '%s: fs must be a number from 1 to 2^31 - 1', who);
  end
  if ~(ischar (name) && size (name, 1) == 1 && numel (name) <= 51)
    error ('kovrel:iir:name', '%s: name must be a text of 1 to 51 characters', who);
  end
  ntaps = max (numel (b), numel (a));
  num = zeros (1, ntaps);
  den = zeros (1, ntaps);
  num(1:numel (b)) = b / a(1);
  den(1:numel (a)) = a / a(1);
  f = struct ('name', name, 'fs', double (fs), 'ntaps', ntaps, 'a', num, 'b', den, ...
              'gain', 1, 'histin', zeros (1, ntaps - 1), 'histout', zeros (1, ntaps - 1));
end
