// Argument checks shared by the LPSD gateways (kovrel_lpsd_core and
// kovrel_cpsd_core), so that both refuse the same inputs in the same words.
#ifndef KOVREL_HOST_LPSD_ARGS_H
#define KOVREL_HOST_LPSD_ARGS_H

// Ends the call with a "### " error naming the first of the nf segment
// lengths L that does not round to a whole segment the engines can index
// (1 .. 2^31 - 1).
void host_check_segment_lengths(const double* L, int nf);

// Ends the call after the user stopped an engine run with Ctrl-C.
[[noreturn]] void host_fail_interrupted();

// Ends the call after makewin failed at frequency `j` (0-based) of the
// segment lengths L, naming the frequency and its rounded length.
[[noreturn]] void host_fail_makewin(const double* L, int j);

#endif
