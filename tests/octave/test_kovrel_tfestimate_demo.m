function test_kovrel_tfestimate_demo ()
% examples/demo_tfestimate runs headless, meets its own tolerance (it raises
% an error otherwise), prints its comparison and writes the Bode plot.

  root = fileparts (fileparts (which ('kovrel_lpsd')));
  addpath (fullfile (root, 'examples'));
  warning ('off', 'Octave:gnuplot-graphics');
  graphics_toolkit ('gnuplot');
  png = [tempname() '.png'];
  cleanup = onCleanup (@() delete_if_there (png));
  out = evalc ('demo_tfestimate (png);');
  printf ('%s', out);
  assert (~isempty (strfind (out, 'within 2 sd of freqz')), 'comparison printed');
  assert (~isempty (strfind (out, 'all figures within tolerance')), 'tolerance met');
  fid = fopen (png, 'r');
  assert (fid >= 0, 'PNG written');
  magic = fread (fid, 8, 'uint8')';
  fclose (fid);
  assert (isequal (magic, [137 80 78 71 13 10 26 10]), 'a PNG file');
  printf ('test_kovrel_tfestimate_demo: all checks passed\n');
end

function delete_if_there (f)
  if exist (f, 'file')
    delete (f);
  end
end
