/*
 * Makes bytes of unknown content and a few plain values fit to show. A fixed-size field can be cut
 * to a string, and that string given to one of two filters: one replaces what is not UTF-8, the
 * other escapes it together with control characters. Both filters walk the string with the same
 * decoder, so they agree on which sequences are valid. Nothing here keeps state between calls.
 */
#include "shown_text.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "zanthe.h"

namespace zanthectl {

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when
// none starts there; `code` receives the code point.
size_t sequence_length(const unsigned char *p, size_t left, uint32_t *code) {
    const unsigned char lead = p[0];
    size_t length;
    uint32_t value;
    uint32_t lowest;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // string never reads past it.
    if (length > left) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 =
        // 0xE9.
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are no text.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code = value;
    return length;
}

}  // namespace

std::string bounded(const char *field, size_t size) {
    const void *end = std::memchr(field, '\0', size);
    // A field filled to its last byte has no terminator, so its full size is the length.
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - field) : size;
    return std::string(field, length);
}

std::string valid_utf8(const std::string &bytes) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        uint32_t code = 0;
        const size_t length = sequence_length(p + i, bytes.size() - i, &code);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so decoding resumes at the next: a truncated E2 82 gives
            // two replacement characters.
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

std::string printable(const std::string &bytes, size_t max_chars) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    size_t chars = 0;
    while (i < bytes.size()) {
        // Tested only while bytes remain: with a limit of 3, "abc" stays whole and "abcd" becomes
        // "abc...".
        if (chars == max_chars) {
            out += "...";
            break;
        }
        uint32_t code = 0;
        const size_t length = sequence_length(p + i, bytes.size() - i, &code);
        if (length == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            // A C1 control is escaped byte by byte like anything unprintable.
            const size_t take = length == 0 ? 1 : length;
            for (size_t k = 0; k < take; ++k) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", p[i + k]);
                out += hex;
            }
            i += take;
        } else if (code == '\\') {
            // Doubling keeps a literal \x0a in the input distinct from an escaped newline.
            out += "\\\\";
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
        ++chars;
    }
    return out;
}

std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end comes from result.ptr.
    return std::string(text, result.ptr);
}

std::string type_name(uint32_t type) {
    switch (type) {
        case 0:
            return "free";
        case OVERLAY_TYPE_RAW:
            return "raw";
        case OVERLAY_TYPE_TEXT:
            return "text";
        case OVERLAY_TYPE_MODIFIABLE_TEXT:
            return "modifiable-text";
        case OVERLAY_TYPE_IMAGE:
            return "image";
        case OVERLAY_TYPE_SCALABLE_IMAGE:
            return "scalable-image";
        case OVERLAY_TYPE_COMPOSED:
            return "canvas";
        default:
            return "type-" + std::to_string(type);
    }
}

}  // namespace zanthectl
