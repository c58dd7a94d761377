function post_install (desc)
% Octave's help finds a module's text only in a same-named m-file beside the
% module, but pkg installs modules and m-files in two different folders.
% Move each module's help file next to its module.

  modules = {'kovrel_specwin', 'kovrel_lpsd_core', 'kovrel_cpsd_core', 'kovrel_stream_core', ...
             'kovrel_plan_core', 'kovrel_iirfilter', 'kovrel_filtfilt', 'kovrel_sosfilter', ...
             'kovrel_sosfiltfilt'};
  for k = 1:numel (modules)
    help_file = fullfile (desc.dir, [modules{k} '.m']);
    found = dir (fullfile (desc.archprefix, '*', [modules{k} '.mex']));
    if exist (help_file, 'file') && numel (found) == 1
      [ok, msg] = movefile (help_file, found(1).folder);
      if ~ok
        error ('kovrel: cannot move %s beside its module: %s', help_file, msg);
      end
    end
  end
end
