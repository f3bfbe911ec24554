// An OSD as the service keeps it: what the client asked for, checked and
// bounded, before any of it reaches the library.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>

namespace zanthe_camera::onvif {

inline constexpr size_t kMaxTokenBytes = 64;
inline constexpr size_t kMaxPlainTextBytes = 200;
inline constexpr size_t kMaxFormatBytes = 32;
inline constexpr size_t kMaxImagePathBytes = 255;
inline constexpr int kDefaultFontSize = 32;

// Extended: raw pixels or a canvas of texts, placed by other clients.
enum class OsdKind { kText, kImage, kExtended };
enum class TextKind { kPlain, kDate, kTime, kDateAndTime };
enum class PositionKind { kUpperLeft, kUpperRight, kLowerLeft, kLowerRight, kCustom };

struct OsdColor {
    bool set = false;
    bool ycbcr = false;  // else RGB
    double x = 0, y = 0, z = 0;
    int transparent = 0;  // 0 opaque, 1 half, 2 fully transparent
};

struct OsdSpec {
    std::string config_token;  // its video source configuration
    int32_t stream = -1;       // -1: every stream of the channel
    OsdKind kind = OsdKind::kText;
    PositionKind position = PositionKind::kUpperLeft;
    double x = 0, y = 0;  // Custom: -1..1, x to the right, y upwards
    TextKind text_kind = TextKind::kPlain;
    std::string plain_text;
    std::string date_format, time_format;
    int font_size = kDefaultFontSize;
    OsdColor font_color, background_color;
    std::string image_path;  // as the client named it
};

const char *position_name(PositionKind kind);
const char *text_kind_name(TextKind kind);
std::string colorspace_uri(bool ycbcr);

// What the service needs to read an OSD element.
struct OsdContext {
    uint32_t stream_count;
    int min_font_size, max_font_size;
};

// The token of a video source configuration: "VideoSourceConfig_N" for
// stream N, "VideoSourceConfig_All" for every stream of the channel.
bool stream_of_config(const std::string &token, uint32_t stream_count, int32_t *stream);
std::string config_token_of(int32_t stream);

// Reads a tt:OSDConfiguration element (the OSD of CreateOSD and SetOSD).
// False with `why` set when a field is missing, out of range or too long.
bool read_osd(const xmlNode *osd, const OsdContext &context, OsdSpec *out, std::string *why);

}  // namespace zanthe_camera::onvif
