// The IIR engine on arbitrary records within its limits (1..40 taps,
// ndata >= 0) and arbitrary coefficient, gain, history and sample bits.
// Besides what the sanitizers catch (buffers are allocated to the exact
// sample count):
//   - iir_filter_pass, its reference loop and a plain loop written here from
//     the recurrence give bit-identical outputs and records (NaN matching
//     NaN), with every field but b[0] and the histories untouched;
//   - the same signal cut into two blocks gives the same outputs and record;
//   - mIIRfiltfilt equals the plain forward pass, reversal, backward pass
//     and reversal, and with a failing scratch allocator returns -1 with
//     record and output untouched and nothing left allocated;
//   - a record or count outside the limits is refused (-1) and left alone.
#include "iir/filter_record.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace {

constexpr const char* target = "fuzz_iir";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

// y[j] = sum_k (gain a[k]) x[j-k] - sum_k b[k] y[j-k], term by term with b[0]
// at 0 during the pass (its k = 0 step subtracts 0 times the running sum).
void plain_pass(filter_record* f, const double* in, double* out, int ndata)
{
    const int n = f->ntaps - 1;
    f->b[0] = 0;
    for (int j = 0; j < ndata; ++j) {
        double s = 0;
        for (int k = 0; k <= n; ++k) {
            const double x = j - k >= 0 ? in[j - k] : f->histin[n + j - k];
            s = s + (f->gain * f->a[k]) * x;
            const double y = k == 0 ? s : (j - k >= 0 ? out[j - k] : f->histout[n + j - k]);
            s = s - f->b[k] * y;
        }
        out[j] = s;
    }
    if (ndata >= n) {
        for (int i = 0; i < n; ++i) {
            f->histin[i] = in[ndata - n + i];
            f->histout[i] = out[ndata - n + i];
        }
    } else {
        for (int i = 0; i < n - ndata; ++i) {
            f->histin[i] = f->histin[i + ndata];
            f->histout[i] = f->histout[i + ndata];
        }
        for (int i = 0; i < ndata; ++i) {
            f->histin[n - ndata + i] = in[i];
            f->histout[n - ndata + i] = out[i];
        }
    }
    f->b[0] = 1;
}

void plain_filtfilt(filter_record* f, const double* in, double* out, int ndata)
{
    std::vector<double> t1(ndata), t2(ndata);
    plain_pass(f, in, t1.data(), ndata);
    for (int i = 0; i < ndata; ++i)
        t2[i] = t1[ndata - 1 - i];
    plain_pass(f, t2.data(), t1.data(), ndata);
    for (int i = 0; i < ndata; ++i)
        out[i] = t1[ndata - 1 - i];
}

// Records equal: every byte of the carried fields, and the coefficient and
// history bits (NaN matching NaN, since histout holds computed outputs).
bool same_record(const filter_record& x, const filter_record& y)
{
    return std::memcmp(x.name, y.name, sizeof x.name) == 0 && x.fs == y.fs &&
           x.ntaps == y.ntaps && std::memcmp(x.a, y.a, sizeof x.a) == 0 &&
           same_bits(x.b, y.b, FILTER_MAX_TAPS) && same_bits(x.gain, y.gain) &&
           same_bits(x.histin, y.histin, FILTER_MAX_TAPS) &&
           same_bits(x.histout, y.histout, FILTER_MAX_TAPS);
}

double consume_value(FuzzedDataProvider& fdp, int mode)
{
    switch (mode) {
    case 0:
        return fdp.ConsumeFloatingPointInRange(-2.0, 2.0);
    case 1:
        return fdp.ConsumeFloatingPointInRange(-0.5, 0.5) / FILTER_MAX_TAPS;
    case 2:
        return double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
    default:
        return fdp.ConsumeFloatingPoint<double>();
    }
}

int calls = 0;    // allocation requests so far
int live = 0;     // blocks handed out and not yet returned
int fail_at = 0;  // the request that fails

void* failing_calloc(std::size_t count, std::size_t size)
{
    if (++calls == fail_at)
        return nullptr;
    void* p = std::calloc(count ? count : 1, size);
    live += p != nullptr;
    return p;
}

void counting_free(void* p)
{
    live -= p != nullptr;
    std::free(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    filter_record f;
    std::memset(&f, 0, sizeof f);
    const std::string name = fdp.ConsumeBytesAsString(sizeof f.name);
    std::memcpy(f.name, name.data(), name.size());
    f.fs = fdp.ConsumeIntegral<int>();
    const bool outside = fdp.ConsumeIntegralInRange(0, 31) == 0;
    f.ntaps = fdp.ConsumeIntegralInRange(1, FILTER_MAX_TAPS);
    const int mode = fdp.ConsumeIntegralInRange(0, 3);
    // Entries beyond ntaps are filled too: the engine must leave them alone.
    for (int k = 0; k < FILTER_MAX_TAPS; ++k) {
        f.a[k] = consume_value(fdp, mode);
        f.b[k] = consume_value(fdp, mode == 0 ? 1 : mode);
        f.histin[k] = consume_value(fdp, mode);
        f.histout[k] = consume_value(fdp, mode);
    }
    f.gain = fdp.ConsumeBool() ? 1.0 : consume_value(fdp, mode);

    const int ndata = fdp.ConsumeIntegralInRange(0, 600);
    const int cut = fdp.ConsumeIntegralInRange(0, ndata);
    std::vector<double> in(ndata);
    const int imode = fdp.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < ndata; ++i)
        in[i] = fdp.remaining_bytes() ? consume_value(fdp, imode) : std::sin(0.37 * i);

    if (outside) {
        // Records and counts beyond the limits: refused, untouched.
        filter_record g = f;
        g.ntaps = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(-5, 0)
                                    : fdp.ConsumeIntegralInRange(FILTER_MAX_TAPS + 1, 1000);
        int nd = ndata;
        if (fdp.ConsumeBool()) {
            g.ntaps = f.ntaps;
            nd = fdp.ConsumeIntegralInRange(-1000, -1);
        }
        const filter_record keep = g;
        double probe = 7;
        check(iir_filter_pass(&g, in.data(), &probe, nd) == -1, "out-of-limits pass not refused",
              g.ntaps, nd);
        check(std::memcmp(&g, &keep, sizeof g) == 0 && probe == 7,
              "out-of-limits pass changed something", g.ntaps, nd);
        check(mIIRfiltfilt(&g, in.data(), &probe, nd) == -1,
              "out-of-limits filtfilt not refused", g.ntaps, nd);
        check(std::memcmp(&g, &keep, sizeof g) == 0 && probe == 7,
              "out-of-limits filtfilt changed something", g.ntaps, nd);
        return 0;
    }

    // One pass: fast, reference and plain.
    filter_record fast = f, ref = f, plain = f;
    std::vector<double> out_fast(ndata), out_ref(ndata), out_plain(ndata);
    check(iir_filter_pass(&fast, in.data(), out_fast.data(), ndata) == 0, "pass failed");
    check(iir_filter_pass_reference(&ref, in.data(), out_ref.data(), ndata) == 0,
          "reference failed");
    plain_pass(&plain, in.data(), out_plain.data(), ndata);
    check(same_bits(out_ref.data(), out_plain.data(), ndata), "reference differs from plain loop",
          f.ntaps, ndata);
    check(same_record(ref, plain), "reference record differs from plain loop", f.ntaps, ndata);
    check(same_bits(out_fast.data(), out_plain.data(), ndata), "fast pass differs from plain loop",
          f.ntaps, ndata);
    check(same_record(fast, plain), "fast record differs from plain loop", f.ntaps, ndata);

    // Two blocks carry on as one.
    filter_record blocks = f;
    std::vector<double> out_blocks(ndata);
    iir_filter_pass(&blocks, in.data(), out_blocks.data(), cut);
    iir_filter_pass(&blocks, in.data() + cut, out_blocks.data() + cut, ndata - cut);
    check(same_bits(out_blocks.data(), out_plain.data(), ndata), "two blocks differ from one",
          cut, ndata);
    check(same_record(blocks, plain), "record after two blocks differs", cut, ndata);

    // Zero phase.
    filter_record zf = f, zp = f;
    std::vector<double> out_z(ndata), out_zp(ndata);
    check(mIIRfiltfilt(&zf, in.data(), out_z.data(), ndata) == 0, "filtfilt failed");
    plain_filtfilt(&zp, in.data(), out_zp.data(), ndata);
    check(same_bits(out_z.data(), out_zp.data(), ndata), "filtfilt differs from plain passes",
          f.ntaps, ndata);
    check(same_record(zf, zp), "filtfilt record differs from plain passes", f.ntaps, ndata);

    // Scratch allocation failing on the first or the second vector (a block
    // of no samples may be taken as allocated without asking).
    for (int which = 1; which <= 2 && ndata > 0; ++which) {
        filter_record g = f;
        std::vector<double> out(ndata, 7.0);
        calls = live = 0;
        fail_at = which;
        const int r = mIIRfiltfilt_alloc(&g, in.data(), out.data(), ndata, failing_calloc,
                                         counting_free);
        check(r == -1, "failed scratch allocation not reported", which);
        check(live == 0, "scratch left allocated", which, live);
        check(std::memcmp(&g, &f, sizeof g) == 0, "record changed after allocation failure",
              which);
        for (int i = 0; i < ndata; ++i)
            check(out[i] == 7.0, "output written after allocation failure", which, i);
    }
    return 0;
}
