// Cascades of second-order sections: the block pass with every section's
// state carried from call to call, its plain reference loop, the steady
// state for a constant input, and the zero-phase run with edge handling.
// Host-free; every buffer belongs to the caller.
//
// Section s (0-based) has coefficients b0 b1 b2 a1 a2 (a0 = 1) and state
// z1 z2 of the transposed direct form II. A sample x passes the cascade as
//   v = g*x                                  (the gain, once, at the input)
//   for s = 0 .. S-1:
//     y  = b0*v + z1
//     z1 = (b1*v + z2) - a1*y                (z2 the old value)
//     z2 = b2*v - a2*y
//     v  = y
// and the cascade's output is v. Every product and sum is one IEEE double
// operation in exactly that order and grouping (no fused multiply-add), so
// the result does not depend on how a signal is cut into blocks nor on
// which of the two passes below computes it. The feedback product comes
// last in z1 so that the only operations between one output and the next
// are a product and two sums: (b1*v + z2) is ready before y is.
#ifndef KOVREL_SOS_CASCADE_H
#define KOVREL_SOS_CASCADE_H

#include <cstddef>

// Status of the functions below.
enum sos_status {
    SOS_OK = 0,
    SOS_BAD_ARGUMENT = -1,     // null pointer, negative count or padlen, unknown padtype
    SOS_NO_STEADY_STATE = -2,  // a section's 1 + a1 + a2 is 0, or the state is not finite
};

// Number of coefficients and state values of one section in the arrays below.
constexpr int SOS_COEFS = 5;
constexpr int SOS_STATES = 2;

// A cascade, in caller memory.
struct sos_cascade {
    int nsections;       // S >= 0; with none the output is g*x
    double gain;         // g
    const double* coef;  // SOS_COEFS*S values: b0 b1 b2 a1 a2 of section s at coef[5s]
    double* state;       // SOS_STATES*S values: z1 z2 of section s at state[2s]; updated
};

// Filters n samples of `in` into `out` through the cascade, carrying the
// state in c->state. out may equal in (in place); otherwise the two must
// not overlap. Returns SOS_OK, or SOS_BAD_ARGUMENT (nothing touched) for a
// null record, S < 0, n < 0, or null arrays where values are needed.
int sos_cascade_pass(const sos_cascade* c, const double* in, double* out, std::ptrdiff_t n);

// The same recurrence one sample and one section at a time, as written in
// the header comment; sos_cascade_pass must agree with it bit for bit.
int sos_cascade_pass_reference(const sos_cascade* c, const double* in, double* out,
                               std::ptrdiff_t n);

// The state zi (SOS_STATES*S values) that the cascade holds forever under
// the constant input x = 1: with u the section's input (u = g for section
// 0, then the previous section's output) and in this order,
//   y  = ((b0 + b1) + b2) / ((1 + a1) + a2) * u
//   z2 = b2*u - a2*y
//   z1 = (b1*u + z2) - a1*y
//   u  = y
// For a constant input x0 the steady state is zi[k]*x0. Returns SOS_OK,
// SOS_BAD_ARGUMENT, or SOS_NO_STEADY_STATE when some (1 + a1) + a2 is 0 or
// a value comes out infinite or NaN (zi is then left undefined).
int sos_steady_state(const sos_cascade* c, double* zi);

// Edge treatment of the zero-phase run.
enum sos_padtype {
    SOS_PAD_ODD = 0,   // odd reflection, each pass from the steady state
    SOS_PAD_NONE = 1,  // no extension, each pass from rest
};

// The default extension length: the larger of 3*(2S + 1) and
// ceil(5 / -ln r), where r is the largest pole radius of the sections
// (r in (0, 1); otherwise the first term alone): five time constants of the
// slowest pole, after which the start-up mismatch has decayed to e^-5 of
// itself. Not yet capped by the signal length.
double sos_default_padlen(const sos_cascade* c);

// The extension length a zero-phase run of n samples uses: `requested`
// (>= 0), or the default when requested < 0, capped at n - 1 (0 for n <= 1).
std::ptrdiff_t sos_filtfilt_padlen(const sos_cascade* c, std::ptrdiff_t n,
                                   std::ptrdiff_t requested);

// Number of doubles of scratch that sos_filtfilt takes for n samples and
// the padlen that sos_filtfilt_padlen gives: n + 2*padlen + 2*SOS_STATES*S.
std::size_t sos_filtfilt_scratch(const sos_cascade* c, std::ptrdiff_t n, std::ptrdiff_t padlen);

// Zero-phase run of n samples of `in` into `out` (distinct buffers), with
// p = sos_filtfilt_padlen(c, n, requested_padlen):
//   SOS_PAD_ODD: e = [2*x0 - x(p) .. 2*x0 - x(1), x(0) .. x(n-1),
//                    2*x(n-1) - x(n-2) .. 2*x(n-1) - x(n-1-p)],
//     each extension value computed as (2*x_edge) - x_k; forward pass over
//     e from the state zi[k]*e(0) (zi of sos_steady_state), then the
//     reversed forward output r through the cascade from zi[k]*r(0), and out
//     the middle n samples of that, reversed back.
//   SOS_PAD_NONE: p = 0 and both passes start from rest (zero state).
// c->state is neither read nor written. scratch holds at least
// sos_filtfilt_scratch(c, n, p) doubles. Returns SOS_OK, SOS_BAD_ARGUMENT,
// or SOS_NO_STEADY_STATE (odd only, out untouched).
int sos_filtfilt(const sos_cascade* c, int padtype, std::ptrdiff_t requested_padlen,
                 const double* in, double* out, std::ptrdiff_t n, double* scratch);

#endif
