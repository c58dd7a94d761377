#include "lpsd/lpsd_plan.h"

#include "lpsd/lpsd_geometry.h"
#include "lpsd/lpsd_options.h"

#include "windows/window_catalogue.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double two_pi = 6.283185307179586;

// The default window (the options' table), and the level Kaiser and
// Flattop take without one.
constexpr const char* default_window = LPSD_DEFAULT_WINDOW;
constexpr double default_level = 120;

// The levels a Kaiser design takes.
constexpr double kaiser_lowest = 25;
constexpr double kaiser_highest = 250;

// A plan whose frequencies lie within this many times fewer resolution
// widths than Jdes repeats itself: the user is told.
constexpr double redundancy_warn = 20;

// A plan costs about Jdes N / (1 - xi) multiply-adds per channel; the
// default one (1000 frequencies at the window's recommended overlap, which
// already resolves what the record holds) is the work the record supports.
// Beyond cost_warn_factor times that, the extra frequencies repeat their
// neighbours and the extra overlap averages segments that hardly differ:
// the user is told, with the cost, before the run starts. Plans below
// cost_warn_floor multiply-adds (a few seconds on one core) are not worth
// a word.
constexpr double cost_reference_J = 1000;
constexpr double cost_warn_factor = 100;
constexpr double cost_warn_floor = 1e10;

void set_message(lpsd_plan_message* msg, const char* id, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

void set_message(lpsd_plan_message* msg, const char* id, const char* fmt, ...)
{
    std::snprintf(msg->id, sizeof msg->id, "%s", id);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg->text, sizeof msg->text, fmt, ap);
    va_end(ap);
}

int fail(lpsd_plan_record* p, int status, const char* id, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

int fail(lpsd_plan_record* p, int status, const char* id, const char* fmt, ...)
{
    std::snprintf(p->error.id, sizeof p->error.id, "%s", id);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(p->error.text, sizeof p->error.text, fmt, ap);
    va_end(ap);
    return status;
}

lpsd_plan_message* next_warning(lpsd_plan_record* p)
{
    if (p->nwarn >= LPSD_PLAN_MAX_WARNINGS)
        return nullptr;
    return &p->warning[p->nwarn++];
}

// The window's name in its own spelling (a catalogue row, "Kaiser" or
// "Flattop"), or null: users give names in any case, the modules match
// them exactly.
const char* canonical_window(const char* name)
{
    for (int i = 0; i < window_count(); ++i)
        if (lpsd_same_word(name, window_name(i)))
            return window_name(i);
    if (lpsd_same_word(name, "Kaiser"))
        return "Kaiser";
    if (lpsd_same_word(name, "Flattop"))
        return "Flattop";
    return nullptr;
}

int window_error_unknown(lpsd_plan_record* p, const char* name)
{
    char list[600];
    std::size_t used = 0;
    list[0] = '\0';
    for (int i = 0; i < window_count() && used < sizeof list; ++i) {
        const int k = std::snprintf(list + used, sizeof list - used, "%s%s", i > 0 ? ", " : "",
                                    window_name(i));
        if (k < 0)
            break;
        used += static_cast<std::size_t>(k);
    }
    // A name longer than any window's is cut in the message; it names none.
    // Bytes that do not print are shown as '?'.
    char shown[84];
    std::size_t k = 0;
    for (; name[k] != '\0' && k < 80; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        shown[k] = c >= 32 && c <= 126 ? static_cast<char>(c) : '?';
    }
    shown[k] = '\0';
    return fail(p, LPSD_STATUS_BAD_WINDOW, "kovrel:lpsd:window",
                "unknown window '%s%s'; choose one of %s, or 'Kaiser' or 'Flattop' with a "
                "'psll'",
                shown, name[k] != '\0' ? "..." : "", list);
}

// Selects the window, generates LPSD_PLAN_WINDOW_LENGTH samples of it into
// the record and measures its main lobe.
int plan_window(const lpsd_plan_options* o, lpsd_plan_record* p)
{
    const char* given = o->window ? o->window : default_window;
    const char* name = canonical_window(given);
    if (name == nullptr)
        return window_error_unknown(p, given);
    const bool takes_level = window_name_takes_level(name);
    double level = o->has_psll ? o->psll : default_level;
    if (o->has_psll) {
        const lpsd_option_value v = {LPSD_VALUE_NUMBER, o->psll, nullptr};
        lpsd_option_setting set;
        char why[sizeof p->error.text];
        if (lpsd_option_check(LPSD_OPTION_PSLL, &v, nullptr, &set, why, sizeof why) !=
            LPSD_STATUS_OK)
            return fail(p, LPSD_STATUS_BAD_VALUE, "kovrel:lpsd:psll", "%s", why);
    }
    if (!takes_level && o->has_psll)
        return fail(p, LPSD_STATUS_BAD_WINDOW, "kovrel:lpsd:psll",
                    "'psll' applies to the Kaiser and Flattop windows only, not to '%s'", name);
    const window_request req = window_request_for_name(name, level);
    if (req.kind == WINDOW_NAME_KAISER) {
        // The spectral core designs for the whole dB below the level; the
        // plan reports the window it will really use.
        level = std::trunc(level);
        if (!(level >= kaiser_lowest && level <= kaiser_highest))
            return fail(p, LPSD_STATUS_BAD_WINDOW, "kovrel:lpsd:psll",
                        "the Kaiser window takes psll from 25 to 250 dB (got %g)", level);
    } else if (req.kind == WINDOW_NAME_FLATTOP &&
               flattop_row_for_level(level) == WINDOW_ROW_NONE) {
        return fail(p, LPSD_STATUS_BAD_WINDOW, "kovrel:lpsd:window",
                    "no Flattop window for psll %g: no flat-top window has a side-lobe level "
                    "above it",
                    level);
    }

    // Selected once: the estimator runs this choice as it is.
    if (!lpsd_window_choose(req.request, level, &p->window_choice))
        return fail(p, LPSD_STATUS_BAD_WINDOW, "kovrel:lpsd:window", "no %s window for psll %g",
                    name, level);
    const int id = p->window_choice.id;
    window_record& w = p->window;
    w = p->window_choice.proto;
    w.nfft = LPSD_PLAN_WINDOW_LENGTH;
    w.win = nullptr;
    if (makewin(&w, 0, id) != 0) {
        std::free(w.win);
        w.win = nullptr;
        return fail(p, LPSD_STATUS_NO_MEMORY, "kovrel:lpsd:memory",
                    "no memory for the window samples");
    }
    std::memcpy(p->window_samples, w.win, sizeof p->window_samples);
    std::free(w.win);
    w.win = nullptr;
    // A catalogue row selects itself again by its index; Kaiser by its level.
    p->window_request = req.kind == WINDOW_NAME_KAISER ? WINDOW_REQUEST_KAISER : id;
    p->window_level = level;
    p->mainlobe = lpsd_plan_mainlobe(p->window_samples, LPSD_PLAN_WINDOW_LENGTH, LPSD_PLAN_PAD);
    return LPSD_STATUS_OK;
}

// The spacing of doubles at x > 0, as the range iteration measures its steps.
double spacing(double x)
{
    return std::nextafter(x, std::numeric_limits<double>::infinity()) - x;
}

// The two ends of the closed form.
struct ends {
    double f0, rdes0, rpp0, rpp1;
};

ends plan_ends(const lpsd_plan_record* p, double lo, double hi)
{
    double f[2], rdes[2], rpp[2];
    lpsd_plan_closed(lo, hi, p->J, p->fs, p->ravg, p->rmin, 0, 1, &f[0], &rdes[0], &rpp[0], nullptr,
                     nullptr);
    lpsd_plan_closed(lo, hi, p->J, p->fs, p->ravg, p->rmin, p->J - 1, 1, &f[1], &rdes[1], &rpp[1],
                     nullptr, nullptr);
    return {f[0], rdes[0], rpp[0], rpp[1]};
}

// The fixed-point iteration the plan has always used: from B r_min above
// 0 Hz and below fs/2, each end moves to B of its bins from 0 Hz (fs/2).
// It contracts while the log step is finer than the main lobe.
constexpr int ITERATION_CONVERGED = 1;
constexpr int ITERATION_COARSE = 0;      // the log step is as coarse as the main lobe
constexpr int ITERATION_DIVERGED = 2;    // the range emptied on the way
constexpr int ITERATION_SLOW = 3;        // no convergence within its 200 steps
constexpr int ITERATION_EMPTY = -1;      // the starting range is already empty
// The ends hold the result, or the last iterate where it gave up.
int range_by_iteration(const lpsd_plan_record* p, bool set_lo, bool set_hi, double* lo_io,
                       double* hi_io)
{
    const double B = p->mainlobe;
    const double fs = p->fs;
    double lo = set_lo ? B * p->rmin : *lo_io;
    double hi = set_hi ? fs / 2 - B * p->rmin / 2 : *hi_io;
    *lo_io = lo;
    *hi_io = hi;
    if (!(lo > 0 && hi > lo))
        return ITERATION_EMPTY;
    for (int it = 0; it < 200; ++it) {
        if (!(lo > 0 && hi > lo))
            return ITERATION_DIVERGED;
        const ends e = plan_ends(p, lo, hi);
        if (B * e.rdes0 / e.f0 >= 1)
            return ITERATION_COARSE;
        const double lo_next = set_lo ? B * e.rpp0 : lo;
        const double hi_next = set_hi ? fs / 2 - B * e.rpp1 / 2 : hi;
        const bool done = std::fabs(lo_next - lo) <= 4 * spacing(lo) &&
                          std::fabs(hi_next - hi) <= 4 * spacing(hi);
        lo = lo_next;
        hi = hi_next;
        if (done) {
            *lo_io = lo;
            *hi_io = hi;
            return ITERATION_CONVERGED;
        }
    }
    *lo_io = lo;
    *hi_io = hi;
    return ITERATION_SLOW;
}

// Bins of the lowest frequency above 0 Hz, and of the room between the
// highest and fs/2 (twice: the room to its mirror image at fs - f).
double bins_above_dc(const lpsd_plan_record* p, double lo, double hi)
{
    const ends e = plan_ends(p, lo, hi);
    return e.f0 / e.rpp0;
}

double bins_below_nyquist(const lpsd_plan_record* p, double lo, double hi)
{
    const ends e = plan_ends(p, lo, hi);
    return (p->fs - 2 * hi) / e.rpp1;
}

// The point between a and b: the geometric mean where they lie far apart.
double between(double a, double b)
{
    return b > 4 * a ? std::sqrt(a) * std::sqrt(b) : a + (b - a) / 2;
}

// The lowest end for a given highest one: the bins above 0 Hz rise with lo
// (every branch of r'' falls relative to f as the log step narrows), so
// bisection finds the lo that gives B of them; false when even lo = hi
// gives fewer.
bool solve_lo(const lpsd_plan_record* p, double hi, double* lo)
{
    const double B = p->mainlobe;
    double b = hi;
    if (!(bins_above_dc(p, b, hi) >= B))
        return false;
    double a = std::fmin(B * p->rmin, hi / 2);
    for (int k = 0; k < 2200 && bins_above_dc(p, a, hi) >= B; ++k) {
        a /= 2;
        if (!(a > 0))
            return false;
    }
    for (int k = 0; k < 400; ++k) {
        const double mid = between(a, b);
        if (!(mid > a && mid < b))
            break;
        if (bins_above_dc(p, mid, hi) >= B)
            b = mid;
        else
            a = mid;
    }
    *lo = b;
    return true;
}

// The highest end for a given lowest one: the bins to fs/2 fall as hi
// rises; bisection between lo and fs/2.
bool solve_hi(const lpsd_plan_record* p, double lo, double* hi)
{
    const double B = p->mainlobe;
    double a = lo;
    double b = p->fs / 2;
    if (!(a < b) || !(bins_below_nyquist(p, lo, a) >= B))
        return false;
    for (int k = 0; k < 400; ++k) {
        const double mid = between(a, b);
        if (!(mid > a && mid < b))
            break;
        if (bins_below_nyquist(p, lo, mid) >= B)
            a = mid;
        else
            b = mid;
    }
    *hi = a;
    return a > lo;
}

// Both margins at once, for the plans the iteration cannot serve. Each
// solved end rises with the other, so alternating from the top descends to
// the widest range that keeps both margins.
bool range_by_bisection(const lpsd_plan_record* p, bool set_lo, bool set_hi, double* lo_io,
                        double* hi_io)
{
    double lo = *lo_io;
    double hi = set_hi ? p->fs / 2 : *hi_io;
    for (int it = 0; it < 200; ++it) {
        double lo_next = lo;
        double hi_next = hi;
        if (set_lo && !solve_lo(p, hi, &lo_next))
            return false;
        if (set_hi && !solve_hi(p, lo_next, &hi_next))
            return false;
        const bool done = lo_next == lo && hi_next == hi;
        lo = lo_next;
        hi = hi_next;
        if (done || !(set_lo && set_hi))
            break;
    }
    if (!(lo > 0 && hi > lo))
        return false;
    // The bisections rely on the margins rising and falling with the ends,
    // which r'' guarantees only while it never falls below r_min (Kmin no
    // higher than Kdes): a range that misses its margins is no range.
    const double B = p->mainlobe;
    if ((set_lo && !(std::fabs(bins_above_dc(p, lo, hi) / B - 1) <= 1e-9)) ||
        (set_hi && !(std::fabs(bins_below_nyquist(p, lo, hi) / B - 1) <= 1e-9)))
        return false;
    *lo_io = lo;
    *hi_io = hi;
    return true;
}

// r_avg and r_min for averages K: fs/N (1 + (1 - xi)(K - 1)). Without
// overlap that is fs K / N, formed so.
double resolution_for(double fs, double N, double K, double xi)
{
    if (xi == 0)
        return fs * K / N;
    return fs * (1 + (1 - xi) * (K - 1)) / N;
}

int check_options(const lpsd_plan_options* o, lpsd_plan_record* p)
{
    if (!(o->N >= 1 && o->N <= LPSD_PLAN_MAX_N && o->N == std::floor(o->N)))
        return fail(p, LPSD_STATUS_BAD_VALUE, "kovrel:lpsd:data",
                    "N must be a positive whole number of samples (at most 2^53)");
    if (!(std::isfinite(o->fs) && o->fs > 0))
        return fail(p, LPSD_STATUS_BAD_VALUE, "kovrel:lpsd:fs",
                    "the sampling rate fs must be a positive finite real number");
    // The options' one check, in the table's words and order.
    const struct {
        int option;
        double v;
        bool given;
    } numbers[] = {{LPSD_OPTION_JDES, o->Jdes, true},
                   {LPSD_OPTION_KDES, o->Kdes, true},
                   {LPSD_OPTION_KMIN, o->Kmin, true},
                   {LPSD_OPTION_FMIN, o->fmin, o->has_fmin},
                   {LPSD_OPTION_FMAX, o->fmax, o->has_fmax},
                   {LPSD_OPTION_OLAP, o->olap, !o->olap_rov}};
    for (const auto& c : numbers) {
        if (!c.given)
            continue;
        const lpsd_option_value v = {LPSD_VALUE_NUMBER, c.v, nullptr};
        lpsd_option_setting set;
        if (lpsd_option_check(c.option, &v, nullptr, &set, p->error.text,
                              sizeof p->error.text) != LPSD_STATUS_OK) {
            std::snprintf(p->error.id, sizeof p->error.id, "%s",
                          lpsd_option_table()[c.option].identifier);
            return LPSD_STATUS_BAD_VALUE;
        }
    }
    return LPSD_STATUS_OK;
}

int plan_range(lpsd_plan_record* p)
{
    const bool set_lo = p->default_lo;
    const bool set_hi = p->default_hi;
    if (!(set_lo || set_hi))
        return LPSD_STATUS_OK;
    // The starting ends, B r_min from 0 Hz and from fs/2, already cross:
    // the record is too short for the window at Kmin averages.
    const double lo0 = set_lo ? p->mainlobe * p->rmin : p->fmin;
    const double hi0 = set_hi ? p->fs / 2 - p->mainlobe * p->rmin / 2 : p->fmax;
    if (!(lo0 > 0 && hi0 > lo0))
        return fail(p, LPSD_STATUS_BAD_RANGE, "kovrel:lpsd:range",
                    "fmin (%g) must be below fmax (%g); %.0f samples are too few for the "
                    "default range of the %s window",
                    lo0, hi0, p->N, p->window.name);
    const int status = lpsd_plan_range(p);
    if (status != LPSD_STATUS_BAD_RANGE)
        return status;
    return fail(p, LPSD_STATUS_BAD_RANGE, "kovrel:lpsd:range",
                "%.0f samples are too few for the default range of the %s window: no frequency "
                "range keeps the lowest frequency %g bins above 0 Hz and the highest %g bins "
                "below fs/2 with Kmin %g%s",
                p->N, p->window.name, p->mainlobe, p->mainlobe / 2, p->Kmin,
                p->Kmin > p->Kdes ? " above Kdes (lower Kmin to Kdes or less)" : "");
}

void plan_columns(lpsd_plan_record* p)
{
    const lpsd_plan_columns& c = p->col;
    lpsd_plan_closed(p->fmin, p->fmax, p->J, p->fs, p->ravg, p->rmin, 0, p->J, c.f, c.rdes, c.rpp, c.L,
                     c.m);
    const long long N = static_cast<long long>(p->N);
    for (int j = 0; j < p->J; ++j) {
        const double n = std::floor(c.L[j] + 0.5);
        c.n[j] = n;
        c.r[j] = p->fs / n;
        long long ni = 0, D = 1, K = 0;
        const bool taken = lpsd_segment_geometry(c.L[j], p->olap, N, &ni, &D, &K);
        c.hop[j] = static_cast<double>(D);
        c.navg[j] = static_cast<double>(K);
        // A length beyond any segment, which the checks that follow refuse,
        // keeps defined figures.
        if (!taken && n >= 1)
            c.hop[j] = std::fmax(1, std::round((1 - p->olap) * n));
    }
}

int check_segments(lpsd_plan_record* p)
{
    const lpsd_plan_columns& c = p->col;
    int jmax = 0, jmin = 0;
    for (int j = 1; j < p->J; ++j) {
        if (c.n[j] > c.n[jmax])
            jmax = j;
        if (c.n[j] < c.n[jmin])
            jmin = j;
    }
    if (c.n[jmax] > p->N)
        return fail(p, LPSD_STATUS_DATA_SHORT, "kovrel:lpsd:short",
                    "the data (%.0f samples) are shorter than the segment of %.0f samples "
                    "planned at f = %g; raise Kmin to 1 or more or fmin",
                    p->N, c.n[jmax], c.f[jmax]);
    if (!(c.n[jmin] >= 1))
        return fail(p, LPSD_STATUS_DATA_SHORT, "kovrel:lpsd:short",
                    "the plan gives a segment of %.0f samples at f = %g; lower fmax or raise "
                    "Jdes",
                    c.n[jmin], c.f[jmin]);
    return LPSD_STATUS_OK;
}

// "12 s", "3.4 min", "5.6 h", "7.8 days".
void format_duration(double seconds, char* out, std::size_t size)
{
    if (seconds < 120)
        std::snprintf(out, size, "%.2g s", seconds);
    else if (seconds < 7200)
        std::snprintf(out, size, "%.2g min", seconds / 60);
    else if (seconds < 172800)
        std::snprintf(out, size, "%.2g h", seconds / 3600);
    else
        std::snprintf(out, size, "%.2g days", seconds / 86400);
}

void cost_warning(lpsd_plan_record* p)
{
    const double work = lpsd_plan_work(p, 1);
    const double xi = p->window.rov / 100;
    const double supported = cost_reference_J * p->N / (xi >= 0 && xi < 1 ? 1 - xi : 1);
    if (!(work > cost_warn_floor && work > cost_warn_factor * supported))
        return;
    lpsd_plan_message* w = next_warning(p);
    if (!w)
        return;
    char time[32];
    format_duration(work / LPSD_PLAN_WORK_RATE, time, sizeof time);
    // What drives the cost: more frequencies than the reference, more
    // overlap than the window asks for (either may be the user's choice).
    char advice[256] = "";
    if (p->J > cost_reference_J)
        std::snprintf(advice, sizeof advice, "fewer frequencies (Jdes %d)", p->J);
    if (p->olap > xi) {
        const std::size_t at = std::strlen(advice);
        std::snprintf(advice + at, sizeof advice - at, "%sless overlap (olap %g; the %s window "
                      "recommends %g)", at ? " or " : "", p->olap, p->window.name, xi);
    }
    if (advice[0] == '\0')
        std::snprintf(advice, sizeof advice, "fewer frequencies or less overlap");
    set_message(w, "kovrel:lpsd:cost",
                "the plan costs about %.2g multiply-adds per channel, %.0f times the work of "
                "%.0f frequencies at the window's recommended overlap, which resolve what %.0f "
                "samples hold (roughly %s on one core, shared by the CPUs the run uses); %s "
                "would give about the same spectrum in a fraction of the time",
                work, work / supported, cost_reference_J, p->N, time, advice);
}

// The lowest frequency f0 sits m0 bins above 0 Hz, so a tone there has its
// image at -f0 2 m0 bins away, which the window's response at that offset
// lets into the estimate: up to that fraction of the tone's amplitude, in
// either direction. Where it exceeds what the window's flatness promises
// (flat-tops of weak side lobes near the main lobe's edge), say so.
void image_warning(lpsd_plan_record* p)
{
    if (p->J < 1)
        return;
    const double k = 2 * p->col.m[0];
    const int n = LPSD_PLAN_WINDOW_LENGTH;
    // An image within the main lobe is the lowest frequency's resolution,
    // which the warnings above speak of; one beyond the table's reach lies
    // in far side lobes.
    if (!(k >= p->mainlobe && k < n / 2.0))
        return;
    double re = 0, im = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
        const double a = two_pi * k * i / n;
        re += p->window_samples[i] * std::cos(a);
        im -= p->window_samples[i] * std::sin(a);
        sum += p->window_samples[i];
    }
    const double leak = std::hypot(re, im) / std::fabs(sum);
    const double flat = -std::expm1(-std::fabs(p->window.flatness) / 20 * std::log(10.0));
    if (!(leak > flat))
        return;
    lpsd_plan_message* w = next_warning(p);
    if (w)
        set_message(w, "kovrel:lpsd:fmin",
                    "at the lowest frequency (%g, %g bins of its segment above 0 Hz) a tone's "
                    "image at minus its frequency, %g bins away, leaks through the %s window's "
                    "side lobes at %.3g %% of its amplitude, more than the window's flatness "
                    "(%.3g %%): tones there may read that much off; a higher fmin, or a window "
                    "with lower side lobes, keeps the error within the flatness",
                    p->col.f[0], p->col.m[0], k, p->window.name, 100 * leak, 100 * flat);
}

void plan_warnings(lpsd_plan_record* p, bool narrowed)
{
    const lpsd_plan_columns& c = p->col;
    int unresolved = 0;
    double cells = 0;
    int lengths = p->J > 0 ? 1 : 0;
    for (int j = 0; j < p->J; ++j) {
        if (c.m[j] < 1)
            ++unresolved;
        cells += std::fmin(1, c.rdes[j] / c.rpp[j]);
        if (j > 0 && c.n[j] != c.n[j - 1])
            ++lengths;
    }
    if (narrowed) {
        lpsd_plan_message* w = next_warning(p);
        if (w)
            set_message(w, "kovrel:lpsd:range",
                        "Jdes (%.0f) is too few frequencies for the full default range: their "
                        "log step would put the lowest frequency within %g bins of 0 Hz, so "
                        "the range is narrowed to fmin = %g, fmax = %g (raise Jdes, or give "
                        "fmin, for a wider range)",
                        p->Jdes, p->mainlobe, p->fmin, p->fmax);
    }
    // Below r_min no segment the plan allows holds one period: such a
    // frequency reads DC through its main lobe.
    if (!p->default_lo && p->fmin < p->rmin) {
        lpsd_plan_message* w = next_warning(p);
        if (w)
            set_message(w, "kovrel:lpsd:fmin",
                        "fmin (%g) lies below the lowest frequency the record resolves, %g "
                        "(one bin of its longest segment, %.0f samples at Kmin %g): %d of the %d "
                        "frequencies are less than one bin of their segment above 0 Hz",
                        p->fmin, p->rmin, std::floor(p->fs / p->rmin + 0.5), p->Kmin,
                        unresolved, p->J);
    }
    image_warning(p);
    if (p->J > redundancy_warn * cells && p->J > 100) {
        lpsd_plan_message* w = next_warning(p);
        if (w)
            set_message(w, "kovrel:lpsd:Jdes",
                        "Jdes (%d) far exceeds the frequencies the record can resolve: the "
                        "range spans about %.0f resolution widths (%d distinct segment "
                        "lengths), so most frequencies repeat their neighbours; a Jdes near "
                        "%.0f covers the range at about the same resolution in a fraction of "
                        "the time",
                        p->J, cells, lengths, std::ceil(cells));
    }
    cost_warning(p);
}

}  // namespace

lpsd_plan_options lpsd_plan_defaults(double N, double fs)
{
    const lpsd_option_row* t = lpsd_option_table();
    lpsd_plan_options o{};
    o.N = N;
    o.fs = fs;
    o.window = default_window;
    o.has_psll = false;
    o.psll = 0;
    o.Jdes = t[LPSD_OPTION_JDES].number;
    o.Kdes = t[LPSD_OPTION_KDES].number;
    o.Kmin = t[LPSD_OPTION_KMIN].number;
    o.has_fmin = false;
    o.fmin = 0;
    o.has_fmax = false;
    o.fmax = 0;
    o.olap_rov = false;
    o.olap = t[LPSD_OPTION_OLAP].number;
    return o;
}

double lpsd_plan_mainlobe(const double* w, int n, int pad)
{
    // The amplitude response |sum_i w_i e^{-2 pi i k i / (pad n)}| on the
    // grid k = 0 .. pad n / 2, evaluated point by point up to the first
    // minimum: the main lobe lies near DC, so only its first few bins are
    // ever needed. The angles come from a table of the pad n roots of unity
    // indexed modulo pad n, exact to the table's rounding.
    const long long size = static_cast<long long>(pad) * n;
    const long long top = size / 2;
    double* table = static_cast<double*>(std::malloc(2 * static_cast<std::size_t>(size) *
                                                     sizeof(double)));
    if (table == nullptr)
        return n / 2.0;
    for (long long t = 0; t < size; ++t) {
        const double a = two_pi * static_cast<double>(t) / static_cast<double>(size);
        table[2 * t] = std::cos(a);
        table[2 * t + 1] = std::sin(a);
    }
    auto amplitude = [&](long long k) {
        double re = 0, im = 0;
        long long t = 0;
        for (int i = 0; i < n; ++i) {
            re += w[i] * table[2 * t];
            im -= w[i] * table[2 * t + 1];
            t += k;
            if (t >= size)
                t -= size;
        }
        return std::hypot(re, im);
    };
    const double half_peak = amplitude(0) / 2;
    double B = n / 2.0;
    double here = amplitude(0);
    for (long long k = 0; k < top; ++k) {
        const double next = amplitude(k + 1);
        if (here < half_peak && next > here) {
            B = static_cast<double>(k) / pad;
            break;
        }
        here = next;
    }
    std::free(table);
    return B;
}

void lpsd_plan_closed(double lo, double hi, int J, double fs, double ravg, double rmin, int j0,
                      int count, double* f, double* rdes, double* rpp, double* L, double* m)
{
    const double g = std::log(hi) - std::log(lo);
    // expm1 keeps the step exact to rounding when it is small (large Jdes).
    const double step = std::expm1(g / (J - 1));
    for (int k = 0; k < count; ++k) {
        const int j = j0 + k;
        const double fj = lo * std::exp(static_cast<double>(j) * g / (J - 1));
        const double rd = fj * step;
        // r' where it already gives Kdes averages; else the geometric mean
        // with r_avg while that stays above the floor of Kmin averages.
        double rr = rd;
        if (rd < ravg) {
            const double geo = std::sqrt(ravg * rd);
            rr = geo > rmin ? geo : rmin;
        }
        if (f)
            f[k] = fj;
        if (rdes)
            rdes[k] = rd;
        if (rpp)
            rpp[k] = rr;
        if (L)
            L[k] = fs / rr;
        if (m)
            m[k] = fj / rr;
    }
}

int lpsd_plan_range(lpsd_plan_record* p)
{
    const bool set_lo = p->default_lo;
    const bool set_hi = p->default_hi;
    if (!(set_lo || set_hi))
        return LPSD_STATUS_OK;
    double lo = p->fmin, hi = p->fmax;
    const int it = range_by_iteration(p, set_lo, set_hi, &lo, &hi);
    if (it == ITERATION_CONVERGED) {
        p->fmin = lo;
        p->fmax = hi;
        return LPSD_STATUS_OK;
    }
    if (it == ITERATION_EMPTY) {
        p->fmin = lo;
        p->fmax = hi;
        return LPSD_STATUS_BAD_RANGE;
    }
    // The last of 200 slow steps, as the plan has always taken it, where it
    // keeps both margins to a millionth of a bin.
    const double B = p->mainlobe;
    if (it == ITERATION_SLOW && lo > 0 && hi > lo &&
        (!set_lo || std::fabs(bins_above_dc(p, lo, hi) / B - 1) <= 1e-6) &&
        (!set_hi || std::fabs(bins_below_nyquist(p, lo, hi) / B - 1) <= 1e-6)) {
        p->fmin = lo;
        p->fmax = hi;
        return LPSD_STATUS_OK;
    }
    // An iteration that ran away with more averages than samples asked for
    // (even a hop of one sample leaves N - n + 1 segments): the range would
    // shrink towards a point. Said so, instead of a range that crossed.
    if (it == ITERATION_DIVERGED && p->Kdes > p->N)
        return fail(p, LPSD_STATUS_BAD_VALUE, "kovrel:lpsd:Kdes",
                    "Kdes (%g) is more averages than %.0f samples can give: Kdes must not "
                    "exceed the number of samples",
                    p->Kdes, p->N);
    double lo2 = p->fmin, hi2 = p->fmax;
    if (!range_by_bisection(p, set_lo, set_hi, &lo2, &hi2)) {
        p->fmin = lo;
        p->fmax = hi;
        return LPSD_STATUS_BAD_RANGE;
    }
    p->fmin = lo2;
    p->fmax = hi2;
    return LPSD_STATUS_OK;
}

int lpsd_plan_setup(const lpsd_plan_options* o, lpsd_plan_record* p)
{
    std::memset(p, 0, sizeof *p);
    int status = check_options(o, p);
    if (status != LPSD_STATUS_OK)
        return status;
    status = plan_window(o, p);
    if (status != LPSD_STATUS_OK)
        return status;

    p->N = o->N;
    p->fs = o->fs;
    p->Jdes = o->Jdes;
    p->Kdes = o->Kdes;
    p->Kmin = o->Kmin;
    p->J = static_cast<int>(o->Jdes);
    p->olap = o->olap_rov ? p->window.rov / 100 : o->olap;
    if (!(p->olap >= 0 && p->olap < 1))
        return fail(p, LPSD_STATUS_BAD_VALUE, "kovrel:lpsd:olap",
                    "the recommended overlap of the %s window (%g %%) is no fraction below 1",
                    p->window.name, p->window.rov);
    p->ravg = resolution_for(p->fs, p->N, p->Kdes, p->olap);
    p->rmin = resolution_for(p->fs, p->N, p->Kmin, p->olap);
    if (!(std::isfinite(p->ravg) && p->ravg > 0 && std::isfinite(p->rmin) && p->rmin > 0))
        return fail(p, LPSD_STATUS_BAD_VALUE, "kovrel:lpsd:range",
                    "fs (%g), Kdes (%g) and Kmin (%g) give no finite, positive resolution for "
                    "%.0f samples",
                    p->fs, p->Kdes, p->Kmin, p->N);
    p->default_lo = !o->has_fmin;
    p->default_hi = !o->has_fmax;
    p->fmin = o->fmin;
    p->fmax = o->fmax;

    status = plan_range(p);
    if (status != LPSD_STATUS_OK)
        return status;
    if (!(p->fmin < p->fmax)) {
        if (p->default_lo || p->default_hi)
            return fail(p, LPSD_STATUS_BAD_RANGE, "kovrel:lpsd:range",
                        "fmin (%g) must be below fmax (%g); %.0f samples are too few for the "
                        "default range of the %s window",
                        p->fmin, p->fmax, p->N, p->window.name);
        return fail(p, LPSD_STATUS_BAD_RANGE, "kovrel:lpsd:range",
                    "fmin (%g) must be below fmax (%g)", p->fmin, p->fmax);
    }
    // The log step alone sets the lowest default frequency's margin when it
    // is as coarse as the main lobe: the range had to be narrowed for it.
    const ends e = plan_ends(p, p->fmin, p->fmax);
    p->narrowed = p->default_lo && e.rdes0 >= p->ravg &&
                  p->mainlobe * e.rdes0 / e.f0 >= 1 - 1e-9;
    if (p->fmax > p->fs / 2)
        return fail(p, LPSD_STATUS_BAD_RANGE, "kovrel:lpsd:range",
                    "fmax (%g) lies above the Nyquist frequency fs/2 (%g)", p->fmax, p->fs / 2);
    return LPSD_STATUS_OK;
}

int lpsd_plan_fill(lpsd_plan_record* p, const lpsd_plan_columns* cols)
{
    p->col = *cols;
    plan_columns(p);
    const int status = check_segments(p);
    if (status != LPSD_STATUS_OK) {
        p->col = lpsd_plan_columns{};
        return status;
    }
    plan_warnings(p, p->narrowed);
    return LPSD_STATUS_OK;
}

int lpsd_plan_make(const lpsd_plan_options* o, lpsd_plan_record* p, lpsd_plan_calloc_fn get,
                   lpsd_plan_free_fn put)
{
    int status = lpsd_plan_setup(o, p);
    if (status != LPSD_STATUS_OK)
        return status;
    p->put = put;
    const std::size_t J = static_cast<std::size_t>(p->J);
    lpsd_plan_columns c{};
    double** cols[] = {&c.f, &c.rdes, &c.rpp, &c.L, &c.m, &c.n, &c.r, &c.navg, &c.hop};
    for (double** col : cols) {
        *col = static_cast<double*>(get(J, sizeof(double)));
        if (*col == nullptr) {
            p->col = c;
            lpsd_plan_release(p);
            return fail(p, LPSD_STATUS_NO_MEMORY, "kovrel:lpsd:memory",
                        "no memory for a plan of %d frequencies", p->J);
        }
    }
    status = lpsd_plan_fill(p, &c);
    if (status != LPSD_STATUS_OK) {
        p->col = c;
        lpsd_plan_release(p);
    }
    return status;
}

int lpsd_plan_geometry(const lpsd_plan_record* p, const lpsd_plan_segments* out)
{
    const lpsd_plan_columns& c = p->col;
    for (int j = 0; j < p->J; ++j)
        if (!lpsd_whole_count(c.n[j], &out->n[j]) || !lpsd_whole_count(c.hop[j], &out->hop[j]) ||
            !lpsd_whole_count(c.navg[j], &out->K[j]))
            return LPSD_STATUS_BAD_GEOMETRY;
    return LPSD_STATUS_OK;
}

double lpsd_plan_work(const lpsd_plan_record* p, int channels)
{
    const lpsd_plan_columns& c = p->col;
    double work = 0;
    for (int j = 0; j < p->J; ++j) {
        const double n = c.n[j];
        const double K = c.navg[j];
        const double D = c.hop[j];
        // Lags s D for s = 1 .. lags, each a sum over n - s D products.
        double lags = std::fmin(K - 1, std::ceil(n / D) - 1);
        if (!(lags > 0))
            lags = 0;
        work += K * n * channels + LPSD_PLAN_SETUP_COST * n + lags * n - D * lags * (lags + 1) / 2;
    }
    return work;
}

void lpsd_plan_release(lpsd_plan_record* p)
{
    double** cols[] = {&p->col.f, &p->col.rdes, &p->col.rpp, &p->col.L,  &p->col.m,
                       &p->col.n, &p->col.r,    &p->col.navg, &p->col.hop};
    for (double** c : cols) {
        if (*c != nullptr && p->put != nullptr)
            p->put(*c);
        *c = nullptr;
    }
}
