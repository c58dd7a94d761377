function make_sos_designs (outfile)
% make_sos_designs (outfile)
%
% Writes the cascade designs the engine tests read (sos_designs.txt beside
% this script by default): Butterworth, Chebyshev (both kinds) and
% elliptic low-, high- and band-passes of orders 2 to 20 with cut-offs
% down to 1e-4 of the sampling rate, as second-order sections with a gain.
% Sections come from the signal package's zp2sos where it gives usable
% ones (every a0 = 1, finite, and the response of the zeros, poles and
% gain); otherwise, as for butter (10, 0.01) in signal 1.4.3, conjugate
% roots are paired here. Two designs also carry their transfer function as
% the package's design functions return it, to show where that form fails.
%
% Format, one record per design:
%   design <name> <S> <gain> <tf order or 0>
%   S lines b0 b1 b2 a1 a2
%   (with a tf order m) a line of the m+1 numerator and one of the m+1
%   denominator coefficients
% Numbers are written with 17 significant digits, which read back exactly.
  if nargin < 1
    outfile = fullfile (fileparts (mfilename ('fullpath')), 'fixtures', 'sos_designs.txt');
  end
  pkg load signal
  designs = {};
  % cut-offs as fractions of fs; Octave's design functions take them
  % relative to fs/2
  for order = [2 3 4 6 8 10 13 16 20]
    for fc = [0.2 0.05 0.01 1e-3 1e-4]
      designs(end+1, :) = {sprintf('butter_lp_%d_%g', order, fc), @() butter (order, 2 * fc), 0};
    end
  end
  for order = [2 4 8 12 20]
    designs(end+1, :) = {sprintf('butter_hp_%d_0.01', order), @() butter (order, 0.02, 'high'), 0};
  end
  for order = [2 3 5 8 12]
    for fc = [0.1 0.01 1e-3 1e-4]
      designs(end+1, :) = {sprintf('cheby1_lp_%d_%g', order, fc), @() cheby1 (order, 1, 2 * fc), 0};
      designs(end+1, :) = {sprintf('cheby2_lp_%d_%g', order, fc), @() cheby2 (order, 60, 2 * fc), 0};
      designs(end+1, :) = {sprintf('ellip_lp_%d_%g', order, fc), @() ellip (order, 0.5, 60, 2 * fc), 0};
    end
  end
  for order = [2 4 6]
    designs(end+1, :) = {sprintf('butter_bp_%d', 2 * order), @() butter (order, [0.02 0.04]), 0};
    designs(end+1, :) = {sprintf('ellip_bp_%d', 2 * order), @() ellip (order, 0.5, 60, [0.2 0.3]), 0};
  end
  % the edge measurement: butter (4, 0.05) on 2 + sin (2 pi 3 t) at 1 kHz
  designs(end+1, :) = {'butter_lp_4_0.025', @() butter (4, 0.05), 0};
  designs(end+1, :) = {'butter_lp_10_0.005_tf', @() butter (10, 0.01), 10};
  designs(end+1, :) = {'ellip_bp_8_tf', @() ellip (4, 0.5, 60, [0.01 0.012]), 8};

  fid = fopen (outfile, 'w');
  fprintf (fid, '# written by tests/iir/make_sos_designs.m; signal %s\n', pkg_version ('signal'));
  paired = 0;
  for i = 1:rows (designs)
    [z, p, k] = designs{i, 2} ();
    [sos, g, own] = sections (z, p, k);
    paired += own;
    S = rows (sos);
    m = designs{i, 3};
    fprintf (fid, 'design %s %d %.17g %d\n', designs{i, 1}, S, g, m);
    fprintf (fid, '%.17g %.17g %.17g %.17g %.17g\n', sos(:, [1 2 3 5 6]).');
    if m > 0
      [b, a] = tf_of (designs{i, 2});
      fprintf (fid, '%.17g ', b);
      fprintf (fid, '\n');
      fprintf (fid, '%.17g ', a);
      fprintf (fid, '\n');
    end
  end
  fclose (fid);
  printf ('make_sos_designs: %d designs, %d paired here, into %s\n', rows (designs), paired, outfile);
end

function [b, a] = tf_of (design)
  % The design function again, asked for the transfer function.
  s = func2str (design);
  [b, a] = eval (regexprep (s, '^@\(\)\s*', ''));
end

function v = pkg_version (name)
  l = pkg ('list', name);
  v = l{1}.version;
end

function [sos, g, own] = sections (z, p, k)
  own = false;
  try
    [sos, g] = zp2sos (z, p, k);
    if usable (sos, g, z, p, k)
      return;
    end
  catch
  end
  [sos, g] = pair_roots (z, p, k);
  own = true;
  if ~usable (sos, g, z, p, k)
    error ('make_sos_designs: own pairing does not reproduce the design');
  end
end

function ok = usable (sos, g, z, p, k)
  ok = columns (sos) == 6 && rows (sos) == ceil (max (numel (p), numel (z)) / 2) ...
       && all (isfinite (sos(:))) && all (sos(:, 4) == 1) && isfinite (g);
  if ~ok
    return;
  end
  % Same response as the zeros, poles and gain on a grid of frequencies.
  w = linspace (0.001, pi - 0.001, 257);
  e = exp (1i * w);
  h = k * ones (size (w));
  for r = z(:).'
    h .*= e - r;
  end
  for r = p(:).'
    h ./= e - r;
  end
  hs = g * ones (size (w));
  for s = 1:rows (sos)
    hs .*= (sos(s, 1) * e.^2 + sos(s, 2) * e + sos(s, 3)) ./ (e.^2 + sos(s, 5) * e + sos(s, 6));
  end
  ok = max (abs (hs - h)) <= 1e-6 * max (abs (h));
end

function [sos, g] = pair_roots (z, p, k)
% Poles in conjugate pairs, the pair nearest the unit circle last; each
% pair with the zeros nearest to it. Real roots pair with each other; an
% odd one makes a first-order section.
  p = cplxpair (p(:));
  z = cplxpair (z(:));
  pp = groups (p);
  zz = groups (z);
  % order by radius
  rad = cellfun (@(q) max (abs (q)), pp);
  [~, ord] = sort (rad);
  pp = pp(ord);
  S = numel (pp);
  while numel (zz) < S
    zz{end+1} = zeros (0, 1);
  end
  sos = zeros (S, 6);
  used = false (1, numel (zz));
  for s = S:-1:1
    best = 0;
    dist = Inf;
    for j = find (~used)
      if isempty (zz{j})
        d = 1e300;
      else
        d = min (abs (zz{j}(1) - pp{s}));
      end
      if d < dist
        dist = d;
        best = j;
      end
    end
    used(best) = true;
    sos(s, 1:3) = pad3 (real (poly (zz{best})));
    sos(s, 4:6) = pad3 (real (poly (pp{s})));
  end
  g = k;
end

function c = groups (r)
% Conjugate pairs (cplxpair puts them first, in order), then real roots in twos.
  c = {};
  i = 1;
  n = numel (r);
  while i <= n
    if imag (r(i)) ~= 0
      c{end+1} = r(i:i+1);
      i += 2;
    elseif i < n && imag (r(i+1)) == 0
      c{end+1} = r(i:i+1);
      i += 2;
    else
      c{end+1} = r(i);
      i += 1;
    end
  end
end

function v = pad3 (c)
  v = [c, zeros(1, 3 - numel (c))];
end
