// The options' table's check on any value of any option: numbers of every
// kind (NaN, infinities, huge, tiny, whole and not), texts of any bytes and
// the rows' own words in any case, values of no kind, spelled by the row's
// name or a front end's. Besides what the sanitizers catch:
//   - a value is accepted as one within the row's range or words, or refused
//     with one of the two statuses and a message that prints and names the
//     option as the caller spelled it;
//   - a word is accepted in any case, and in the row's spelling only then;
//   - the same value checked twice gives the same outcome and words.
#include "lpsd/lpsd_options.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr const char* target = "fuzz_options";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

double any_double(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeFloatingPoint<double>();
    case 1:
        return static_cast<double>(in.ConsumeIntegralInRange<long long>(-5, 3000000000LL));
    case 2:
        return in.ConsumeFloatingPointInRange(-2.0, 2.0);
    default: {
        const double special[] = {0.0, -0.0, 1.0, 2.0, -1.0, 0.5, 1.0 - 1e-16, NAN, INFINITY,
                                  -INFINITY, 2147483647.0, 2147483648.0, 1e-320};
        return special[in.ConsumeIntegralInRange<int>(0, 12)];
    }
    }
}

int word_count(const lpsd_option_row& r)
{
    int n = 0;
    while (r.words[n])
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int k = in.ConsumeIntegralInRange(0, LPSD_OPTION_COUNT - 1);
    const lpsd_option_row& row = lpsd_option_table()[k];
    const int words = word_count(row);
    lpsd_option_value v = {in.ConsumeIntegralInRange(0, 2), any_double(in), nullptr};
    std::string text;
    if (words > 0 && in.ConsumeBool()) {
        // A word of the row with its letters' case flipped at random.
        text = row.words[in.ConsumeIntegralInRange(0, words - 1)];
        for (char& c : text)
            if (in.ConsumeBool())
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
        text = in.ConsumeRandomLengthString(120);
    }
    v.text = text.c_str();
    const char* spelling = in.ConsumeBool() ? "--front-end-name" : nullptr;

    lpsd_option_setting set;
    char why[600];
    const int st = lpsd_option_check(k, &v, spelling, &set, why, sizeof why);
    lpsd_option_setting again;
    char why_again[600];
    check(lpsd_option_check(k, &v, spelling, &again, why_again, sizeof why_again) == st,
          "a second check differs", k);

    if (st != LPSD_STATUS_OK) {
        check(st == LPSD_STATUS_BAD_KIND || st == LPSD_STATUS_BAD_VALUE, "status", st);
        check(std::strcmp(why, why_again) == 0, "a second refusal differs", k);
        for (const char* c = why; *c; ++c)
            check(*c >= 32 && *c <= 126, "message byte does not print", *c);
        check(std::strstr(why, spelling ? spelling : row.name) != nullptr,
              "refusal does not name the option", k);
        // A row's word, in any case, is never refused as text.
        if (v.type == LPSD_VALUE_TEXT)
            for (int w = 0; w < words; ++w)
                check(!lpsd_same_word(v.text, row.words[w]), "a word refused", k, w);
        return 0;
    }
    if (set.is_word) {
        check(v.type == LPSD_VALUE_TEXT, "a word from no text", k);
        check(set.word >= 0 && set.word < words, "word outside the row", k, set.word);
        check(lpsd_same_word(v.text, row.words[set.word]), "word is not the text's", k);
        return 0;
    }
    if (row.kind == LPSD_KIND_UNIT) {
        check(v.type == LPSD_VALUE_TEXT && set.text == v.text && lpsd_unit_valid(set.text),
              "unit name", k);
        return 0;
    }
    if (row.kind == LPSD_KIND_NAME) {
        check(v.type == LPSD_VALUE_TEXT && set.text == v.text && set.text[0] != '\0',
              "window name", k);
        return 0;
    }
    check(v.type == LPSD_VALUE_NUMBER && set.number == v.number, "number not the value's", k);
    check(std::isfinite(set.number), "accepted number not finite", k);
    if (row.kind == LPSD_KIND_POSITIVE)
        check(set.number > 0, "accepted number not positive", k);
    if (row.kind == LPSD_KIND_LEVEL)
        check(set.number > 0 && set.number < 1, "level outside (0, 1)", k);
    if (row.kind == LPSD_KIND_FRACTION)
        check(lpsd_option_valid_olap(set.number), "overlap outside [0, 1)", k);
    if (row.kind == LPSD_KIND_WHOLE || row.kind == LPSD_KIND_CHOICE)
        check(set.number >= row.lo && set.number <= row.hi &&
                  set.number == std::floor(set.number),
              "whole number outside the row", k);
    if (row.kind == LPSD_KIND_PERCENT)
        check(set.number >= row.lo && set.number <= row.hi, "percentage outside the row", k);
    if (row.kind == LPSD_KIND_CHOICE)
        check(lpsd_option_valid_order(static_cast<int>(set.number)), "order", k);
    return 0;
}
