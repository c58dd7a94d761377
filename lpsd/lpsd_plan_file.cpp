/*
 * Turns a frequency plan into a block of bytes and back, and words the refusals for a plan that
 * does not match its data or its options. Writer and reader share one layout through scalars_of
 * and columns_of, so a change of order there changes both. Reading checks tag, sizes, version and
 * check sum first, then makes the plan again from the stored settings and accepts it only if the
 * results agree with the stored bytes. The plan handed back is the recomputed one, so its columns
 * come from the caller's allocator.
 */
#include "lpsd/lpsd_plan_file.h"

#include "lpsd/lpsd_options.h"
#include "windows/window.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The image: TAG, then VERSION and J as 32-bit words, the scalars, the
// window's name (NAME_BYTES, NUL-padded), the columns, the check sum.
constexpr unsigned char TAG[8] = {'k', 'v', 'l', 'p', 'l', 'a', 'n', '\n'};
// The reader accepts this number alone, so any change to the layout below needs a new one.
constexpr std::uint32_t VERSION = 1;
// Must equal the number of doubles in struct scalars and in the list of scalars_of, since both are
// copied as blocks of this size.
constexpr int SCALARS = 12;
constexpr int NAME_BYTES = 24;
constexpr int COLUMNS = 9;
// 8 + 4 + 4 + 96 + 24 = 136 bytes, the offset at which the first column begins.
constexpr std::size_t HEAD = sizeof TAG + 4 + 4 + 8 * SCALARS + NAME_BYTES;

// FNV-1a, 64 bits: finds any damage a disk or a copy does; it is no seal
// against a forger, whom the reader's comparison with the plan made
// again refuses instead.
constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr std::uint64_t FNV_PRIME = 1099511628211ULL;

std::uint64_t check_sum(const unsigned char* b, std::size_t n)
{
    std::uint64_t h = FNV_OFFSET;
    for (std::size_t i = 0; i < n; ++i) {
        // The byte goes in before the multiplication, which wraps modulo 2^64; the other order
        // would give other sums and reject the files already written.
        h ^= b[i];
        h *= FNV_PRIME;
    }
    return h;
}

void put_u32(unsigned char* at, std::uint32_t v)
{
    // Shifts put the lowest byte first whatever the machine's own byte order: 258 is stored as 2,
    // 1, 0, 0.
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<unsigned char>(v >> (8 * k));
}

void put_u64(unsigned char* at, std::uint64_t v)
{
    for (int k = 0; k < 8; ++k)
        at[k] = static_cast<unsigned char>(v >> (8 * k));
}

std::uint32_t get_u32(const unsigned char* at)
{
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        v |= static_cast<std::uint32_t>(at[k]) << (8 * k);
    return v;
}

std::uint64_t get_u64(const unsigned char* at)
{
    std::uint64_t v = 0;
    // Widened before the shift, because an unsigned char is promoted only to int and a shift by 32
    // or more would be undefined.
    for (int k = 0; k < 8; ++k)
        v |= static_cast<std::uint64_t>(at[k]) << (8 * k);
    return v;
}

void put_double(unsigned char* at, double x)
{
    std::uint64_t v;
    std::memcpy(&v, &x, sizeof v);
    put_u64(at, v);
}

double get_double(const unsigned char* at)
{
    const std::uint64_t v = get_u64(at);
    double x;
    std::memcpy(&x, &v, sizeof x);
    return x;
}

// Compares representations, not values: unlike ==, it tells 0.0 from -0.0 and finds a NaN equal to
// one of the same bits.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The scalars in image order.
struct scalars {
    double N, fs, fmin, fmax, Jdes, Kdes, Kmin, olap, ravg, rmin, mainlobe, level;
};

void scalars_of(const lpsd_plan_record* p, double* s)
{
    const double v[SCALARS] = {p->N,    p->fs,   p->fmin, p->fmax, p->Jdes,     p->Kdes,
                               p->Kmin, p->olap, p->ravg, p->rmin, p->mainlobe, p->window_level};
    std::memcpy(s, v, sizeof v);
}

// Lists the column pointers in image order without copying any data; the entries in out still
// point into the plan's own arrays.
double* const* columns_of(const lpsd_plan_columns& c, double* out[COLUMNS])
{
    double* v[COLUMNS] = {c.f, c.rdes, c.rpp, c.L, c.m, c.n, c.r, c.navg, c.hop};
    std::memcpy(out, v, sizeof v);
    return out;
}

// Sets only the error of p and returns the status, so that a check can end with one return. The
// text must not lie in p->error itself, which is being written.
int refuse(lpsd_plan_record* p, const char* text)
{
    std::snprintf(p->error.id, sizeof p->error.id, "%s", LPSD_PLAN_ID);
    std::snprintf(p->error.text, sizeof p->error.text, "%s", text);
    return LPSD_PLAN_BAD_IMAGE;
}

// fs as printed in a message: short where that tells the two apart.
void format_rate(double a, double b, char* ta, char* tb, std::size_t room)
{
    std::snprintf(ta, room, "%g", a);
    std::snprintf(tb, room, "%g", b);
    // Six digits can hide a difference: 1000000 and 1000000.1 both print as 1e+06. Seventeen
    // digits separate any two different doubles.
    if (a != b && std::strcmp(ta, tb) == 0) {
        std::snprintf(ta, room, "%.17g", a);
        std::snprintf(tb, room, "%.17g", b);
    }
}

}  // namespace

int lpsd_plan_fits(double plan_N, double plan_fs, double N, double fs, lpsd_plan_message* msg)
{
    // No tolerance is applied, and a NaN on either side counts as a misfit.
    if (plan_N == N && plan_fs == fs)
        return LPSD_STATUS_OK;
    char a[32], b[32];
    format_rate(plan_fs, fs, a, b, sizeof a);
    std::snprintf(msg->id, sizeof msg->id, "%s", LPSD_PLAN_ID);
    std::snprintf(msg->text, sizeof msg->text,
                  "the plan is for N = %.0f samples at fs = %s, the data have N = %.0f samples "
                  "at fs = %s; make a plan for these data",
                  plan_N, a, N, b);
    return LPSD_PLAN_MISFIT;
}

bool lpsd_plan_shaped_by(int option)
{
    switch (option) {
    case LPSD_OPTION_WINDOW:
    case LPSD_OPTION_PSLL:
    case LPSD_OPTION_JDES:
    case LPSD_OPTION_KDES:
    case LPSD_OPTION_KMIN:
    case LPSD_OPTION_FMIN:
    case LPSD_OPTION_FMAX:
    case LPSD_OPTION_OLAP:
        return true;
    default:
        return false;
    }
}

int lpsd_plan_conflict(int option, const char* spelling, lpsd_plan_message* msg)
{
    // The table is indexed only for a number within its range; any other option without a spelling
    // is named "?".
    const char* name = spelling ? spelling
                       : option >= 0 && option < LPSD_OPTION_COUNT
                           ? lpsd_option_table()[option].name
                           : "?";
    std::snprintf(msg->id, sizeof msg->id, "%s", LPSD_PLAN_ID);
    std::snprintf(msg->text, sizeof msg->text,
                  "'%s' shapes the plan and cannot be given together with a plan; give it "
                  "when the plan is made",
                  name);
    return LPSD_STATUS_BAD_VALUE;
}

std::size_t lpsd_plan_image_size(int J)
{
    // J is widened before the multiplication, so the product is not formed in int. For J = 1000
    // this gives 136 + 72000 + 8 = 72144 bytes.
    return HEAD + static_cast<std::size_t>(COLUMNS) * 8 * static_cast<std::size_t>(J) + 8;
}

void lpsd_plan_image(const lpsd_plan_record* p, unsigned char* out)
{
    unsigned char* at = out;
    std::memcpy(at, TAG, sizeof TAG);
    at += sizeof TAG;
    put_u32(at, VERSION);
    put_u32(at + 4, static_cast<std::uint32_t>(p->J));
    at += 8;
    double s[SCALARS];
    scalars_of(p, s);
    for (double v : s) {
        put_double(at, v);
        at += 8;
    }
    // Clearing the whole field first and copying at most 23 characters leaves at least one NUL at
    // the end, which the reader insists on.
    std::memset(at, 0, NAME_BYTES);
    std::memcpy(at, p->window.name, strnlen(p->window.name, NAME_BYTES - 1));
    at += NAME_BYTES;
    double* cols[COLUMNS];
    columns_of(p->col, cols);
    for (double* c : cols)
        for (int j = 0; j < p->J; ++j) {
            put_double(at, c[j]);
            at += 8;
        }
    // At this point at - out is the image size less 8, so the sum covers everything before itself,
    // tag and version included.
    put_u64(at, check_sum(out, static_cast<std::size_t>(at - out)));
}

int lpsd_plan_read(const unsigned char* bytes, std::size_t size, lpsd_plan_record* p,
                   lpsd_plan_calloc_fn get, lpsd_plan_free_fn put)
{
    // A zeroed record has null columns, so p holds none if any check below refuses.
    std::memset(p, 0, sizeof *p);
    if (size < sizeof TAG || std::memcmp(bytes, TAG, sizeof TAG) != 0)
        return refuse(p, "the file holds no plan (a plan file is written by --save-plan or "
                         "a plan's save)");
    // 144 bytes cover the head and the sum, so version and J can be read before the full size is
    // known.
    if (size < HEAD + 8)
        return refuse(p, "the plan file is cut short");
    const std::uint32_t version = get_u32(bytes + sizeof TAG);
    if (version != VERSION) {
        char t[128];
        std::snprintf(t, sizeof t, "the plan file is of version %u; this kovrel reads "
                                   "version %u",
                      static_cast<unsigned>(version), static_cast<unsigned>(VERSION));
        return refuse(p, t);
    }
    const std::uint32_t J = get_u32(bytes + sizeof TAG + 4);
    // Its size follows from J; a J beyond any plan's is a damaged file.
    if (J < 2 || J > static_cast<std::uint32_t>(LPSD_PLAN_MAX_JDES))
        return refuse(p, "the plan file is damaged (its number of frequencies is no plan's)");
    const std::size_t want = lpsd_plan_image_size(static_cast<int>(J));
    if (size < want)
        return refuse(p, "the plan file is cut short");
    if (size > want)
        return refuse(p, "the plan file holds more than a plan (bytes after its end)");
    // Checked before any setting is used; want equals size here, so the last 8 bytes are the
    // stored sum.
    if (check_sum(bytes, want - 8) != get_u64(bytes + want - 8))
        return refuse(p, "the plan file is damaged (its check sum does not match)");

    scalars s;
    double sv[SCALARS];
    for (int k = 0; k < SCALARS; ++k)
        sv[k] = get_double(bytes + sizeof TAG + 8 + 8 * k);
    std::memcpy(&s, sv, sizeof s);
    // The name ends within its room and is padded with NULs, as the
    // writer leaves it: an image reads back only as itself.
    char name[NAME_BYTES];
    std::memcpy(name, bytes + HEAD - NAME_BYTES, NAME_BYTES);
    const std::size_t len = strnlen(name, NAME_BYTES);
    bool padded = len < NAME_BYTES;
    for (std::size_t k = len; k < NAME_BYTES && padded; ++k)
        padded = name[k] == '\0';
    if (!padded)
        return refuse(p, "the plan file is damaged (its window name)");

    // The plan made again from the image's settings: every scalar and
    // column must come out the same, bit for bit, or the file is no plan
    // this kovrel makes (edited, or written by another version).
    lpsd_plan_options o = lpsd_plan_defaults(s.N, s.fs);
    o.window = name;
    o.has_psll = window_name_takes_level(name);
    o.psll = s.level;
    o.Jdes = s.Jdes;
    o.Kdes = s.Kdes;
    o.Kmin = s.Kmin;
    // The image keeps the ends and the overlap already resolved, so they go in as explicit values
    // and no default range is searched for again.
    o.has_fmin = true;
    o.fmin = s.fmin;
    o.has_fmax = true;
    o.fmax = s.fmax;
    o.olap = s.olap;
    // The columns are compared over J rows below, so the remade plan must have that many; written
    // this way the test refuses a NaN as well.
    if (!(s.Jdes == static_cast<double>(J)))
        return refuse(p, "the plan file is damaged (its Jdes and its columns disagree)");
    lpsd_plan_record q;
    if (lpsd_plan_make(&o, &q, get, put) != LPSD_STATUS_OK) {
        // Running out of memory says nothing about the file, so it keeps its own status and
        // message.
        if (std::strcmp(q.error.id, "kovrel:lpsd:memory") == 0) {
            *p = q;
            return LPSD_STATUS_NO_MEMORY;
        }
        char t[sizeof p->error.text];
        std::snprintf(t, sizeof t, "the plan file holds settings no plan has (%.900s)",
                      q.error.text);
        return refuse(p, t);
    }
    double made[SCALARS];
    scalars_of(&q, made);
    bool same = std::strcmp(q.window.name, name) == 0;
    // A catalogue row takes no level: a Flattop plan names its row and
    // keeps the level it was chosen by, which the row alone makes again.
    const int compared = window_name_takes_level(name) ? SCALARS : SCALARS - 1;
    for (int k = 0; k < compared && same; ++k)
        same = same_bits(made[k], sv[k]);
    // The level is put back as stored even where it was not compared, so that writing this plan
    // again gives the same bytes.
    q.window_level = sv[SCALARS - 1];
    double* cols[COLUMNS];
    columns_of(q.col, cols);
    const unsigned char* at = bytes + HEAD;
    // The pointer into the image advances with each value, column by column as the writer laid
    // them out, and both loops stop at the first difference.
    for (int c = 0; c < COLUMNS && same; ++c)
        for (std::uint32_t j = 0; j < J && same; ++j, at += 8)
            same = same_bits(cols[c][j], get_double(at));
    if (!same) {
        // q still owns its columns here, as p has not taken them over, so they are released before
        // the refusal.
        lpsd_plan_release(&q);
        return refuse(p, "the plan file is not a plan this kovrel makes (edited, or written by "
                         "another version): make the plan again");
    }
    // Its warnings were given when it was made.
    q.nwarn = 0;
    *p = q;
    return LPSD_STATUS_OK;
}
