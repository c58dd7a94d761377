// The record readers against files this test writes: raw samples encoded
// byte by byte here (not by the reader's own swap), HDF5 datasets through
// HDF5's C API.
#include "io/record_source.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id separates programs running together. Calls with the same name return the same
// path, which some tests use to describe a file before it is written.
std::string temp_path(const std::string& name)
{
    return ::testing::TempDir() + "kovrel_io_" + std::to_string(getpid()) + "_" + name;
}

// A failed ASSERT leaves only this function. The caller runs on and meets the missing or short
// file in its own checks.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// The unsigned pattern of a value, most significant byte first.
std::uint64_t bits_of(double v, int type)
{
    switch (type) {
    case RECORD_INT16:
        // The value passes through the signed type first, because converting a negative double
        // straight to an unsigned type is undefined. So -2 becomes 0xFFFE.
        return (std::uint16_t)(std::int16_t)v;
    case RECORD_INT32:
        return (std::uint32_t)(std::int32_t)v;
    case RECORD_FLOAT32: {
        const float f = (float)v;
        // Copying the bytes gives the float's own pattern; a cast would convert the number
        // instead.
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
    default: {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        return u;
    }
    }
}

// Bytes per sample, indexed by the sample type. This needs the type constants to run from 0 to 3
// in the order int16, int32, float32, float64.
const int BYTES[] = {2, 4, 4, 8};

void encode(std::vector<unsigned char>& out, double v, int type, bool big)
{
    const int n = BYTES[type];
    const std::uint64_t u = bits_of(v, type);
    for (int k = 0; k < n; ++k) {
        // Picks the byte by shifting, so the result does not depend on the machine's own byte
        // order. The int16 value 256, 0x0100, is written as 01 00 when big and as 00 01 otherwise.
        const int shift = 8 * (big ? n - 1 - k : k);
        out.push_back((unsigned char)(u >> shift));
    }
}

// Values every type holds exactly, the integers' extremes among them.
std::vector<double> values_for(int type, long long count, unsigned seed)
{
    // The same seed repeats the same draws, so a failing sample can be found again. The first
    // seven values come from the special list and the rest from the generator; a count below seven
    // takes just the front of the list.
    std::mt19937 rng(seed);
    std::vector<double> v;
    // Beside the extremes these hold values whose bytes differ from each other, so a missed swap
    // shows: 256 read in the wrong order is 1, and -32768 becomes 128.
    const double special16[] = {-32768, 32767, 0, -1, 1, 256, -256};
    const double special32[] = {-2147483648.0, 2147483647.0, 0, -1, 1, 65536, -16777217};
    // Includes the smallest positive float, the most negative finite one and a negative zero. 0.1f
    // is used rather than 0.1, since the double 0.1 has no exact float and could not come back bit
    // for bit.
    const double specialf[] = {0.0, -0.0, std::ldexp(1.0, -149), -3.4028234663852886e38,
                               std::numeric_limits<double>::infinity(), 0.1f, -1.5};
    const double speciald[] = {0.0, -0.0, 4.9e-324, 1.7976931348623157e308,
                               -std::numeric_limits<double>::infinity(), 0.1, -1e-300};
    const double* special = type == RECORD_INT16   ? special16
                            : type == RECORD_INT32 ? special32
                            : type == RECORD_FLOAT32 ? specialf
                                                     : speciald;
    for (long long i = 0; i < count; ++i) {
        if (i < 7) {
            v.push_back(special[i]);
            continue;
        }
        switch (type) {
        case RECORD_INT16:
            // Keeping 16 bits and converting to the signed type covers the negative half too:
            // 0xffff becomes -1.
            v.push_back((double)(std::int16_t)(rng() & 0xffff));
            break;
        case RECORD_INT32:
            v.push_back((double)(std::int32_t)rng());
            break;
        case RECORD_FLOAT32:
            // A whole number from -50000 to 49999 times a power of two fits a float's 24 bits
            // exactly. The two draws may be evaluated in either order, so values can differ
            // between compilers, but file and expectation come from the same vector.
            v.push_back((double)std::ldexp((float)(rng() % 100000) - 50000.0f,
                                           (int)(rng() % 40) - 20));
            break;
        default:
            // A 32-bit whole number scaled by 2^-100 to 2^99: far inside a double's range, so
            // scaling changes the exponent and rounds nothing.
            v.push_back(std::ldexp((double)rng() - 2147483648.0, (int)(rng() % 200) - 100));
            break;
        }
    }
    return v;
}

// Compares patterns, not numbers: 0.0 and -0.0 are equal to == but differ here, so a lost sign bit
// is noticed.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

record_spec raw_record(const std::string& path, int type, int big, int channels, long long offset,
                     long long samples = -1)
{
    record_spec s{};
    s.kind = RECORD_RAW;
    // Stores a pointer into the caller's string. That string must stay alive and unchanged for as
    // long as the spec is used, so a temporary will not do.
    s.path = path.c_str();
    s.type = type;
    s.big_endian = big;
    s.channels = channels;
    s.offset = offset;
    // -1 means every frame up to the end of the file; a positive number takes that many from the
    // front.
    s.samples = samples;
    s.dataset = nullptr;
    s.time_dim = -1;
    return s;
}

// A raw file of `frames` frames after `offset` header bytes; x[c][i].
std::vector<std::vector<double>> write_raw(const std::string& path, int type, bool big,
                                           int channels, long long offset, long long frames,
                                           int trailing = 0)
{
    std::vector<std::vector<double>> x;
    for (int c = 0; c < channels; ++c) {
        // Each channel and type has its own seed: type adds at most 9 and channel steps by 17, so
        // no two meet. Channels therefore differ after the seven special values they share.
        x.push_back(values_for(type, frames, 17u * (unsigned)c + 3u * (unsigned)type + 1u));
    }
    std::vector<unsigned char> bytes;
    for (long long k = 0; k < offset; ++k) {
        // The header is filled with changing nonzero bytes, so samples taken from a wrong offset
        // do not pass for real ones or for silence.
        bytes.push_back((unsigned char)(0xA5 ^ k));
    }
    for (long long i = 0; i < frames; ++i) {
        // Frames are interleaved in the file, while x is kept by channel; the reader has to undo
        // exactly this order.
        for (int c = 0; c < channels; ++c) {
            encode(bytes, x[c][i], type, big);
        }
    }
    for (int k = 0; k < trailing; ++k) {
        // Bytes after the last whole frame, used by the tests about files whose length does not
        // divide evenly.
        bytes.push_back(0x5A);
    }
    write_file(path, bytes);
    return x;
}

// Runs 4 types, 2 byte orders, 2 channel counts and 3 offsets, 48 files in all, each written to
// the same path and read back whole.
TEST(RecordRaw, EveryTypeByteOrderChannelsAndOffset)
{
    const std::string path = temp_path("table.bin");
    for (int type = RECORD_INT16; type <= RECORD_FLOAT64; ++type) {
        for (int big = 0; big <= 1; ++big) {
            for (int channels : {1, 3}) {
                // Offset 7 puts the samples at odd addresses in the file, so reading must not
                // count on alignment. 4096 is a header longer than the samples themselves.
                for (long long offset : {0LL, 7LL, 4096LL}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << " big " << big
                                                    << " channels " << channels << " offset "
                                                    << offset);
                    // More than the seven special values, so 34 random ones follow them in each
                    // channel.
                    const long long frames = 41;
                    const auto x = write_raw(path, type, big != 0, channels, offset, frames);
                    const record_spec where = raw_record(path, type, big, channels, offset);
                    record_source* src = nullptr;
                    record_info info{};
                    char message[RECORD_MESSAGE];
                    ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
                    EXPECT_EQ(info.samples, frames);
                    EXPECT_EQ(info.channels, channels);
                    // The stride is five longer than the count. Those five places per channel hold
                    // 12345 and must still hold it after the read.
                    const long long ld = frames + 5;
                    std::vector<double> out(ld * channels, 12345.0);
                    ASSERT_EQ(record_read(src, 0, frames, out.data(), ld, message), RECORD_OK)
                        << message;
                    for (int c = 0; c < channels; ++c) {
                        for (long long i = 0; i < frames; ++i) {
                            ASSERT_TRUE(same_bits(out[c * ld + i], x[c][i]))
                                << "channel " << c << " sample " << i << ": " << out[c * ld + i]
                                << " for " << x[c][i];
                        }
                        for (long long i = frames; i < ld; ++i) {
                            ASSERT_EQ(out[c * ld + i], 12345.0) << "wrote beyond the count";
                        }
                    }
                    record_close(src);
                }
            }
        }
    }
    std::remove(path.c_str());
}

// Reads in random pieces, one-sample pieces among them, and pieces longer
// than the reader's block, must give the whole record.
void expect_chunks_give_whole(const record_spec& where, const std::vector<std::vector<double>>& x,
                              unsigned seed)
{
    // Opens the record once and reads it through in pieces, comparing each with x by bits. Raw and
    // HDF5 tests share it, so it relies on nothing but the spec and the expected channels.
    record_source* src = nullptr;
    record_info info{};
    char message[RECORD_MESSAGE];
    ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
    const int channels = (int)x.size();
    const long long n = (long long)x[0].size();
    ASSERT_EQ(info.samples, n);
    ASSERT_EQ(info.channels, channels);
    std::mt19937 rng(seed);
    std::vector<double> out;
    long long at = 0;
    int piece = 0;
    while (at < n) {
        long long count;
        // The sizes take turns: one sample, up to 300, 50000 to 149999, and up to 5000. Small and
        // large reads thus follow each other at changing positions.
        switch (piece++ % 4) {
        case 0:
            count = 1;
            break;
        case 1:
            count = 1 + (long long)(rng() % 300);
            break;
        case 2:
            count = 50000 + (long long)(rng() % 100000);
            break;
        default:
            count = 1 + (long long)(rng() % 5000);
            break;
        }
        // Trims the last piece to what is left. count stays at least 1 while at < n, so the loop
        // moves on with each pass and ends exactly at n.
        count = std::min(count, n - at);
        // The stride is the count or up to two more, so a reader that packed channels by count
        // would misplace the second channel.
        const long long ld = count + (long long)(rng() % 3);
        // Refilled for each piece, so values left from the previous one cannot stand in for
        // samples that were not written.
        out.assign(ld * channels, 0.0);
        ASSERT_EQ(record_read(src, at, count, out.data(), ld, message), RECORD_OK) << message;
        for (int c = 0; c < channels; ++c) {
            for (long long i = 0; i < count; ++i) {
                ASSERT_TRUE(same_bits(out[c * ld + i], x[c][at + i]))
                    << "channel " << c << " sample " << at + i;
            }
        }
        at += count;
    }
    // Reading backwards works as well: the reader keeps no position.
    out.assign(channels, 0.0);
    ASSERT_EQ(record_read(src, n - 1, 1, out.data(), 1, message), RECORD_OK);
    // With count and stride both 1, out holds one frame, channel c at out[c]. Reading the last
    // frame and then the first goes backwards through the record.
    EXPECT_TRUE(same_bits(out[channels - 1], x[channels - 1][n - 1]));
    ASSERT_EQ(record_read(src, 0, 1, out.data(), 1, message), RECORD_OK);
    EXPECT_TRUE(same_bits(out[0], x[0][0]));
    record_close(src);
}

TEST(RecordRaw, RandomChunksGiveTheWhole)
{
    const std::string path = temp_path("chunks.bin");
    // 3 channels of float64: 24-byte frames do not divide the reader's
    // block evenly, and 200000 frames span several blocks.
    auto x = write_raw(path, RECORD_FLOAT64, true, 3, 13, 200000);
    expect_chunks_give_whole(raw_record(path, RECORD_FLOAT64, 1, 3, 13), x, 5);
    // The same path is used again. This is fine because the check before has closed its reader,
    // and x is replaced together with the file.
    x = write_raw(path, RECORD_INT16, false, 1, 0, 700001);
    expect_chunks_give_whole(raw_record(path, RECORD_INT16, 0, 1, 0), x, 6);
    std::remove(path.c_str());
}

TEST(RecordRaw, SampleCountTakesTheFirstSamples)
{
    const std::string path = temp_path("count.bin");
    // A trailing partial frame is the caller's business once the count is
    // given.
    const auto x = write_raw(path, RECORD_INT32, false, 2, 3, 50, 5);
    char message[RECORD_MESSAGE];
    record_source* src = nullptr;
    record_info info{};
    // One sample, a part, and exactly the 50 frames there are. The file has 3 + 50 * 8 + 5 = 408
    // bytes.
    for (long long want : {1LL, 20LL, 50LL}) {
        const record_spec where = raw_record(path, RECORD_INT32, 0, 2, 3, want);
        ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
        EXPECT_EQ(info.samples, want);
        std::vector<double> out(2 * want);
        ASSERT_EQ(record_read(src, 0, want, out.data(), want, message), RECORD_OK);
        // The last sample of each channel is compared, the place where a wrong count or stride
        // would show first.
        EXPECT_EQ(out[want - 1], x[0][want - 1]);
        EXPECT_EQ(out[2 * want - 1], x[1][want - 1]);
        // The record ends at the count given at the open, even where the file goes on. out holds
        // just 2 * want values, so the refusal must come before any write.
        EXPECT_EQ(record_read(src, 0, want + 1, out.data(), want + 1, message), RECORD_BAD_SPEC);
        record_close(src);
    }
    // 51 frames would need 3 + 408 = 411 bytes, three more than the file has, so the trailing
    // bytes do not make up a frame.
    const record_spec where = raw_record(path, RECORD_INT32, 0, 2, 3, 51);
    EXPECT_EQ(record_open(&where, &src, &info, message), RECORD_BAD_SHAPE);
    EXPECT_EQ(src, nullptr);
    EXPECT_NE(std::strstr(message, "fewer than"), nullptr) << message;
    std::remove(path.c_str());
}

TEST(RecordRaw, FilesThatDoNotHoldTheRecord)
{
    const std::string dir = temp_path("dir");
    mkdir(dir.c_str(), 0700);
    const std::string empty = temp_path("empty.bin");
    write_file(empty, {});
    const std::string partial = temp_path("partial.bin");
    // Ten frames of 12 bytes and 4 more: 124 bytes, which leaves the remainder 4 that the message
    // must name.
    write_raw(partial, RECORD_FLOAT32, false, 3, 0, 10, 4);
    const std::string small = temp_path("small.bin");
    write_raw(small, RECORD_INT16, false, 1, 0, 10);
    const std::string missing = temp_path("no_such_file.bin");

    struct row {
        std::string path;
        int type, channels;
        long long offset, samples;
        int status;
        const char* says;
    };
    // small.bin has 20 bytes. Offset 21 is past its end, offset 20 is the end itself and leaves
    // nothing, and offset 2 leaves 9 samples where 10 are asked for. Type 4 is the first value
    // past the known ones.
    const row rows[] = {
        {missing, RECORD_INT16, 1, 0, -1, RECORD_OPEN_FAILED, "No such file"},
        {dir, RECORD_INT16, 1, 0, -1, RECORD_OPEN_FAILED, "directory"},
        {empty, RECORD_INT16, 1, 0, -1, RECORD_BAD_SHAPE, "no samples"},
        {partial, RECORD_FLOAT32, 3, 0, -1, RECORD_BAD_SHAPE, "4 byte(s) left over"},
        {small, RECORD_INT16, 1, 21, -1, RECORD_BAD_SHAPE, "beyond the end"},
        {small, RECORD_INT16, 1, 20, -1, RECORD_BAD_SHAPE, "no samples"},
        {small, RECORD_INT16, 1, 2, 10, RECORD_BAD_SHAPE, "fewer than"},
        {small, 4, 1, 0, -1, RECORD_BAD_SPEC, "sample type"},
        {small, -1, 1, 0, -1, RECORD_BAD_SPEC, "sample type"},
        {small, RECORD_INT16, 0, 0, -1, RECORD_BAD_SPEC, "channel count"},
        {small, RECORD_INT16, 1 << 20, 0, -1, RECORD_BAD_SPEC, "channel count"},
        {small, RECORD_INT16, 1, -1, -1, RECORD_BAD_SPEC, "offset"},
        {small, RECORD_INT16, 1, 0, -2, RECORD_BAD_SPEC, "sample count"},
        {small, RECORD_INT16, 1, 0, 0, RECORD_BAD_SPEC, "sample count"},
        {"", RECORD_INT16, 1, 0, -1, RECORD_BAD_SPEC, "no file"},
    };
    // Each refusal is checked for its status, a cleared src and a phrase of the message, so rows
    // sharing a status still prove which rule answered.
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + " " + r.says);
        const record_spec where = raw_record(r.path, r.type, 0, r.channels, r.offset, r.samples);
        int stale = 0;  // a value left from before must be cleared
        record_source* src = reinterpret_cast<record_source*>(&stale);
        record_info info{};
        char message[RECORD_MESSAGE];
        EXPECT_EQ(record_open(&where, &src, &info, message), r.status);
        EXPECT_EQ(src, nullptr);
        EXPECT_NE(std::strstr(message, r.says), nullptr) << message;
    }
    record_spec bad = raw_record(small, RECORD_INT16, 0, 1, 0);
    bad.big_endian = 2;
    record_source* src = nullptr;
    char message[RECORD_MESSAGE];
    // info may be null when the caller does not want it; the open must still check the spec and
    // give its status.
    EXPECT_EQ(record_open(&bad, &src, nullptr, message), RECORD_BAD_SPEC);
    bad = raw_record(small, RECORD_INT16, 0, 1, 0);
    bad.kind = 7;
    EXPECT_EQ(record_open(&bad, &src, nullptr, message), RECORD_BAD_SPEC);
    bad.path = nullptr;
    EXPECT_EQ(record_open(&bad, &src, nullptr, message), RECORD_BAD_SPEC);
    EXPECT_EQ(record_open(nullptr, &src, nullptr, message), RECORD_BAD_SPEC);
    EXPECT_EQ(record_open(&bad, nullptr, nullptr, message), RECORD_BAD_SPEC);
    // Closing null must do nothing, so that callers may close after a refused open. The check is
    // that the call returns.
    record_close(nullptr);
    rmdir(dir.c_str());
    std::remove(empty.c_str());
    std::remove(partial.c_str());
    std::remove(small.c_str());
}

// The record has 10 frames of 2 channels. Each row breaks one rule on first, count, stride or
// buffer, and must be refused with some message.
TEST(RecordRaw, ReadsOutsideTheRecordAreRefused)
{
    const std::string path = temp_path("range.bin");
    write_raw(path, RECORD_INT16, false, 2, 0, 10);
    const record_spec where = raw_record(path, RECORD_INT16, 0, 2, 0);
    record_source* src = nullptr;
    char message[RECORD_MESSAGE];
    // Opened without an info struct: the caller already knows the shape, and the open must succeed
    // all the same.
    ASSERT_EQ(record_open(&where, &src, nullptr, message), RECORD_OK);
    std::vector<double> out(40);
    struct row {
        long long first, count, ld;
        double* out;
    };
    // Starting at 11 is refused even for a count of 0. The rows with LLONG_MAX would overflow a
    // plain first + count, and a stride of 2^62 times 2 channels overflows as well, so the range
    // checks have to hold without such sums wrapping.
    const row rows[] = {
        {-1, 2, 2, out.data()}, {0, 11, 11, out.data()}, {9, 2, 2, out.data()},
        {11, 0, 0, out.data()}, {0, -1, 1, out.data()},  {0, 5, 4, out.data()},
        {0, 5, 5, nullptr},     {1, 5, 1LL << 62, out.data()},
        {5, LLONG_MAX, LLONG_MAX, out.data()}, {LLONG_MAX, 1, 1, out.data()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.count << " " << r.ld);
        EXPECT_EQ(record_read(src, r.first, r.count, r.out, r.ld, message), RECORD_BAD_SPEC);
        EXPECT_NE(message[0], '\0');
    }
    // Nothing asked for at the very end is a valid read. No value is written, so neither a buffer
    // nor a stride is needed.
    EXPECT_EQ(record_read(src, 10, 0, nullptr, 0, message), RECORD_OK);
    EXPECT_EQ(record_read(nullptr, 0, 1, out.data(), 1, message), RECORD_BAD_SPEC);
    record_close(src);
    std::remove(path.c_str());
}

// A file cut after it was opened ends the read with an error, not a hang
// or old bytes.
TEST(RecordRaw, FileCutWhileOpenIsAReadFailure)
{
    const std::string path = temp_path("cut.bin");
    write_raw(path, RECORD_FLOAT64, false, 1, 0, 1000);
    const record_spec where = raw_record(path, RECORD_FLOAT64, 0, 1, 0);
    record_source* src = nullptr;
    char message[RECORD_MESSAGE];
    ASSERT_EQ(record_open(&where, &src, nullptr, message), RECORD_OK);
    // Keeps 4800 bytes, which is 600 of the 1000 samples counted at the open. The reader still
    // holds the old count, so its range check alone cannot notice.
    ASSERT_EQ(truncate(path.c_str(), 8 * 600), 0);
    std::vector<double> out(1000);
    EXPECT_EQ(record_read(src, 0, 600, out.data(), 600, message), RECORD_OK);
    // Samples 500 to 699 straddle the cut. The first hundred are there, yet the read as a whole
    // must fail.
    EXPECT_EQ(record_read(src, 500, 200, out.data(), 200, message), RECORD_READ_FAILED);
    EXPECT_NE(std::strstr(message, "ends at byte 4800"), nullptr) << message;
    record_close(src);
    std::remove(path.c_str());
}

// Offsets past 4 GiB, in a sparse file that takes no room on disk.
TEST(RecordRaw, OffsetsBeyondFourGigabytes)
{
    const std::string path = temp_path("large.bin");
    // 5368709120, beyond what 32 bits can hold, so an offset squeezed into an int anywhere on the
    // way would read somewhere else.
    const long long offset = 5LL << 30;
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> bytes;
    const double v[] = {1.25, -3.5, 7.0};
    for (double d : v) {
        encode(bytes, d, RECORD_FLOAT32, true);
    }
    // Writing 12 bytes at the offset leaves a hole before them. If the file system refuses such a
    // size the test is skipped, since that says nothing about the reader.
    const bool written =
        pwrite(fd, bytes.data(), bytes.size(), (off_t)offset) == (ssize_t)bytes.size();
    close(fd);
    if (!written) {
        std::remove(path.c_str());
        GTEST_SKIP() << "this file system takes no file of 5 GiB";
    }
    const record_spec where = raw_record(path, RECORD_FLOAT32, 1, 1, offset);
    record_source* src = nullptr;
    record_info info{};
    char message[RECORD_MESSAGE];
    ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
    EXPECT_EQ(info.samples, 3);
    double out[3];
    ASSERT_EQ(record_read(src, 1, 2, out, 2, message), RECORD_OK) << message;
    // The read starts at sample 1, so its place in the file is the offset plus 4 bytes, which
    // checks the sum as well as the offset.
    EXPECT_EQ(out[0], -3.5);
    EXPECT_EQ(out[1], 7.0);
    record_close(src);
    // The whole file read as 16-bit samples counts beyond 2^31.
    const record_spec all = raw_record(path, RECORD_INT16, 0, 1, 0);
    ASSERT_EQ(record_open(&all, &src, &info, message), RECORD_OK) << message;
    // (5368709120 + 12) / 2 = 2684354566 samples, above 2147483648, so the count must be kept in
    // 64 bits.
    EXPECT_EQ(info.samples, (offset + 12) / 2);
    // Only the status is checked: these samples are pieces of the floats' bytes, and the point is
    // reaching the end of a record this long.
    ASSERT_EQ(record_read(src, info.samples - 3, 3, out, 3, message), RECORD_OK) << message;
    record_close(src);
    std::remove(path.c_str());
}

// ---- HDF5 ----

void write_dataset(const std::string& path, const char* name, hid_t file_type, hid_t mem_type,
                   int rank, const hsize_t* dims, const void* data)
{
    // An existing file is opened and added to, so several calls can fill one file. A caller
    // wanting a fresh file must remove the old one first, as a dataset name already present cannot
    // be created again.
    const hid_t file = access(path.c_str(), F_OK) == 0
                           ? H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT)
                           : H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    // Lets a name such as /g/rows16 create the group g on the way instead of failing for want of
    // it.
    H5Pset_create_intermediate_group(lcpl, 1);
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t set = H5Dcreate2(file, name, file_type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(set, 0);
    // mem_type describes the array in memory and file_type what is stored; HDF5 converts between
    // them, including the byte order.
    ASSERT_GE(H5Dwrite(set, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), 0);
    H5Dclose(set);
    H5Sclose(space);
    H5Pclose(lcpl);
    // HDF5 keeps a file open while objects in it are open, so the dataset is closed first and the
    // bytes are complete before the reader comes.
    H5Fclose(file);
}

record_spec h5_record(const std::string& path, const char* dataset, int time_dim)
{
    record_spec s{};
    s.kind = RECORD_HDF5;
    s.path = path.c_str();
    // Not a statement about the dataset: records of three channels are opened with this 1 and must
    // report 3, taken from the dimensions.
    s.channels = 1;
    s.samples = -1;
    s.dataset = dataset;
    // -1 leaves the choice of the time dimension to the reader; 0 or 1 names it.
    s.time_dim = time_dim;
    return s;
}

// The file and the values it was made from. Specs built from path point into this struct, so it
// has to outlive them.
struct h5_fixture {
    std::string path;
    std::vector<std::vector<double>> x;  // x[c][i], 3 channels
    long long n;
};

// One file holding the same 3-channel record in both layouts and in
// several types, plus datasets that are no record.
h5_fixture make_h5(long long n)
{
    h5_fixture fx;
    fx.path = temp_path("rec.h5");
    fx.n = n;
    // Without this, write_dataset would open a file left from an earlier run and fail to create
    // the names again.
    std::remove(fx.path.c_str());
    for (int c = 0; c < 3; ++c) {
        // Values of the 16-bit range fit every type used below exactly, so all datasets can be
        // compared with the one x.
        fx.x.push_back(values_for(RECORD_INT16, n, 40u + (unsigned)c));
    }
    std::vector<double> rows(n * 3), cols(n * 3);
    std::vector<std::int16_t> rows16(n * 3);
    std::vector<std::int32_t> cols32(n * 3);
    std::vector<float> rowsf(n * 3);
    // Fills both orders at once. For n = 1000, sample 5 of channel 2 goes to rows[17] and to
    // cols[2005].
    for (long long i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            rows[i * 3 + c] = fx.x[c][i];
            rows16[i * 3 + c] = (std::int16_t)fx.x[c][i];
            rowsf[i * 3 + c] = (float)fx.x[c][i];
            cols[c * n + i] = fx.x[c][i];
            cols32[c * n + i] = (std::int32_t)fx.x[c][i];
        }
    }
    const hsize_t nc[2] = {(hsize_t)n, 3};
    const hsize_t cn[2] = {3, (hsize_t)n};
    const hsize_t n1[1] = {(hsize_t)n};
    // Rows have dims (n, 3) and columns (3, n). Byte orders and widths are mixed between them, so
    // conversion and layout are tested together.
    write_dataset(fx.path, "/rows", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 2, nc, rows.data());
    write_dataset(fx.path, "/cols", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, 2, cn, cols.data());
    write_dataset(fx.path, "/g/rows16", H5T_STD_I16BE, H5T_NATIVE_INT16, 2, nc, rows16.data());
    write_dataset(fx.path, "/cols32", H5T_STD_I32LE, H5T_NATIVE_INT32, 2, cn, cols32.data());
    write_dataset(fx.path, "/rowsf", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, 2, nc, rowsf.data());
    // Takes the first n values of cols, which are channel 0, so the one-dimensional record is
    // compared with x[0].
    write_dataset(fx.path, "/one", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, n1, cols.data());
    return fx;
}

TEST(RecordHdf5, BothLayoutsAndNumericTypes)
{
    const h5_fixture fx = make_h5(1000);
    struct row {
        const char* dataset;
        int time_dim;
        int channels;
    };
    // Each layout is opened with its time dimension named and with -1. The last row names
    // dimension 1 for a dataset that has only one; this is accepted.
    const row rows[] = {
        {"/rows", 0, 3},   {"/rows", -1, 3},   {"/cols", 1, 3},  {"/cols", -1, 3},
        {"/g/rows16", 0, 3}, {"/cols32", 1, 3}, {"/rowsf", -1, 3}, {"/one", -1, 1},
        {"/one", 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dataset << " time_dim " << r.time_dim);
        const record_spec where = h5_record(fx.path, r.dataset, r.time_dim);
        record_source* src = nullptr;
        record_info info{};
        char message[RECORD_MESSAGE];
        ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
        EXPECT_EQ(info.samples, fx.n);
        EXPECT_EQ(info.channels, r.channels);
        // The layout the front ends shape results by: the columns' time
        // dimension is 1 whether it was given or found as the longer one.
        const bool one_d = std::strcmp(r.dataset, "/one") == 0;
        // Both start at a value that cannot be right, so the check also shows that record_layout
        // filled them in.
        int rank = -1, time_dim = -1;
        record_layout(src, &rank, &time_dim);
        EXPECT_EQ(rank, one_d ? 1 : 2);
        // "cols" matches /cols and /cols32, the two with time last. The one-dimensional dataset
        // reports 0 even when 1 was asked for.
        EXPECT_EQ(time_dim, std::strstr(r.dataset, "cols") ? 1 : 0);
        // Samples 123 to 899 of 1000, touching neither end, with three spare places after each
        // channel's 777 values.
        const long long first = 123, count = 777, ld = 780;
        std::vector<double> out(ld * r.channels, -7.0);
        ASSERT_EQ(record_read(src, first, count, out.data(), ld, message), RECORD_OK) << message;
        for (int c = 0; c < r.channels; ++c) {
            for (long long i = 0; i < count; ++i) {
                ASSERT_TRUE(same_bits(out[c * ld + i], fx.x[c][first + i]))
                    << "channel " << c << " sample " << first + i;
            }
            EXPECT_EQ(out[c * ld + count], -7.0);
        }
        record_close(src);
    }
    // A MATLAB -v7.3 file: a 512-byte user block before the HDF5 data, an
    // N x 3 matrix stored as dims (3, N).
    const std::string mat = temp_path("matlab.mat");
    {
        const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
        // The HDF5 signature then stands at byte 512 instead of 0, so the reader cannot decide by
        // the first bytes of the file alone.
        H5Pset_userblock(fcpl, 512);
        const hid_t file = H5Fcreate(mat.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        std::vector<double> cols;
        // One channel after the other gives dims (3, N) with time last, the same arrangement as
        // /cols.
        for (int c = 0; c < 3; ++c)
            cols.insert(cols.end(), fx.x[c].begin(), fx.x[c].end());
        const hsize_t dims[2] = {3, (hsize_t)fx.n};
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t set = H5Dcreate2(file, "x", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT,
                                     H5P_DEFAULT);
        ASSERT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, cols.data()), 0);
        H5Dclose(set);
        H5Sclose(space);
        H5Fclose(file);
        H5Pclose(fcpl);
    }
    {
        const record_spec where = h5_record(mat, "/x", 1);
        record_source* src = nullptr;
        record_info info{};
        char message[RECORD_MESSAGE];
        ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
        EXPECT_EQ(info.samples, fx.n);
        EXPECT_EQ(info.channels, 3);
        std::vector<double> out(3 * fx.n);
        ASSERT_EQ(record_read(src, 0, fx.n, out.data(), fx.n, message), RECORD_OK) << message;
        // The last sample of each channel is enough here: it depends on the full length and on the
        // start of the channel.
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(same_bits(out[c * fx.n + fx.n - 1], fx.x[c][fx.n - 1]));
        record_close(src);
        std::remove(mat.c_str());
    }

    // Taken the other way round, the 3 x N dataset is N channels of 3
    // samples, which the reader refuses beyond its channel limit only.
    const record_spec across = h5_record(fx.path, "/cols", 0);
    record_source* src = nullptr;
    record_info info{};
    char message[RECORD_MESSAGE];
    ASSERT_EQ(record_open(&across, &src, &info, message), RECORD_OK) << message;
    // Naming dimension 0 as time overrides the choice of the longer one, so the shape turns round
    // to 3 samples of 1000 channels.
    EXPECT_EQ(info.samples, 3);
    EXPECT_EQ(info.channels, fx.n);
    record_close(src);
    std::remove(fx.path.c_str());
}

TEST(RecordHdf5, RandomChunksGiveTheWhole)
{
    // Long enough for pieces of 50000 and more to run at full size. Both layouts go through the
    // same check with different seeds.
    const h5_fixture fx = make_h5(150000);
    expect_chunks_give_whole(h5_record(fx.path, "/rows", 0), fx.x, 8);
    expect_chunks_give_whole(h5_record(fx.path, "/cols", 1), fx.x, 9);
    std::remove(fx.path.c_str());
}

TEST(RecordHdf5, SampleCountTakesTheFirstSamples)
{
    const h5_fixture fx = make_h5(1000);
    char message[RECORD_MESSAGE];
    for (const char* name : {"/rows", "/cols", "/one"}) {
        record_spec s = h5_record(fx.path, name, -1);
        // The count applies to the time dimension wherever it lies: second for /cols, first for
        // the others.
        s.samples = 777;
        record_source* src = nullptr;
        record_info info{};
        ASSERT_EQ(record_open(&s, &src, &info, message), RECORD_OK) << message;
        EXPECT_EQ(info.samples, 777) << name;
        std::vector<double> out(777 * 3);
        ASSERT_EQ(record_read(src, 0, 777, out.data(), 777, message), RECORD_OK) << message;
        // Plain equality will do, as the values are whole numbers. All three datasets have x[0] as
        // their first channel.
        for (long long i = 0; i < 777; ++i)
            ASSERT_EQ(out[i], fx.x[0][i]) << name << " " << i;
        // Nothing past the count.
        EXPECT_EQ(record_read(src, 777, 1, out.data(), 1, message), RECORD_BAD_SPEC);
        record_close(src);
        // One more than the dataset holds is a mismatch with the file, whereas 0 is never a valid
        // request. Hence two different statuses.
        s.samples = 1001;
        EXPECT_EQ(record_open(&s, &src, &info, message), RECORD_BAD_SHAPE) << name;
        EXPECT_NE(std::strstr(message, "fewer than the 1001"), nullptr) << message;
        s.samples = 0;
        EXPECT_EQ(record_open(&s, &src, &info, message), RECORD_BAD_SPEC) << name;
    }
    std::remove(fx.path.c_str());
}

TEST(RecordHdf5, DatasetsThatAreNoRecord)
{
    const h5_fixture fx = make_h5(10);
    // Text, compound (complex as MATLAB stores it), three dimensions, empty.
    const hid_t text = H5Tcopy(H5T_C_S1);
    // Each string takes four bytes, three letters and the terminator, which matches the rows of
    // words.
    H5Tset_size(text, 4);
    const char words[3][4] = {"abc", "def", "ghi"};
    const hsize_t three[1] = {3};
    write_dataset(fx.path, "/text", text, text, 1, three, words);
    H5Tclose(text);
    struct complex_pair {
        double real, imag;
    };
    const hid_t cpx = H5Tcreate(H5T_COMPOUND, sizeof(complex_pair));
    // The members are placed by the struct's own offsets, so the same type describes the memory
    // and the file.
    H5Tinsert(cpx, "real", HOFFSET(complex_pair, real), H5T_NATIVE_DOUBLE);
    H5Tinsert(cpx, "imag", HOFFSET(complex_pair, imag), H5T_NATIVE_DOUBLE);
    const complex_pair z[3] = {{1, 2}, {3, 4}, {5, 6}};
    write_dataset(fx.path, "/complex", cpx, cpx, 1, three, z);
    H5Tclose(cpx);
    const hsize_t cube[3] = {2, 2, 2};
    const double eight[8] = {};
    write_dataset(fx.path, "/cube", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 3, cube, eight);
    const hsize_t none[1] = {0};
    // With a dimension of 0 nothing is taken from the array; it is passed just to have a pointer.
    write_dataset(fx.path, "/empty", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, none, eight);
    const std::string raw = temp_path("not_h5.bin");
    write_raw(raw, RECORD_INT16, false, 1, 0, 100);
    const std::string dir = temp_path("h5dir");
    mkdir(dir.c_str(), 0700);

    struct row {
        std::string path;
        const char* dataset;
        int time_dim;
        int status;
        const char* says;
    };
    // /g is the group made on the way to /g/rows16: it exists but is no dataset. A missing name, a
    // wrong kind of content and a bad request each have their own status.
    const row rows[] = {
        {fx.path, "/text", -1, RECORD_BAD_SHAPE, "text"},
        {fx.path, "/complex", -1, RECORD_BAD_SHAPE, "compound"},
        {fx.path, "/cube", -1, RECORD_BAD_SHAPE, "3 dimension"},
        {fx.path, "/empty", -1, RECORD_BAD_SHAPE, "no samples"},
        {fx.path, "/nothing", -1, RECORD_OPEN_FAILED, "no dataset '/nothing'"},
        {fx.path, "/no/such/group", -1, RECORD_OPEN_FAILED, "no dataset"},
        {fx.path, "/g", -1, RECORD_OPEN_FAILED, "not a dataset"},
        {fx.path, "", -1, RECORD_BAD_SPEC, "dataset"},
        {fx.path, "/rows", 2, RECORD_BAD_SPEC, "time dimension"},
        {raw, "/x", -1, RECORD_BAD_SHAPE, "not an HDF5 file"},
        {temp_path("missing.h5"), "/x", -1, RECORD_OPEN_FAILED, "No such file"},
        {dir, "/x", -1, RECORD_OPEN_FAILED, "directory"},
    };
    // The process's HDF5 error handler (Octave's or Python's own, inside
    // them) is not called for the reader's failures and stays installed.
    static int reports = 0;
    const H5E_auto2_t counter = [](hid_t, void*) -> herr_t {
        ++reports;
        return 0;
    };
    H5E_auto2_t before_fn;
    void* before_data;
    // The handler found here is saved first and put back after the loop, so later tests report
    // HDF5 errors as before.
    H5Eget_auto2(H5E_DEFAULT, &before_fn, &before_data);
    H5Eset_auto2(H5E_DEFAULT, counter, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + " " + r.dataset);
        const record_spec where = h5_record(r.path, r.dataset, r.time_dim);
        record_source* src = nullptr;
        char message[RECORD_MESSAGE];
        EXPECT_EQ(record_open(&where, &src, nullptr, message), r.status);
        EXPECT_EQ(src, nullptr);
        EXPECT_NE(std::strstr(message, r.says), nullptr) << message;
    }
    // The rows above make HDF5 calls fail inside the reader, and none of that may reach a handler
    // the surrounding program installed.
    EXPECT_EQ(reports, 0);
    H5E_auto2_t after_fn;
    void* after_data;
    H5Eget_auto2(H5E_DEFAULT, &after_fn, &after_data);
    // Silencing errors for a while is allowed, provided the handler is in place again when
    // record_open returns.
    EXPECT_EQ(after_fn, counter);
    H5Eset_auto2(H5E_DEFAULT, before_fn, before_data);
    record_spec where = h5_record(fx.path, nullptr, -1);
    record_source* src = nullptr;
    char message[RECORD_MESSAGE];
    EXPECT_EQ(record_open(&where, &src, nullptr, message), RECORD_BAD_SPEC);
    std::remove(fx.path.c_str());
    std::remove(raw.c_str());
    rmdir(dir.c_str());
}

}  // namespace

// ---- files that do not hold their record, and files that are no file ----

namespace {

// A FIFO that nobody writes to, or any file whose open would wait, must be
// refused at once; should the reader wait after all, the alarm ends the
// test instead of leaving it hanging.
struct hang_guard {
    // SIGALRM ends the process by default, so a blocked open costs at most a minute.
    hang_guard() { alarm(60); }
    // The destructor also runs when an ASSERT returns early, so a pending alarm cannot strike a
    // later test.
    ~hang_guard() { alarm(0); }
};

TEST(RecordFiles, FifosAndDevicesAreRefusedWithoutWaiting)
{
    // Has to be a named variable: a temporary would be destroyed on this line and cancel the alarm
    // at once.
    hang_guard guard;
    const std::string fifo = temp_path("fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        std::string path;
        const char* says;
    };
    // Opening a FIFO for reading normally waits until someone opens it for writing. /dev/null
    // opens at once, so it tests the refusal by file type on its own.
    const row rows[] = {
        {fifo, "is a FIFO (named pipe), not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
    };
    for (const row& r : rows) {
        for (int kind : {RECORD_RAW, RECORD_HDF5}) {
            SCOPED_TRACE(r.path + (kind == RECORD_RAW ? " raw" : " HDF5"));
            record_spec where = kind == RECORD_RAW ? raw_record(r.path, RECORD_INT16, 0, 1, 0)
                                                   : h5_record(r.path, "/x", -1);
            record_source* src = nullptr;
            char message[RECORD_MESSAGE];
            // The status is that of a bad request, not of a failed open, and it is the same for
            // raw and HDF5 records.
            EXPECT_EQ(record_open(&where, &src, nullptr, message), RECORD_BAD_SPEC);
            EXPECT_EQ(src, nullptr);
            EXPECT_NE(std::strstr(message, r.says), nullptr) << message;
            EXPECT_NE(std::strstr(message, r.path.c_str()), nullptr) << message;
        }
    }
    std::remove(fifo.c_str());
}

// How a fixture's record is stored.
enum storage_kind { CONTIGUOUS_ROWS, CONTIGUOUS_COLS, CHUNKED, DEFLATED, EXTERNAL, COMPACT };

// One line of the layout table. write_stored builds the file from it and read_stored uses the
// channel count to check what comes back.
struct stored_record {
    const char* name;
    storage_kind kind;
    long long n;
    int channels;
    bool time_last;  // dims (C, N), as MATLAB stores a matrix
    int user_block;  // bytes before the HDF5 data, as in a MATLAB file
};

// The external record has one channel because write_stored gives each of its files n / 2 * 8
// bytes. The compact one is short since its data sit in the object header, which holds less than
// 64 KiB; 500 doubles take 4000 bytes.
const stored_record STORED[] = {
    {"contiguous (N, C)", CONTIGUOUS_ROWS, 20000, 2, false, 0},
    {"contiguous (C, N) after a user block", CONTIGUOUS_COLS, 20000, 3, true, 512},
    {"chunked", CHUNKED, 20000, 2, false, 0},
    {"chunked (C, N) after a user block", CHUNKED, 20000, 3, true, 512},
    {"deflated chunks", DEFLATED, 20000, 2, true, 0},
    {"external files", EXTERNAL, 20000, 1, false, 0},
    {"compact", COMPACT, 500, 1, false, 0},
};

// Sample i of channel c: never zero, so that a zero read in its place is
// seen.
double stored_value(long long i, int c) { return 1.0 + (double)i + 1e6 * c; }

struct stored_files {
    // external stays empty except for the external layout. remove_stored relies on that to skip
    // the names.
    std::string h5;
    std::string external[2];
    // Truncating `cut_file` to `cut_size` bytes removes the record from
    // sample `cut_sample` on (of some channel) and keeps what is before.
    std::string cut_file;
    long long cut_size;
    // Reads ending before this sample must still work after the cut, and reads from it on must
    // fail, apart from the compact layout.
    long long cut_sample;
};

// Creates the file for one line of the table and works out where to cut it. Offsets are asked for
// while the dataset is open; truncating is left to the caller, after everything is closed.
stored_files write_stored(const stored_record& r)
{
    stored_files f;
    f.h5 = temp_path("stored.h5");
    const long long n = r.n;
    const int C = r.channels;
    std::vector<double> data((std::size_t)(n * C));
    for (long long i = 0; i < n; ++i) {
        for (int c = 0; c < C; ++c) {
            // Time last puts whole channels one after another, otherwise frames are interleaved.
            // Channels lie a million apart and n is 20000 at most, so a sample from a wrong
            // channel is recognised by its value.
            data[(std::size_t)(r.time_last ? c * n + i : i * C + c)] = stored_value(i, c);
        }
    }
    hsize_t dims[2];
    // With one channel the rank is 1 and only dims[0] is used, so the second entry may stay unset.
    if (C == 1) {
        dims[0] = (hsize_t)n;
    } else if (r.time_last) {
        dims[0] = (hsize_t)C;
        dims[1] = (hsize_t)n;
    } else {
        dims[0] = (hsize_t)n;
        dims[1] = (hsize_t)C;
    }
    const int rank = C == 1 ? 1 : 2;
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    // 20000 samples make 20 chunks. The test that cuts the files counts on chunks of 1000 samples,
    // so the two numbers must change together.
    const hsize_t chunk_time = 1000;
    if (r.kind == CHUNKED || r.kind == DEFLATED) {
        hsize_t chunk[2] = {chunk_time, (hsize_t)C};
        if (r.time_last) {
            chunk[0] = (hsize_t)C;
            chunk[1] = chunk_time;
        }
        H5Pset_chunk(dcpl, rank, chunk);
        if (r.kind == DEFLATED) {
            // Compression works on chunks, so this needs the chunked layout set just above.
            H5Pset_deflate(dcpl, 6);
        }
    } else if (r.kind == COMPACT) {
        H5Pset_layout(dcpl, H5D_COMPACT);
    } else if (r.kind == EXTERNAL) {
        // Half the record in each file, the second after a header of 100
        // bytes; the names are relative, which HDF5 takes from the working
        // directory, so they are given whole here.
        for (int k = 0; k < 2; ++k) {
            f.external[k] = temp_path("stored_ext" + std::to_string(k) + ".bin");
            std::remove(f.external[k].c_str());
            // Each file carries n / 2 * 8 = 80000 bytes. The second part starts at byte 100, so
            // the reader has to honour each file's own offset.
            H5Pset_external(dcpl, f.external[k].c_str(), k == 0 ? 0 : 100,
                            (hsize_t)(n / 2 * 8));
        }
    }
    std::remove(f.h5.c_str());
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    if (r.user_block > 0) {
        H5Pset_userblock(fcpl, (hsize_t)r.user_block);
    }
    const hid_t file = H5Fcreate(f.h5.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    H5Pclose(fcpl);
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t set = H5Dcreate2(file, "/x", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl,
                                 H5P_DEFAULT);
    // EXPECT rather than ASSERT: the function returns a value, and ASSERT can only be used where a
    // plain return is allowed.
    EXPECT_GE(set, 0);
    EXPECT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), 0);
    // Where the second half of the record starts in the file: the cut
    // leaves all but the last byte of sample n / 2 (of the first channel,
    // or of the last when time is the last dimension), or of its chunk.
    f.cut_file = f.h5;
    f.cut_sample = n / 2;
    switch (r.kind) {
    case CONTIGUOUS_ROWS:
        // For 20000 samples of 2 channels this is 160007 bytes into the data: samples 0 to 9999
        // are whole and sample 10000 of channel 0 lacks its last byte.
        f.cut_size = (long long)H5Dget_offset(set) + n / 2 * C * 8 + 7;
        break;
    case CONTIGUOUS_COLS:
        // The earlier channels stay whole. With 3 channels, (2 * 20000 + 10000) * 8 + 7 = 400007
        // bytes remain, which ends inside sample 10000 of the last channel. The user block is not
        // added, as H5Dget_offset already counts it.
        f.cut_size = (long long)H5Dget_offset(set) + ((C - 1) * n + n / 2) * 8 + 7;
        break;
    case CHUNKED:
    case DEFLATED: {
        hsize_t at[2] = {0, 0};
        // Rounds the middle sample down to the start of its chunk, as the chunk is looked up by
        // its first coordinate: 10000 / 1000 * 1000 = 10000.
        at[r.time_last ? 1 : 0] = (hsize_t)(n / 2 / chunk_time * chunk_time);
        unsigned mask;
        haddr_t addr = HADDR_UNDEF;
        hsize_t bytes;
        // bytes is the size as stored, which is smaller for deflated chunks. It has to be asked
        // for, since it cannot be worked out from the dimensions.
        EXPECT_GE(H5Dget_chunk_info_by_coord(set, at, &mask, &addr, &bytes), 0);
        // Chunk addresses count from the end of the user block.
        f.cut_size = r.user_block + (long long)addr + (long long)bytes - 1;
        // A chunk short of one byte is lost as a whole, so the loss starts at the chunk's first
        // sample.
        f.cut_sample = (long long)at[r.time_last ? 1 : 0];
        break;
    }
    case EXTERNAL:
        f.cut_file = f.external[1];
        // Leaves the 100 header bytes and 5000 samples of the second file. Behind the 10000 of the
        // first file, sample 15000 is the first one missing.
        f.cut_size = 100 + n / 4 * 8;
        f.cut_sample = n / 2 + n / 4;
        break;
    case COMPACT:
        f.cut_size = -1;  // set below, from the file's size
        break;
    }
    H5Dclose(set);
    H5Sclose(space);
    H5Fclose(file);
    H5Pclose(dcpl);
    // The size is final only once HDF5 has closed the file and written everything out, hence this
    // comes after the closes.
    if (r.kind == COMPACT) {
        struct stat st;
        EXPECT_EQ(stat(f.h5.c_str(), &st), 0);
        f.cut_size = (long long)st.st_size / 2;
    }
    return f;
}

void remove_stored(const stored_files& f)
{
    std::remove(f.h5.c_str());
    for (const std::string& e : f.external) {
        if (!e.empty()) {
            std::remove(e.c_str());
        }
    }
}

// Reads samples first .. first+count-1; on success they must be the
// record's, bit for bit.
int read_stored(record_source* src, const stored_record& r, long long first, long long count,
                char* message)
{
    // The fill -1 is never a stored value, as those start at 1, so a place left unwritten counts
    // as a wrong sample.
    std::vector<double> out((std::size_t)(count * r.channels), -1.0);
    const int status = record_read(src, first, count, out.data(), count, message);
    if (status == RECORD_OK) {
        for (int c = 0; c < r.channels; ++c) {
            for (long long i = 0; i < count; ++i) {
                if (out[(std::size_t)(c * count + i)] != stored_value(first + i, c)) {
                    ADD_FAILURE() << "channel " << c << " sample " << first + i << " read as "
                                  << out[(std::size_t)(c * count + i)] << ", written as "
                                  << stored_value(first + i, c);
                    // Stops after the first wrong sample of a channel, so one bad read does not
                    // print thousands of lines.
                    break;
                }
            }
        }
    }
    // The status goes back unjudged, because the callers use this for reads that should fail as
    // well.
    return status;
}

// For each layout: read it whole, cut it while it is open, then open it again after the cut. At no
// stage may missing samples come back as numbers.
TEST(RecordHdf5, EveryLayoutCutShortIsAnErrorNeverZeros)
{
    for (const stored_record& r : STORED) {
        SCOPED_TRACE(r.name);
        char message[RECORD_MESSAGE];
        const std::string path = temp_path("stored.h5");  // the record's description points into it
        const record_spec where = h5_record(path, "/x", -1);
        record_source* src = nullptr;
        record_info info{};

        // Whole, the record reads as written.
        stored_files f = write_stored(r);
        ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
        EXPECT_EQ(info.samples, r.n);
        EXPECT_EQ(info.channels, r.channels);
        EXPECT_EQ(read_stored(src, r, 0, r.n, message), RECORD_OK) << message;
        record_close(src);

        // Opened again (HDF5 keeps chunks it read in memory), then cut
        // between two reads: the samples that are gone are a read
        // failure, those before the cut still read.
        ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
        // Reads only the front, 2500 samples in the contiguous layouts, so the part about to be
        // cut has not been asked for through this reader.
        EXPECT_EQ(read_stored(src, r, 0, f.cut_sample / 4, message), RECORD_OK) << message;
        ASSERT_EQ(truncate(f.cut_file.c_str(), (off_t)f.cut_size), 0);
        // The samples just after the cut (the chunk the cut is in), and
        // all up to the end.
        const long long just = r.kind == CHUNKED || r.kind == DEFLATED ? 1000 : 1;
        // The short read lies wholly in the damaged part; the long one runs from there to the
        // record's end.
        for (long long count : {just, r.n - f.cut_sample}) {
            const int late = read_stored(src, r, f.cut_sample, count, message);
            if (r.kind == COMPACT) {
                // The samples are in the dataset's header, read when it
                // was opened: they may still be given, but right.
                EXPECT_TRUE(late == RECORD_OK || late == RECORD_READ_FAILED) << late;
            } else {
                // Checked through the message too: it must name the file that was cut, which for
                // external storage is not the HDF5 file the caller named.
                EXPECT_EQ(late, RECORD_READ_FAILED) << count;
                EXPECT_NE(std::strstr(message, "before the record's end"), nullptr) << message;
                EXPECT_NE(std::strstr(message, f.cut_file.c_str()), nullptr) << message;
            }
        }
        if (r.kind != COMPACT) {
            // The reader must stay usable after its failures. The range ends well before the cut,
            // at half of it.
            EXPECT_EQ(read_stored(src, r, 0, f.cut_sample / 2, message), RECORD_OK) << message;
        }
        record_close(src);

        // Cut before the open: refused at the open.
        src = reinterpret_cast<record_source*>(&info);
        // src holds a stale nonzero pointer going in, so the check after it shows that a refused
        // open clears it.
        EXPECT_EQ(record_open(&where, &src, &info, message), RECORD_BAD_SHAPE);
        EXPECT_EQ(src, nullptr);
        EXPECT_NE(std::strstr(message, "before the record's end"), nullptr) << message;
        EXPECT_NE(std::strstr(message, ("ends at byte " + std::to_string(f.cut_size)).c_str()),
                  nullptr)
            << message;
        // Unless the samples asked for are all before the cut.
        if (r.kind == EXTERNAL) {
            // Here the HDF5 file itself is whole and the cut is in the second external file. 15000
            // samples are exactly those still stored, so the open must measure the need by the
            // count asked for.
            record_spec first = where;
            first.samples = f.cut_sample;
            ASSERT_EQ(record_open(&first, &src, &info, message), RECORD_OK) << message;
            EXPECT_EQ(read_stored(src, r, 0, f.cut_sample, message), RECORD_OK) << message;
            record_close(src);
        }
        remove_stored(f);
    }
}

// Storage that HDF5 gives as its fill value because nothing was written
// there is no record either.
TEST(RecordHdf5, StorageNeverWrittenIsRefused)
{
    const std::string path = temp_path("unwritten.h5");
    std::remove(path.c_str());
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[2] = {3000, 2};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    // A contiguous dataset created and never written.
    const hid_t late = H5Dcreate2(file, "/never", H5T_IEEE_F64LE, space, H5P_DEFAULT,
                                  H5P_DEFAULT, H5P_DEFAULT);
    // Nothing is written before the close. By default HDF5 sets contiguous storage aside only at
    // the first write, so the dataset has a shape but no bytes.
    H5Dclose(late);
    // A chunked one whose first chunk of 1000 samples only was written.
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t chunk[2] = {1000, 2};
    H5Pset_chunk(dcpl, 2, chunk);
    const hid_t part = H5Dcreate2(file, "/part", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl,
                                  H5P_DEFAULT);
    // One chunk's worth: 1000 samples of 2 channels, interleaved, so i / 2 is the sample and i % 2
    // the channel.
    std::vector<double> first(2000);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = stored_value((long long)i / 2, (int)(i % 2));
    }
    const hsize_t origin[2] = {0, 0};
    // The chunk's dimensions serve as the count of the selection as well: 1000 by 2 from the
    // origin, exactly the first chunk.
    H5Sselect_hyperslab(space, H5S_SELECT_SET, origin, nullptr, chunk, nullptr);
    const hid_t mem = H5Screate_simple(2, chunk, nullptr);
    ASSERT_GE(H5Dwrite(part, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, first.data()), 0);
    H5Sclose(mem);
    H5Dclose(part);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);

    char message[RECORD_MESSAGE];
    record_source* src = nullptr;
    record_spec where = h5_record(path, "/never", 0);
    // Refused at the open, although HDF5 itself would hand out fill values for such a dataset
    // without an error.
    EXPECT_EQ(record_open(&where, &src, nullptr, message), RECORD_BAD_SHAPE);
    EXPECT_NE(std::strstr(message, "never written"), nullptr) << message;
    where = h5_record(path, "/part", 0);
    EXPECT_EQ(record_open(&where, &src, nullptr, message), RECORD_BAD_SHAPE);
    // Two of the three chunks are absent; the message is expected to name the samples of the first
    // of them.
    EXPECT_NE(std::strstr(message, "samples 1000 to 1999"), nullptr) << message;
    EXPECT_NE(std::strstr(message, "never written"), nullptr) << message;
    // The samples that were written are a record.
    where.samples = 1000;
    record_info info{};
    ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
    // Only the channel count of this entry matters to read_stored; the other fields are there to
    // complete the struct.
    const stored_record two{"", CHUNKED, 1000, 2, false, 0};
    EXPECT_EQ(read_stored(src, two, 0, 1000, message), RECORD_OK) << message;
    record_close(src);
    std::remove(path.c_str());
}

// A long record in many small chunks: HDF5 1.10 finds a chunk by walking
// its whole index, so the checks must not look chunks up one by one (that
// made reading 32000 chunks take minutes). Whole, it reads as written; with
// a chunk never written it is refused at opening; cut, its reads fail.
TEST(RecordHdf5, ManyChunksAreCheckedWithoutLookingEachUp)
{
    const std::string path = temp_path("many_chunks.h5");
    // In chunks of two samples this makes 10000 chunks, enough for a lookup per chunk to be felt
    // as a long running time.
    const long long n = 20000;
    for (const bool hole : {false, true}) {
        // Both rounds use the same path, so each starts from a new file and a hole cannot be
        // covered by chunks of the round before.
        std::remove(path.c_str());
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims[1] = {(hsize_t)n};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        const hsize_t chunk[1] = {2};
        H5Pset_chunk(dcpl, 1, chunk);
        const hid_t set =
            H5Dcreate2(file, "/x", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        std::vector<double> v((std::size_t)n);
        for (long long i = 0; i < n; ++i)
            v[(std::size_t)i] = stored_value(i, 0);
        // With a hole, samples 100 and 101 (one chunk) are never written.
        const hsize_t start[1] = {0};
        const hsize_t head[1] = {100};
        const hsize_t tail_at[1] = {102};
        const hsize_t tail[1] = {(hsize_t)n - 102};
        if (hole) {
            // Writes samples 0 to 99 and then 102 to 19999. Both borders fall on chunk boundaries,
            // so exactly one chunk stays without storage.
            for (int part = 0; part < 2; ++part) {
                const hsize_t* at = part ? tail_at : start;
                const hsize_t* count = part ? tail : head;
                const hid_t mem = H5Screate_simple(1, count, nullptr);
                // Selects the same range in the file that v.data() + at[0] gives in memory, so
                // each sample keeps its own index.
                H5Sselect_hyperslab(space, H5S_SELECT_SET, at, nullptr, count, nullptr);
                ASSERT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT,
                                   v.data() + at[0]),
                          0);
                H5Sclose(mem);
            }
        } else {
            ASSERT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()),
                      0);
        }
        H5Dclose(set);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(file);

        char message[RECORD_MESSAGE];
        record_source* src = nullptr;
        record_info info{};
        const record_spec where = h5_record(path, "/x", 0);
        if (hole) {
            EXPECT_EQ(record_open(&where, &src, &info, message), RECORD_BAD_SHAPE);
            EXPECT_NE(std::strstr(message, "9999 of its 10000 chunks stored"), nullptr)
                << message;
            // The open was refused and left no reader, so there is nothing to close before the
            // loop ends.
            continue;
        }
        ASSERT_EQ(record_open(&where, &src, &info, message), RECORD_OK) << message;
        std::vector<double> out((std::size_t)n);
        // Twenty reads of 1000 samples, 500 chunks each. Every read runs the reader's checks
        // again, so their cost would add up here.
        for (long long first = 0; first < n; first += 1000) {
            ASSERT_EQ(record_read(src, first, 1000, out.data() + first, 1000, message),
                      RECORD_OK)
                << message;
        }
        EXPECT_EQ(out, v);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Takes eight bytes off the end while the reader is open. Even a read of the first ten
        // samples must then be refused.
        ASSERT_EQ(truncate(path.c_str(), st.st_size - 8), 0);
        EXPECT_EQ(record_read(src, 0, 10, out.data(), 10, message), RECORD_READ_FAILED);
        EXPECT_NE(std::strstr(message, "before the record's end"), nullptr) << message;
        record_close(src);
    }
    std::remove(path.c_str());
}

// A virtual dataset reads a missing source as fill values: refused.
TEST(RecordHdf5, VirtualDatasetsAreRefused)
{
    const std::string source = temp_path("vds_source.h5");
    const std::string path = temp_path("vds.h5");
    std::remove(source.c_str());
    std::remove(path.c_str());
    const hsize_t n[1] = {100};
    std::vector<double> v(100, 2.5);
    // The source exists and is complete, so the refusal below is due to the kind of dataset and
    // not to missing data.
    write_dataset(source, "/s", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, n, v.data());
    const hid_t space = H5Screate_simple(1, n, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    // Maps all 100 elements of /s onto the whole of /v. The new file stores just this mapping and
    // no samples of its own.
    ASSERT_GE(H5Pset_virtual(dcpl, space, source.c_str(), "/s", space), 0);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t set =
        H5Dcreate2(file, "/v", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(set, 0);
    H5Dclose(set);
    H5Fclose(file);
    H5Pclose(dcpl);
    H5Sclose(space);
    const record_spec where = h5_record(path, "/v", -1);
    record_source* src = nullptr;
    char message[RECORD_MESSAGE];
    // Refused at the open, before any read, so a source that disappears later cannot turn into
    // fill values either.
    EXPECT_EQ(record_open(&where, &src, nullptr, message), RECORD_BAD_SHAPE);
    EXPECT_NE(std::strstr(message, "virtual dataset"), nullptr) << message;
    std::remove(source.c_str());
    std::remove(path.c_str());
}

}  // namespace
