/*
 * Decodes in one forward pass, appending to the caller's vector without clearing it. Each turn of
 * the loop classifies one lead byte, gathers the continuation bytes it calls for, and pushes
 * exactly one value: the code point or the replacement.
 */
#include "utf8.hpp"

#include <cstdint>

namespace glyphcast {

void decode_utf8(const char *text, size_t length, std::vector<char32_t> &out) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    size_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int needed = 0;
        char32_t code = 0;
        // The first continuation byte's range rules out overlongs, surrogates
        // and values above U+10FFFF.
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        // C0 and C1 could only encode values below 0x80, so they fall to the last branch together
        // with stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t next = i + 1;
        int taken = 0;
        while (taken < needed && next < length) {
            const uint8_t byte = bytes[next];
            if (byte < low || byte > high) {
                break;
            }
            code = (code << 6) | (byte & 0x3F);
            // The narrowed range holds for the first continuation byte only.
            low = 0x80;
            high = 0xBF;
            ++next;
            ++taken;
        }
        out.push_back(taken == needed ? code : kReplacement);
        // The byte that broke a sequence is not consumed but read again as a lead: E2 82 41 gives
        // U+FFFD, then 'A'.
        i = next;
    }
}

}  // namespace glyphcast
