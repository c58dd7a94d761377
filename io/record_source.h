// Records on disk read as chunks of double samples: raw binary files (16-
// and 32-bit integers, 32- and 64-bit floats, either byte order, channels
// interleaved, after a header of any length) and HDF5 datasets (MATLAB
// v7.3 files are HDF5). Host-free: failures come back as status codes with
// their message as text; nothing is printed.
#ifndef KOVREL_RECORD_SOURCE_H
#define KOVREL_RECORD_SOURCE_H

#include <cstddef>

// Status codes.
constexpr int RECORD_OK = 0;
constexpr int RECORD_BAD_SPEC = -1;    // an option out of range
constexpr int RECORD_OPEN_FAILED = -2; // no such file, no permission, no such dataset
constexpr int RECORD_BAD_SHAPE = -3;   // the file or dataset does not hold what the spec says
constexpr int RECORD_READ_FAILED = -4; // an I/O error or a short read mid-record
constexpr int RECORD_NO_MEMORY = -5;

// Where a record is.
constexpr int RECORD_RAW = 0;
constexpr int RECORD_HDF5 = 1;

// Sample types of raw files.
constexpr int RECORD_INT16 = 0;
constexpr int RECORD_INT32 = 1;
constexpr int RECORD_FLOAT32 = 2;
constexpr int RECORD_FLOAT64 = 3;

struct record_spec {
    int kind;              // RECORD_RAW or RECORD_HDF5
    const char* path;      // the file; used as a path only, never by a shell
    // Raw files.
    int type;              // RECORD_INT16 .. RECORD_FLOAT64
    int big_endian;        // 0: little-endian, 1: big-endian
    int channels;          // interleaved channels, >= 1
    long long offset;      // bytes before the first sample, >= 0
    long long samples;     // samples per channel to read; -1: all that the
                           // file holds after the offset (whole frames)
    // HDF5 datasets.
    const char* dataset;   // its path inside the file, e.g. "/x"
    int time_dim;          // dimension that is time for a 2-D dataset: 0 or
                           // 1, -1: the longer one (1-D: always time)
};

struct record_info {
    long long samples;     // per channel
    int channels;
};

struct record_source;      // opaque

// Message room the functions below fill on failure.
constexpr std::size_t RECORD_MESSAGE = 512;

// Opens the record and tells its size. *src null on failure.
int record_open(const record_spec* spec, record_source** src, record_info* info,
                char* message);

// Samples first .. first+count-1 of every channel as doubles, channel c at
// out[c * ld + i] (ld >= count): integers exactly, floats widened.
int record_read(record_source* src, long long first, long long count, double* out, long long ld,
                char* message);

// Closes the record (null is fine).
void record_close(record_source* src);

#endif
