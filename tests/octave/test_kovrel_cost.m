function test_kovrel_cost ()
% A plan whose work is far beyond what its record supports says so, with
% the cost, before any of the work (kovrel:lpsd:cost); sensible plans stay
% quiet.  Segments far longer than the record cost no window of their
% length: the call returns at once with K = 0 and the window figures.

  check_plan_warning ();
  check_before_the_work ();
  check_no_segment ();
  printf ('test_kovrel_cost: all checks passed\n');
end

function [id, msg] = plan_warning (varargin)
  state = warning ();
  restore = onCleanup (@() warning (state));
  warning ('off', 'all');
  warning ('error', 'kovrel:lpsd:cost');
  id = '';
  msg = '';
  try
    kovrel_lpsd_plan (varargin{:});
  catch err
    id = err.identifier;
    msg = err.message;
  end
end

function check_plan_warning ()
  cases = {
    20000,  44100, {'olap', 0.999999},  true
    20000,  44100, {'Jdes', 1e6},       true
    1e5,    1000,  {'olap', 0.999},     true
    2^20,   1000,  {},                  false
    2^20,   1000,  {'olap', 'rov'},     false
    1e10,   16000, {'olap', 'rov'},     false
    1e6,    1000,  {'olap', 0.99},      false
    20000,  44100, {},                  false
  };
  for c = 1:rows (cases)
    [id, msg] = plan_warning (cases{c, 1}, cases{c, 2}, cases{c, 3}{:});
    label = sprintf ('N %g, %s', cases{c, 1}, disp_args (cases{c, 3}));
    if cases{c, 4}
      assert (strcmp (id, 'kovrel:lpsd:cost'), [label ': no cost warning (' id ')']);
      assert (~isempty (regexp (msg, ['^kovrel_lpsd: the plan costs about [0-9.e+]+ ' ...
                                      'multiply-adds per channel, [0-9]+ times'], 'once')), ...
              [label ': ' msg]);
      assert (~isempty (strfind (msg, 'on one core')), [label ': no time: ' msg]);
    else
      assert (isempty (id), [label ': ' id ' ' msg]);
    end
  end
end

function s = disp_args (a)
  s = strjoin (cellfun (@num2str, a, 'UniformOutput', false), ' ');
end

% As an error the warning stops the call at its plan, so it came before the
% minutes of work the reproducers took.
function check_before_the_work ()
  randn ('state', 5);
  x = randn (20000, 1);
  y = randn (20000, 1);
  state = warning ();
  restore = onCleanup (@() warning (state));
  warning ('off', 'all');
  warning ('error', 'kovrel:lpsd:cost');
  calls = {
    @kovrel_tfestimate, {x, y, 44100, 'olap', 0.999999}
    @kovrel_cpsd,       {x, y, 44100, 'Jdes', 1e6}
    @kovrel_mscohere,   {[x y], [], 44100, 'olap', 0.999999}
    @kovrel_lpsd,       {x, 44100, 'olap', 0.999999}
  };
  for c = 1:rows (calls)
    id = '';
    try
      calls{c, 1} (calls{c, 2}{:});
    catch err
      id = err.identifier;
    end
    assert (strcmp (id, 'kovrel:lpsd:cost'), [func2str(calls{c, 1}) ': ' id]);
  end
end

function check_no_segment ()
  w = kovrel_specwin ('Hanning', 256);
  x = randn (1000, 2);
  R = kovrel_cpsd_core (x, 1, [3 7], [3.6e7 9e7], w, struct ('pairs', 'all'));
  assert (isequal (R.K, [0; 0]) && isequal (R.n, [3.6e7; 9e7]), 'no whole segment');
  assert (all (isnan (R.P(:))), 'no estimate without a segment');
  % The Hanning window's sums: n/2 and 3n/8, to rounding.
  assert (abs (R.ws ./ (R.n / 2) - 1) < 1e-9 & abs (R.ws2 ./ (3 * R.n / 8) - 1) < 1e-9, ...
          'window figures of the whole length');
end
