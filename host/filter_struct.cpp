#include "host/filter_struct.h"

#include <cstdio>
#include <cstring>

namespace {

// The fields in the order of the returned structure. A structure that
// carries all eight names is read by name; any other by this position.
enum filter_field {
    FIELD_NAME,
    FIELD_FS,
    FIELD_NTAPS,
    FIELD_A,
    FIELD_B,
    FIELD_GAIN,
    FIELD_HISTIN,
    FIELD_HISTOUT,
    FILTER_FIELD_COUNT
};

// The names of the returned structure, in field order.
const char* const filter_field_names[FILTER_FIELD_COUNT] = {
    "name", "fs", "ntaps", "a", "b", "gain", "histin", "histout",
};

// Printed when the argument has too few fields to be a filter.
const char* const filter_example_lines[] = {
    "### there is something wrong with the input filter.\n",
    "*** filter structure example ***\n",
    "     name: 'test' \n",
    "       fs: 16384 \n",
    "    ntaps: 3 \n",
    "        a: [1xntaps array] \n",
    "        b: [1xntaps array] \n",
    "     gain: 1 \n",
    "   histin: [1xntaps-1 array]; \n",
    "  histout: [1xntaps-1 array]; \n",
};
static_assert(sizeof filter_example_lines / sizeof filter_example_lines[0] == 10,
              "the example is ten lines");

// Printed once per numerator value missing up to ntaps.
const char* const padding_fragment = "***                     \t";

const int name_capacity = static_cast<int>(sizeof(filter_record{}.name)) - 1;

// Where each field stands in the argument: by name when the structure
// carries every expected name (built with struct (...) in any order), by
// position otherwise.
struct field_map {
    int at[FILTER_FIELD_COUNT];
};

field_map map_fields(const mxArray* filter)
{
    field_map m;
    bool by_name = true;
    for (int f = 0; f < FILTER_FIELD_COUNT; ++f) {
        m.at[f] = mxGetFieldNumber(filter, filter_field_names[f]);
        by_name = by_name && m.at[f] >= 0;
    }
    if (!by_name)
        for (int f = 0; f < FILTER_FIELD_COUNT; ++f)
            m.at[f] = f;
    return m;
}

// "### filter field <number> (<name>) <what>", number and name as the
// argument has them.
[[noreturn]] void fail_field(const mxArray* filter, int at, const char* what)
{
    char msg[200];
    const char* name = mxGetFieldNameByNumber(filter, at);
    std::snprintf(msg, sizeof msg, "### filter field %d (%.40s) %s", at + 1, name ? name : "?",
                  what);
    host_fail(msg);
}

// The field's value of the first element, checked to be a real double
// array with at least `need` values; returns its values.
const double* numeric_field(const mxArray* filter, int at, int need)
{
    const mxArray* v = mxGetFieldByNumber(filter, 0, at);
    if (!host_is_real_double(v))
        fail_field(filter, at, "must be a real double array");
    if (mxGetNumberOfElements(v) < static_cast<size_t>(need)) {
        char what[80];
        std::snprintf(what, sizeof what, "must hold at least %d value%s", need,
                      need == 1 ? "" : "s");
        fail_field(filter, at, what);
    }
    return mxGetPr(v);
}

// After the example: which of the expected fields the argument lacks, by
// name and number, or how many fields it has when it names none of them.
void print_missing_fields(const mxArray* filter, int nfields)
{
    if (!mxIsStruct(filter)) {
        mexPrintf("### the filter must be a structure with the 8 fields above\n");
        return;
    }
    int named = 0;
    for (int f = 0; f < FILTER_FIELD_COUNT; ++f)
        named += mxGetFieldNumber(filter, filter_field_names[f]) >= 0;
    if (named == 0) {
        mexPrintf("### the filter structure has %d field%s; it needs the 8 above\n", nfields,
                  nfields == 1 ? "" : "s");
        return;
    }
    for (int f = 0; f < FILTER_FIELD_COUNT; ++f)
        if (mxGetFieldNumber(filter, filter_field_names[f]) < 0)
            mexPrintf("### the filter structure has no field %s (field %d)\n",
                      filter_field_names[f], f + 1);
}

void copy_values(double* dst, const double* src, int n)
{
    if (n > 0)
        std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
}

}  // namespace

int read_filter_struct(const mxArray* filter, filter_record* f)
{
    const int nfields = mxIsStruct(filter) ? mxGetNumberOfFields(filter) : 0;
    if (nfields < FILTER_FIELD_COUNT) {
        for (const char* line : filter_example_lines)
            mexPrintf("%s", line);
        print_missing_fields(filter, nfields);
        host_fail("### correct the input filter");
    }

    // Field by field, then element by element: an empty field 2 anywhere is
    // reported before an empty field 3. A field never assigned holds 0 x 0;
    // a 1 x 0 row (the history of a one-tap filter) is a value.
    const size_t nelem = mxGetNumberOfElements(filter);
    for (int field = 0; field < nfields; ++field) {
        for (size_t e = 0; e < nelem; ++e) {
            if (!host_has_value(mxGetFieldByNumber(filter, static_cast<mwIndex>(e), field))) {
                mexPrintf("%s%d\t%s%d\n", "FIELD:", field + 1, "STRUCT INDEX :",
                          static_cast<int>(e + 1));
                const char* name = mxGetFieldNameByNumber(filter, field);
                mexPrintf("### field %d (%.40s) of element %d holds no value\n", field + 1,
                          name ? name : "?", static_cast<int>(e + 1));
                host_fail("Above field is empty!");
            }
        }
    }
    if (nelem == 0)
        host_fail("### the filter structure array has no elements");

    // Everything is checked before the record is touched, so the engine
    // only ever sees a filter that fits its arrays.
    const field_map m = map_fields(filter);
    const mxArray* name = mxGetFieldByNumber(filter, 0, m.at[FIELD_NAME]);
    if (!host_is_char(name))
        fail_field(filter, m.at[FIELD_NAME], "must be a character array");
    if (mxGetNumberOfElements(name) > static_cast<size_t>(name_capacity))
        fail_field(filter, m.at[FIELD_NAME], "is longer than 51 characters");

    int fs = 0;
    if (!host_truncate_int32(numeric_field(filter, m.at[FIELD_FS], 1)[0], &fs))
        fail_field(filter, m.at[FIELD_FS], "must be a number within the signed 32-bit range");

    int ntaps = 0;
    if (!host_truncate_int32(numeric_field(filter, m.at[FIELD_NTAPS], 1)[0], &ntaps) ||
        ntaps < 1 || ntaps > FILTER_MAX_TAPS)
        fail_field(filter, m.at[FIELD_NTAPS], "must lie between 1 and 40");

    const double* a = numeric_field(filter, m.at[FIELD_A], 1);
    char a_what[40];
    std::snprintf(a_what, sizeof a_what, "filter field %d (a)", m.at[FIELD_A] + 1);
    const int na = host_numel(mxGetFieldByNumber(filter, 0, m.at[FIELD_A]), a_what);
    if (ntaps < na)
        host_fail("the number of denominator coefficients must be greater than"
                  "                 or equal to the number of numerator coefficients.");

    const double* b = numeric_field(filter, m.at[FIELD_B], ntaps);
    const double* gain = numeric_field(filter, m.at[FIELD_GAIN], 1);
    // A numerator of na values reads only the na-1 latest inputs, and that
    // is all the structure keeps of the input history.
    const double* histin = numeric_field(filter, m.at[FIELD_HISTIN], na - 1);
    const double* histout = numeric_field(filter, m.at[FIELD_HISTOUT], ntaps - 1);

    // The engine takes the denominator as monic and never reads b(1); a
    // b(1) other than 1 is most often a filter written in the order of
    // filter (b, a, x), whose result would be silently wrong.
    if (!(b[0] == 1.0)) {
        char msg[300];
        std::snprintf(msg, sizeof msg,
                      "the filter's b(1) is %g, not 1: b(1) is ignored (taken as 1), and the "
                      "coefficients are taken as numerator a, denominator b (the reverse of "
                      "filter (b, a, x)); divide a and b by b(1) for a denominator that is "
                      "not monic",
                      b[0]);
        host_warn(filter_warning_non_monic, msg);
    }

    for (int k = 0; k < FILTER_MAX_TAPS; ++k)
        f->a[k] = f->b[k] = f->histin[k] = f->histout[k] = 0.0;
    mxGetString(name, f->name, sizeof f->name);
    f->fs = fs;
    f->ntaps = ntaps;
    copy_values(f->a, a, na);
    for (int k = na; k < ntaps; ++k)
        mexPrintf("%s", padding_fragment);
    copy_values(f->b, b, ntaps);
    f->gain = gain[0];
    copy_values(f->histout, histout, ntaps - 1);
    // The engine keeps ntaps-1 inputs, latest last; the structure's na-1
    // go into the latest entries, the older ones (never weighed by a
    // numerator of na values) stay zero.
    copy_values(f->histin + (ntaps - na), histin, na - 1);
    return na;
}

mxArray* write_filter_struct(const filter_record* f, int na)
{
    const mwSize dims[2] = {1, 1};
    mxArray* s = mxCreateStructArray(2, dims, FILTER_FIELD_COUNT,
                                     const_cast<const char**>(filter_field_names));
    char name[sizeof f->name];
    std::memcpy(name, f->name, sizeof name);
    name[sizeof name - 1] = '\0';
    const int ntaps = f->ntaps;
    mxSetFieldByNumber(s, 0, FIELD_NAME, mxCreateString(name));
    mxSetFieldByNumber(s, 0, FIELD_FS, mxCreateDoubleScalar(f->fs));
    mxSetFieldByNumber(s, 0, FIELD_NTAPS, mxCreateDoubleScalar(ntaps));
    mxSetFieldByNumber(s, 0, FIELD_A, host_row(f->a, na));
    mxSetFieldByNumber(s, 0, FIELD_B, host_row(f->b, ntaps));
    mxSetFieldByNumber(s, 0, FIELD_GAIN, mxCreateDoubleScalar(f->gain));
    // The latest na-1 inputs: all of histin when na equals ntaps.
    mxSetFieldByNumber(s, 0, FIELD_HISTIN, host_row(f->histin + (ntaps - na), na - 1));
    mxSetFieldByNumber(s, 0, FIELD_HISTOUT, host_row(f->histout, ntaps - 1));
    return s;
}

const double* read_filter_samples(const mxArray* datain, const mxArray* ndata, int* ndata_out)
{
    if (!host_is_real_double(datain))
        host_fail("### datain must be a real double array");
    int n = 0;
    if (!host_truncate_int32(host_scalar(ndata, "ndata"), &n))
        host_fail("### ndata must be a number within the signed 32-bit range");
    if (n < 0)
        host_fail("### ndata must not be negative");
    if (static_cast<size_t>(n) > mxGetNumberOfElements(datain))
        host_fail("### ndata is larger than the number of values in datain");
    *ndata_out = n;
    return mxGetPr(datain);
}
