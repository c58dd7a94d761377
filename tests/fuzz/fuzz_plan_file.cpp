// The plan file reader on arbitrary bytes: the image of a small genuine
// plan, cut, extended or with bytes changed (its check sum made to match
// again or not, so that the reader's comparison with the plan made again
// is reached too), or bytes of no plan at all. Besides what the sanitizers
// catch:
//   - a read either fails with the plan identifier and a printing text,
//     holding nothing, or gives a plan whose image is the input, byte for
//     byte (so no changed image passes for a plan).
#include "lpsd/lpsd_plan_file.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* target = "fuzz_plan_file";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

const char* const windows[] = {"HFT116D", "hanning", "Kaiser", "Flattop", "HFT70"};

// The check sum the format uses, to make a changed image pass it.
void reseal(std::vector<unsigned char>& b)
{
    if (b.size() < 8)
        return;
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i + 8 < b.size(); ++i) {
        h ^= b[i];
        h *= 1099511628211ULL;
    }
    for (int k = 0; k < 8; ++k)
        b[b.size() - 8 + k] = static_cast<unsigned char>(h >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<unsigned char> bytes;
    bool changed = false;
    if (in.ConsumeBool()) {
        lpsd_plan_options o = lpsd_plan_defaults(in.ConsumeIntegralInRange(64, 5000),
                                                 in.ConsumeFloatingPointInRange(0.5, 1e4));
        o.window = windows[in.ConsumeIntegralInRange<int>(0, 4)];
        if (in.ConsumeBool()) {
            o.has_psll = true;
            o.psll = in.ConsumeFloatingPointInRange(30.0, 200.0);
        }
        o.Jdes = in.ConsumeIntegralInRange(2, 40);
        o.olap_rov = in.ConsumeBool();
        lpsd_plan_record p;
        if (lpsd_plan_make(&o, &p, std::calloc, std::free) != LPSD_STATUS_OK)
            return 0;
        bytes.resize(lpsd_plan_image_size(p.J));
        lpsd_plan_image(&p, bytes.data());
        lpsd_plan_release(&p);
        const int edits = in.ConsumeIntegralInRange(0, 3);
        for (int e = 0; e < edits; ++e) {
            // An image cut to nothing takes only appends.
            switch (bytes.empty() ? 2 : in.ConsumeIntegralInRange(0, 2)) {
            case 0: {
                const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
                const unsigned char x = in.ConsumeIntegralInRange<unsigned char>(1, 255);
                bytes[at] ^= x;
                changed = true;
                break;
            }
            case 1:
                bytes.resize(in.ConsumeIntegralInRange<std::size_t>(0, bytes.size()));
                changed = true;
                break;
            default:
                bytes.push_back(in.ConsumeIntegral<unsigned char>());
                changed = true;
                break;
            }
        }
        if (changed && in.ConsumeBool())
            reseal(bytes);
    } else {
        const std::vector<unsigned char> rest = in.ConsumeRemainingBytes<unsigned char>();
        bytes.assign(rest.begin(), rest.end());
    }

    lpsd_plan_record p;
    const int st = lpsd_plan_read(bytes.data(), bytes.size(), &p, fuzz_counted_calloc, fuzz_counted_free);
    if (st != LPSD_STATUS_OK) {
        check(st == LPSD_PLAN_BAD_IMAGE || st == LPSD_STATUS_NO_MEMORY, "unexpected status", st);
        check(fuzz_held == 0, "a failed read holds columns", fuzz_held);
        check(std::strcmp(p.error.id, LPSD_PLAN_ID) == 0 || st == LPSD_STATUS_NO_MEMORY,
              "refusal without the plan identifier");
        check(p.error.text[0] != '\0', "refusal without a text");
        for (const char* c = p.error.text; *c; ++c)
            check(*c >= 32 && *c <= 126, "message byte does not print", *c);
        return 0;
    }
    std::vector<unsigned char> again(lpsd_plan_image_size(p.J));
    lpsd_plan_image(&p, again.data());
    lpsd_plan_release(&p);
    check(fuzz_held == 0, "a released plan holds columns", fuzz_held);
    check(again == bytes, "a plan read is not the image it was read from",
          static_cast<long long>(bytes.size()), static_cast<long long>(again.size()));
    return 0;
}
