// Sound files (WAV, FLAC, Ogg, AIFF and the other formats of Debian's
// libsndfile) as records: frames of one sample per channel, at the file's
// own sampling rate, as doubles at full scale 1 (a 16-bit sample s reads
// s / 32768, as Octave's audioread gives it; float files as stored).
// Host-free, used by record_source.cpp; nothing is printed.
//
// Also the recognition of container headers, so that a raw read of such a
// file can say that it would read the header as samples.
#ifndef KOVREL_RECORD_SOUND_H
#define KOVREL_RECORD_SOUND_H

#include <cstddef>

struct sound_file;  // opaque

// Opens the sound file on descriptor fd (the caller's, left open; path for
// the messages): its frames, channels and rate. A status of
// record_source.h and, on failure, its message (RECORD_MESSAGE bytes).
int sound_open(int fd, const char* path, sound_file** out, long long* frames, int* channels,
               double* rate, char* message);

// Frames first .. first+count-1, channel c's at out[c * ld + i].
int sound_read(sound_file* f, long long first, long long count, double* out, long long ld,
               const char* path, char* message);

void sound_close(sound_file* f);

// The container whose header the first `n` bytes of a file begin with
// ("a WAV (RIFF/WAVE)", "a FLAC", "an Ogg", "an AIFF", "an HDF5", ...), or
// null for none known.
const char* sound_container_of(const unsigned char* head, std::size_t n);

// Bytes sound_container_of needs to tell them all.
constexpr std::size_t SOUND_HEAD_BYTES = 12;

#endif
