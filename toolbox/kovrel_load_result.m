function R = kovrel_load_result (file)
% KOVREL_LOAD_RESULT  A result read back from an HDF5 file.
%   R = KOVREL_LOAD_RESULT (FILE) reads a result written by
%   kovrel_save_result, by Python's result.save or by kovrel-lpsd --out
%   FILE.h5: a field per column, in the order written (f, the estimate's
%   columns such as Pxx_1, sd_1 or H_1_2_re, H_1_2_mag, ..., then enbw, r,
%   n, hop, K, Keff, sd_rel, m, rpp; nf x 1 each, bit for bit), and
%   R.attributes with the settings (program, estimate, scaling, unit,
%   scale, window, fs, N, ...).  A file that is no such result (not HDF5,
%   damaged or cut short, columns of other kinds or lengths, no 'estimate'
%   setting) is refused with the error kovrel:result:file naming the file
%   and the reason.
%
%   Example:
%     [asd, f, info] = kovrel_lpsd (randn (1e5, 1), 100, 'scaling', 'asd');
%     kovrel_save_result ('asd.h5', asd, f, info);
%     R = kovrel_load_result ('asd.h5');
%     isequal (R.ASD_1, asd)          % true
%
%   See also kovrel_save_result, kovrel_lpsd.

  if nargin ~= 1
    error ('kovrel:result:usage', 'kovrel_load_result: usage: R = kovrel_load_result (file)');
  end
  if ~(ischar (file) && rows (file) == 1)
    error ('kovrel:result:usage', 'kovrel_load_result: the file name must be a text');
  end
  try
    R = kovrel_stream_core ('load_result', file);
  catch err
    % Not regexprep: a file name need not be valid UTF-8.
    msg = err.message;
    if strncmp (msg, 'kovrel_stream_core: ', 20)
      msg = msg(21:end);
    end
    if strncmp (msg, '### ', 4)
      msg = msg(5:end);
    end
    id = err.identifier;
    if isempty (id)
      id = 'kovrel:result:file';
    end
    error (id, 'kovrel_load_result: %s', msg);
  end
end
