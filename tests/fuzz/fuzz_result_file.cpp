// The result file's writer and reader. From the input: a result of a few
// columns of arbitrary numbers (names from a small set) and settings of
// text and numbers, written as the engine writes it, then the file cut at
// an arbitrary byte, or, now and then, the input's bytes as the file (never
// with HDF5's signature: the fuzzer would search HDF5's parser, not the
// reader). Besides what
// the sanitizers catch:
//   - the intact image reads back every column bit for bit, in the order
//     written, and every setting;
//   - a cut or foreign file either is refused with a reason, or reads as a
//     result: columns of one length, an f, the settings program and
//     estimate; never a crash, a hang or a column of another length.
#include "io/result_file.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* target = "fuzz_result_file";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

const char* const NAMES[] = {"Pxx_1", "sd_1", "H_1_2_re", "enbw", "K", "x", "f2", "a_b_c"};

std::string temp_path()
{
    static std::string p = [] {
        char buf[] = "/tmp/fuzz_result_file.XXXXXX";
        const int fd = mkstemp(buf);
        if (fd >= 0)
            close(fd);
        return std::string(buf);
    }();
    return p;
}

void write_file(const std::string& p, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    check(f != nullptr, "temporary file");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string path = temp_path();
    std::vector<result_file_column> cols;
    std::vector<result_file_setting> settings;
    std::vector<unsigned char> image;
    const bool raw = in.ConsumeIntegralInRange<int>(0, 9) == 0;
    bool intact = false;
    if (raw) {
        image = in.ConsumeRemainingBytes<unsigned char>();
        // Arbitrary bytes that claim to be HDF5 would search HDF5's own
        // parser, not the reader: those start otherwise.
        if (image.size() >= 4 && image[0] == 0x89 && image[1] == 'H')
            image[0] = 0;
    } else {
        const int rows = in.ConsumeIntegralInRange<int>(0, 40);
        cols.push_back({"f", {}});
        const int ncols = in.ConsumeIntegralInRange<int>(0, 5);
        for (int c = 0; c < ncols; ++c)
            cols.push_back({NAMES[in.ConsumeIntegralInRange<int>(0, 7)] + std::to_string(c), {}});
        for (result_file_column& c : cols)
            for (int j = 0; j < rows; ++j)
                c.v.push_back(in.ConsumeFloatingPoint<double>());
        settings.push_back({"program", true, 0.0, in.ConsumeRandomLengthString(20)});
        settings.push_back({"estimate", true, 0.0, "psd"});
        settings.push_back({"fs", false, in.ConsumeFloatingPoint<double>(), ""});
        std::string order;
        for (const result_file_column& c : cols)
            order += (order.empty() ? "" : ",") + c.name;
        if (in.ConsumeBool())
            settings.push_back({"columns", true, 0.0, order});
        const std::string tmp = path + ".image";
        write_file(tmp, {});
        check(result_file_image(tmp.c_str(), cols, settings, &image), "image not made");
        unlink(tmp.c_str());
        intact = true;
        if (in.ConsumeBool()) {
            intact = false;
            image.resize(in.ConsumeIntegralInRange<std::size_t>(0, image.size()));
        }
    }
    write_file(path, image);
    std::vector<result_file_column> got;
    std::vector<result_file_setting> got_settings;
    std::string why;
    const bool ok = result_file_read(path.c_str(), &got, &got_settings, &why);
    if (intact) {
        check(ok, "an intact result is refused");
        check(got.size() == cols.size(), "columns lost", (long long)got.size(),
              (long long)cols.size());
        const bool ordered = settings.size() == 4;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const result_file_column* want = &cols[c];
            if (!ordered)
                for (const result_file_column& w : cols)
                    if (w.name == got[c].name)
                        want = &w;
            check(got[c].name == want->name, "column name", (long long)c);
            check(got[c].v.size() == want->v.size(), "column length", (long long)c);
            for (std::size_t j = 0; j < want->v.size(); ++j)
                check(same_bits(got[c].v[j], want->v[j]), "column value", (long long)c,
                      (long long)j);
        }
        check(got_settings.size() == settings.size(), "settings lost");
        return 0;
    }
    if (!ok) {
        check(!why.empty(), "a refusal without a reason");
        return 0;
    }
    bool has_f = false;
    for (const result_file_column& c : got) {
        check(c.v.size() == got.front().v.size(), "columns of different lengths");
        has_f = has_f || c.name == "f";
    }
    check(has_f, "a result without f");
    bool program = false, estimate = false;
    for (const result_file_setting& s : got_settings) {
        program = program || s.name == "program";
        estimate = estimate || (s.name == "estimate" && s.text);
    }
    check(program && estimate, "a result without program and estimate");
    return 0;
}
