function test_sos_examples ()
% The examples in the help texts of the filtering m-functions run as
% written (the signal package loaded, as their first lines say), quietly
% where they print nothing themselves.

  pkg load signal;
  names = {'kovrel_sos_from_zpk', 'kovrel_sos_from_tf', 'kovrel_sos_from_sos', ...
           'kovrel_sos_filter', 'kovrel_sos_filtfilt', 'kovrel_sos_reset', ...
           'kovrel_iir_from_tf'};
  for k = 1:numel (names)
    txt = help (names{k});
    assert (~isempty (strfind (txt, names{k})), [names{k} ': help names the function']);
    ex = regexp (txt, 'Example:[^\n]*\n(.*?)\n\s*\n', 'tokens', 'once');
    assert (~isempty (ex), [names{k} ': help has an example']);
    out = run_example (ex{1});
    printf ('  %s example ran%s', names{k}, ifelse_text (out));
  end
  printf ('test_sos_examples: all checks passed\n');
end

function out = run_example (code)
  % A fresh workspace, with a fixed seed for the examples that draw noise.
  randn ('state', 1);
  out = evalc (code);
end

function t = ifelse_text (out)
  if isempty (out)
    t = sprintf ('\n');
  else
    t = sprintf (': %s', out);
  end
end
