% SPECWIN_QUIET  kovrel_specwin with its progress lines captured, for timing.
function w = specwin_quiet (varargin)
  evalc ('w = kovrel_specwin (varargin{:});');
end
