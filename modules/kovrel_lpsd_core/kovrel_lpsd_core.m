% KOVREL_LPSD_CORE  LPSD power spectrum, spectral density and noise bandwidth.
%
%   [P, Pxx, enbw] = kovrel_lpsd_core(x, fs, f, r, m, L, win)
%
% Evaluates, for every frequency j, a windowed single-bin discrete Fourier
% transform on the non-overlapping segments of the data and averages the
% squared magnitudes (the LPSD method): each frequency has its own segment
% length L(j) and its own bin number m(j) within a segment, so the
% frequency evaluated is m(j) / L(j) cycles per sample.
%
% Arguments (all seven are required):
%   x    the data, a real double array of nx <= 2^31-1 samples (any shape)
%   fs   sampling rate, a real numeric scalar, truncated toward zero to an
%        integer (0.5 gives 0, which makes enbw 0 and Pxx infinite or NaN)
%   f    the frequency list; only its number of elements nf is used
%   r    not read (kept for the call form)
%   m    bin numbers, real double, at least nf elements (fractional allowed)
%   L    segment lengths in samples, real double, at least nf elements
%        (fractional allowed); frequency j uses segments of
%        n = floor(L(j) + 0.5) samples, which must be 1 to 2^31-1, while the
%        angle step 2*pi*m(j)/L(j) takes the unrounded L(j)
%   win  a window structure as made by kovrel_specwin (11 fields or more).
%        Only its name (field 1) and side-lobe level psll (field 3,
%        truncated toward zero) are read: 'Kaiser' designs a Kaiser window
%        for that level, 'Flattop' and any name that is not a catalogue
%        name take the first flagged flat-top window whose psll exceeds
%        the level (an unknown name draws a warning naming the window
%        used). The window is generated again at every segment length.
%
% Results, each an nf x 1 column:
%   P     power spectrum, 2 sum|X_k|^2 / (navg ws^2), units of x^2
%   Pxx   power spectral density, 2 sum|X_k|^2 / (navg fs ws2), x^2 / Hz
%   enbw  equivalent noise bandwidth fs ws2 / ws^2, Hz; P = Pxx .* enbw
% where X_k is the windowed transform of segment k, navg = floor(nx / n)
% the number of whole segments, and ws, ws2 the sum and the sum of squares
% of the window samples at length n. A segment longer than the data gives
% NaN for P and Pxx.
%
% The call prints its progress ("*** nx = ...", "*** window: ...",
% "*** got window type: ...", "*** starting lpsd_core..." and an empty
% line). The frequencies are spread over the machine's cores; the results
% do not depend on the number of cores.
%
% Example: a 1 V amplitude sine at 12.5 Hz plus noise, sampled at 1 kHz
%   fs = 1000; t = (0:2^18-1) / fs;
%   x = sin(2*pi*12.5*t) + 1e-3 * randn(size(t));
%   w = kovrel_specwin('HFT248D', 100);
%   f = [12.5, 100]; L = [8000, 8000]; m = f .* L / fs;
%   [P, Pxx, enbw] = kovrel_lpsd_core(x, fs, f, [], m, L, w);
%   sqrt(2 * P(1))        % about 1: the amplitude of the sine
%   sqrt(Pxx(2))          % about 1e-3 * sqrt(2 / fs): the noise density
%
% See also kovrel_specwin.
