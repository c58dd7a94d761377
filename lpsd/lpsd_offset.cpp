/*
 * Takes each channel's first sample off all of that channel's samples before a detrended run,
 * working in a newly allocated block, so that the caller's samples are only read.
 */
#include "lpsd/lpsd_offset.h"

#include "lpsd/lpsd_options.h"

#include <climits>
#include <cmath>

double lpsd_record_offset(int order, double first)
{
    // A NaN or infinite first sample would turn the whole channel non-finite when subtracted, so
    // it counts as 0.
    return order >= 0 && std::isfinite(first) ? first : 0.0;
}

void lpsd_offset_copy(const double* x, long long stride, long long count, double offset,
                      double* out)
{
    for (long long i = 0; i < count; ++i)
        out[i] = x[i * stride] - offset;
}

int lpsd_offset_record(const lpsd_cross_input* in, const lpsd_allocator* alloc,
                       lpsd_cross_input* moved, double** copy)
{
    *copy = nullptr;
    if (in)
        *moved = *in;
    if (!in || !alloc || in->channels < 1 || in->nx < 1 || in->nx > INT_MAX ||
        !lpsd_option_valid_order(in->order) || in->order < 0 || (!in->x && !in->columns))
        return LPSD_STATUS_OK;
    bool any = false;
    for (int c = 0; c < in->channels; ++c) {
        const double* x = lpsd_cross_channel(in, c);
        if (!x)
            return LPSD_STATUS_OK;
        // One channel with a nonzero offset is enough to copy them all.
        any = any || lpsd_record_offset(in->order, x[0]) != 0.0;
    }
    if (!any)
        return LPSD_STATUS_OK;
    const long long nx = in->nx;
    double* v = static_cast<double*>(
        alloc->get(static_cast<std::size_t>(nx) * static_cast<std::size_t>(in->channels),
                   sizeof(double)));
    if (!v)
        return LPSD_STATUS_NO_MEMORY;
    for (int c = 0; c < in->channels; ++c) {
        const double* x = lpsd_cross_channel(in, c);
        lpsd_offset_copy(x, 1, nx, lpsd_record_offset(in->order, x[0]), v + c * nx);
    }
    moved->x = v;
    // The column pointers still lead to the caller's samples, so they are cleared to leave the
    // block as the only source.
    moved->columns = nullptr;
    *copy = v;
    return LPSD_STATUS_OK;
}
