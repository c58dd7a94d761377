% KOVREL_CPSD_CORE  LPSD cross spectra, coherence and transfer functions.
%
%   R = kovrel_cpsd_core (X, fs, m, L, win)
%   R = kovrel_cpsd_core (X, fs, m, L, win, opts)
%
% Evaluates, for every frequency j of a frequency plan, a windowed
% single-bin discrete Fourier transform of every channel on segments of
% n = round(L(j)) samples at the bin m(j) (angle step 2*pi*m(j)/L(j), the
% unrounded L), and averages over the segments the auto powers or every
% cross power X_a conj(X_b).
%
% Arguments:
%   X    the data, N x C real double: one channel per column (a vector is
%        one channel); N <= 2^31-1. X is read in place, never copied.
%   fs   sampling rate, a positive finite scalar (used as given)
%   m    bin numbers, real double vector of nf elements (fractional allowed)
%   L    segment lengths, real double vector of nf elements, rounding to
%        1 .. 2^31-1 (fractional allowed)
%   win  a window structure as made by kovrel_specwin; its name (field 1)
%        and side-lobe level psll (field 3, used as given) select the
%        window: 'Kaiser' designs one for that level, 'Flattop' and any
%        unknown name take the first flat-top window whose psll exceeds it
%        (an unknown name draws the warning kovrel:lpsd:window)
%   opts a structure, every field optional ([] for all the defaults):
%        olap     overlap fraction xi in [0, 1), default 0: segments start
%                 D = max(1, round((1 - xi) n)) samples apart, and
%                 K = floor((N - n) / D) + 1 of them fit
%        order    detrending of each segment before the window: -1 none
%                 (default), 0 its mean, 1 its least-squares line, 2 its
%                 least-squares parabola
%        average  'mean' (default) or 'median': the median over segments of
%                 each auto power, and of the real and of the imaginary part
%                 of each cross power, divided by the median bias of
%                 chi-squared with two degrees of freedom,
%                 b(K) = 1 + sum_{i=1..(K-1)/2} (1/(2i+1) - 1/(2i))
%        pairs    'auto' (default): auto spectra only; 'all': every pair
%        progress true (default): a progress line on calls that run for
%                 more than a few seconds
%        verbose  false (default): true prints the call's settings
%        scaling  'density', 'spectrum' or 'asd' (auto spectra only), any
%                 case: the spectra as kovrel_lpsd and kovrel_cpsd publish
%                 them at fs (their arithmetic: the densities of a run at a
%                 rate of 1 divided by fs, enbw times fs, which differs from
%                 the one below in the last bit now and then) and the
%                 fields sd_est and ASD or H_sd_mag below; absent: P, Pxx
%                 and enbw at fs as kovrel_lpsd_core makes them
%        n, hop, navg  the plan's segment length, hop and number of
%                 segments of every frequency (kovrel_plan_core's columns
%                 of those names; all three or none): held to the rule
%                 n = floor(L + 0.5), hop = max(1, round((1 - olap) n)),
%                 navg = floor((N - n) / hop) + 1, and run as given, so a
%                 plan changed after it was made is refused, never run;
%                 absent: derived from L and olap
%
% R is a structure; its per-frequency fields are nf x 1 columns:
%   n, hop, K  segment length, hop D and number of segments
%   Keff       effective number of averages (Welch 1967):
%              1/Keff = (1/K) (1 + 2 sum_{s=1..K-1} (1 - s/K) rho(s D)^2),
%              rho(t) = sum_i w_i w_{i+t} / ws2 (0 for t >= n)
%   ws, ws2    sum and sum of squares of the window samples at length n
%   enbw       equivalent noise bandwidth fs ws2 / ws^2, Hz
%   sd         relative standard deviation of a spectrum estimate: the sd
%              of Pxx is R.sd .* Pxx (and likewise for P). Mean:
%              1 / sqrt(Keff). Median: the bias-corrected median of K
%              independent exponential powers has relative sd
%              sqrt(V(K)) / b(K), V(K) = sum_{i=r+1..K} 1/i^2 for K = 2r+1
%              and sum_{i=r+1..2r} 1/i^2 + 1/(4 r^2) for K = 2r (exact for
%              Gaussian noise; about 1/(ln 2 sqrt(K)), 1.44 times the
%              mean's, for large K); overlapping segments multiply it by
%              sqrt(1 + 2 sum (1 - s/K) g(rho(s D)^2)), g(r) the correlation
%              of the below-median indicators of two powers of correlation
%              r (about 0.48 r: overlap helps the median less than it helps
%              the mean, whose factor has rho^2 in place of g)
%   nonfinite  (scalar) the number of NaN or Inf samples in X; when it is
%              not 0 the call also warns (kovrel:lpsd:nonfinite)
%   P          spectrum 2 S / ws^2, units of X^2
%   Pxx        density 2 S / (fs ws2), units of X^2 / Hz
% With pairs 'auto', P and Pxx are nf x C real: S the auto power of each
% channel. With pairs 'all' they are nf x C x C complex, P(:, a, b) from
% S_ab = mean over k of X_ak conj(X_bk) (the diagonal is real-valued, and
% P(:, b, a) = conj(P(:, a, b))), and R also has
%   coh        nf x C x C real, the coherence |S_ab|^2 / (S_aa S_bb)
%   coh_sd     its standard deviation sqrt(2) (1 - coh) sqrt(coh) / sqrt(Keff)
%   H          nf x C x C complex, H(:, a, b) = S_ba / S_aa: the transfer
%              function from channel a to channel b
%   H_sd       relative sd of |H(:, a, b)|, which is also the sd of its
%              phase in radians: sqrt(1 - coh) / (sqrt(coh) sqrt(2 Keff))
% With a scaling, R also has
%   sd_est     the standard deviation of the estimate in that scaling: of
%              P, Pxx or ASD (R.sd times it, half that for ASD) with pairs
%              'auto'; with pairs 'all' that of |Q(:, a, b)|, Q = P for
%              'spectrum' and Pxx for 'density':
%              R.sd sqrt((Q_aa Q_bb + |Q_ab|^2) / 2)
%   ASD        (pairs 'auto') sqrt(Pxx)
%   H_sd_mag   (pairs 'all') the sd of |H|, |H| .* H_sd
% With average 'median', Keff in coh_sd and H_sd is 1 / sd^2, the number of
% mean averages that scatter as much as the median's auto powers. That is
% still a first-order figure: at a coherence of 0.5 and K of 8 to 32 the
% median's |H| scatters 1.1 to 1.3 times H_sd and its coherence 1.6 to 1.9
% times coh_sd (the mean's: within 10 % of both).
% A frequency whose segment is longer than the data has K = 0 and NaN
% estimates; it costs no window, only its sums (ws, ws2, enbw) up to 2^22
% samples, and NaN figures beyond.
%
% The frequencies are spread over the CPUs the process may use; the results
% do not depend on their number. Ctrl-C stops a long call (error
% "interrupted").
%
% With C = 1, olap 0, order -1 and average 'mean', P, Pxx and enbw equal
% those of kovrel_lpsd_core bit for bit at an integer fs.
%
% Example: a transfer function y = 2 x + noise, with 50 % overlap
%   fs = 1000; x = randn (1e5, 1); y = 2 * x + 0.5 * randn (size (x));
%   w = kovrel_specwin ('Hanning', 100);
%   f = [1 10 100]; L = [20000 5000 1000]; m = f .* L / fs;
%   R = kovrel_cpsd_core ([x y], fs, m, L, w, struct ('olap', 0.5, 'pairs', 'all'));
%   abs (R.H(:, 1, 2))      % about 2
%   R.coh(:, 1, 2)          % about 0.94 = 4 / (4 + 0.25)
%
% Spectra over time (what kovrel_lpsd's 'stretch' uses; the engine's own
% layout, refusals and statistics):
%   L = kovrel_cpsd_core ('stretch_layout', T, D, fs, N) cuts N samples at
%     fs into stretches of T seconds every D seconds ([]: T): L.stretch and
%     L.step in samples, L.count stretches, L.dropped samples after the last
%     one; a stretch longer than the record, of less than one sample, or a
%     step of 0 or below is refused by name (kovrel:lpsd:stretch, :step)
%   kovrel_cpsd_core ('stretch_refusal', T, S, why) raises the refusal of
%     a stretch of S samples for which the plan refused with `why`
%   P = kovrel_cpsd_core ('percentiles', V, q): per row of V (W x count,
%     a column per stretch) its percentiles at q (0 to 100; W x numel (q)),
%     linear interpolation between the sorted values as NumPy's percentile
%     (NaN rows give NaN)
%   F = kovrel_cpsd_core ('above', V, level): per row of V the fraction of
%     its values above level (W x 1)
%
% See also kovrel_lpsd_core, kovrel_specwin.
