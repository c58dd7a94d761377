/*
 * Computes, for segments k0 .. k1 - 1 of a record, the sums of n samples times a cosine table and
 * times a sine table. Segment k starts at x + k * hop, and its two sums go to re[k - k0] and im[k
 * - k0]. On x86-64 with GCC or Clang, eight segments run side by side with AVX when the processor
 * has it, else four with SSE2; other builds use the scalar loop. Every path adds a segment's
 * products in index order, starting from the same value, because rounding depends on that order
 * and the paths are meant to agree bit for bit. The add form continues sums already in re and im,
 * the plain form clears them first, and the pair form serves two sets of tables in one pass.
 */
#include "lpsd/lpsd_sums.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Selects the vector code below; without it the add and pair forms in the #else branch fall back
// on the scalar loop.
#define KOVREL_LPSD_SUMS_X86 1
#include <immintrin.h>
#endif

// Adds each segment's products, in index order, to re/im as they stand.
static void sums_add_scalar(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                            long long k1, const double* cosine, const double* sine, double* re,
                            double* im)
{
    // Results are indexed from k0, not from 0: with k0 = 16, segment 18 lands in slot 2. An empty
    // range writes nothing.
    for (long long k = k0; k < k1; ++k) {
        const double* xs = x + static_cast<std::ptrdiff_t>(k) * hop;
        double r = re[k - k0];
        double s = im[k - k0];
        // One product after another in plain index order. This is the order the vector versions
        // reproduce lane by lane; regrouping the additions here would change the last bits.
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            r += xs[i] * cosine[i];
            s += xs[i] * sine[i];
        }
        re[k - k0] = r;
        im[k - k0] = s;
    }
}

// The plain loop with cleared sums and no choice by processor. Because it depends on no CPU
// feature it is available in every build, and it serves the pair form where the vector code is
// absent.
void lpsd_segment_sums_scalar(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop,
                              long long k0, long long k1, const double* cosine,
                              const double* sine, double* re, double* im)
{
    std::fill(re, re + (k1 - k0), 0.0);
    std::fill(im, im + (k1 - k0), 0.0);
    sums_add_scalar(x, n, hop, k0, k1, cosine, sine, re, im);
}

#ifdef KOVREL_LPSD_SUMS_X86

// Two vectors (p[i], p[i+1], q[i], q[i+1]) from two segments p and q.
__attribute__((target("avx"))) static inline __m256d pair_rows(const double* p,
                                                               const double* q)
{
    // The low half holds two samples of p, the high half two of q. Unaligned loads are needed
    // because a segment may start at any sample.
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(q), 1);
}

// Eight segments at once, segment l at row[l]. Each lane carries one
// segment: rows (i, i+1) of segments 0 and 2 and of 1 and 3 unpack into
// index i and i+1 of segments 0..3, so every lane adds its products in
// index order (plain AVX, no FMA, contraction off). A lane's sum depends on
// its own row alone, so fewer than eight segments run here too, the spare
// lanes reading a real segment again: the sums are chains of dependent
// adds, and eight lanes take no longer than one.
__attribute__((target("avx"))) static void sums8_avx(const double* const* row, std::ptrdiff_t n,
                                                     const double* cosine, const double* sine,
                                                     double* re, double* im)
{
    // Segments 0 .. 3 are gathered in ra and ia, 4 .. 7 in rb and ib. All eight pointers must be
    // readable for n samples, even those whose sums the caller will drop.
    const double* p0 = row[0];
    const double* p1 = row[1];
    const double* p2 = row[2];
    const double* p3 = row[3];
    const double* p4 = row[4];
    const double* p5 = row[5];
    const double* p6 = row[6];
    const double* p7 = row[7];
    // The sums continue from what re/im hold (zero for a whole segment).
    __m256d ra = _mm256_loadu_pd(re);
    __m256d ia = _mm256_loadu_pd(im);
    __m256d rb = _mm256_loadu_pd(re + 4);
    __m256d ib = _mm256_loadu_pd(im + 4);
    std::ptrdiff_t i = 0;
    // Two samples per segment are taken at a time; an odd n leaves one sample for the tail below.
    for (; i + 2 <= n; i += 2) {
        // a02 holds p0[i], p0[i+1], p2[i], p2[i+1], and a13 the same for p1 and p3. Segments 0 and
        // 2 are paired, not 0 and 1, because AVX unpacking works within each 128-bit half.
        const __m256d a02 = pair_rows(p0 + i, p2 + i);
        const __m256d a13 = pair_rows(p1 + i, p3 + i);
        const __m256d b46 = pair_rows(p4 + i, p6 + i);
        const __m256d b57 = pair_rows(p5 + i, p7 + i);
        __m256d c = _mm256_broadcast_sd(cosine + i);
        __m256d s = _mm256_broadcast_sd(sine + i);
        // The low unpack gives p0[i], p1[i], p2[i], p3[i]: one sample of each segment at the same
        // index, ready to be multiplied by a single table value.
        __m256d v = _mm256_unpacklo_pd(a02, a13);
        __m256d u = _mm256_unpacklo_pd(b46, b57);
        ra = _mm256_add_pd(ra, _mm256_mul_pd(v, c));
        ia = _mm256_add_pd(ia, _mm256_mul_pd(v, s));
        rb = _mm256_add_pd(rb, _mm256_mul_pd(u, c));
        ib = _mm256_add_pd(ib, _mm256_mul_pd(u, s));
        // The second index is added only after the first has gone into the sums. Adding the two
        // products to each other first would save a step but round differently from the scalar
        // loop.
        c = _mm256_broadcast_sd(cosine + i + 1);
        s = _mm256_broadcast_sd(sine + i + 1);
        v = _mm256_unpackhi_pd(a02, a13);
        u = _mm256_unpackhi_pd(b46, b57);
        ra = _mm256_add_pd(ra, _mm256_mul_pd(v, c));
        ia = _mm256_add_pd(ia, _mm256_mul_pd(v, s));
        rb = _mm256_add_pd(rb, _mm256_mul_pd(u, c));
        ib = _mm256_add_pd(ib, _mm256_mul_pd(u, s));
    }
    // The last sample of an odd n. Loading a pair here would read one sample past the segment and
    // the tables, so the values are gathered one by one.
    if (i < n) {
        const __m256d c = _mm256_broadcast_sd(cosine + i);
        const __m256d s = _mm256_broadcast_sd(sine + i);
        // _mm256_set_pd takes its arguments from the highest lane down, hence p3 first, to keep
        // segment 0 in lane 0.
        const __m256d v = _mm256_set_pd(p3[i], p2[i], p1[i], p0[i]);
        const __m256d u = _mm256_set_pd(p7[i], p6[i], p5[i], p4[i]);
        ra = _mm256_add_pd(ra, _mm256_mul_pd(v, c));
        ia = _mm256_add_pd(ia, _mm256_mul_pd(v, s));
        rb = _mm256_add_pd(rb, _mm256_mul_pd(u, c));
        ib = _mm256_add_pd(ib, _mm256_mul_pd(u, s));
    }
    // Eight slots of re and of im are written whatever the caller needs, so shorter groups have to
    // go through temporary arrays.
    _mm256_storeu_pd(re, ra);
    _mm256_storeu_pd(re + 4, rb);
    _mm256_storeu_pd(im, ia);
    _mm256_storeu_pd(im + 4, ib);
}

// Eight segments for two frequencies of one length at once: every pair of
// rows is loaded and unpacked once and serves both frequencies' tables.
__attribute__((target("avx"))) static void sums8x2_avx(const double* const* row,
                                                       std::ptrdiff_t n, const double* c1,
                                                       const double* s1, const double* c2,
                                                       const double* s2, double* re1,
                                                       double* im1, double* re2, double* im2)
{
    const double* p0 = row[0];
    const double* p1 = row[1];
    const double* p2 = row[2];
    const double* p3 = row[3];
    const double* p4 = row[4];
    const double* p5 = row[5];
    const double* p6 = row[6];
    const double* p7 = row[7];
    // Starts from zero instead of reading the outputs, unlike sums8_avx, so it suits whole
    // segments only and cannot continue a sum begun earlier.
    __m256d ra1 = _mm256_setzero_pd(), ia1 = ra1, rb1 = ra1, ib1 = ra1;
    __m256d ra2 = ra1, ia2 = ra1, rb2 = ra1, ib2 = ra1;
    std::ptrdiff_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256d a02 = pair_rows(p0 + i, p2 + i);
        const __m256d a13 = pair_rows(p1 + i, p3 + i);
        const __m256d b46 = pair_rows(p4 + i, p6 + i);
        const __m256d b57 = pair_rows(p5 + i, p7 + i);
        // h = 0 takes the samples at index i and h = 1 those at i + 1, and both frequencies finish
        // one index before the next begins, which keeps each sum in index order.
        for (int h = 0; h < 2; ++h) {
            const __m256d v = h == 0 ? _mm256_unpacklo_pd(a02, a13) : _mm256_unpackhi_pd(a02, a13);
            const __m256d u = h == 0 ? _mm256_unpacklo_pd(b46, b57) : _mm256_unpackhi_pd(b46, b57);
            __m256d c = _mm256_broadcast_sd(c1 + i + h);
            __m256d s = _mm256_broadcast_sd(s1 + i + h);
            ra1 = _mm256_add_pd(ra1, _mm256_mul_pd(v, c));
            ia1 = _mm256_add_pd(ia1, _mm256_mul_pd(v, s));
            rb1 = _mm256_add_pd(rb1, _mm256_mul_pd(u, c));
            ib1 = _mm256_add_pd(ib1, _mm256_mul_pd(u, s));
            // The same samples v and u are used again with the second frequency's tables. Only the
            // sums differ, so neither frequency's result depends on the other being there.
            c = _mm256_broadcast_sd(c2 + i + h);
            s = _mm256_broadcast_sd(s2 + i + h);
            ra2 = _mm256_add_pd(ra2, _mm256_mul_pd(v, c));
            ia2 = _mm256_add_pd(ia2, _mm256_mul_pd(v, s));
            rb2 = _mm256_add_pd(rb2, _mm256_mul_pd(u, c));
            ib2 = _mm256_add_pd(ib2, _mm256_mul_pd(u, s));
        }
    }
    // With an odd n the last index is done once for both frequencies, again without reading beyond
    // the segments.
    if (i < n) {
        const __m256d v = _mm256_set_pd(p3[i], p2[i], p1[i], p0[i]);
        const __m256d u = _mm256_set_pd(p7[i], p6[i], p5[i], p4[i]);
        __m256d c = _mm256_broadcast_sd(c1 + i);
        __m256d s = _mm256_broadcast_sd(s1 + i);
        ra1 = _mm256_add_pd(ra1, _mm256_mul_pd(v, c));
        ia1 = _mm256_add_pd(ia1, _mm256_mul_pd(v, s));
        rb1 = _mm256_add_pd(rb1, _mm256_mul_pd(u, c));
        ib1 = _mm256_add_pd(ib1, _mm256_mul_pd(u, s));
        c = _mm256_broadcast_sd(c2 + i);
        s = _mm256_broadcast_sd(s2 + i);
        ra2 = _mm256_add_pd(ra2, _mm256_mul_pd(v, c));
        ia2 = _mm256_add_pd(ia2, _mm256_mul_pd(v, s));
        rb2 = _mm256_add_pd(rb2, _mm256_mul_pd(u, c));
        ib2 = _mm256_add_pd(ib2, _mm256_mul_pd(u, s));
    }
    // Overwrites eight slots in each of the four outputs.
    _mm256_storeu_pd(re1, ra1);
    _mm256_storeu_pd(re1 + 4, rb1);
    _mm256_storeu_pd(im1, ia1);
    _mm256_storeu_pd(im1 + 4, ib1);
    _mm256_storeu_pd(re2, ra2);
    _mm256_storeu_pd(re2 + 4, rb2);
    _mm256_storeu_pd(im2, ia2);
    _mm256_storeu_pd(im2 + 4, ib2);
}

// Four segments at once with the SSE2 baseline: 2 x 2 transposes.
static void sums4_sse2(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop,
                       const double* cosine, const double* sine, double* re, double* im)
{
    // The rows are worked out from hop, so four real segments must exist; there is no repeating of
    // a last row as in the AVX path.
    const double* p0 = x;
    const double* p1 = x + hop;
    const double* p2 = x + 2 * hop;
    const double* p3 = x + 3 * hop;
    // Picks up the sums already in re and im, so the add form behaves the same on this path.
    __m128d ra = _mm_loadu_pd(re);
    __m128d ia = _mm_loadu_pd(im);
    __m128d rb = _mm_loadu_pd(re + 2);
    __m128d ib = _mm_loadu_pd(im + 2);
    std::ptrdiff_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d a0 = _mm_loadu_pd(p0 + i);
        const __m128d a1 = _mm_loadu_pd(p1 + i);
        const __m128d a2 = _mm_loadu_pd(p2 + i);
        const __m128d a3 = _mm_loadu_pd(p3 + i);
        __m128d c = _mm_set1_pd(cosine[i]);
        __m128d s = _mm_set1_pd(sine[i]);
        // v holds p0[i], p1[i] and u holds p2[i], p3[i]; the high unpack further down gives the
        // same lanes at i + 1.
        __m128d v = _mm_unpacklo_pd(a0, a1);
        __m128d u = _mm_unpacklo_pd(a2, a3);
        ra = _mm_add_pd(ra, _mm_mul_pd(v, c));
        ia = _mm_add_pd(ia, _mm_mul_pd(v, s));
        rb = _mm_add_pd(rb, _mm_mul_pd(u, c));
        ib = _mm_add_pd(ib, _mm_mul_pd(u, s));
        c = _mm_set1_pd(cosine[i + 1]);
        s = _mm_set1_pd(sine[i + 1]);
        v = _mm_unpackhi_pd(a0, a1);
        u = _mm_unpackhi_pd(a2, a3);
        ra = _mm_add_pd(ra, _mm_mul_pd(v, c));
        ia = _mm_add_pd(ia, _mm_mul_pd(v, s));
        rb = _mm_add_pd(rb, _mm_mul_pd(u, c));
        ib = _mm_add_pd(ib, _mm_mul_pd(u, s));
    }
    // Runs at most once, for the last sample of an odd n.
    for (; i < n; ++i) {
        const __m128d c = _mm_set1_pd(cosine[i]);
        const __m128d s = _mm_set1_pd(sine[i]);
        const __m128d v = _mm_set_pd(p1[i], p0[i]);
        const __m128d u = _mm_set_pd(p3[i], p2[i]);
        ra = _mm_add_pd(ra, _mm_mul_pd(v, c));
        ia = _mm_add_pd(ia, _mm_mul_pd(v, s));
        rb = _mm_add_pd(rb, _mm_mul_pd(u, c));
        ib = _mm_add_pd(ib, _mm_mul_pd(u, s));
    }
    _mm_storeu_pd(re, ra);
    _mm_storeu_pd(re + 2, rb);
    _mm_storeu_pd(im, ia);
    _mm_storeu_pd(im + 2, ib);
}

// The answer lives in a function-local static, which C++ initialises once even when several
// threads arrive together, so workers may call this freely.
static bool cpu_has_avx()
{
    // Checks the OS's YMM state too; a static answer, so ask once.
    static const bool has = [] {
        // GCC requires this before __builtin_cpu_supports when the check might run ahead of the
        // program's constructors.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has;
}

// Rows of segments k .. k + 7 from x, `hop` apart; beyond `count` (at
// least 1) the last real one again.
static void segment_rows(const double* x, std::ptrdiff_t hop, long long k, long long count,
                         const double** row)
{
    // With k = 8 and count = 3 the rows are segments 8, 9, 10 and then 10 five more times. The
    // repeats keep every lane inside the data; reading on to segment 11 could run past the record.
    for (long long l = 0; l < 8; ++l)
        row[l] = x + static_cast<std::ptrdiff_t>(k + std::min(l, count - 1)) * hop;
}

// Because it continues from re and im, a long segment can be summed in parts: 1000 samples as 600
// and then 400, with x and the tables moved on by 600, follow the same order of additions as one
// call. The caller must have set re and im beforehand.
void lpsd_segment_sums_add(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                           long long k1, const double* cosine, const double* sine, double* re,
                           double* im)
{
    long long k = k0;
    if (cpu_has_avx()) {
        const double* row[8];
        // Whole groups of eight work directly on the output. For 21 segments this covers 0 .. 15
        // and leaves 5 for the block below.
        for (; k + 8 <= k1; k += 8) {
            segment_rows(x, hop, k, 8, row);
            sums8_avx(row, n, cosine, sine, re + (k - k0), im + (k - k0));
        }
        if (k < k1) {
            // The last few segments in lanes of their own; the spare
            // lanes' sums are dropped.
            const long long count = k1 - k;
            // Eight-slot copies stand in for the output, which has room for only `count` more
            // values. The real lanes take over the sums so far; the spare ones start at zero so
            // that no unset value is read.
            double r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            std::copy(re + (k - k0), re + (k1 - k0), r);
            std::copy(im + (k - k0), im + (k1 - k0), s);
            segment_rows(x, hop, k, count, row);
            sums8_avx(row, n, cosine, sine, r, s);
            std::copy(r, r + count, re + (k - k0));
            std::copy(s, s + count, im + (k - k0));
        }
        // The AVX branch has dealt with every segment, so the SSE2 code below runs only on
        // processors without AVX.
        return;
    }
    // Without AVX, groups of four run first and the scalar loop takes the remaining one to three
    // segments.
    for (; k + 4 <= k1; k += 4)
        sums4_sse2(x + static_cast<std::ptrdiff_t>(k) * hop, n, hop, cosine, sine,
                   re + (k - k0), im + (k - k0));
    // x is moved to segment k and the count restarts at 0, so that the scalar loop's own k - k0
    // indexing matches the shifted re and im.
    if (k < k1)
        sums_add_scalar(x + static_cast<std::ptrdiff_t>(k) * hop, n, hop, 0, k1 - k, cosine, sine,
                        re + (k - k0), im + (k - k0));
}

// Both frequencies must share n and hop, since they read the same rows. The results equal two
// separate calls of lpsd_segment_sums; the gain is that samples are loaded and rearranged once.
void lpsd_segment_sums_pair(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                            long long k1, const double* cosine1, const double* sine1,
                            const double* cosine2, const double* sine2, double* re1,
                            double* im1, double* re2, double* im2)
{
    // sums8x2_avx may not run without AVX, so the two frequencies are done one after the other by
    // the single form, which picks SSE2 itself.
    if (!cpu_has_avx()) {
        lpsd_segment_sums(x, n, hop, k0, k1, cosine1, sine1, re1, im1);
        lpsd_segment_sums(x, n, hop, k0, k1, cosine2, sine2, re2, im2);
        return;
    }
    const double* row[8];
    // Steps by eight with a shorter last group: 19 segments go as 8, 8 and 3.
    for (long long k = k0; k < k1; k += 8) {
        const long long count = std::min<long long>(8, k1 - k);
        segment_rows(x, hop, k, count, row);
        if (count == 8) {
            sums8x2_avx(row, n, cosine1, sine1, cosine2, sine2, re1 + (k - k0), im1 + (k - k0),
                        re2 + (k - k0), im2 + (k - k0));
            continue;
        }
        // These need no starting values, in contrast to the add form, because sums8x2_avx only
        // writes to them. Just the first `count` entries are copied out; the rest repeat the last
        // real segment.
        double r1[8], s1[8], r2[8], s2[8];
        sums8x2_avx(row, n, cosine1, sine1, cosine2, sine2, r1, s1, r2, s2);
        std::copy(r1, r1 + count, re1 + (k - k0));
        std::copy(s1, s1 + count, im1 + (k - k0));
        std::copy(r2, r2 + count, re2 + (k - k0));
        std::copy(s2, s2 + count, im2 + (k - k0));
    }
}

#else

// In this build the add form is the scalar loop itself, with the same rule that re and im hold the
// sums so far.
void lpsd_segment_sums_add(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                           long long k1, const double* cosine, const double* sine, double* re,
                           double* im)
{
    sums_add_scalar(x, n, hop, k0, k1, cosine, sine, re, im);
}

void lpsd_segment_sums_pair(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                            long long k1, const double* cosine1, const double* sine1,
                            const double* cosine2, const double* sine2, double* re1,
                            double* im1, double* re2, double* im2)
{
    // With no vector code there are no shared loads to gain from, so each frequency takes its own
    // full pass.
    lpsd_segment_sums_scalar(x, n, hop, k0, k1, cosine1, sine1, re1, im1);
    lpsd_segment_sums_scalar(x, n, hop, k0, k1, cosine2, sine2, re2, im2);
}

#endif

// Compiled in every build, on top of whichever add form was chosen above.
void lpsd_segment_sums(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                       long long k1, const double* cosine, const double* sine, double* re,
                       double* im)
{
    // The sums must be cleared first because the add form reads re and im before writing them;
    // leftover values would otherwise enter the result.
    std::fill(re, re + (k1 - k0), 0.0);
    std::fill(im, im + (k1 - k0), 0.0);
    lpsd_segment_sums_add(x, n, hop, k0, k1, cosine, sine, re, im);
}
