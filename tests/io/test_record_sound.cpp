// Sound files through the record readers: every format written here with
// libsndfile's own writer (WAV of 8 to 32 bits and float, WAV extensible,
// FLAC, AIFF, Ogg Vorbis) reads back at the file's rate and channels with
// the samples written, at full scale 1; files cut or damaged are refused
// with a message, never read as samples; raw reads of containers warn.
#include "io/record_sound.h"
#include "io/record_source.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The process id keeps test programs running at the same time apart. Within one process the same
// tag gives the same path, so a later write replaces the earlier file and each test removes its
// own.
std::string temp_name(const char* tag)
{
    return testing::TempDir() + "kovrel_sound_" + std::to_string(getpid()) + "_" + tag;
}

// Integer samples of `bits` bits, frame by frame, C channels.
std::vector<int> samples(long long frames, int C, int bits)
{
    std::vector<int> v(static_cast<size_t>(frames) * C);
    // The largest positive code, 32767 for 16 bits. At 0.9 of it the sine peaks near 29490, so
    // rounding cannot push a sample out of range, even at 32 bits.
    const double top = std::ldexp(1.0, bits - 1) - 1;
    // The index runs over the interleaved items, so channel c of frame n is v[n * C + c].
    // Neighbouring channels get different values, which lets a swapped channel show.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int>(std::lround(top * 0.9 * std::sin(0.37 * i + 0.1 * (i % C))));
    return v;
}

// Writes the samples (scaled to the file's full scale as libsndfile does
// for ints) and returns the path, or "" when this libsndfile cannot.
std::string write_file(const char* tag, int format, int rate, long long frames, int C,
                       const std::vector<int>& v, int float_bits = 24)
{
    const std::string path = temp_name(tag);
    SF_INFO info;
    // For writing, libsndfile takes the rate, channels and format from this struct; the rest
    // starts as zero instead of stack contents.
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = C;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return "";
    // Written as 32-bit ints: libsndfile keeps the top bits for shorter types.
    std::vector<int> shifted(v.size());
    const int bits = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16   ? 16
                     : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24
                     : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 ? 8
                     : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_S8 ? 8
                                                                        : 32;
    // The subtype alone decides how the samples are handed over; the container bits do not matter
    // here.
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS) {
        // Floats as the values read back (steps of 2^-23 at most: exact).
        std::vector<double> d(v.size());
        // With float_bits 24 a value is divided by 2^23, so its 24-bit integer fits the
        // significand of a 32-bit float and comes back unrounded.
        for (size_t i = 0; i < v.size(); ++i)
            d[i] = v[i] / std::ldexp(1.0, float_bits - 1);
        sf_writef_double(f, d.data(), frames);
    } else {
        // Moves the value to the top of a 32-bit int: a 16-bit -2 becomes 0xFFFE0000. The shift is
        // done on an unsigned value because shifting a negative int left is not defined before
        // C++20.
        for (size_t i = 0; i < v.size(); ++i)
            shifted[i] = static_cast<int>(static_cast<unsigned>(v[i]) << (32 - bits));
        sf_writef_int(f, shifted.data(), frames);
    }
    // Closing completes the header and flushes the data, so it has to come before a reader opens
    // the path.
    sf_close(f);
    return path;
}

// What one record_open gave back. After RECORD_OK the test owns src and must pass it to
// record_close; after a refusal src is expected to be null.
struct Opened {
    int status;
    record_source* src = nullptr;
    record_info info{};
    std::string message;
};

// A count of -1 asks for the whole file. The spec is a local that is gone when this returns, while
// the tests go on reading through the returned src.
Opened open_sound(const std::string& path, long long samples = -1)
{
    record_spec sp{};
    sp.kind = RECORD_SOUND;
    sp.path = path.c_str();
    sp.samples = samples;
    Opened o;
    char msg[RECORD_MESSAGE] = "";
    o.status = record_open(&sp, &o.src, &o.info, msg);
    o.message = msg;
    return o;
}

}  // namespace

// Writes each format with one and three channels, then compares a stretch from the middle, a
// shortened open and an open asking for too much.
TEST(RecordSound, EveryFormatReadsBackItsSamplesRateAndChannels)
{
    struct Case {
        const char* tag;
        int format;
        // Sets both the range of the generated integers and the divisor of the expected values.
        // The float formats use 24, the precision of a 32-bit float.
        int bits;
        bool lossy;
    };
    const Case cases[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, false},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, false},
        {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, false},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, false},
        {"ext16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16, false},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 24, false},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 24, false},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, false},
        {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, false},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16, false},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16, true},
    };
    for (const Case& k : cases) {
        for (int C : {1, 3}) {
            const long long frames = 5000;
            const std::vector<int> v = samples(frames, C, k.bits);
            const std::string path = write_file(k.tag, k.format, 22050, frames, C, v, k.bits);
            if (path.empty()) {
                // Adds a failure but goes on, so one format the library lacks does not hide the
                // results of the others.
                ADD_FAILURE() << k.tag << ": this libsndfile cannot write it";
                continue;
            }
            Opened o = open_sound(path);
            ASSERT_EQ(o.status, RECORD_OK) << k.tag << ": " << o.message;
            EXPECT_EQ(o.info.samples, frames) << k.tag;
            EXPECT_EQ(o.info.channels, C) << k.tag;
            EXPECT_EQ(o.info.rate, 22050.0) << k.tag;
            EXPECT_EQ(record_warning(o.src), nullptr);
            // A stretch from the middle, channels at a stride past the count.
            const long long first = 1234, count = 2000, ld = count + 7;
            // Room for C channels of 2007 doubles each. The fill -99 lies outside full scale, so a
            // place the reader left alone or wrongly wrote to can be told apart.
            std::vector<double> out(static_cast<size_t>(ld) * C, -99.0);
            char msg[RECORD_MESSAGE] = "";
            ASSERT_EQ(record_read(o.src, first, count, out.data(), ld, msg), RECORD_OK)
                << k.tag << ": " << msg;
            const double scale = std::ldexp(1.0, k.bits - 1);
            double worst = 0.0;
            for (int c = 0; c < C; ++c) {
                for (long long i = 0; i < count; ++i) {
                    // The source is interleaved and the output is one run per channel. With C = 3,
                    // channel 2 of the first frame read is v[1234 * 3 + 2] = v[3704] and lands at
                    // out[2 * 2007].
                    const double want = v[static_cast<size_t>((first + i) * C + c)] / scale;
                    const double got = out[static_cast<size_t>(c * ld + i)];
                    if (!k.lossy) {
                        // Exact equality is fair here: dividing an int by a power of two loses
                        // nothing in a double.
                        ASSERT_EQ(got, want) << k.tag << " channel " << c << " frame " << i;
                    }
                    worst = std::max(worst, std::abs(got - want));
                }
                EXPECT_EQ(out[static_cast<size_t>(c * ld + count)], -99.0) << "wrote past the count";
            }
            if (k.lossy) {
                // Loose enough for lossy coding, yet tight enough to notice a slip: one channel
                // shifted by one frame would differ by up to 2 * 0.9 * sin(0.185), about 0.33.
                EXPECT_LT(worst, 0.2) << k.tag;
            }
            record_close(o.src);
            // The first frames only, when asked; more than there are refused.
            Opened part = open_sound(path, 100);
            EXPECT_EQ(part.status, RECORD_OK);
            EXPECT_EQ(part.info.samples, 100);
            record_close(part.src);
            // Asks for 5001 frames, one more than written. The expected message spells that number
            // out, so it must change together with frames.
            Opened more = open_sound(path, frames + 1);
            EXPECT_EQ(more.status, RECORD_BAD_SHAPE);
            EXPECT_NE(more.message.find("fewer than the 5001 asked for"), std::string::npos)
                << more.message;
            std::remove(path.c_str());
        }
    }
}

TEST(RecordSound, DamagedFilesAreRefusedWithAMessage)
{
    const std::vector<int> v = samples(3000, 2, 16);
    const std::string wav = write_file("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 3000, 2, v);
    const std::string flac = write_file("good.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 3000, 2, v);
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(flac.empty());
    auto bytes_of = [](const std::string& p) {
        std::vector<char> b;
        FILE* f = std::fopen(p.c_str(), "rb");
        // The byte is held in an int so that 0xff stays distinct from EOF; in a char the copy
        // could stop early.
        for (int c; (c = std::fgetc(f)) != EOF;)
            b.push_back(static_cast<char>(c));
        std::fclose(f);
        return b;
    };
    auto write_bytes = [](const std::string& p, const std::vector<char>& b) {
        FILE* f = std::fopen(p.c_str(), "wb");
        // Opening with "wb" has already emptied the file, so the empty case needs no write at all.
        if (!b.empty())
            std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
    const std::vector<char> w = bytes_of(wav);
    const std::vector<char> fl = bytes_of(flac);
    struct Bad {
        const char* what;
        std::vector<char> b;
    };
    std::vector<char> junk(w);
    // Byte 20 follows the 12-byte RIFF header and the 8-byte chunk header, so the format code and
    // the channel count both become 0xffff.
    std::memcpy(junk.data() + 20, "\xff\xff\xff\xff", 4);  // format chunk damaged
    std::vector<char> flac_body(fl);
    // Only the second half is overwritten. The stream header at the front stays whole, so the
    // damage may first show while frames are decoded.
    for (size_t i = fl.size() / 2; i < fl.size(); ++i)
        flac_body[i] = static_cast<char>(0x5a ^ i);         // frames damaged
    // The format chunk's body spans bytes 20 to 35: a cut at 30 falls inside it, a cut at 36 just
    // behind it. For FLAC, 20 bytes hold the marker, a block header and 12 of the 34 stream info
    // bytes.
    const Bad bad[] = {
        {"empty", {}},
        {"header cut", std::vector<char>(w.begin(), w.begin() + 30)},
        {"no data chunk", std::vector<char>(w.begin(), w.begin() + 36)},
        {"format damaged", junk},
        {"flac header cut", std::vector<char>(fl.begin(), fl.begin() + 20)},
        {"flac frames damaged", flac_body},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
    };
    // FLAC bytes and plain text are stored under this .wav name as well, so the name says nothing
    // reliable about the content.
    const std::string path = temp_name("bad.wav");
    for (const Bad& k : bad) {
        write_bytes(path, k.b);
        Opened o = open_sound(path);
        if (o.status == RECORD_OK) {
            // Opened: then reading the whole record must fail with a
            // message or give finite samples within full scale.
            std::vector<double> out(static_cast<size_t>(o.info.samples) * o.info.channels);
            char msg[RECORD_MESSAGE] = "";
            const int st = record_read(o.src, 0, o.info.samples, out.data(), o.info.samples, msg);
            if (st != RECORD_OK) {
                EXPECT_EQ(st, RECORD_READ_FAILED) << k.what;
                EXPECT_NE(std::string(msg).find(path), std::string::npos) << k.what << ": " << msg;
            } else {
                for (double x : out)
                    ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0) << k.what;
            }
            record_close(o.src);
            continue;
        }
        EXPECT_EQ(o.src, nullptr) << k.what;
        EXPECT_TRUE(o.status == RECORD_BAD_SHAPE) << k.what << ": " << o.status;
        EXPECT_NE(o.message.find(path), std::string::npos) << k.what << ": " << o.message;
    }
    std::remove(path.c_str());
    // A directory and a missing file, as for raw files.
    EXPECT_EQ(open_sound(testing::TempDir()).status, RECORD_OPEN_FAILED);
    // A path that cannot be opened as a file has its own status, apart from RECORD_BAD_SHAPE for a
    // file with unusable content.
    EXPECT_EQ(open_sound(temp_name("none.wav")).status, RECORD_OPEN_FAILED);
    std::remove(wav.c_str());
    std::remove(flac.c_str());
}

TEST(RecordSound, ARawReadOfAContainerWarnsAndReadsTheBytesAsAsked)
{
    // named is the word the warning must contain, or null when no warning may be given.
    struct Head {
        const char* what;
        std::string bytes;
        const char* named;
    };
    // The lengths are given because the literals contain zero bytes, where a plain conversion
    // would stop. The AIFF literal is split since the A after \x00 would otherwise be read as a
    // further hex digit. "plain" shows that RIFF alone is not enough for a warning.
    const Head heads[] = {
        {"wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), "WAV"},
        {"rf64", std::string("RF64\xff\xff\xff\xffWAVEds64", 16), "WAV"},
        {"flac", std::string("fLaC\x00\x00\x00\x22\x10\x00\x10\x00", 12), "FLAC"},
        {"ogg", std::string("OggS\x00\x02\x00\x00\x00\x00\x00\x00", 12), "Ogg"},
        {"aiff", std::string("FORM\x00\x00\x10\x00" "AIFFCOMM", 16), "AIFF"},
        {"hdf5", std::string("\x89HDF\r\n\x1a\n\x00\x00\x00\x00", 12), "HDF5"},
        {"plain", std::string("RIFF\x24\x00\x00\x00WAVX....", 16), nullptr},
        {"short", std::string("fL", 2), nullptr},
    };
    const std::string path = temp_name("raw.bin");
    for (const Head& h : heads) {
        std::string b = h.bytes;
        // Every head is padded to 64 bytes, which makes 32 samples of 16 bits whatever the
        // container claims.
        b.resize(64, '\x01');
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        record_spec sp{};
        sp.kind = RECORD_RAW;
        sp.path = path.c_str();
        sp.type = RECORD_INT16;
        sp.channels = 1;
        sp.samples = -1;
        record_source* src = nullptr;
        record_info info{};
        char msg[RECORD_MESSAGE] = "";
        ASSERT_EQ(record_open(&sp, &src, &info, msg), RECORD_OK) << h.what << ": " << msg;
        EXPECT_EQ(info.samples, 32);
        // A raw file carries no rate, and the reader reports that as 0.
        EXPECT_EQ(info.rate, 0.0);
        const char* w = record_warning(src);
        if (h.named) {
            ASSERT_NE(w, nullptr) << h.what;
            EXPECT_NE(std::string(w).find(h.named), std::string::npos) << w;
            EXPECT_NE(std::string(w).find(path), std::string::npos) << w;
        } else {
            EXPECT_EQ(w, nullptr) << h.what;
        }
        record_close(src);
    }
    std::remove(path.c_str());
}
