function kovrel_save_result (file, varargin)
% KOVREL_SAVE_RESULT  A result written to an HDF5 file in kovrel-lpsd's layout.
%   KOVREL_SAVE_RESULT (FILE, EST, F, INFO) writes the result of
%   kovrel_lpsd, kovrel_cpsd, kovrel_mscohere or kovrel_tfestimate
%   ([EST, F, INFO] = ...) as kovrel-lpsd --out FILE.h5 writes the same
%   estimate: one dataset per column (f; per channel the estimate and its
%   sd, or per pair a_b: Pxy_a_b_re/_im and sd_a_b, Cxy_a_b and sd_a_b,
%   or H_a_b_re, H_a_b_im, sd_mag_a_b, sd_phase_a_b, H_a_b_mag,
%   H_a_b_phase (radians), Cxy_a_b, sd_Cxy_a_b; then enbw, r, n, hop, K,
%   Keff, sd_rel, m, rpp) and the settings as attributes, unit and scale
%   among them.  Channels are numbered as the command line numbers its
%   files' channels: x's columns first, then y's.
%
%   KOVREL_SAVE_RESULT (FILE, R) writes a structure as kovrel_load_result
%   returns it.
%
%   KOVREL_SAVE_RESULT (..., 'overwrite', true) replaces an existing
%   regular file; without it an existing file is refused.  The file is
%   written under a temporary name beside FILE and renamed when complete:
%   whole or not at all.  Python's kovrel.load_result and h5py read it.
%
%   See also kovrel_load_result, kovrel_lpsd.

  if nargin < 2 || ~(ischar (file) && rows (file) == 1)
    error ('kovrel:result:usage', ...
           'kovrel_save_result: usage: kovrel_save_result (file, est, f, info) or (file, R)');
  end
  overwrite = false;
  args = varargin;
  if numel (args) >= 2 && ischar (args{end-1}) && strcmpi (args{end-1}, 'overwrite')
    overwrite = args{end};
    if ~((islogical (overwrite) || isnumeric (overwrite)) && isscalar (overwrite) ...
         && isreal (overwrite) && ~isnan (overwrite))
      error ('kovrel:result:usage', 'kovrel_save_result: ''overwrite'' must be true or false');
    end
    overwrite = logical (overwrite);
    args = args(1:end-2);
  end
  if numel (args) == 1 && isstruct (args{1})
    R = args{1};
  elseif numel (args) == 3
    R = result_of (args{:});
  else
    error ('kovrel:result:usage', ...
           'kovrel_save_result: usage: kovrel_save_result (file, est, f, info) or (file, R)');
  end
  try
    kovrel_stream_core ('save_result', file, R, overwrite);
  catch err
    % Not regexprep: a file name need not be valid UTF-8.
    msg = err.message;
    if strncmp (msg, 'kovrel_stream_core: ', 20)
      msg = msg(21:end);
    end
    if strncmp (msg, '### ', 4)
      msg = msg(5:end);
    end
    error ('kovrel:result:file', 'kovrel_save_result: %s', msg);
  end
end

% The columns and settings of an estimate's outputs, in the command line's
% order and names.
function R = result_of (est, f, info)
  if ~(isstruct (info) && isfield (info, 'fs') && isfield (info, 'window'))
    error ('kovrel:result:usage', ...
           'kovrel_save_result: info must be the third output of the estimate');
  end
  nf = numel (f);
  R = struct ('f', f(:));
  if isfield (info, 'sd_phase')
    kind = 'tf';
  elseif isfield (info, 'Sx')
    kind = 'cpsd';
  elseif isfield (info, 'ASD')
    kind = 'psd';
  else
    kind = 'coherence';
  end
  if strcmp (kind, 'psd')
    E = reshape (est, nf, []);
    S = reshape (info.sd, nf, []);
    switch info.scaling
      case 'asd'
        label = 'ASD_';
      case 'spectrum'
        label = 'P_';
      otherwise
        label = 'Pxx_';
    end
    for c = 1:columns (E)
      R.(sprintf ('%s%d', label, c)) = E(:, c);
      R.(sprintf ('sd_%d', c)) = S(:, c);
    end
    channels = columns (E);
    pairs = 'auto';
    sd_rel = info.sd_rel;
  else
    E = est;
    cx = size (E, 2);
    cy = size (E, 3);
    channels = cx + cy;
    pairs = 'first';
    for a = 1:cx
      for b = 1:cy
        tag = sprintf ('%d_%d', a, cx + b);
        switch kind
          case 'cpsd'
            R.(['Pxy_' tag '_re']) = real (E(:, a, b));
            R.(['Pxy_' tag '_im']) = imag (E(:, a, b));
            R.(['sd_' tag]) = info.sd(:, a, b);
          case 'coherence'
            R.(['Cxy_' tag]) = E(:, a, b);
            R.(['sd_' tag]) = info.sd(:, a, b);
          otherwise
            R.(['H_' tag '_re']) = real (E(:, a, b));
            R.(['H_' tag '_im']) = imag (E(:, a, b));
            R.(['sd_mag_' tag]) = info.sd_mag(:, a, b);
            R.(['sd_phase_' tag]) = info.sd_phase(:, a, b);
            R.(['H_' tag '_mag']) = abs (E(:, a, b));
            R.(['H_' tag '_phase']) = angle (E(:, a, b));
            R.(['Cxy_' tag]) = info.coh(:, a, b);
            R.(['sd_Cxy_' tag]) = info.coh_sd(:, a, b);
        end
      end
    end
    sd_rel = info.sd_rel_psd;
  end
  R.enbw = info.enbw;
  R.r = info.r;
  R.n = info.L;
  R.hop = info.hop;
  R.K = info.K;
  R.Keff = info.Keff;
  R.sd_rel = sd_rel;
  R.m = info.m;
  R.rpp = info.rpp;
  % The confidence limits, after the plan's columns, as the command line
  % writes them.
  if (isfield (info, 'lo') || isfield (info, 'mag_lo')) && ~strcmp (kind, 'cpsd')
    if strcmp (kind, 'psd')
      lo = reshape (info.lo, nf, []);
      hi = reshape (info.hi, nf, []);
      for c = 1:columns (lo)
        R.(sprintf ('lo_%d', c)) = lo(:, c);
        R.(sprintf ('hi_%d', c)) = hi(:, c);
      end
    else
      for a = 1:cx
        for b = 1:cy
          tag = sprintf ('%d_%d', a, cx + b);
          if strcmp (kind, 'coherence')
            R.(['lo_' tag]) = info.lo(:, a, b);
            R.(['hi_' tag]) = info.hi(:, a, b);
          else
            R.(['mag_lo_' tag]) = info.mag_lo(:, a, b);
            R.(['mag_hi_' tag]) = info.mag_hi(:, a, b);
            R.(['phase_lo_' tag]) = info.phase_lo(:, a, b);
            R.(['phase_hi_' tag]) = info.phase_hi(:, a, b);
          end
        end
      end
    end
  end
  psll = NaN;
  if isfield (info.window, 'psll')
    psll = info.window.psll;
  end
  gaps = 'propagate';
  conf = 0.95;
  if isfield (info, 'conf')
    conf = info.conf;
  end
  if isfield (info, 'gaps')
    gaps = info.gaps;
  end
  R.attributes = struct ('program', sprintf ('kovrel (Octave) %s', version ()), ...
                         'files', '', 'estimate', kind, 'scaling', info.scaling, ...
                         'unit', info.unit, 'scale', info.scale, 'conf', conf, ...
                         'window', info.window.name, 'psll', psll, 'fs', info.fs, ...
                         'N', info.N, 'channels', channels, 'fmin', info.fmin, ...
                         'fmax', info.fmax, 'Jdes', info.Jdes, 'Kdes', info.Kdes, ...
                         'Kmin', info.Kmin, 'olap', info.olap, 'order', info.order, ...
                         'average', info.average, 'gaps', gaps, 'pairs', pairs, ...
                         'output_channel', 0, 'nonfinite', info.nonfinite);
end
