/*
 * Turns the OSD element of a request into a checked OsdSpec, and turns enum values and stream
 * numbers back into the names ONVIF uses. read_osd drives the parsing: it checks the configuration
 * token, kind and position, then hands a text to read_text_string, which reads formats, size and
 * colours through the small readers above it. The first bad field stops the work and leaves its
 * reason in `why`. The fields are gathered in a local spec that is moved to the caller at the very
 * end, so a refused request leaves no half-filled result.
 */
#include "osd_fields.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "osd_formats.hpp"
#include "soap_request.hpp"

namespace zanthe_camera::onvif {

namespace {

constexpr const char *kRgbUri = "http://www.onvif.org/ver10/colorspace/RGB";
constexpr const char *kYcbcrUri = "http://www.onvif.org/ver10/colorspace/YCbCr";

// Parses the whole string as a number in low..high and writes `out` only on success.
// g_ascii_strtod expects a decimal point whatever the locale, as the XML has it.
bool read_number(const std::string &text, double low, double high, double *out) {
    if (text.empty() || text.size() > 32) {
        return false;
    }
    char *end = nullptr;
    const double value = g_ascii_strtod(text.c_str(), &end);
    // end == text means that no number was read, and a character left at *end means trailing text,
    // so "1.5x" fails. isfinite is needed for "nan": comparisons with NaN are false, so it would
    // pass both range tests.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < low ||
        value > high) {
        return false;
    }
    *out = value;
    return true;
}

// The base 10 counterpart of read_number. A value too big for long comes back from strtol as the
// largest or smallest long, which the range test then refuses.
bool read_int(const std::string &text, long low, long high, long *out) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// Letters, digits and a few separators; no control characters.
bool plain_token(const std::string &text) {
    if (text.empty() || text.size() > kMaxTokenBytes) {
        return false;
    }
    for (char c : text) {
        // The g_ascii test ignores the locale, so the bytes of a multi-byte UTF-8 character are
        // refused.
        if (!(g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// A missing element is no error: the result is true and `out` keeps set == false, which later
// selects the fallback colour. The numbers stay in the client's colour space and are converted
// only when a colour index is chosen.
bool read_color(const xmlNode *node, const char *what, OsdColor *out, std::string *why) {
    if (node == nullptr) {
        return true;
    }
    OsdColor color;
    color.set = true;
    std::string transparent;
    if (attribute(node, "Transparent", &transparent)) {
        long value = 0;
        if (!read_int(transparent, 0, 2, &value)) {
            *why = std::string(what) + ": Transparent is 0 (opaque), 1 (half) or 2 (clear)";
            return false;
        }
        color.transparent = static_cast<int>(value);
    }
    const xmlNode *inner = child_element(node, "Color");
    if (inner == nullptr) {
        *why = std::string(what) + " has no Color";
        return false;
    }
    std::string space;
    if (attribute(inner, "Colorspace", &space)) {
        if (space == kYcbcrUri) {
            color.ycbcr = true;
        } else if (space != kRgbUri) {
            *why = std::string(what) + ": the colour spaces are RGB and YCbCr";
            return false;
        }
    } else {
        color.ycbcr = true;  // ONVIF's default colour space
    }
    std::string x, y, z;
    if (!attribute(inner, "X", &x) || !attribute(inner, "Y", &y) || !attribute(inner, "Z", &z) ||
        !read_number(x, 0, 255, &color.x) || !read_number(y, 0, 255, &color.y) ||
        !read_number(z, 0, 255, &color.z)) {
        *why = std::string(what) + ": X, Y and Z are numbers 0..255";
        return false;
    }
    *out = color;
    return true;
}

// Writes into `out` as it goes, so after a failure `out` may be partly filled; read_osd passes its
// local spec, which is dropped then.
bool read_text_string(const xmlNode *node, const OsdContext &context, OsdSpec *out,
                      std::string *why) {
    const std::string type = element_text(child_element(node, "Type"));
    if (type == "Plain") {
        out->text_kind = TextKind::kPlain;
    } else if (type == "Date") {
        out->text_kind = TextKind::kDate;
    } else if (type == "Time") {
        out->text_kind = TextKind::kTime;
    } else if (type == "DateAndTime") {
        out->text_kind = TextKind::kDateAndTime;
    } else {
        *why = "TextString Type is Plain, Date, Time or DateAndTime";
        return false;
    }
    if (out->text_kind == TextKind::kPlain) {
        out->plain_text = element_text(child_element(node, "PlainText"));
        if (out->plain_text.empty()) {
            *why = "a Plain text needs a PlainText";
            return false;
        }
        // Counted in bytes, not characters: 100 two-byte letters fill the 200. Signs that
        // plain_template doubles later are not counted here, so OsdStore checks the length of the
        // finished template again.
        if (out->plain_text.size() > kMaxPlainTextBytes) {
            *why = "PlainText is longer than " + std::to_string(kMaxPlainTextBytes) + " bytes";
            return false;
        }
        if (!g_utf8_validate(out->plain_text.c_str(), static_cast<gssize>(out->plain_text.size()),
                             nullptr)) {
            *why = "PlainText is not UTF-8";
            return false;
        }
        // The bytes are compared as unsigned; with a signed char, the bytes of multi-byte
        // characters would be negative and count as below 0x20. A newline passes, a tab does not.
        for (unsigned char c : out->plain_text) {
            if (c < 0x20 && c != '\n') {
                *why = "PlainText holds a control character";
                return false;
            }
        }
    }
    const bool date = out->text_kind == TextKind::kDate || out->text_kind == TextKind::kDateAndTime;
    const bool time = out->text_kind == TextKind::kTime || out->text_kind == TextKind::kDateAndTime;
    if (date) {
        out->date_format = element_text(child_element(node, "DateFormat"));
        if (out->date_format.empty()) {
            out->date_format = "yyyy-MM-dd";
        }
        // With a null `out`, format_to_modifiers only gives its verdict. The spec keeps the
        // client's own format, which answers repeat, and text_template translates it again when
        // the OSD is shown.
        if (out->date_format.size() > kMaxFormatBytes ||
            !format_to_modifiers(out->date_format, FormatKind::kDate, nullptr)) {
            *why = "DateFormat \"" + out->date_format.substr(0, kMaxFormatBytes) +
                   "\" is not one this camera draws (yyyy, yy, MMMM, MMM, MM, M, dddd, ddd, dd, d "
                   "and separators)";
            return false;
        }
    }
    if (time) {
        out->time_format = element_text(child_element(node, "TimeFormat"));
        if (out->time_format.empty()) {
            out->time_format = "HH:mm:ss";
        }
        if (out->time_format.size() > kMaxFormatBytes ||
            !format_to_modifiers(out->time_format, FormatKind::kTime, nullptr)) {
            *why = "TimeFormat \"" + out->time_format.substr(0, kMaxFormatBytes) +
                   "\" is not one this camera draws (HH, H, hh, h, mm, ss, tt and separators)";
            return false;
        }
    }
    const xmlNode *size = child_element(node, "FontSize");
    if (size != nullptr) {
        long value = 0;
        // A size in 1..10000 is accepted and then moved into the library's range: if that were
        // 16..128, 500 would become 128 and 5 would become 16, while 0 is a fault. std::clamp
        // requires min_font_size <= max_font_size.
        if (!read_int(element_text(size), 1, 10000, &value)) {
            *why = "FontSize is a whole number 1..10000";
            return false;
        }
        // The nearest size the text rendering offers.
        out->font_size =
            static_cast<int>(std::clamp<long>(value, context.min_font_size, context.max_font_size));
    } else {
        out->font_size = std::clamp(kDefaultFontSize, context.min_font_size, context.max_font_size);
    }
    // Both colours are optional. The && stops at the first bad one, so `why` speaks of FontColor
    // when both are wrong.
    return read_color(child_element(node, "FontColor"), "FontColor", &out->font_color, why) &&
           read_color(child_element(node, "BackgroundColor"), "BackgroundColor",
                      &out->background_color, why);
}

}  // namespace

// read_osd compares a request's Type with these names and answers are written with them, so
// changing one changes both what is accepted and what is sent.
const char *position_name(PositionKind kind) {
    switch (kind) {
        case PositionKind::kUpperLeft:
            return "UpperLeft";
        case PositionKind::kUpperRight:
            return "UpperRight";
        case PositionKind::kLowerLeft:
            return "LowerLeft";
        case PositionKind::kLowerRight:
            return "LowerRight";
        case PositionKind::kCustom:
            break;
    }
    return "Custom";
}

const char *text_kind_name(TextKind kind) {
    switch (kind) {
        case TextKind::kPlain:
            return "Plain";
        case TextKind::kDate:
            return "Date";
        case TextKind::kTime:
            return "Time";
        case TextKind::kDateAndTime:
            break;
    }
    return "DateAndTime";
}

std::string colorspace_uri(bool ycbcr) {
    return ycbcr ? kYcbcrUri : kRgbUri;
}

// With 3 streams, "VideoSourceConfig_2" gives 2 and "VideoSourceConfig_3" fails. `stream` is
// untouched on failure.
bool stream_of_config(const std::string &token, uint32_t stream_count, int32_t *stream) {
    if (token == "VideoSourceConfig_All") {
        *stream = -1;
        return true;
    }
    const std::string prefix = "VideoSourceConfig_";
    // The lower bound makes sure that something follows the prefix. The upper one allows two
    // characters after it, in step with the limit of 99 below; "All" is longer and was handled
    // above.
    if (token.size() <= prefix.size() || token.size() > prefix.size() + 2 ||
        token.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    long value = 0;
    if (!read_int(token.substr(prefix.size()), 0, 99, &value) ||
        static_cast<uint32_t>(value) >= stream_count) {
        return false;
    }
    *stream = static_cast<int32_t>(value);
    return true;
}

std::string config_token_of(int32_t stream) {
    return stream < 0 ? "VideoSourceConfig_All" : "VideoSourceConfig_" + std::to_string(stream);
}

bool read_osd(const xmlNode *osd, const OsdContext &context, OsdSpec *out, std::string *why) {
    OsdSpec spec;
    if (osd == nullptr) {
        *why = "the request has no OSD";
        return false;
    }
    spec.config_token = element_text(child_element(osd, "VideoSourceConfigurationToken"));
    // plain_token comes first because strtol would skip a leading space and take a plus sign, and
    // because this text is kept and sent back as the client wrote it.
    if (!plain_token(spec.config_token) ||
        !stream_of_config(spec.config_token, context.stream_count, &spec.stream)) {
        *why = "VideoSourceConfigurationToken names no video source configuration of this camera";
        return false;
    }
    const std::string type = element_text(child_element(osd, "Type"));
    if (type == "Text") {
        spec.kind = OsdKind::kText;
    } else if (type == "Image") {
        spec.kind = OsdKind::kImage;
    } else {
        *why = "the OSD Type is Text or Image";
        return false;
    }
    const xmlNode *position = child_element(osd, "Position");
    const std::string place = element_text(child_element(position, "Type"));
    static const PositionKind kinds[] = {PositionKind::kUpperLeft, PositionKind::kUpperRight,
                                         PositionKind::kLowerLeft, PositionKind::kLowerRight,
                                         PositionKind::kCustom};
    bool known = false;
    for (PositionKind kind : kinds) {
        if (place == position_name(kind)) {
            spec.position = kind;
            known = true;
        }
    }
    if (!known) {
        *why = "the Position Type is UpperLeft, UpperRight, LowerLeft, LowerRight or Custom";
        return false;
    }
    // For the four corners x and y stay 0, even if the request carries a Pos.
    if (spec.position == PositionKind::kCustom) {
        const xmlNode *pos = child_element(position, "Pos");
        std::string x, y;
        if (!attribute(pos, "x", &x) || !attribute(pos, "y", &y) ||
            !read_number(x, -1, 1, &spec.x) || !read_number(y, -1, 1, &spec.y)) {
            *why = "a Custom position needs Pos with x and y in -1..1";
            return false;
        }
    }
    if (spec.kind == OsdKind::kText) {
        const xmlNode *text = child_element(osd, "TextString");
        if (text == nullptr) {
            *why = "a Text OSD needs a TextString";
            return false;
        }
        if (!read_text_string(text, context, &spec, why)) {
            return false;
        }
    } else {
        // Only presence and length are checked here. Whether the path names a picture in the image
        // folder is decided when the store shows the OSD.
        spec.image_path = element_text(child_element(child_element(osd, "Image"), "ImgPath"));
        if (spec.image_path.empty() || spec.image_path.size() > kMaxImagePathBytes) {
            *why = "an Image OSD needs an ImgPath of at most " +
                   std::to_string(kMaxImagePathBytes) + " bytes";
            return false;
        }
    }
    *out = std::move(spec);
    return true;
}

}  // namespace zanthe_camera::onvif
