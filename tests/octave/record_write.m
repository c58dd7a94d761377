function name = record_write (dir, x, prec, order, offset)
% NAME = RECORD_WRITE (DIR, X, PREC, ORDER, OFFSET): a new raw file in DIR
% holding the columns of X interleaved as PREC in byte order ORDER
% ('little' or 'big') after an OFFSET-byte header.
  persistent n;
  if isempty (n)
    n = 0;
  end
  n = n + 1;
  name = fullfile (dir, sprintf ('rec%d.bin', n));
  fid = fopen (name, 'w');
  fwrite (fid, mod (1:offset, 251), 'uint8');
  fwrite (fid, x', prec, 0, ['ieee-' order(1) 'e']);
  fclose (fid);
end
