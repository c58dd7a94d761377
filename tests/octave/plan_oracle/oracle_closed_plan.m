function p = oracle_closed_plan (N, fs, Jdes, Kdes, Kmin, fmin, fmax, j)
% ORACLE_CLOSED_PLAN  Log-spaced frequencies, resolutions, bins and lengths.
%   P = ORACLE_CLOSED_PLAN (N, FS, JDES, KDES, KMIN, FMIN, FMAX) plans JDES
%   frequencies from FMIN to FMAX for N samples at FS, for averaging over
%   non-overlapping segments.  The closed form needs no iteration: every
%   frequency gets the desired resolution r' of the log spacing, widened to
%   the geometric mean with the resolution of KDES averages where r' alone
%   would give too few averages, and never finer than the resolution of
%   KMIN averages.  With J, a column of indices from 0 to JDES-1, only those
%   frequencies are planned (the same values as in the full plan).
%
%   Fields of P (columns, one row per frequency):
%     f     frequency
%     rdes  r', the resolution of the log spacing
%     rpp   r'', the resolution planned
%     L     FS / r'', the unrounded segment length handed to the core
%     m     f / r'', the bin number handed to the core
%     n     floor (L + 0.5), the segment length the core uses
%     r     FS / n, the resolution obtained
%     navg  floor (N / n), the number of averages obtained
%     ravg, rmin  the two scalar limits FS*KDES/N and FS*KMIN/N

  g = log (fmax) - log (fmin);
  if nargin < 8
    j = (0:Jdes-1)';
  end
  f = fmin * exp (j * g / (Jdes - 1));
  % expm1 keeps the step exact to rounding when it is small (large Jdes).
  rdes = f * expm1 (g / (Jdes - 1));

  ravg = fs * Kdes / N;
  rmin = fs * Kmin / N;

  % The three branches in the order the method states them: r' itself where
  % it already yields Kdes averages or more; otherwise the geometric mean
  % with r_avg, as long as that stays above the floor of Kmin averages.
  rpp = rdes;
  few = rdes < ravg;
  rgeo = sqrt (ravg * rdes);
  usegeo = few & (rgeo > rmin);
  rpp(usegeo) = rgeo(usegeo);
  rpp(few & ~usegeo) = rmin;

  L = fs ./ rpp;
  m = f ./ rpp;
  n = floor (L + 0.5);

  p = struct ('f', f, 'rdes', rdes, 'rpp', rpp, 'L', L, 'm', m, 'n', n, ...
              'r', fs ./ n, 'navg', floor (N ./ n), 'ravg', ravg, 'rmin', rmin);
end
