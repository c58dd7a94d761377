% KOVREL_MIMO_CORE  Many inputs, one output, from a cross-spectral matrix.
%
%   M = kovrel_mimo_core (R, opts)
%
% R is the result of kovrel_cpsd_core or kovrel_stream_core run with
% opts.pairs = 'all' (the fields P, Pxx, coh, coh_sd, H, H_sd, H_sd_mag, K,
% Keff and sd are read); opts names the channels and how R was made:
%   inputs   the input channels, counted from 1, each once
%   output   the output channel, not among the inputs
%   average  'mean' (default) or 'median', as R was averaged
%   scaling  'density' (default, from R.Pxx), 'spectrum' (from R.P) or
%            'asd' (from R.Pxx, the spectra as amplitudes)
% (the other fields of kovrel_cpsd_core's opts are accepted and unused, so
% that one structure may serve both).
%
% M holds, per frequency (nf x 1) or per frequency and input (nf x q, in
% the order of opts.inputs):
%   H, H_sd_rel, H_sd_mag  the multiple-input transfer functions (the
%            least-squares solution of Sxx H = Sxy), the relative sd of
%            |H| (also the sd of the phase, radians) and the sd of |H|
%   coh, coh_sd, coh_bias  the multiple coherence, its sd and its
%            first-order bias (1 - coh) (q - coh) / Keff
%   pcoh, pcoh_sd  the partial coherence of the output with each input,
%            the other inputs' effects removed
%   Syy, contrib, coherent, residual  the output's spectrum, each input's
%            projection |H_i|^2 Sxx_ii, what the inputs explain together
%            (coh Syy) and the residual (1 - coh) Syy, with their sds
%            (Syy_sd, ...) in the units of the scaling
%   cond     the condition number (1-norm) of the inputs' coherence matrix
%   flags    per frequency the sum of 1 (badly conditioned, cond > 1e8),
%            2 (singular: H, pcoh and contrib NaN), 4 (fewer than q + 1
%            effective averages: no error figures), 8 (NaN or Inf in the
%            matrix, or an output without power) and 16 (a multiple
%            coherence above 1: the matrix is not positive definite)
%
% With one input the transfer function and coherence are R.H, R.H_sd,
% R.H_sd_mag, R.coh and R.coh_sd of that pair, as they are.  Refusals:
% channels out of range, named twice, the output among the inputs
% (kovrel:lpsd:channels), and more inputs than any frequency's effective
% averages allow (kovrel:lpsd:averages).
