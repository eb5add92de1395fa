// SPDX-License-Identifier: GPL-3.0-or-later
// Number and range entry, from command-line texts or typed at the prompts.
// Whatever the input, an accepted value lies within the field's limits (an
// accepted range is ordered), and a command-line text that the C library
// reads whole as a number within the limits is taken, as that number.
#include "fuzz_session.h"

#include "parisp.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The C library's reading of a whole text, when it fits the limits.
bool library_value(const std::string& text, int radix, long min, long max, long* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    *value = strtol(text.c_str(), &end, radix);
    return errno == 0 && *end == '\0' && *value >= min && *value <= max;
}

} // namespace

// Bytes 0 to 4: bit 0 the radix (0 or 16), bit 1 a range or a single value,
// bit 2 texts or typed lines; the limits, two 16-bit numbers. Then the texts
// (start and end, cut at a NUL) or the typed lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 4096)
        return 0;
    const int16_t radix = data[0] & 1 ? 16 : 0;
    const bool range = data[0] & 2;
    const bool typed = data[0] & 4;
    uint16_t min = static_cast<uint16_t>(data[1] | data[2] << 8);
    uint16_t max = static_cast<uint16_t>(data[3] | data[4] << 8);
    if (min > max)
        std::swap(min, max);
    std::vector<std::string> texts = fuzz_split(data + 5, size - 5);
    texts.resize(2);
    if (typed)
        fuzz_feed_stdin(data + 5, size - 5);
    else
        fuzz_feed_stdin(nullptr, 0);

    uint32_t start = 0, end = 0;
    int taken = 0;
    fuzz_run([&] {
        auto session = std::make_unique<isp_session>(); // its image is large for the stack
        taken = get_mem_range(*session, "", typed ? nullptr : texts[0].c_str(),
                              typed ? nullptr : texts[1].c_str(), radix, min, max, &start,
                              range ? &end : nullptr);
    });
    if (taken && (start < min || start > max))
        fuzz_fail("a value outside the limits was taken");
    if (taken && range && (end < start || end > max))
        fuzz_fail("a range that is not ordered within the limits was taken");
    if (typed)
        return 0;
    long value = 0;
    if (library_value(texts[0], radix, min, max, &value)) {
        long end_value = 0;
        bool end_fits = !range || library_value(texts[1], 0, value, max, &end_value);
        if (end_fits && !taken)
            fuzz_fail("a number within the limits was refused");
        if (end_fits && (start != value || (range && end != end_value)))
            fuzz_fail("a number was taken as another");
    }
    return 0;
}
