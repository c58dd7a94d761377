% KOVREL_STREAM_CORE  LPSD cross spectra of records on disk, in one pass.
%
%   R = kovrel_stream_core (src, fs, m, L, win)
%   R = kovrel_stream_core (src, fs, m, L, win, opts)
%   I = kovrel_stream_core (src)
%   R = kovrel_stream_core ('load_result', file)
%   kovrel_stream_core ('save_result', file, R, overwrite)
%
% The last two read and write a result as an HDF5 file in kovrel-lpsd's
% layout (kovrel_load_result and kovrel_save_result call them): a field
% per column and R.attributes with the settings; the file is written under
% a temporary name beside it and renamed when complete.
%
% The estimates of kovrel_cpsd_core for data held in files rather than in
% memory: the records are read chunk by chunk, in order, once, and each
% chunk is handed to the streaming LPSD driver, which carries every
% frequency's open segments from chunk to chunk. R is the structure that
% kovrel_cpsd_core returns for the same samples in memory, bit for bit,
% whatever the chunk size. Segment lengths may exceed 2^31 samples
% (up to 2^53).
%
% Arguments:
%   src  a record source made by kovrel_file, or an array of them whose
%        chosen channels are taken in order as the columns of one record;
%        they must all hold the same number of samples. Its fields:
%          source     'kovrel_file'
%          path       the file
%          format     'int16', 'int32', 'float32', 'float64' (raw binary,
%                     channels interleaved) or 'hdf5' (an HDF5 dataset)
%          byteorder  raw: 'little' or 'big'
%          channels   raw: interleaved channels, 1 .. 65536
%          offset     raw: bytes before the first sample
%          samples    [] for all the file holds, else samples per channel
%          dataset    HDF5: the dataset's path in the file; a group
%                     holding a dataset 'value' (Octave's save -hdf5)
%                     stands for that dataset
%          timedim    HDF5: [] (the longer dimension) or which dimension
%                     of the variable, as Octave shows it, counts samples
%          select     [] for every channel, else the channel numbers to
%                     use, in order
%   fs, m, L, win  as for kovrel_cpsd_core (L rounding to 1 .. 2^53)
%   opts a structure with the fields of kovrel_cpsd_core's opts (olap,
%        order, average, pairs, progress, verbose, scaling, n, hop, navg) and
%        chunk    samples per channel read at a time; default 2^20, fewer
%                 when the files have many channels (the chunk buffers of
%                 all files then hold 2^22 samples together). The results
%                 do not depend on it.
%
% R has the fields of kovrel_cpsd_core's result (n, hop, K, Keff, ws, ws2,
% enbw, sd, nonfinite, P, Pxx, and with pairs 'all' coh, coh_sd, H, H_sd),
% nonfinite counting the NaN and Inf samples of the chosen channels (a
% warning kovrel:lpsd:nonfinite says how many when there are some).
%
% I = kovrel_stream_core (src) opens each record of src only to tell its
% size: I(k).N samples per channel, I(k).C channels chosen and
% I(k).channels channels in the file.
%
% A call that takes more than a few seconds prints a progress line with
% the estimated time left (opts.progress false keeps it quiet). Ctrl-C
% stops it between chunks (error "interrupted"). A record the file does
% not hold as described, or cannot be read, ends the call with the
% reader's message; the files are closed whatever happens.
%
% Example: two channels of big-endian float32 after a 64-byte header
%   src = kovrel_file ('rec.f32', 'Format', 'float32', 'ByteOrder', 'big', ...
%                      'Channels', 2, 'Offset', 64);
%   w = kovrel_specwin ('Hanning', 100);
%   R = kovrel_stream_core (src, 1000, [10 100], [1e5 1e4], w, ...
%                           struct ('pairs', 'all', 'olap', 0.5));
%
% See also kovrel_file, kovrel_cpsd_core, kovrel_lpsd, kovrel_cpsd.
