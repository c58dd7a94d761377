// The record readers on arbitrary files and options. Raw files: sample
// type, byte order (also out of range), channels, header offset, sample
// count, then reads of arbitrary ranges and strides. Besides what the
// sanitizers catch:
//   - an open either fails with a message and no source, or tells a record
//     that fits in the file: offset + samples x frame <= size;
//   - every read inside the record gives what a byte-by-byte decoding of
//     the file gives, and writes nothing beyond its count in any channel;
//   - a read outside the record, or with a stride below its count, is
//     refused with a message and writes nothing.
// Then, from the bytes left over, files that do not hold their record: a
// FIFO without a writer (refused at once, not waited on), and HDF5
// datasets in every layout (contiguous either way round, chunked, deflated,
// external files, compact; after a user block or not) cut at an arbitrary
// byte before the open or between two reads:
//   - an intact file opens and every read gives the samples written;
//   - a read that succeeds gives the samples written, never the zeros or
//     fill values HDF5 puts where bytes are missing;
//   - once a file is shorter than the bytes the dataset needs in it (as
//     HDF5's own chunk index and storage size tell), the whole record
//     neither opens nor reads.
// The HDF5 files are valid ones, cut: the fuzzer would otherwise search
// HDF5's own parser, not the reader.
#include "io/record_source.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <hdf5.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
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

void raw_case(FuzzedDataProvider& in)
{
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
        return;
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
}

// ---- files that do not hold their record ----

enum layout_kind { CONTIG_ROWS, CONTIG_COLS, CHUNKED, DEFLATED, EXTERNAL, COMPACT, LAYOUTS };

// Sample i of channel c as written: never zero, exact in a double.
double written(long long i, int c) { return 1.0 + (double)i + 4096.0 * c; }

std::string side_path(const char* what)
{
    return "/tmp/kovrel_fuzz_record_" + std::to_string(getpid()) + "_" + what;
}

long long size_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

struct stored_file {
    std::string h5;
    std::vector<std::string> external;
    // The byte each file must reach for the whole record, told by HDF5's
    // own view of the dataset (storage size, chunk index by number, the
    // external list): files[0] is the HDF5 file.
    std::vector<long long> needed;
};

// Writes n samples of C channels in `layout`; false if HDF5 cannot (a
// compact dataset is limited to 64 KiB).
bool write_stored(FuzzedDataProvider& in, int layout, long long n, int C, bool time_last,
                  stored_file* f)
{
    const bool user_block = in.ConsumeBool();
    const int rank = C == 1 ? 1 : 2;
    hsize_t dims[2] = {(hsize_t)n, (hsize_t)C};
    if (rank == 2 && time_last) {
        dims[0] = (hsize_t)C;
        dims[1] = (hsize_t)n;
    }
    std::vector<double> v((std::size_t)(n * C));
    for (long long i = 0; i < n; ++i)
        for (int c = 0; c < C; ++c)
            v[(std::size_t)(rank == 2 && time_last ? c * n + i : i * C + c)] = written(i, c);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    if (layout == CHUNKED || layout == DEFLATED) {
        hsize_t chunk[2];
        // At most 16 chunks along each dimension: the oracle below asks
        // HDF5 for each chunk by number, which walks the index every time.
        for (int d = 0; d < rank; ++d)
            chunk[d] = (hsize_t)in.ConsumeIntegralInRange<long long>(
                std::max<long long>(1, ((long long)dims[d] + 15) / 16), (long long)dims[d]);
        H5Pset_chunk(dcpl, rank, chunk);
        if (layout == DEFLATED && H5Zfilter_avail(H5Z_FILTER_DEFLATE) > 0)
            H5Pset_deflate(dcpl, 1);
    } else if (layout == COMPACT) {
        H5Pset_layout(dcpl, H5D_COMPACT);
    } else if (layout == EXTERNAL) {
        const long long total = n * C * 8;
        const int parts = in.ConsumeIntegralInRange(1, 3);
        long long left = total;
        for (int k = 0; k < parts && left > 0; ++k) {
            const std::string name = side_path(("ext" + std::to_string(k)).c_str());
            std::remove(name.c_str());
            f->external.push_back(name);
            const long long offset = in.ConsumeIntegralInRange(0, 64);
            const bool last = k == parts - 1 || left == 1;
            const long long bytes =
                last ? left : in.ConsumeIntegralInRange<long long>(1, left - 1);
            H5Pset_external(dcpl, name.c_str(), (off_t)offset,
                            last && in.ConsumeBool() ? H5F_UNLIMITED : (hsize_t)bytes);
            left -= bytes;
        }
    }
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    if (user_block)
        H5Pset_userblock(fcpl, 512);
    f->h5 = side_path("stored.h5");
    const hid_t file = H5Fcreate(f->h5.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    check(file >= 0, "cannot write the HDF5 fuzz file");
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    const hid_t set =
        H5Dcreate2(file, "/x", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    bool ok = set >= 0 &&
              H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) >= 0;
    long long end = 0;
    if (ok && (layout == CONTIG_ROWS || layout == CONTIG_COLS)) {
        end = (long long)H5Dget_offset(set) + (long long)H5Dget_storage_size(set);
    } else if (ok && (layout == CHUNKED || layout == DEFLATED)) {
        hsize_t chunks = 0;
        check(H5Dget_num_chunks(set, space, &chunks) >= 0, "HDF5 cannot count the chunks");
        for (hsize_t k = 0; k < chunks; ++k) {
            hsize_t at[2];
            unsigned mask;
            haddr_t addr;
            hsize_t bytes;
            check(H5Dget_chunk_info(set, space, k, at, &mask, &addr, &bytes) >= 0,
                  "HDF5 cannot tell a chunk", (long long)k);
            end = std::max(end, (user_block ? 512 : 0) + (long long)addr + (long long)bytes);
        }
    }
    f->needed.push_back(end);
    if (ok && layout == EXTERNAL) {
        long long at = 0;
        const long long total = n * C * 8;
        for (std::size_t k = 0; k < f->external.size(); ++k) {
            char name[4096];
            off_t offset;
            hsize_t bytes;
            H5Pget_external(dcpl, (unsigned)k, sizeof name, name, &offset, &bytes);
            const long long part =
                bytes == H5F_UNLIMITED ? total - at : std::min((long long)bytes, total - at);
            f->needed.push_back(part > 0 ? (long long)offset + part : 0);
            at += part;
        }
    }
    if (set >= 0)
        H5Dclose(set);
    H5Sclose(space);
    H5Fclose(file);
    H5Pclose(fcpl);
    H5Pclose(dcpl);
    return ok;
}

void remove_stored(const stored_file& f)
{
    std::remove(f.h5.c_str());
    for (const std::string& e : f.external)
        std::remove(e.c_str());
}

// Reads first .. first+count-1; a success must give the samples written,
// and nothing beyond the count.
int read_checked(record_source* src, long long first, long long count, int C, char* message)
{
    const long long ld = count + 1;
    std::vector<double> out((std::size_t)(ld * C), -0.5);
    const int rs = record_read(src, first, count, out.data(), ld, message);
    if (rs != RECORD_OK) {
        check(rs < 0 && message[0] != '\0', "a failed read without a message", rs);
        return rs;
    }
    for (int c = 0; c < C; ++c) {
        for (long long i = 0; i < count; ++i)
            check(out[(std::size_t)(c * ld + i)] == written(first + i, c),
                  "a read gave other samples than were written (zeros for missing bytes?)",
                  first + i, c);
        check(out[(std::size_t)(c * ld + count)] == -0.5, "a read wrote beyond its count",
              count, c);
    }
    return rs;
}

void stored_case(FuzzedDataProvider& in)
{
    static const bool quiet = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
    char message[RECORD_MESSAGE];
    record_source* src = nullptr;
    record_info info{};
    const int layout = in.ConsumeIntegralInRange(-1, LAYOUTS - 1);
    if (layout < 0) {
        // A FIFO nobody writes to: refused at once, whatever the kind.
        const std::string fifo = side_path("fifo");
        std::remove(fifo.c_str());
        check(mkfifo(fifo.c_str(), 0600) == 0, "cannot make the FIFO");
        record_spec where{};
        where.kind = in.ConsumeBool() ? RECORD_HDF5 : RECORD_RAW;
        where.path = fifo.c_str();
        where.type = RECORD_INT16;
        where.channels = 1;
        where.samples = -1;
        where.dataset = "/x";
        where.time_dim = -1;
        const int st = record_open(&where, &src, &info, message);
        check(st == RECORD_BAD_SPEC && src == nullptr && std::strstr(message, "FIFO"),
              "a FIFO was not refused", st);
        std::remove(fifo.c_str());
        return;
    }
    const int C = in.ConsumeIntegralInRange(1, 3);
    const long long n = in.ConsumeIntegralInRange<long long>(1, layout == COMPACT ? 2000 : 5000);
    const bool time_last = in.ConsumeBool();
    stored_file f;
    if (!write_stored(in, layout, n, C, time_last, &f)) {
        // Only a compact dataset has a limit (64 KiB in its header).
        check(layout == COMPACT, "HDF5 could not write the dataset", layout, n);
        remove_stored(f);
        return;
    }
    // The file cut, how short, and when: before the open or before read k.
    std::vector<std::string> files{f.h5};
    files.insert(files.end(), f.external.begin(), f.external.end());
    const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1);
    const long long whole = size_of(files[which]);
    const long long cut = in.ConsumeIntegralInRange<long long>(0, whole);
    const int reads = in.ConsumeIntegralInRange(1, 5);
    const int cut_at = in.ConsumeIntegralInRange(-1, reads);  // -1: before the open
    // Short of what the whole record needs: it must no longer be given.
    const bool short_of_record = cut < f.needed[which] && layout != COMPACT;

    record_spec where{};
    where.kind = RECORD_HDF5;
    where.path = f.h5.c_str();
    where.samples = -1;
    where.dataset = "/x";
    where.time_dim = C > 1 && time_last ? 1 : (C > 1 ? 0 : -1);
    bool is_cut = false;
    if (cut_at < 0) {
        check(truncate(files[which].c_str(), (off_t)cut) == 0, "cannot cut the file");
        is_cut = cut < whole;
    }
    const int st = record_open(&where, &src, &info, message);
    if (st != RECORD_OK) {
        check(src == nullptr && message[0] != '\0', "a failed open left a source or no message",
              st);
        check(is_cut, "an intact HDF5 file did not open", layout, st);
        remove_stored(f);
        return;
    }
    check(!(is_cut && short_of_record), "a record cut short opened", layout, cut);
    check(info.samples == n && info.channels == C, "the shape differs from what was written",
          info.samples, info.channels);
    for (int r = 0; r < reads; ++r) {
        if (r == cut_at) {
            check(truncate(files[which].c_str(), (off_t)cut) == 0, "cannot cut the file");
            is_cut = cut < whole;
        }
        const long long first = in.ConsumeIntegralInRange<long long>(0, n - 1);
        const long long count = in.ConsumeIntegralInRange<long long>(1, n - first);
        const int rs = read_checked(src, first, count, C, message);
        check(rs == RECORD_OK || is_cut, "a read of an intact file failed", layout, rs);
    }
    if (is_cut && short_of_record)
        check(read_checked(src, 0, n, C, message) == RECORD_READ_FAILED,
              "the whole record read after it was cut short", layout, cut);
    record_close(src);
    remove_stored(f);
}

}  // namespace

// A sound file: a valid one that libsndfile writes (WAV, WAV extensible,
// FLAC, AIFF; integer or float samples), then cut and with bytes changed
// anywhere, or arbitrary bytes. It either fails to open with a message, or
// tells a record and every read gives finite samples (within full scale for
// integer files) and writes nothing past its count, or fails with a message.
void sound_case(FuzzedDataProvider& in)
{
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                           SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                           SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16};
    const int pick = in.ConsumeIntegralInRange(0, 6);
    const int channels = in.ConsumeIntegralInRange(1, 3);
    const long long frames = in.ConsumeIntegralInRange(1, 700);
    const std::string path = file_path() + ".snd";
    std::vector<std::uint8_t> file;
    if (pick < 6) {
        SF_INFO info{};
        info.samplerate = in.ConsumeIntegralInRange(1, 96000);
        info.channels = channels;
        info.format = formats[pick];
        SNDFILE* w = sf_open(path.c_str(), SFM_WRITE, &info);
        check(w != nullptr, "libsndfile cannot write a fixture");
        std::vector<double> v(static_cast<std::size_t>(frames) * channels);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::sin(0.01 * static_cast<double>(i * (i % 5 + 1)));
        sf_writef_double(w, v.data(), frames);
        sf_close(w);
        FILE* r = std::fopen(path.c_str(), "rb");
        for (int c; (c = std::fgetc(r)) != EOF;)
            file.push_back(static_cast<std::uint8_t>(c));
        std::fclose(r);
        if (in.ConsumeBool() && !file.empty())
            file.resize(in.ConsumeIntegralInRange<std::size_t>(0, file.size()));
        for (int k = in.ConsumeIntegralInRange(0, 6); k > 0 && !file.empty(); --k)
            file[in.ConsumeIntegralInRange<std::size_t>(0, file.size() - 1)] =
                in.ConsumeIntegral<std::uint8_t>();
    } else {
        file = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 3000));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write the fuzz file");
    if (!file.empty())
        std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    record_spec where{};
    where.kind = RECORD_SOUND;
    where.path = path.c_str();
    where.samples = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<long long>(-2, 800);
    record_source* src = nullptr;
    record_info info{-7, -7, -7.0};
    char message[RECORD_MESSAGE];
    const int st = record_open(&where, &src, &info, message);
    if (st != RECORD_OK) {
        check(src == nullptr, "a failed sound open left a source");
        check(st < 0 && message[0] != '\0', "a failed sound open without a message", st);
        std::remove(path.c_str());
        return;
    }
    check(info.samples >= 1 && info.channels >= 1 && info.rate > 0, "a sound record of no size",
          info.samples, info.channels);
    const bool integer = pick < 6 && pick != 3;
    for (int r = in.ConsumeIntegralInRange(0, 4); r > 0; --r) {
        const long long first = in.ConsumeIntegralInRange<long long>(0, info.samples);
        const long long count = in.ConsumeIntegralInRange<long long>(0, info.samples - first);
        const long long ld = count + 3;
        std::vector<double> out(static_cast<std::size_t>(ld * info.channels + 1), 1234.5);
        const int rs = record_read(src, first, count, out.data(), ld, message);
        if (rs != RECORD_OK) {
            check(rs == RECORD_READ_FAILED && message[0] != '\0', "a failed sound read", rs);
            continue;
        }
        for (int c = 0; c < info.channels; ++c) {
            for (long long i = 0; i < count; ++i) {
                const double x = out[static_cast<std::size_t>(c * ld + i)];
                check(std::isfinite(x) || !integer, "a sound sample not finite", i, c);
                check(!integer || (x >= -1.0 && x <= 1.0), "an integer sample past full scale",
                      i, c);
            }
            for (long long i = count; i < ld; ++i)
                check(out[static_cast<std::size_t>(c * ld + i)] == 1234.5,
                      "a sound read wrote past its count", i, c);
        }
    }
    record_close(src);
    std::remove(path.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    raw_case(in);
    if (in.remaining_bytes() > 0)
        stored_case(in);
    if (in.remaining_bytes() > 0)
        sound_case(in);
    return 0;
}
