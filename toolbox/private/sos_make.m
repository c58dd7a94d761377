function s = sos_make (sos, gain, args, who)
% SOS_MAKE  The section structure from checked rows and gain.
%   S = SOS_MAKE (SOS, GAIN, ARGS, WHO) reads the optional FS and NAME from
%   the cell ARGS, warns when a section has a pole outside the unit circle
%   and returns the structure with its state at rest.

  if numel (args) > 2
    error ('kovrel:sos:usage', '%s: too many arguments', who);
  end
  fs = 1;
  name = 'sos';
  if numel (args) >= 1 && ~(isnumeric (args{1}) && isempty (args{1}))
    fs = args{1};
    if ~(isnumeric (fs) && isreal (fs) && isscalar (fs) && isfinite (fs) && fs > 0)
      error ('kovrel:sos:fs', '%s: fs must be a positive finite number', who);
    end
    fs = double (fs);
  end
  if numel (args) >= 2
    name = args{2};
    if ~(ischar (name) && (isempty (name) || size (name, 1) == 1))
      error ('kovrel:sos:name', '%s: name must be a character string', who);
    end
  end
  if ~(isnumeric (gain) && isreal (gain) && isscalar (gain) && isfinite (gain))
    error ('kovrel:sos:gain', '%s: the gain must be a finite real number', who);
  end
  if any (~isfinite (sos(:)))
    error ('kovrel:sos:roots', '%s: the design gives sections that are not finite', who);
  end

  % Largest pole radius of each row 1 + a1 z^-1 + a2 z^-2, all rows at once.
  a1 = sos(:, 5);
  a2 = sos(:, 6);
  disc = a1 .^ 2 - 4 * a2;
  radius = sqrt (abs (a2));                    % complex pair: |p|^2 = a2
  re = disc >= 0;
  radius(re) = (abs (a1(re)) + sqrt (disc(re))) / 2;
  worst = max ([0; radius]);
  if worst > 1 + 1e-12
    warning ('kovrel:sos:unstable', ...
             '%s: a pole lies outside the unit circle (|p| = %.6g): the filter is unstable', ...
             who, worst);
  end
  s = struct ('name', name, 'fs', fs, 'sos', sos, 'gain', double (gain), ...
              'state', zeros (size (sos, 1), 2));
end
