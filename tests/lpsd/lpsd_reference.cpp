#include "tests/lpsd/lpsd_reference.h"

#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_geometry.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_tables.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

// 2 pi as a long double and the rest of it (2 pi = hi + lo to about 2^-128).
constexpr long double two_pi_hi = 0xc90fdaa22168c235p-61L;
constexpr long double two_pi_lo = -0xece675d1fc8f8cbbp-127L;
constexpr long double pi_l = two_pi_hi / 2;

long double bessel_i0_l(long double y)
{
    // The power series: every term positive, so no cancellation at the
    // arguments of the Kaiser levels (alpha pi below 40).
    const long double q = y * y / 4;
    long double term = 1;
    long double sum = 1;
    for (int k = 1; k < 400; ++k) {
        term *= q / (static_cast<long double>(k) * k);
        sum += term;
        if (term < sum * 1e-22L)
            break;
    }
    return sum;
}

}  // namespace

void ref_exponent(long long i, double omega, long double* c, long double* s)
{
    // Reduced to an eighth of a turn around a multiple of a quarter, so
    // that cosl and sinl take no reduction of their own (their 64-bit
    // reduction would cost more than everything else here).
#if defined(__SIZEOF_FLOAT128__)
    // i below 2^53 and omega's 53 bits: the product is exact in 113 bits,
    // and so is its remainder to far below a long double's rounding.
    const __float128 quarter =
        (static_cast<__float128>(two_pi_hi) + static_cast<__float128>(two_pi_lo)) / 4;
    const __float128 p = static_cast<__float128>(i) * static_cast<__float128>(omega);
    const __float128 qf = p / quarter + static_cast<__float128>(0.5);
    const long long q = static_cast<long long>(qf);
    const long double r = static_cast<long double>(p - static_cast<__float128>(q) * quarter);
#else
    const long double quarter = two_pi_hi / 4;
    const long double p = static_cast<long double>(i) * omega;
    const long long q = static_cast<long long>(p / quarter + 0.5L);
    const long double r = p - static_cast<long double>(q) * quarter;
#endif
    const long double cr = std::cos(r);
    const long double sr = std::sin(r);
    switch (q & 3) {
    case 0: *c = cr; *s = sr; break;
    case 1: *c = -sr; *s = cr; break;
    case 2: *c = -cr; *s = -sr; break;
    default: *c = sr; *s = -cr; break;
    }
}

namespace {

// cos(2 pi r / q) for r in [0, q): every angle a cosine row takes at length
// n is a whole number of q-ths of a turn (q = n, or 2n for the rows stated
// in (2z - 1) pi), so one table per length serves every term. Lengths
// beyond TURN_TABLE_MAX take the cosine of each angle instead.
constexpr long long TURN_TABLE_MAX = 1LL << 22;
long double turn_cos(long long r, long long q)
{
    return std::cos(two_pi_hi * static_cast<long double>(r) / static_cast<long double>(q));
}
const std::vector<long double>& turn_table(long long q)
{
    thread_local std::vector<std::pair<long long, std::vector<long double>>> kept;
    for (const auto& k : kept)
        if (k.first == q)
            return k.second;
    if (kept.size() >= 32)
        kept.clear();
    std::vector<long double> t(static_cast<size_t>(q));
    for (long long r = 0; r < q; ++r)
        t[r] = turn_cos(r, q);
    kept.emplace_back(q, std::move(t));
    return kept.back().second;
}

}  // namespace

long double ref_window_sample(int id, double alpha, long long n, long long j)
{
    const long double nl = static_cast<long double>(n);
    if (id == WINDOW_ID_KAISER) {
        const long double x = static_cast<long double>(2 * j - n) / nl;
        const long double ap = static_cast<long double>(alpha) * pi_l;
        return bessel_i0_l(ap * std::sqrt(std::max(0.0L, 1 - x * x))) / bessel_i0_l(ap);
    }
    const window_entry* e = window_row(id);
    switch (e->form) {
    case WINDOW_FORM_THETA: {
        // Angles k j / n of a turn, reduced in integers before the turn is
        // taken.
        long double w = e->coef[0];
        const bool held = n <= TURN_TABLE_MAX;
        const std::vector<long double>& t = held && e->terms > 1 ? turn_table(n) : turn_table(1);
        long long r = 0;  // k j mod n
        for (int k = 1; k < e->terms; ++k) {
            r += j;
            if (r >= n)
                r -= n;
            const long double v = e->coef[k] * (held ? t[r] : turn_cos(r, n));
            w = (k & 1) ? w - v : w + v;
        }
        return w;
    }
    case WINDOW_FORM_PHI: {
        // k (2z - 1) pi = k (2j - n) / 2n of a turn.
        long double w = e->coef[0];
        const bool held = 2 * n <= TURN_TABLE_MAX;
        const std::vector<long double>& t = held ? turn_table(2 * n) : turn_table(1);
        const long long step = 2 * j - n < 0 ? 2 * j + n : 2 * j - n;
        long long r = 0;  // k (2j - n) mod 2n
        for (int k = 1; k < e->terms; ++k) {
            r += step;
            if (r >= 2 * n)
                r -= 2 * n;
            w += e->coef[k] * (held ? t[r] : turn_cos(r, 2 * n));
        }
        return w;
    }
    case WINDOW_FORM_WELCH: {
        const long double u = static_cast<long double>(2 * j - n) / nl;
        return 1 - u * u;
    }
    case WINDOW_FORM_BARTLETT: {
        const long double u = static_cast<long double>(2 * j) / nl;
        return u <= 1 ? u : 2 - u;
    }
    default:
        return e->shape(static_cast<double>(j) / static_cast<double>(n));
    }
}

// The peak of window id's shape: its value at the centre (every window of
// the catalogue and Kaiser's is largest there), or the largest sample of
// the length at hand if that is larger.
long double ref_window_peak(int id, double alpha)
{
    return std::fabs(ref_window_sample(id, alpha, 2, 1));
}

namespace {

// y less its least-squares polynomial of degree `order`, in the orthogonal
// basis 1, t, t^2 - (n^2 - 1)/12 of the centred index t (norms summed).
void detrend_l(std::vector<long double>* y, int order)
{
    const long long n = static_cast<long long>(y->size());
    const long double centre = (static_cast<long double>(n) - 1) / 2;
    const long double c2 = (static_cast<long double>(n) * n - 1) / 12;
    for (int p = 0; p <= order && p <= 2; ++p) {
        long double num = 0;
        long double norm = 0;
        for (long long i = 0; i < n; ++i) {
            const long double t = static_cast<long double>(i) - centre;
            const long double q = p == 0 ? 1 : (p == 1 ? t : t * t - c2);
            num += (*y)[i] * q;
            norm += q * q;
        }
        if (!(norm > 0))
            continue;
        const long double a = num / norm;
        for (long long i = 0; i < n; ++i) {
            const long double t = static_cast<long double>(i) - centre;
            const long double q = p == 0 ? 1 : (p == 1 ? t : t * t - c2);
            (*y)[i] -= a * q;
        }
    }
}

// The exponent table of one length and angle step, kept for the next
// window of the survey on the same plan.
struct exponents {
    long long n = -1;
    double omega = 0;
    std::vector<long double> c, s;
};
const exponents& exponent_table(long long n, double omega)
{
    thread_local std::vector<exponents> kept;
    for (const exponents& e : kept)
        if (e.n == n && e.omega == omega)
            return e;
    if (kept.size() > 16)
        kept.clear();
    exponents e;
    e.n = n;
    e.omega = omega;
    e.c.resize(static_cast<size_t>(n));
    e.s.resize(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i)
        ref_exponent(i, omega, &e.c[i], &e.s[i]);
    kept.push_back(std::move(e));
    return kept.back();
}

long double middle(std::vector<long double> v)
{
    std::sort(v.begin(), v.end());
    const size_t K = v.size();
    return K % 2 ? v[K / 2] : (v[K / 2 - 1] + v[K / 2]) / 2;
}

}  // namespace

bool lpsd_reference(const double* x, long long nx, int C, const double* m, const double* L,
                    int nf, int request, double level, double olap, int order, bool median,
                    ref_estimate* r)
{
    window_record rec = {};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (window_selection_failed(id))
        return false;
    *r = ref_estimate{};
    for (int j = 0; j < nf; ++j) {
        long long n = 0, D = 0, K = 0;
        if (!lpsd_segment_geometry(L[j], olap, nx, &n, &D, &K))
            return false;
        const double omega = lpsd_angle_step(m[j], L[j]);
        std::vector<long double> w(n), c(n), s(n);
        const exponents& ex = exponent_table(n, omega);
        long double ws = 0, ws2 = 0;
        for (long long i = 0; i < n; ++i) {
            w[i] = ref_window_sample(id, rec.alpha, n, i);
            ws += w[i];
            ws2 += w[i] * w[i];
            c[i] = ex.c[i];
            s[i] = ex.s[i];
            c[i] *= w[i];
            s[i] *= w[i];
        }
        std::vector<std::vector<ref_complex>> X(C);
        std::vector<long double> y(n);
        for (int ch = 0; ch < C; ++ch) {
            for (long long k = 0; k < K; ++k) {
                const double* seg = x + ch * nx + k * D;
                for (long long i = 0; i < n; ++i)
                    y[i] = seg[i];
                if (order >= 0)
                    detrend_l(&y, order);
                long double re = 0, im = 0;
                for (long long i = 0; i < n; ++i) {
                    re += y[i] * c[i];
                    im -= y[i] * s[i];
                }
                X[ch].push_back({re, im});
            }
        }
        std::vector<ref_complex> S(static_cast<size_t>(C) * C);
        long double bias = 1;
        for (long long i = 1; i <= (K - 1) / 2; ++i)
            bias += 1.0L / (2 * i + 1) - 1.0L / (2 * i);
        for (int b = 0; b < C; ++b) {
            for (int a = 0; a < C; ++a) {
                std::vector<long double> pr, pi;
                for (long long k = 0; k < K; ++k) {
                    const ref_complex p = X[a][k] * std::conj(X[b][k]);
                    pr.push_back(a == b ? std::norm(X[a][k]) : p.real());
                    pi.push_back(a == b ? 0 : p.imag());
                }
                ref_complex v;
                if (K == 0) {
                    v = {NAN, 0};
                } else if (median) {
                    v = {middle(pr) / bias, middle(pi) / bias};
                } else {
                    long double sr = 0, si = 0;
                    for (long long k = 0; k < K; ++k) {
                        sr += pr[k];
                        si += pi[k];
                    }
                    v = {sr / K, si / K};
                }
                S[a + static_cast<size_t>(C) * b] = v;
            }
        }
        r->n.push_back(n);
        r->hop.push_back(D);
        r->K.push_back(K);
        r->ws.push_back(ws);
        r->ws2.push_back(ws2);
        r->S.push_back(S);
    }
    return true;
}

std::vector<accuracy_window> accuracy_windows()
{
    std::vector<accuracy_window> v;
    for (int i = 0; i < window_count(); ++i)
        v.push_back({window_name(i), i, 0.0});
    for (double level : {30.0, 90.0, 170.0, 250.0})
        v.push_back({"Kaiser " + std::to_string(static_cast<int>(level)), WINDOW_REQUEST_KAISER,
                     level});
    for (double level : {80.0, 150.0, 200.0, 240.0})
        v.push_back({"Flattop " + std::to_string(static_cast<int>(level)),
                     WINDOW_REQUEST_FLATTOP, level});
    return v;
}

namespace {

// |a - b| / |b|, 0 for two values that agree exactly (both NaN or both
// infinite of one sign too); infinity when only one is finite.
double relative(long double a, long double b)
{
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return 0;
    if (!std::isfinite(a) || !std::isfinite(b))
        return INFINITY;
    return static_cast<double>(std::fabs(a - b) / std::fabs(b));
}

double relative(ref_complex a, ref_complex b)
{
    if (a == b)
        return 0;
    if (!std::isfinite(std::abs(a)) || !std::isfinite(std::abs(b)))
        return std::isnan(std::abs(a)) && std::isnan(std::abs(b)) ? 0 : INFINITY;
    return static_cast<double>(std::abs(a - b) / std::abs(b));
}

void* get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void put(void* p) { std::free(p); }
const lpsd_allocator heap = {get, put};

}  // namespace

void accuracy_tables(const accuracy_window& aw, accuracy_figures* f)
{
    window_record rec = {};
    const int id = set_window(&rec.alpha, aw.request, aw.level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (window_selection_failed(id)) {
        f->ran = false;
        return;
    }
    // Lengths from one sample to about 1e5, angles from 0 to near Nyquist
    // (bins as the plan makes them: m = f L, fractional).
    struct Shape {
        double L;
        double m;
    };
    const Shape shapes[] = {{1.0, 0.0},      {1.0, 0.3},     {7.2, 1.5},      {64.0, 8.0},
                            {1000.4, 3.7},   {1000.4, 480.2}, {99999.6, 12.25}, {99999.6, 31415.9},
                            {100003.0, 49990.5}};
    double worst = 0;
    for (const Shape& sh : shapes) {
        int n = 0;
        if (!lpsd_segment_length(sh.L, &n)) {
            f->ran = false;
            return;
        }
        rec.nfft = n;
        rec.win = nullptr;
        if (makewin(&rec, 0, id) != 0 || !rec.win) {
            f->ran = false;
            return;
        }
        const double omega = lpsd_angle_step(sh.m, sh.L);
        std::vector<double> cosine(n), sine(n);
        lpsd_tables(rec.win, n, omega, cosine.data(), sine.data());
        std::free(rec.win);
        rec.win = nullptr;
        long double peak = ref_window_peak(id, rec.alpha);
        std::vector<long double> rc(n), rs(n);
        const exponents& ex = exponent_table(n, omega);
        for (int i = 0; i < n; ++i) {
            const long double w = ref_window_sample(id, rec.alpha, n, i);
            peak = std::max(peak, std::fabs(w));
            rc[i] = ex.c[i] * w;
            rs[i] = ex.s[i] * w;
        }
        for (int i = 0; i < n; ++i) {
            const long double e = std::max(std::fabs(cosine[i] - rc[i]), std::fabs(sine[i] - rs[i]));
            worst = std::max(worst, static_cast<double>(e / peak));
        }
    }
    f->tables = std::max(f->tables, worst);
}

void accuracy_spectra(const accuracy_window& aw, int order, bool median, accuracy_figures* f)
{
    // Two channels, b partly a's echo: coherence between 0.2 and 0.8 and a
    // cross power well away from zero at every frequency. Segment lengths
    // 1, 5, 64, 1000 (two bins) and about 1e5, half overlapping.
    constexpr long long nx = 160000;
    constexpr int C = 2;
    std::vector<double> x(static_cast<size_t>(nx) * C);
    std::mt19937_64 gen(20270101);
    std::normal_distribution<double> d(0.0, 1.0);
    for (long long i = 0; i < nx; ++i)
        x[i] = d(gen);
    for (long long i = 0; i < nx; ++i)
        x[nx + i] = 0.8 * x[(i + nx - 3) % nx] + 0.6 * d(gen);
    const std::vector<double> L = {1.0, 5.2, 64.0, 1000.5, 1000.5, 100003.4};
    const std::vector<double> m = {0.3, 1.3, 5.0, 8.25, 499.9, 300.7};
    const int nf = static_cast<int>(L.size());
    const double fs = 1.0;
    const double olap = 0.5;

    ref_estimate ref;
    if (!lpsd_reference(x.data(), nx, C, m.data(), L.data(), nf, aw.request, aw.level, olap,
                        order, median, &ref)) {
        f->ran = false;
        return;
    }

    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = C;
    in.m = m.data();
    in.L = L.data();
    in.nf = nf;
    in.fs = fs;
    in.request = aw.request;
    in.level = aw.level;
    in.olap = olap;
    in.order = order;
    in.average = median ? LPSD_AVERAGE_MEDIAN : LPSD_AVERAGE_MEAN;
    in.all_pairs = 1;
    in.threads = 1;
    const int slots = C * C;
    std::vector<double> n(nf), hop(nf), K(nf), keff(nf), ws(nf), ws2(nf), sd(nf), Sre(nf * slots),
        Sim(nf * slots);
    lpsd_cross_output out = {n.data(),  hop.data(), K.data(),   keff.data(), ws.data(),
                             ws2.data(), sd.data(),  Sre.data(), Sim.data()};
    const double* cols[C] = {x.data(), x.data() + nx};
    int failed = -1;
    if (lpsd_stream_whole(&in, cols, &heap, nullptr, nullptr, 1.0, &out, &failed) !=
        LPSD_STATUS_OK) {
        f->ran = false;
        return;
    }
    const lpsd_cross_input view = lpsd_stream_view(&in);
    std::vector<double> enbw(nf), Pre(nf * slots), Pim(nf * slots), Xre(nf * slots),
        Xim(nf * slots), sdv(nf * slots), coh(nf * slots), cohsd(nf * slots), Hre(nf * slots),
        Him(nf * slots), Hsd(nf * slots), Hsdm(nf * slots);
    lpsd_spectra sp = {enbw.data(), Pre.data(), Pim.data(),   Xre.data(), Xim.data(),
                       nullptr,     sdv.data(), coh.data(),   cohsd.data(), Hre.data(),
                       Him.data(),  Hsd.data(), Hsdm.data()};
    if (!lpsd_spectra_form(&view, &out, fs, LPSD_SCALING_DENSITY, &sp)) {
        f->ran = false;
        return;
    }
    for (int j = 0; j < nf; ++j) {
        // A window of one sample that vanishes there (Hanning's and most
        // cosine sums' w(0) = 0) makes its spectra 0/0 of rounding
        // residues: no estimate to hold to anything.
        if (ref.K[j] == 0 || ref.ws2[j] < 1e-20L * static_cast<long double>(ref.n[j]))
            continue;
        const long double rws = ref.ws[j], rws2 = ref.ws2[j];
        for (int b = 0; b < C; ++b) {
            for (int a = 0; a < C; ++a) {
                const size_t e = static_cast<size_t>(j) + static_cast<size_t>(nf) * (a + C * b);
                const ref_complex S = ref.S[j][a + static_cast<size_t>(C) * b];
                const ref_complex P = 2.0L * S / (rws * rws);
                const ref_complex Pxx = 2.0L * S / static_cast<long double>(fs) / rws2;
                if (a == b) {
                    f->P = std::max(f->P, relative(static_cast<long double>(Pre[e]), P.real()));
                    f->Pxx = std::max(f->Pxx, relative(static_cast<long double>(Xre[e]), Pxx.real()));
                    continue;
                }
                f->cross = std::max(f->cross, relative(ref_complex(Pre[e], Pim[e]), P));
                const ref_complex Saa = ref.S[j][a + static_cast<size_t>(C) * a];
                const ref_complex Sbb = ref.S[j][b + static_cast<size_t>(C) * b];
                const long double g2 = std::norm(S) / (Saa.real() * Sbb.real());
                f->coh = std::max(f->coh, relative(static_cast<long double>(coh[e]), g2));
                const ref_complex H = std::conj(S) / Saa.real();
                f->H = std::max(f->H, relative(ref_complex(Hre[e], Him[e]), H));
            }
        }
    }
}
