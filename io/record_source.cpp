// Raw binary records through pread, HDF5 datasets through Debian's serial
// libhdf5. Raw files are read in blocks of at most BLOCK_BYTES through one
// scratch buffer of the source, converted as they arrive; HDF5 converts
// into the caller's columns itself, except for datasets whose rows are
// frames, which pass through such blocks to be split into channels. So the
// memory a source holds does not grow with the chunk or the record.
#include "io/record_source.h"

#include "io/record_sound.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hdf5.h>

namespace {

// Large enough that a read is one system call per few hundred kilobytes of
// every channel, small enough to stay in the second-level cache while it is
// converted.
constexpr long long BLOCK_BYTES = 1LL << 20;

// Channels a source takes: far beyond any acquisition system, and small
// enough that a frame's bytes and the block arithmetic never overflow.
constexpr int MAX_CHANNELS = 1 << 16;

struct type_row {
    const char* name;
    int bytes;
};

// Indexed by RECORD_INT16 .. RECORD_FLOAT64.
constexpr type_row RAW_TYPES[] = {
    {"int16", 2},
    {"int32", 4},
    {"float32", 4},
    {"float64", 8},
};
static_assert(sizeof RAW_TYPES / sizeof RAW_TYPES[0] == RECORD_FLOAT64 + 1,
              "one row per raw sample type");

}  // namespace

// A file of an HDF5 dataset's external storage: `size` bytes of the
// dataset's (C-order) storage from byte `offset` of the file on.
struct external_file {
    char* path;  // as HDF5 resolves it
    unsigned long long offset;
    unsigned long long size;  // H5F_UNLIMITED: to the dataset's end
};

struct record_source {
    int kind;
    char* path;  // for the messages of later reads
    long long samples;
    int channels;
    // Raw files.
    int fd;
    int type;
    int swap;  // the file's byte order is not this machine's
    long long offset;
    long long frame_bytes;
    // HDF5 datasets.
    hid_t file;
    hid_t dataset;
    hid_t space;
    int time_dim;  // of a 2-D dataset; 1-D datasets have only dimension 0
    int rank;
    char* dataset_name;  // for the messages
    // Where the dataset's bytes are: HDF5 reads a part of the file that is
    // missing (cut short) as zeros, and storage never written as the fill
    // value, with success; so every read first makes sure its bytes are
    // there, and again after it, in case the file was cut meanwhile.
    int layout;                     // H5D_COMPACT, H5D_CONTIGUOUS or H5D_CHUNKED
    unsigned long long dims[2];     // C order; a 1-D dataset's dims[1] is 1
    unsigned long long chunk[2];    // chunked layout
    unsigned long long elem_bytes;  // one value in the file
    unsigned long long base;        // user block: chunk addresses start after it
    // Every chunk of the dataset is stored: then all of them lie below the
    // file's size at opening (HDF5 refuses to open a file shorter than it
    // wrote), so a read needs only that size, not each chunk's address
    // (HDF5 1.10 finds a chunk by coordinate in time that grows with the
    // number of chunks, which made a long record's reads quadratic).
    bool all_chunks;
    unsigned long long chunks_end;
    unsigned long long chunks;      // of the whole dataset
    unsigned long long chunks_stored;
    unsigned long long contig_addr; // absolute, of a contiguous dataset in the file
    int externals;                  // contiguous storage in other files
    external_file* external;
    // Raw bytes, or an HDF5 block whose frames are channel-interleaved.
    unsigned char* scratch;
    long long scratch_bytes;
    // Sound files.
    sound_file* sound;
    double rate;
    // What record_warning says (empty: nothing).
    char warning[RECORD_MESSAGE];
};

namespace {

int fail(char* message, int status, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

int fail(char* message, int status, const char* fmt, ...)
{
    if (message) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(message, RECORD_MESSAGE, fmt, ap);
        va_end(ap);
    }
    return status;
}

bool little_endian_machine()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The conversions are written per type so that the compiler sees a fixed
// width, and the byte swap and the conversion are done in the same pass
// over the block.
inline double load(const unsigned char* p, std::int16_t, bool swap)
{
    std::uint16_t u;
    std::memcpy(&u, p, 2);
    if (swap) {
        u = __builtin_bswap16(u);
    }
    std::int16_t v;
    std::memcpy(&v, &u, 2);
    return v;
}

inline double load(const unsigned char* p, std::int32_t, bool swap)
{
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    if (swap) {
        u = __builtin_bswap32(u);
    }
    std::int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

inline double load(const unsigned char* p, float, bool swap)
{
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    if (swap) {
        u = __builtin_bswap32(u);
    }
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

inline double load(const unsigned char* p, double, bool swap)
{
    std::uint64_t u;
    std::memcpy(&u, p, 8);
    if (swap) {
        u = __builtin_bswap64(u);
    }
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

template <typename T, bool Swap>
void convert(const unsigned char* in, long long frames, int channels, double* out, long long ld)
{
    if (channels == 1) {
        for (long long i = 0; i < frames; ++i) {
            out[i] = load(in + i * (long long)sizeof(T), T(), Swap);
        }
        return;
    }
    // Channel by channel: each output column is written in sequence, and
    // the block being read stays in the cache for the next channel.
    const long long step = channels * (long long)sizeof(T);
    for (int c = 0; c < channels; ++c) {
        const unsigned char* from = in + c * sizeof(T);
        double* to = out + c * ld;
        for (long long i = 0; i < frames; ++i) {
            to[i] = load(from + i * step, T(), Swap);
        }
    }
}

template <typename T>
void convert(const unsigned char* in, long long frames, int channels, double* out, long long ld,
             bool swap)
{
    if (swap) {
        convert<T, true>(in, frames, channels, out, ld);
    } else {
        convert<T, false>(in, frames, channels, out, ld);
    }
}

void convert_raw(int type, bool swap, const unsigned char* in, long long frames, int channels,
                 double* out, long long ld)
{
    switch (type) {
    case RECORD_INT16:
        convert<std::int16_t>(in, frames, channels, out, ld, swap);
        break;
    case RECORD_INT32:
        convert<std::int32_t>(in, frames, channels, out, ld, swap);
        break;
    case RECORD_FLOAT32:
        convert<float>(in, frames, channels, out, ld, swap);
        break;
    default:
        convert<double>(in, frames, channels, out, ld, swap);
        break;
    }
}

// All `bytes` at `at`, or a status: a signal during the call is not a
// failure, and a short count is a file that ends early (cut since it was
// opened, or a device that gave less than it said).
int read_fully(int fd, unsigned char* to, long long bytes, long long at, const char* path,
               char* message)
{
    while (bytes > 0) {
        const std::size_t want = (std::size_t)(bytes < (1LL << 30) ? bytes : (1LL << 30));
        const ssize_t got = pread(fd, to, want, (off_t)at);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(message, RECORD_READ_FAILED, "reading '%s' at byte %lld failed: %s", path,
                        at, std::strerror(errno));
        }
        if (got == 0) {
            return fail(message, RECORD_READ_FAILED,
                        "'%s' ends at byte %lld, before the record's end (was it cut while "
                        "being read?)",
                        path, at);
        }
        to += got;
        at += got;
        bytes -= got;
    }
    return RECORD_OK;
}

// What a file that is no regular file is, for the message that refuses it.
const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

int refuse_kind(const struct stat& st, const char* path, char* message)
{
    if (S_ISDIR(st.st_mode)) {
        return fail(message, RECORD_OPEN_FAILED, "'%s' is a directory, not a file", path);
    }
    // A FIFO without a writer would block the open, and neither a pipe
    // nor a device has a size to check the record against or holds still
    // to be read at offsets.
    return fail(message, RECORD_BAD_SPEC,
                "'%s' is %s, not a regular file: a record is read at offsets from a file whose "
                "size is known",
                path, file_kind(st.st_mode));
}

// The file at `path` opened for reading into *fd (the caller closes it),
// its status in *st; only a regular file is opened. The kind is looked at
// before the open, so that nothing waits for a FIFO's writer, and again on
// the descriptor, in case the path changed in between. The open does not
// block (O_NONBLOCK) and is not retried when a signal interrupts it: a
// Ctrl-C ends it.
int open_regular(const char* path, int* fd, struct stat* st, char* message)
{
    if (stat(path, st) != 0) {
        return fail(message, RECORD_OPEN_FAILED, "cannot open '%s': %s", path,
                    std::strerror(errno));
    }
    if (!S_ISREG(st->st_mode)) {
        return refuse_kind(*st, path, message);
    }
    *fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        if (errno == EINTR) {
            return fail(message, RECORD_OPEN_FAILED, "opening '%s' was interrupted", path);
        }
        return fail(message, RECORD_OPEN_FAILED, "cannot open '%s': %s", path,
                    std::strerror(errno));
    }
    const int flags = fcntl(*fd, F_GETFL);
    if (flags >= 0) {
        fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (fstat(*fd, st) != 0) {
        return fail(message, RECORD_OPEN_FAILED, "cannot examine '%s': %s", path,
                    std::strerror(errno));
    }
    if (!S_ISREG(st->st_mode)) {
        return refuse_kind(*st, path, message);
    }
    return RECORD_OK;
}

int open_raw(const record_spec* where, record_source* s, char* message)
{
    if (where->type < RECORD_INT16 || where->type > RECORD_FLOAT64) {
        return fail(message, RECORD_BAD_SPEC, "the sample type must be int16, int32, float32 or "
                                              "float64 (code 0 to 3), not code %d",
                    where->type);
    }
    if (where->big_endian != 0 && where->big_endian != 1) {
        return fail(message, RECORD_BAD_SPEC,
                    "the byte order must be 0 (little-endian) or 1 (big-endian), not %d",
                    where->big_endian);
    }
    if (where->channels < 1 || where->channels > MAX_CHANNELS) {
        return fail(message, RECORD_BAD_SPEC, "the channel count must be 1 to %d, not %d",
                    MAX_CHANNELS, where->channels);
    }
    if (where->offset < 0) {
        return fail(message, RECORD_BAD_SPEC, "the header offset must be 0 or more bytes, not %lld",
                    where->offset);
    }
    // An empty record is refused whichever way it comes about.
    if (where->samples < -1 || where->samples == 0) {
        return fail(message, RECORD_BAD_SPEC,
                    "the sample count must be -1 (all) or 1 or more, not %lld", where->samples);
    }
    const char* path = where->path;
    struct stat st;
    const int status = open_regular(path, &s->fd, &st, message);
    if (status != RECORD_OK) {
        return status;
    }
    // The record is read once from start to end: let the kernel read ahead.
    posix_fadvise(s->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const long long size = (long long)st.st_size;
    // A container's header read as samples is a mistake worth a word.
    unsigned char head[SOUND_HEAD_BYTES];
    const ssize_t got = pread(s->fd, head, sizeof head, 0);
    if (const char* kind = got > 0 ? sound_container_of(head, (std::size_t)got) : nullptr) {
        std::snprintf(s->warning, sizeof s->warning,
                      "'%s' begins with the header of %s file, read here as raw samples "
                      "(header included): open it as the file it is", path, kind);
    }
    const long long bytes = RAW_TYPES[where->type].bytes;
    const long long frame = bytes * where->channels;
    if (where->offset > size) {
        return fail(message, RECORD_BAD_SHAPE,
                    "the header offset %lld is beyond the end of '%s' (%lld bytes)", where->offset,
                    path, size);
    }
    const long long after = size - where->offset;
    const long long whole = after / frame;
    long long samples = where->samples;
    if (samples < 0) {
        // A trailing partial frame means the type, channel count or offset
        // do not describe the file; dropping it would hide that mistake.
        if (after % frame != 0) {
            return fail(message, RECORD_BAD_SHAPE,
                        "'%s' holds %lld bytes after the offset, not a whole number of "
                        "%lld-byte frames (%d channel(s) of %s): %lld byte(s) left over; check "
                        "the type, channels and offset, or give the sample count",
                        path, after, frame, where->channels, RAW_TYPES[where->type].name,
                        after % frame);
        }
        samples = whole;
        if (samples == 0) {
            return fail(message, RECORD_BAD_SHAPE, "'%s' holds no samples after the offset",
                        path);
        }
    } else if (samples > whole) {
        return fail(message, RECORD_BAD_SHAPE,
                    "'%s' holds %lld whole sample(s) per channel after the offset, fewer than "
                    "the %lld asked for",
                    path, whole, samples);
    }
    s->type = where->type;
    s->swap = (where->big_endian != 0) == little_endian_machine();
    s->offset = where->offset;
    s->frame_bytes = frame;
    s->samples = samples;
    s->channels = where->channels;
    const long long frames = BLOCK_BYTES / frame > 0 ? BLOCK_BYTES / frame : 1;
    s->scratch_bytes = frames * frame;
    s->scratch = (unsigned char*)std::malloc((std::size_t)s->scratch_bytes);
    if (!s->scratch) {
        return fail(message, RECORD_NO_MEMORY, "no memory for a read buffer of %lld bytes",
                    s->scratch_bytes);
    }
    return RECORD_OK;
}

int read_raw(record_source* s, long long first, long long count, double* out, long long ld,
             const char* path, char* message)
{
    const long long per_block = s->scratch_bytes / s->frame_bytes;
    long long done = 0;
    while (done < count) {
        const long long frames = count - done < per_block ? count - done : per_block;
        const long long at = s->offset + (first + done) * s->frame_bytes;
        const int status =
            read_fully(s->fd, s->scratch, frames * s->frame_bytes, at, path, message);
        if (status != RECORD_OK) {
            return status;
        }
        convert_raw(s->type, s->swap != 0, s->scratch, frames, s->channels, out + done, ld);
        done += frames;
    }
    return RECORD_OK;
}

int open_sound(const record_spec* where, record_source* s, char* message)
{
    if (where->samples < -1 || where->samples == 0) {
        return fail(message, RECORD_BAD_SPEC,
                    "the sample count must be -1 (all) or 1 or more, not %lld", where->samples);
    }
    struct stat st;
    int status = open_regular(where->path, &s->fd, &st, message);
    if (status != RECORD_OK) {
        return status;
    }
    posix_fadvise(s->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    long long frames = 0;
    int channels = 0;
    status = sound_open(s->fd, where->path, &s->sound, &frames, &channels, &s->rate, message);
    if (status != RECORD_OK) {
        return status;
    }
    if (where->samples > frames) {
        return fail(message, RECORD_BAD_SHAPE,
                    "the sound file '%s' holds %lld frames, fewer than the %lld asked for",
                    where->path, frames, where->samples);
    }
    s->samples = where->samples < 0 ? frames : where->samples;
    s->channels = channels;
    return RECORD_OK;
}

// HDF5's own report goes to stderr by default; a front end shows ours.
// The handler is the process's: inside Octave or Python it is also theirs
// (the same libhdf5 serves their own HDF5 files), so it is switched off
// only while a reader's call runs and then put back.
struct hdf5_quiet {
    H5E_auto2_t handler;
    void* data;
};

hdf5_quiet quiet_hdf5()
{
    hdf5_quiet q{nullptr, nullptr};
    H5Eget_auto2(H5E_DEFAULT, &q.handler, &q.data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return q;
}

void restore_hdf5(const hdf5_quiet& q)
{
    H5Eset_auto2(H5E_DEFAULT, q.handler, q.data);
}

const char* class_name(H5T_class_t c)
{
    switch (c) {
    case H5T_STRING:
        return "text";
    case H5T_COMPOUND:
        return "compound (complex or record)";
    case H5T_BITFIELD:
        return "bit field";
    case H5T_OPAQUE:
        return "opaque";
    case H5T_REFERENCE:
        return "reference";
    case H5T_ENUM:
        return "enumerated";
    case H5T_VLEN:
        return "variable-length";
    case H5T_ARRAY:
        return "array";
    default:
        return "non-numeric";
    }
}

// A copy of text, or null.
char* copy_text(const char* text, std::size_t length)
{
    char* copy = (char*)std::malloc(length + 1);
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The external files as HDF5 finds them: a relative name is taken after
// the prefix (HDF5_EXTFILE_PREFIX, or the dataset's access property; a
// leading ${ORIGIN} is the HDF5 file's directory) and without one relative
// to the working directory.
int learn_external(record_source* s, hid_t dcpl, int n, char* message)
{
    s->external = (external_file*)std::calloc((std::size_t)n, sizeof(external_file));
    if (!s->external) {
        return fail(message, RECORD_NO_MEMORY, "no memory for the list of external files");
    }
    s->externals = n;
    char prefix[4096] = "";
    const char* env = std::getenv("HDF5_EXTFILE_PREFIX");
    if (env && env[0]) {
        std::snprintf(prefix, sizeof prefix, "%s", env);
    } else {
        const hid_t dapl = H5Dget_access_plist(s->dataset);
        if (dapl >= 0) {
            if (H5Pget_efile_prefix(dapl, prefix, sizeof prefix) < 0) {
                prefix[0] = '\0';
            }
            H5Pclose(dapl);
        }
    }
    prefix[sizeof prefix - 1] = '\0';
    char base[4096] = "";
    const char* origin = "${ORIGIN}";
    if (std::strncmp(prefix, origin, std::strlen(origin)) == 0) {
        const char* slash = std::strrchr(s->path, '/');
        if (slash) {
            std::snprintf(base, sizeof base, "%.*s%s", (int)(slash - s->path), s->path,
                          prefix + std::strlen(origin));
        } else {
            std::snprintf(base, sizeof base, ".%s", prefix + std::strlen(origin));
        }
    } else if (std::strcmp(prefix, ".") != 0) {
        std::snprintf(base, sizeof base, "%s", prefix);
    }
    for (int i = 0; i < n; ++i) {
        char name[4096] = "";
        off_t offset = 0;
        hsize_t size = 0;
        if (H5Pget_external(dcpl, (unsigned)i, sizeof name, name, &offset, &size) < 0 ||
            offset < 0) {
            return fail(message, RECORD_BAD_SHAPE,
                        "HDF5 cannot tell the external files of '%s' in '%s'", s->dataset_name,
                        s->path);
        }
        name[sizeof name - 1] = '\0';
        char full[8192];
        if (name[0] == '/' || !base[0]) {
            std::snprintf(full, sizeof full, "%s", name);
        } else {
            std::snprintf(full, sizeof full, "%s/%s", base, name);
        }
        s->external[i].path = copy_text(full, std::strlen(full));
        if (!s->external[i].path) {
            return fail(message, RECORD_NO_MEMORY, "no memory for the list of external files");
        }
        s->external[i].offset = (unsigned long long)offset;
        s->external[i].size = size;
    }
    return RECORD_OK;
}

// The elements [*lo, *hi) of the dataset's C-order storage that hold
// samples first .. first+count-1 of every channel (with other channels'
// samples between them when time is the last dimension).
void storage_span(const record_source* s, long long first, long long count,
                  unsigned long long* lo, unsigned long long* hi)
{
    const unsigned long long c = (unsigned long long)s->channels;
    if (s->rank == 2 && s->time_dim == 1) {
        // dims (C, N): channel k's samples start at element k * N.
        *lo = (unsigned long long)first;
        *hi = (c - 1) * s->dims[1] + (unsigned long long)(first + count);
    } else {
        *lo = (unsigned long long)first * c;
        *hi = (unsigned long long)(first + count) * c;
    }
}

int cut_short(const record_source* s, long long size, unsigned long long needed, bool reading,
              char* message)
{
    if (reading) {
        return fail(message, RECORD_READ_FAILED,
                    "'%s' ends at byte %lld, before the record's end (was it cut while being "
                    "read?)",
                    s->path, size);
    }
    return fail(message, RECORD_BAD_SHAPE,
                "'%s' ends at byte %lld, before the record's end: the dataset '%s' is stored up "
                "to byte %llu (a truncated copy, or a file still being written?)",
                s->path, size, s->dataset_name, needed);
}

// Bytes [lo, hi) of the storage of a dataset held in external files: each
// file the span touches must be a regular file that holds its part.
// HDF5 reads a part that is missing as zeros, and would wait for a FIFO's
// writer.
int check_external(const record_source* s, unsigned long long lo, unsigned long long hi,
                   bool reading, char* message)
{
    const int status = reading ? RECORD_READ_FAILED : RECORD_BAD_SHAPE;
    unsigned long long at = 0;
    for (int i = 0; i < s->externals && at < hi; ++i) {
        const external_file& e = s->external[i];
        const unsigned long long end =
            e.size == H5F_UNLIMITED || e.size > ~0ULL - at ? ~0ULL : at + e.size;
        if (end > lo) {
            const unsigned long long part = (hi < end ? hi : end) - at;
            struct stat st;
            if (stat(e.path, &st) != 0) {
                return fail(message, reading ? RECORD_READ_FAILED : RECORD_OPEN_FAILED,
                            "cannot open '%s', an external file of the dataset '%s' in '%s': %s",
                            e.path, s->dataset_name, s->path, std::strerror(errno));
            }
            if (!S_ISREG(st.st_mode)) {
                return fail(message, status,
                            "'%s', an external file of the dataset '%s' in '%s', is %s, not a "
                            "regular file",
                            e.path, s->dataset_name, s->path,
                            file_kind(st.st_mode));
            }
            if (part > ~0ULL - e.offset || (unsigned long long)st.st_size < e.offset + part) {
                return fail(message, status,
                            "'%s' ends at byte %lld, before the record's end: it is an external "
                            "file of the dataset '%s' in '%s', which needs its bytes up to %llu%s",
                            e.path, (long long)st.st_size, s->dataset_name, s->path,
                            e.offset + part, reading ? " (was it cut while being read?)" : "");
            }
        }
        at = end;
    }
    if (at < hi) {
        return fail(message, status,
                    "the external files of the dataset '%s' in '%s' hold %llu bytes, fewer than "
                    "the dataset's %llu",
                    s->dataset_name, s->path, at, hi);
    }
    return RECORD_OK;
}

// Chunks beyond this many are not found one by one: HDF5 1.10 finds a
// chunk by walking its index, so each lookup costs time in proportion to
// the number of chunks.
constexpr unsigned long long CHUNKS_LOOKED_UP = 4096;

// The HDF5 file's size now.
int file_size(const record_source* s, unsigned long long* size, char* message)
{
    struct stat st;
    if (fstat(s->fd, &st) != 0) {
        return fail(message, RECORD_READ_FAILED, "cannot examine '%s': %s", s->path,
                    std::strerror(errno));
    }
    *size = (unsigned long long)st.st_size;
    return RECORD_OK;
}

// Samples first .. first+count-1 of every channel are stored, and in the
// file: a chunk never written, or bytes past the file's end, are an error
// instead of the fill values or zeros HDF5 would give. *end is the byte of
// the HDF5 file the samples need up to, for the check after the read.
int check_stored(const record_source* s, long long first, long long count, bool reading,
                 unsigned long long* end, char* message)
{
    *end = 0;
    if (s->layout == H5D_COMPACT) {
        // In the dataset's header, which HDF5 read when it opened it.
        return RECORD_OK;
    }
    unsigned long long lo, hi;
    storage_span(s, first, count, &lo, &hi);
    if (s->layout == H5D_CONTIGUOUS) {
        unsigned long long lo_bytes, hi_bytes;
        if (__builtin_mul_overflow(lo, s->elem_bytes, &lo_bytes) ||
            __builtin_mul_overflow(hi, s->elem_bytes, &hi_bytes)) {
            return fail(message, RECORD_BAD_SHAPE, "the dataset '%s' of '%s' is too large",
                        s->dataset_name, s->path);
        }
        if (s->externals > 0) {
            return check_external(s, lo_bytes, hi_bytes, reading, message);
        }
        if (__builtin_add_overflow(s->contig_addr, hi_bytes, end)) {
            return fail(message, RECORD_BAD_SHAPE,
                        "the dataset '%s' of '%s' lies beyond any file's end", s->dataset_name,
                        s->path);
        }
    }
    unsigned long long size = 0;
    const int known = file_size(s, &size, message);
    if (known != RECORD_OK) {
        return known;
    }
    if (s->layout == H5D_CHUNKED && ((s->all_chunks && size >= s->chunks_end) ||
                                     s->chunks > CHUNKS_LOOKED_UP)) {
        // A file cut short with more chunks than are looked up one by one
        // fails whichever of them a read needs.
        *end = s->chunks_end;
    } else if (s->layout == H5D_CHUNKED) {
        // Every chunk the samples fall in, along time and across channels
        // (the file was cut, or some chunk was never written: what this
        // read needs may still be there).
        const int t = s->rank == 2 ? s->time_dim : 0;
        const unsigned long long step = s->chunk[t];
        const unsigned long long across = s->rank == 2 ? s->chunk[1 - t] : 1;
        const unsigned long long channels = (unsigned long long)s->channels;
        const unsigned long long from = (unsigned long long)first / step;
        const unsigned long long to = (unsigned long long)(first + count - 1) / step;
        for (unsigned long long k = from; k <= to; ++k) {
            for (unsigned long long c = 0; c < channels; c += across) {
                hsize_t at[2] = {0, 0};
                at[t] = k * step;
                if (s->rank == 2) {
                    at[1 - t] = c;
                }
                unsigned mask = 0;
                haddr_t addr = HADDR_UNDEF;
                hsize_t bytes = 0;
                if (H5Dget_chunk_info_by_coord(s->dataset, at, &mask, &addr, &bytes) < 0) {
                    return fail(message, RECORD_READ_FAILED,
                                "HDF5 cannot tell where samples %llu to %llu of the dataset "
                                "'%s' in '%s' are stored (a damaged file?)",
                                k * step, (k + 1) * step - 1, s->dataset_name, s->path);
                }
                const unsigned long long last_sample =
                    (k + 1) * step - 1 < s->dims[t] - 1 ? (k + 1) * step - 1 : s->dims[t] - 1;
                if (addr == HADDR_UNDEF) {
                    return fail(message, reading ? RECORD_READ_FAILED : RECORD_BAD_SHAPE,
                                "the dataset '%s' of '%s' holds no data for samples %llu to %llu "
                                "(a chunk that was never written: HDF5 would give its fill "
                                "value)",
                                s->dataset_name, s->path, k * step, last_sample);
                }
                unsigned long long stop;
                if (__builtin_add_overflow((unsigned long long)addr, (unsigned long long)bytes,
                                           &stop) ||
                    __builtin_add_overflow(stop, s->base, &stop)) {
                    stop = ~0ULL;
                }
                if (stop > *end) {
                    *end = stop;
                }
            }
        }
    }
    if (size < *end) {
        return cut_short(s, (long long)size, *end, reading, message);
    }
    return RECORD_OK;
}

// After a read: the file still holds what the read needed, so no byte of
// it was read past a cut (which HDF5 gives as zeros).
int check_still_stored(const record_source* s, long long first, long long count,
                       unsigned long long end, char* message)
{
    if (s->layout == H5D_COMPACT) {
        return RECORD_OK;
    }
    if (s->externals > 0) {
        unsigned long long lo, hi;
        storage_span(s, first, count, &lo, &hi);
        return check_external(s, lo * s->elem_bytes, hi * s->elem_bytes, true, message);
    }
    unsigned long long size = 0;
    const int known = file_size(s, &size, message);
    if (known != RECORD_OK) {
        return known;
    }
    if (size < end) {
        return cut_short(s, (long long)size, end, true, message);
    }
    return RECORD_OK;
}

// HDF5 refuses to open a file shorter than its superblock says; its
// error stack says so, with the length it expected.
struct truncation {
    bool found;
    unsigned long long stored;  // after the base address (the user block)
    unsigned long long base;
};

herr_t find_truncation(unsigned, const H5E_error2_t* e, void* data)
{
    truncation* t = static_cast<truncation*>(data);
    if (e->desc && std::strstr(e->desc, "truncated file")) {
        t->found = true;
        const char* at = std::strstr(e->desc, "stored_eof = ");
        if (at) {
            t->stored = std::strtoull(at + 13, nullptr, 10);
        }
        at = std::strstr(e->desc, "base_addr = ");
        if (at) {
            t->base = std::strtoull(at + 12, nullptr, 10);
        }
    }
    return 0;
}

// How the dataset is stored, for check_stored; a layout whose missing
// parts HDF5 fills in (a virtual dataset's sources) is refused.
int learn_storage(record_source* s, const hsize_t* dims, char* message)
{
    const char* path = s->path;
    const char* name = s->dataset_name;
    s->dims[0] = dims[0];
    s->dims[1] = s->rank == 2 ? dims[1] : 1;
    const hid_t type = H5Dget_type(s->dataset);
    s->elem_bytes = type >= 0 ? (unsigned long long)H5Tget_size(type) : 0;
    if (type >= 0) {
        H5Tclose(type);
    }
    const hid_t fcpl = H5Fget_create_plist(s->file);
    hsize_t block = 0;
    if (fcpl >= 0) {
        H5Pget_userblock(fcpl, &block);
        H5Pclose(fcpl);
    }
    s->base = block;
    const hid_t dcpl = H5Dget_create_plist(s->dataset);
    if (s->elem_bytes == 0 || dcpl < 0) {
        return fail(message, RECORD_BAD_SHAPE, "HDF5 cannot tell how '%s' in '%s' is stored",
                    name, path);
    }
    const H5D_layout_t layout = H5Pget_layout(dcpl);
    int status = RECORD_OK;
    switch (layout) {
    case H5D_COMPACT:
        break;
    case H5D_CONTIGUOUS: {
        const int n = H5Pget_external_count(dcpl);
        if (n > 0) {
            status = learn_external(s, dcpl, n, message);
            break;
        }
        const haddr_t addr = H5Dget_offset(s->dataset);
        if (addr == HADDR_UNDEF) {
            status = fail(message, RECORD_BAD_SHAPE,
                          "the dataset '%s' of '%s' holds no data (it was never written: HDF5 "
                          "would give its fill value)",
                          name, path);
        }
        s->contig_addr = addr;
        break;
    }
    case H5D_CHUNKED: {
        hsize_t chunk[2] = {1, 1};
        if (H5Pget_chunk(dcpl, s->rank, chunk) != s->rank || chunk[0] == 0 || chunk[1] == 0) {
            status = fail(message, RECORD_BAD_SHAPE,
                          "HDF5 cannot tell the chunks of '%s' in '%s'", name, path);
        }
        s->chunk[0] = chunk[0];
        s->chunk[1] = chunk[1];
        if (status == RECORD_OK) {
            unsigned long long expected = 1;
            for (int d = 0; d < s->rank; ++d) {
                expected *= (s->dims[d] + chunk[d] - 1) / chunk[d];
            }
            hsize_t stored = 0;
            struct stat st;
            if (H5Dget_num_chunks(s->dataset, s->space, &stored) < 0 || fstat(s->fd, &st) != 0) {
                status = fail(message, RECORD_BAD_SHAPE,
                              "HDF5 cannot tell the chunks of '%s' in '%s'", name, path);
                break;
            }
            s->chunks = expected;
            s->chunks_stored = stored;
            s->all_chunks = stored == expected;
            s->chunks_end = (unsigned long long)st.st_size;
        }
        if (status == RECORD_OK && !s->all_chunks && s->chunks > CHUNKS_LOOKED_UP) {
            status = fail(message, RECORD_BAD_SHAPE,
                          "the dataset '%s' of '%s' has %llu of its %llu chunks stored (chunks "
                          "that were never written: HDF5 would give their fill value)",
                          name, path, s->chunks_stored, s->chunks);
        }
        break;
    }
    case H5D_VIRTUAL:
        status = fail(message, RECORD_BAD_SHAPE,
                      "the dataset '%s' of '%s' is a virtual dataset, whose missing parts HDF5 "
                      "reads as fill values; copy its data into an ordinary dataset",
                      name, path);
        break;
    default:
        status = fail(message, RECORD_BAD_SHAPE, "HDF5 cannot tell how '%s' in '%s' is stored",
                      name, path);
        break;
    }
    H5Pclose(dcpl);
    s->layout = layout;
    return status;
}

int open_hdf5(const record_spec* where, record_source* s, char* message)
{
    if (!where->dataset || !where->dataset[0]) {
        return fail(message, RECORD_BAD_SPEC,
                    "an HDF5 record needs the dataset's path in the file");
    }
    if (where->time_dim < -1 || where->time_dim > 1) {
        return fail(message, RECORD_BAD_SPEC,
                    "the time dimension must be 0, 1 or -1 (the longer one), not %d",
                    where->time_dim);
    }
    const char* path = where->path;
    s->dataset_name = copy_text(where->dataset, std::strlen(where->dataset));
    if (!s->dataset_name) {
        return fail(message, RECORD_NO_MEMORY, "no memory for a record source");
    }
    // HDF5's failure to open says little, and it would wait for a FIFO's
    // writer: the system looks at the file first.
    struct stat st;
    int status = open_regular(path, &s->fd, &st, message);
    if (status != RECORD_OK) {
        return status;
    }
    const htri_t is = H5Fis_hdf5(path);
    if (is <= 0) {
        return fail(message, RECORD_BAD_SHAPE,
                    "'%s' is not an HDF5 file (MATLAB writes HDF5 with save -v7.3 only)", path);
    }
    s->file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (s->file < 0) {
        truncation t{false, 0, 0};
        H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, find_truncation, &t);
        if (t.found && t.stored > 0 && t.stored <= ~0ULL - t.base) {
            return fail(message, RECORD_BAD_SHAPE,
                        "'%s' ends at byte %lld, before the record's end: HDF5 wrote %llu bytes "
                        "(a truncated copy, or a file still being written?)",
                        path, (long long)st.st_size, t.base + t.stored);
        }
        if (t.found) {
            return fail(message, RECORD_BAD_SHAPE,
                        "'%s' ends at byte %lld, before the end HDF5 wrote (a truncated copy?)",
                        path, (long long)st.st_size);
        }
        return fail(message, RECORD_OPEN_FAILED, "HDF5 cannot open '%s'", path);
    }
    // The sizes are checked on the descriptor opened above: it must be the
    // file HDF5 reads.
    void* handle = nullptr;
    struct stat theirs;
    if (H5Fget_vfd_handle(s->file, H5P_DEFAULT, &handle) >= 0 && handle &&
        fstat(*(int*)handle, &theirs) == 0 &&
        (theirs.st_dev != st.st_dev || theirs.st_ino != st.st_ino)) {
        return fail(message, RECORD_OPEN_FAILED, "'%s' was replaced while it was being opened",
                    path);
    }
    // H5Dopen2 alone would also fail on a group; say which it is.
    const htri_t there = H5Oexists_by_name(s->file, where->dataset, H5P_DEFAULT);
    if (there <= 0) {
        return fail(message, RECORD_OPEN_FAILED, "'%s' has no dataset '%s'", path, where->dataset);
    }
    s->dataset = H5Dopen2(s->file, where->dataset, H5P_DEFAULT);
    if (s->dataset < 0) {
        return fail(message, RECORD_OPEN_FAILED, "'%s' in '%s' is not a dataset (a group?)",
                    where->dataset, path);
    }
    const hid_t type = H5Dget_type(s->dataset);
    if (type < 0) {
        return fail(message, RECORD_BAD_SHAPE, "HDF5 cannot tell the type of '%s' in '%s'",
                    where->dataset, path);
    }
    const H5T_class_t cls = H5Tget_class(type);
    H5Tclose(type);
    if (cls != H5T_INTEGER && cls != H5T_FLOAT) {
        return fail(message, RECORD_BAD_SHAPE,
                    "the dataset '%s' of '%s' holds %s data, not real numbers", where->dataset,
                    path, class_name(cls));
    }
    s->space = H5Dget_space(s->dataset);
    if (s->space < 0) {
        return fail(message, RECORD_BAD_SHAPE, "HDF5 cannot tell the shape of '%s' in '%s'",
                    where->dataset, path);
    }
    const int rank = H5Sget_simple_extent_ndims(s->space);
    if (rank != 1 && rank != 2) {
        return fail(message, RECORD_BAD_SHAPE,
                    "the dataset '%s' of '%s' has %d dimension(s); a record has 1 (one channel) "
                    "or 2 (time and channels)",
                    where->dataset, path, rank);
    }
    hsize_t dims[2] = {0, 1};
    H5Sget_simple_extent_dims(s->space, dims, nullptr);
    int time_dim = 0;
    if (rank == 2) {
        // Equal dimensions: dimension 0, the rows of a NumPy array.
        time_dim = where->time_dim >= 0 ? where->time_dim : (dims[1] > dims[0] ? 1 : 0);
    }
    const hsize_t samples = dims[time_dim];
    const hsize_t channels = rank == 2 ? dims[1 - time_dim] : 1;
    if (samples == 0 || channels == 0) {
        return fail(message, RECORD_BAD_SHAPE, "the dataset '%s' of '%s' holds no samples",
                    where->dataset, path);
    }
    if (channels > (hsize_t)MAX_CHANNELS) {
        return fail(message, RECORD_BAD_SHAPE,
                    "the dataset '%s' of '%s' has %llu channels along dimension %d, more than "
                    "%d (is the time dimension the other one?)",
                    where->dataset, path, (unsigned long long)channels, 1 - time_dim,
                    MAX_CHANNELS);
    }
    if (samples > (hsize_t)LLONG_MAX) {
        return fail(message, RECORD_BAD_SHAPE, "the dataset '%s' of '%s' is too long",
                    where->dataset, path);
    }
    if (where->samples == 0 || where->samples < -1) {
        return fail(message, RECORD_BAD_SPEC,
                    "the sample count must be -1 (all) or 1 or more, not %lld", where->samples);
    }
    if (where->samples > 0 && samples < (hsize_t)where->samples) {
        return fail(message, RECORD_BAD_SHAPE,
                    "the dataset '%s' of '%s' holds %llu samples per channel, fewer than the "
                    "%lld asked for",
                    where->dataset, path, (unsigned long long)samples, where->samples);
    }
    s->rank = rank;
    s->time_dim = time_dim;
    // A count takes the first samples, as of a raw file.
    s->samples = where->samples > 0 ? where->samples : (long long)samples;
    s->channels = (int)channels;
    // The whole record must be there before the first read.
    status = learn_storage(s, dims, message);
    if (status != RECORD_OK) {
        return status;
    }
    unsigned long long end = 0;
    status = check_stored(s, 0, s->samples, false, &end, message);
    if (status != RECORD_OK) {
        return status;
    }
    // Only a dataset whose rows are frames needs the scratch, to turn them
    // into channel columns.
    if (rank == 2 && time_dim == 0 && channels > 1) {
        const long long frame = 8LL * (long long)channels;
        const long long frames = BLOCK_BYTES / frame > 0 ? BLOCK_BYTES / frame : 1;
        s->scratch_bytes = frames * frame;
        s->scratch = (unsigned char*)std::malloc((std::size_t)s->scratch_bytes);
        if (!s->scratch) {
            return fail(message, RECORD_NO_MEMORY, "no memory for a read buffer of %lld bytes",
                        s->scratch_bytes);
        }
    }
    return RECORD_OK;
}

// One hyperslab of the file (first .. first+frames-1 along time, every
// channel) into `memory`, laid out by `mem_dims` with the block at its
// origin.
int read_slab(record_source* s, long long first, long long frames, int mem_rank,
              const hsize_t* mem_dims, const hsize_t* mem_count, void* memory, char* message)
{
    hsize_t start[2] = {0, 0};
    hsize_t count[2] = {(hsize_t)frames, 1};
    if (s->rank == 2) {
        start[s->time_dim] = (hsize_t)first;
        count[s->time_dim] = (hsize_t)frames;
        count[1 - s->time_dim] = (hsize_t)s->channels;
    } else {
        start[0] = (hsize_t)first;
    }
    if (H5Sselect_hyperslab(s->space, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0) {
        return fail(message, RECORD_READ_FAILED, "HDF5 cannot select samples %lld to %lld",
                    first, first + frames - 1);
    }
    const hid_t mem = H5Screate_simple(mem_rank, mem_dims, nullptr);
    if (mem < 0) {
        return fail(message, RECORD_NO_MEMORY, "HDF5 cannot describe the read buffer");
    }
    const hsize_t origin[2] = {0, 0};
    herr_t status = H5Sselect_hyperslab(mem, H5S_SELECT_SET, origin, nullptr, mem_count, nullptr);
    if (status >= 0) {
        status = H5Dread(s->dataset, H5T_NATIVE_DOUBLE, mem, s->space, H5P_DEFAULT, memory);
    }
    H5Sclose(mem);
    if (status < 0) {
        return fail(message, RECORD_READ_FAILED,
                    "HDF5 failed to read samples %lld to %lld (a damaged file, or data that do "
                    "not convert to double)",
                    first, first + frames - 1);
    }
    return RECORD_OK;
}

int read_hdf5(record_source* s, long long first, long long count, double* out, long long ld,
              char* message)
{
    if (!s->scratch) {
        // Channel columns in the file (or one channel): straight into out,
        // channel c at row c of a C x ld block.
        const hsize_t dims[2] = {(hsize_t)s->channels, (hsize_t)ld};
        const hsize_t block[2] = {(hsize_t)s->channels, (hsize_t)count};
        return read_slab(s, first, count, 2, dims, block, out, message);
    }
    const long long per_block = s->scratch_bytes / (8LL * s->channels);
    double* rows = (double*)(void*)s->scratch;
    long long done = 0;
    while (done < count) {
        const long long frames = count - done < per_block ? count - done : per_block;
        const hsize_t dims[2] = {(hsize_t)frames, (hsize_t)s->channels};
        const int status = read_slab(s, first + done, frames, 2, dims, dims, rows, message);
        if (status != RECORD_OK) {
            return status;
        }
        for (long long i = 0; i < frames; ++i) {
            for (int c = 0; c < s->channels; ++c) {
                out[c * ld + done + i] = rows[i * s->channels + c];
            }
        }
        done += frames;
    }
    return RECORD_OK;
}

}  // namespace

int record_open(const record_spec* where, record_source** src, record_info* info, char* message)
{
    if (message) {
        message[0] = '\0';
    }
    if (!src) {
        return fail(message, RECORD_BAD_SPEC, "no place for the source was given");
    }
    *src = nullptr;
    if (!where || !where->path || !where->path[0]) {
        return fail(message, RECORD_BAD_SPEC, "no file was named");
    }
    if (where->kind != RECORD_RAW && where->kind != RECORD_HDF5 && where->kind != RECORD_SOUND) {
        return fail(message, RECORD_BAD_SPEC,
                    "the record kind must be raw (0), HDF5 (1) or a sound file (2), not %d",
                    where->kind);
    }
    record_source* s = (record_source*)std::calloc(1, sizeof(record_source));
    if (!s) {
        return fail(message, RECORD_NO_MEMORY, "no memory for a record source");
    }
    s->kind = where->kind;
    s->fd = -1;
    s->file = H5I_INVALID_HID;
    s->dataset = H5I_INVALID_HID;
    s->space = H5I_INVALID_HID;
    // The path is the caller's: a copy for the messages of later reads.
    s->path = copy_text(where->path, std::strlen(where->path));
    if (!s->path) {
        record_close(s);
        return fail(message, RECORD_NO_MEMORY, "no memory for a record source");
    }
    int status;
    if (where->kind == RECORD_RAW) {
        status = open_raw(where, s, message);
    } else if (where->kind == RECORD_SOUND) {
        status = open_sound(where, s, message);
    } else {
        const hdf5_quiet q = quiet_hdf5();
        status = open_hdf5(where, s, message);
        restore_hdf5(q);
    }
    if (status != RECORD_OK) {
        record_close(s);
        return status;
    }
    if (info) {
        info->samples = s->samples;
        info->channels = s->channels;
        info->rate = s->kind == RECORD_SOUND ? s->rate : 0.0;
    }
    *src = s;
    return RECORD_OK;
}

int record_read(record_source* src, long long first, long long count, double* out, long long ld,
                char* message)
{
    if (message) {
        message[0] = '\0';
    }
    if (!src) {
        return fail(message, RECORD_BAD_SPEC, "no record source");
    }
    if (first < 0 || count < 0 || first > src->samples || count > src->samples - first) {
        // Said as a start and a count: their sum may not even be a number.
        return fail(message, RECORD_BAD_SPEC,
                    "%lld sample(s) from sample %lld are outside the record's samples 0 to %lld",
                    count, first, src->samples - 1);
    }
    if (count == 0) {
        return RECORD_OK;
    }
    if (!out) {
        return fail(message, RECORD_BAD_SPEC, "no place for the samples was given");
    }
    if (ld < count) {
        return fail(message, RECORD_BAD_SPEC,
                    "the channel stride %lld is less than the %lld samples read", ld, count);
    }
    if (src->channels > 1 && ld > LLONG_MAX / src->channels) {
        return fail(message, RECORD_BAD_SPEC, "the channel stride %lld is too large", ld);
    }
    if (src->kind == RECORD_RAW) {
        return read_raw(src, first, count, out, ld, src->path, message);
    }
    if (src->kind == RECORD_SOUND) {
        return sound_read(src->sound, first, count, out, ld, src->path, message);
    }
    const hdf5_quiet q = quiet_hdf5();
    unsigned long long end = 0;
    int status = check_stored(src, first, count, true, &end, message);
    if (status == RECORD_OK) {
        status = read_hdf5(src, first, count, out, ld, message);
    }
    if (status == RECORD_OK) {
        status = check_still_stored(src, first, count, end, message);
    }
    restore_hdf5(q);
    return status;
}

void record_close(record_source* src)
{
    if (!src) {
        return;
    }
    sound_close(src->sound);
    if (src->fd >= 0) {
        close(src->fd);
    }
    const hdf5_quiet q = src->kind == RECORD_HDF5 ? quiet_hdf5() : hdf5_quiet{nullptr, nullptr};
    if (src->space >= 0) {
        H5Sclose(src->space);
    }
    if (src->dataset >= 0) {
        H5Dclose(src->dataset);
    }
    if (src->file >= 0) {
        H5Fclose(src->file);
    }
    if (src->kind == RECORD_HDF5) {
        restore_hdf5(q);
    }
    for (int i = 0; i < src->externals; ++i) {
        std::free(src->external[i].path);
    }
    std::free(src->external);
    std::free(src->dataset_name);
    std::free(src->scratch);
    std::free(src->path);
    std::free(src);
}

const char* record_warning(const record_source* src)
{
    return src && src->warning[0] ? src->warning : nullptr;
}

void record_layout(const record_source* src, int* rank, int* time_dim)
{
    const bool hdf5 = src && src->kind == RECORD_HDF5;
    if (rank) {
        *rank = hdf5 ? src->rank : 2;
    }
    if (time_dim) {
        *time_dim = hdf5 ? src->time_dim : 0;
    }
}
