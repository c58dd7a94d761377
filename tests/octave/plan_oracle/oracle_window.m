function [win, B] = oracle_window (name, psll)
% ORACLE_WINDOW  The window structure for the LPSD core, and its main lobe.
%   [WIN, B] = ORACLE_WINDOW (NAME, PSLL) makes the structure that
%   kovrel_lpsd_core is given: NAME is matched case-insensitively against
%   the catalogue (kovrel_specwin ()) and 'Kaiser' and 'Flattop'; PSLL is
%   empty for the default level of those two.  B is the half-width of the
%   main lobe in bins, the distance from the centre to the first null.
%
%   The core reads only the name and the level from the structure and
%   generates the window again at every segment length, so the length of
%   the samples made here only sets how finely B is measured.

  nfft = 256;
  names = cellstr (kovrel_specwin ());
  choices = [names(:); {'Kaiser'; 'Flattop'}];
  hit = find (strcmpi (name, choices), 1);
  % The modules take an unknown name for a flat-top search; a misspelt
  % window must not turn into a different one here.
  if isempty (hit)
    error ('kovrel:lpsd:window', ...
           ['kovrel_lpsd: unknown window ''%s''; choose one of %s, ' ...
            'or ''Kaiser'' or ''Flattop'' with a ''psll'''], ...
           name, strjoin (names', ', '));
  end
  name = choices{hit};

  switch name
    case 'Kaiser'
      if isempty (psll)
        psll = 120;
      end
      % The LPSD module truncates the level to a whole number before it
      % designs the window; design the reported window for that same level.
      psll = fix (psll);
      if psll < 25 || psll > 250
        error ('kovrel:lpsd:psll', ...
               'kovrel_lpsd: the Kaiser window takes psll from 25 to 250 dB (got %g)', ...
               psll);
      end
      args = {name, nfft, psll};
    case 'Flattop'
      if isempty (psll)
        psll = 120;
      end
      args = {name, nfft, psll};
    otherwise
      if ~isempty (psll)
        error ('kovrel:lpsd:psll', ...
               'kovrel_lpsd: ''psll'' applies to the Kaiser and Flattop windows only, not to ''%s''', ...
               name);
      end
      args = {name, nfft};
  end

  win = [];
  try
    evalc ('win = kovrel_specwin (args{:});');
  catch err
    error ('kovrel:lpsd:window', ...
           'kovrel_lpsd: no %s window for psll %g: %s', name, psll, err.message);
  end
  B = oracle_mainlobe (win.win);
end
