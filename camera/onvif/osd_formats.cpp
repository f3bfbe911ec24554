/*
 * Translates between what ONVIF clients ask for and what the library draws: date and time formats
 * become % modifiers, texts become templates, and colours become palette indexes. text_template
 * builds a whole template from the format translator or the escaping of plain text. Colours go
 * both ways: a requested colour is brought to RGB and matched with the palette, and an index found
 * in an overlay is turned back into a colour. The functions keep no state between calls.
 */
#include "osd_formats.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zanthe_camera::onvif {

namespace {

struct Field {
    const char *pattern;
    const char *modifier;
};

// Longest patterns first.
constexpr Field kDateFields[] = {{"yyyy", "%Y"}, {"yy", "%y"}, {"MMMM", "%B"}, {"MMM", "%b"},
                                 {"MM", "%m"},   {"M", "%-m"}, {"dddd", "%A"}, {"ddd", "%a"},
                                 {"dd", "%d"},   {"d", "%-d"}};
// H counts 24 hours and h counts 12. There is no single m or s, so "H:m" is refused.
constexpr Field kTimeFields[] = {{"HH", "%H"}, {"H", "%-H"}, {"hh", "%I"}, {"h", "%-I"},
                                 {"mm", "%M"}, {"ss", "%S"}, {"tt", "%p"}};

bool separator(char c) {
    return c == '/' || c == '-' || c == ':' || c == '.' || c == ',' || c == ' ';
}

struct Rgba {
    double r, g, b, a;
};

// The default palette behind colour indexes 0..5.
constexpr Rgba kIndexColors[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255},
                                 {0, 0, 0, 0},   {0, 0, 0, 0x49},      {0x49, 0x49, 0x49, 255}};

// Brings both colour spaces to RGB in 0..255, with Cb and Cr centred on 128. X=76, Y=85, Z=255 in
// YCbCr gives r of about 254, g of about 0 and b of about -0.2, which is clamped to 0: red.
Rgba to_rgba(const OsdColor &color) {
    double r = color.x, g = color.y, b = color.z;
    if (color.ycbcr) {
        const double y = color.x, cb = color.y - 128, cr = color.z - 128;
        r = y + 1.402 * cr;
        g = y - 0.344136 * cb - 0.714136 * cr;
        b = y + 1.772 * cb;
    }
    static constexpr double kAlpha[] = {255, 0x49, 0};
    return {std::clamp(r, 0.0, 255.0), std::clamp(g, 0.0, 255.0), std::clamp(b, 0.0, 255.0),
            kAlpha[std::clamp(color.transparent, 0, 2)]};
}

}  // namespace

bool format_to_modifiers(const std::string &format, FormatKind kind, std::string *out) {
    const Field *begin =
        kind == FormatKind::kDate ? std::begin(kDateFields) : std::begin(kTimeFields);
    const Field *end = kind == FormatKind::kDate ? std::end(kDateFields) : std::end(kTimeFields);
    std::string result;
    size_t i = 0;
    while (i < format.size()) {
        if (separator(format[i])) {
            result += format[i++];
            continue;
        }
        const Field *match = std::find_if(begin, end, [&](const Field &field) {
            return format.compare(i, std::char_traits<char>::length(field.pattern),
                                  field.pattern) == 0;
        });
        if (match == end) {
            return false;
        }
        // "yyy" would read as "yy" then "y": a run of one letter must be a
        // pattern as a whole.
        size_t run = 0;
        while (i + run < format.size() && format[i + run] == format[i]) {
            ++run;
        }
        if (run != std::char_traits<char>::length(match->pattern)) {
            return false;
        }
        result += match->modifier;
        i += run;
    }
    // An empty format skips the loop and is refused here, as it would draw nothing.
    if (result.empty()) {
        return false;
    }
    if (out != nullptr) {
        *out = std::move(result);
    }
    return true;
}

std::string plain_template(const std::string &text) {
    std::string result;
    for (char c : text) {
        if (c == '%' || c == '#') {
            result += c;  // "%%" and "##" are drawn as one sign
        }
        result += c;
    }
    return result;
}

std::string text_template(const OsdSpec &spec) {
    // The results are ignored on purpose: a spec without a date or time has an empty format, which
    // is refused and leaves its string empty, and the case chosen below does not use that string.
    std::string date, time;
    format_to_modifiers(spec.date_format, FormatKind::kDate, &date);
    format_to_modifiers(spec.time_format, FormatKind::kTime, &time);
    switch (spec.text_kind) {
        case TextKind::kPlain:
            return plain_template(spec.plain_text);
        case TextKind::kDate:
            return date;
        case TextKind::kTime:
            return time;
        case TextKind::kDateAndTime:
            break;
    }
    return date + " " + time;
}

uint32_t nearest_color_index(const OsdColor &color, uint32_t fallback) {
    if (!color.set) {
        return fallback;
    }
    const Rgba want = to_rgba(color);
    // A fully clear colour is index 3 whatever its RGB. The loop skips that entry, so a colour
    // that is at least half visible cannot turn clear.
    if (want.a == 0) {
        return 3;
    }
    uint32_t best = 0;
    double best_distance = INFINITY;
    for (uint32_t i = 0; i < std::size(kIndexColors); ++i) {
        const Rgba &c = kIndexColors[i];
        if (c.a == 0) {
            continue;
        }
        // Squared distance, with alpha counted four times. Half-clear white (255, 255, 255, 73)
        // lies 4*182*182 = 132496 from white and 3*255*255 = 195075 from half-clear black, so it
        // becomes white, index 1. On a tie the lower index stays.
        const double d = (c.r - want.r) * (c.r - want.r) + (c.g - want.g) * (c.g - want.g) +
                         (c.b - want.b) * (c.b - want.b) + 4 * (c.a - want.a) * (c.a - want.a);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

OsdColor color_of_index(uint32_t index) {
    OsdColor color;
    color.set = true;
    // The index may come from an entry another process wrote; one beyond the palette becomes black
    // instead of reading past the table.
    const Rgba &c = kIndexColors[index < std::size(kIndexColors) ? index : 0];
    color.x = c.r;
    color.y = c.g;
    color.z = c.b;
    color.transparent = c.a == 255 ? 0 : c.a == 0 ? 2 : 1;
    return color;
}

}  // namespace zanthe_camera::onvif
