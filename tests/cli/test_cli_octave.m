function test_cli_octave ()
% kovrel-lpsd against kovrel_lpsd, kovrel_cpsd, kovrel_mscohere and
% kovrel_tfestimate on the same records: every column bit for bit. The
% records are written here as raw files of each type and byte order and as
% HDF5 (Octave's own HDF5 layout: the matrix at /<name>/value).
  bin = getenv ('KOVREL_LPSD_CLI');
  assert (~isempty (bin), 'KOVREL_LPSD_CLI names the program');
  dir = tempname ();
  mkdir (dir);
  cleanup = onCleanup (@() remove_dir (dir));

  fs = 250;
  N = 30000;
  randn ('state', 11);
  e = randn (N, 3);
  x = zeros (N, 3);
  x(:, 1) = e(:, 1);
  x(:, 2) = filter ([0.3 0.2], [1 -0.6], e(:, 1)) + 0.2 * e(:, 2);
  x(:, 3) = 0.5 * e(:, 1) + e(:, 3) + 0.0002 * (1:N)';

  % int16, big-endian, a 10-byte header, 3 channels interleaved.
  q = max (min (round (x * 2000), 32767), -32768);  % fwrite would saturate
  raw16 = fullfile (dir, 'rec16.bin');
  write_raw (raw16, q, 'int16', 'ieee-be', 10);
  % float32 little-endian, 3 channels.
  x32 = double (single (x));
  raw32 = fullfile (dir, 'rec32.bin');
  write_raw (raw32, x32, 'float32', 'ieee-le', 0);
  % Two float64 files, one channel each.
  one = fullfile (dir, 'one.bin');
  two = fullfile (dir, 'two.bin');
  write_raw (one, x(:, 1), 'float64', 'ieee-le', 0);
  write_raw (two, x(:, 2), 'float64', 'ieee-le', 0);
  % int32 with a header of 3 bytes.
  q32 = round (x(:, 3) * 1e6);
  raw32i = fullfile (dir, 'rec32i.bin');
  write_raw (raw32i, q32, 'int32', 'ieee-le', 3);
  h5 = fullfile (dir, 'rec.h5');
  X = x;
  save ('-hdf5', h5, 'X');

  % Spectra, channel by channel.
  cases = {
    % files and options of the program          data  Octave options
    {raw16, '--format int16 --byte-order big --channels 3 --offset 10'}, q, {}
    {raw32, '--format float32 --channels 3 --olap rov --order 1 --average median --window Kaiser --psll 150 --jdes 300'}, ...
        x32, {'olap', 'rov', 'order', 1, 'average', 'median', 'window', 'Kaiser', 'psll', 150, 'Jdes', 300}
    {raw32i, '--format int32 --offset 3 --scaling asd --order 2 --kdes 30 --kmin 3 --fmin 0.5 --fmax 100'}, ...
        q32, {'scaling', 'asd', 'order', 2, 'Kdes', 30, 'Kmin', 3, 'fmin', 0.5, 'fmax', 100}
    {h5, '--dataset /X/value --scaling spectrum --olap 0.3 --order 0 --window Hanning --jdes 200'}, ...
        x, {'scaling', 'spectrum', 'olap', 0.3, 'order', 0, 'window', 'Hanning', 'Jdes', 200}
    {h5, '--dataset /X/value --samples 20000 --jdes 100'}, x(1:20000, :), {'Jdes', 100}
    {raw16, '--format int16 --byte-order big --channels 3 --offset 10 --samples 25000 --kmin 1'}, ...
        q(1:25000, :), {'Kmin', 1}
  };
  for k = 1:rows (cases)
    files = cases{k, 1};
    data = cases{k, 2};
    opts = cases{k, 3};
    out = fullfile (dir, sprintf ('psd%d.csv', k));
    run_ok (bin, sprintf ('%s %s --fs %g --out %s --quiet', files{1}, files{2}, fs, out));
    R = read_csv (out);
    label = 'Pxx_';
    scaling = option_value (opts, 'scaling', 'density');
    if strcmp (scaling, 'asd'), label = 'ASD_'; end
    if strcmp (scaling, 'spectrum'), label = 'P_'; end
    for c = 1:columns (data)
      [P, f, info] = kovrel_lpsd (data(:, c), fs, opts{:});
      what = sprintf ('case %d channel %d', k, c);
      same (R.f, f, [what ' f']);
      same (R.([label num2str(c)]), P, [what ' estimate']);
      same (R.(['sd_' num2str(c)]), info.sd, [what ' sd']);
      same (R.enbw, info.enbw, [what ' enbw']);
      same (R.r, info.r, [what ' r']);
      same (R.n, info.L, [what ' n']);
      same (R.hop, info.hop, [what ' hop']);
      same (R.K, info.K, [what ' K']);
      same (R.Keff, info.Keff, [what ' Keff']);
      same (R.sd_rel, info.sd_rel, [what ' sd_rel']);
      same (R.m, info.m, [what ' m']);
      same (R.rpp, info.rpp, [what ' rpp']);
    end
  end

  % Cross estimates: one pass over three channels in the program, pairs
  % (1,2), (1,3) and, with --pairs all, (2,3).
  args = '--olap 0.5 --order 1 --jdes 150';
  oct = {'olap', 0.5, 'order', 1, 'Jdes', 150};
  src = sprintf ('%s --format float32 --channels 3 --fs %g --quiet', raw32, fs);

  out = fullfile (dir, 'cpsd.csv');
  run_ok (bin, sprintf ('%s --estimate cpsd --pairs all --scaling spectrum %s --out %s', src, args, out));
  R = read_csv (out);
  [Pxy, f, info] = kovrel_cpsd (x32, [], fs, oct{:}, 'scaling', 'spectrum');
  same (R.f, f, 'cpsd f');
  for ab = [1 2; 1 3; 2 3]'
    a = ab(1); b = ab(2);
    tag = sprintf ('%d_%d', a, b);
    same (R.(['Pxy_' tag '_re']), real (Pxy(:, a, b)), ['cpsd re ' tag]);
    same (R.(['Pxy_' tag '_im']), imag (Pxy(:, a, b)), ['cpsd im ' tag]);
    same (R.(['sd_' tag]), info.sd(:, a, b), ['cpsd sd ' tag]);
  end
  same (R.Keff, info.Keff, 'cpsd Keff');
  same (R.enbw, info.enbw, 'cpsd enbw');
  % The pairwise call relates the same channels.
  [Pab, ~, pinfo] = kovrel_cpsd (x32(:, 2), x32(:, 3), fs, oct{:}, 'scaling', 'spectrum');
  same (R.Pxy_2_3_re, real (Pab), 'cpsd pairwise re');
  same (R.sd_2_3, pinfo.sd, 'cpsd pairwise sd');

  out = fullfile (dir, 'coh.csv');
  run_ok (bin, sprintf ('%s --estimate coherence %s --out %s', src, args, out));
  R = read_csv (out);
  [Cxy, f, info] = kovrel_mscohere (x32(:, 1), x32(:, 2:3), fs, oct{:});
  same (R.f, f, 'coherence f');
  same (R.Cxy_1_2, Cxy(:, 1, 1), 'coherence 1 2');
  same (R.Cxy_1_3, Cxy(:, 1, 2), 'coherence 1 3');
  same (R.sd_1_3, info.sd(:, 1, 2), 'coherence sd 1 3');
  assert (~isfield (R, 'Cxy_2_3'), 'only the first channel''s pairs without --pairs all');

  % Transfer function from two files side by side, to HDF5.
  out = fullfile (dir, 'tf.h5');
  run_ok (bin, sprintf (['%s %s --format float64 --fs %g --estimate tf --average median ' ...
                         '--jdes 120 --quiet --out %s'], one, two, fs, out));
  R = load_h5 (out);
  [T, f, info] = kovrel_tfestimate (x(:, 1), x(:, 2), fs, 'average', 'median', 'Jdes', 120);
  same (R.f, f, 'tf f');
  same (R.H_1_2_re, real (T), 'tf re');
  same (R.H_1_2_im, imag (T), 'tf im');
  same (R.sd_mag_1_2, info.sd_mag, 'tf sd_mag');
  same (R.sd_phase_1_2, info.sd_phase, 'tf sd_phase');
  % |H|, its wrapped phase in radians, the coherence and its sd.
  same (R.H_1_2_mag, abs (T), 'tf |H|');
  same (R.H_1_2_phase, angle (T), 'tf phase');
  same (R.Cxy_1_2, info.coh, 'tf coherence');
  same (R.sd_Cxy_1_2, info.coh_sd, 'tf coherence sd');
  same (R.K, info.K, 'tf K');

  % A record that the chunks split anywhere, one sample at a time included,
  % gives the same columns.
  out = fullfile (dir, 'chunk1.csv');
  run_ok (bin, sprintf ('%s --estimate coherence %s --chunk 1 --out %s', src, args, out));
  A = read_csv (out);
  out = fullfile (dir, 'chunk7.csv');
  run_ok (bin, sprintf ('%s --estimate coherence %s --chunk 7777 --threads 2 --out %s', src, args, out));
  B = read_csv (out);
  same (A.Cxy_1_3, B.Cxy_1_3, 'chunks');
  % Chunks long enough to be read ahead while the one before is fed.
  out = fullfile (dir, 'chunk_ahead.csv');
  run_ok (bin, sprintf ('%s --estimate coherence %s --chunk 22222 --out %s', src, args, out));
  B = read_csv (out);
  same (A.Cxy_1_3, B.Cxy_1_3, 'chunks read ahead');
  same (A.Cxy_1_3, R_coh_of (x32, fs, oct), 'chunks against Octave');
  printf ('test_cli_octave: all columns equal bit for bit\n');
end

function C = R_coh_of (x, fs, oct)
  C = kovrel_mscohere (x(:, 1), x(:, 3), fs, oct{:});
end

function write_raw (file, data, type, order, header)
  fid = fopen (file, 'w', order);
  fwrite (fid, 165 * ones (1, header), 'uint8');
  fwrite (fid, data', type);
  fclose (fid);
end

function v = option_value (opts, name, default)
  v = default;
  for k = 1:2:numel (opts)
    if strcmpi (opts{k}, name)
      v = opts{k + 1};
    end
  end
end

function run_ok (bin, args)
  [status, text] = system (sprintf ('%s %s 2>&1', bin, args));
  if status ~= 0
    error ('kovrel-lpsd %s: exit %d: %s', args, status, text);
  end
end

% The columns of a result file by their header names.
function R = read_csv (file)
  fid = fopen (file, 'r');
  head = fgetl (fid);
  fclose (fid);
  names = strsplit (head, ',');
  M = dlmread (file, ',', 1, 0);
  assert (columns (M) == numel (names), 'one header name per column');
  R = struct ();
  for k = 1:numel (names)
    R.(names{k}) = M(:, k);
  end
end

function R = load_h5 (file)
  R = load ('-hdf5', file);
end

function same (a, b, what)
  a = a(:);
  b = b(:);
  if ~isequal (size (a), size (b))
    error ('%s: %d values, expected %d', what, numel (a), numel (b));
  end
  bad = find (~(a == b | (isnan (a) & isnan (b))));
  if ~isempty (bad)
    error ('%s: %d values differ, first at %d: %.17g for %.17g', what, numel (bad), ...
           bad(1), a(bad(1)), b(bad(1)));
  end
end

function remove_dir (dir)
  confirm_recursive_rmdir (false, 'local');
  rmdir (dir, 's');
end
