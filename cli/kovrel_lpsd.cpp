// kovrel-lpsd: LPSD spectra, cross spectra, coherences and transfer
// functions of records on disk, for pipelines. One pass over the files
// through the streaming driver; the plan, the driver and the formulas of the
// results are those of kovrel_lpsd, kovrel_cpsd, kovrel_mscohere and
// kovrel_tfestimate, so the numbers are theirs bit for bit.
#include "io/record_source.h"
#include "io/result_file.h"
#include "lpsd/lpsd_calibration.h"
#include "lpsd/lpsd_confidence.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_mimo.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_plan_file.h"
#include "lpsd/lpsd_progress.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_stretch.h"
#include "system/system_resources.h"
#include "windows/window.h"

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
// Used when the build defines no version; it shows in --version and in the "program" attribute of
// HDF5 results.
#define KOVREL_VERSION "unknown"
#endif

namespace {

constexpr const char* PROGRAM = "kovrel-lpsd";

// Exit statuses: a command line that asks for nothing sensible, a run that
// failed, a run stopped by a signal (128 + the signal, as shells report).
constexpr int EXIT_USAGE = 2;
// Also the status for unreadable files, too little memory and a result that cannot be written.
constexpr int EXIT_RUN = 1;

// Handed to the driver together with poll; it bounds how closely a stop request and the progress
// line are followed during a long feed or finish.
constexpr double POLL_SECONDS = 0.1;

// Samples per channel read and fed at once unless --chunk says otherwise:
// 32 MB of doubles over all channels, large enough that the reads are
// sequential and the feed's overhead vanishes, small enough to stay out of
// the way of the driver's own buffer.
constexpr long long DEFAULT_CHUNK_DOUBLES = 1LL << 22;
// The upper limit --chunk accepts. It applies to samples per channel, so the buffers can be larger
// by the number of channels; the memory check in run accounts for that product.
constexpr long long MAX_CHUNK_DOUBLES = 1LL << 30;
// Chunks of at least this many doubles are read ahead in a thread.
constexpr long long READ_AHEAD_DOUBLES = 1LL << 16;

enum estimate_kind {
    EST_PSD,
    EST_CPSD,
    EST_COHERENCE,
    EST_TF,
    EST_MIMO_TF,
    EST_MULTIPLE_COHERENCE,
    EST_PROJECTION
};
// Scalings in the order of the options' table's words.
enum scaling_kind { SCALE_DENSITY, SCALE_SPECTRUM, SCALE_ASD };
static_assert(SCALE_DENSITY == LPSD_SCALING_DENSITY && SCALE_SPECTRUM == LPSD_SCALING_SPECTRUM &&
                  SCALE_ASD == LPSD_SCALING_ASD,
              "the scalings are the table's words");
constexpr int FORMAT_UNSET = -1;
constexpr int FORMAT_HDF5 = 4;
constexpr int FORMAT_SOUND = 5;

// A row of the tables below, searched by name for the command line (one_of) and by value for
// messages and attributes (name_of).
struct named_value {
    const char* name;
    int value;
};

constexpr named_value FORMATS[] = {
    {"int16", RECORD_INT16},     {"int32", RECORD_INT32}, {"float32", RECORD_FLOAT32},
    {"float64", RECORD_FLOAT64}, {"hdf5", FORMAT_HDF5}, {"sound", FORMAT_SOUND},
};
constexpr named_value BYTE_ORDERS[] = {{"little", 0}, {"big", 1}};
constexpr named_value ESTIMATES[] = {
    {"psd", EST_PSD},
    {"cpsd", EST_CPSD},
    {"coherence", EST_COHERENCE},
    {"tf", EST_TF},
    {"mimo-tf", EST_MIMO_TF},
    {"multiple-coherence", EST_MULTIPLE_COHERENCE},
    {"projection", EST_PROJECTION}};

// Estimates of one output over every other channel as inputs.
bool many_inputs(int estimate)
{
    return estimate == EST_MIMO_TF || estimate == EST_MULTIPLE_COHERENCE ||
           estimate == EST_PROJECTION;
}
constexpr named_value PAIRS[] = {{"first", 0}, {"all", 1}};

// File names that say HDF5 (MATLAB's -v7.3 .mat files are HDF5).
constexpr const char* HDF5_SUFFIXES[] = {".h5", ".hdf5", ".he5", ".mat"};
// File names of sound files, read through libsndfile (any case).
constexpr const char* SOUND_SUFFIXES[] = {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus",
                                          ".aif", ".aiff", ".aifc", ".au", ".snd", ".caf",
                                          ".w64", ".rf64", ".mp3"};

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
    int output_channel = 0;  // 1-based; 0: not given
    int scaling = lpsd_option_table()[LPSD_OPTION_SCALING].word;
    int gaps = lpsd_option_table()[LPSD_OPTION_GAPS].word;
    // Calibration: unit per count and the unit's name; a band to print the
    // RMS of (rms_lo < rms_hi when asked).
    double scale = lpsd_option_table()[LPSD_OPTION_SCALE].number;
    std::string unit;
    double rms_lo = 0.0, rms_hi = 0.0;
    // A response table divided out of every channel: frequencies and
    // complex values, read from --response FILE.
    const char* response_file = nullptr;
    std::vector<double> resp_f, resp_re, resp_im;
    double conf = lpsd_option_table()[LPSD_OPTION_CONF].number;
    int threads = 0;
    long long chunk = 0;
    bool quiet = false;
    bool concat = false;  // the files one record end to end, not channels side by side
    bool progress = false;
    bool force = false;
    const char* out = nullptr;
    // A plan read from a file in place of one made, and a file the plan is
    // saved to; which of the table's options the command line gave.
    const char* plan_file = nullptr;
    const char* save_plan = nullptr;
    bool given[LPSD_OPTION_COUNT] = {};
    // Spectra over time: stretches of `stretch` seconds every `step`
    // (given[] says which were), the percentiles over them and a level.
    double stretch = 0.0;
    double step = 0.0;
    std::vector<double> percentiles =
        std::vector<double>(LPSD_STRETCH_PERCENTILES,
                            LPSD_STRETCH_PERCENTILES + LPSD_STRETCH_DEFAULT_PERCENTILES);
    double level = 0.0;
};

// ---- messages ----

// Set while a progress line stands in place on stderr: ended before
// anything else is written there.
bool line_in_place = false;

void end_line_in_place()
{
    if (line_in_place) {
        std::fputc('\n', stderr);
        line_in_place = false;
    }
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    end_line_in_place();
    va_list ap;
    va_start(ap, fmt);
    std::fputs("### ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

void warn(const char* text)
{
    end_line_in_place();
    std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, text);
}

// ---- the command line ----

// A failed option: its message is in `why` (room OPTION_MESSAGE).
constexpr std::size_t OPTION_MESSAGE = 300;

// Accepts a finite number that fills the whole text. "12x" fails because parsing stops at the x,
// "1e400" through ERANGE, and "inf" and "nan", which strtod understands, through isfinite. On
// failure *v keeps its old value.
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

// The same for integers within [lo, hi]. "1e6" and "12.5" are refused because strtoll stops at the
// e and at the point. errno is cleared first, since strtoll reports overflow through it and leaves
// it alone on success.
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

// Looks for an exact, case-sensitive match. Without one, *v is left as it was, and parse turns the
// false into an error message.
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
bool sound_file(const settings& s, const char* path);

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
    if (kind == LPSD_KIND_PERCENT) {
        // A list of percentages, "5,50,95": each one the table's to check.
        std::vector<double> list;
        std::string text = v;
        std::size_t from = 0;
        do {
            const std::size_t comma = text.find(',', from);
            const std::string item =
                text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            char* end = nullptr;
            const double d = item.empty() ? 0.0 : std::strtod(item.c_str(), &end);
            lpsd_option_value e = {LPSD_VALUE_NUMBER, d, nullptr};
            if (item.empty() || *end != '\0')
                e = {LPSD_VALUE_OTHER, 0.0, nullptr};
            lpsd_option_setting one;
            char why[600];
            if (lpsd_option_check(option, &e, cli_name(option), &one, why, sizeof why) !=
                LPSD_STATUS_OK) {
                say("%s", why);
                return false;
            }
            list.push_back(one.number);
            from = comma == std::string::npos ? comma : comma + 1;
        } while (from != std::string::npos);
        if (list.size() > static_cast<std::size_t>(LPSD_STRETCH_MAX_PERCENTILES)) {
            say("%s takes at most %d percentages", cli_name(option),
                LPSD_STRETCH_MAX_PERCENTILES);
            return false;
        }
        s->given[option] = true;
        s->percentiles = list;
        return true;
    }
    lpsd_option_value value = {LPSD_VALUE_TEXT, 0.0, v};
    if (kind != LPSD_KIND_NAME && kind != LPSD_KIND_WORD && kind != LPSD_KIND_UNIT) {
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
    case LPSD_OPTION_STRETCH: s->stretch = set.number; break;
    case LPSD_OPTION_STEP: s->step = set.number; break;
    case LPSD_OPTION_LEVEL: s->level = set.number; break;
    case LPSD_OPTION_GAPS: s->gaps = set.word; break;
    case LPSD_OPTION_SCALE: s->scale = set.number; break;
    case LPSD_OPTION_UNIT: s->unit = set.text; break;
    case LPSD_OPTION_CONF: s->conf = set.number; break;
    default: break;
    }
    return true;
}

bool set_response(settings* s, const char* v) { return *v && ((s->response_file = v), true); }

// The response table of --response: a text file of lines "f, re[, im]"
// (commas or blanks between the numbers; '#' starts a comment). False
// with the reason printed.
bool read_response(settings* s)
{
    FILE* f = std::fopen(s->response_file, "r");
    if (!f) {
        say("--response: cannot open %s: %s", s->response_file, std::strerror(errno));
        return false;
    }
    char line[1024];
    int number_of_line = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, f)) {
        ++number_of_line;
        if (char* hash = std::strchr(line, '#'))
            *hash = '\0';
        for (char* c = line; *c; ++c)
            if (*c == ',' || *c == '\t' || *c == '\r' || *c == '\n')
                *c = ' ';
        double v[4];
        int n = 0;
        char* p = line;
        while (ok) {
            while (*p == ' ')
                ++p;
            if (!*p)
                break;
            char* end = nullptr;
            errno = 0;
            const double d = std::strtod(p, &end);
            if (end == p || errno == ERANGE || n == 3 || (*end && *end != ' ')) {
                say("--response: %s line %d: expected f, re and optionally im (numbers)",
                    s->response_file, number_of_line);
                ok = false;
                break;
            }
            v[n++] = d;
            p = end;
        }
        if (!ok || n == 0)
            continue;
        if (n == 1) {
            say("--response: %s line %d: expected f, re and optionally im (numbers)",
                s->response_file, number_of_line);
            ok = false;
            break;
        }
        s->resp_f.push_back(v[0]);
        s->resp_re.push_back(v[1]);
        s->resp_im.push_back(n == 3 ? v[2] : 0.0);
    }
    if (ok && std::ferror(f)) {
        say("--response: reading %s failed", s->response_file);
        ok = false;
    }
    std::fclose(f);
    if (ok && s->resp_f.empty()) {
        say("--response: %s holds no values", s->response_file);
        ok = false;
    }
    return ok;
}

// "F1,F2": a band of frequencies 0 <= F1 < F2.
bool set_rms(settings* s, const char* v)
{
    const char* comma = std::strchr(v, ',');
    if (!comma)
        return false;
    const std::string lo(v, comma);
    double a, b;
    if (!number(lo.c_str(), &a) || !number(comma + 1, &b))
        return false;
    if (!std::isfinite(a) || !std::isfinite(b) || a < 0 || !(a < b))
        return false;
    s->rms_lo = a;
    s->rms_hi = b;
    return true;
}

bool set_estimate(settings* s, const char* v) { return one_of(ESTIMATES, v, &s->estimate); }
bool set_pairs(settings* s, const char* v) { return one_of(PAIRS, v, &s->all_pairs); }
bool set_output_channel(settings* s, const char* v)
{
    long long n;
    return whole(v, 1, LPSD_MAX_CHANNELS, &n) && ((s->output_channel = (int)n), true);
}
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
bool set_concat(settings* s, const char*) { return s->concat = true; }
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
    {"--fs", "HZ", set_fs,
     "sampling rate (required), positive; a sound file's own when left out for one"},
    {"--out", "FILE", set_out,
     "result file: .csv (text) or .h5/.hdf5 (HDF5); '-' or none: CSV on stdout"},
    {"--force", nullptr, set_force,
     "replace an existing result file, a regular file only: a symbolic link (dangling or "
     "not) is neither replaced nor followed (name the file itself), a directory, device, "
     "FIFO or socket is refused; the new file keeps the permissions (and, where allowed, "
     "owner and group) of the one it replaces, a new one gets those of the umask"},
    {"--format", "TYPE", set_format,
     "int16|int32|float32|float64 for raw files (required for them), hdf5 for HDF5 files "
     "(also chosen by a .h5/.hdf5/.he5/.mat name), sound for sound files: WAV, FLAC, Ogg, "
     "AIFF, ... (also chosen by a .wav/.flac/.ogg/.aiff/... name), channels and rate from "
     "the file"},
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
     "psd (default: every channel's spectrum), cpsd, coherence or tf (transfer function: "
     "H_a_b_re, H_a_b_im, sd_mag_a_b, sd_phase_a_b, H_a_b_mag, H_a_b_phase in radians "
     "wrapped to (-pi, pi], Cxy_a_b, sd_Cxy_a_b); the last three need 2 or more channels; "
     "mimo-tf, multiple-coherence or projection: the output channel (--output-channel) over "
     "every other channel as inputs"},
    {"--output-channel", "C", set_output_channel,
     "the output channel (from 1) of mimo-tf, multiple-coherence and projection"},
    {"--pairs", "first|all", set_pairs,
     "cross estimates of channel 1 with each other channel (first, default) or of every "
     "pair a < b (all)"},
    table_row(LPSD_OPTION_SCALING),
    table_row(LPSD_OPTION_STRETCH),
    table_row(LPSD_OPTION_STEP),
    table_row(LPSD_OPTION_PERCENTILES),
    table_row(LPSD_OPTION_LEVEL),
    table_row(LPSD_OPTION_GAPS),
    table_row(LPSD_OPTION_SCALE),
    table_row(LPSD_OPTION_UNIT),
    {"--response", "FILE", set_response,
     "calibration: a response divided out of every channel's spectra, a table of lines "
     "'f, re[, im]' (Hz, increasing; log |R| and the phase interpolated linearly in log f; "
     "it must cover the planned frequencies)"},
    {"--rms", "F1,F2", set_rms,
     "also print each auto spectrum's RMS over the band F1 <= f <= F2 (0 <= F1 < F2, in Hz; "
     "trapezoids of the density in f, clipped to the planned range), one line per channel "
     "on stdout (on stderr with --out -)"},
    table_row(LPSD_OPTION_CONF),
    {"--threads", "T", set_threads, "worker threads, 0 (default): the CPUs this process may use"},
    {"--chunk", "SAMPLES", set_chunk, "samples per channel read at once"},
    {"--quiet", nullptr, set_quiet, "no progress line and no warnings"},
    {"--concat", nullptr, set_concat,
     "the FILEs are one record end to end (each with the same channels, in the order "
     "given), not channels side by side"},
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
    // The head and its two leading blanks fill 24 columns, indent - 1, and a blank goes before
    // each word, so text starts in column 25. Heads must stay within 22 characters to keep the
    // column straight.
    constexpr int indent = 25, width = 79;
    std::fprintf(to, "  %-22s", head);
    int col = indent - 1;
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        const int word = (int)(end - p);
        // A word may end exactly in column 79: after the head, a word of 54 letters gives 24 + 1 +
        // 54 = 79 and stays. The second condition prints a longer word on a line of its own
        // instead of breaking in front of it again.
        if (col + 1 + word > width && col > indent - 1) {
            std::fprintf(to, "\n%*s", indent - 1, "");
            col = indent - 1;
        }
        std::fprintf(to, " %.*s", word, p);
        col += 1 + word;
        // Steps over the blank but not over the terminator, where the loop has to stop.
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
                 "(channels interleaved), HDF5 datasets or sound files (WAV, FLAC, ...);\n"
                 "several FILEs are channels of equal length side by side, in the order\n"
                 "given, or with --concat one record end to end.\n"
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
                 "parts; tf: real and imaginary parts, sd of |H| and of the phase, |H|,\n"
                 "its phase in radians, the coherence and its sd), then enbw, r, n, hop,\n"
                 "K, Keff, sd_rel, m, rpp. CSV numbers carry 17 digits, so every bit\n"
                 "survives. HDF5: one dataset per column, settings (unit and scale of the\n"
                 "calibration among them) as attributes.\n"
                 "The result is written under a temporary name beside it and renamed at\n"
                 "the end: a failed run, a full disk included, leaves a previous result as\n"
                 "it was. --out may not name a link, directory, device or FIFO (--out -\n"
                 "writes to stdout).\n"
                 "\n"
                 "With --stretch: one row per stretch and frequency, stretch by stretch;\n"
                 "columns stretch (1, 2, ...), t (its start, seconds from the record's\n"
                 "first sample), f, the estimate and sd columns as above, then per channel\n"
                 "or pair the percentiles over the stretches of each frequency, p5_1,\n"
                 "p50_1, ... (of the estimate; of |Pxy| and |H| for cpsd and tf; linear\n"
                 "interpolation as numpy.percentile), with --level the fraction of\n"
                 "stretches above it, above_1, ... (the same in every stretch's rows), then\n"
                 "enbw .. rpp of the plan made for the stretch. Samples after the last whole\n"
                 "stretch are not estimated (a warning says how many).\n"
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
    bool all_sound = true;
    for (const char* f : s->files)
        all_sound = all_sound && sound_file(*s, f);
    if (!s->has_fs && !all_sound) {
        say("the sampling rate is missing: give --fs HZ");
        return false;
    }
    if (s->response_file && !read_response(s))
        return false;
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
    for (int k : {LPSD_OPTION_STEP, LPSD_OPTION_PERCENTILES, LPSD_OPTION_LEVEL}) {
        if (s->given[k] && !s->given[LPSD_OPTION_STRETCH]) {
            say("%s needs --stretch (spectra over time)", cli_name(k));
            return false;
        }
    }
    if (s->given[LPSD_OPTION_STRETCH] && many_inputs(s->estimate)) {
        say("--stretch takes --estimate psd, cpsd, coherence or tf");
        return false;
    }
    if (s->given[LPSD_OPTION_STRETCH] &&
        (s->scale != 1.0 || s->response_file || s->rms_hi > s->rms_lo)) {
        say("--stretch takes no --scale, --response or --rms: the spectra over time are in "
            "counts");
        return false;
    }
    if (s->scaling == SCALE_ASD && s->estimate != EST_PSD && s->estimate != EST_PROJECTION) {
        say("--scaling asd applies to auto spectra (--estimate psd) and to the projection "
            "(--estimate projection); choose density or spectrum");
        return false;
    }
    if (many_inputs(s->estimate) && s->output_channel == 0) {
        say("--estimate mimo-tf, multiple-coherence and projection need the output channel "
            "(--output-channel C)");
        return false;
    }
    if (!many_inputs(s->estimate) && s->output_channel > 0) {
        say("--output-channel names the output of --estimate mimo-tf, multiple-coherence or "
            "projection");
        return false;
    }
    return true;
}

// Ignores ASCII case in s but not in tail, so the suffixes must be written in lower case. For
// "RUN.H5" and ".h5" the lengths are 6 and 3, and characters 3 to 5 are compared.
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

bool sound_name(const char* path)
{
    const std::size_t n = std::strlen(path);
    for (const char* suffix : SOUND_SUFFIXES) {
        const std::size_t k = std::strlen(suffix);
        if (n >= k && lpsd_same_word(path + n - k, suffix))
            return true;
    }
    return false;
}

// Whether file `path` is read as a sound file under the options.
bool sound_file(const settings& s, const char* path)
{
    return s.format == FORMAT_SOUND || (s.format == FORMAT_UNSET && sound_name(path));
}

// Consulted for input files when --format is not given. The result file has its own, shorter list
// of suffixes in write_result.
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

// Stores the signal number and nothing else, because little more is allowed in a signal handler.
// The number later becomes the exit status 128 + signal.
void on_signal(int sig) { stop_signal = sig; }

void catch_signals()
{
    struct sigaction sa;
    // Clearing the structure leaves sa_flags at 0: interrupted system calls are not restarted, and
    // the handler stays installed, so a second Ctrl-C sets the flag again instead of killing the
    // process.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The reader retries reads a signal interrupts, so a chunk's read runs
    // to its end; the loop and the engine's poll see the flag after it.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// The progress line: rewritten in place on a terminal, else (--progress
// into a file or pipe) a line at a time.
struct progress_state {
    bool show;
    std::chrono::steady_clock::time_point start;
    lpsd_progress_clock clock;
};

progress_state progress_for(const settings& s)
{
    progress_state p;
    p.show = !s.quiet && (s.progress || isatty(2));
    p.start = std::chrono::steady_clock::now();
    p.clock.mode = isatty(2) ? LPSD_PROGRESS_IN_PLACE : LPSD_PROGRESS_LINES;
    return p;
}

void show_progress(progress_state* p, double done)
{
    if (!p->show)
        return;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - p->start).count();
    char line[200];
    if (!lpsd_progress_line(&p->clock, PROGRAM, t, done, line, sizeof line))
        return;
    if (p->clock.mode == LPSD_PROGRESS_IN_PLACE) {
        std::fprintf(stderr, "\r%s\033[K", line);
        line_in_place = true;
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
}

// The callback of the driver; a nonzero return asks it to stop, and run then ends with the
// signal's status. `done` is a fraction from 0 to 1, which show_progress prints as a percentage.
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
    double rate = 0.0;          // of the sound files among them (all alike)
    // --concat: the sources follow each other; source k holds samples
    // starts[k] .. starts[k] + lengths[k] - 1 of the one record.
    bool concat = false;
    std::vector<long long> starts, lengths;
};

void close_input(input* in)
{
    for (record_source* s : in->sources)
        record_close(s);
    // Emptying the list lets a second call find nothing left to close.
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
        if (sound_file(s, path)) {
            where.kind = RECORD_SOUND;
            where.samples = s.samples > 0 ? s.samples : -1;
        } else if (h5) {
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
                    "int16|int32|float32|float64 (or --format hdf5 or sound)",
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
        if (s.concat) {
            in->concat = true;
            if (in->sources.size() > 1 && info.channels != in->channels[0]) {
                say("%s holds %d channel(s), %s %d: files read end to end (--concat) must hold "
                    "the same channels",
                    path, info.channels, s.files[0], in->channels[0]);
                *status = EXIT_RUN;
                return false;
            }
            in->starts.push_back(in->samples);
            in->lengths.push_back(info.samples);
            if (info.samples > LPSD_STREAM_MAX_N - in->samples) {
                say("the files hold more than 2^53 samples end to end");
                *status = EXIT_RUN;
                return false;
            }
            in->samples += info.samples;
            in->total = info.channels;
            if (const char* w = record_warning(src)) {
                if (!s.quiet)
                    warn(w);
            }
            if (where.kind == RECORD_SOUND) {
                const double want = s.has_fs ? s.fs : in->rate;
                if (want > 0 && want != info.rate) {
                    say("%s is sampled at %.17g Hz, not at the %.17g Hz %s", path, info.rate,
                        want,
                        s.has_fs ? "of --fs (leave --fs out for a sound file)"
                                 : "of the sound files before it");
                    *status = EXIT_USAGE;
                    return false;
                }
                in->rate = info.rate;
            }
            continue;
        }
        if (const char* w = record_warning(src)) {
            if (!s.quiet)
                warn(w);
        }
        if (where.kind == RECORD_SOUND) {
            // The file's own rate: another given or found beside it is a
            // mistake, not a choice.
            const double want = s.has_fs ? s.fs : in->rate;
            if (want > 0 && want != info.rate) {
                say("%s is sampled at %.17g Hz, not at the %.17g Hz %s", path, info.rate, want,
                    s.has_fs ? "of --fs (leave --fs out for a sound file)"
                             : "of the sound files before it");
                *status = EXIT_USAGE;
                return false;
            }
            in->rate = info.rate;
        }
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

// Copies the values, so run can release the plan before the result is written.
void add(result* r, const std::string& name, const double* v, int nf)
{
    r->cols.push_back({name, std::vector<double>(v, v + nf)});
}

// Returns a reference to nf zeros for the caller to fill. It stays valid while further columns are
// added, because push_back on a deque does not move existing elements.
std::vector<double>& add_empty(result* r, const std::string& name, int nf)
{
    r->cols.push_back({name, std::vector<double>((std::size_t)nf)});
    return r->cols.back().v;
}

// The columns' names in their order, comma-separated (an HDF5 result's
// datasets list by name).
std::string column_names(const result& r)
{
    std::string s;
    for (const column& c : r.cols)
        s += (s.empty() ? "" : ",") + c.name;
    return s;
}

// The channel pairs of a cross estimate, 0-based: channel 0 with each other
// one, or every a < b.
std::vector<std::pair<int, int>> pairs_of(int C, bool all)
{
    // For three channels "first" gives (0,1) and (0,2), and "all" adds (1,2). The last channel as
    // a finds no b, so it adds nothing.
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
    // Seventeen significant digits bring back the same double when read. The longest text, such as
    // -1.2345678901234567e-308, has 24 characters, so 40 is ample.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Writes the header and one line per frequency. The number of rows comes from the first column, so
// all columns must have the same length.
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
    // Output is buffered, so a full disk may show up no earlier than this flush. On stdout it is
    // the last chance to notice, because that stream is not closed here.
    return std::fflush(f) == 0 && !std::ferror(f);
}

// `text` selects which of `words` and `value` is written; the other is ignored.
struct attribute {
    const char* name;
    bool text;
    double value;
    std::string words;
};

// The HDF5 result as the bytes of a file, built in memory by the result
// file's writer (io/result_file.h): HDF5 never writes to the disk, the
// bytes go out through write_all like the CSV's. A full disk is then one
// failed write of ours, not a failed H5Fclose, which left a file id open
// that HDF5's exit handler closed again (and crashed on).
// `name` is the temporary file, ours and empty: HDF5 opens the name once
// to see whether the file is open already, so it must name nothing that
// could block, be large or belong to someone else.
bool h5_image(const char* name, const result& r, const std::vector<attribute>& attrs,
              std::vector<unsigned char>* image)
{
    std::vector<result_file_column> cols;
    for (const column& c : r.cols)
        cols.push_back({c.name, c.v});
    std::vector<result_file_setting> settings;
    for (const attribute& a : attrs)
        settings.push_back({a.name, a.text, a.value, a.words});
    return result_file_image(name, cols, settings, image);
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
    // A job for read_chunk, perhaps run in another thread. That thread writes `status`, `message`
    // and the buffer, so the main loop may look at them only after joining it.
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
    if (r->in->concat) {
        // The part of each file that falls in [first, first + count).
        const input* in = r->in;
        for (std::size_t k = 0; k < in->sources.size(); ++k) {
            const long long a = std::max(r->first, in->starts[k]);
            const long long b = std::min(r->first + r->count, in->starts[k] + in->lengths[k]);
            if (b <= a)
                continue;
            r->status = record_read(in->sources[k], a - in->starts[k], b - a,
                                    r->to + (a - r->first), r->ld, r->message);
            if (r->status != RECORD_OK)
                return;
        }
        r->status = RECORD_OK;
        return;
    }
    int c0 = 0;
    for (std::size_t k = 0; k < r->in->sources.size(); ++k) {
        r->status = record_read(r->in->sources[k], r->first, r->count, r->to + c0 * r->ld, r->ld,
                                r->message);
        if (r->status != RECORD_OK)
            return;
        c0 += r->in->channels[k];
    }
}

// The reverse of one_of; "?" stands for a value that is in no row.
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

// ---- spectra over time ----

// The stretches' published spectra, stretch k's block of every array at k
// times its size, formed by the engine as each stretch is done.
struct stretch_results {
    lpsd_cross_input view{};
    double fs = 1.0;
    int scaling = 0;
    bool formed = true;
    std::vector<double> start, K, keff, sd, enbw, hop, P_re, P_im, Pxx_re, Pxx_im, asd, sd_est,
        coh, coh_sd, H_re, H_im, H_sd, H_sd_mag;
    lpsd_stretch_rows rows{};
    void init(const lpsd_cross_input& v, double rate, int sc, long long count, long long cells)
    {
        view = v;
        fs = rate;
        scaling = sc;
        const std::size_t nfk = (std::size_t)(v.nf * count), ck = (std::size_t)(cells * count);
        start.assign((std::size_t)count, 0.0);
        hop.assign((std::size_t)std::max(1, v.nf), 0.0);
        for (auto* a : {&K, &keff, &sd, &enbw})
            a->assign(std::max<std::size_t>(1, nfk), 0.0);
        for (auto* a : {&P_re, &Pxx_re, &sd_est})
            a->assign(std::max<std::size_t>(1, ck), 0.0);
        if (v.all_pairs) {
            for (auto* a : {&P_im, &Pxx_im, &coh, &coh_sd, &H_re, &H_im, &H_sd, &H_sd_mag})
                a->assign(std::max<std::size_t>(1, ck), 0.0);
        } else {
            asd.assign(std::max<std::size_t>(1, ck), 0.0);
        }
        auto ptr = [](std::vector<double>& a) { return a.empty() ? nullptr : a.data(); };
        rows.spectra = {ptr(enbw),   ptr(P_re), ptr(P_im), ptr(Pxx_re), ptr(Pxx_im),
                        ptr(asd),    ptr(sd_est), ptr(coh), ptr(coh_sd), ptr(H_re),
                        ptr(H_im),   ptr(H_sd), ptr(H_sd_mag)};
        rows.start = start.data();
        rows.K = ptr(K);
        rows.keff = ptr(keff);
        rows.sd = ptr(sd);
    }
};

int stretch_store(void* context, long long k, long long start, const lpsd_cross_output* out)
{
    stretch_results* r = static_cast<stretch_results*>(context);
    r->formed = lpsd_stretch_form(&r->view, out, r->fs, r->scaling, k, start, &r->rows) &&
                r->formed;
    if (k == 0 && r->view.nf > 0)
        std::copy(out->hop, out->hop + r->view.nf, r->hop.begin());
    return 0;
}

// The result of every stretch, stretch by stretch: columns stretch and t,
// stretch k's columns (columns_of(k, part)) with the statistics over the
// stretches (the percentiles and the fraction above the level, per channel
// or pair, the same in every stretch's rows) before enbw.
template <typename Columns>
void stretch_columns(const lpsd_stretch_layout& lay, const std::vector<double>& start,
                     const settings& s, int C, int nf, long long cells, bool cross,
                     const std::vector<double>& S_re, const std::vector<double>& S_im,
                     const std::vector<double>& Pxx_re, const std::vector<double>& Pxx_im,
                     const std::vector<double>& coh, const std::vector<double>& H_re,
                     const std::vector<double>& H_im, const std::vector<double>& asd,
                     Columns columns_of, result* out)
{
    const long long count = lay.count;
    const bool spectrum = s.scaling == SCALE_SPECTRUM;
    // What the statistics take: the estimate, |Pxy| or |H|.
    std::vector<double> values((std::size_t)(count * cells));
    for (long long e = 0; e < count * cells; ++e) {
        if (!cross)
            values[e] = s.scaling == SCALE_ASD ? asd[e] : spectrum ? S_re[e] : Pxx_re[e];
        else if (s.estimate == EST_CPSD)
            values[e] = spectrum ? std::hypot(S_re[e], S_im[e]) : std::hypot(Pxx_re[e], Pxx_im[e]);
        else if (s.estimate == EST_COHERENCE)
            values[e] = coh[e];
        else
            values[e] = std::hypot(H_re[e], H_im[e]);
    }
    const int nq = (int)s.percentiles.size();
    std::vector<double> pct((std::size_t)(nq * cells)), scratch((std::size_t)count);
    lpsd_stretch_percentiles(values.data(), count, cells, s.percentiles.data(), nq, pct.data(),
                             scratch.data());
    const bool level = s.given[LPSD_OPTION_LEVEL];
    std::vector<double> above(level ? (std::size_t)cells : 0);
    if (level)
        lpsd_stretch_above(values.data(), count, cells, s.level, above.data());
    values.clear();
    values.shrink_to_fit();
    // The statistics' columns: (name, first element of the channel or pair
    // in a block, its stride per frequency is 1).
    std::vector<std::pair<std::string, const double*>> stats;
    std::vector<std::pair<std::string, long long>> where;
    if (!cross) {
        for (int c = 0; c < C; ++c)
            where.push_back({std::to_string(c + 1), (long long)c * nf});
    } else {
        for (const auto& p : pairs_of(C, s.all_pairs != 0))
            where.push_back({std::to_string(p.first + 1) + "_" + std::to_string(p.second + 1),
                             (long long)nf * (p.first + (long long)C * p.second)});
    }
    for (const auto& w : where) {
        for (int t = 0; t < nq; ++t) {
            char q[40];
            std::snprintf(q, sizeof q, "p%g_", s.percentiles[t]);
            stats.push_back({q + w.first, pct.data() + (long long)t * cells + w.second});
        }
        if (level)
            stats.push_back({"above_" + w.first, above.data() + w.second});
    }
    for (long long k = 0; k < count; ++k) {
        result part;
        columns_of(k, part);
        if (k == 0) {
            out->cols.push_back({"stretch", {}});
            out->cols.push_back({"t", {}});
            for (const column& c : part.cols) {
                if (c.name == "enbw")
                    for (const auto& st : stats)
                        out->cols.push_back({st.first, {}});
                out->cols.push_back({c.name, {}});
            }
        }
        out->cols[0].v.insert(out->cols[0].v.end(), (std::size_t)nf, (double)(k + 1));
        out->cols[1].v.insert(out->cols[1].v.end(), (std::size_t)nf, start[k]);
        std::size_t at = 2;
        for (const column& c : part.cols) {
            if (c.name == "enbw") {
                for (const auto& st : stats) {
                    std::vector<double>& to = out->cols[at++].v;
                    to.insert(to.end(), st.second, st.second + nf);
                }
            }
            std::vector<double>& to = out->cols[at++].v;
            to.insert(to.end(), c.v.begin(), c.v.end());
        }
    }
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
    const double fs = s.has_fs ? s.fs : in.rate;
    const bool cross = s.estimate != EST_PSD;
    if (cross && C < 2) {
        say("--estimate %s relates channels: the files hold only one",
            name_of(ESTIMATES, s.estimate));
        close_input(&in);
        return EXIT_USAGE;
    }
    if (s.output_channel > C) {
        say("--output-channel %d: the files hold %d channels", s.output_channel, C);
        close_input(&in);
        return EXIT_USAGE;
    }

    // Spectra over time: the plan is made for one stretch.
    const bool stretched = s.given[LPSD_OPTION_STRETCH];
    lpsd_stretch_layout lay{N, N, 1, 0};
    if (stretched) {
        char why[400];
        if (lpsd_stretch_layout_of(s.stretch, s.given[LPSD_OPTION_STEP], s.step, fs, N,
                                   "--stretch", "--step", &lay, why,
                                   sizeof why) != LPSD_STATUS_OK) {
            say("%s", why);
            close_input(&in);
            return EXIT_USAGE;
        }
    }
    const long long PN = lay.stretch;

    // The plan, as kovrel_lpsd makes it, or the one given.
    lpsd_plan_record plan;
    if (s.plan_file) {
        const int ps = read_plan(s, &plan);
        if (ps != 0) {
            close_input(&in);
            return ps;
        }
        lpsd_plan_message misfit;
        if (lpsd_plan_fits(plan.N, plan.fs, (double)PN, fs, &misfit) != LPSD_STATUS_OK) {
            say("%s", misfit.text);
            lpsd_plan_release(&plan);
            close_input(&in);
            return EXIT_USAGE;
        }
    } else {
        lpsd_plan_options o = lpsd_plan_defaults((double)PN, fs);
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
        // The stretch's length is at fault only when the whole record takes
        // a plan of these options.
        bool whole_takes_one = false;
        if (ps != LPSD_STATUS_OK && stretched && PN < N) {
            lpsd_plan_options w = o;
            w.N = (double)N;
            lpsd_plan_record whole{};
            whole_takes_one = lpsd_plan_make(&w, &whole, std::calloc, std::free) == LPSD_STATUS_OK;
            lpsd_plan_release(&whole);
        }
        if (ps != LPSD_STATUS_OK && whole_takes_one) {
            char why[1400];
            lpsd_stretch_plan_refusal("--stretch", s.stretch, PN, plan.error.text, why,
                                      sizeof why);
            say("%s", why);
            close_input(&in);
            return EXIT_USAGE;
        }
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

    // The calibration's gains, checked against the plan before any data
    // are read: the samples' unit per count and the response, the same for
    // every channel.
    const bool calibrated = s.scale != 1.0 || s.response_file;
    std::vector<double> g_re(calibrated ? (size_t)nf * C : 0), g_im(g_re.size());
    if (calibrated) {
        lpsd_response resp = {};
        resp.kind = LPSD_RESPONSE_TABLE;
        resp.t_f = s.resp_f.data();
        resp.t_re = s.resp_re.data();
        resp.t_im = s.resp_im.data();
        resp.nt = (long long)s.resp_f.size();
        char why[400];
        if (lpsd_response_gain(s.response_file ? &resp : nullptr, s.scale, plan.col.f, nf,
                               plan.fs, g_re.data(), g_im.data(), why,
                               sizeof why) != LPSD_STATUS_OK) {
            say("%s", why + 4);
            lpsd_plan_release(&plan);
            close_input(&in);
            return EXIT_USAGE;
        }
        for (int c = 1; c < C; ++c) {
            std::copy(g_re.begin(), g_re.begin() + nf, g_re.begin() + (long long)c * nf);
            std::copy(g_im.begin(), g_im.begin() + nf, g_im.begin() + (long long)c * nf);
        }
    }

    // The plan whole: its window as selected and its 64-bit geometry, so
    // that nothing is selected or derived again.
    lpsd_stream_input si{};
    si.nx = PN;
    si.channels = C;
    si.m = plan.col.m;
    si.L = plan.col.L;
    si.nf = nf;
    // Run at a sampling rate of 1 and scaled below, as the m-functions do.
    si.fs = 1.0;
    si.window = &plan.window_choice;
    std::vector<long long> seg_n(nf), seg_hop(nf), seg_K(nf);
    const lpsd_plan_segments seg = {seg_n.data(), seg_hop.data(), seg_K.data()};
    if (lpsd_plan_geometry(&plan, &seg) != LPSD_STATUS_OK) {
        const lpsd_status_detail d;
        char text[300];
        lpsd_status_text(LPSD_STATUS_BAD_GEOMETRY, &d, text, sizeof text);
        say("%s", text + 4);
        lpsd_plan_release(&plan);
        close_input(&in);
        return EXIT_USAGE;
    }
    si.seg_n = seg_n.data();
    si.seg_hop = seg_hop.data();
    si.seg_K = seg_K.data();
    si.olap = plan.olap;
    si.order = s.order;
    si.average = s.average;
    si.gaps = s.gaps;
    si.gap_kmin = plan.Kmin;
    si.all_pairs = cross ? 1 : 0;
    si.threads = s.threads;
    si.buffer = 0;
    const long long chunk =
        std::min(N, s.chunk > 0 ? s.chunk : std::max(1LL, DEFAULT_CHUNK_DOUBLES / C));
    const long long cells = cross ? (long long)C * C * nf : (long long)C * nf;
    // The stretches' results, formed as each stretch is done (one block of
    // every array per stretch), beside the run of one stretch.
    stretch_results sr;
    lpsd_stretch_input sti{};
    sti.stream = si;
    sti.record = N;
    sti.step = lay.step;
    sti.sink = stretch_store;
    sti.sink_context = &sr;
    const unsigned long long room = available_memory_bytes();
    const long long need =
        stretched ? lpsd_stretcher_footprint(&sti) +
                        (long long)(8.0 * (double)lay.count * (14.0 * cells + 5.0 * nf))
                  : lpsd_stream_footprint(&si);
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
    lpsd_stretcher* stretcher = nullptr;
    int failed = -1;
    int st = LPSD_STATUS_OK;
    if (stretched) {
        sr.init(lpsd_stream_view(&si), plan.fs, s.scaling, lay.count, cells);
        st = lpsd_stretcher_create(&sti, &alloc, &stretcher, &failed);
    } else {
        st = lpsd_stream_create(&si, &alloc, &stream, &failed);
    }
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

    progress_state progress = progress_for(s);
    long long nonfinite = 0;
    chunk_read next{&in, 0, std::min(chunk, N), chunk, buf[0].data(), RECORD_OK, {}};
    if (st == LPSD_STATUS_OK)
        read_chunk(&next);
    int cur = 0;
    while (st == LPSD_STATUS_OK) {
        if (next.status != RECORD_OK) {
            // A failed read after a stop was asked for: the stop is the news.
            if (stop_signal) {
                end_line_in_place();
                std::fprintf(stderr, "%s: stopped\n", PROGRAM);
            } else {
                say("%s", next.message);
            }
            lpsd_stream_destroy(stream);
            lpsd_stretcher_destroy(stretcher);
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
        else if (stretched)
            st = lpsd_stretcher_feed(stretcher, cols.data(), 1, count, poll, &progress,
                                     POLL_SECONDS, &failed);
        else
            st = lpsd_stream_feed(stream, cols.data(), 1, count, poll, &progress, POLL_SECONDS);
        if (reader.joinable())
            reader.join();
        else if (more && st == LPSD_STATUS_OK)
            read_chunk(&next);
        show_progress(&progress, stretched ? (double)lpsd_stretcher_done(stretcher) /
                                                 (double)lay.count
                                           : lpsd_stream_done(stream));
        if (!more)
            break;
        cur = other;
    }
    close_input(&in);
    for (std::vector<double>& b : buf) {
        b.clear();
        b.shrink_to_fit();
    }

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
    if (st == LPSD_STATUS_OK && stretched)
        st = lpsd_stretcher_finish(stretcher);
    else if (st == LPSD_STATUS_OK)
        st = lpsd_stream_finish(stream, poll, &progress, POLL_SECONDS, &out, &failed);
    lpsd_stream_destroy(stream);
    end_line_in_place();
    lpsd_stretcher_destroy(stretcher);
    if (st != LPSD_STATUS_OK) {
        const double f = failed >= 0 && failed < nf ? plan.col.f[failed] : 0.0;
        const double len = failed >= 0 && failed < nf ? plan.col.n[failed] : 0.0;
        lpsd_plan_release(&plan);
        if (st == LPSD_STATUS_INTERRUPTED) {
            // A signal's end, as a shell reports it: no error message.
            end_line_in_place();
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
    // parse() let through only the scalings the engine forms; the
    // projection's amplitudes come from the density.
    const int formed = cross && s.scaling == SCALE_ASD ? SCALE_DENSITY : s.scaling;
    if (stretched ? !sr.formed : !lpsd_spectra_form(&view, &out, plan.fs, formed, &res)) {
        lpsd_plan_release(&plan);
        say("the spectra could not be formed (scaling %d)", s.scaling);
        return EXIT_RUN;
    }
    if (calibrated)
        lpsd_calibrate_spectra(&view, g_re.data(), g_im.data(), s.scaling, &res);
    if (s.rms_hi > s.rms_lo && !cross) {
        // The density, whatever the scaling the columns are in.
        FILE* to = s.out && std::strcmp(s.out, "-") != 0 ? stdout : stderr;
        for (int c = 0; c < C; ++c) {
            const double rms = lpsd_band_rms(plan.col.f, Pxx_re.data() + (long long)c * nf, nf,
                                             s.rms_lo, s.rms_hi);
            std::fprintf(to, "rms %d %.17g %.17g %.17g%s%s\n", c + 1, s.rms_lo, s.rms_hi, rms,
                         s.unit.empty() ? "" : " ", s.unit.c_str());
        }
    }
    if (nonfinite > 0 && !s.quiet && s.gaps == LPSD_GAPS_PROPAGATE) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "%lld of the %lld data samples are NaN or Inf; every segment that holds "
                      "one turns its estimates into NaN (--gaps skip leaves such segments out)",
                      nonfinite, N * C);
        warn(text);
    }

    if (stretched) {
        // Stretch k's results are block k of the stretches' arrays.
        for (auto* v : {&S_re, &S_im, &Pxx_re, &Pxx_im, &coh, &coh_sd, &H_re, &H_im, &H_sd,
                        &sd_est, &asd, &H_sd_mag, &enbw, &K, &keff, &sd})
            v->clear();
        S_re.swap(sr.P_re);
        S_im.swap(sr.P_im);
        Pxx_re.swap(sr.Pxx_re);
        Pxx_im.swap(sr.Pxx_im);
        coh.swap(sr.coh);
        coh_sd.swap(sr.coh_sd);
        H_re.swap(sr.H_re);
        H_im.swap(sr.H_im);
        H_sd.swap(sr.H_sd);
        sd_est.swap(sr.sd_est);
        asd.swap(sr.asd);
        H_sd_mag.swap(sr.H_sd_mag);
        enbw.swap(sr.enbw);
        K.swap(sr.K);
        keff.swap(sr.keff);
        sd.swap(sr.sd);
        hop.swap(sr.hop);
    }
    if (stretched && lay.dropped > 0 && !s.quiet) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "the last %lld samples (%g s) fill no whole stretch of %lld samples and "
                      "are not estimated",
                      lay.dropped, (double)lay.dropped / plan.fs, lay.stretch);
        warn(text);
    }

    // The columns of stretch k (of the whole record: k = 0), as the engine
    // formed them.
    const bool spectrum = s.scaling == SCALE_SPECTRUM;
    // Stretch k's columns into r; a failure of the many-input estimate
    // (refused with --stretch, so of stretch 0 alone) gives its exit status.
    auto columns_of = [&](long long k, result& r) -> int {
    const long long kc = k * cells, kf = k * nf;
    add(&r, "f", plan.col.f, nf);
    if (!cross) {
        for (int c = 0; c < C; ++c) {
            const std::string ch = std::to_string(c + 1);
            const double* P = S_re.data() + kc + (long long)c * nf;
            const double* Pd = Pxx_re.data() + kc + (long long)c * nf;
            const double* A = asd.data() + kc + (long long)c * nf;
            const char* label = s.scaling == SCALE_ASD ? "ASD_" : spectrum ? "P_" : "Pxx_";
            add(&r, label + ch, s.scaling == SCALE_ASD ? A : spectrum ? P : Pd, nf);
            add(&r, "sd_" + ch, sd_est.data() + kc + (long long)c * nf, nf);
        }
    } else if (many_inputs(s.estimate)) {
        const int y = s.output_channel - 1;
        std::vector<int> inputs;
        for (int c = 0; c < C; ++c)
            if (c != y)
                inputs.push_back(c);
        const int q = (int)inputs.size();
        const lpsd_mimo_matrix M = {nf,           C,           spectrum ? S_re.data() : Pxx_re.data(),
                                    spectrum ? S_im.data() : Pxx_im.data(), coh.data(),
                                    coh_sd.data(), H_re.data(), H_im.data(), H_sd.data(),
                                    H_sd_mag.data(), K.data(), keff.data(), sd.data(), s.average};
        char text[300];
        int ms = lpsd_mimo_check(&M, inputs.data(), q, y, 1, text, sizeof text);
        if (ms != LPSD_STATUS_OK) {
            lpsd_plan_release(&plan);
            say("%s", text + 4);
            // A selection that does not fit is the command line's; too few
            // averages, the record's.
            return ms == LPSD_STATUS_BAD_CHANNELS ? EXIT_USAGE : EXIT_RUN;
        }
        const long long per = (long long)nf * q;
        std::vector<double> mH_re(per), mH_im(per), mH_rel(per), mH_mag(per), pcoh(per),
            pcoh_sd(per), contrib(per), contrib_sd(per);
        std::vector<double> mcoh(nf), mcoh_sd(nf), bias(nf), Syy(nf), Syy_sd(nf), coherent(nf),
            coherent_sd(nf), residual(nf), residual_sd(nf), cond(nf);
        std::vector<int> flags(nf);
        lpsd_mimo_results mr = {mH_re.data(),    mH_im.data(),       mH_rel.data(),
                                mH_mag.data(),   mcoh.data(),        mcoh_sd.data(),
                                bias.data(),     pcoh.data(),        pcoh_sd.data(),
                                Syy.data(),      Syy_sd.data(),      contrib.data(),
                                contrib_sd.data(), coherent.data(),  coherent_sd.data(),
                                residual.data(), residual_sd.data(), cond.data(),
                                flags.data()};
        ms = lpsd_mimo_form(&M, inputs.data(), q, y, s.scaling == SCALE_ASD ? 1 : 0, &mr);
        if (ms != LPSD_STATUS_OK) {
            lpsd_plan_release(&plan);
            say("the multiple-input estimate could not be formed (status %d)", ms);
            return EXIT_RUN;
        }
        const struct {
            int bit;
            const char* what;
        } flagged[] = {
            {LPSD_MIMO_SINGULAR, "the inputs' matrix is singular (fully coherent inputs, or "
                                 "one without power); H, the partial coherences and the "
                                 "contributions are NaN there"},
            {LPSD_MIMO_ILL, "the inputs' matrix is badly conditioned (condition number above "
                            "1e8)"},
            {LPSD_MIMO_FEW, "there are fewer effective averages than inputs + 1; no error "
                            "figures there"},
            {LPSD_MIMO_UNDEFINED, "the spectral matrix holds NaN or Inf, or the output has no "
                                  "power"},
            {LPSD_MIMO_INDEFINITE, "the multiple coherence exceeds 1: the spectral matrix is "
                                   "not positive definite"},
        };
        for (const auto& fl : flagged) {
            long long which[5];
            const long long hit = lpsd_mimo_flagged(flags.data(), nf, fl.bit, which, 5);
            if (hit == 0 || s.quiet)
                continue;
            std::string shown;
            for (long long k = 0; k < hit && k < 5; ++k) {
                char one[40];
                std::snprintf(one, sizeof one, "%s%.6g Hz", k ? ", " : "", plan.col.f[which[k]]);
                shown += one;
            }
            if (hit > 5)
                shown += " and " + std::to_string(hit - 5) + " more";
            char line[600];
            std::snprintf(line, sizeof line, "at %lld of %d frequencies (%s) %s", hit, nf,
                          shown.c_str(), fl.what);
            warn(line);
        }
        const std::string out_ch = std::to_string(y + 1);
        for (int i = 0; i < q; ++i) {
            const std::string io = std::to_string(inputs[i] + 1) + "_" + out_ch;
            const long long o = (long long)nf * i;
            if (s.estimate == EST_MIMO_TF) {
                add(&r, "H_" + io + "_re", mH_re.data() + o, nf);
                add(&r, "H_" + io + "_im", mH_im.data() + o, nf);
                add(&r, "sd_mag_" + io, mH_mag.data() + o, nf);
                add(&r, "sd_phase_" + io, mH_rel.data() + o, nf);
            } else if (s.estimate == EST_MULTIPLE_COHERENCE) {
                add(&r, "Cpart_" + io, pcoh.data() + o, nf);
                add(&r, "sd_part_" + io, pcoh_sd.data() + o, nf);
            } else {
                add(&r, "P_" + io, contrib.data() + o, nf);
                add(&r, "sd_" + io, contrib_sd.data() + o, nf);
            }
        }
        if (s.estimate == EST_MULTIPLE_COHERENCE) {
            add(&r, "Cmult_" + out_ch, mcoh.data(), nf);
            add(&r, "sd_mult_" + out_ch, mcoh_sd.data(), nf);
            add(&r, "bias_mult_" + out_ch, bias.data(), nf);
        }
        if (s.estimate == EST_PROJECTION) {
            add(&r, "Syy_" + out_ch, Syy.data(), nf);
            add(&r, "sd_Syy_" + out_ch, Syy_sd.data(), nf);
            add(&r, "coherent_" + out_ch, coherent.data(), nf);
            add(&r, "sd_coherent_" + out_ch, coherent_sd.data(), nf);
            add(&r, "residual_" + out_ch, residual.data(), nf);
            add(&r, "sd_residual_" + out_ch, residual_sd.data(), nf);
        }
        add(&r, "cond", cond.data(), nf);
        std::vector<double>& fd = add_empty(&r, "flags", nf);
        for (int j = 0; j < nf; ++j)
            fd[j] = flags[j];
    } else {
        const double* Sre = spectrum ? S_re.data() : Pxx_re.data();
        const double* Sim = spectrum ? S_im.data() : Pxx_im.data();
        // Element (j, a, b) of the nf x C x C arrays.
        auto at = [nf, C, kc](int j, int a, int b) {
            return kc + j + (long long)nf * (a + (long long)C * b);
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
                // |H| and its wrapped phase in radians (the unit of
                // sd_phase), the coherence and its sd.
                std::vector<double>& hm = add_empty(&r, "H_" + ab + "_mag", nf);
                std::vector<double>& hp = add_empty(&r, "H_" + ab + "_phase", nf);
                std::vector<double>& cx = add_empty(&r, "Cxy_" + ab, nf);
                std::vector<double>& cd = add_empty(&r, "sd_Cxy_" + ab, nf);
                for (int j = 0; j < nf; ++j) {
                    re[j] = H_re[at(j, a, b)];
                    im[j] = H_im[at(j, a, b)];
                    ph[j] = H_sd[at(j, a, b)];
                    mag[j] = H_sd_mag[at(j, a, b)];
                    cx[j] = coh[at(j, a, b)];
                    cd[j] = coh_sd[at(j, a, b)];
                }
                lpsd_spectra_polar(nf, re.data(), im.data(), hm.data(), hp.data());
            }
        }
    }
    add(&r, "enbw", enbw.data() + kf, nf);
    add(&r, "r", plan.col.r, nf);
    add(&r, "n", plan.col.n, nf);
    add(&r, "hop", hop.data(), nf);
    add(&r, "K", K.data() + kf, nf);
    add(&r, "Keff", keff.data() + kf, nf);
    add(&r, "sd_rel", sd.data() + kf, nf);
    add(&r, "m", plan.col.m, nf);
    add(&r, "rpp", plan.col.rpp, nf);
    return 0;
    };
    result r;
    if (!stretched) {
        const int failed_status = columns_of(0, r);
        if (failed_status != 0)
            return failed_status;
    } else
        stretch_columns(lay, sr.start, s, C, nf, cells, cross, S_re, S_im, Pxx_re, Pxx_im, coh,
                        H_re, H_im, asd, columns_of, &r);

    // The confidence limits at --conf, after every column that was there
    // before them: of each spectrum; of the coherence; of |H| and its phase.
    // Confidence limits of the whole record's estimate (none for a cross
    // spectrum, a many-input estimate or spectra over time).
    if (s.estimate != EST_CPSD && !many_inputs(s.estimate) && !stretched) {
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
    std::vector<attribute> attrs = {
        {"program", true, 0, std::string(PROGRAM) + " " + KOVREL_VERSION},
        {"files", true, 0, files},
        {"estimate", true, 0, name_of(ESTIMATES, s.estimate)},
        {"scaling", true, 0, lpsd_option_table()[LPSD_OPTION_SCALING].words[s.scaling]},
        {"unit", true, 0, s.unit},
        {"scale", false, s.scale, ""},
        {"conf", false, s.conf, ""},
        {"window", true, 0, plan.window.name},
        {"psll", false, plan.window.psll, ""},
        {"fs", false, plan.fs, ""},
        {"N", false, (double)N, ""},
        {"channels", false, (double)C, ""},
        {"fmin", false, plan.fmin, ""},
        {"fmax", false, plan.fmax, ""},
        {"Jdes", false, plan.Jdes, ""},
        {"Kdes", false, plan.Kdes, ""},
        {"Kmin", false, plan.Kmin, ""},
        {"olap", false, plan.olap, ""},
        {"order", false, (double)s.order, ""},
        {"average", true, 0, lpsd_option_table()[LPSD_OPTION_AVERAGE].words[s.average]},
        {"gaps", true, 0, lpsd_option_table()[LPSD_OPTION_GAPS].words[s.gaps]},
        {"pairs", true, 0, cross ? name_of(PAIRS, s.all_pairs) : "auto"},
        {"output_channel", false, (double)s.output_channel, ""},
        {"nonfinite", false, (double)nonfinite, ""},
        {"columns", true, 0, column_names(r)},
    };
    if (stretched) {
        attrs.push_back({"stretch", false, (double)lay.stretch, ""});
        attrs.push_back({"step", false, (double)lay.step, ""});
        attrs.push_back({"stretches", false, (double)lay.count, ""});
        attrs.push_back({"dropped", false, (double)lay.dropped, ""});
    }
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
    // Installed after parsing, so until then Ctrl-C ends the program in the ordinary way. From
    // here on a signal just sets the flag, and run has to look at it.
    catch_signals();
    // The buffers and columns are standard containers; a machine that
    // cannot give them ends the run with a message, not an abort.
    try {
        return run(s);
    } catch (const std::bad_alloc&) {
        // Empty unless a temporary result exists at this moment, so nothing is removed when the
        // memory ran out before or after the writing.
        if (pending_file[0])
            unlink(pending_file);
        say("out of memory");
        return EXIT_RUN;
    }
}
