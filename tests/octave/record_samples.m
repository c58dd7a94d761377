function [x, prec] = record_samples (type, N, C, seed)
% [X, PREC] = RECORD_SAMPLES (TYPE, N, C, SEED): N x C samples as a raw
% file of TYPE (int16, int32, float32, float64) holds them exactly, and
% fwrite's precision for it; random from SEED.
  randn ('state', seed);
  % Channels of different levels on a slow drift; within int16's range.
  x = randn (N, C) .* (1:C) + (1:N)' / N * ones (1, C);
  switch type
    case 'int16'
      x = round (2000 * x);
      prec = 'int16';
    case 'int32'
      x = round (1e6 * x);
      prec = 'int32';
    case 'float32'
      x = double (single (x));
      prec = 'float32';
    otherwise
      prec = 'float64';
  end
end
