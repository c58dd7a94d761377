// The raw record reader against a plain pread of the same bytes from the
// page cache: what the byte swap and the conversion to doubles cost on top
// of the copy out of the cache. Files of 2^24 frames, written once.
#include "io/record_source.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr long long FRAMES = 1LL << 24;
constexpr long long PIECE = 1LL << 20;  // samples per channel per read

struct layout {
    const char* name;
    int type;
    int bytes;
    int big_endian;
    int channels;
};

constexpr layout LAYOUTS[] = {
    {"int16_be_2ch", RECORD_INT16, 2, 1, 2},
    {"int32_le_1ch", RECORD_INT32, 4, 0, 1},
    {"float32_le_1ch", RECORD_FLOAT32, 4, 0, 1},
    {"float64_be_3ch", RECORD_FLOAT64, 8, 1, 3},
};

std::vector<std::string> files;

void remove_files()
{
    for (const std::string& f : files)
        std::remove(f.c_str());
}

// The file of layout k, written on first use, filled with a byte pattern
// (any bytes are samples; NaNs among the floats cost the conversion
// nothing extra).
const std::string& file_of(int k)
{
    static std::vector<std::string> made(sizeof LAYOUTS / sizeof LAYOUTS[0]);
    if (made[k].empty()) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp ? tmp : "/tmp") + "/kovrel_io_bench_" +
                                 std::to_string(getpid()) + "_" + LAYOUTS[k].name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<unsigned char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = (unsigned char)(i * 2654435761u >> 13);
        const long long bytes = FRAMES * LAYOUTS[k].bytes * LAYOUTS[k].channels;
        for (long long done = 0; done < bytes; done += (long long)block.size())
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        if (files.empty())
            std::atexit(remove_files);
        files.push_back(path);
        made[k] = path;
    }
    return made[k];
}

void BM_pread_bytes(benchmark::State& state)
{
    const layout& l = LAYOUTS[state.range(0)];
    const std::string& path = file_of((int)state.range(0));
    const long long frame = (long long)l.bytes * l.channels;
    std::vector<unsigned char> buf((std::size_t)(PIECE * frame));
    const int fd = open(path.c_str(), O_RDONLY);
    for (auto _ : state) {
        for (long long at = 0; at < FRAMES; at += PIECE) {
            const ssize_t got = pread(fd, buf.data(), buf.size(), (off_t)(at * frame));
            benchmark::DoNotOptimize(got);
        }
        benchmark::ClobberMemory();
    }
    close(fd);
    state.SetLabel(l.name);
    state.SetBytesProcessed(state.iterations() * FRAMES * frame);
}

void BM_record_read(benchmark::State& state)
{
    const layout& l = LAYOUTS[state.range(0)];
    const std::string& path = file_of((int)state.range(0));
    record_spec where{};
    where.kind = RECORD_RAW;
    where.path = path.c_str();
    where.type = l.type;
    where.big_endian = l.big_endian;
    where.channels = l.channels;
    where.samples = -1;
    record_source* src = nullptr;
    record_info info{};
    char message[RECORD_MESSAGE];
    if (record_open(&where, &src, &info, message) != RECORD_OK) {
        state.SkipWithError(message);
        return;
    }
    std::vector<double> out((std::size_t)(PIECE * l.channels));
    for (auto _ : state) {
        for (long long at = 0; at < FRAMES; at += PIECE) {
            const int st = record_read(src, at, PIECE, out.data(), PIECE, message);
            benchmark::DoNotOptimize(st);
        }
        benchmark::ClobberMemory();
    }
    record_close(src);
    state.SetLabel(l.name);
    state.SetBytesProcessed(state.iterations() * FRAMES * l.bytes * l.channels);
    state.SetItemsProcessed(state.iterations() * FRAMES * l.channels);
}

}  // namespace

BENCHMARK(BM_pread_bytes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_read)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
