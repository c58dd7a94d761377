function sos = sos_pair_roots (z, p, ndelay, who)
% SOS_PAIR_ROOTS  Second-order sections from zeros, poles and pure delays.
%   SOS = SOS_PAIR_ROOTS (Z, P, NDELAY, WHO) returns the S x 6 real rows
%   [b0 b1 b2 1 a1 a2] whose cascade is
%     z^-NDELAY * prod (1 - Z z^-1) / prod (1 - P z^-1),
%   gain not included.  Conjugate roots share a section.  The sections are
%   filled from the last row backwards: the pole (pair) nearest the unit
%   circle goes last, with the zeros nearest it, because those sections
%   have the largest gain near their resonance and should see a signal
%   that the earlier sections have already attenuated elsewhere.  A
%   missing root is one at the origin, so an odd order gives one section
%   with b2 = a2 = 0.  WHO names the caller in error messages.

  [zc, zr] = split_conjugates (z(:), who, 'zeros');
  [pc, pr] = split_conjugates (p(:), who, 'poles');
  nz = 2 * numel (zc) + numel (zr) + ndelay;
  np = 2 * numel (pc) + numel (pr);
  S = max (1, ceil (max (nz, np) / 2));
  % A pure delay is a zero at infinity, factor (0 + z^-1); a missing zero
  % (NaN here) is one at the origin, factor 1.  Neither is ever the nearest
  % zero of a pole, so both go to the sections chosen last, where the
  % missing poles (at the origin, the smallest) are too: an odd order
  % thus leaves one section with b2 = a2 = 0.
  zr = [zr; Inf(ndelay, 1); NaN(2*S - nz, 1)];
  pr = [pr; zeros(2*S - np, 1)];

  sos = zeros (S, 6);
  for s = S:-1:1
    [mc, ic] = max ([abs(pc); -1]);
    [mr, ir] = max ([abs(pr); -1]);
    if mc >= mr
      p1 = pc(ic);
      pc(ic) = [];
      a = [1, -2 * real(p1), real(p1)^2 + imag(p1)^2];
      p2 = p1;
    else
      p1 = pr(ir);
      pr(ir) = [];
      [~, i2] = max (abs (pr));
      p2 = pr(i2);
      pr(i2) = [];
      a = [1, -(p1 + p2), p1 * p2];
    end
    % The zeros nearest the first pole; for a real pole pair the second real
    % zero is the one nearest the second pole.  Every step takes two
    % zeros, so the count of real zeros left stays even.
    [dc, jc] = min ([abs(zc - p1); Inf]);
    [dr, jr] = min ([distance(zr, p1); Inf]);
    if ~isempty (zc) && dc < dr
      q = zc(jc);
      zc(jc) = [];
      b = [1, -2 * real(q), real(q)^2 + imag(q)^2];
    else
      q1 = zr(jr);
      zr(jr) = [];
      [~, j2] = min (distance (zr, p2));
      q2 = zr(j2);
      zr(j2) = [];
      b = conv (zero_factor (q1), zero_factor (q2));
    end
    % + 0 turns a product -0 into +0, so a first-order row reads 0 exactly.
    sos(s, :) = [b, a] + 0;
  end
end

function d = distance (zr, p)
  d = abs (zr - p);
  d(~isfinite (zr)) = Inf;
end

function f = zero_factor (q)
  if isnan (q)
    f = [1 0];
  elseif isinf (q)
    f = [0 1];
  else
    f = [1 -q];
  end
end

function [upper, re] = split_conjugates (r, who, what)
% Real roots and one of each conjugate pair (the one with positive
% imaginary part).  Roots computed from a real polynomial are exact
% conjugates; designed ones may differ by rounding, so partners are
% matched to a tolerance, and a root whose imaginary part is below
% rounding counts as real.
  if any (~isfinite (r))
    error ('kovrel:sos:roots', '%s: the %s must be finite', who, what);
  end
  isre = abs (imag (r)) <= 4 * eps * abs (r);
  re = real (r(isre));
  c = r(~isre);
  up = c(imag (c) > 0);
  lo = c(imag (c) < 0);
  if numel (up) ~= numel (lo)
    error ('kovrel:sos:conjugate', ...
           '%s: the complex %s must come in conjugate pairs', who, what);
  end
  upper = zeros (numel (up), 1);
  for k = 1:numel (up)
    [d, j] = min (abs (lo - conj (up(k))));
    if d > sqrt (eps) * max (1, abs (up(k)))
      error ('kovrel:sos:conjugate', ...
             '%s: the complex %s must come in conjugate pairs (%s has no partner)', ...
             who, what, num2str (up(k)));
    end
    % The mean of the partners keeps a pair that differs by rounding on
    % the design's own value to rounding.
    upper(k) = (up(k) + conj (lo(j))) / 2;
    lo(j) = [];
  end
end
