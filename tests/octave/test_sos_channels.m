function test_sos_channels ()
% A matrix of channels (columns, as filter and filtfilt take them) through
% kovrel_sos_filter in blocks and kovrel_sos_filtfilt: each column bit for
% bit what it gives alone, a state per channel carried from block to block,
% a block of another channel count refused.

  warning ('off', 'backtrace');
  randn ('state', 3);
  % A 4th-order low-pass as three sections (one a first-order one).
  s = kovrel_sos_from_sos ([1 2 1 1 -1.2 0.5; 1 1 0 1 -0.6 0; 1 -1 0.3 1 0.1 0.2], 1, 1000);
  X = randn (1200, 3) + [0 5 -2];
  [t, A] = kovrel_sos_filter (s, X(1:2,:));
  [t, B] = kovrel_sos_filter (t, X(3:500,:));
  [t, C] = kovrel_sos_filter (t, zeros (0, 3));
  [t, D] = kovrel_sos_filter (t, X(501:end,:));
  Y = [A; B; C; D];
  assert (size (t.state), [3, 2, 3]);
  for c = 1:3
    [one, y] = kovrel_sos_filter (s, X(:,c));
    assert (isequal (Y(:,c), y), 'column %d in blocks', c);
    assert (isequal (t.state(:,:,c), one.state), 'state of column %d', c);
    assert (isequal (kovrel_sos_filtfilt (s, X, 'padlen', 20)(:,c), ...
                     kovrel_sos_filtfilt (s, X(:,c), 'padlen', 20)), 'zero-phase column %d', c);
  end
  % A state given for one channel starts every column.
  [w, ~] = kovrel_sos_filter (s, X(:,1));
  s1 = setfield (s, 'state', w.state);
  [~, M] = kovrel_sos_filter (s1, [X(:,2), X(:,2)]);
  assert (isequal (M(:,1), M(:,2)));
  % Another channel count is refused, in words.
  try
    kovrel_sos_filter (t, X(:,1:2));
    error ('accepted two columns for three states');
  catch e
    assert (strcmp (e.identifier, 'kovrel:sos:state'), e.identifier);
    assert (~isempty (strfind (e.message, 'the state holds 3 channels')), e.message);
  end
  try
    kovrel_sos_filtfilt (s, ones (4, 2, 2));
    error ('accepted a 3-D array');
  catch e
    assert (strcmp (e.identifier, 'kovrel:sos:data'), e.identifier);
  end
  printf ('test_sos_channels: all checks passed\n');
end
