function test_kovrel_lpsd_demo ()
% The main job keeps working: examples/demo_lpsd runs headless, meets its
% own tolerances (it raises an error otherwise), prints the comparison and
% writes its PNG.

  root = fileparts (fileparts (which ('kovrel_lpsd')));
  addpath (fullfile (root, 'examples'));
  png = [tempname() '.png'];
  cleanup = onCleanup (@() delete_if_there (png));
  out = evalc ('demo_lpsd (png);');
  printf ('%s', out);
  assert (~isempty (strfind (out, 'tone amplitude [V]')) && ...
          ~isempty (strfind (out, 'noise density [V^2/Hz]')), 'comparison printed');
  assert (~isempty (strfind (out, 'all figures within tolerance')), 'tolerances met');
  d = dir (png);
  assert (numel (d) == 1 && d.bytes > 10000, 'PNG written');
  fid = fopen (png, 'r');
  magic = fread (fid, 8, 'uint8')';
  fclose (fid);
  assert (isequal (magic, [137 80 78 71 13 10 26 10]), 'a PNG file');
  printf ('test_kovrel_lpsd_demo: all checks passed\n');
end

function delete_if_there (f)
  if exist (f, 'file')
    delete (f);
  end
end
