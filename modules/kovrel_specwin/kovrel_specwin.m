% KOVREL_SPECWIN  Spectral windows with their figures of merit.
%
%   types = kovrel_specwin()
%   win   = kovrel_specwin(type, nfft)
%   win   = kovrel_specwin('Kaiser', nfft, psll)
%   win   = kovrel_specwin('Flattop', nfft, psll)
%
% With no argument, TYPES is a 31 x 11 character matrix of the catalogued
% window names, one per row in catalogue order, padded with blanks.
%
% Arguments of the window form:
%   type  window name (character array), matched exactly, case included:
%         one of the catalogue names, 'Kaiser' (a Kaiser window designed
%         for the side-lobe level psll) or 'Flattop' (the first flagged
%         flat-top window HFT90D, HFT116D, ..., HFT248D whose side-lobe
%         level exceeds psll). A name that is not in the catalogue gives
%         HFT90D, with a warning (identifier
%         kovrel:specwin:unknownWindowName) that names the window that
%         differs only in case, or the nearest name, and the call for it.
%   nfft  window length in samples, a real numeric scalar, truncated toward
%         zero (100.9 gives 100); it must be at least 1. A window larger
%         than the memory the machine can give (under Octave twice the
%         samples, since Octave copies a module's result) is refused with
%         an error before anything is allocated.
%   psll  peak side-lobe level in dB, read only for 'Kaiser' and 'Flattop'
%         when exactly three arguments are given; otherwise 120 is used.
%         Kaiser accepts 25 to 250; a flat-top search fails from 248.4 on.
%
% WIN is a 1 x 1 structure with the fields, in this order:
%   name      the window's name ('Kaiser' or a catalogue name; 'Flattop'
%             gives the name of the row found)
%   alpha     Kaiser parameter; 0 for the other windows
%   psll      peak side-lobe level, dB
%   rov       recommended overlap, percent
%   nenbw     normalised equivalent noise bandwidth, bins, measured on the
%             generated samples: nfft * ws2 / ws^2
%   w3db      3 dB bandwidth, bins
%   flatness  amplitude flatness, dB, as the catalogue states it: its
%             magnitude bounds how far the amplitude response strays from
%             its peak within half a bin of it, so a tone anywhere between
%             two bins reads within |flatness| dB of its amplitude (twice
%             that in power).  Its sign tells nothing about the direction:
%             flat-tops ripple above and below their peak (FTNI +0.0169
%             reads low at half a bin, SFT3M -0.0115 reads high at some
%             offsets).  It says nothing about leakage from outside the
%             main lobe (another tone, or a tone's image at -f near 0 Hz,
%             kovrel_lpsd's 'fmin').
%   ws        sum of the samples
%   ws2       sum of the squared samples
%   nfft      the length
%   win       1 x nfft row of samples, sampled at j/nfft (j = 0 .. nfft-1),
%             not normalised to a unit peak
% The structure is the window argument of kovrel_lpsd_core.
%
% The call prints its progress ("* window type: ...", "* nfft: ...",
% "* psll: ..." and "* got 0 from makewin()"). Any other call form prints
% the usage text and the list of windows and fails.
%
% Example:
%   w = kovrel_specwin('HFT90D', 4096);
%   plot(w.win); title(sprintf('%s, nenbw %.4f bins', w.name, w.nenbw));
%   k = kovrel_specwin('Kaiser', 1000, 200);   % Kaiser window, 200 dB
%
% See also kovrel_lpsd_core.
