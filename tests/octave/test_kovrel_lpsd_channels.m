function test_kovrel_lpsd_channels ()
% A matrix of channels (columns, as pwelch takes them) and a record on disk
% of several channels give each channel's spectrum bit for bit as the
% column alone does, in every scaling and with the estimates' options.

  warning ('off', 'backtrace');
  randn ('state', 7);
  N = 20000;
  x = [randn(N, 1), 3 * randn(N, 1) + 0.5, cumsum(randn (N, 1)) * 1e-2];
  opts = {{'Jdes', 60}, ...
          {'Jdes', 40, 'olap', 'rov', 'order', 1, 'scaling', 'asd'}, ...
          {'Jdes', 30, 'average', 'median', 'scaling', 'spectrum'}};
  for k = 1:numel (opts)
    o = opts{k};
    [P, f, info] = kovrel_lpsd (x, 1000, o{:});
    assert (size (P), [numel(f), 3]);
    for c = 1:3
      [p, g, one] = kovrel_lpsd (x(:,c), 1000, o{:});
      assert (isequal (P(:,c), p) && isequal (f, g), 'column %d, options %d', c, k);
      for fld = {'sd', 'P', 'Pxx', 'ASD'}
        assert (isequal (info.(fld{1})(:,c), one.(fld{1})), '%s of column %d', fld{1}, c);
      end
      assert (isequal (info.K, one.K) && isequal (info.Keff, one.Keff));
    end
  end
  % A row vector is one channel, as before; single data are converted.
  assert (isequal (kovrel_lpsd (x(:,1)', 1000, 'Jdes', 20), kovrel_lpsd (x(:,1), 1000, 'Jdes', 20)));
  assert (isequal (kovrel_lpsd (single (x), 1000, 'Jdes', 20), ...
                   kovrel_lpsd (double (single (x)), 1000, 'Jdes', 20)));

  % A record on disk of two channels, interleaved int16.
  d = tempname ();
  mkdir (d);
  cleanup = onCleanup (@() confirm_recursive_rmdir (false) + rmdir (d, 's'));
  v = int16 (round (1000 * x(:,1:2)));
  fid = fopen (fullfile (d, 'r.bin'), 'w', 'ieee-le');
  fwrite (fid, v', 'int16');
  fclose (fid);
  src = kovrel_file (fullfile (d, 'r.bin'), 'Format', 'int16', 'Channels', 2);
  assert (isequal (kovrel_lpsd (src, 1000, 'Jdes', 50), kovrel_lpsd (double (v), 1000, 'Jdes', 50)));

  % Drawn: a line, a band of one sd and a confidence band per channel,
  % with a legend.
  h = figure ('visible', 'off');
  kovrel_lpsd (x(:,1:2), 1000, 'Jdes', 40);
  assert (numel (findobj (gca, 'type', 'line')) == 2);
  assert (numel (findobj (gca, 'type', 'patch')) == 4);
  close (h);
  printf ('test_kovrel_lpsd_channels: all checks passed\n');
end
