// The raw record reader on arbitrary files and options: sample type, byte
// order (also out of range), channels, header offset, sample count, then
// reads of arbitrary ranges and strides. Besides what the sanitizers catch:
//   - an open either fails with a message and no source, or tells a record
//     that fits in the file: offset + samples x frame <= size;
//   - every read inside the record gives what a byte-by-byte decoding of
//     the file gives, and writes nothing beyond its count in any channel;
//   - a read outside the record, or with a stride below its count, is
//     refused with a message and writes nothing.
// HDF5 files are left out: the fuzzer would search HDF5's own parser, not
// the reader.
#include "io/record_source.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* target = "fuzz_record";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

const int BYTES[] = {2, 4, 4, 8};

// Sample i of channel c, decoded from the file's bytes one at a time.
double decode(const std::vector<std::uint8_t>& file, long long offset, int type, bool big,
              int channels, long long i, int c)
{
    const int n = BYTES[type];
    const long long at = offset + (i * channels + c) * n;
    std::uint64_t u = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint64_t byte = file[at + k];
        u |= byte << (8 * (big ? n - 1 - k : k));
    }
    switch (type) {
    case RECORD_INT16:
        return (double)(std::int16_t)(std::uint16_t)u;
    case RECORD_INT32:
        return (double)(std::int32_t)(std::uint32_t)u;
    case RECORD_FLOAT32: {
        const std::uint32_t w = (std::uint32_t)u;
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    default:
        return double_from_bits(u);
    }
}

const std::string& file_path()
{
    static const std::string path = "/tmp/kovrel_fuzz_record_" + std::to_string(getpid()) + ".bin";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    record_spec where{};
    where.kind = RECORD_RAW;
    where.type = in.ConsumeIntegralInRange(-1, 4);
    where.big_endian = in.ConsumeIntegralInRange(-1, 2);
    where.channels = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 9)
                                     : in.ConsumeIntegral<int>();
    where.offset = in.ConsumeBool() ? in.ConsumeIntegralInRange<long long>(-2, 64)
                                   : in.ConsumeIntegral<long long>();
    where.samples = in.ConsumeBool() ? -1
                   : in.ConsumeBool() ? in.ConsumeIntegralInRange<long long>(-3, 600)
                                      : in.ConsumeIntegral<long long>();
    const int reads = in.ConsumeIntegralInRange(0, 6);
    std::vector<std::uint8_t> file =
        in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 3000));
    const std::string& path = file_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write the fuzz file");
    if (!file.empty())
        std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    where.path = path.c_str();

    record_source* src = nullptr;
    record_info info{-7, -7};
    char message[RECORD_MESSAGE];
    const int st = record_open(&where, &src, &info, message);
    if (st != RECORD_OK) {
        check(src == nullptr, "a failed open left a source");
        check(st < 0 && message[0] != '\0', "a failed open without a message", st);
        return 0;
    }
    check(where.type >= 0 && where.type <= 3 && where.channels >= 1 && where.offset >= 0,
          "an open took an option out of range", where.type, where.channels);
    check(info.channels == where.channels, "channels changed", info.channels, where.channels);
    const long long frame = (long long)BYTES[where.type] * where.channels;
    check(info.samples >= 1 && where.offset + info.samples * frame <= (long long)file.size(),
          "the record does not fit in the file", info.samples, (long long)file.size());
    check(where.samples < 0 || info.samples == where.samples, "the sample count was not kept",
          info.samples, where.samples);
    int rank = -1, time_dim = -1;
    record_layout(src, &rank, &time_dim);
    check(rank == 2 && time_dim == 0, "a raw record's frames are not its rows", rank, time_dim);
    const int C = info.channels;
    const bool big = where.big_endian == 1;
    for (int r = 0; r < reads; ++r) {
        const long long first = in.ConsumeIntegralInRange<long long>(-2, info.samples + 2);
        const long long count = in.ConsumeIntegralInRange<long long>(-2, info.samples + 2);
        const long long ld = count + in.ConsumeIntegralInRange<long long>(-1, 3);
        const bool inside = first >= 0 && count >= 0 && first + count <= info.samples;
        const long long room = (ld > 0 ? ld : 1) * C + 4;
        std::vector<double> out((std::size_t)room, 12345.0);
        message[0] = '\0';
        const int rs = record_read(src, first, count, out.data(), ld, message);
        if (!inside || (count > 0 && ld < count)) {
            check(rs == RECORD_BAD_SPEC && message[0] != '\0', "a bad read was not refused",
                  first, count);
            for (double v : out)
                check(v == 12345.0, "a refused read wrote", first, count);
            continue;
        }
        check(rs == RECORD_OK, "a read inside the record failed", first, count);
        for (int c = 0; c < C; ++c) {
            for (long long i = 0; i < ld; ++i) {
                const double got = out[(std::size_t)(c * ld + i)];
                if (i < count)
                    check(same_bits(got,
                                    decode(file, where.offset, where.type, big, C, first + i, c)),
                          "a sample differs from its bytes", first + i, c);
                else
                    check(got == 12345.0, "a read wrote beyond its count", i, c);
            }
        }
    }
    record_close(src);
    return 0;
}
