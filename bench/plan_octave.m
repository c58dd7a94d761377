% PLAN_OCTAVE  The frequency plan as kovrel_lpsd makes it (kovrel_plan_core)
% against the m-code plan it replaced (tests/octave/plan_oracle, vectorised
% Octave), on 10^6 samples at Jdes 10^3, 10^4 and 10^6. One table row each.
function plan_octave ()
  root = fileparts (fileparts (mfilename ('fullpath')));
  addpath (fullfile (root, 'tests', 'octave', 'plan_oracle'));
  N = 1e6;
  for J = [1e3, 1e4, 1e6]
    o = struct ('window', 'HFT116D', 'psll', [], 'Jdes', J, 'Kdes', 100, 'Kmin', 2, ...
                'fmin', [], 'fmax', []);
    q = o;
    q.warn = false;
    t_ours = bench_median (@() kovrel_plan_core (N, 1, q), 5);
    t_peer = bench_median (@() oracle_plan (N, 1, o), 5);
    bench_row ('plan', sprintf ('default plan, Jdes %g, N 1e6', J), t_ours, ...
               'm-code plan (Octave)', t_peer);
  end
end
