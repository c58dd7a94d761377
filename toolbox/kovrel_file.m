function src = kovrel_file (file, varargin)
% KOVREL_FILE  A record on disk, for the LPSD functions to read in one pass.
%   SRC = kovrel_file (FILE, 'Format', TYPE, ...) describes a raw binary
%   file of samples: TYPE is 'int16', 'int32', 'float32' or 'float64'
%   ('single' and 'double' name the last two), channels interleaved (the
%   samples of all channels at one instant follow each other).
%
%   SRC = kovrel_file (FILE, 'Dataset', NAME, ...) describes a dataset of
%   an HDF5 file, of any integer or floating-point type, with one dimension
%   for time and, for several channels, one for the channels.  MATLAB's
%   v7.3 MAT-files are HDF5 files: a variable x is the dataset '/x'.
%   Octave's save -hdf5 keeps a variable x in the dataset '/x/value';
%   naming '/x' finds it there too.
%
%   SRC = kovrel_file (FILE) or kovrel_file (FILE, 'Format', 'sound', ...)
%   describes a sound file: WAV (PCM of 8 to 32 bits, float, extensible),
%   FLAC, Ogg, AIFF and the other formats of libsndfile; a file named
%   .wav, .flac, .ogg, .aif(f), .au, .caf, ... is taken as one without
%   'Format'.  Channels and sampling rate come from the file (SRC.fs after
%   kovrel_file (SRC)); give [] as FS to the functions to use its rate,
%   another FS is an error.  Samples are at full scale 1, as audioread
%   gives them (a 16-bit sample s reads s / 32768).  A raw read of a file
%   that begins with a sound or HDF5 header warns (kovrel:file:container):
%   the header would be read as samples.
%
%   kovrel_lpsd (SRC, FS, ...), kovrel_cpsd (SRC, [], FS, ...) and
%   kovrel_cpsd (SRCX, SRCY, FS, ...), kovrel_mscohere and
%   kovrel_tfestimate take SRC wherever they take data, with every option
%   they have, and return what they return for the same data in memory,
%   bit for bit.  The record is read chunk by chunk, once, while the
%   spectra are formed, so a record may be larger than memory and longer
%   than 2^31 samples.  Integer samples are used as the integers they are
%   (no scaling to volts: multiply the spectra by the square of the scale).
%
%   kovrel_file opens nothing: it checks the options and returns the
%   description.  SRC = kovrel_file (SRC) asks the file for the record's
%   size: SRC.N samples per channel and SRC.C channels (after 'Samples'
%   and 'Select'), and fails as the functions would if the file cannot
%   be read as described.
%
%   Options (name-value pairs, names in any case):
%     'Format'     raw files: the sample type (see above); no default,
%                  since a wrong type gives numbers, not an error.
%     'ByteOrder'  raw files: 'little' (default; 'l', 'ieee-le') or 'big'
%                  ('b', 'ieee-be'), as fopen's machine formats.
%     'Channels'   raw files: interleaved channels, default 1.
%     'Offset'     raw files: bytes before the first sample (a header),
%                  default 0.
%     'Dataset'    HDF5 files: the dataset's path in the file, e.g. '/x'.
%     'TimeDim'    HDF5 files: which dimension of the variable counts the
%                  samples, 1 or 2, as Octave and MATLAB show it (size (x,
%                  TimeDim) is the number of samples); default the longer
%                  one.  A dataset h5py writes from a NumPy array of
%                  shape (C, N) is shown as N x C.
%     'Samples'    read only the first Samples samples of every channel;
%                  default all the file holds (a raw file must then hold
%                  whole frames of Channels samples after the offset).
%     'Select'     the channels to use, a vector of channel numbers from
%                  1 in the order wanted; default all of them.
%
%   Example: three big-endian int16 channels after a 512-byte header
%     src = kovrel_file ('rec.bin', 'Format', 'int16', 'ByteOrder', 'big', ...
%                        'Channels', 3, 'Offset', 512);
%     src = kovrel_file (src);           % src.N, src.C: the record's size
%     [Pxx, f] = kovrel_lpsd (kovrel_file ('rec.bin', 'Format', 'int16', ...
%                             'ByteOrder', 'big', 'Channels', 3, ...
%                             'Offset', 512, 'Select', 1), 16000);
%     [T, f] = kovrel_tfestimate (setfield (src, 'select', 1), ...
%                                 setfield (src, 'select', 2), 16000);
%     x = randn (1e6, 1);  save ('-hdf5', 'x.h5', 'x');
%     [Pxx, f] = kovrel_lpsd (kovrel_file ('x.h5', 'Dataset', '/x'), 1000);
%
%   See also kovrel_lpsd, kovrel_cpsd, kovrel_mscohere, kovrel_tfestimate.

  if nargin < 1
    error ('kovrel:file:usage', ...
           'kovrel_file: usage: src = kovrel_file (file, name, value, ...) or src = kovrel_file (src)');
  end
  if isstruct (file) && nargin == 1
    src = file;
    if ~(isfield (src, 'source') && all (strcmp ({src.source}, 'kovrel_file')))
      error ('kovrel:file:usage', ...
             'kovrel_file: a structure argument must be a source made by kovrel_file');
    end
    I = kovrel_stream_core (src);
    for k = 1:numel (src)
      src(k).N = I(k).N;
      src(k).C = I(k).C;
      src(k).fs = I(k).fs;
    end
    return;
  end
  if ~(ischar (file) && size (file, 1) == 1 && ~isempty (file))
    error ('kovrel:file:file', 'kovrel_file: the file must be named by a character string');
  end

  known = {'Format', 'ByteOrder', 'Channels', 'Offset', 'Dataset', 'TimeDim', ...
           'Samples', 'Select'};
  given = struct ();
  if mod (numel (varargin), 2) ~= 0
    error ('kovrel:file:option', 'kovrel_file: options come in name-value pairs');
  end
  for k = 1:2:numel (varargin)
    name = varargin{k};
    if ~(ischar (name) && size (name, 1) == 1)
      error ('kovrel:file:option', 'kovrel_file: option names must be character strings');
    end
    hit = find (strcmpi (name, known));
    if isempty (hit)
      error ('kovrel:file:option', 'kovrel_file: unknown option ''%s'' (known: %s)', ...
             name, strjoin (known, ', '));
    end
    given.(known{hit}) = varargin{k+1};
  end

  src = struct ('source', 'kovrel_file', 'path', absolute (file), 'format', '', ...
                'byteorder', 'little', 'channels', 1, 'offset', 0, 'samples', [], ...
                'dataset', [], 'timedim', [], 'select', [], 'N', [], 'C', [], 'fs', []);
  raw = isfield (given, 'Format');
  hdf5 = isfield (given, 'Dataset');
  sound = (raw && ischar (given.Format) && strcmpi (given.Format, 'sound')) || ...
          (~raw && ~hdf5 && sound_name (file));
  if sound
    for opt = {'ByteOrder', 'Channels', 'Offset', 'Dataset', 'TimeDim'}
      if isfield (given, opt{1})
        error ('kovrel:file:option', ...
               ['kovrel_file: ''%s'' does not apply to a sound file, which carries ' ...
                'its own layout'], opt{1});
      end
    end
    src.format = 'sound';
  elseif raw && hdf5
    error ('kovrel:file:format', ...
           ['kovrel_file: give ''Format'' for a raw binary file or ''Dataset'' for an ' ...
            'HDF5 file, not both (an HDF5 dataset carries its own type)']);
  elseif ~raw && ~hdf5
    error ('kovrel:file:format', ...
           ['kovrel_file: say how %s holds the samples: ''Format'', ''int16'' | ''int32'' ' ...
            '| ''float32'' | ''float64'' (raw binary) or ''Dataset'', NAME (HDF5)'], file);
  end

  if sound
    % Nothing more: the file says the rest.
  elseif raw
    for opt = {'TimeDim'}
      if isfield (given, opt{1})
        error ('kovrel:file:option', ...
               'kovrel_file: ''%s'' applies to HDF5 datasets, not to raw files', opt{1});
      end
    end
    types = {'int16', 'int16'; 'int32', 'int32'; 'float32', 'float32'; ...
             'float64', 'float64'; 'single', 'float32'; 'double', 'float64'};
    t = given.Format;
    hit = [];
    if ischar (t) && size (t, 1) == 1
      hit = find (strcmpi (t, types(:, 1)));
    end
    if isempty (hit)
      error ('kovrel:file:format', ...
             ['kovrel_file: ''Format'' must be ''int16'', ''int32'', ''float32'' ' ...
              '(''single'') or ''float64'' (''double'')']);
    end
    src.format = types{hit, 2};
    if isfield (given, 'ByteOrder')
      b = given.ByteOrder;
      orders = {'little', 'little'; 'l', 'little'; 'ieee-le', 'little'; ...
                'big', 'big'; 'b', 'big'; 'ieee-be', 'big'};
      hit = [];
      if ischar (b) && size (b, 1) == 1
        hit = find (strcmpi (b, orders(:, 1)));
      end
      if isempty (hit)
        error ('kovrel:file:ByteOrder', ...
               'kovrel_file: ''ByteOrder'' must be ''little'' or ''big''');
      end
      src.byteorder = orders{hit, 2};
    end
    if isfield (given, 'Channels')
      src.channels = whole (given.Channels, 'Channels', 1, 65536);
    end
    if isfield (given, 'Offset')
      src.offset = whole (given.Offset, 'Offset', 0, 2^53);
    end
  else
    for opt = {'ByteOrder', 'Channels', 'Offset'}
      if isfield (given, opt{1})
        error ('kovrel:file:option', ...
               ['kovrel_file: ''%s'' applies to raw files; an HDF5 dataset carries ' ...
                'its own layout'], opt{1});
      end
    end
    d = given.Dataset;
    if ~(ischar (d) && size (d, 1) == 1 && ~isempty (d))
      error ('kovrel:file:Dataset', ...
             'kovrel_file: ''Dataset'' must be the dataset''s path in the file, e.g. ''/x''');
    end
    if d(1) ~= '/'
      d = ['/' d];
    end
    src.format = 'hdf5';
    src.dataset = d;
    if isfield (given, 'TimeDim') && ~(isnumeric (given.TimeDim) && isempty (given.TimeDim))
      src.timedim = whole (given.TimeDim, 'TimeDim', 1, 2);
    end
  end
  if isfield (given, 'Samples') && ~(isnumeric (given.Samples) && isempty (given.Samples))
    src.samples = whole (given.Samples, 'Samples', 1, 2^53);
  end
  if isfield (given, 'Select') && ~(isnumeric (given.Select) && isempty (given.Select) ...
                                    && all (size (given.Select) == 0))
    s = given.Select;
    if ~(isnumeric (s) && isreal (s) && isvector (s) && all (isfinite (s)) ...
         && all (s >= 1) && all (s == fix (s)) && numel (s) <= 4096)
      error ('kovrel:file:Select', ...
             'kovrel_file: ''Select'' must be a vector of channel numbers from 1');
    end
    src.select = double (s(:))';
  end
end

% The file as an absolute path, so that the source stays valid after a cd.
% Whether a file's name says it is a sound file (any case).
function yes = sound_name (file)
  [~, ~, ext] = fileparts (file);
  yes = any (strcmpi (ext, {'.wav', '.wave', '.flac', '.ogg', '.oga', '.opus', '.aif', ...
                            '.aiff', '.aifc', '.au', '.snd', '.caf', '.w64', '.rf64', '.mp3'}));
end

function p = absolute (p)
  if ~(p(1) == '/' || p(1) == '\' || (numel (p) > 1 && p(2) == ':'))
    % Joined by hand: fullfile's regular expressions refuse a name that is
    % no valid UTF-8, which a file system holds all the same.
    d = pwd ();
    if d(end) ~= filesep ()
      d = [d filesep()];
    end
    p = [d p];
  end
end

function v = whole (v, name, lo, hi)
  if ~(isnumeric (v) && isreal (v) && isscalar (v) && isfinite (v) && v == fix (v) ...
       && v >= lo && v <= hi)
    error (['kovrel:file:' name], ...
           'kovrel_file: ''%s'' must be a whole number from %d to %d', name, lo, hi);
  end
  v = double (v);
end
