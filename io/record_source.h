// Records on disk read as chunks of double samples: raw binary files (16-
// and 32-bit integers, 32- and 64-bit floats, either byte order, channels
// interleaved, after a header of any length), HDF5 datasets (MATLAB
// v7.3 files are HDF5) and sound files (WAV, FLAC, Ogg, AIFF, ... through
// libsndfile: channels and sampling rate from the file, record_sound.h). Host-free: failures come back as status codes with
// their message as text (no "### " prefix: the front end adds its own);
// nothing is printed, HDF5's own error printing included.
//
// A source is used from one thread at a time: Debian's serial HDF5 library
// is not thread-safe, so HDF5 sources (even different ones) must not be
// read from several threads at once. Raw sources keep no file position and
// only their own scratch buffer.
//
// HDF5 layouts: HDF5 gives dimensions in C order (the last varies
// fastest). A NumPy array of shape (N, C) written by h5py is a dataset of
// dims (N, C): time_dim 0. MATLAB -v7.3 stores an N x C matrix as dims
// (C, N): time_dim 1. With time_dim -1 the longer dimension is time, and
// of two equal ones dimension 0.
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
constexpr int RECORD_SOUND = 2;

// Sample types of raw files.
constexpr int RECORD_INT16 = 0;
constexpr int RECORD_INT32 = 1;
constexpr int RECORD_FLOAT32 = 2;
constexpr int RECORD_FLOAT64 = 3;

struct record_spec {
    int kind;              // RECORD_RAW, RECORD_HDF5 or RECORD_SOUND (type,
                           // big_endian, channels, offset, dataset and
                           // time_dim not read; samples as for raw files)
    const char* path;      // the file; used as a path only, never by a shell
    // Raw files.
    int type;              // RECORD_INT16 .. RECORD_FLOAT64
    int big_endian;        // 0: little-endian, 1: big-endian
    int channels;          // interleaved channels, >= 1
    long long offset;      // bytes before the first sample, >= 0
    long long samples;     // samples per channel to read, >= 1; -1: all.
                           // Raw: all that the file holds after the
                           // offset, which must be whole frames (a partial
                           // frame at the end is an error: the type,
                           // channels or offset are wrong); with a count,
                           // bytes after it are ignored. HDF5 too: the
                           // first `samples` of the dataset
    // HDF5 datasets.
    const char* dataset;   // its path inside the file, e.g. "/x"; any
                           // integer or float type (HDF5 converts), 1-D
                           // or 2-D; type, big_endian, channels and
                           // offset above are not read
    int time_dim;          // dimension that is time for a 2-D dataset: 0 or
                           // 1, -1: the longer one (1-D: always time)
};

struct record_info {
    long long samples;     // per channel
    int channels;
    double rate;           // a sound file's sampling rate in Hz; 0 for others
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

// A warning about how the record is read, or null: a raw read of a file
// that begins with the header of a container (WAV, FLAC, Ogg, AIFF, HDF5,
// ...), whose header bytes would be read as samples.
const char* record_warning(const record_source* src);

// Closes the record (null is fine).
void record_close(record_source* src);

// How the record lies in its file, for a front end that shapes results as
// the data were shaped: *rank 1 or 2 (a raw file's frames are rows: 2) and
// *time_dim, the dimension that is time (0 for rank 1 and raw files).
void record_layout(const record_source* src, int* rank, int* time_dim);

#endif
