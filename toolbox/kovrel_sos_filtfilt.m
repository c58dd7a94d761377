function y = kovrel_sos_filtfilt (s, x, varargin)
% KOVREL_SOS_FILTFILT  Zero-phase filtering with a cascade of second-order sections.
%   Y = kovrel_sos_filtfilt (S, X) filters the real vector X forwards and
%   then backwards with the section structure S, so that the phase shifts
%   cancel and X sees the squared magnitude response |H|^2, gain
%   included.  Y is shaped like X.  The state in S is not used, and S is
%   not returned: a zero-phase run looks at the whole signal.
%
%   A matrix X is filtered column by column, each column a channel of its
%   own (as filtfilt does), bit for bit what the column alone gives.
%
%   Y = kovrel_sos_filtfilt (S, X, 'padtype', T, 'padlen', N) sets the
%   edge handling (names in any case):
%     'padtype'  'odd' (default): X is extended at each end by N samples
%                of odd reflection about its end sample,
%                  2*x(1) - x(N+1:-1:2)  before,  2*x(end) - x(end-1:-1:end-N)  after,
%                and each pass starts from the steady state of the cascade
%                for a constant input equal to the first sample it sees, so a
%                signal that is smooth at its ends goes through without a
%                start-up transient.  This is what the signal package's and
%                SciPy's filtfilt do.
%                'none': no extension, both passes start from rest; the
%                ends carry the filter's transients.  kovrel_filtfilt
%                from rest does the same, but starts its backward pass
%                from its forward pass's histories, so the two differ
%                near the end of the block.
%     'padlen'   N, a whole number >= 0, at most numel (X) - 1, for
%                padtype 'odd' only.  Default: the larger of 3*(2*S + 1)
%                for S sections (SciPy's count) and five time constants
%                of the slowest pole, ceil (5 / -log (r)) for the largest
%                pole radius r < 1, so that the mismatch between the
%                reflected samples and the steady state has died away
%                before the data begins; capped at numel (X) - 1.
%
%   Edges, measured on 2 + sin (2*pi*3*t) at 1 kHz through butter (4, 0.05)
%   (largest error over the first / last 50 samples): the default padlen
%   (84 here) below 1e-4 at both ends; padlen 12, which is exactly what
%   the signal package's filtfilt does, 0.012 / 0.097; padlen 15 (SciPy's
%   count) 0.011 / 0.055; padlen 30 0.003 / 0.019; padtype 'none' 0.91 /
%   1.98.  A cascade with a pole at z = 1 has no steady state and needs
%   padtype 'none'.
%
%   Example: a sine on an offset keeps its ends
%     [z, p, k] = butter (4, 0.05);           % Octave: pkg load signal
%     s = kovrel_sos_from_zpk (z, p, k, 1000);
%     t = (0:4999)' / 1000;
%     x = 2 + sin (2*pi*3*t);
%     y = kovrel_sos_filtfilt (s, x);
%     fprintf ('largest error over the first and last 50 samples: %.3g, %.3g\n', ...
%              max (abs (y(1:50) - x(1:50))), max (abs (y(end-49:end) - x(end-49:end))));
%
%   See also kovrel_sos_filter, kovrel_sos_from_zpk, kovrel_filtfilt.

  who = 'kovrel_sos_filtfilt';
  if nargin < 2
    error ('kovrel:sos:usage', ...
           'kovrel_sos_filtfilt: usage: y = kovrel_sos_filtfilt (s, x, ''padtype'', t, ''padlen'', n)');
  end
  sos_check (s, who);
  x = sos_data (x, who, true);
  opts = struct ('padtype', 'odd', 'padlen', []);
  known = fieldnames (opts);
  if mod (numel (varargin), 2) ~= 0
    error ('kovrel:sos:option', '%s: options come in name-value pairs', who);
  end
  for k = 1:2:numel (varargin)
    name = varargin{k};
    if ~(ischar (name) && size (name, 1) == 1)
      error ('kovrel:sos:option', '%s: option names must be character strings', who);
    end
    hit = find (strcmpi (name, known));
    if isempty (hit)
      error ('kovrel:sos:option', '%s: unknown option ''%s'' (known: padtype, padlen)', who, name);
    end
    opts.(known{hit}) = varargin{k+1};
  end
  t = opts.padtype;
  if ~(ischar (t) && size (t, 1) == 1 && any (strcmpi (t, {'odd', 'none'})))
    error ('kovrel:sos:padtype', '%s: padtype must be ''odd'' or ''none''', who);
  end
  opts.padtype = lower (t);
  n = opts.padlen;
  if ~isempty (n)
    if ~(isnumeric (n) && isreal (n) && isscalar (n) && isfinite (n) && n >= 0 && n == fix (n))
      error ('kovrel:sos:padlen', '%s: padlen must be a whole number >= 0', who);
    end
    if strcmp (opts.padtype, 'none')
      error ('kovrel:sos:padlen', '%s: padlen applies to padtype ''odd'' only', who);
    end
    len = numel (x);
    if ~isvector (x)
      len = rows (x);
    end
    if n > max (len - 1, 0)
      error ('kovrel:sos:padlen', ...
             '%s: padlen %d needs at least %d samples (x has %d)', who, n, n + 1, len);
    end
    opts.padlen = double (n);
  end
  if strcmp (opts.padtype, 'odd') && any ((1 + s.sos(:, 5)) + s.sos(:, 6) == 0)
    error ('kovrel:sos:steady', ...
           '%s: a section has a pole at z = 1, so there is no steady state to start from (use padtype ''none'')', who);
  end
  if isvector (x) || isempty (x)
    y = kovrel_sosfiltfilt (s, x, opts);
  else
    % Each column a channel of its own, as filtfilt takes a matrix.
    y = zeros (size (x));
    for c = 1:columns (x)
      y(:,c) = kovrel_sosfiltfilt (s, x(:,c), opts);
    end
  end
end
