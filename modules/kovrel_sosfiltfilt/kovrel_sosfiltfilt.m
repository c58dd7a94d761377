% KOVREL_SOSFILTFILT  zero-phase filtering through a cascade of second-order sections
%
%   y = kovrel_sosfiltfilt (filt, x)
%   y = kovrel_sosfiltfilt (filt, x, opts)
%
% Filters X forwards and then backwards through the cascade held in FILT,
% so that the phase shifts cancel and X sees |H|^2 (gain included). The
% ends are treated as the signal package's and SciPy's filtfilt treat them:
% the signal is extended at both ends by odd reflection, and each pass
% starts from the steady state of its first sample, which keeps the
% start-up transient off the data. Y has the size of X. FILT.state is
% ignored (and need not exist). Prints nothing.
%
% Arguments
%   filt  1 x 1 structure with fields name, fs, sos and gain, as for
%         kovrel_sosfilter
%   x     real double vector (row or column) or empty
%   opts  optional 1 x 1 structure (or []), with the fields
%     padtype  'odd' (default): odd reflection, passes from the steady state
%              'none': no extension, both passes start from rest (the
%              behaviour of kovrel_filtfilt from rest)
%     padlen   [] (default) or a whole number >= 0: the extension length
%              at each end, for padtype 'odd'; capped at numel (x) - 1
%
% The default padlen is the larger of 3*(2*S + 1), S the number of
% sections, and ceil (5 / -log (r)), r < 1 the largest pole radius of the
% sections: five time constants of the slowest pole, so that the mismatch
% between the reflected samples and the steady state the passes start from
% has decayed to below 1% of itself when the data begins. On
% 2 + sin (2*pi*3*t), 1000 samples at 1 kHz, through butter (4, 0.05)
% (default padlen 84) the error over the first and the last 50 samples is
% below 1e-4; the signal package's filtfilt (an extension of 12) errs by
% 0.012 / 0.097 there, an extension of 15 (SciPy's count) by 0.011 / 0.055,
% and padtype 'none' by 0.91 / 1.98.
%
% The run, exactly: with p the padlen and x(1) .. x(n) the samples,
%   e = [2*x(1) - x(p+1:-1:2); x; 2*x(n) - x(n-1:-1:n-p)]
% (each value computed as (2*x_edge) - x_k); zi the steady state of the
% cascade for the constant input 1, section by section with u = gain and
%   y = ((b0 + b1) + b2) / ((1 + a1) + a2) * u,  z2 = b2*u - a2*y,
%   z1 = (b1*u + z2) - a1*y,  u = y;
% the forward pass is kovrel_sosfilter over e from the state zi*e(1), the
% backward pass kovrel_sosfilter over the reversed forward output r from
% zi*r(1), and y the middle n samples of the backward output, reversed.
% A cascade with a pole at z = 1 has no steady state and needs
% padtype 'none'.
%
% Example: zero-phase smoothing of a noisy sine
%   pkg load signal
%   [z, p, k] = butter (4, 0.05);
%   z = cplxpair (z);  p = cplxpair (p);
%   sos = [real([poly(z(1:2)); poly(z(3:4))]), real([poly(p(1:2)); poly(p(3:4))])];
%   filt = struct ('name', 'smooth', 'fs', 1000, 'sos', sos, 'gain', k, 'state', []);
%   t = (0:999)' / 1000;
%   x = 2 + sin (2*pi*3*t) + 0.05 * randn (size (t));
%   y = kovrel_sosfiltfilt (filt, x);
%   y0 = kovrel_sosfiltfilt (filt, x, struct ('padtype', 'none'));
%   % y follows the sine without delay up to both ends; y0 strays near both
%
% See also KOVREL_SOSFILTER, KOVREL_FILTFILT.
