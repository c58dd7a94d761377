// kovrel_stream_core: the LPSD cross spectra of kovrel_cpsd_core for records
// held in files (raw binary or HDF5), read chunk by chunk in one pass
// through the streaming driver, so that a record may exceed memory and the
// 2^31 samples of the in-memory modules.
#include "host/host.h"
#include "host/lpsd_args.h"
#include "host/window_struct.h"
#include "io/record_source.h"
#include "io/result_file.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_stream.h"
#include "system/system_resources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Arguments (the run form; the record's size takes src alone) and results.
enum argument { ARG_SRC, ARG_FS, ARG_M, ARG_L, ARG_WIN, ARG_OPTS, ARG_COUNT };
enum result { RES_R, RES_COUNT };

constexpr double POLL_SECONDS = 0.1;

// Channels of all sources together, as kovrel_cpsd_core takes them.
constexpr int MAX_CHANNELS = LPSD_MAX_CHANNELS;
// Interleaved channels of one raw file.
constexpr int MAX_FILE_CHANNELS = 65536;
// Samples per channel of a default chunk, and doubles of all the chunk
// buffers together (32 MB) that bound it when a record has many channels.
constexpr long long CHUNK_SAMPLES = 1LL << 20;
constexpr long long CHUNK_DOUBLES = 1LL << 22;
constexpr long long MAX_CHUNK = 2147483647LL;
// A path or a dataset name longer than this is refused before it is read.
constexpr int MAX_TEXT = 4096;

// Raw sample formats: the name in src.format and the reader's type.
struct format_row {
    const char* name;
    int type;
};
constexpr format_row raw_formats[] = {
    {"int16", RECORD_INT16},
    {"int32", RECORD_INT32},
    {"float32", RECORD_FLOAT32},
    {"float64", RECORD_FLOAT64},
};
// src.format of an HDF5 dataset and of a sound file (WAV, FLAC, ...).
constexpr const char* HDF5_FORMAT = "hdf5";
constexpr const char* SOUND_FORMAT = "sound";

// The fields of a source structure, as kovrel_file makes it.
constexpr const char* const source_fields[] = {"source",  "path",    "format",
                                               "byteorder", "channels", "offset",
                                               "samples", "dataset", "timedim",
                                               "select"};

}  // namespace

[[noreturn]] static void usage()
{
    mexPrintf("usage:  R = kovrel_stream_core (src, fs, m, L, win, opts)\n"
              "        I = kovrel_stream_core (src)\n");
    host_fail("### incorrect usage: R = kovrel_stream_core (src, fs, m, L, win[, opts]) or "
              "I = kovrel_stream_core (src)");
}

// ------------------------------------------------------------ sources

// What the checks learn of one source element before anything is opened.
struct source_check {
    int kind;           // RECORD_RAW or RECORD_HDF5
    int path_length;
    int dataset_length;
    int file_channels;  // raw: src.channels; HDF5: known once opened (0)
    int nselect;        // 0: every channel
};

[[noreturn]] static void source_fail(int k, int count, const char* what)
{
    char msg[300];
    if (count > 1)
        std::snprintf(msg, sizeof msg, "### src(%d).%s", k + 1, what);
    else
        std::snprintf(msg, sizeof msg, "### src.%s", what);
    host_fail(msg);
}

static const mxArray* source_field(const mxArray* src, int k, int count, const char* name)
{
    const mxArray* v = mxGetField(src, k, name);
    if (!v) {
        char what[120];
        std::snprintf(what, sizeof what, "%s is missing: make the source with kovrel_file", name);
        source_fail(k, count, what);
    }
    return v;
}

// Length of a character-row field; `none` allows no value (0 x 0).
static int text_field(const mxArray* v, int k, int count, const char* name, bool none)
{
    char what[120];
    if (none && !host_has_value(v))
        return 0;
    if (!host_is_char(v) || mxGetM(v) != 1 || mxGetN(v) < 1 || mxGetN(v) >= MAX_TEXT) {
        std::snprintf(what, sizeof what, "%s must be a character row of 1 to %d characters", name,
                      MAX_TEXT - 1);
        source_fail(k, count, what);
    }
    // A NUL would end the name early and open another file.
    const mxChar* c = mxGetChars(v);
    for (size_t i = 0; i < mxGetN(v); ++i)
        if (c[i] == 0) {
            std::snprintf(what, sizeof what, "%s holds a NUL character", name);
            source_fail(k, count, what);
        }
    return static_cast<int>(mxGetN(v));
}

static bool text_is(const mxArray* v, const char* s)
{
    char buf[16];
    return host_is_char(v) && mxGetM(v) == 1 && mxGetN(v) < sizeof buf &&
           mxGetString(v, buf, sizeof buf) == 0 && std::strcmp(buf, s) == 0;
}

// A whole number in lo .. hi from a real double scalar field; `none`
// returns `dflt` for no value.
static long long whole_field(const mxArray* v, int k, int count, const char* name, long long lo,
                             long long hi, bool none, long long dflt)
{
    if (none && !host_has_value(v))
        return dflt;
    const bool ok = host_is_real_double(v) && mxGetNumberOfElements(v) == 1;
    const double d = ok ? mxGetPr(v)[0] : 0.0;
    if (!ok || !(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) ||
        d != std::floor(d)) {
        char what[160];
        std::snprintf(what, sizeof what, "%s must be a whole number from %lld to %lld", name, lo,
                      hi);
        source_fail(k, count, what);
    }
    return static_cast<long long>(d);
}

// Checks element k of the source structure array: every field's class,
// shape and range (the channel choice against the file once it is open).
static source_check check_source(const mxArray* src, int k, int count)
{
    source_check c = {};
    const mxArray* tag = source_field(src, k, count, "source");
    if (!text_is(tag, "kovrel_file"))
        source_fail(k, count, "source must be 'kovrel_file': make the source with kovrel_file");
    c.path_length = text_field(source_field(src, k, count, "path"), k, count, "path", false);
    const mxArray* format = source_field(src, k, count, "format");
    c.kind = -1;
    if (text_is(format, HDF5_FORMAT))
        c.kind = RECORD_HDF5;
    if (text_is(format, SOUND_FORMAT))
        c.kind = RECORD_SOUND;
    for (const format_row& r : raw_formats)
        if (text_is(format, r.name))
            c.kind = RECORD_RAW;
    if (c.kind < 0)
        source_fail(k, count,
                    "format must be 'int16', 'int32', 'float32', 'float64', 'hdf5' or 'sound'");
    if (c.kind == RECORD_SOUND) {
        // Channels, layout and rate are the file's own.
    } else if (c.kind == RECORD_RAW) {
        const mxArray* order = source_field(src, k, count, "byteorder");
        if (!text_is(order, "little") && !text_is(order, "big"))
            source_fail(k, count, "byteorder must be 'little' or 'big'");
        c.file_channels = static_cast<int>(whole_field(source_field(src, k, count, "channels"),
                                                       k, count, "channels", 1,
                                                       MAX_FILE_CHANNELS, false, 1));
        whole_field(source_field(src, k, count, "offset"), k, count, "offset", 0,
                    LPSD_STREAM_MAX_N, false, 0);
    } else {
        c.dataset_length =
            text_field(source_field(src, k, count, "dataset"), k, count, "dataset", false);
        whole_field(source_field(src, k, count, "timedim"), k, count, "timedim", 1, 2, true, 0);
    }
    whole_field(source_field(src, k, count, "samples"), k, count, "samples", 0,
                LPSD_STREAM_MAX_N, true, -1);
    const mxArray* sel = source_field(src, k, count, "select");
    // [] chooses every channel; a 1 x 0 row is a value, and chooses none.
    if (host_has_value(sel) && mxGetNumberOfElements(sel) == 0)
        source_fail(k, count, "select chooses no channel");
    if (host_has_value(sel)) {
        if (!host_is_real_double(sel) || mxGetNumberOfDimensions(sel) != 2 ||
            (mxGetM(sel) != 1 && mxGetN(sel) != 1) || mxGetNumberOfElements(sel) < 1 ||
            mxGetNumberOfElements(sel) > static_cast<size_t>(MAX_CHANNELS)) {
            char what[80];
            std::snprintf(what, sizeof what, "select must be a vector of 1 to %d channel numbers",
                          MAX_CHANNELS);
            source_fail(k, count, what);
        }
        const double* s = mxGetPr(sel);
        for (size_t i = 0; i < mxGetNumberOfElements(sel); ++i)
            if (!(s[i] >= 1.0 && s[i] <= MAX_FILE_CHANNELS) || s[i] != std::floor(s[i]))
                source_fail(k, count, "select must hold whole channel numbers from 1");
        c.nselect = static_cast<int>(mxGetNumberOfElements(sel));
    }
    return c;
}

// Bytes of a message that are not printable ASCII (from a file name)
// become '?', so that the message is valid text for the host.
static void printable(char* msg)
{
    for (unsigned char* p = reinterpret_cast<unsigned char*>(msg); *p; ++p)
        if (*p < 32 || *p > 126)
            *p = '?';
}

// The reader's description of element k (strings into the caller's rooms,
// of path_length + 1 and dataset_length + 1 bytes).
static record_spec spec_of(const mxArray* src, int k, const source_check* c, char* path,
                           char* dataset)
{
    record_spec sp = {};
    sp.kind = c->kind;
    mxGetString(mxGetField(src, k, "path"), path, c->path_length + 1);
    sp.path = path;
    sp.samples = -1;
    const mxArray* n = mxGetField(src, k, "samples");
    if (host_has_value(n))
        sp.samples = static_cast<long long>(mxGetPr(n)[0]);
    if (c->kind == RECORD_RAW) {
        const mxArray* format = mxGetField(src, k, "format");
        for (const format_row& r : raw_formats)
            if (text_is(format, r.name))
                sp.type = r.type;
        sp.big_endian = text_is(mxGetField(src, k, "byteorder"), "big") ? 1 : 0;
        sp.channels = c->file_channels;
        sp.offset = static_cast<long long>(mxGetPr(mxGetField(src, k, "offset"))[0]);
        sp.dataset = nullptr;
        sp.time_dim = -1;
    } else if (c->kind == RECORD_SOUND) {
        sp.dataset = nullptr;
        sp.time_dim = -1;
        sp.channels = 1;
    } else {
        mxGetString(mxGetField(src, k, "dataset"), dataset, c->dataset_length + 1);
        sp.dataset = dataset;
        // Dimensions as Octave and MATLAB show the variable: its first
        // (rows) is the last of the dataset's, which HDF5 lists in C order.
        const mxArray* t = mxGetField(src, k, "timedim");
        sp.time_dim = host_has_value(t) ? 2 - static_cast<int>(mxGetPr(t)[0]) : -1;
        sp.channels = 1;
    }
    return sp;
}

// ------------------------------------------------------------ the run

// Everything the call holds while files are open; released by release()
// before any error is raised.
struct run_state {
    int count;                    // source elements
    source_check* checks;
    char** paths;
    char** datasets;
    record_source** records;
    record_info* infos;
    double** buffers;             // one chunk of every file channel, per source
    const double** columns;       // the chosen channels, in order
    lpsd_stream* stream;
};

static void release(run_state* r)
{
    if (r->stream)
        lpsd_stream_destroy(r->stream);
    for (int k = 0; k < r->count; ++k) {
        if (r->records && r->records[k])
            record_close(r->records[k]);
        if (r->buffers)
            std::free(r->buffers[k]);
        if (r->paths)
            std::free(r->paths[k]);
        if (r->datasets)
            std::free(r->datasets[k]);
    }
    std::free(r->checks);
    std::free(r->paths);
    std::free(r->datasets);
    std::free(r->records);
    std::free(r->infos);
    std::free(r->buffers);
    std::free(r->columns);
    *r = run_state{};
}

[[noreturn]] static void run_fail(run_state* r, char* msg)
{
    release(r);
    printable(msg);
    host_fail(msg);
}

// An estimator's failure, in the engine's words and under its identifier.
[[noreturn]] static void run_fail_status(run_state* r, int st, const lpsd_status_detail& d)
{
    char msg[300];
    lpsd_status_text(st, &d, msg, sizeof msg);
    release(r);
    host_fail_id(LPSD_ENGINE_ERROR_ID, msg);
}

[[noreturn]] static void run_fail(run_state* r, const char* msg)
{
    char text[RECORD_MESSAGE + 300];
    std::snprintf(text, sizeof text, "%s", msg);
    run_fail(r, text);
}

// Opens record k of src (checked) into r->records[k], its size into
// r->infos[k]; false and the reader's message in msg on failure.
static bool open_record(const mxArray* src, int k, run_state* r, char* msg, size_t room)
{
    record_spec sp = spec_of(src, k, &r->checks[k], r->paths[k], r->datasets[k]);
    char message[RECORD_MESSAGE] = "";
    const int st = record_open(&sp, &r->records[k], &r->infos[k], message);
    if (st == RECORD_OK) {
        if (const char* w = record_warning(r->records[k])) {
            char text[RECORD_MESSAGE];
            std::snprintf(text, sizeof text, "%s", w);
            printable(text);
            host_warn("kovrel:file:container", text);
        }
        return true;
    }
    // Octave's save -hdf5 keeps a variable x as the dataset /x/value of a
    // group /x: naming the variable finds it.
    char* d = r->datasets[k];
    const size_t n = std::strlen(d);
    if (sp.kind == RECORD_HDF5 && (st == RECORD_OPEN_FAILED || st == RECORD_BAD_SHAPE) &&
        !(n >= 6 && std::strcmp(d + n - 6, "/value") == 0)) {
        std::strcat(d, "/value");
        char again[RECORD_MESSAGE] = "";
        if (record_open(&sp, &r->records[k], &r->infos[k], again) == RECORD_OK)
            return true;
        d[n] = '\0';
    }
    std::snprintf(msg, room, "### %s", message[0] ? message : "cannot open the record");
    return false;
}

// Checks every element of src, opens each record and checks the channel
// choice against it; the checks, names and sizes in *r.
static void open_sources(const mxArray* src, run_state* r)
{
    const int count = r->count;
    // Every check before the first allocation, which a failing check
    // would otherwise leave behind.
    for (int k = 0; k < count; ++k)
        check_source(src, k, count);
    r->checks = static_cast<source_check*>(std::calloc(count, sizeof(source_check)));
    r->paths = static_cast<char**>(std::calloc(count, sizeof(char*)));
    r->datasets = static_cast<char**>(std::calloc(count, sizeof(char*)));
    r->records = static_cast<record_source**>(std::calloc(count, sizeof(record_source*)));
    r->infos = static_cast<record_info*>(std::calloc(count, sizeof(record_info)));
    r->buffers = static_cast<double**>(std::calloc(count, sizeof(double*)));
    if (!r->checks || !r->paths || !r->datasets || !r->records || !r->infos || !r->buffers)
        run_fail(r, "### out of memory for the sources");
    for (int k = 0; k < count; ++k) {
        r->checks[k] = check_source(src, k, count);
        const source_check* c = &r->checks[k];
        r->paths[k] = static_cast<char*>(std::calloc(c->path_length + 1, 1));
        // Room for a "/value" that opening may append.
        r->datasets[k] = static_cast<char*>(std::calloc(c->dataset_length + 8, 1));
        if (!r->paths[k] || !r->datasets[k])
            run_fail(r, "### out of memory for the sources");
        char msg[RECORD_MESSAGE + 64];
        if (!open_record(src, k, r, msg, sizeof msg))
            run_fail(r, msg);
        const mxArray* sel = mxGetField(src, k, "select");
        for (int i = 0; i < c->nselect; ++i) {
            const double s = mxGetPr(sel)[i];
            if (s <= r->infos[k].channels)
                continue;
            char where[16] = "";
            if (count > 1)
                std::snprintf(where, sizeof where, "(%d)", k + 1);
            char text[RECORD_MESSAGE + 200];
            std::snprintf(text, sizeof text,
                          "### src%s.select chooses channel %.0f, but %s has %d channel%s", where,
                          s, r->paths[k], r->infos[k].channels,
                          r->infos[k].channels == 1 ? "" : "s");
            run_fail(r, text);
        }
    }
}

static void close_records(run_state* r)
{
    for (int k = 0; k < r->count; ++k) {
        record_close(r->records[k]);
        r->records[k] = nullptr;
    }
}

// Channels chosen from source k.
static int chosen(const run_state* r, int k)
{
    return r->checks[k].nselect > 0 ? r->checks[k].nselect : r->infos[k].channels;
}

// The record's size of every element: I(k).N, .C (channels chosen),
// .channels (in the file) and .fs (a sound file's rate, [] for others).
static mxArray* size_struct(int count, const long long* N, const int* C, const int* channels,
                            const double* rate)
{
    static const char* const fields[] = {"N", "C", "channels", "fs"};
    mxArray* I = mxCreateStructMatrix(1, count, 4, const_cast<const char**>(fields));
    for (int k = 0; k < count; ++k) {
        mxSetField(I, k, "N", mxCreateDoubleScalar(static_cast<double>(N[k])));
        mxSetField(I, k, "C", mxCreateDoubleScalar(C[k]));
        mxSetField(I, k, "channels", mxCreateDoubleScalar(channels[k]));
        mxSetField(I, k, "fs", rate[k] > 0 ? mxCreateDoubleScalar(rate[k])
                                           : mxCreateDoubleMatrix(0, 0, mxREAL));
    }
    return I;
}

// The poll during the driver's work: the whole run's fraction, which the
// stream knows best between chunks.
struct poll_context {
    host_progress progress;
    const lpsd_stream* stream;
    double shown;  // highest fraction passed on so far
};

static int poll_stream(void* context, double done)
{
    poll_context* p = static_cast<poll_context*>(context);
    const double d = std::max({done, p->stream ? lpsd_stream_done(p->stream) : 0.0, p->shown});
    p->shown = std::min(d, 1.0);
    return host_poll_progress(&p->progress, p->shown);
}

static void check_src_array(const mxArray* src)
{
    if (!mxIsStruct(src) || mxGetNumberOfElements(src) < 1 ||
        mxGetNumberOfElements(src) > static_cast<size_t>(MAX_CHANNELS)) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "### src must be a record source made by kovrel_file (a structure, or a "
                      "structure array of up to %d sources)",
                      MAX_CHANNELS);
        host_fail(msg);
    }
    for (const char* f : source_fields)
        if (mxGetFieldNumber(src, f) < 0) {
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          "### src has no field '%s': make the source with kovrel_file", f);
            host_fail(msg);
        }
}


// ---- results saved and loaded (kovrel_save_result, kovrel_load_result) ----

// A text argument as a string; the call ends naming `what` otherwise.
std::string text_arg(const mxArray* a, const char* what)
{
    if (!mxIsChar(a) || mxGetM(a) != 1 || mxGetN(a) == 0 || mxGetN(a) > 4095) {
        char msg[200];
        std::snprintf(msg, sizeof msg, "### %s must be a text", what);
        host_fail(msg);
    }
    char buf[4097];
    mxGetString(a, buf, sizeof buf);
    return buf;
}

bool valid_field_name(const std::string& n)
{
    if (n.empty() || n.size() > 63 || !std::isalpha(static_cast<unsigned char>(n[0])))
        return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return n != "attributes";
}

// R = kovrel_stream_core('load_result', path): a field per column in the
// file's order, and R.attributes with a field per setting.
void load_result_call(int nlhs, mxArray* plhs[], const mxArray* path_arg)
{
    if (nlhs > 1)
        usage();
    const std::string path = text_arg(path_arg, "the file name");
    std::vector<result_file_column> cols;
    std::vector<result_file_setting> settings;
    std::string why;
    if (!result_file_read(path.c_str(), &cols, &settings, &why)) {
        std::string msg = "### " + path + " is not a result that can be read: " + why;
        mexErrMsgIdAndTxt("kovrel:result:file", "%s", msg.c_str());
    }
    for (const result_file_column& c : cols)
        if (!valid_field_name(c.name)) {
            std::string msg = "### " + path + " is not a result that can be read: its column '" +
                              c.name.substr(0, 60) + "' is no field name";
            mexErrMsgIdAndTxt("kovrel:result:file", "%s", msg.c_str());
        }
    std::vector<const char*> setting_names;
    for (const result_file_setting& st : settings) {
        if (!valid_field_name(st.name)) {
            std::string msg = "### " + path + " is not a result that can be read: its setting '" +
                              st.name.substr(0, 60) + "' is no field name";
            mexErrMsgIdAndTxt("kovrel:result:file", "%s", msg.c_str());
        }
        setting_names.push_back(st.name.c_str());
    }
    mxArray* A = mxCreateStructMatrix(1, 1, static_cast<int>(setting_names.size()),
                                      setting_names.data());
    for (std::size_t k = 0; k < settings.size(); ++k)
        mxSetFieldByNumber(A, 0, static_cast<int>(k),
                           settings[k].text ? mxCreateString(settings[k].words.c_str())
                                            : mxCreateDoubleScalar(settings[k].number));
    std::vector<const char*> names;
    for (const result_file_column& c : cols)
        names.push_back(c.name.c_str());
    names.push_back("attributes");
    mxArray* R = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t k = 0; k < cols.size(); ++k) {
        mxArray* v = mxCreateDoubleMatrix(cols[k].v.size(), 1, mxREAL);
        if (!cols[k].v.empty())
            std::memcpy(mxGetPr(v), cols[k].v.data(), sizeof(double) * cols[k].v.size());
        mxSetFieldByNumber(R, 0, static_cast<int>(k), v);
    }
    mxSetFieldByNumber(R, 0, static_cast<int>(cols.size()), A);
    plhs[0] = R;
}

// kovrel_stream_core('save_result', path, R, overwrite): R as load_result
// gives it, written whole under a temporary name beside path and renamed.
void save_result_call(int nlhs, const mxArray* path_arg, const mxArray* R, const mxArray* over)
{
    if (nlhs > 0)
        usage();
    const std::string path = text_arg(path_arg, "the file name");
    const bool overwrite = host_option_scalar(over, "overwrite") != 0;
    if (!mxIsStruct(R) || mxGetNumberOfElements(R) != 1)
        host_fail("### the result must be a 1 x 1 structure of columns and attributes");
    std::vector<result_file_column> cols;
    std::vector<result_file_setting> settings;
    const mxArray* f = mxGetField(R, 0, "f");
    if (!f || !host_is_real_double(f))
        host_fail("### the result must have a column f of real numbers");
    const std::size_t rows = mxGetNumberOfElements(f);
    for (int k = 0; k < mxGetNumberOfFields(R); ++k) {
        const std::string name = mxGetFieldNameByNumber(R, k);
        const mxArray* v = mxGetFieldByNumber(R, 0, k);
        if (name == "attributes") {
            if (!v || !mxIsStruct(v) || mxGetNumberOfElements(v) != 1)
                host_fail("### the result's attributes must be a 1 x 1 structure");
            for (int a = 0; a < mxGetNumberOfFields(v); ++a) {
                const char* an = mxGetFieldNameByNumber(v, a);
                const mxArray* av = mxGetFieldByNumber(v, 0, a);
                if (av && mxIsChar(av) && (mxGetM(av) == 1 || mxIsEmpty(av)) && mxGetN(av) < 4096) {
                    char buf[4097] = "";
                    mxGetString(av, buf, sizeof buf);
                    settings.push_back({an, true, 0.0, buf});
                } else if (av && (mxIsDouble(av) || mxIsLogical(av)) && !mxIsComplex(av) &&
                           mxGetNumberOfElements(av) == 1) {
                    settings.push_back({an, false, mxGetScalar(av), ""});
                } else {
                    char msg[200];
                    std::snprintf(msg, sizeof msg,
                                  "### the result's attribute %.60s must be a text or a real "
                                  "scalar",
                                  an);
                    host_fail(msg);
                }
            }
            continue;
        }
        if (!v || !host_is_real_double(v) || mxGetNumberOfElements(v) != rows ||
            (rows > 0 && mxGetM(v) != 1 && mxGetN(v) != 1)) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "### the result's column %.60s must be a real vector of as many "
                          "numbers as f",
                          name.c_str());
            host_fail(msg);
        }
        const double* d = mxGetPr(v);
        cols.push_back({name, std::vector<double>(d, d + rows)});
    }
    // The columns' order, for readers that list them by name.
    std::string order;
    for (const result_file_column& c : cols)
        order += (order.empty() ? "" : ",") + c.name;
    bool has_order = false;
    for (result_file_setting& st : settings)
        if (st.name == "columns") {
            st = {"columns", true, 0.0, order};
            has_order = true;
        }
    if (!has_order)
        settings.push_back({"columns", true, 0.0, order});

    struct stat st;
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        host_fail(("### " + path + " is not a regular file: a result replaces regular files only")
                      .c_str());
    if (exists && !overwrite)
        host_fail(("### " + path + " exists; 'overwrite', true replaces it").c_str());
    std::string tmp;
    int fd = -1;
    for (int t = 0; t < 100 && fd < 0; ++t) {
        tmp = path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(t);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        host_fail(("### cannot create a file beside " + path + ": " + std::strerror(errno)).c_str());
    std::vector<unsigned char> image;
    bool ok = result_file_image(tmp.c_str(), cols, settings, &image);
    const char* p = reinterpret_cast<const char*>(image.data());
    std::size_t left = ok ? image.size() : 0;
    while (ok && left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    const int err = ok ? 0 : (errno ? errno : EIO);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = overwrite ? rename(tmp.c_str(), path.c_str()) == 0
                       : link(tmp.c_str(), path.c_str()) == 0;
    const int e = errno;
    unlink(tmp.c_str());
    if (!ok || (overwrite && access(path.c_str(), F_OK) != 0))
        host_fail(("### writing " + path + " failed: " + std::strerror(err ? err : e)).c_str());
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    char mode[16] = "";
    if (nrhs >= 2 && mxIsChar(prhs[0]) && mxGetM(prhs[0]) == 1 && mxGetN(prhs[0]) < sizeof mode)
        mxGetString(prhs[0], mode, sizeof mode);
    if (nrhs == 2 && std::strcmp(mode, "load_result") == 0) {
        load_result_call(nlhs, plhs, prhs[1]);
        return;
    }
    if (nrhs == 4 && std::strcmp(mode, "save_result") == 0) {
        save_result_call(nlhs, prhs[1], prhs[2], prhs[3]);
        return;
    }
    if (nlhs > RES_COUNT || !(nrhs == 1 || nrhs == ARG_OPTS || nrhs == ARG_COUNT))
        usage();

    // Check arguments.
    const mxArray* src = prhs[ARG_SRC];
    check_src_array(src);
    run_state r = {};
    r.count = static_cast<int>(mxGetNumberOfElements(src));
    if (nrhs == 1) {
        open_sources(src, &r);
        close_records(&r);
        // The host's allocations below end the call when they fail: the
        // sizes are copied out of what the call holds first.
        const int count = r.count;
        long long N[MAX_CHANNELS];
        int chosen_channels[MAX_CHANNELS];
        int channels[MAX_CHANNELS];
        double rate[MAX_CHANNELS];
        for (int k = 0; k < count; ++k) {
            N[k] = r.infos[k].samples;
            chosen_channels[k] = chosen(&r, k);
            channels[k] = r.infos[k].channels;
            rate[k] = r.infos[k].rate;
        }
        release(&r);
        plhs[RES_R] = size_struct(count, N, chosen_channels, channels, rate);
        return;
    }

    const double fs = host_scalar(prhs[ARG_FS], "fs");
    if (mxGetNumberOfElements(prhs[ARG_FS]) != 1 || !(fs > 0.0) || !std::isfinite(fs))
        host_fail("### fs must be a positive finite scalar");
    int nf = 0;
    int nL = 0;
    const double* m = host_real_vector(prhs[ARG_M], "m", &nf);
    const double* L = host_real_vector(prhs[ARG_L], "L", &nL);
    if (nL != nf)
        host_fail("### m and L must have the same number of elements (one per frequency)");
    host_check_finite(m, nf, "m");
    host_check_long_segment_lengths(L, nf);
    char name[WINDOW_STRUCT_NAME_ROOM];
    const window_request window = host_read_lpsd_window(prhs[ARG_WIN], name);
    const mxArray* opts = nrhs > ARG_OPTS ? prhs[ARG_OPTS] : nullptr;
    static const char* const extra[] = {"chunk",
                                        HOST_GEOMETRY_FIELDS[0],
                                        HOST_GEOMETRY_FIELDS[1],
                                        HOST_GEOMETRY_FIELDS[2],
                                        HOST_CALIBRATION_FIELDS[0],
                                        HOST_CALIBRATION_FIELDS[1],
                                        HOST_CALIBRATION_FIELDS[2]};
    const host_cross_options o = host_read_cross_options(opts, extra, 7);
    const host_geometry geometry = host_read_geometry(opts, nf);
    const host_calibration calibration = host_read_calibration(opts, nf, o.scaling, fs);
    long long chunk = 0;
    if (const mxArray* v = host_option(opts, "chunk")) {
        const double d = host_option_scalar(v, "chunk");
        if (!(d >= 1.0 && d <= static_cast<double>(MAX_CHUNK)) || d != std::floor(d))
            host_fail("### opts.chunk must be a whole number of samples from 1 to 2147483647");
        chunk = static_cast<long long>(d);
    }

    // The records' sizes first, with nothing of the host's held: the result
    // arrays come next, and their allocation may end the call.
    open_sources(src, &r);
    long long N = r.infos[0].samples;
    int C = 0;
    long long file_channels = 0;
    for (int k = 0; k < r.count; ++k) {
        if (r.infos[k].samples != N) {
            char msg[300];
            std::snprintf(msg, sizeof msg,
                          "### the sources must hold the same number of samples: src(1) has "
                          "%lld, src(%d) %lld",
                          N, k + 1, r.infos[k].samples);
            run_fail(&r, msg);
        }
        C += chosen(&r, k);
        file_channels += r.infos[k].channels;
        if (C > MAX_CHANNELS) {
            char msg[80];
            std::snprintf(msg, sizeof msg, "### the sources must give 1 to %d channels together",
                          MAX_CHANNELS);
            run_fail(&r, msg);
        }
    }
    if (o.all_pairs && static_cast<long long>(C) * C * nf > 2147483647LL)
        run_fail(&r, "### too many channels for every pair: nf x C x C exceeds 2^31-1 elements");
    {
        char msg[200];
        if (!host_calibration_fits(&calibration, C, msg, sizeof msg))
            run_fail(&r, msg);
    }
    if (chunk == 0)
        chunk = std::max(1LL, std::min(CHUNK_SAMPLES, CHUNK_DOUBLES / file_channels));
    chunk = std::max(1LL, std::min(chunk, N));

    lpsd_stream_input in = {};
    in.nx = N;
    in.channels = C;
    in.m = m;
    in.L = L;
    in.nf = nf;
    in.fs = fs;
    in.request = window.request;
    in.level = window.level;
    in.olap = o.olap;
    in.order = o.order;
    in.average = o.average;
    in.gaps = o.gaps;
    in.gap_kmin = o.kmin;
    in.all_pairs = o.all_pairs;
    in.threads = 0;
    in.buffer = 0;
    // The plan's geometry, when given, is held to the rule and run as it is.
    in.seg_n = geometry.n;
    in.seg_hop = geometry.hop;
    in.seg_K = geometry.K;
    const unsigned long long room = available_memory_bytes();
    const double need = static_cast<double>(lpsd_stream_footprint(&in)) +
                        static_cast<double>(chunk) * static_cast<double>(file_channels) * 8.0;
    if (room != SYSTEM_MEMORY_UNKNOWN && need > static_cast<double>(room)) {
        char msg[300];
        std::snprintf(msg, sizeof msg,
                      "### the stream needs about %.2f GB of memory for %lld samples x %d "
                      "channels, but this machine can give %.2f GB now",
                      need / 1e9, N, C, static_cast<double>(room) / 1e9);
        run_fail(&r, msg);
    }
    // The host's allocation of the result arrays ends the call when it
    // fails, which would leave the records open: they are closed for it
    // and opened again after.
    close_records(&r);
    host_cross_arrays arrays = host_make_cross_arrays(nf, C, o.all_pairs, o.scaling, o.conf);
    if (o.verbose)
        mexPrintf("kovrel_stream_core: %lld samples x %d channels from %d source%s, %d "
                  "frequencies, window %s (psll %g), olap %g, order %d, %s, %s, chunks of "
                  "%lld samples\n",
                  N, C, r.count, r.count > 1 ? "s" : "", nf, name, window.level, o.olap,
                  o.order, o.average == LPSD_AVERAGE_MEDIAN ? "median" : "mean",
                  o.all_pairs ? "all pairs" : "auto spectra", chunk);

    // Evaluate: open again, then read and feed chunk after chunk.
    for (int k = 0; k < r.count; ++k) {
        const record_info was = r.infos[k];
        char msg[RECORD_MESSAGE + 64];
        if (!open_record(src, k, &r, msg, sizeof msg))
            run_fail(&r, msg);
        if (r.infos[k].samples != was.samples || r.infos[k].channels != was.channels) {
            std::snprintf(msg, sizeof msg, "### %s changed while it was being opened",
                          r.paths[k]);
            run_fail(&r, msg);
        }
    }
    r.columns = static_cast<const double**>(std::calloc(C, sizeof(double*)));
    if (!r.columns)
        run_fail(&r, "### out of memory for the sources");
    for (int k = 0; k < r.count; ++k) {
        r.buffers[k] = static_cast<double*>(
            std::calloc(static_cast<size_t>(chunk) * r.infos[k].channels, sizeof(double)));
        if (!r.buffers[k]) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "### out of memory for a chunk of %lld samples x %d channels", chunk,
                          r.infos[k].channels);
            run_fail(&r, msg);
        }
    }
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    int failed = -1;
    int st = lpsd_stream_create(&in, &alloc, &r.stream, &failed);
    if (st != LPSD_STATUS_OK) {
        host_say_window_cause(st, window.request, window.level);
        lpsd_status_detail d = host_status_at(L, failed, LPSD_STREAM_MAX_N);
        d.samples = N;
        d.channels = C;
        run_fail_status(&r, st, d);
    }

    poll_context poll = {host_progress_for("kovrel_stream_core", o), r.stream, 0.0};
    long long nonfinite = 0;
    for (long long first = 0; first < N; first += chunk) {
        const long long count = std::min(chunk, N - first);
        int c = 0;
        for (int k = 0; k < r.count; ++k) {
            char message[RECORD_MESSAGE] = "";
            const int rs = record_read(r.records[k], first, count, r.buffers[k], count, message);
            if (rs != RECORD_OK) {
                char msg[RECORD_MESSAGE + 64];
                std::snprintf(msg, sizeof msg, "### %s",
                              message[0] ? message : "the record could not be read");
                host_progress_end(&poll.progress);
                run_fail(&r, msg);
            }
            const mxArray* sel = mxGetField(src, k, "select");
            for (int i = 0; i < chosen(&r, k); ++i) {
                const long long channel =
                    r.checks[k].nselect > 0 ? static_cast<long long>(mxGetPr(sel)[i]) - 1 : i;
                r.columns[c + i] = r.buffers[k] + channel * count;
                nonfinite += lpsd_count_nonfinite(r.columns[c + i], count);
            }
            c += chosen(&r, k);
        }
        st = lpsd_stream_feed(r.stream, r.columns, 1, count, poll_stream, &poll, POLL_SECONDS);
        if (st == LPSD_STATUS_OK && poll_stream(&poll, 0.0))
            st = LPSD_STATUS_INTERRUPTED;
        if (st != LPSD_STATUS_OK) {
            host_progress_end(&poll.progress);
            const lpsd_status_detail d = host_status_at(L, -1, LPSD_STREAM_MAX_N);
            run_fail_status(&r, st, d);
        }
    }
    // The records are read: closed before the rest of the work.
    close_records(&r);
    lpsd_cross_output out = host_cross_output_of(&arrays);
    st = lpsd_stream_finish(r.stream, poll_stream, &poll, POLL_SECONDS, &out, &failed);
    host_progress_end(&poll.progress);
    if (st != LPSD_STATUS_OK) {
        const lpsd_status_detail d = host_status_at(L, failed, LPSD_STREAM_MAX_N);
        run_fail_status(&r, st, d);
    }
    const lpsd_cross_input view = lpsd_stream_view(&in);
    host_cross_form(&view, &out, &arrays, fs, &calibration);
    release(&r);

    // Make results; the warning last, as it may end the call (warnings
    // turned into errors) and nothing is held by then.
    plhs[RES_R] = host_cross_result_struct(&arrays, nonfinite);
    if (nonfinite > 0)
        mexWarnMsgIdAndTxt("kovrel:lpsd:nonfinite",
                           "%lld of the %lld samples of the record are NaN or Inf: every "
                           "estimate whose segments include them is NaN",
                           nonfinite, N * static_cast<long long>(C));
}
