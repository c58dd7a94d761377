// A plan reused: its image read back as the same plan, bit for bit, for
// windows of every kind and both overlaps; every damaged or foreign image
// refused with its reason, nothing held; the fit of a plan to data and the
// refusal of an option that would reshape it.
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Blocks handed out by counted_calloc and not yet given back through counted_free. Only the plans
// that lpsd_plan_read fills use this pair; those from make() use std::calloc and std::free and
// leave the count alone. The tests share it, so each read must bring it back to 0 before the next
// check means anything.
int held = 0;

void* counted_calloc(std::size_t count, std::size_t size)
{
    // A failed calloc is not counted, and counted_free skips null in the same way, so the two stay
    // balanced.
    void* p = std::calloc(count, size);
    if (p)
        ++held;
    return p;
}

void counted_free(void* p)
{
    if (p)
        --held;
    std::free(p);
}

// A plan beside its serialized image. The record has no destructor call of its own here: whoever
// receives one from make() releases p, while the vector looks after itself.
struct made {
    lpsd_plan_record p;
    std::vector<unsigned char> image;
};

made make(const char* window, bool has_psll, double psll, bool rov, double N = 20000,
          double fs = 512, double Jdes = 60)
{
    made m;
    lpsd_plan_options o = lpsd_plan_defaults(N, fs);
    o.window = window;
    o.has_psll = has_psll;
    o.psll = psll;
    o.Jdes = Jdes;
    o.olap_rov = rov;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_EQ(lpsd_plan_make(&o, &m.p, std::calloc, std::free), LPSD_STATUS_OK) << window;
    // The size follows from J, so the plan has to exist first; lpsd_plan_image is given no length
    // and relies on the buffer being this large.
    m.image.resize(lpsd_plan_image_size(m.p.J));
    lpsd_plan_image(&m.p, m.image.data());
    return m;
}

// The check sum of the format written out: FNV-1a over every byte but its own.
void reseal(std::vector<unsigned char>& b)
{
    // Unsigned arithmetic wraps modulo 2^64, which the hash depends on. The loop stops 8 bytes
    // before the end, where the sum itself lies, stored low byte first: k = 0 writes bits 0 to 7,
    // k = 7 writes bits 56 to 63 into the last byte.
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i + 8 < b.size(); ++i) {
        h ^= b[i];
        h *= 1099511628211ULL;
    }
    for (int k = 0; k < 8; ++k)
        b[b.size() - 8 + k] = static_cast<unsigned char>(h >> (8 * k));
}

bool same_bits(const double* a, const double* b, int n)
{
    // Compares bytes rather than values: == would take -0.0 for 0.0 and would reject a NaN that
    // was copied exactly.
    return std::memcmp(a, b, sizeof(double) * static_cast<std::size_t>(n)) == 0;
}

TEST(LpsdPlanFile, AnImageReadsBackAsThePlanItWasMadeFrom)
{
    const struct {
        const char* window;
        bool has_psll;
        double psll;
        bool rov;
    } cases[] = {{"HFT116D", false, 0, false}, {"hanning", false, 0, true},
                 {"Kaiser", true, 97.6, false}, {"kaiser", false, 0, true},
                 {"Flattop", true, 95, false},   {"HFT70", false, 0, true}};
    for (const auto& c : cases) {
        made m = make(c.window, c.has_psll, c.psll, c.rov);
        lpsd_plan_record q;
        // ASSERT, since everything below reads through the columns of q.
        ASSERT_EQ(lpsd_plan_read(m.image.data(), m.image.size(), &q, counted_calloc,
                                 counted_free),
                  LPSD_STATUS_OK)
            << c.window << ": " << q.error.text;
        EXPECT_STREQ(q.window.name, m.p.window.name);
        EXPECT_EQ(q.window_request, m.p.window_request) << c.window;
        EXPECT_EQ(q.window.psll, m.p.window.psll) << c.window;
        EXPECT_EQ(q.window_level, m.p.window_level) << c.window;
        EXPECT_EQ(q.olap, m.p.olap);
        EXPECT_EQ(q.J, m.p.J);
        // Both arrays list the columns in the same order, because the loop pairs them by index
        // alone.
        const double* a[] = {m.p.col.f, m.p.col.rdes, m.p.col.rpp, m.p.col.L, m.p.col.m,
                             m.p.col.n, m.p.col.r,    m.p.col.navg, m.p.col.hop};
        const double* b[] = {q.col.f, q.col.rdes, q.col.rpp, q.col.L, q.col.m,
                             q.col.n, q.col.r,    q.col.navg, q.col.hop};
        for (int k = 0; k < 9; ++k)
            EXPECT_TRUE(same_bits(a[k], b[k], q.J)) << c.window << " column " << k;
        EXPECT_EQ(0, std::memcmp(q.window_samples, m.p.window_samples, sizeof q.window_samples));
        EXPECT_EQ(q.nwarn, 0);
        // Writing q out again must give the same bytes, which also covers image fields not
        // compared one by one above.
        std::vector<unsigned char> again(lpsd_plan_image_size(q.J));
        lpsd_plan_image(&q, again.data());
        EXPECT_EQ(again, m.image) << c.window;
        lpsd_plan_release(&q);
        lpsd_plan_release(&m.p);
        EXPECT_EQ(held, 0);
    }
}

TEST(LpsdPlanFile, DamagedAndForeignImagesAreRefusedWithTheirReason)
{
    made m = make("HFT116D", false, 0, true);
    const std::size_t size = m.image.size();
    // Offsets: tag 0, version 8, J 12, scalars 16 (N, fs, fmin, ...), name
    // 112, columns 136.
    const std::size_t column0 = 136;
    // One way to spoil the good image: cut it to keep bytes, flip one bit at offset at, then
    // optionally recompute the sum.
    struct edit {
        const char* what;
        std::size_t keep;     // bytes kept (size: all)
        std::size_t at;       // byte XORed with 0x10, or size for none
        bool reseal;
        const char* reason;   // part of the message
    };
    // With doubles stored low byte first, flipping 0x10 in byte 6 changes the exponent by one
    // here: fs goes from 512 to 1024, and Jdes from 60 to 120 while the count J stays 60. In the
    // name, offset 1 turns HFT116D into HVT116D, and offset 20 lies past the terminator, so only
    // the padding differs. Byte 14 is the third of J, which asks for far more columns than the
    // image has bytes.
    const edit cases[] = {
        {"empty", 0, size, false, "holds no plan"},
        {"tag changed", size, 2, false, "holds no plan"},
        {"cut in the head", 40, size, false, "cut short"},
        {"cut in the columns", column0 + 100, size, false, "cut short"},
        {"last byte missing", size - 1, size, false, "cut short"},
        {"version", size, 8, false, "version"},
        {"frequencies count", size, 14, false, "cut short"},
        {"a column byte", size, column0 + 8 * 5 + 3, false, "check sum"},
        {"the sum itself", size, size - 2, false, "check sum"},
        {"a column byte, sealed again", size, column0 + 8 * 70 + 7, true, "not a plan this"},
        {"fs, sealed again", size, 16 + 8 + 6, true, "not a plan this"},
        {"Jdes, sealed again", size, 16 + 8 * 4 + 6, true, "Jdes and its columns"},
        {"name padding, sealed again", size, 112 + 20, true, "window name"},
        {"name, sealed again", size, 112 + 1, true, "settings no plan has"},
        {"N to NaN bits, sealed again", size, 16 + 7, true, "settings no plan has"},
    };
    for (const edit& e : cases) {
        std::vector<unsigned char> b(m.image.begin(), m.image.begin() + e.keep);
        // Skips the rows whose offset equals size, meaning no flip, and keeps the write inside an
        // image that was cut.
        if (e.at < b.size())
            b[e.at] ^= 0x10;
        // Has to come after the flip: with a matching sum the reader gets past that test, and the
        // checks on the contents must find the damage.
        if (e.reseal)
            reseal(b);
        lpsd_plan_record q;
        // Fills the record with junk so that the null column pointer and the error id checked
        // below must have been written by the read, not left from a cleared record.
        std::memset(&q, 0x5a, sizeof q);
        EXPECT_EQ(lpsd_plan_read(b.data(), b.size(), &q, counted_calloc, counted_free),
                  LPSD_PLAN_BAD_IMAGE)
            << e.what;
        EXPECT_STREQ(q.error.id, LPSD_PLAN_ID) << e.what;
        EXPECT_NE(std::string(q.error.text).find(e.reason), std::string::npos)
            << e.what << ": " << q.error.text;
        EXPECT_EQ(held, 0) << e.what;
        EXPECT_EQ(q.col.f, nullptr) << e.what;
    }
    // The extra byte is added without resealing, so the message must name the surplus length and
    // not the check sum.
    std::vector<unsigned char> longer = m.image;
    longer.push_back(0);
    lpsd_plan_record q;
    EXPECT_EQ(lpsd_plan_read(longer.data(), longer.size(), &q, counted_calloc, counted_free),
              LPSD_PLAN_BAD_IMAGE);
    EXPECT_NE(std::string(q.error.text).find("bytes after its end"), std::string::npos);
    lpsd_plan_release(&m.p);
}

TEST(LpsdPlanFile, APlanFitsOnlyTheNumberOfSamplesAndTheRateItWasMadeFor)
{
    // The rates must match exactly: 0.1 and 0.1 + 2^-56 are neighbouring doubles, equal in a short
    // print and told apart at 17 digits. A NaN rate equals nothing, so it has to count as a
    // misfit.
    const struct {
        double pN, pfs, N, fs;
        bool fits;
        const char* text;
    } cases[] = {
        {1000, 10, 1000, 10, true, ""},
        {1000, 10, 999, 10, false,
         "the plan is for N = 1000 samples at fs = 10, the data have N = 999 samples at fs = 10"},
        {1000, 10, 1000, 20, false,
         "the plan is for N = 1000 samples at fs = 10, the data have N = 1000 samples at fs = 20"},
        // Rates that print alike are shown in full.
        {4096, 0.1, 4096, 0.1 + 1.3877787807814457e-17, false,
         "at fs = 0.10000000000000001, the data have N = 4096 samples at fs = "
         "0.10000000000000002"},
        {4096, 1000, 4096, std::nan(""), false, "at fs = nan"},
    };
    for (const auto& c : cases) {
        lpsd_plan_message m{};
        const int st = lpsd_plan_fits(c.pN, c.pfs, c.N, c.fs, &m);
        EXPECT_EQ(st == LPSD_STATUS_OK, c.fits) << c.text;
        if (!c.fits) {
            EXPECT_EQ(st, LPSD_PLAN_MISFIT);
            EXPECT_STREQ(m.id, LPSD_PLAN_ID);
            // A substring search, so a row may give just the part of the message it is about.
            EXPECT_NE(std::string(m.text).find(c.text), std::string::npos) << m.text;
        }
    }
}

TEST(LpsdPlanFile, OptionsThatShapeThePlanAreRefusedBesideOneTheRunsCombine)
{
    // Walks every option id, so an option added later is expected to shape the plan unless it is
    // also listed here.
    for (int k = 0; k < LPSD_OPTION_COUNT; ++k) {
        const bool run = k == LPSD_OPTION_ORDER || k == LPSD_OPTION_AVERAGE ||
                         k == LPSD_OPTION_SCALING || k == LPSD_OPTION_STRETCH ||
                         k == LPSD_OPTION_STEP || k == LPSD_OPTION_PERCENTILES ||
                         k == LPSD_OPTION_LEVEL || k == LPSD_OPTION_GAPS ||
                         k == LPSD_OPTION_SCALE || k == LPSD_OPTION_UNIT ||
                         k == LPSD_OPTION_CONF;
        EXPECT_EQ(lpsd_plan_shaped_by(k), !run) << lpsd_option_table()[k].name;
    }
    lpsd_plan_message m{};
    // The spelling passed in is quoted as the user typed it; with a null pointer, as below, the
    // message falls back to the option's own name.
    EXPECT_EQ(lpsd_plan_conflict(LPSD_OPTION_JDES, "--jdes", &m), LPSD_STATUS_BAD_VALUE);
    EXPECT_STREQ(m.id, LPSD_PLAN_ID);
    EXPECT_STREQ(m.text, "'--jdes' shapes the plan and cannot be given together with a plan; "
                         "give it when the plan is made");
    lpsd_plan_conflict(LPSD_OPTION_KMIN, nullptr, &m);
    // rfind from position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(std::string(m.text).rfind("'Kmin' shapes", 0), 0u);
}

}  // namespace
