// Raw binary records through pread, HDF5 datasets through Debian's serial
// libhdf5. Raw files are read in blocks of at most BLOCK_BYTES through one
// scratch buffer of the source, converted as they arrive; HDF5 converts
// into the caller's columns itself, except for datasets whose rows are
// frames, which pass through such blocks to be split into channels. So the
// memory a source holds does not grow with the chunk or the record.
#include "io/record_source.h"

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
    // Raw bytes, or an HDF5 block whose frames are channel-interleaved.
    unsigned char* scratch;
    long long scratch_bytes;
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
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(message, RECORD_OPEN_FAILED, "cannot open '%s': %s", path,
                    std::strerror(errno));
    }
    s->fd = fd;
    // The record is read once from start to end: let the kernel read ahead.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return fail(message, RECORD_OPEN_FAILED, "cannot examine '%s': %s", path,
                    std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(message, RECORD_OPEN_FAILED, "'%s' is a directory, not a file", path);
    }
    // Reading at offsets needs a file that holds still: a pipe or a
    // terminal would be read once and its size is unknown.
    if (!S_ISREG(st.st_mode)) {
        return fail(message, RECORD_OPEN_FAILED,
                    "'%s' is not a regular file (a pipe or device cannot be read at offsets)",
                    path);
    }
    const long long size = (long long)st.st_size;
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
    // HDF5's failure to open says little; the system says why.
    struct stat st;
    if (stat(path, &st) != 0) {
        return fail(message, RECORD_OPEN_FAILED, "cannot open '%s': %s", path,
                    std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(message, RECORD_OPEN_FAILED, "'%s' is a directory, not a file", path);
    }
    if (access(path, R_OK) != 0) {
        return fail(message, RECORD_OPEN_FAILED, "cannot open '%s': %s", path,
                    std::strerror(errno));
    }
    const htri_t is = H5Fis_hdf5(path);
    if (is <= 0) {
        return fail(message, RECORD_BAD_SHAPE,
                    "'%s' is not an HDF5 file (MATLAB writes HDF5 with save -v7.3 only)", path);
    }
    s->file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (s->file < 0) {
        return fail(message, RECORD_OPEN_FAILED, "HDF5 cannot open '%s'", path);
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
    if (where->kind != RECORD_RAW && where->kind != RECORD_HDF5) {
        return fail(message, RECORD_BAD_SPEC,
                    "the record kind must be raw (0) or HDF5 (1), not %d", where->kind);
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
    int status;
    if (where->kind == RECORD_RAW) {
        status = open_raw(where, s, message);
    } else {
        const hdf5_quiet q = quiet_hdf5();
        status = open_hdf5(where, s, message);
        restore_hdf5(q);
    }
    if (status != RECORD_OK) {
        record_close(s);
        return status;
    }
    // The path is the caller's: keep a copy for the messages of later reads.
    const std::size_t length = std::strlen(where->path);
    s->path = (char*)std::malloc(length + 1);
    if (!s->path) {
        record_close(s);
        return fail(message, RECORD_NO_MEMORY, "no memory for a record source");
    }
    std::memcpy(s->path, where->path, length + 1);
    if (info) {
        info->samples = s->samples;
        info->channels = s->channels;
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
    const hdf5_quiet q = quiet_hdf5();
    const int status = read_hdf5(src, first, count, out, ld, message);
    restore_hdf5(q);
    return status;
}

void record_close(record_source* src)
{
    if (!src) {
        return;
    }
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
    std::free(src->scratch);
    std::free(src->path);
    std::free(src);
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
