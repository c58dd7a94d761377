function [fmin, fmax] = oracle_default_range (N, fs, Jdes, Kdes, Kmin, fmin, fmax, B)
% ORACLE_DEFAULT_RANGE  Default ends of the frequency range.
%   [FMIN, FMAX] = ORACLE_DEFAULT_RANGE (N, FS, JDES, KDES, KMIN, FMIN, FMAX, B)
%   fills in whichever of FMIN and FMAX is empty, for a window whose main
%   lobe reaches B bins from its centre.
%
%   The core removes no mean, so a DC offset leaks into every frequency
%   whose main lobe reaches down to 0 Hz.  The lowest frequency is put B of
%   its own bins above 0 Hz (fmin = B * r''(fmin)), which leaves DC under
%   the side lobes.  Likewise the highest frequency keeps B of its bins
%   between itself and its mirror image at fs - fmax
%   (fmax = fs/2 - B * r''(fmax) / 2).  Since r'' depends on the range
%   through the log step, both are found by fixed-point iteration, which
%   starts from the floor r_min of the resolution and contracts as long as
%   the log step is finer than the main lobe (B * (exp(g/(Jdes-1)) - 1) < 1).
%   A plan coarser than that puts every bin within reach of DC anyway; the
%   ends then stay at their starting values, B bins of r_min from 0 Hz and
%   from fs/2.

  set_lo = isempty (fmin);
  set_hi = isempty (fmax);
  if ~(set_lo || set_hi)
    return;
  end

  rmin = fs * Kmin / N;
  lo = fmin;
  hi = fmax;
  if set_lo
    lo = B * rmin;
  end
  if set_hi
    hi = fs / 2 - B * rmin / 2;
  end
  lo0 = lo;
  hi0 = hi;

  for it = 1:200
    if ~(lo > 0 && hi > lo)
      break;        % range empty: the caller reports it
    end
    % Only the two ends matter here.
    p = oracle_closed_plan (N, fs, Jdes, Kdes, Kmin, lo, hi, [0; Jdes - 1]);
    if B * p.rdes(1) / p.f(1) >= 1
      lo = lo0;
      hi = hi0;
      break;
    end
    lo_next = lo;
    hi_next = hi;
    if set_lo
      lo_next = B * p.rpp(1);
    end
    if set_hi
      hi_next = fs / 2 - B * p.rpp(end) / 2;
    end
    done = abs (lo_next - lo) <= 4 * eps (lo) && abs (hi_next - hi) <= 4 * eps (hi);
    lo = lo_next;
    hi = hi_next;
    if done
      break;
    end
  end
  fmin = lo;
  fmax = hi;
end
