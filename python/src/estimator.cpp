// The estimator for Python: the in-memory cross run (the estimator fed
// once from the caller's arrays) and the stream handle, both polled for
// Ctrl-C and progress, and the dictionary of their spectra.
#include "lpsd/lpsd_calibration.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_progress.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_stretch.h"
#include "lpsd/lpsd_tables.h"
#include "system/system_resources.h"
#include "windows/window.h"
#include "arrays.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

using kovrel_python::busy_claim;
using kovrel_python::check_memory;
using kovrel_python::engine_array;
using kovrel_python::new_real;
using kovrel_python::real_array;

namespace {

// How often a running engine asks for Ctrl-C and shows progress.
constexpr double poll_seconds = 0.1;

// What the poll keeps between calls; it runs on the calling thread, which
// takes the interpreter's lock for the signal check and the progress line.
// `progress` is None or a callable taking the line's text, with the
// attributes `name` (what the line names) and `in_place` (a terminal's
// line, rewritten, rather than a line at a time).
struct poll_state {
    std::chrono::steady_clock::time_point start;
    py::object progress;
    std::string name;
    lpsd_progress_clock clock;
    bool raised = false;  // a Python exception is pending
};

poll_state poll_for(py::object progress)
{
    poll_state s;
    s.start = std::chrono::steady_clock::now();
    s.progress = progress;
    if (!progress.is_none()) {
        s.name = py::str(progress.attr("name"));
        s.clock.mode = progress.attr("in_place").cast<bool>() ? LPSD_PROGRESS_IN_PLACE
                                                              : LPSD_PROGRESS_LINES;
    }
    return s;
}

int poll_python(void* context, double done)
{
    poll_state* s = static_cast<poll_state*>(context);
    if (s->raised)
        return 1;
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) {
        s->raised = true;
        return 1;
    }
    if (s->progress.is_none())
        return 0;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s->start).count();
    char line[200];
    if (!lpsd_progress_line(&s->clock, s->name.c_str(), t, done, line, sizeof line))
        return 0;
    try {
        s->progress(std::string(line));
    } catch (py::error_already_set& e) {
        e.restore();
        s->raised = true;
        return 1;
    }
    return 0;
}

// The channels' data, each 1-D of nx samples as engine_array makes it (the
// layer has converted and checked them; they are checked again here, since
// the engine reads nx samples from each). `kept` holds the arrays the
// pointers point into.
std::vector<const double*> channel_pointers(const py::list& channels, long long* nx,
                                            std::vector<real_array>* kept)
{
    std::vector<const double*> ptr;
    *nx = -1;
    for (py::handle h : channels) {
        real_array a = engine_array(h, "a channel");
        if (a.ndim() != 1)
            throw py::value_error("channels must be 1-D arrays");
        if (*nx >= 0 && a.shape(0) != *nx)
            throw py::value_error("channels must have the same number of samples");
        *nx = a.shape(0);
        ptr.push_back(a.data());
        kept->push_back(std::move(a));
    }
    if (ptr.empty())
        throw py::value_error("no channels");
    return ptr;
}

// Every m finite and every L a segment length the engine takes: up to
// 2^31-1 for the in-memory driver, up to 2^53 for the stream (`wide`).
void check_segments(const double* m, const double* L, py::ssize_t nf, bool wide)
{
    for (py::ssize_t j = 0; j < nf; ++j) {
        char text[200];
        if (!std::isfinite(m[j])) {
            std::snprintf(text, sizeof text, "m[%zd] is not finite", static_cast<size_t>(j));
            raise_kovrel("kovrel:lpsd:plan", text);
        }
    }
    lpsd_status_detail naming;
    naming.label = "L";
    naming.first = 0;
    naming.brackets = true;
    char text[200];
    if (lpsd_check_segment_lengths(L, nf, wide ? LPSD_SEGMENT_MAX : LPSD_IN_MEMORY_SEGMENT_MAX,
                                   &naming, text, sizeof text) >= 0)
        raise_kovrel("kovrel:lpsd:plan", text + 4);
}

// The options both drivers take, checked as the engines need them; the
// window request of `name` and `level` as kovrel_cpsd_core reads a window
// structure, and the number of result cells per array.
struct engine_options {
    window_request req;
    py::ssize_t nf;
    long long cells;
};

engine_options check_options(long long C, double fs, const real_array& m_arr,
                             const real_array& L_arr, const std::string& name, double level,
                             double olap, int order, int average, bool all_pairs, bool wide)
{
    if (C > LPSD_MAX_CHANNELS)
        raise_kovrel("kovrel:lpsd:data",
                     "at most " + std::to_string(LPSD_MAX_CHANNELS) + " channels");
    if (m_arr.ndim() != 1 || L_arr.ndim() != 1 || m_arr.shape(0) != L_arr.shape(0))
        throw py::value_error("m and L must be 1-D arrays of one value per frequency");
    const py::ssize_t nf = m_arr.shape(0);
    if (nf > INT_MAX)
        raise_kovrel("kovrel:lpsd:plan", "too many frequencies");
    check_segments(m_arr.data(), L_arr.data(), nf, wide);
    if (!(fs > 0) || !std::isfinite(fs))
        raise_kovrel("kovrel:lpsd:fs", "the sampling rate fs must be a positive finite number");
    if (!(olap >= 0 && olap < 1))
        raise_kovrel("kovrel:lpsd:olap", "olap must lie in [0, 1)");
    if (order < LPSD_DETREND_NONE || order > LPSD_DETREND_MAX)
        raise_kovrel("kovrel:lpsd:order", "order must be -1, 0, 1 or 2");
    if (average != LPSD_AVERAGE_MEAN && average != LPSD_AVERAGE_MEDIAN)
        raise_kovrel("kovrel:lpsd:average", "average must be mean or median");
    const window_request req = window_request_for_name(name.c_str(), level);
    if (name.find('\0') != std::string::npos || req.kind == WINDOW_NAME_UNKNOWN || set_window_cause(req.request, req.level) != SET_WINDOW_OK)
        raise_kovrel("kovrel:lpsd:window", "the plan's window selects no window");
    const long long cells = all_pairs ? C * C * nf : C * nf;
    if (cells > INT_MAX)
        raise_kovrel("kovrel:lpsd:data",
                     "too many channels for every pair: C x C x frequencies exceeds 2^31-1");
    // Results: real and imaginary parts apart (the engine's layout) and the
    // arrays made from them, 22 arrays of `cells` at most.
    check_memory(22.0 * sizeof(double) * static_cast<double>(cells), "the results");
    return {req, nf, cells};
}

// The plan's segment geometry handed over (n, hop and navg, all three or
// none): the engine holds it to the rule of L and olap and runs it as it
// is. Each is a 1-D array of nf whole numbers, integers or the plan's
// float64 columns, which convert only when whole (lpsd_whole_count): a
// truncated 2.5 could let an edited plan through.
struct plan_geometry {
    std::vector<long long> n, hop, K;
    bool given = false;
};

void whole_counts(py::handle h, const char* what, py::ssize_t nf, std::vector<long long>* out)
{
    const py::array a = py::array::ensure(h);
    if (!a)
        throw py::type_error(std::string(what) + " must be an array of whole numbers");
    const char kind = a.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(std::string(what) + " must be an array of whole numbers (got " +
                             std::string(py::str(a.dtype())) + ")");
    if (a.ndim() != 1 || a.shape(0) != nf)
        throw py::value_error(std::string(what) + " must be a 1-D array of one value per "
                              "frequency (" + std::to_string(nf) + ")");
    out->assign(static_cast<size_t>(nf), 0);
    char text[200];
    if (kind == 'f') {
        const auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!d)
            throw py::error_already_set();
        for (py::ssize_t j = 0; j < nf; ++j) {
            if (lpsd_whole_count(d.data()[j], &(*out)[j]))
                continue;
            std::snprintf(text, sizeof text, "%s[%zd] = %g is not a whole number from 0 to 2^53",
                          what, static_cast<size_t>(j), d.data()[j]);
            raise_kovrel("kovrel:lpsd:plan", text);
        }
        return;
    }
    // Unsigned values past 2^63 wrap to negative ones, which are refused.
    const auto v = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!v)
        throw py::error_already_set();
    for (py::ssize_t j = 0; j < nf; ++j) {
        const long long x = v.data()[j];
        if (x >= 0 && x <= LPSD_SEGMENT_MAX) {
            (*out)[j] = x;
            continue;
        }
        std::snprintf(text, sizeof text, "%s[%zd] = %lld is not a whole number from 0 to 2^53",
                      what, static_cast<size_t>(j), x);
        raise_kovrel("kovrel:lpsd:plan", text);
    }
}

plan_geometry geometry_arg(py::handle n, py::handle hop, py::handle navg, py::ssize_t nf)
{
    plan_geometry g;
    const int given = (n.is_none() ? 0 : 1) + (hop.is_none() ? 0 : 1) + (navg.is_none() ? 0 : 1);
    if (given == 0)
        return g;
    if (given != 3)
        throw py::value_error("n, hop and navg are the plan's segment geometry: give all three "
                              "or none");
    whole_counts(n, "n", nf, &g.n);
    whole_counts(hop, "hop", nf, &g.hop);
    whole_counts(navg, "navg", nf, &g.K);
    g.given = true;
    return g;
}

void use_geometry(const plan_geometry& g, lpsd_stream_input* in)
{
    if (!g.given)
        return;
    in->seg_n = g.n.data();
    in->seg_hop = g.hop.data();
    in->seg_K = g.K.data();
}

// What a driver fills: the per-frequency columns, then the averaged powers
// in the engine's layout.
struct engine_results {
    py::ssize_t nf;
    long long cells;
    bool all_pairs;
    real_array n, hop, K, keff, ws, ws2, enbw, sd;
    std::vector<double> S_re, S_im;
    lpsd_cross_output out;
};

void engine_results_init(engine_results* r, py::ssize_t nf, long long cells, bool all_pairs)
{
    r->nf = nf;
    r->cells = cells;
    r->all_pairs = all_pairs;
    real_array* cols[] = {&r->n, &r->hop, &r->K, &r->keff, &r->ws, &r->ws2, &r->enbw, &r->sd};
    for (real_array* c : cols)
        *c = new_real(nf);
    r->S_re.assign(static_cast<size_t>(cells), 0.0);
    r->S_im.assign(all_pairs ? static_cast<size_t>(cells) : 0, 0.0);
    r->out = {};
    r->out.n = r->n.mutable_data();
    r->out.hop = r->hop.mutable_data();
    r->out.K = r->K.mutable_data();
    r->out.keff = r->keff.mutable_data();
    r->out.ws = r->ws.mutable_data();
    r->out.ws2 = r->ws2.mutable_data();
    r->out.sd = r->sd.mutable_data();
    r->out.S_re = r->S_re.data();
    r->out.S_im = all_pairs ? r->S_im.data() : nullptr;
}

// Raises the engine's text of a driver's failure with Python's framing:
// Ctrl-C as KeyboardInterrupt, memory as MemoryError, the rest as
// KovrelError; a frequency is named by its index from 0. `L` gives the
// failing frequency's segment length, `longest` the longest segment the
// driver takes; `samples` and `channels` the record's, where known.
[[noreturn]] void raise_engine(int st, int failed, const double* L, long long longest,
                               long long samples = 0, int channels = 0)
{
    if (st == LPSD_STATUS_INTERRUPTED) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    lpsd_status_detail d;
    d.failed = failed;
    d.L = failed >= 0 ? L[failed] : 0.0;
    d.first = 0;
    d.longest = longest;
    d.samples = samples;
    d.channels = channels;
    char text[300];
    lpsd_status_text(st, &d, text, sizeof text);
    const char* body = std::strncmp(text, "### ", 4) == 0 ? text + 4 : text;
    if (st == LPSD_STATUS_NO_MEMORY || st == LPSD_STATUS_TOO_LARGE)
        raise_memory(body);
    raise_kovrel(LPSD_ENGINE_ERROR_ID, body);
}

// The scaling word of the options' table as the engine's LPSD_SCALING_*.
int scaling_of(const std::string& word)
{
    const bool nul = word.find('\0') != std::string::npos;
    const lpsd_option_value v = {LPSD_VALUE_TEXT, 0.0, word.c_str()};
    lpsd_option_setting set = {};
    char text[300] = "'scaling' must be a word";
    if (nul || lpsd_option_check(LPSD_OPTION_SCALING, &v, "scaling", &set, text, sizeof text) !=
                   LPSD_STATUS_OK)
        raise_kovrel(lpsd_option_table()[LPSD_OPTION_SCALING].identifier, text);
    return set.word;
}

// Refuses a scaling that a run of every pair has no spectrum for.
void check_pairs_scaling(bool all_pairs, int scaling)
{
    if (all_pairs && scaling == LPSD_SCALING_ASD)
        raise_kovrel(lpsd_option_table()[LPSD_OPTION_SCALING].identifier,
                     "'scaling' 'asd' applies to auto spectra; choose 'density' or 'spectrum'");
}

// The spectra of a run (`view` as the run's input) as the engine publishes
// them at `fs` in `scaling` (lpsd_spectra_form). Auto spectra: P, Pxx, ASD
// and sd_est are (C, nf); every pair: (C, C, nf), P, Pxx and H complex,
// [a, b] the average of X_a conj(X_b), with coh, coh_sd, H (from a to b),
// H_sd, sd_est (of |P| or |Pxx|, as the scaling says) and H_sd_mag (of |H|).
py::dict result_dict(const lpsd_cross_input& view, engine_results& r, double fs, int scaling,
                     long long bad)
{
    const int C = view.channels;
    const py::ssize_t nf = r.nf;
    const long long cells = r.cells;
    const bool all_pairs = r.all_pairs;
    std::vector<double>& S_re = r.S_re;
    std::vector<double>& S_im = r.S_im;
    std::vector<double> Pxx_re(static_cast<size_t>(cells)), Pxx_im(all_pairs ? cells : 0),
        coh(all_pairs ? cells : 0), coh_sd(all_pairs ? cells : 0), H_re(all_pairs ? cells : 0),
        H_im(all_pairs ? cells : 0), H_sd(all_pairs ? cells : 0),
        sd_est(static_cast<size_t>(cells)), asd(all_pairs ? 0 : cells),
        H_sd_mag(all_pairs ? cells : 0);
    lpsd_spectra res = {};
    res.enbw = r.enbw.mutable_data();
    res.P_re = S_re.data();
    res.Pxx_re = Pxx_re.data();
    res.sd = sd_est.data();
    if (all_pairs) {
        res.P_im = S_im.data();
        res.Pxx_im = Pxx_im.data();
        res.coh = coh.data();
        res.coh_sd = coh_sd.data();
        res.H_re = H_re.data();
        res.H_im = H_im.data();
        res.H_sd = H_sd.data();
        res.H_sd_mag = H_sd_mag.data();
    } else {
        res.asd = asd.data();
    }
    // The scaling was checked before the run.
    lpsd_spectra_form(&view, &r.out, fs, scaling, &res);

    py::dict d;
    d["n"] = r.n;
    d["hop"] = r.hop;
    d["K"] = r.K;
    d["Keff"] = r.keff;
    d["ws"] = r.ws;
    d["ws2"] = r.ws2;
    d["enbw"] = r.enbw;
    d["sd"] = r.sd;
    d["nonfinite"] = bad;
    if (!all_pairs) {
        const std::vector<double>* from[] = {&S_re, &Pxx_re, &asd, &sd_est};
        const char* const names[] = {"P", "Pxx", "ASD", "sd_est"};
        for (int k = 0; k < 4; ++k) {
            real_array a = real_array(std::vector<py::ssize_t>{C, nf});
            // No frequencies: empty vectors, whose data may be null.
            if (cells > 0)
                std::memcpy(a.mutable_data(), from[k]->data(), sizeof(double) * cells);
            d[names[k]] = a;
        }
        return d;
    }
    // The engine's element (j, a, b) sits at j + nf (a + C b); the arrays
    // here are [a, b, j].
    using complex_array = py::array_t<std::complex<double>, py::array::c_style>;
    const std::vector<py::ssize_t> shape = {C, C, nf};
    complex_array P(shape), Pxx(shape), H(shape);
    real_array coh_a(shape), coh_sd_a(shape), H_sd_a(shape), sd_a(shape), H_sd_mag_a(shape);
    std::complex<double>* p = P.mutable_data();
    std::complex<double>* pxx = Pxx.mutable_data();
    std::complex<double>* h = H.mutable_data();
    double* c = coh_a.mutable_data();
    double* cs = coh_sd_a.mutable_data();
    double* hs = H_sd_a.mutable_data();
    double* es = sd_a.mutable_data();
    double* hm = H_sd_mag_a.mutable_data();
    for (int a = 0; a < C; ++a)
        for (int b = 0; b < C; ++b)
            for (py::ssize_t j = 0; j < nf; ++j) {
                const long long e = j + nf * (a + static_cast<long long>(C) * b);
                const long long o = (static_cast<long long>(a) * C + b) * nf + j;
                p[o] = {S_re[e], S_im[e]};
                pxx[o] = {Pxx_re[e], Pxx_im[e]};
                h[o] = {H_re[e], H_im[e]};
                c[o] = coh[e];
                cs[o] = coh_sd[e];
                hs[o] = H_sd[e];
                es[o] = sd_est[e];
                hm[o] = H_sd_mag[e];
            }
    d["P"] = P;
    d["Pxx"] = Pxx;
    d["coh"] = coh_a;
    d["coh_sd"] = coh_sd_a;
    d["H"] = H;
    d["H_sd"] = H_sd_a;
    d["sd_est"] = sd_a;
    d["H_sd_mag"] = H_sd_mag_a;
    return d;
}

// The engines' input for checked options, at a sampling rate of 1 (the
// spectra are formed at fs afterwards, lpsd_spectra_form).
lpsd_stream_input engine_input(const engine_options& o, const double* m, const double* L,
                               long long nx, int channels, double olap, int order, int average,
                               bool all_pairs, int threads)
{
    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = channels;
    in.m = m;
    in.L = L;
    in.nf = static_cast<int>(o.nf);
    in.fs = 1.0;
    in.request = o.req.request;
    in.level = o.req.level;
    in.olap = olap;
    in.order = order;
    in.average = average;
    in.all_pairs = all_pairs ? 1 : 0;
    in.threads = threads;
    return in;
}

// The cross-spectral engine over `channels` on the frequencies of bin
// numbers m and segment lengths L, its spectra published at `fs` in
// `scaling` (result_dict), with the window of `name` and `level`: the
// estimator fed once, reading the channels in place.
py::dict cross(const py::list& channels, double fs, py::handle m, py::handle L,
               const std::string& name, double level, double olap, int order, int average,
               bool all_pairs, int threads, py::object progress, const std::string& scaling,
               py::handle n, py::handle hop, py::handle navg, int gaps, double kmin)
{
    const int sc = scaling_of(scaling);
    check_pairs_scaling(all_pairs, sc);
    long long nx = 0;
    std::vector<real_array> kept;
    std::vector<const double*> ptr = channel_pointers(channels, &nx, &kept);
    const real_array m_arr = engine_array(m, "m");
    const real_array L_arr = engine_array(L, "L");
    const int C = static_cast<int>(ptr.size());
    if (nx > INT_MAX)
        raise_kovrel("kovrel:lpsd:data",
                     "the data have more than 2147483647 samples per channel");
    const engine_options o = check_options(static_cast<long long>(ptr.size()), fs, m_arr, L_arr,
                                           name, level, olap, order, average, all_pairs, false);

    const plan_geometry geometry = geometry_arg(n, hop, navg, o.nf);
    lpsd_stream_input si = engine_input(o, m_arr.data(), L_arr.data(), nx, C, olap, order,
                                        average, all_pairs, threads);
    si.gaps = gaps;
    si.gap_kmin = kmin;
    use_geometry(geometry, &si);
    engine_results r;
    engine_results_init(&r, o.nf, o.cells, all_pairs);

    long long bad = 0;
    for (const double* p : ptr)
        bad += lpsd_count_nonfinite(p, nx);
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    poll_state state = poll_for(progress);
    int failed = -1;
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = lpsd_stream_whole(&si, ptr.data(), &alloc, poll_python, &state, poll_seconds, &r.out,
                               &failed);
    }
    if (state.raised)
        throw py::error_already_set();
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, si.L, LPSD_IN_MEMORY_SEGMENT_MAX);
    return result_dict(lpsd_stream_view(&si), r, fs, sc, bad);
}

// ---- streams --------------------------------------------------------------

// A streaming run of the cross-spectral engine: the record arrives in
// blocks (stream_feed), the results come at the end (stream_finish). The
// handle keeps the poll's clock from its creation, so progress and the
// time left cover the reading of the record as well as the work. `busy`
// as busy_claim says.
struct stream_handle {
    lpsd_stream* s = nullptr;
    lpsd_stream_input in{};
    std::vector<double> m, L;  // what in.m and in.L point to
    plan_geometry geometry;    // what in.seg_n, seg_hop and seg_K point to
    long long nonfinite = 0;
    poll_state poll{};
    bool busy = false;
    bool finished = false;
    stream_handle() = default;
    stream_handle(const stream_handle&) = delete;
    stream_handle& operator=(const stream_handle&) = delete;
    ~stream_handle() { lpsd_stream_destroy(s); }
};

struct stream_claim : busy_claim {
    explicit stream_claim(stream_handle* h)
        : busy_claim(&h->busy, "stream", "feed a stream from one thread at a time")
    {
    }
};

std::unique_ptr<stream_handle> stream_create(long long nx, long long channels, double fs,
                                             py::handle m, py::handle L,
                                             const std::string& name, double level, double olap,
                                             int order, int average, bool all_pairs, int threads,
                                             py::object progress, long long buffer,
                                             py::handle n, py::handle hop, py::handle navg,
                                             int gaps, double kmin)
{
    const real_array m_arr = engine_array(m, "m");
    const real_array L_arr = engine_array(L, "L");
    if (nx < 1 || nx > LPSD_STREAM_MAX_N)
        raise_kovrel("kovrel:lpsd:data", "a record holds 1 to 2^53 samples per channel");
    if (channels < 1)
        raise_kovrel("kovrel:lpsd:data", "a record holds at least one channel");
    const engine_options o = check_options(channels, fs, m_arr, L_arr, name, level, olap, order,
                                           average, all_pairs, true);
    auto h = std::make_unique<stream_handle>();
    h->m.assign(m_arr.data(), m_arr.data() + o.nf);
    h->L.assign(L_arr.data(), L_arr.data() + o.nf);
    lpsd_stream_input& in = h->in;
    in = engine_input(o, h->m.data(), h->L.data(), nx, static_cast<int>(channels), olap, order,
                      average, all_pairs, threads);
    in.gaps = gaps;
    in.gap_kmin = kmin;
    h->geometry = geometry_arg(n, hop, navg, o.nf);
    use_geometry(h->geometry, &in);
    if (buffer < 0)
        throw py::value_error("buffer must be 0 (the engine's default) or positive");
    in.buffer = buffer;
    check_memory(static_cast<double>(lpsd_stream_footprint(&in)), "the stream");
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    int failed = -1;
    const int st = lpsd_stream_create(&in, &alloc, &h->s, &failed);
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, in.L, LPSD_STREAM_MAX_N, nx, static_cast<int>(channels));
    h->poll = poll_for(progress);
    return h;
}

// Non-finite samples among count samples of `channels` columns, sample i of
// column c at col[c][i * stride].
long long count_nonfinite(const double* const* col, int channels, long long stride,
                          long long count)
{
    long long bad = 0;
    for (int c = 0; c < channels; ++c) {
        if (stride == 1) {
            bad += lpsd_count_nonfinite(col[c], count);
            continue;
        }
        const double* v = col[c];
        for (long long i = 0; i < count; ++i)
            bad += std::isfinite(v[i * stride]) ? 0 : 1;
    }
    return bad;
}

// The next block of the record: a 2-D float64 array with time along
// `time_axis` and the stream's channels along the other axis, in any
// layout of positive strides (a memory map's slice is read in place).
// A block's channels as the engine reads them: a 2-D float64 array with
// time along `time_axis` and C channels along the other axis, in any
// layout of positive strides; `left` samples of the record still to come.
// Its count of samples, its stride and the channels' first samples.
long long block_columns(const py::array& block, int time_axis, int C, long long left,
                        long long fed, long long nx, long long* stride,
                        std::vector<const double*>* col)
{
    if (!py::isinstance<py::array_t<double>>(block) || block.ndim() != 2 ||
        (time_axis != 0 && time_axis != 1))
        throw py::type_error("a block is a 2-D float64 array with time along axis 0 or 1");
    const long long count = block.shape(time_axis);
    if (block.shape(1 - time_axis) != C) {
        char text[160];
        std::snprintf(text, sizeof text, "a block of this stream holds %d channels (got %lld)",
                      C, static_cast<long long>(block.shape(1 - time_axis)));
        raise_kovrel("kovrel:lpsd:data", text);
    }
    if (count == 0)
        return 0;
    const py::ssize_t size = sizeof(double);
    const py::ssize_t st_t = block.strides(time_axis), st_c = block.strides(1 - time_axis);
    if ((count > 1 && (st_t <= 0 || st_t % size != 0)) ||
        (C > 1 && (st_c < 0 || st_c % size != 0)))
        throw py::value_error("a block's strides must be positive multiples of 8 bytes");
    if (count > left) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the record has %lld samples; %lld more after %lld is too many", nx, count,
                      fed);
        raise_kovrel("kovrel:lpsd:data", text);
    }
    const double* base = static_cast<const double*>(block.data());
    if (reinterpret_cast<std::uintptr_t>(base) % alignof(double) != 0)
        throw py::value_error("a block's samples must be aligned to 8 bytes");
    *stride = count > 1 ? st_t / size : 1;
    col->assign(static_cast<size_t>(C), nullptr);
    for (int c = 0; c < C; ++c)
        (*col)[c] = base + static_cast<long long>(c) * (st_c / size);
    return count;
}

void stream_feed(stream_handle& h, const py::array& block, int time_axis)
{
    stream_claim claim(&h);
    if (!h.s || h.finished)
        raise_kovrel("kovrel:lpsd:stream", "the stream has finished");
    const int C = h.in.channels;
    long long stride = 1;
    std::vector<const double*> col;
    const long long fed = lpsd_stream_fed(h.s);
    const long long count =
        block_columns(block, time_axis, C, h.in.nx - fed, fed, h.in.nx, &stride, &col);
    if (count == 0)
        return;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        h.nonfinite += count_nonfinite(col.data(), C, stride, count);
        status = lpsd_stream_feed(h.s, col.data(), stride, count, poll_python, &h.poll,
                                  poll_seconds);
    }
    if (h.poll.raised)
        throw py::error_already_set();
    if (status != LPSD_STATUS_OK)
        raise_engine(status, -1, h.in.L, LPSD_STREAM_MAX_N);
    // Progress between blocks too: a block may end before the first poll.
    if (poll_python(&h.poll, lpsd_stream_done(h.s)) != 0)
        throw py::error_already_set();
}

// The rest of the work once the whole record is in, and the results as
// `cross` gives them. The stream's memory is given back.
py::dict stream_finish(stream_handle& h, double fs, const std::string& scaling)
{
    stream_claim claim(&h);
    if (!h.s || h.finished)
        raise_kovrel("kovrel:lpsd:stream", "the stream has finished");
    if (!(fs > 0) || !std::isfinite(fs))
        raise_kovrel("kovrel:lpsd:fs", "the sampling rate fs must be a positive finite number");
    const int sc = scaling_of(scaling);
    check_pairs_scaling(h.in.all_pairs != 0, sc);
    const long long fed = lpsd_stream_fed(h.s);
    if (fed != h.in.nx) {
        char text[200];
        std::snprintf(text, sizeof text, "the record has %lld samples; only %lld were given",
                      h.in.nx, fed);
        raise_kovrel("kovrel:lpsd:data", text);
    }
    const long long cells = h.in.all_pairs ? static_cast<long long>(h.in.channels) *
                                                 h.in.channels * h.in.nf
                                           : static_cast<long long>(h.in.channels) * h.in.nf;
    engine_results r;
    engine_results_init(&r, h.in.nf, cells, h.in.all_pairs != 0);
    int failed = -1;
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = lpsd_stream_finish(h.s, poll_python, &h.poll, poll_seconds, &r.out, &failed);
    }
    h.finished = true;
    lpsd_stream_destroy(h.s);
    h.s = nullptr;
    if (h.poll.raised)
        throw py::error_already_set();
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, h.in.L, LPSD_STREAM_MAX_N);
    return result_dict(lpsd_stream_view(&h.in), r, fs, sc, h.nonfinite);
}

// Gives the stream's memory back now (a stream dropped unfinished).
void stream_close(stream_handle& h)
{
    stream_claim claim(&h);
    lpsd_stream_destroy(h.s);
    h.s = nullptr;
    h.finished = true;
}


// ---- stretches --------------------------------------------------------------

// Spectra over time: the record fed in blocks, each whole stretch run alone
// on the plan made for the stretch, its published spectra kept as they are
// formed (stretch k's block of every array at k times its size).
struct stretch_handle {
    lpsd_stretcher* s = nullptr;
    lpsd_stretch_input in{};
    lpsd_cross_input view{};
    std::vector<double> m, L;
    plan_geometry geometry;
    long long count = 0;
    long long cells = 0;
    int scaling = 0;
    double fs = 1.0;
    bool formed = true;
    std::vector<double> start, K, keff, sd, enbw, P_re, P_im, Pxx_re, Pxx_im, asd, sd_est, coh,
        coh_sd, H_re, H_im, H_sd, H_sd_mag;
    lpsd_stretch_rows rows{};
    long long nonfinite = 0;
    poll_state poll{};
    bool busy = false;
    bool finished = false;
    stretch_handle() = default;
    stretch_handle(const stretch_handle&) = delete;
    stretch_handle& operator=(const stretch_handle&) = delete;
    ~stretch_handle() { lpsd_stretcher_destroy(s); }
};

struct stretch_claim : busy_claim {
    explicit stretch_claim(stretch_handle* h)
        : busy_claim(&h->busy, "spectrogram", "feed a spectrogram from one thread at a time")
    {
    }
};

int stretch_sink(void* context, long long k, long long start, const lpsd_cross_output* out)
{
    stretch_handle* h = static_cast<stretch_handle*>(context);
    h->formed = lpsd_stretch_form(&h->view, out, h->fs, h->scaling, k, start, &h->rows) &&
                h->formed;
    return 0;
}

// The layout of stretches of `stretch` seconds every `step` seconds (None:
// the stretch) over N samples at fs, refused in the engine's words.
py::dict stretch_layout(double stretch, py::object step, double fs, long long N)
{
    lpsd_stretch_layout lay{};
    char text[400];
    const bool has_step = !step.is_none();
    if (has_step && !py::isinstance<py::float_>(step) && !py::isinstance<py::int_>(step))
        throw py::type_error("step must be a number of seconds or None");
    const double T = has_step ? step.cast<double>() : 0.0;
    if (lpsd_stretch_layout_of(stretch, has_step, T, fs, N, "stretch", "step", &lay, text,
                               sizeof text) != LPSD_STATUS_OK)
        raise_kovrel(has_step && std::strncmp(text, "step", 4) == 0 ? "kovrel:lpsd:step"
                                                                     : "kovrel:lpsd:stretch",
                     text);
    py::dict d;
    d["stretch"] = lay.stretch;
    d["step"] = lay.step;
    d["count"] = lay.count;
    d["dropped"] = lay.dropped;
    return d;
}

// The refusal of a stretch for which the plan refused: its text, framed.
void stretch_plan_refusal(double stretch, long long samples, const std::string& why)
{
    char text[1400];
    lpsd_stretch_plan_refusal("stretch", stretch, samples, why.c_str(), text, sizeof text);
    raise_kovrel("kovrel:lpsd:stretch", text);
}

std::unique_ptr<stretch_handle> stretch_create(long long record, long long stretch,
                                               long long step, long long channels, double fs,
                                               py::handle m, py::handle L,
                                               const std::string& name, double level,
                                               double olap, int order, int average,
                                               bool all_pairs, int threads, py::object progress,
                                               const std::string& scaling, long long buffer,
                                               py::handle n, py::handle hop, py::handle navg,
                                               int gaps, double kmin)
{
    const real_array m_arr = engine_array(m, "m");
    const real_array L_arr = engine_array(L, "L");
    if (record < 1 || record > LPSD_STREAM_MAX_N)
        raise_kovrel("kovrel:lpsd:data", "a record holds 1 to 2^53 samples per channel");
    if (stretch < 1 || stretch > record || step < 1)
        raise_kovrel("kovrel:lpsd:stretch",
                     "a stretch holds 1 to the record's samples, the step at least 1");
    if (channels < 1)
        raise_kovrel("kovrel:lpsd:data", "a record holds at least one channel");
    if (!(fs > 0) || !std::isfinite(fs))
        raise_kovrel("kovrel:lpsd:fs", "the sampling rate fs must be a positive finite number");
    const int sc = scaling_of(scaling);
    check_pairs_scaling(all_pairs, sc);
    const engine_options o = check_options(channels, fs, m_arr, L_arr, name, level, olap, order,
                                           average, all_pairs, true);
    auto h = std::make_unique<stretch_handle>();
    h->m.assign(m_arr.data(), m_arr.data() + o.nf);
    h->L.assign(L_arr.data(), L_arr.data() + o.nf);
    h->in.stream = engine_input(o, h->m.data(), h->L.data(), stretch, static_cast<int>(channels),
                                olap, order, average, all_pairs, threads);
    h->geometry = geometry_arg(n, hop, navg, o.nf);
    use_geometry(h->geometry, &h->in.stream);
    h->in.stream.gaps = gaps;
    h->in.stream.gap_kmin = kmin;
    if (buffer < 0)
        throw py::value_error("buffer must be 0 (the engine's default) or positive");
    h->in.stream.buffer = buffer;
    h->in.record = record;
    h->in.step = step;
    h->in.sink = stretch_sink;
    h->in.sink_context = h.get();
    h->view = lpsd_stream_view(&h->in.stream);
    h->count = (record - stretch) / step + 1;
    h->cells = o.cells;
    h->scaling = sc;
    h->fs = fs;
    // The stacked results: 13 arrays of cells (the pairs' every array), 5 of
    // nf, per stretch; and the stream of one stretch.
    const double per = (all_pairs ? 13.0 : 6.0) * static_cast<double>(o.cells) + 5.0 * o.nf;
    check_memory(8.0 * per * static_cast<double>(h->count) +
                     static_cast<double>(lpsd_stretcher_footprint(&h->in)),
                 "the spectrogram");
    const size_t nfk = static_cast<size_t>(o.nf * h->count);
    const size_t ck = static_cast<size_t>(o.cells * h->count);
    h->start.assign(static_cast<size_t>(h->count), 0.0);
    for (std::vector<double>* v : {&h->K, &h->keff, &h->sd, &h->enbw})
        v->assign(std::max<size_t>(1, nfk), 0.0);
    for (std::vector<double>* v : {&h->P_re, &h->Pxx_re, &h->sd_est})
        v->assign(std::max<size_t>(1, ck), 0.0);
    if (all_pairs) {
        for (std::vector<double>* v : {&h->P_im, &h->Pxx_im, &h->coh, &h->coh_sd, &h->H_re,
                                       &h->H_im, &h->H_sd, &h->H_sd_mag})
            v->assign(std::max<size_t>(1, ck), 0.0);
    } else {
        h->asd.assign(std::max<size_t>(1, ck), 0.0);
    }
    auto ptr = [](std::vector<double>& v) { return v.empty() ? nullptr : v.data(); };
    lpsd_spectra& r = h->rows.spectra;
    r.enbw = ptr(h->enbw);
    r.P_re = ptr(h->P_re);
    r.P_im = ptr(h->P_im);
    r.Pxx_re = ptr(h->Pxx_re);
    r.Pxx_im = ptr(h->Pxx_im);
    r.asd = ptr(h->asd);
    r.sd = ptr(h->sd_est);
    r.coh = ptr(h->coh);
    r.coh_sd = ptr(h->coh_sd);
    r.H_re = ptr(h->H_re);
    r.H_im = ptr(h->H_im);
    r.H_sd = ptr(h->H_sd);
    r.H_sd_mag = ptr(h->H_sd_mag);
    h->rows.start = h->start.data();
    h->rows.K = ptr(h->K);
    h->rows.keff = ptr(h->keff);
    h->rows.sd = ptr(h->sd);
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    int failed = -1;
    const int st = lpsd_stretcher_create(&h->in, &alloc, &h->s, &failed);
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, h->in.stream.L, LPSD_STREAM_MAX_N, stretch,
                     static_cast<int>(channels));
    h->poll = poll_for(progress);
    return h;
}

void stretch_feed(stretch_handle& h, const py::array& block, int time_axis)
{
    stretch_claim claim(&h);
    if (!h.s || h.finished)
        raise_kovrel("kovrel:lpsd:stream", "the spectrogram has finished");
    const int C = h.in.stream.channels;
    long long stride = 1;
    std::vector<const double*> col;
    const long long fed = lpsd_stretcher_fed(h.s);
    const long long count =
        block_columns(block, time_axis, C, h.in.record - fed, fed, h.in.record, &stride, &col);
    if (count == 0)
        return;
    int status = 0;
    int failed = -1;
    {
        py::gil_scoped_release unlocked;
        h.nonfinite += count_nonfinite(col.data(), C, stride, count);
        status = lpsd_stretcher_feed(h.s, col.data(), stride, count, poll_python, &h.poll,
                                     poll_seconds, &failed);
    }
    if (h.poll.raised)
        throw py::error_already_set();
    if (status != LPSD_STATUS_OK)
        raise_engine(status, failed, h.in.stream.L, LPSD_STREAM_MAX_N);
    const double done = static_cast<double>(lpsd_stretcher_done(h.s)) /
                        static_cast<double>(h.count);
    if (poll_python(&h.poll, done) != 0)
        throw py::error_already_set();
}

// The stacked results once the whole record is in: start (count,), K, Keff,
// sd and enbw (count, nf); auto spectra P, Pxx, ASD, sd_est (count, C, nf);
// every pair (count, C, C, nf), [k, a, b] from X_a conj(X_b), with coh,
// coh_sd, H (from a to b), H_sd, sd_est and H_sd_mag.
py::dict stretch_finish(stretch_handle& h)
{
    stretch_claim claim(&h);
    if (!h.s || h.finished)
        raise_kovrel("kovrel:lpsd:stream", "the spectrogram has finished");
    const long long fed = lpsd_stretcher_fed(h.s);
    if (fed != h.in.record) {
        char text[200];
        std::snprintf(text, sizeof text, "the record has %lld samples; only %lld were given",
                      h.in.record, fed);
        raise_kovrel("kovrel:lpsd:data", text);
    }
    const int st = lpsd_stretcher_finish(h.s);
    h.finished = true;
    lpsd_stretcher_destroy(h.s);
    h.s = nullptr;
    if (st != LPSD_STATUS_OK)
        raise_engine(st, -1, h.in.stream.L, LPSD_STREAM_MAX_N);
    if (!h.formed)
        raise_kovrel("kovrel:lpsd:engine", "the stretches' spectra could not be formed");
    const py::ssize_t K = static_cast<py::ssize_t>(h.count);
    const py::ssize_t nf = h.in.stream.nf;
    const int C = h.in.stream.channels;
    py::dict d;
    auto copy = [](const std::vector<double>& v, std::vector<py::ssize_t> shape) {
        real_array a(shape);
        if (a.size() > 0)
            std::memcpy(a.mutable_data(), v.data(), sizeof(double) * a.size());
        return a;
    };
    d["start"] = copy(h.start, {K});
    d["K"] = copy(h.K, {K, nf});
    d["Keff"] = copy(h.keff, {K, nf});
    d["sd"] = copy(h.sd, {K, nf});
    d["enbw"] = copy(h.enbw, {K, nf});
    d["nonfinite"] = h.nonfinite;
    if (!h.in.stream.all_pairs) {
        d["P"] = copy(h.P_re, {K, C, nf});
        d["Pxx"] = copy(h.Pxx_re, {K, C, nf});
        d["ASD"] = copy(h.asd, {K, C, nf});
        d["sd_est"] = copy(h.sd_est, {K, C, nf});
        return d;
    }
    // The engine's element (j, a, b) of stretch k sits at k cells + j +
    // nf (a + C b); the arrays here are [k, a, b, j].
    using complex_array = py::array_t<std::complex<double>, py::array::c_style>;
    const std::vector<py::ssize_t> shape = {K, C, C, nf};
    complex_array P(shape), Pxx(shape), H(shape);
    real_array coh(shape), coh_sd(shape), H_sd(shape), sd(shape), H_sd_mag(shape);
    // The magnitudes the statistics over stretches take, as hypot forms
    // them in every front end.
    real_array P_abs(shape), Pxx_abs(shape), H_abs(shape);
    std::complex<double>* p = P.mutable_data();
    std::complex<double>* pxx = Pxx.mutable_data();
    std::complex<double>* hh = H.mutable_data();
    for (py::ssize_t k = 0; k < K; ++k)
        for (int a = 0; a < C; ++a)
            for (int b = 0; b < C; ++b)
                for (py::ssize_t j = 0; j < nf; ++j) {
                    const long long e = k * h.cells + j + nf * (a + static_cast<long long>(C) * b);
                    const long long o = ((k * C + a) * static_cast<long long>(C) + b) * nf + j;
                    p[o] = {h.P_re[e], h.P_im[e]};
                    pxx[o] = {h.Pxx_re[e], h.Pxx_im[e]};
                    hh[o] = {h.H_re[e], h.H_im[e]};
                    coh.mutable_data()[o] = h.coh[e];
                    coh_sd.mutable_data()[o] = h.coh_sd[e];
                    H_sd.mutable_data()[o] = h.H_sd[e];
                    sd.mutable_data()[o] = h.sd_est[e];
                    H_sd_mag.mutable_data()[o] = h.H_sd_mag[e];
                    P_abs.mutable_data()[o] = std::hypot(h.P_re[e], h.P_im[e]);
                    Pxx_abs.mutable_data()[o] = std::hypot(h.Pxx_re[e], h.Pxx_im[e]);
                    H_abs.mutable_data()[o] = std::hypot(h.H_re[e], h.H_im[e]);
                }
    d["P_abs"] = P_abs;
    d["Pxx_abs"] = Pxx_abs;
    d["H_abs"] = H_abs;
    d["P"] = P;
    d["Pxx"] = Pxx;
    d["coh"] = coh;
    d["coh_sd"] = coh_sd;
    d["H"] = H;
    d["H_sd"] = H_sd;
    d["sd_est"] = sd;
    d["H_sd_mag"] = H_sd_mag;
    return d;
}

void stretch_close(stretch_handle& h)
{
    stretch_claim claim(&h);
    lpsd_stretcher_destroy(h.s);
    h.s = nullptr;
    h.finished = true;
}

// Percentiles over the stretches (axis 0 of `values`) at q, (nq, ...) as
// the engine forms them.
real_array stretch_percentiles(py::handle values, py::handle q)
{
    const real_array v = engine_array(values, "values");
    const real_array qa = engine_array(q, "percentiles");
    if (v.ndim() < 1 || v.shape(0) < 1)
        throw py::value_error("percentiles need at least one stretch");
    if (qa.ndim() != 1 || qa.shape(0) < 1 || qa.shape(0) > LPSD_STRETCH_MAX_PERCENTILES)
        raise_kovrel("kovrel:lpsd:percentiles",
                     "percentiles must be a list of 1 to " +
                         std::to_string(LPSD_STRETCH_MAX_PERCENTILES) + " percentages");
    const long long count = v.shape(0);
    const long long width = count > 0 ? v.size() / count : 0;
    std::vector<py::ssize_t> shape = {qa.shape(0)};
    for (py::ssize_t a = 1; a < v.ndim(); ++a)
        shape.push_back(v.shape(a));
    real_array out(shape);
    std::vector<double> scratch(static_cast<size_t>(count));
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = lpsd_stretch_percentiles(v.data(), count, width, qa.data(),
                                      static_cast<int>(qa.shape(0)), out.mutable_data(),
                                      scratch.data());
    }
    if (!ok)
        raise_kovrel("kovrel:lpsd:percentiles", "percentiles must be percentages from 0 to 100");
    return out;
}

// The fraction of stretches above `level`, per column of `values`.
real_array stretch_above(py::handle values, double level)
{
    const real_array v = engine_array(values, "values");
    if (v.ndim() < 1 || v.shape(0) < 1)
        throw py::value_error("the fraction above a level needs at least one stretch");
    const long long count = v.shape(0);
    const long long width = v.size() / count;
    std::vector<py::ssize_t> shape;
    for (py::ssize_t a = 1; a < v.ndim(); ++a)
        shape.push_back(v.shape(a));
    real_array out(shape);
    lpsd_stretch_above(v.data(), count, width, level, out.mutable_data());
    return out;
}

// One channel's response for the engine, from the Python layer's tuple:
// ("none",), ("zpk", z, p, k, digital) or ("table", f, values); the
// arrays it points into are kept in `keep`.
lpsd_response response_of(py::handle h, std::vector<std::vector<double>>& keep)
{
    lpsd_response r = {};
    if (!py::isinstance<py::tuple>(h) || py::len(h) < 1 || !py::isinstance<py::str>(py::reinterpret_borrow<py::tuple>(h)[0]))
        throw py::type_error("a response must be a tuple ('none',), ('zpk', z, p, k, digital) or "
                             "('table', f, values)");
    const py::tuple t = py::reinterpret_borrow<py::tuple>(h);
    const std::string kind = t[0].cast<std::string>();
    const std::size_t want = kind == "zpk" ? 5 : kind == "table" ? 3 : kind == "none" ? 1 : 0;
    if (want == 0 || py::len(t) != want)
        throw py::type_error("a response must be a tuple ('none',), ('zpk', z, p, k, digital) or "
                             "('table', f, values)");
    if (kind == "zpk" && (!py::isinstance<py::float_>(t[3]) && !py::isinstance<py::int_>(t[3])))
        throw py::type_error("a response's gain k must be a real number");
    auto split = [&keep](py::handle a) {
        const auto v = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!v || v.ndim() != 1)
            throw py::type_error("### a response's zeros, poles and values must be 1-D arrays of numbers");
        std::vector<double> re(static_cast<size_t>(v.size())), im(static_cast<size_t>(v.size()));
        for (py::ssize_t i = 0; i < v.size(); ++i)
            re[i] = v.data()[i].real(), im[i] = v.data()[i].imag();
        keep.push_back(std::move(re));
        keep.push_back(std::move(im));
        return v.size();
    };
    if (kind == "zpk") {
        const int digital = PyObject_IsTrue(t[4].ptr());
        if (digital < 0)
            throw py::error_already_set();
        r.kind = digital ? LPSD_RESPONSE_ZPK_Z : LPSD_RESPONSE_ZPK_S;
        r.nz = split(t[1]);
        r.z_re = keep[keep.size() - 2].data();
        r.z_im = keep.back().data();
        r.np = split(t[2]);
        r.p_re = keep[keep.size() - 2].data();
        r.p_im = keep.back().data();
        r.k = t[3].cast<double>();
    } else if (kind == "table") {
        r.kind = LPSD_RESPONSE_TABLE;
        const long long nfreq = split(t[1]);
        r.t_f = keep[keep.size() - 2].data();
        r.nt = split(t[2]);
        r.t_re = keep[keep.size() - 2].data();
        r.t_im = keep.back().data();
        if (nfreq != r.nt)
            raise_kovrel("kovrel:lpsd:response",
                         "the response table needs one value per frequency");
        for (long long i = 0; i < nfreq; ++i)
            if (keep[keep.size() - 3][i] != 0.0)
                raise_kovrel("kovrel:lpsd:response",
                             "the response table's frequencies must be real");
    }
    return r;
}

// The spectra of R (a dictionary of result_dict) calibrated by the engine:
// `responses` one tuple per channel (response_of), `scale` the unit per
// count. A new dictionary; coherence and relative sds are R's own.
py::dict calibrate(py::dict R, py::array_t<double, py::array::c_style | py::array::forcecast> f,
                   double fs, const std::string& scaling_word, bool all_pairs, double scale,
                   py::list responses)
{
    const int scaling = scaling_of(scaling_word);
    const long long nf = f.size();
    const int C = static_cast<int>(responses.size());
    if (f.ndim() != 1)
        throw py::value_error("f must be 1-D");
    // R's arrays must be the run's: (C, nf), or (C, C, nf) with every pair.
    const char* const auto_names[] = {"P", "Pxx", "ASD", "sd_est"};
    const char* const pair_names[] = {"P", "Pxx", "H", "sd_est", "H_sd_mag"};
    const int count = all_pairs ? 5 : 4;
    for (int k = 0; k < count; ++k) {
        const char* name = all_pairs ? pair_names[k] : auto_names[k];
        if (!R.contains(name) || !py::isinstance<py::array>(R[name]))
            throw py::value_error(std::string("R has no array ") + name);
        const py::array a = py::reinterpret_borrow<py::array>(R[name]);
        const bool complex_kind = all_pairs && k < 3;
        const bool kind_ok = complex_kind ? a.dtype().is(py::dtype::of<std::complex<double>>())
                                          : a.dtype().is(py::dtype::of<double>());
        const bool shape_ok = all_pairs ? a.ndim() == 3 && a.shape(0) == C && a.shape(1) == C &&
                                              a.shape(2) == nf
                                        : a.ndim() == 2 && a.shape(0) == C && a.shape(1) == nf;
        if (!kind_ok || !shape_ok)
            throw py::value_error(std::string("R[") + name +
                                  "] is not of the run's kind and shape for these channels and "
                                  "frequencies");
    }
    std::vector<double> g_re(static_cast<size_t>(nf * C)), g_im(static_cast<size_t>(nf * C));
    for (int c = 0; c < C; ++c) {
        std::vector<std::vector<double>> keep;
        const lpsd_response r = response_of(responses[c], keep);
        char text[400];
        if (lpsd_response_gain(&r, scale, f.data(), nf, fs, g_re.data() + nf * c,
                               g_im.data() + nf * c, text, sizeof text) != LPSD_STATUS_OK)
            raise_kovrel("kovrel:lpsd:response", text + 4);
    }
    py::dict d;
    for (auto item : R)
        d[item.first] = item.second;
    auto real_copy = [](py::handle a) {
        py::array_t<double, py::array::c_style> in = py::reinterpret_borrow<py::array>(a);
        py::array_t<double, py::array::c_style> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
        if (in.size() > 0)
            std::memcpy(out.mutable_data(), in.data(), sizeof(double) * in.size());
        return out;
    };
    if (!all_pairs) {
        real_array P = real_copy(R["P"]), Pxx = real_copy(R["Pxx"]), asd = real_copy(R["ASD"]),
                   sd = real_copy(R["sd_est"]);
        for (int c = 0; c < C; ++c)
            lpsd_calibrate_auto(nf, g_re.data() + nf * c, g_im.data() + nf * c, scaling,
                                P.mutable_data() + nf * c, Pxx.mutable_data() + nf * c,
                                asd.mutable_data() + nf * c, sd.mutable_data() + nf * c);
        d["P"] = P;
        d["Pxx"] = Pxx;
        d["ASD"] = asd;
        d["sd_est"] = sd;
        return d;
    }
    using complex_array = py::array_t<std::complex<double>, py::array::c_style>;
    complex_array P = py::reinterpret_borrow<py::array>(R["P"]).attr("copy")();
    complex_array Pxx = py::reinterpret_borrow<py::array>(R["Pxx"]).attr("copy")();
    complex_array H = py::reinterpret_borrow<py::array>(R["H"]).attr("copy")();
    real_array sd = real_copy(R["sd_est"]), Hm = real_copy(R["H_sd_mag"]);
    std::vector<double> w[6];
    for (auto& v : w)
        v.resize(static_cast<size_t>(nf));
    for (int a = 0; a < C; ++a)
        for (int b = 0; b < C; ++b) {
            const long long o = (static_cast<long long>(a) * C + b) * nf;
            std::complex<double>* p = P.mutable_data() + o;
            std::complex<double>* q = Pxx.mutable_data() + o;
            std::complex<double>* h = H.mutable_data() + o;
            for (long long j = 0; j < nf; ++j) {
                w[0][j] = p[j].real(), w[1][j] = p[j].imag();
                w[2][j] = q[j].real(), w[3][j] = q[j].imag();
                w[4][j] = h[j].real(), w[5][j] = h[j].imag();
            }
            lpsd_calibrate_pair(nf, g_re.data() + nf * a, g_im.data() + nf * a,
                                g_re.data() + nf * b, g_im.data() + nf * b, a == b, w[0].data(),
                                w[1].data(), w[2].data(), w[3].data(), sd.mutable_data() + o,
                                w[4].data(), w[5].data(), Hm.mutable_data() + o);
            for (long long j = 0; j < nf; ++j) {
                p[j] = {w[0][j], w[1][j]};
                q[j] = {w[2][j], w[3][j]};
                h[j] = {w[4][j], w[5][j]};
            }
        }
    d["P"] = P;
    d["Pxx"] = Pxx;
    d["H"] = H;
    d["sd_est"] = sd;
    d["H_sd_mag"] = Hm;
    return d;
}

// |H| and its phase (radians) of a complex array, as the engine publishes
// them (lpsd_spectra_polar): two real arrays of its shape.
py::tuple polar(py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast> h)
{
    const std::vector<py::ssize_t> shape(h.shape(), h.shape() + h.ndim());
    real_array mag(shape), phase(shape);
    const py::ssize_t n = h.size();
    std::vector<double> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
    for (py::ssize_t k = 0; k < n; ++k)
        re[k] = h.data()[k].real(), im[k] = h.data()[k].imag();
    if (n > 0)
        lpsd_spectra_polar(n, re.data(), im.data(), mag.mutable_data(), phase.mutable_data());
    return py::make_tuple(mag, phase);
}

// RMS of a density over a band, and from each frequency to the top.
double band_rms(py::array_t<double, py::array::c_style | py::array::forcecast> f,
                py::array_t<double, py::array::c_style | py::array::forcecast> pxx, double f1,
                double f2)
{
    if (f.ndim() != 1 || pxx.ndim() != 1 || f.size() != pxx.size())
        raise_kovrel("kovrel:lpsd:rms", "f and the density must be 1-D arrays of one length");
    return lpsd_band_rms(f.data(), pxx.data(), f.size(), f1, f2);
}

real_array cumulative_rms(py::array_t<double, py::array::c_style | py::array::forcecast> f,
                          py::array_t<double, py::array::c_style | py::array::forcecast> pxx)
{
    if (f.ndim() != 1 || pxx.ndim() != 1 || f.size() != pxx.size())
        raise_kovrel("kovrel:lpsd:rms", "f and the density must be 1-D arrays of one length");
    real_array out(std::vector<py::ssize_t>{f.size()});
    lpsd_cumulative_rms(f.data(), pxx.data(), f.size(), out.mutable_data());
    return out;
}

}  // namespace

void register_estimator(py::module_& m)
{
    m.def("calibrate", &calibrate, py::arg("R"), py::arg("f"), py::arg("fs"),
          py::arg("scaling"), py::arg("all_pairs"), py::arg("scale"), py::arg("responses"));
    m.def("polar", &polar, py::arg("h"));
    m.def("band_rms", &band_rms, py::arg("f"), py::arg("pxx"), py::arg("f1"), py::arg("f2"));
    m.def("cumulative_rms", &cumulative_rms, py::arg("f"), py::arg("pxx"));
    m.def("cross", &cross, py::arg("channels"), py::arg("fs"), py::arg("m"),
          py::arg("L"), py::arg("window"), py::arg("level"), py::arg("olap"),
          py::arg("order"), py::arg("average"), py::arg("all_pairs"), py::arg("threads"),
          py::arg("progress"), py::arg("scaling") = "density", py::arg("n") = py::none(),
          py::arg("hop") = py::none(), py::arg("navg") = py::none(),
          py::arg("gaps") = LPSD_GAPS_PROPAGATE, py::arg("kmin") = 0.0);
    m.attr("AVERAGE_MEAN") = LPSD_AVERAGE_MEAN;
    m.attr("GAPS_PROPAGATE") = LPSD_GAPS_PROPAGATE;
    m.attr("GAPS_SKIP") = LPSD_GAPS_SKIP;
    m.attr("MAX_CHANNELS") = LPSD_MAX_CHANNELS;
    m.attr("AVERAGE_MEDIAN") = LPSD_AVERAGE_MEDIAN;

    py::class_<stream_handle>(m, "StreamRecord")
        .def_property_readonly("fed",
                               [](const stream_handle& h) {
                                   return h.s ? lpsd_stream_fed(h.s) : (h.finished ? h.in.nx : 0);
                               })
        .def_property_readonly("n_samples", [](const stream_handle& h) { return h.in.nx; })
        .def_property_readonly("channels", [](const stream_handle& h) { return h.in.channels; })
        .def_property_readonly("nonfinite", [](const stream_handle& h) { return h.nonfinite; })
        .def_property_readonly("footprint",
                               [](const stream_handle& h) { return lpsd_stream_footprint(&h.in); })
        .def_property_readonly("done", [](const stream_handle& h) {
            return h.s ? lpsd_stream_done(h.s) : (h.finished ? 1.0 : 0.0);
        });
    m.def("stream_create", &stream_create, py::arg("n_samples"), py::arg("channels"),
          py::arg("fs"), py::arg("m"), py::arg("L"), py::arg("window"),
          py::arg("level"), py::arg("olap"), py::arg("order"), py::arg("average"),
          py::arg("all_pairs"), py::arg("threads"), py::arg("progress"), py::arg("buffer") = 0,
          py::arg("n") = py::none(), py::arg("hop") = py::none(),
          py::arg("navg") = py::none(), py::arg("gaps") = LPSD_GAPS_PROPAGATE,
          py::arg("kmin") = 0.0);
    m.def("stream_feed", &stream_feed, py::arg("stream"), py::arg("block").noconvert(),
          py::arg("time_axis"));
    m.def("stream_finish", &stream_finish, py::arg("stream"), py::arg("fs"),
          py::arg("scaling") = "density");
    m.def("stream_close", &stream_close, py::arg("stream"));

    py::class_<stretch_handle>(m, "StretchRecord")
        .def_property_readonly("count", [](const stretch_handle& h) { return h.count; })
        .def_property_readonly("done",
                               [](const stretch_handle& h) {
                                   return h.s ? lpsd_stretcher_done(h.s)
                                              : (h.finished ? h.count : 0);
                               })
        .def_property_readonly("footprint", [](const stretch_handle& h) {
            return lpsd_stretcher_footprint(&h.in);
        });
    m.def("stretch_layout", &stretch_layout, py::arg("stretch"), py::arg("step"), py::arg("fs"),
          py::arg("n_samples"));
    m.def("stretch_plan_refusal", &stretch_plan_refusal, py::arg("stretch"), py::arg("samples"),
          py::arg("why"));
    m.def("stretch_create", &stretch_create, py::arg("n_samples"), py::arg("stretch"),
          py::arg("step"), py::arg("channels"), py::arg("fs"), py::arg("m"), py::arg("L"),
          py::arg("window"), py::arg("level"), py::arg("olap"), py::arg("order"),
          py::arg("average"), py::arg("all_pairs"), py::arg("threads"), py::arg("progress"),
          py::arg("scaling") = "density", py::arg("buffer") = 0, py::arg("n") = py::none(),
          py::arg("hop") = py::none(), py::arg("navg") = py::none(),
          py::arg("gaps") = LPSD_GAPS_PROPAGATE, py::arg("kmin") = 0.0);
    m.def("stretch_feed", &stretch_feed, py::arg("spectrogram"), py::arg("block").noconvert(),
          py::arg("time_axis"));
    m.def("stretch_finish", &stretch_finish, py::arg("spectrogram"));
    m.def("stretch_close", &stretch_close, py::arg("spectrogram"));
    m.def("stretch_percentiles", &stretch_percentiles, py::arg("values"), py::arg("q"));
    m.def("stretch_above", &stretch_above, py::arg("values"), py::arg("level"));
    py::list q;
    for (double v : LPSD_STRETCH_PERCENTILES)
        q.append(v);
    m.attr("STRETCH_PERCENTILES") = py::tuple(q);
}
