function r = kovrel_rms (f, Pxx, band)
% KOVREL_RMS  RMS over a band, or cumulative, of a power spectral density.
%   R = KOVREL_RMS (F, PXX, [F1 F2]) is the RMS of each column of the
%   density PXX (unit^2/Hz, one row per frequency of F, as kovrel_lpsd
%   returns it) over the band F1 <= f <= F2: the square root of the
%   integral of PXX by trapezoids in f (the density as sampled; the LPSD
%   resolution bandwidths overlap and do not tile the axis), the band
%   clipped to the range of F and PXX interpolated linearly at its ends.
%   1 x C; NaN when the band holds no stretch of F.
%
%   C = KOVREL_RMS (F, PXX) is the cumulative RMS from the high end down:
%   C(j, :) the RMS from F(j) to F(end), so C(end, :) = 0; the curve
%   compared against requirements.
%
%   White noise of standard deviation s at fs reads s sqrt (2 (F2 - F1) / fs);
%   a sinusoid of amplitude A inside the band, A / sqrt (2).
%
%   Example:
%     fs = 1000;  t = (0:2^18-1)' / fs;
%     x = 2 * sin (2*pi*50*t) + 0.1 * randn (size (t));
%     [Pxx, f] = kovrel_lpsd (x, fs, 'scale', 1e-3, 'unit', 'm');
%     kovrel_rms (f, Pxx, [40 60])          % about 2e-3 / sqrt (2) m
%     c = kovrel_rms (f, Pxx);  semilogx (f, c);
%
%   See also kovrel_lpsd.

  if nargin < 2 || nargin > 3
    error ('kovrel:lpsd:rms', 'kovrel_rms: usage: r = kovrel_rms (f, Pxx, [f1 f2])');
  end
  if ~isnumeric (f) || ~isreal (f) || ~isvector (f)
    error ('kovrel:lpsd:rms', 'kovrel_rms: f must be a vector of real frequencies');
  end
  if ~isnumeric (Pxx) || ~isreal (Pxx) || ndims (Pxx) ~= 2
    error ('kovrel:lpsd:rms', 'kovrel_rms: Pxx must be a real matrix, one row per frequency');
  end
  if isvector (Pxx) && numel (Pxx) == numel (f)
    Pxx = Pxx(:);
  end
  try
    if nargin == 3
      if ~isnumeric (band) || ~isreal (band) || numel (band) ~= 2
        error ('kovrel:lpsd:rms', 'kovrel_rms: the band must be [f1 f2]');
      end
      r = kovrel_plan_core ('rms', double (f(:)), double (Pxx), double (band(1)), ...
                            double (band(2)));
    else
      r = kovrel_plan_core ('rms', double (f(:)), double (Pxx));
    end
  catch err
    msg = err.message;
    if strncmp (msg, 'kovrel_plan_core: ', 18)
      msg = msg(19:end);
    end
    if strncmp (msg, '### ', 4)
      msg = msg(5:end);
    end
    error (err.identifier, 'kovrel_rms: %s', msg);
  end
end
