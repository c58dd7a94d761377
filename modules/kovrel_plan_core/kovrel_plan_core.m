% KOVREL_PLAN_CORE  The frequency plan of an LPSD spectrum, compiled.
%
%   plan = kovrel_plan_core(N, fs)
%   plan = kovrel_plan_core(N, fs, opts)
%   opts = kovrel_plan_core('options', opts)
%   kovrel_plan_core('fits', plan_N, plan_fs, N, fs)
%   kovrel_plan_core('shapes', name)
%
% Plans the log-spaced frequencies of an LPSD spectrum of N samples taken at
% the sampling rate fs: for every frequency its resolution, segment length,
% bin number, hop and number of averages. kovrel_lpsd, kovrel_lpsd_plan and
% the cross-spectral functions all take their plan from here.
%
% Arguments:
%   N     number of samples, a whole number from 1 to 2^53.
%   fs    sampling rate, a positive finite number (not rounded).
%   opts  a 1 x 1 structure; every field is optional, an absent or empty
%         field takes the default, fields not listed are ignored:
%     window  window name, any case: a name of kovrel_specwin(), 'Kaiser'
%             or 'Flattop'; default 'HFT116D'.
%     psll    side-lobe level in dB for 'Kaiser' (25 to 250, truncated to
%             a whole number as the LPSD module does) and 'Flattop' (the
%             first flat-top window above it); default 120.
%     Jdes    number of frequencies, a whole number >= 2; default 1000.
%     Kdes    desired number of averages, > 0; default 100.
%     Kmin    least number of averages, > 0; default 2.
%     fmin    lowest frequency; default: B of its own bins above 0 Hz.
%     fmax    highest frequency, at most fs/2; default: B/2 of its bins
%             below fs/2 (its mirror image at fs - fmax B bins away).
%     olap    overlap of the segments, a fraction 0 <= olap < 1, or 'rov'
%             for the window's recommended overlap rov/100; default 0.
%     warn    false keeps the warnings in plan.warnings only; default true.
%     order, average, scaling  the estimates' options, checked as
%             kovrel_lpsd checks them (the plan does not use them).
%   Every option is checked against the options' table that every front
%   end shares; words match in any case.
%
% kovrel_plan_core('options', opts) checks the options of opts (a 1 x 1
% structure; [] for none) without planning and returns every option of the
% table as a structure: window, psll, Jdes, Kdes, Kmin, fmin, fmax, olap,
% order, average, scaling, each the value given or its default, words in
% the table's spelling ('rov', 'mean', ...), [] for psll, fmin and fmax when
% not given. Here a 0 x 0 value of an option with a default is refused.
% The m-functions read their name-value options through this call.
%
% kovrel_plan_core('fits', plan_N, plan_fs, N, fs) refuses (kovrel:lpsd:plan,
% naming both) a plan made for plan_N samples at plan_fs applied to N
% samples at fs unless both are equal; kovrel_plan_core('shapes', name)
% refuses (kovrel:lpsd:plan) an option that shapes the plan (window, psll,
% Jdes, Kdes, Kmin, fmin, fmax, olap), given together with a plan. The
% m-functions' 'plan' option checks a plan through these two calls.
%
% With overlap xi the plan is the closed form for overlapping segments:
%   r_avg = fs/N (1 + (1 - xi)(Kdes - 1)),  r_min = fs/N (1 + (1 - xi)(Kmin - 1))
% and per frequency the hop D = max(1, round((1 - xi) n)) and the number
% of segments K = floor((N - n) / D) + 1. xi = 0 gives the plan without
% overlap, with r_avg = fs Kdes / N and K = floor(N / n).
%
% PLAN holds one row per frequency (Jdes x 1 columns):
%   f     frequencies, fmin * exp(j g / (Jdes - 1)), j = 0 .. Jdes-1,
%         g = ln(fmax) - ln(fmin)
%   rdes  r', the resolution of the log spacing, f * (exp(g/(Jdes-1)) - 1)
%   rpp   r'', the resolution planned: r' where r' >= r_avg, else
%         sqrt(r_avg r') where that exceeds r_min, else r_min
%   L     fs / r'', the segment length before rounding
%   m     f / r'', the bin number
%   n     floor(L + 0.5), the segment length used
%   r     fs / n, the resolution obtained
%   navg  K, the number of segments averaged
%   hop   D, the samples from one segment's start to the next
% and the scalars ravg, rmin, N, fs, fmin, fmax, Jdes, Kdes, Kmin, olap
% (the overlap used), mainlobe (B, the main lobe's half-width in bins,
% measured on the 32-fold zero-padded spectrum of 256 samples), window
% (the window structure of kovrel_specwin for 256 samples) and warnings
% (a struct array with fields identifier and message, one per warning).
%
% The default range keeps both margins for every Jdes. Where the log step
% of the full range would be as coarse as the main lobe (Jdes below a few
% dozen), the lowest frequency could not be B bins above 0 Hz; the range
% then narrows to a ratio fmax/fmin of (1 + 1/B)^(Jdes-1), with the warning
% kovrel:lpsd:range.
%
% Warnings: kovrel:lpsd:fmin (fmin below r_min, the lowest frequency the
% record resolves), kovrel:lpsd:Jdes (more than 100 frequencies and over
% 20 times the resolution widths the range spans, sum(min(1, rdes ./ rpp))),
% kovrel:lpsd:range (default range narrowed), kovrel:lpsd:cost (a run of
% more than 1e10 multiply-adds per channel and over 100 times 1000 N / (1 -
% rov), the work of 1000 frequencies at the window's recommended overlap:
% the estimate and a rough time).
% Errors carry identifiers kovrel:lpsd:* and texts starting "### ": among
% them a Kdes above N for which no default range exists (kovrel:lpsd:Kdes;
% short records with the default Kdes of 100 plan as before) and a plan
% whose columns need more memory than is available (kovrel:lpsd:memory).
%
% Example:
%   plan = kovrel_plan_core(1e6, 100, struct('olap', 'rov'));
%   loglog(plan.f, plan.navg, '.'); xlabel('Frequency [Hz]'); ylabel('Averages');
%
% See also kovrel_lpsd_plan, kovrel_lpsd, kovrel_specwin.
