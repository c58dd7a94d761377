// kovrel-lpsd: LPSD spectra, cross spectra, coherences and transfer
// functions of records on disk, for pipelines. One pass over the files
// through the streaming driver; the plan, the driver and the formulas of the
// results are those of kovrel_lpsd, kovrel_cpsd, kovrel_mscohere and
// kovrel_tfestimate, so the numbers are theirs bit for bit.
#include "io/record_source.h"
#include "lpsd/lpsd_confidence.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_plan_file.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "system/system_resources.h"
#include "windows/window.h"

#include <hdf5.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KOVREL_VERSION
#define KOVREL_VERSION "unknown"
#endif

namespace {

constexpr const char* PROGRAM = "kovrel-lpsd";

// Exit statuses: a command line that asks for nothing sensible, a run that
// failed, a run stopped by a signal (128 + the signal, as shells report).
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_RUN = 1;

constexpr double POLL_SECONDS = 0.1;

// Samples per channel read and fed at once unless --chunk says otherwise:
// 32 MB of doubles over all channels, large enough that the reads are
// sequential and the feed's overhead vanishes, small enough to stay out of
// the way of the driver's own buffer.
constexpr long long DEFAULT_CHUNK_DOUBLES = 1LL << 22;
constexpr long long MAX_CHUNK_DOUBLES = 1LL << 30;
// Chunks of at least this many doubles are read ahead in a thread.
constexpr long long READ_AHEAD_DOUBLES = 1LL << 16;

enum estimate_kind { EST_PSD, EST_CPSD, EST_COHERENCE, EST_TF };
// Scalings in the order of the options' table's words.
enum scaling_kind { SCALE_DENSITY, SCALE_SPECTRUM, SCALE_ASD };
static_assert(SCALE_DENSITY == LPSD_SCALING_DENSITY && SCALE_SPECTRUM == LPSD_SCALING_SPECTRUM &&
                  SCALE_ASD == LPSD_SCALING_ASD,
              "the scalings are the table's words");
constexpr int FORMAT_UNSET = -1;
constexpr int FORMAT_HDF5 = 4;

struct named_value {
    const char* name;
    int value;
};

constexpr named_value FORMATS[] = {
    {"int16", RECORD_INT16},     {"int32", RECORD_INT32}, {"float32", RECORD_FLOAT32},
    {"float64", RECORD_FLOAT64}, {"hdf5", FORMAT_HDF5},
};
constexpr named_value BYTE_ORDERS[] = {{"little", 0}, {"big", 1}};
constexpr named_value ESTIMATES[] = {
    {"psd", EST_PSD}, {"cpsd", EST_CPSD}, {"coherence", EST_COHERENCE}, {"tf", EST_TF}};
constexpr named_value PAIRS[] = {{"first", 0}, {"all", 1}};

// File names that say HDF5 (MATLAB's -v7.3 .mat files are HDF5).
constexpr const char* HDF5_SUFFIXES[] = {".h5", ".hdf5", ".he5", ".mat"};

// The result file. It is written under its own name plus TEMP_SUFFIX and a
// few random characters, in the same directory (so the rename at the end is
// one step of one file system), created with O_EXCL so that no other file
// is ever written through that name; TEMP_TRIES names are tried before
// giving up. A new result gets NEW_FILE_MODE less the umask (and whatever a
// default ACL adds), as any new file; a replaced result keeps the
// permission bits KEPT_MODE_BITS of the file it replaces.
constexpr const char* TEMP_SUFFIX = ".part-";
constexpr int TEMP_RANDOM_CHARS = 6;
constexpr int TEMP_TRIES = 100;
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t KEPT_MODE_BITS = 0777;
// The HDF5 result is built in memory, grown by this many bytes at a time.
constexpr std::size_t H5_IMAGE_INCREMENT = 1 << 16;

struct settings {
    std::vector<const char*> files;
    bool has_fs = false;
    double fs = 0.0;
    int format = FORMAT_UNSET;
    int big_endian = 0;
    int channels = 1;
    long long offset = 0;
    long long samples = -1;
    const char* dataset = nullptr;
    int time_dim = -1;
    // The estimate's options, defaulted by the options' table.
    const char* window = LPSD_DEFAULT_WINDOW;
    bool has_psll = false;
    double psll = 0.0;
    double Jdes = lpsd_option_table()[LPSD_OPTION_JDES].number;
    double Kdes = lpsd_option_table()[LPSD_OPTION_KDES].number;
    double Kmin = lpsd_option_table()[LPSD_OPTION_KMIN].number;
    bool has_fmin = false;
    double fmin = 0.0;
    bool has_fmax = false;
    double fmax = 0.0;
    bool olap_rov = false;
    double olap = lpsd_option_table()[LPSD_OPTION_OLAP].number;
    int order = static_cast<int>(lpsd_option_table()[LPSD_OPTION_ORDER].number);
    int average = lpsd_option_table()[LPSD_OPTION_AVERAGE].word;
    int estimate = EST_PSD;
    int all_pairs = 0;
    int scaling = lpsd_option_table()[LPSD_OPTION_SCALING].word;
    double conf = lpsd_option_table()[LPSD_OPTION_CONF].number;
    int threads = 0;
    long long chunk = 0;
    bool quiet = false;
    bool progress = false;
    bool force = false;
    const char* out = nullptr;
    // A plan read from a file in place of one made, and a file the plan is
    // saved to; which of the table's options the command line gave.
    const char* plan_file = nullptr;
    const char* save_plan = nullptr;
    bool given[LPSD_OPTION_COUNT] = {};
};

// ---- messages ----

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("### ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

void warn(const char* text) { std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, text); }

// ---- the command line ----

// A failed option: its message is in `why` (room OPTION_MESSAGE).
constexpr std::size_t OPTION_MESSAGE = 300;

bool number(const char* text, double* v)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(text, &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(d))
        return false;
    *v = d;
    return true;
}

bool whole(const char* text, long long lo, long long hi, long long* v)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || n < lo || n > hi)
        return false;
    *v = n;
    return true;
}

template <std::size_t N>
bool one_of(const named_value (&table)[N], const char* text, int* v)
{
    for (const named_value& row : table) {
        if (std::strcmp(row.name, text) == 0) {
            *v = row.value;
            return true;
        }
    }
    return false;
}

template <std::size_t N>
std::string names_of(const named_value (&table)[N])
{
    std::string s;
    for (std::size_t k = 0; k < N; ++k) {
        s += (k ? "|" : "");
        s += table[k].name;
    }
    return s;
}

using option_setter = bool (*)(settings* s, const char* value);

bool set_fs(settings* s, const char* v)
{
    return number(v, &s->fs) && s->fs > 0 && (s->has_fs = true);
}
bool set_format(settings* s, const char* v) { return one_of(FORMATS, v, &s->format); }
bool set_byte_order(settings* s, const char* v) { return one_of(BYTE_ORDERS, v, &s->big_endian); }
bool set_channels(settings* s, const char* v)
{
    long long n;
    return whole(v, 1, 65536, &n) && ((s->channels = (int)n), true);
}
bool set_offset(settings* s, const char* v) { return whole(v, 0, LLONG_MAX, &s->offset); }
bool set_samples(settings* s, const char* v) { return whole(v, 1, LPSD_STREAM_MAX_N, &s->samples); }
bool set_dataset(settings* s, const char* v) { return *v && ((s->dataset = v), true); }
bool set_time_dim(settings* s, const char* v)
{
    long long n;
    return whole(v, -1, 1, &n) && ((s->time_dim = (int)n), true);
}
// "--jdes": an option of the table as the command line spells it.
const char* cli_name(int option)
{
    static char names[LPSD_OPTION_COUNT][32];
    char* n = names[option];
    if (n[0] == '\0') {
        std::snprintf(n, sizeof names[option], "--%s", lpsd_option_table()[option].name);
        for (char* c = n; *c; ++c)
            *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return n;
}

// Option `option` of the table from its command-line text, checked by the
// table (its words and messages); false (message printed) when refused.
bool set_table_option(settings* s, int option, const char* v)
{
    const int kind = lpsd_option_table()[option].kind;
    lpsd_option_value value = {LPSD_VALUE_TEXT, 0.0, v};
    if (kind != LPSD_KIND_NAME && kind != LPSD_KIND_WORD) {
        // Numbers as strtod reads them, NaN and infinities included, so that
        // the table refuses them in its words; other text is a word or none.
        char* end = nullptr;
        const double d = *v ? std::strtod(v, &end) : 0.0;
        if (*v && *end == '\0')
            value = {LPSD_VALUE_NUMBER, d, nullptr};
        else if (kind != LPSD_KIND_FRACTION)
            value.type = LPSD_VALUE_OTHER;
    }
    lpsd_option_setting set;
    char why[600];
    if (lpsd_option_check(option, &value, cli_name(option), &set, why, sizeof why) !=
        LPSD_STATUS_OK) {
        say("%s", why);
        return false;
    }
    s->given[option] = true;
    switch (option) {
    case LPSD_OPTION_WINDOW: s->window = v; break;
    case LPSD_OPTION_PSLL: s->has_psll = true; s->psll = set.number; break;
    case LPSD_OPTION_JDES: s->Jdes = set.number; break;
    case LPSD_OPTION_KDES: s->Kdes = set.number; break;
    case LPSD_OPTION_KMIN: s->Kmin = set.number; break;
    case LPSD_OPTION_FMIN: s->has_fmin = true; s->fmin = set.number; break;
    case LPSD_OPTION_FMAX: s->has_fmax = true; s->fmax = set.number; break;
    case LPSD_OPTION_OLAP: s->olap_rov = set.is_word; s->olap = set.number; break;
    case LPSD_OPTION_ORDER: s->order = static_cast<int>(set.number); break;
    case LPSD_OPTION_AVERAGE: s->average = set.word; break;
    case LPSD_OPTION_SCALING: s->scaling = set.word; break;
    case LPSD_OPTION_CONF: s->conf = set.number; break;
    default: break;
    }
    return true;
}

bool set_estimate(settings* s, const char* v) { return one_of(ESTIMATES, v, &s->estimate); }
bool set_pairs(settings* s, const char* v) { return one_of(PAIRS, v, &s->all_pairs); }
bool set_threads(settings* s, const char* v)
{
    long long n;
    return whole(v, 0, 256, &n) && ((s->threads = (int)n), true);
}
bool set_chunk(settings* s, const char* v) { return whole(v, 1, MAX_CHUNK_DOUBLES, &s->chunk); }
bool set_out(settings* s, const char* v) { return *v && ((s->out = v), true); }
bool set_plan(settings* s, const char* v) { return *v && ((s->plan_file = v), true); }
bool set_save_plan(settings* s, const char* v)
{
    return *v && std::strcmp(v, "-") != 0 && ((s->save_plan = v), true);
}
bool set_quiet(settings* s, const char*) { return s->quiet = true; }
bool set_progress(settings* s, const char*) { return s->progress = true; }
bool set_force(settings* s, const char*) { return s->force = true; }

// A row of the command line's own options, or (name null) the options'
// table's row `option`, whose spelling, value and help come from the table
// (`option` is read only then).
struct option_row {
    const char* name;
    const char* value;  // what the value is, for the usage; null: a flag
    option_setter set;
    const char* help;
    int option = -1;
};

// An option of the table, in the place the usage lists it.
constexpr option_row table_row(int option) { return {nullptr, nullptr, nullptr, nullptr, option}; }

// The options, in the order --help lists them.
const option_row OPTIONS[] = {
    {"--fs", "HZ", set_fs, "sampling rate (required), positive"},
    {"--out", "FILE", set_out,
     "result file: .csv (text) or .h5/.hdf5 (HDF5); '-' or none: CSV on stdout"},
    {"--force", nullptr, set_force,
     "replace an existing result file, a regular file only: a symbolic link (dangling or "
     "not) is neither replaced nor followed (name the file itself), a directory, device, "
     "FIFO or socket is refused; the new file keeps the permissions (and, where allowed, "
     "owner and group) of the one it replaces, a new one gets those of the umask"},
    {"--format", "TYPE", set_format,
     "int16|int32|float32|float64 for raw files (required for them), hdf5 for HDF5 files "
     "(also chosen by a .h5/.hdf5/.he5/.mat name)"},
    {"--byte-order", "ORDER", set_byte_order, "little (default) or big, raw files"},
    {"--channels", "C", set_channels, "interleaved channels of each raw file, default 1"},
    {"--offset", "BYTES", set_offset, "header bytes before the first sample, raw files"},
    {"--samples", "N", set_samples,
     "samples per channel to use, the first N (default: all; raw files: all whole frames "
     "after the header)"},
    {"--dataset", "/PATH", set_dataset, "the dataset inside HDF5 files (required for them)"},
    {"--time-dim", "D", set_time_dim,
     "dimension of a 2-D dataset that is time: 0, 1 or -1 (the longer one, default); "
     "MATLAB -v7.3 files store an N x C matrix with time along dimension 1"},
    {"--plan", "FILE", set_plan,
     "the plan saved by --save-plan (or a Python plan's save): its frequencies, window and "
     "overlap, for a record of the number of samples and the rate it was made for; the "
     "options that shape a plan (--window .. --olap) are then refused"},
    {"--save-plan", "FILE", set_save_plan,
     "also save the plan to FILE (written as the result is: never a half-written file; "
     "--force replaces one), to give the spectra of other records the same frequencies"},
    table_row(LPSD_OPTION_WINDOW),
    table_row(LPSD_OPTION_PSLL),
    table_row(LPSD_OPTION_JDES),
    table_row(LPSD_OPTION_KDES),
    table_row(LPSD_OPTION_KMIN),
    table_row(LPSD_OPTION_FMIN),
    table_row(LPSD_OPTION_FMAX),
    table_row(LPSD_OPTION_OLAP),
    table_row(LPSD_OPTION_ORDER),
    table_row(LPSD_OPTION_AVERAGE),
    {"--estimate", "KIND", set_estimate,
     "psd (default: every channel's spectrum), cpsd, coherence or tf (transfer function); "
     "the last three need 2 or more channels"},
    {"--pairs", "first|all", set_pairs,
     "cross estimates of channel 1 with each other channel (first, default) or of every "
     "pair a < b (all)"},
    table_row(LPSD_OPTION_SCALING),
    table_row(LPSD_OPTION_CONF),
    {"--threads", "T", set_threads, "worker threads, 0 (default): the CPUs this process may use"},
    {"--chunk", "SAMPLES", set_chunk, "samples per channel read at once"},
    {"--quiet", nullptr, set_quiet, "no progress line and no warnings"},
    {"--progress", nullptr, set_progress,
     "a progress line on stderr even when it is not a terminal"},
};

const char* row_name(const option_row& o) { return o.name ? o.name : cli_name(o.option); }
const char* row_value(const option_row& o)
{
    return o.name ? o.value : lpsd_option_table()[o.option].value;
}
const char* row_help(const option_row& o)
{
    return o.name ? o.help : lpsd_option_table()[o.option].help;
}

// "  head  text", the text wrapped at 79 columns under itself.
void print_wrapped(FILE* to, const char* head, const char* text)
{
    constexpr int indent = 25, width = 79;
    std::fprintf(to, "  %-22s", head);
    int col = indent - 1;
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        const int word = (int)(end - p);
        if (col + 1 + word > width && col > indent - 1) {
            std::fprintf(to, "\n%*s", indent - 1, "");
            col = indent - 1;
        }
        std::fprintf(to, " %.*s", word, p);
        col += 1 + word;
        p = *end ? end + 1 : end;
    }
    std::fputc('\n', to);
}

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s FILE [FILE ...] --fs HZ [options] [--out result.csv|result.h5]\n"
                 "\n"
                 "LPSD spectra on log-spaced frequencies of records on disk, in one pass\n"
                 "over the data: the estimates of Octave's kovrel_lpsd, kovrel_cpsd,\n"
                 "kovrel_mscohere and kovrel_tfestimate, bit for bit. FILEs are raw binary\n"
                 "(channels interleaved) or HDF5 datasets; several FILEs are channels of\n"
                 "equal length side by side, in the order given.\n"
                 "\n"
                 "Options:\n",
                 PROGRAM);
    for (const option_row& o : OPTIONS) {
        char head[64];
        const char* value = row_value(o);
        std::snprintf(head, sizeof head, "%s%s%s", row_name(o), value ? " " : "",
                      value ? value : "");
        print_wrapped(to, head, row_help(o));
    }
    std::fprintf(to,
                 "  %-22s %s\n  %-22s %s\n"
                 "\n"
                 "Output: one row per frequency; columns f, then per channel (psd) or pair\n"
                 "(a_b) the estimate and its standard deviation (cpsd: real and imaginary\n"
                 "parts; tf: real and imaginary parts, sd of |H| and of the phase), then\n"
                 "enbw, r, n, hop, K, Keff, sd_rel, m, rpp. CSV numbers carry 17 digits, so\n"
                 "every bit survives. HDF5: one dataset per column, settings as attributes.\n"
                 "The result is written under a temporary name beside it and renamed at\n"
                 "the end: a failed run, a full disk included, leaves a previous result as\n"
                 "it was. --out may not name a link, directory, device or FIFO (--out -\n"
                 "writes to stdout).\n"
                 "\n"
                 "Exit status: 0 done, 1 the run failed (writing the result included), 2 a\n"
                 "bad command line, 130 stopped by Ctrl-C.\n"
                 "\n"
                 "Example:\n"
                 "  %s week.bin --format int16 --channels 2 --fs 16000 --olap rov \\\n"
                 "      --estimate coherence --out coherence.csv\n",
                 "--help", "this text", "--version", "the program's version", PROGRAM);
}

// The command line into `s`; false (message printed) when it is not one.
bool parse(int argc, char** argv, settings* s, bool* done)
{
    *done = false;
    bool options_end = false;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (options_end || a[0] != '-' || std::strcmp(a, "-") == 0) {
            s->files.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_end = true;
            continue;
        }
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage(stdout);
            *done = true;
            return true;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s %s\n", PROGRAM, KOVREL_VERSION);
            *done = true;
            return true;
        }
        // --name=value as well as --name value.
        std::string name = a;
        const char* value = nullptr;
        const std::size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = a + eq + 1;
            name.resize(eq);
        }
        const option_row* row = nullptr;
        for (const option_row& o : OPTIONS) {
            if (name == row_name(o))
                row = &o;
        }
        if (!row) {
            say("unknown option '%s' (%s --help lists them)", a, PROGRAM);
            return false;
        }
        if (!row_value(*row)) {
            if (value) {
                say("%s takes no value", row->name);
                return false;
            }
        } else if (!value) {
            if (k + 1 >= argc) {
                say("%s needs a value (%s)", row_name(*row), row_value(*row));
                return false;
            }
            value = argv[++k];
        }
        if (!row->name) {
            if (!set_table_option(s, row->option, value))
                return false;
        } else if (!row->set(s, value)) {
            say("%s: '%s' is not a valid %s (%s)", row->name, value, row->value, row->help);
            return false;
        }
    }
    if (s->files.empty()) {
        say("no input file (%s --help shows the usage)", PROGRAM);
        return false;
    }
    if (!s->has_fs) {
        say("the sampling rate is missing: give --fs HZ");
        return false;
    }
    if (s->plan_file) {
        for (int k = 0; k < LPSD_OPTION_COUNT; ++k) {
            if (s->given[k] && lpsd_plan_shaped_by(k)) {
                lpsd_plan_message m;
                lpsd_plan_conflict(k, cli_name(k), &m);
                say("%s", m.text);
                return false;
            }
        }
    }
    if (s->scaling == SCALE_ASD && s->estimate != EST_PSD) {
        say("--scaling asd applies to auto spectra (--estimate psd); choose density or "
            "spectrum");
        return false;
    }
    return true;
}

bool ends_with(const char* s, const char* tail)
{
    const std::size_t a = std::strlen(s), b = std::strlen(tail);
    if (a < b)
        return false;
    for (std::size_t k = 0; k < b; ++k) {
        const char c = s[a - b + k];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[k])
            return false;
    }
    return true;
}

bool hdf5_name(const char* path)
{
    for (const char* suffix : HDF5_SUFFIXES) {
        if (ends_with(path, suffix))
            return true;
    }
    return false;
}

// ---- stopping and progress ----

volatile std::sig_atomic_t stop_signal = 0;

void on_signal(int sig) { stop_signal = sig; }

void catch_signals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The reader retries reads a signal interrupts, so a chunk's read runs
    // to its end; the loop and the engine's poll see the flag after it.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

struct progress_state {
    bool show;
    std::chrono::steady_clock::time_point start;
    double last;
};

void show_progress(progress_state* p, double done)
{
    if (!p->show)
        return;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - p->start).count();
    double left = 0.0;
    if (!lpsd_progress_due(&p->last, t, done, &left))
        return;
    std::fprintf(stderr, "%s: %3.0f %% done after %.0f s, about %.0f s to go\n", PROGRAM,
                 100.0 * done, t, left);
    std::fflush(stderr);
}

int poll(void* context, double done)
{
    if (stop_signal)
        return 1;
    show_progress(static_cast<progress_state*>(context), done);
    return 0;
}

// ---- the records ----

struct input {
    std::vector<record_source*> sources;
    std::vector<int> channels;  // of each source
    long long samples = 0;
    int total = 0;              // channels over all sources
};

void close_input(input* in)
{
    for (record_source* s : in->sources)
        record_close(s);
    in->sources.clear();
}

// Opens every file; false (message printed, exit status in *status) when
// one cannot be read as the options say.
bool open_input(const settings& s, input* in, int* status)
{
    for (const char* path : s.files) {
        record_spec where{};
        where.path = path;
        const bool h5 = s.format == FORMAT_HDF5 || (s.format == FORMAT_UNSET && hdf5_name(path));
        if (h5) {
            if (!s.dataset) {
                say("%s: an HDF5 file: name the dataset with --dataset /PATH", path);
                *status = EXIT_USAGE;
                return false;
            }
            where.kind = RECORD_HDF5;
            where.dataset = s.dataset;
            where.time_dim = s.time_dim;
            where.channels = 1;
            where.samples = s.samples > 0 ? s.samples : -1;
        } else {
            if (s.format == FORMAT_UNSET) {
                say("%s: a raw file: give its sample type with --format "
                    "int16|int32|float32|float64 (or --format hdf5)",
                    path);
                *status = EXIT_USAGE;
                return false;
            }
            where.kind = RECORD_RAW;
            where.type = s.format;
            where.big_endian = s.big_endian;
            where.channels = s.channels;
            where.offset = s.offset;
            where.samples = s.samples;
        }
        record_source* src = nullptr;
        record_info info{};
        char message[RECORD_MESSAGE];
        const int st = record_open(&where, &src, &info, message);
        if (st != RECORD_OK) {
            say("%s", message);
            *status = st == RECORD_BAD_SPEC ? EXIT_USAGE : EXIT_RUN;
            return false;
        }
        in->sources.push_back(src);
        in->channels.push_back(info.channels);
        if (in->sources.size() > 1 && info.samples != in->samples) {
            say("%s holds %lld samples per channel, %s %lld: files read side by side must be "
                "equally long (--samples takes the same number from raw files)",
                path, info.samples, s.files[0], in->samples);
            *status = EXIT_RUN;
            return false;
        }
        in->samples = info.samples;
        if (in->total + info.channels > LPSD_MAX_CHANNELS) {
            say("more than %d channels in all", LPSD_MAX_CHANNELS);
            *status = EXIT_USAGE;
            return false;
        }
        in->total += info.channels;
    }
    return true;
}

// ---- the result columns ----

struct column {
    std::string name;
    std::vector<double> v;
};

// A deque: the columns being filled are held by reference while the next
// ones are added.
struct result {
    std::deque<column> cols;
};

void add(result* r, const std::string& name, const double* v, int nf)
{
    r->cols.push_back({name, std::vector<double>(v, v + nf)});
}

std::vector<double>& add_empty(result* r, const std::string& name, int nf)
{
    r->cols.push_back({name, std::vector<double>((std::size_t)nf)});
    return r->cols.back().v;
}

// The channel pairs of a cross estimate, 0-based: channel 0 with each other
// one, or every a < b.
std::vector<std::pair<int, int>> pairs_of(int C, bool all)
{
    std::vector<std::pair<int, int>> p;
    for (int a = 0; a < (all ? C : 1); ++a) {
        for (int b = a + 1; b < C; ++b)
            p.push_back({a, b});
    }
    return p;
}

// ---- writing ----

std::string number_text(double v)
{
    // The spellings Octave's dlmread and Python's float() read back.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Inf" : "-Inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

bool write_csv(FILE* f, const result& r)
{
    const std::size_t rows = r.cols.empty() ? 0 : r.cols[0].v.size();
    for (std::size_t c = 0; c < r.cols.size(); ++c)
        std::fprintf(f, "%s%s", c ? "," : "", r.cols[c].name.c_str());
    std::fputc('\n', f);
    std::string line;
    for (std::size_t j = 0; j < rows; ++j) {
        line.clear();
        for (std::size_t c = 0; c < r.cols.size(); ++c) {
            if (c)
                line += ',';
            line += number_text(r.cols[c].v[j]);
        }
        line += '\n';
        if (std::fputs(line.c_str(), f) < 0)
            return false;
    }
    return std::fflush(f) == 0 && !std::ferror(f);
}

struct attribute {
    const char* name;
    bool text;
    double value;
    std::string words;
};

bool write_h5_attribute(hid_t at, const attribute& a)
{
    herr_t ok;
    hid_t space = H5Screate(H5S_SCALAR);
    if (a.text) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, a.words.size() + 1);
        const hid_t attr = H5Acreate2(at, a.name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        ok = attr >= 0 ? H5Awrite(attr, type, a.words.c_str()) : -1;
        if (attr >= 0)
            H5Aclose(attr);
        H5Tclose(type);
    } else {
        const hid_t attr =
            H5Acreate2(at, a.name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
        ok = attr >= 0 ? H5Awrite(attr, H5T_NATIVE_DOUBLE, &a.value) : -1;
        if (attr >= 0)
            H5Aclose(attr);
    }
    H5Sclose(space);
    return ok >= 0;
}

// The HDF5 result as the bytes of a file, built by HDF5's core driver in
// memory with no backing store: HDF5 never writes to the disk, the bytes go
// out through write_all like the CSV's. A full disk is then one failed
// write of ours, not a failed H5Fclose, which left a file id open that
// HDF5's exit handler closed again (and crashed on).
// `name` is the temporary file, ours and empty: HDF5 opens the name once
// to see whether the file is open already, so it must name nothing that
// could block, be large or belong to someone else.
bool h5_image(const char* name, const result& r, const std::vector<attribute>& attrs,
              std::vector<unsigned char>* image)
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl < 0)
        return false;
    hid_t file = -1;
    if (H5Pset_fapl_core(fapl, H5_IMAGE_INCREMENT, 0) >= 0)
        file = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    H5Pclose(fapl);
    if (file < 0)
        return false;
    bool ok = true;
    for (const column& c : r.cols) {
        const hsize_t dims[1] = {c.v.size()};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t set =
            H5Dcreate2(file, c.name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT,
                       H5P_DEFAULT);
        ok = ok && set >= 0 &&
             H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, c.v.data()) >= 0;
        if (set >= 0)
            H5Dclose(set);
        H5Sclose(space);
    }
    for (const attribute& a : attrs)
        ok = ok && write_h5_attribute(file, a);
    ok = ok && H5Fflush(file, H5F_SCOPE_LOCAL) >= 0;
    const ssize_t size = ok ? H5Fget_file_image(file, nullptr, 0) : -1;
    ok = size > 0;
    if (ok) {
        image->resize((std::size_t)size);
        ok = H5Fget_file_image(file, image->data(), (std::size_t)size) == size;
    }
    // A file in memory: closing it writes nothing anywhere.
    return H5Fclose(file) >= 0 && ok;
}

// All `size` bytes to `fd`; false with errno set when they do not all go.
bool write_all(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= (std::size_t)n;
    }
    return true;
}

// The temporary result while it is being written, for main to remove when
// the writing ends in an exception.
char pending_file[PATH_MAX + 32];

const char* kind_of_file(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Whether the result may be written to `out`: nothing is there (and the
// directory takes a new file), or a regular file is and --force replaces
// it; *old is then that file's status (st_mode 0 when there is none).
// The name itself is looked at, never what it points to: the result goes
// in by renaming a new file onto the name, which would turn a device node
// or a FIFO into a regular file, and a link into a file in place of the
// link. A link is refused rather than followed: following it would write
// into another directory than the one named (another file system, perhaps,
// where the rename cannot go), and a chain of links or one that changes
// during a run of hours leaves no single answer to what was meant; naming
// the file itself is one word more for the user and never a surprise.
// Checked before the run and again before the result is written.
bool out_allowed(const settings& s, struct stat* old)
{
    std::memset(old, 0, sizeof *old);
    const char* slash = std::strrchr(s.out, '/');
    const std::string dir = !slash ? "." : slash == s.out ? "/" : std::string(s.out, slash);
    struct stat st;
    const bool exists = lstat(s.out, &st) == 0;
    if (!exists) {
        if (errno != ENOENT) {
            say("cannot look at %s: %s", s.out, std::strerror(errno));
            return false;
        }
        if (access(dir.c_str(), W_OK | X_OK) != 0) {
            say("cannot create a file beside %s: %s", s.out, std::strerror(errno));
            return false;
        }
    }
    // The temporary name is longer than the result's: a name near the
    // limit would fail only after the run.
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::size_t base = std::strlen(slash ? slash + 1 : s.out);
    const std::size_t extra = std::strlen(TEMP_SUFFIX) + TEMP_RANDOM_CHARS;
    if (name_max > 0 && base + extra > (std::size_t)name_max) {
        say("cannot create a file beside %s: its name is longer than the %ld characters a "
            "name can have there less the %zu of the temporary name",
            s.out, name_max, extra);
        return false;
    }
    if (!exists)
        return true;
    if (S_ISLNK(st.st_mode)) {
        say("%s is a symbolic link; a result replaces regular files only, neither a link nor "
            "the file it points to (name that file itself)",
            s.out);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        say("%s is %s; a result replaces regular files only (--out - writes to stdout)", s.out,
            kind_of_file(st.st_mode));
        return false;
    }
    if (!s.force) {
        say("%s exists; --force replaces it", s.out);
        return false;
    }
    *old = st;
    return true;
}

// A replaced result's permissions, owner and group on its successor, as a
// shell's `>` or an editor's save keeps them, as far as this user may:
// changing the owner takes root, the group a membership of it, and a file
// system without Unix modes keeps its own. What cannot be kept is no
// reason to lose the result.
void keep_attributes(int fd, const struct stat& old)
{
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, (uid_t)-1, old.st_gid) != 0)
        errno = 0;
    if (fchmod(fd, old.st_mode & KEPT_MODE_BITS) != 0)
        errno = 0;
}

// A new file `out` + TEMP_SUFFIX + random characters, opened for writing;
// -1 (errno set) when none can be made.
int create_beside(const char* out, std::string* name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned long long count = sizeof letters - 1;
    unsigned long long x =
        (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count() ^
        ((unsigned long long)getpid() << 32);
    for (int t = 0; t < TEMP_TRIES; ++t) {
        // A 64-bit LCG step per name; O_EXCL, not the randomness, keeps
        // the name ours.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string tail;
        unsigned long long y = x >> 16;
        for (int k = 0; k < TEMP_RANDOM_CHARS; ++k, y /= count)
            tail += letters[y % count];
        *name = std::string(out) + TEMP_SUFFIX + tail;
        const int fd =
            open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, NEW_FILE_MODE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// A file written whole under its temporary name `tmp` (err: the first
// write's errno, 0 when every write and the fsync succeeded) takes the name
// `out`, or goes when the writes failed or a signal stopped the run.
int put_in_place(const std::string& tmp, const char* out, bool force, int err)
{
    if (err || stop_signal) {
        unlink(tmp.c_str());
        pending_file[0] = '\0';
        if (stop_signal)
            return 128 + stop_signal;
        say("writing %s failed: %s", out, std::strerror(err));
        return EXIT_RUN;
    }
    // Without --force a file must not replace another: link() refuses an
    // existing name in the same step as it makes the new one.
    int moved;
    if (force) {
        moved = rename(tmp.c_str(), out);
    } else {
        moved = link(tmp.c_str(), out);
        if (moved == 0)
            unlink(tmp.c_str());
    }
    pending_file[0] = '\0';
    if (moved != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        if (e == EEXIST)
            say("%s exists (created during the run?); --force replaces it", out);
        else
            say("cannot create %s: %s", out, std::strerror(e));
        return EXIT_RUN;
    }
    return 0;
}

// The result under a temporary name beside `out`, then renamed to it, so
// that a failed or stopped run leaves no half-written file and a previous
// result stays as it was until the new one is complete on the disk.
int write_result(const settings& s, const result& r, const std::vector<attribute>& attrs)
{
    const bool to_stdout = !s.out || std::strcmp(s.out, "-") == 0;
    if (to_stdout) {
        if (!write_csv(stdout, r)) {
            say("writing the result to stdout failed: %s", std::strerror(errno));
            return EXIT_RUN;
        }
        return 0;
    }
    struct stat old;
    if (!out_allowed(s, &old))
        return EXIT_RUN;
    const bool h5 = ends_with(s.out, ".h5") || ends_with(s.out, ".hdf5");
    std::string tmp;
    const int fd = create_beside(s.out, &tmp);
    if (fd < 0) {
        say("cannot create a file beside %s: %s", s.out, std::strerror(errno));
        return EXIT_RUN;
    }
    std::snprintf(pending_file, sizeof pending_file, "%s", tmp.c_str());
    std::vector<unsigned char> image;
    if (h5 && !h5_image(tmp.c_str(), r, attrs, &image)) {
        close(fd);
        unlink(tmp.c_str());
        pending_file[0] = '\0';
        say("HDF5 could not build the result for %s", s.out);
        return EXIT_RUN;
    }
    if (S_ISREG(old.st_mode))
        keep_attributes(fd, old);
    // The first failure's errno is the one reported.
    int err = 0;
    if (h5) {
        if (!write_all(fd, image.data(), image.size()))
            err = errno;
    } else {
        FILE* f = fdopen(fd, "w");
        if (!f) {
            err = errno;
            close(fd);
        } else {
            if (!write_csv(f, r))
                err = errno ? errno : EIO;
            if (!err && fsync(fileno(f)) != 0 && errno != EINVAL)
                err = errno;
            if (std::fclose(f) != 0 && !err)
                err = errno ? errno : EIO;
        }
    }
    if (h5) {
        // The data on the disk before the name points at it: a crash
        // right after the rename leaves the new result, not an empty file.
        if (!err && fsync(fd) != 0 && errno != EINVAL)
            err = errno;
        if (close(fd) != 0 && !err)
            err = errno;
    }
    return put_in_place(tmp, s.out, s.force, err);
}

// ---- the run ----

// One chunk of every source side by side: samples first .. first+count-1,
// channel c of all sources at to[c * ld].
struct chunk_read {
    const input* in;
    long long first;
    long long count;
    long long ld;
    double* to;
    int status;
    char message[RECORD_MESSAGE];
};

void read_chunk(chunk_read* r)
{
    int c0 = 0;
    for (std::size_t k = 0; k < r->in->sources.size(); ++k) {
        r->status = record_read(r->in->sources[k], r->first, r->count, r->to + c0 * r->ld, r->ld,
                                r->message);
        if (r->status != RECORD_OK)
            return;
        c0 += r->in->channels[k];
    }
}

template <std::size_t N>
const char* name_of(const named_value (&table)[N], int value)
{
    for (const named_value& row : table) {
        if (row.value == value)
            return row.name;
    }
    return "?";
}

// The plan saved to --save-plan: as the result is written (beside it under
// a temporary name, renamed at the end; a link, directory, device or FIFO
// refused), so that a plan file is whole or absent.
int write_plan(const settings& s, const lpsd_plan_record& plan)
{
    settings t = s;
    t.out = s.save_plan;
    struct stat old;
    if (!out_allowed(t, &old))
        return EXIT_RUN;
    std::vector<unsigned char> image(lpsd_plan_image_size(plan.J));
    lpsd_plan_image(&plan, image.data());
    std::string tmp;
    const int fd = create_beside(t.out, &tmp);
    if (fd < 0) {
        say("cannot create a file beside %s: %s", t.out, std::strerror(errno));
        return EXIT_RUN;
    }
    std::snprintf(pending_file, sizeof pending_file, "%s", tmp.c_str());
    if (S_ISREG(old.st_mode))
        keep_attributes(fd, old);
    int err = 0;
    if (!write_all(fd, image.data(), image.size()))
        err = errno ? errno : EIO;
    if (!err && fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    return put_in_place(tmp, t.out, t.force, err);
}

// The plan of --plan: a regular file (a FIFO or device is refused before
// it is read, so that nothing waits on it), read whole and taken only as
// the very plan the engine makes again from it. 0, or the exit status with
// the message said: a file that is no such plan is a bad command line.
int read_plan(const settings& s, lpsd_plan_record* plan)
{
    const int fd = open(s.plan_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say("cannot open the plan %s: %s", s.plan_file, std::strerror(errno));
        return EXIT_USAGE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        say("the plan %s is %s; a plan is read from a regular file", s.plan_file,
            fstat(fd, &st) != 0 ? "not readable" : kind_of_file(st.st_mode));
        close(fd);
        return EXIT_USAGE;
    }
    // No plan is larger than one of the most frequencies a plan takes.
    const std::size_t most = lpsd_plan_image_size(static_cast<int>(LPSD_PLAN_MAX_JDES));
    if (static_cast<unsigned long long>(st.st_size) > most) {
        say("%s: the file is larger than any plan", s.plan_file);
        close(fd);
        return EXIT_USAGE;
    }
    const std::size_t size = (std::size_t)st.st_size;
    std::vector<unsigned char> bytes(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t k = read(fd, bytes.data() + got, size - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += (std::size_t)k;
    }
    close(fd);
    const int status = lpsd_plan_read(bytes.data(), got, plan, std::calloc, std::free);
    if (status == LPSD_STATUS_NO_MEMORY) {
        say("%s", plan->error.text);
        return EXIT_RUN;
    }
    if (status != LPSD_STATUS_OK) {
        say("%s: %s", s.plan_file, plan->error.text);
        return EXIT_USAGE;
    }
    return 0;
}

int run(const settings& s)
{
    // Refuse an output that cannot be written before the long part, not
    // after it.
    struct stat old;
    if (s.out && std::strcmp(s.out, "-") != 0 && !out_allowed(s, &old))
        return EXIT_RUN;
    if (s.save_plan) {
        settings t = s;
        t.out = s.save_plan;
        if (!out_allowed(t, &old))
            return EXIT_RUN;
    }
    input in;
    int status = 0;
    if (!open_input(s, &in, &status)) {
        close_input(&in);
        return status;
    }
    const int C = in.total;
    const long long N = in.samples;
    const bool cross = s.estimate != EST_PSD;
    if (cross && C < 2) {
        say("--estimate %s relates channels: the files hold only one",
            name_of(ESTIMATES, s.estimate));
        close_input(&in);
        return EXIT_USAGE;
    }

    // The plan, as kovrel_lpsd makes it, or the one given.
    lpsd_plan_record plan;
    if (s.plan_file) {
        const int ps = read_plan(s, &plan);
        if (ps != 0) {
            close_input(&in);
            return ps;
        }
        lpsd_plan_message misfit;
        if (lpsd_plan_fits(plan.N, plan.fs, (double)N, s.fs, &misfit) != LPSD_STATUS_OK) {
            say("%s", misfit.text);
            lpsd_plan_release(&plan);
            close_input(&in);
            return EXIT_USAGE;
        }
    } else {
        lpsd_plan_options o = lpsd_plan_defaults((double)N, s.fs);
        o.window = s.window;
        o.has_psll = s.has_psll;
        o.psll = s.psll;
        o.Jdes = s.Jdes;
        o.Kdes = s.Kdes;
        o.Kmin = s.Kmin;
        o.has_fmin = s.has_fmin;
        o.fmin = s.fmin;
        o.has_fmax = s.has_fmax;
        o.fmax = s.fmax;
        o.olap_rov = s.olap_rov;
        o.olap = s.olap;
        const int ps = lpsd_plan_make(&o, &plan, std::calloc, std::free);
        if (ps != LPSD_STATUS_OK) {
            say("%s", plan.error.text);
            close_input(&in);
            return ps == LPSD_STATUS_DATA_SHORT || ps == LPSD_STATUS_NO_MEMORY ? EXIT_RUN : EXIT_USAGE;
        }
        if (!s.quiet) {
            for (int k = 0; k < plan.nwarn; ++k)
                warn(plan.warning[k].text);
        }
    }
    if (s.save_plan) {
        const int ws = write_plan(s, plan);
        if (ws != 0) {
            lpsd_plan_release(&plan);
            close_input(&in);
            return ws;
        }
    }
    const int nf = plan.J;

    // The plan whole: its window as selected and its 64-bit geometry, so
    // that nothing is selected or derived again.
    lpsd_stream_input si{};
    si.nx = N;
    si.channels = C;
    si.m = plan.col.m;
    si.L = plan.col.L;
    si.nf = nf;
    // Run at a sampling rate of 1 and scaled below, as the m-functions do.
    si.fs = 1.0;
    si.window = &plan.window_choice;
    si.seg_n = plan.seg.n;
    si.seg_hop = plan.seg.hop;
    si.seg_K = plan.seg.K;
    si.olap = plan.olap;
    si.order = s.order;
    si.average = s.average;
    si.all_pairs = cross ? 1 : 0;
    si.threads = s.threads;
    si.buffer = 0;
    const long long chunk =
        std::min(N, s.chunk > 0 ? s.chunk : std::max(1LL, DEFAULT_CHUNK_DOUBLES / C));
    const unsigned long long room = available_memory_bytes();
    const long long need = lpsd_stream_footprint(&si);
    const double chunk_bytes =
        8.0 * (double)chunk * C * (chunk * C >= READ_AHEAD_DOUBLES ? 2 : 1);
    if (room != SYSTEM_MEMORY_UNKNOWN && (double)need + chunk_bytes > (double)room) {
        say("this run needs about %.3g GB (stream %.3g GB, chunk %.3g GB); the machine can give "
            "%.3g GB now (a smaller --chunk helps with the chunk)",
            ((double)need + chunk_bytes) / 1e9, (double)need / 1e9, chunk_bytes / 1e9,
            (double)room / 1e9);
        lpsd_plan_release(&plan);
        close_input(&in);
        return EXIT_RUN;
    }
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    lpsd_stream* stream = nullptr;
    int failed = -1;
    int st = lpsd_stream_create(&si, &alloc, &stream, &failed);
    // Two chunk buffers: while the driver works on one, a thread reads the
    // next into the other, so a disk's time hides behind the computation.
    // Small chunks are read in line (a thread per chunk would cost more
    // than it saves).
    const bool ahead = chunk * C >= READ_AHEAD_DOUBLES;
    std::vector<double> buf[2];
    std::vector<const double*> cols((std::size_t)C);
    if (st == LPSD_STATUS_OK) {
        buf[0].resize((std::size_t)(chunk * C));
        if (ahead)
            buf[1].resize((std::size_t)(chunk * C));
    }

    progress_state progress = {!s.quiet && (s.progress || isatty(2)),
                               std::chrono::steady_clock::now(), 0.0};
    long long nonfinite = 0;
    chunk_read next{&in, 0, std::min(chunk, N), chunk, buf[0].data(), RECORD_OK, {}};
    if (st == LPSD_STATUS_OK)
        read_chunk(&next);
    int cur = 0;
    while (st == LPSD_STATUS_OK) {
        if (next.status != RECORD_OK) {
            // A failed read after a stop was asked for: the stop is the news.
            if (stop_signal)
                std::fprintf(stderr, "%s: stopped\n", PROGRAM);
            else
                say("%s", next.message);
            lpsd_stream_destroy(stream);
            lpsd_plan_release(&plan);
            close_input(&in);
            return stop_signal ? 128 + stop_signal : EXIT_RUN;
        }
        const long long at = next.first;
        const long long count = next.count;
        for (int c = 0; c < C; ++c)
            cols[c] = buf[cur].data() + (long long)c * chunk;
        // The next chunk, in a thread when it pays (or when a thread can be
        // had at all), else after this one.
        const bool more = at + count < N;
        const int other = ahead ? 1 - cur : cur;
        next = chunk_read{&in, at + count, std::min(chunk, N - at - count), chunk,
                          buf[other].data(), RECORD_OK, {}};
        std::thread reader;
        if (more && ahead) {
            try {
                reader = std::thread(read_chunk, &next);
            } catch (const std::system_error&) {
            }
        }
        for (int c = 0; c < C; ++c)
            nonfinite += lpsd_count_nonfinite(cols[c], count);
        if (stop_signal)
            st = LPSD_STATUS_INTERRUPTED;
        else
            st = lpsd_stream_feed(stream, cols.data(), 1, count, poll, &progress, POLL_SECONDS);
        if (reader.joinable())
            reader.join();
        else if (more && st == LPSD_STATUS_OK)
            read_chunk(&next);
        show_progress(&progress, lpsd_stream_done(stream));
        if (!more)
            break;
        cur = other;
    }
    close_input(&in);
    for (std::vector<double>& b : buf) {
        b.clear();
        b.shrink_to_fit();
    }

    const long long cells = cross ? (long long)C * C * nf : (long long)C * nf;
    std::vector<double> n_(nf), hop(nf), K(nf), keff(nf), ws(nf), ws2(nf), sd(nf), enbw(nf);
    std::vector<double> S_re(cells), S_im(cross ? cells : 0), Pxx_re(cells),
        Pxx_im(cross ? cells : 0), coh(cross ? cells : 0), coh_sd(cross ? cells : 0),
        H_re(cross ? cells : 0), H_im(cross ? cells : 0), H_sd(cross ? cells : 0),
        sd_est(cells), asd(cross ? 0 : cells), H_sd_mag(cross ? cells : 0);
    lpsd_cross_output out{};
    out.n = n_.data();
    out.hop = hop.data();
    out.K = K.data();
    out.keff = keff.data();
    out.ws = ws.data();
    out.ws2 = ws2.data();
    out.sd = sd.data();
    out.S_re = S_re.data();
    out.S_im = cross ? S_im.data() : nullptr;
    if (st == LPSD_STATUS_OK)
        st = lpsd_stream_finish(stream, poll, &progress, POLL_SECONDS, &out, &failed);
    lpsd_stream_destroy(stream);
    if (st != LPSD_STATUS_OK) {
        const double f = failed >= 0 && failed < nf ? plan.col.f[failed] : 0.0;
        const double len = failed >= 0 && failed < nf ? plan.col.n[failed] : 0.0;
        lpsd_plan_release(&plan);
        if (st == LPSD_STATUS_INTERRUPTED) {
            // A signal's end, as a shell reports it: no error message.
            std::fprintf(stderr, "%s: stopped\n", PROGRAM);
            return 128 + (stop_signal ? stop_signal : SIGINT);
        }
        lpsd_status_detail d;
        d.failed = failed >= 0 && failed < nf ? failed : -1;
        d.L = len;
        d.f = d.failed >= 0 ? f : -1.0;
        d.longest = LPSD_STREAM_MAX_N;
        d.samples = si.nx;
        d.channels = si.channels;
        char text[300];
        lpsd_status_text(st, &d, text, sizeof text);
        say("%s", text + 4);
        return EXIT_RUN;
    }
    const lpsd_cross_input view = lpsd_stream_view(&si);
    lpsd_spectra res{};
    res.enbw = enbw.data();
    res.P_re = S_re.data();
    res.Pxx_re = Pxx_re.data();
    res.sd = sd_est.data();
    if (cross) {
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
    // parse() let through only the scalings the engine forms.
    if (!lpsd_spectra_form(&view, &out, plan.fs, s.scaling, &res)) {
        lpsd_plan_release(&plan);
        say("the spectra could not be formed (scaling %d)", s.scaling);
        return EXIT_RUN;
    }
    if (nonfinite > 0 && !s.quiet) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "%lld of the %lld data samples are NaN or Inf; every segment that holds "
                      "one turns its estimates into NaN",
                      nonfinite, N * C);
        warn(text);
    }

    // The columns, as the engine formed them.
    result r;
    add(&r, "f", plan.col.f, nf);
    const bool spectrum = s.scaling == SCALE_SPECTRUM;
    if (!cross) {
        for (int c = 0; c < C; ++c) {
            const std::string ch = std::to_string(c + 1);
            const double* P = S_re.data() + (long long)c * nf;
            const double* Pd = Pxx_re.data() + (long long)c * nf;
            const double* A = asd.data() + (long long)c * nf;
            const char* label = s.scaling == SCALE_ASD ? "ASD_" : spectrum ? "P_" : "Pxx_";
            add(&r, label + ch, s.scaling == SCALE_ASD ? A : spectrum ? P : Pd, nf);
            add(&r, "sd_" + ch, sd_est.data() + (long long)c * nf, nf);
        }
    } else {
        const double* Sre = spectrum ? S_re.data() : Pxx_re.data();
        const double* Sim = spectrum ? S_im.data() : Pxx_im.data();
        // Element (j, a, b) of the nf x C x C arrays.
        auto at = [nf, C](int j, int a, int b) {
            return j + (long long)nf * (a + (long long)C * b);
        };
        for (const auto& p : pairs_of(C, s.all_pairs != 0)) {
            const int a = p.first, b = p.second;
            const std::string ab = std::to_string(a + 1) + "_" + std::to_string(b + 1);
            if (s.estimate == EST_CPSD) {
                std::vector<double>& re = add_empty(&r, "Pxy_" + ab + "_re", nf);
                std::vector<double>& im = add_empty(&r, "Pxy_" + ab + "_im", nf);
                std::vector<double>& d = add_empty(&r, "sd_" + ab, nf);
                for (int j = 0; j < nf; ++j) {
                    re[j] = Sre[at(j, a, b)];
                    im[j] = Sim[at(j, a, b)];
                    d[j] = sd_est[at(j, a, b)];
                }
            } else if (s.estimate == EST_COHERENCE) {
                std::vector<double>& e = add_empty(&r, "Cxy_" + ab, nf);
                std::vector<double>& d = add_empty(&r, "sd_" + ab, nf);
                for (int j = 0; j < nf; ++j) {
                    e[j] = coh[at(j, a, b)];
                    d[j] = coh_sd[at(j, a, b)];
                }
            } else {
                std::vector<double>& re = add_empty(&r, "H_" + ab + "_re", nf);
                std::vector<double>& im = add_empty(&r, "H_" + ab + "_im", nf);
                std::vector<double>& mag = add_empty(&r, "sd_mag_" + ab, nf);
                std::vector<double>& ph = add_empty(&r, "sd_phase_" + ab, nf);
                for (int j = 0; j < nf; ++j) {
                    re[j] = H_re[at(j, a, b)];
                    im[j] = H_im[at(j, a, b)];
                    ph[j] = H_sd[at(j, a, b)];
                    mag[j] = H_sd_mag[at(j, a, b)];
                }
            }
        }
    }
    add(&r, "enbw", enbw.data(), nf);
    add(&r, "r", plan.col.r, nf);
    add(&r, "n", plan.col.n, nf);
    add(&r, "hop", hop.data(), nf);
    add(&r, "K", K.data(), nf);
    add(&r, "Keff", keff.data(), nf);
    add(&r, "sd_rel", sd.data(), nf);
    add(&r, "m", plan.col.m, nf);
    add(&r, "rpp", plan.col.rpp, nf);

    // The confidence limits at --conf, after every column that was there
    // before them: of each spectrum; of the coherence; of |H| and its phase.
    if (s.estimate != EST_CPSD) {
        const long long cells = (long long)nf * (cross ? (long long)C * C : C);
        std::vector<double> lim[8];
        lpsd_limits L{};
        double** slot[8] = {&L.lo,       &L.hi,       &L.coh_lo,     &L.coh_hi,
                            &L.H_mag_lo, &L.H_mag_hi, &L.H_phase_lo, &L.H_phase_hi};
        for (int k = 0; k < (cross ? 8 : 2); ++k) {
            lim[k].assign((size_t)cells, 0.0);
            *slot[k] = lim[k].data();
        }
        if (!lpsd_limits_form(&view, &out, &res, s.scaling, s.conf, &L)) {
            lpsd_plan_release(&plan);
            say("the confidence limits could not be formed (conf %g)", s.conf);
            return EXIT_RUN;
        }
        auto at = [nf, C](int j, int a, int b) {
            return j + (long long)nf * (a + (long long)C * b);
        };
        if (!cross) {
            for (int c = 0; c < C; ++c) {
                const std::string ch = std::to_string(c + 1);
                add(&r, "lo_" + ch, lim[0].data() + (long long)c * nf, nf);
                add(&r, "hi_" + ch, lim[1].data() + (long long)c * nf, nf);
            }
        } else {
            for (const auto& p : pairs_of(C, s.all_pairs != 0)) {
                const int a = p.first, b = p.second;
                const std::string ab = std::to_string(a + 1) + "_" + std::to_string(b + 1);
                const bool coherence = s.estimate == EST_COHERENCE;
                const char* const names[4] = {"lo_", "hi_", "phase_lo_", "phase_hi_"};
                const int from[4] = {coherence ? 2 : 4, coherence ? 3 : 5, 6, 7};
                for (int k = 0; k < (coherence ? 2 : 4); ++k) {
                    std::vector<double>& col =
                        add_empty(&r, (coherence || k >= 2 ? std::string(names[k])
                                                           : std::string("mag_") + names[k]) +
                                          ab,
                                  nf);
                    for (int j = 0; j < nf; ++j)
                        col[j] = lim[from[k]][at(j, a, b)];
                }
            }
        }
    }

    std::string files;
    for (const char* f : s.files)
        files += (files.empty() ? "" : "\n") + std::string(f);
    const std::vector<attribute> attrs = {
        {"program", true, 0, std::string(PROGRAM) + " " + KOVREL_VERSION},
        {"files", true, 0, files},
        {"estimate", true, 0, name_of(ESTIMATES, s.estimate)},
        {"scaling", true, 0, lpsd_option_table()[LPSD_OPTION_SCALING].words[s.scaling]},
        {"conf", false, s.conf, ""},
        {"window", true, 0, plan.window.name},
        {"psll", false, plan.window.psll, ""},
        {"fs", false, plan.fs, ""},
        {"N", false, plan.N, ""},
        {"channels", false, (double)C, ""},
        {"fmin", false, plan.fmin, ""},
        {"fmax", false, plan.fmax, ""},
        {"Jdes", false, plan.Jdes, ""},
        {"Kdes", false, plan.Kdes, ""},
        {"Kmin", false, plan.Kmin, ""},
        {"olap", false, plan.olap, ""},
        {"order", false, (double)s.order, ""},
        {"average", true, 0, lpsd_option_table()[LPSD_OPTION_AVERAGE].words[s.average]},
        {"pairs", true, 0, cross ? name_of(PAIRS, s.all_pairs) : "auto"},
        {"nonfinite", false, (double)nonfinite, ""},
    };
    lpsd_plan_release(&plan);
    return write_result(s, r, attrs);
}

}  // namespace

int main(int argc, char** argv)
{
    settings s;
    bool done = false;
    if (!parse(argc, argv, &s, &done))
        return EXIT_USAGE;
    if (done)
        return 0;
    catch_signals();
    // The buffers and columns are standard containers; a machine that
    // cannot give them ends the run with a message, not an abort.
    try {
        return run(s);
    } catch (const std::bad_alloc&) {
        if (pending_file[0])
            unlink(pending_file);
        say("out of memory");
        return EXIT_RUN;
    }
}
