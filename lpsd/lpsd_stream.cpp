#include "lpsd/lpsd_stream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

// First form: the stream holds the record and runs the in-memory driver at
// the end. Bounded memory comes with the segment-wise form.

struct lpsd_stream {
    lpsd_stream_input in;
    lpsd_allocator alloc;
    double* m;
    double* L;
    double* data;  // nx x channels
    long long fed;
    bool broken;
    bool finished;
};

bool lpsd_stream_geometry(double L, double olap, long long nx, long long* n, long long* hop,
                          long long* K)
{
    const double v = std::floor(L + 0.5);
    if (!(v >= 1.0 && v <= 9007199254740992.0))
        return false;
    const long long len = static_cast<long long>(v);
    const double d = std::round((1.0 - olap) * v);
    const long long D = d >= 1.0 ? static_cast<long long>(d) : 1;
    *n = len;
    *hop = D;
    *K = nx >= len ? (nx - len) / D + 1 : 0;
    return true;
}

lpsd_cross_input lpsd_stream_view(const lpsd_stream_input* in)
{
    lpsd_cross_input v{};
    v.nx = in->nx;
    v.channels = in->channels;
    v.m = in->m;
    v.L = in->L;
    v.nf = in->nf;
    v.fs = in->fs;
    v.request = in->request;
    v.level = in->level;
    v.olap = in->olap;
    v.order = in->order;
    v.average = in->average;
    v.all_pairs = in->all_pairs;
    v.threads = in->threads;
    return v;
}

long long lpsd_stream_footprint(const lpsd_stream_input* in)
{
    return in->nx * in->channels * 8 + 64LL * 1024 * 1024;
}

int lpsd_stream_create(const lpsd_stream_input* in, const lpsd_allocator* alloc,
                       lpsd_stream** s, int* failed)
{
    *s = nullptr;
    *failed = -1;
    if (!in || !alloc || in->channels < 1 || in->nx < 0 || in->nx > INT_MAX || in->nf < 0 ||
        !(in->fs > 0.0) || !std::isfinite(in->fs))
        return LPSD_CROSS_BAD_INPUT;
    lpsd_stream* st = new (std::nothrow) lpsd_stream{};
    if (!st)
        return LPSD_CROSS_NO_MEMORY;
    st->in = *in;
    st->alloc = *alloc;
    const std::size_t nf = static_cast<std::size_t>(in->nf);
    st->m = static_cast<double*>(alloc->get(nf + 1, sizeof(double)));
    st->L = static_cast<double*>(alloc->get(nf + 1, sizeof(double)));
    st->data = static_cast<double*>(
        alloc->get(static_cast<std::size_t>(in->nx * in->channels) + 1, sizeof(double)));
    if (!st->m || !st->L || !st->data) {
        lpsd_stream_destroy(st);
        return LPSD_CROSS_NO_MEMORY;
    }
    std::copy(in->m, in->m + nf, st->m);
    std::copy(in->L, in->L + nf, st->L);
    st->in.m = st->m;
    st->in.L = st->L;
    *s = st;
    return LPSD_CROSS_OK;
}

int lpsd_stream_feed(lpsd_stream* s, const double* const* columns, long long stride,
                     long long count, lpsd_poll_fn, void*, double)
{
    if (s->broken || s->finished)
        return LPSD_STREAM_STATE;
    if (count < 0 || stride < 1) {
        s->broken = true;
        return LPSD_CROSS_BAD_INPUT;
    }
    if (count > s->in.nx - s->fed) {
        s->broken = true;
        return LPSD_STREAM_OVERFED;
    }
    for (int c = 0; c < s->in.channels; ++c) {
        double* d = s->data + c * s->in.nx + s->fed;
        for (long long i = 0; i < count; ++i)
            d[i] = columns[c][i * stride];
    }
    s->fed += count;
    return LPSD_CROSS_OK;
}

long long lpsd_stream_fed(const lpsd_stream* s) { return s->fed; }

double lpsd_stream_done(const lpsd_stream* s)
{
    return s->in.nx > 0 ? 0.5 * static_cast<double>(s->fed) / static_cast<double>(s->in.nx) : 0.0;
}

int lpsd_stream_finish(lpsd_stream* s, lpsd_poll_fn poll, void* context, double poll_seconds,
                       lpsd_cross_output* out, int* failed)
{
    *failed = -1;
    if (s->broken || s->finished)
        return LPSD_STREAM_STATE;
    if (s->fed != s->in.nx) {
        s->broken = true;
        return LPSD_STREAM_SHORT;
    }
    lpsd_cross_input ci = lpsd_stream_view(&s->in);
    ci.x = s->data;
    const int status = lpsd_cross_run(&ci, &s->alloc, poll, context, poll_seconds, out, failed);
    s->finished = true;
    return status;
}

void lpsd_stream_destroy(lpsd_stream* s)
{
    if (!s)
        return;
    if (s->m)
        s->alloc.put(s->m);
    if (s->L)
        s->alloc.put(s->L);
    if (s->data)
        s->alloc.put(s->data);
    delete s;
}
