/*
 * Builds the descriptions of the demo's overlays as plain values and paints the meter's pixels;
 * nothing here creates or shows an overlay, so callers hand the filled structs on themselves. Each
 * description starts zeroed, and a field its builder leaves out stays zero. Strings go in through
 * set_text and fractional positions through place, while the source clock, plain picture and meter
 * set large x and y directly and leave the coordinate type at zero. The overlay priorities are all
 * different, from 1 for the meter to 10 for the source clock.
 */
#include "overlay_set.hpp"

#include <cmath>
#include <cstring>

namespace demo {

namespace {

overlay_text_desc text_desc(const std::string &text, int32_t size, uint32_t glyph, uint32_t outline,
                            uint32_t box) {
    overlay_text_desc d{};
    set_text(d.text, text);
    d.font_size = size;
    d.colors[0] = glyph;
    d.colors[1] = outline;
    d.colors[2] = box;
    d.desc.scale = 1.0f;
    return d;
}

constexpr float kZoneX[kZones] = {0.2f, 0.5f, 0.75f};

}  // namespace

void set_text(char *field, const std::string &text) {
    // Zeroing the whole field first supplies the terminator and clears old text; a string of
    // OVERLAY_TEXT_SIZE bytes or more is cut to its first 511. The field must have room for
    // OVERLAY_TEXT_SIZE bytes.
    std::memset(field, 0, OVERLAY_TEXT_SIZE);
    std::memcpy(field, text.data(), text.size() < OVERLAY_TEXT_SIZE ? text.size() : 511);
}

void place(overlay_position &p, float x, float y, float anchor_x, float anchor_y) {
    p.x = x;
    p.y = y;
    p.anchor_x = anchor_x;
    p.anchor_y = anchor_y;
    p.coord_type = OVERLAY_COORD_NORMALISED;
}

overlay_text_desc source_clock_desc() {
    // The % fields are stored as written, not expanded here.
    overlay_text_desc clock = text_desc("Camera 1  %Y-%m-%d %H:%M:%S", 44, OVERLAY_COLOR_WHITE,
                                        OVERLAY_COLOR_BLACK, OVERLAY_COLOR_TRANSLUCENT_BLACK);
    clock.desc.priority = 10;
    clock.desc.position.x = 32;
    clock.desc.position.y = 24;
    return clock;
}

overlay_text_desc label_desc() {
    overlay_text_desc label = text_desc("Entrance north", 56, OVERLAY_COLOR_WHITE,
                                        OVERLAY_COLOR_BLACK, OVERLAY_COLOR_TRANSPARENT);
    label.font_size_mode = 1;
    label.desc.priority = 5;
    place(label.desc.position, 0.03f, 0.93f, 0.0f, 1.0f);
    return label;
}

overlay_text_desc stream_clock_desc(const char *text) {
    overlay_text_desc clock = text_desc(text, 44, OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK,
                                        OVERLAY_COLOR_TRANSLUCENT_BLACK);
    clock.font_size_mode = 1;
    clock.desc.priority = 8;
    // Anchor 1,0 pins the top right corner, so longer text grows leftwards and keeps its right
    // margin.
    place(clock.desc.position, 0.97f, 0.03f, 1.0f, 0.0f);
    return clock;
}

overlay_text_desc ticker_desc(int32_t speed) {
    overlay_text_desc ticker = text_desc(
        "+++ Deliveries today at gate 3 between 14:00 and 16:00 +++ Visitors please register at "
        "the front desk +++",
        40, OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK, OVERLAY_COLOR_TRANSLUCENT_BLACK);
    ticker.font_size_mode = 1;
    ticker.scroll_speed = speed;
    ticker.desc.priority = 4;
    // Scrolling starts wholly beyond the right edge; a still one is at the left.
    place(ticker.desc.position, speed != 0 ? 1.0f : 0.02f, 0.72f, 0.0f, 0.0f);
    return ticker;
}

overlay_image_desc plain_picture_desc(const std::string &samples) {
    overlay_image_desc plain{};
    set_text(plain.path, samples + "/sample.ovl");
    plain.desc.position.x = 1680;
    plain.desc.position.y = 330;
    plain.desc.priority = 2;
    return plain;
}

overlay_image_desc scalable_picture_desc(const std::string &samples) {
    overlay_image_desc scalable{};
    set_text(scalable.path, samples + "/sample-scalable.ovl");
    place(scalable.desc.position, 0.97f, 0.96f, 1.0f, 1.0f);
    scalable.desc.priority = 3;
    return scalable;
}

overlay_composed_text zone_item(int zone, const char *text, uint32_t glyph, uint32_t outline) {
    overlay_composed_text item{};
    // zone indexes kZoneX unchecked, so it must be 0 to kZones - 1; the 0.5 anchors centre the
    // text on its zone.
    place(item.position, kZoneX[zone], 0.46f, 0.5f, 0.5f);
    set_text(item.text, text);
    item.font_size = 40;
    item.colors[0] = glyph;
    item.colors[1] = outline;
    item.colors[2] = OVERLAY_COLOR_TRANSLUCENT_BLACK;
    return item;
}

overlay_desc meter_desc() {
    overlay_desc meter{};
    meter.width = 320;
    meter.height = 96;
    meter.buffer_count = 3;
    meter.format = OVERLAY_FORMAT_ARGB8888;
    meter.scale = 1.0f;
    meter.priority = 1;
    meter.position.x = 1560;
    meter.position.y = 560;
    return meter;
}

// pitch counts pixels, not bytes, and must be at least the meter's width. Every pixel of the area
// is written, so the buffer's earlier content doesn't matter.
void draw_meter(double t, uint32_t *pixels, uint32_t pitch) {
    const overlay_desc meter = meter_desc();
    // The product stays within -1 to 1, so level stays within 0.05 to 0.95 and bar within 14 to
    // 273 of the 288 pixels between the margins. At t = 0 level is 0.5 and bar 144, filling x from
    // 16 to 159.
    const double level = 0.5 + 0.45 * std::sin(t * 2.3) * std::cos(t * 0.7);
    const uint32_t bar = static_cast<uint32_t>(level * (meter.width - 32));
    for (uint32_t y = 0; y < meter.height; ++y) {
        for (uint32_t x = 0; x < meter.width; ++x) {
            uint32_t colour = 0xa0102030u;  // see-through panel
            if (x < 3 || y < 3 || x >= meter.width - 3 || y >= meter.height - 3) {
                colour = 0xff30c0ffu;  // frame
            } else if (y >= 28 && y < 68 && x >= 16 && x < 16 + bar) {
                // Green turns to red along the bar: x = 16 gives red 12, x = 160 gives 127. x
                // stays below the width, so red stays under 256 and can't spill into the alpha
                // bits.
                const uint32_t red = 255 * x / meter.width;
                colour = 0xff000000u | red << 16 | (255 - red) << 8 | 0x20u;
            }
            pixels[y * pitch + x] = colour;
        }
    }
}

}  // namespace demo
