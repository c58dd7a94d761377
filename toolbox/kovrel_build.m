function outdir = kovrel_build (outdir, names)
% KOVREL_BUILD  Build the kovrel modules with mex, from Octave or MATLAB.
%   kovrel_build () compiles kovrel_specwin, kovrel_lpsd_core, kovrel_cpsd_core,
%   kovrel_plan_core, kovrel_iirfilter, kovrel_filtfilt, kovrel_sosfilter and
%   kovrel_sosfiltfilt from the source tree this file
%   lives in, into <tree>/build/mex, and copies each module's help file
%   beside it.  Then make the toolbox visible with
%     addpath (fullfile (<tree>, 'build', 'mex'));
%     addpath (fullfile (<tree>, 'toolbox'));
%
%   kovrel_build (OUTDIR) builds into the folder OUTDIR (created if
%   missing).  kovrel_build (OUTDIR, NAMES) builds only the modules named
%   in the cell array NAMES.  The output folder is returned.
%
%   Each module is built from its gateway modules/<name>/<name>.cpp and
%   the sources that modules/sources.txt lists for it, as C++17 and with
%   floating-point contraction off: the engines' results are specified to
%   the last bit, and a fused multiply-add would change them.  Under
%   MATLAB the build uses -compatibleArrayDims; the modules count with
%   signed 32-bit integers anyway.  A C++17 compiler must be configured
%   for mex (mex -setup C++ in MATLAB).
%
%   Example:
%     d = kovrel_build (fullfile (tempdir (), 'kovrel-mex'));
%     addpath (d);
%     w = kovrel_specwin ('Hanning', 8);
%
%   See also kovrel_specwin, kovrel_lpsd_core, kovrel_iirfilter,
%   kovrel_filtfilt, kovrel_sosfilter, kovrel_sosfiltfilt, kovrel_lpsd.

  root = fileparts (fileparts (mfilename ('fullpath')));
  if nargin < 1 || isempty (outdir)
    outdir = fullfile (root, 'build', 'mex');
  end
  % Modules and their sources: the tree's one list, modules/sources.txt.
  [table, groups] = read_source_list (fullfile (root, 'modules', 'sources.txt'));
  if nargin < 2
    names = table(:, 1)';
  end
  if ischar (names)
    names = {names};
  end
  unknown = setdiff (names, table(:, 1));
  if ~isempty (unknown)
    error ('kovrel_build: no module named ''%s''', unknown{1});
  end

  if ~exist (outdir, 'dir')
    [ok, msg] = mkdir (outdir);
    if ~ok
      error ('kovrel_build: cannot create %s: %s', outdir, msg);
    end
  end

  octave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  for k = 1:numel (names)
    row = find (strcmp (names{k}, table(:, 1)));
    name = table{row, 1};
    gateway = fullfile (root, 'modules', name, [name '.cpp']);
    sources = {gateway};
    for g = table{row, 2}
      files = groups{strcmp (g{1}, groups(:, 1)), 2};
      sources = [sources, cellfun(@(f) fullfile (root, f), files, 'UniformOutput', false)];
    end
    missing = sources(cellfun (@(f) ~exist (f, 'file'), sources));
    if ~isempty (missing)
      error ('kovrel_build: source file %s is missing', missing{1});
    end

    % The record readers (group io) read HDF5 files through the HDF5 C
    % library and sound files through libsndfile, which the module then
    % links.
    hdf5 = {};
    if any (strcmp ('io', table{row, 2}))
      hdf5 = [hdf5_flags(name), {'-lsndfile'}];
    end

    fprintf ('kovrel_build: %s\n', name);
    clear (name);        % a loaded module would keep its old code
    if octave
      args = {['-I' root], '-std=c++17', '-ffp-contract=off', ...
              '-o', fullfile(outdir, [name '.mex']), hdf5{:}, sources{:}};
    else
      % MATLAB answers Ctrl-C through utIsInterruptPending in its libut,
      % which the long-running modules poll from the calling thread.
      args = {'-compatibleArrayDims', ['-I' root], '-outdir', outdir, ...
              '-output', name, '-DKOVREL_MATLAB_INTERRUPT', ...
              'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -pthread', ...
              'LDFLAGS=$LDFLAGS -pthread', '-lut'};
      if ispc ()
        args{end+1} = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
      end
      args = [args, hdf5, sources];
    end
    mex (args{:});

    help_file = fullfile (root, 'modules', name, [name '.m']);
    if exist (help_file, 'file')
      copyfile (help_file, fullfile (outdir, [name '.m']));
    end
  end
end

% Compiler and linker flags for the HDF5 C library: the prefix in the
% environment variable HDF5_DIR if set, else Debian's serial build
% (libhdf5-dev), else a library on the compiler's default paths.
function flags = hdf5_flags (name)
  prefix = getenv ('HDF5_DIR');
  if ~isempty (prefix)
    include = fullfile (prefix, 'include');
    flags = {['-I' include], ['-L' fullfile(prefix, 'lib')], '-lhdf5'};
  elseif exist ('/usr/include/hdf5/serial/hdf5.h', 'file')
    include = '/usr/include/hdf5/serial';
    flags = {['-I' include], '-lhdf5_serial'};
  else
    include = '/usr/include';
    flags = {'-lhdf5'};
  end
  if ~exist (fullfile (include, 'hdf5.h'), 'file')
    error (['kovrel_build: %s reads HDF5 files and needs the HDF5 C library ', ...
            'and its headers (hdf5.h): on Debian apt-get install libhdf5-dev, ', ...
            'elsewhere set the environment variable HDF5_DIR to its install prefix'], name);
  end
end

% The "module" lines (name, its groups) and "group" lines (name, its files)
% of the source list; the list's header describes the format.
function [modules, groups] = read_source_list (file)
  text = fileread (file);
  lines = regexp (text, '\r?\n', 'split');
  modules = cell (0, 2);
  groups = cell (0, 2);
  for k = 1:numel (lines)
    line = regexprep (lines{k}, '#.*$', '');
    words = regexp (strtrim (line), '\s+', 'split');
    if isempty (words) || isempty (words{1})
      continue;
    end
    if strcmp (words{1}, 'group') && numel (words) == 3
      at = find (strcmp (words{2}, groups(:, 1)));
      if isempty (at)
        groups(end+1, :) = {words{2}, {}};
        at = size (groups, 1);
      end
      groups{at, 2}{end+1} = words{3};
    elseif strcmp (words{1}, 'module') && numel (words) > 2
      modules(end+1, :) = {words{2}, words(3:end)};
    else
      error ('kovrel_build: %s:%d: cannot read ''%s''', file, k, strtrim (lines{k}));
    end
  end
  for k = 1:size (modules, 1)
    missing = setdiff (modules{k, 2}, groups(:, 1));
    if ~isempty (missing)
      error ('kovrel_build: module %s needs group %s, which has no file', ...
             modules{k, 1}, missing{1});
    end
  end
end
