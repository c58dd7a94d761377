// libsndfile reads every format it knows through one interface; frames are
// read interleaved into a bounded scratch and split into the caller's
// columns, so a source's memory does not grow with the chunk.
#include "io/record_sound.h"

#include "io/record_source.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sndfile.h>

namespace {

// Doubles of interleaved frames read at once.
constexpr long long SCRATCH_DOUBLES = 1LL << 17;

// Channels a sound file may have for us: libsndfile allows 1024.
constexpr int MOST_CHANNELS = 1 << 16;

}  // namespace

// State of one open file, created by sound_open and released by sound_close, which owns both the
// libsndfile handle and the scratch. Reads share the handle's position and the scratch, so two
// sound_read calls on one sound_file must not overlap.
struct sound_file {
    SNDFILE* sf;
    long long frames;
    int channels;
    double* scratch;
};

// *out stays null and frames, channels and rate stay unwritten unless RECORD_OK is returned; each
// failure path releases what was acquired before it.
int sound_open(int fd, const char* path, sound_file** out, long long* frames, int* channels,
               double* rate, char* message)
{
    *out = nullptr;
    SF_INFO info;
    // libsndfile wants the format field zero when opening for reading.
    std::memset(&info, 0, sizeof info);
    // The final 0 leaves the descriptor open at sf_close, so closing fd remains the caller's job.
    SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, 0);
    if (!sf) {
        // No handle exists here, so the null argument asks for the error of the failed open.
        std::snprintf(message, RECORD_MESSAGE,
                      "'%s' is not a sound file that can be read (%s)", path, sf_strerror(nullptr));
        return RECORD_BAD_SHAPE;
    }
    const char* bad = nullptr;
    if (info.channels < 1 || info.channels > MOST_CHANNELS)
        bad = "its channel count is out of range";
    else if (!(info.samplerate > 0))
        bad = "its sampling rate is not positive";
    else if (info.frames <= 0)
        bad = "it holds no samples";
    else if (info.frames >= static_cast<sf_count_t>(1) << 53)
        bad = "its length is not known (a stream) or too large";
    if (bad) {
        std::snprintf(message, RECORD_MESSAGE, "the sound file '%s' cannot be read: %s", path, bad);
        sf_close(sf);
        return RECORD_BAD_SHAPE;
    }
    sound_file* f = static_cast<sound_file*>(std::calloc(1, sizeof(sound_file)));
    double* scratch = static_cast<double*>(std::malloc(
        sizeof(double) * static_cast<std::size_t>(std::max<long long>(SCRATCH_DOUBLES, info.channels))));
    // free accepts null, so one branch covers either allocation failing.
    if (!f || !scratch) {
        std::free(f);
        std::free(scratch);
        sf_close(sf);
        std::snprintf(message, RECORD_MESSAGE, "no memory for the sound file '%s'", path);
        return RECORD_NO_MEMORY;
    }
    f->sf = sf;
    f->frames = info.frames;
    f->channels = info.channels;
    f->scratch = scratch;
    *out = f;
    *frames = info.frames;
    *channels = info.channels;
    *rate = info.samplerate;
    return RECORD_OK;
}

// Channel c goes to the column starting at out + c * ld, so ld must be at least count to keep
// columns apart.
int sound_read(sound_file* f, long long first, long long count, double* out, long long ld,
               const char* path, char* message)
{
    const int C = f->channels;
    // Seeking to an absolute frame on every call makes the result independent of earlier reads.
    if (sf_seek(f->sf, first, SEEK_SET) != first) {
        std::snprintf(message, RECORD_MESSAGE,
                      "the sound file '%s' cannot be read from frame %lld: %s", path, first,
                      sf_strerror(f->sf));
        return RECORD_READ_FAILED;
    }
    // Whole frames per round: 6 channels give 131072 / 6 = 21845 frames, filling 131070 doubles.
    const long long step = std::max<long long>(1, SCRATCH_DOUBLES / C);
    for (long long done = 0; done < count;) {
        const long long want = std::min(step, count - done);
        const sf_count_t got = sf_readf_double(f->sf, f->scratch, want);
        // A short read fails the whole call, though columns keep the samples of earlier rounds.
        // With first 1000, done 65536 and got 10, the message names frame 66546.
        if (got != want) {
            std::snprintf(message, RECORD_MESSAGE,
                          "the sound file '%s' ends at frame %lld, before the %lld frames its "
                          "header announces (cut short or damaged: %s)",
                          path, first + done + std::max<long long>(0, got), f->frames,
                          sf_strerror(f->sf));
            return RECORD_READ_FAILED;
        }
        // With two channels, column 1 takes scratch[1], scratch[3], scratch[5] and so on.
        for (int c = 0; c < C; ++c) {
            double* to = out + c * ld + done;
            const double* from = f->scratch + c;
            for (long long i = 0; i < want; ++i)
                to[i] = from[i * C];
        }
        done += want;
    }
    return RECORD_OK;
}

void sound_close(sound_file* f)
{
    if (!f)
        return;
    sf_close(f->sf);
    std::free(f->scratch);
    std::free(f);
}

// Matches leading signature bytes only. A head too short for a signature counts as no match, and
// the result is a string literal that must not be freed.
const char* sound_container_of(const unsigned char* head, std::size_t n)
{
    auto at = [&](std::size_t off, const char* text) {
        const std::size_t k = std::strlen(text);
        return n >= off + k && std::memcmp(head + off, text, k) == 0;
    };
    // Other formats also start with RIFF, so the form type at offset 8 decides, which takes at
    // least 12 bytes.
    if ((at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64")) && at(8, "WAVE"))
        return "a WAV (RIFF/WAVE)";
    if (at(0, "fLaC"))
        return "a FLAC";
    if (at(0, "OggS"))
        return "an Ogg";
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return "an AIFF (FORM/AIFF)";
    if (at(0, "\x89HDF\r\n\x1a\n"))
        return "an HDF5";
    if (at(0, ".snd"))
        return "an AU (.snd)";
    if (at(0, "caff"))
        return "a CAF";
    return nullptr;
}
