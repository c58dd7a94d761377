function plan = kovrel_lpsd_plan (N, fs, varargin)
% KOVREL_LPSD_PLAN  The frequency plan kovrel_lpsd uses, without the data.
%   PLAN = kovrel_lpsd_plan (N, FS, ...) plans the LPSD spectrum of N samples
%   taken at the sampling rate FS, with the name-value options of
%   kovrel_lpsd ('window', 'psll', 'Jdes', 'Kdes', 'Kmin', 'fmin', 'fmax',
%   'olap'; 'order', 'average', 'scaling' and 'verbose' are accepted and
%   play no part here).  Use it to
%   look at a plan before running a long record through kovrel_lpsd.
%
%   PLAN holds one row per frequency in each of these columns:
%     f     the frequencies, fmin * exp (j * g / (Jdes - 1)), j = 0 .. Jdes-1,
%           g = ln (fmax) - ln (fmin)
%     rdes  r', the resolution of the log spacing, f * (exp (g/(Jdes-1)) - 1)
%     rpp   r'', the resolution planned: r' where r' >= r_avg, else
%           sqrt (r_avg * r') where that exceeds r_min, else r_min
%     L     fs / r'', the segment length handed to kovrel_lpsd_core
%     m     f / r'', the bin number handed to kovrel_lpsd_core
%     n     floor (L + 0.5), the segment length the core uses
%     r     fs / n, the resolution obtained
%     navg  the number of averages obtained, floor ((N - n) / hop) + 1
%           (floor (N / n) without overlap)
%     hop   the samples from one segment's start to the next,
%           max (1, round ((1 - olap) n)); n without overlap
%   and these scalars: ravg = fs/N (1 + (1 - olap)(Kdes - 1)) (fs Kdes / N
%   without overlap), rmin likewise with Kmin, N, fs, fmin, fmax, Jdes,
%   Kdes, Kmin, olap (the overlap used), mainlobe (the window's main-lobe
%   half-width in bins, which sets the default range) and window (the
%   window structure from kovrel_specwin that the core is given).
%
%   The plan is made by the compiled kovrel_plan_core.  The default range
%   keeps its margins for every Jdes: where the log step of the full range
%   would put the lowest frequency within the main lobe of DC (Jdes below a
%   few dozen), the range narrows, with the warning kovrel:lpsd:range.  An
%   fmin below rmin, the lowest frequency the record resolves, warns
%   (kovrel:lpsd:fmin), and so does a Jdes far above the frequencies the
%   record resolves (kovrel:lpsd:Jdes).  A plan whose run would cost more
%   than 100 times the work the record supports (1000 frequencies at the
%   window's recommended overlap) and more than 1e10 multiply-adds warns
%   with its estimated cost (kovrel:lpsd:cost), before any of the work.
%
%   Example:
%     plan = kovrel_lpsd_plan (1e6, 100);
%     loglog (plan.f, plan.navg, '.'); xlabel ('Frequency [Hz]');
%     ylabel ('Averages');
%
%   A plan made once serves every record of N samples at FS: give it to
%   kovrel_lpsd (x, fs, 'plan', plan), kovrel_cpsd, kovrel_mscohere or
%   kovrel_tfestimate (records in memory or kovrel_file records), and
%   their spectra share its frequencies, bit for bit what the same options
%   give.  A plan for another N or FS is refused (kovrel:lpsd:plan), and so
%   are the options that shape a plan (window, psll, Jdes, Kdes, Kmin,
%   fmin, fmax, olap) given beside one; order, average, scaling and
%   verbose combine with it.
%
%   See also kovrel_lpsd, kovrel_specwin, kovrel_lpsd_core.

  if nargin < 2
    error ('kovrel:lpsd:usage', ...
           'kovrel_lpsd: usage: plan = kovrel_lpsd_plan (N, fs, name, value, ...)');
  end
  if ~(isnumeric (N) && isreal (N) && isscalar (N) && isfinite (N) ...
       && N >= 1 && N == fix (N))
    error ('kovrel:lpsd:data', ...
           'kovrel_lpsd: N must be a positive whole number of samples');
  end
  opts = lpsd_parse_options (varargin);
  if ~isempty (opts.plan)
    error ('kovrel:lpsd:plan', ...
           ['kovrel_lpsd: kovrel_lpsd_plan makes a plan; ''plan'' gives one to ' ...
            'kovrel_lpsd, kovrel_cpsd, kovrel_mscohere and kovrel_tfestimate']);
  end
  plan = lpsd_make_plan (double (N), fs, opts);
end
