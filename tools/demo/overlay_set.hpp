// The demo's overlays as its clients first place them: descriptions and the
// level meter's drawing, shared by the clients and the element's benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "zanthe.h"

namespace demo {

// The source clock: drawn once into the source picture, shrunk with it in
// smaller streams; its client draws it again every second.
overlay_text_desc source_clock_desc();
// A label laid out by each stream for its own size.
overlay_text_desc label_desc();
// The stream clocks: with milliseconds (stream 0), with seconds (stream 1).
overlay_text_desc stream_clock_desc(const char *text);
inline constexpr const char *kMillisecondClock = "%H:%M:%S.#m";
inline constexpr const char *kSecondClock = "%H:%M:%S";
// The ticker, scrolling to the left unless `speed` is 0.
overlay_text_desc ticker_desc(int32_t speed);
// A plain picture (its own size in every stream it is in) and a scalable
// one (made for 1920x1080), from the samples folder.
overlay_image_desc plain_picture_desc(const std::string &samples);
overlay_image_desc scalable_picture_desc(const std::string &samples);

// The canvas of labels: kZones texts in fractions of the picture.
inline constexpr int kZones = 3;
overlay_composed_text zone_item(int zone, const char *text, uint32_t glyph, uint32_t outline);
inline constexpr const char *kZoneNames[kZones] = {"Zone A", "Zone B", "Zone C"};

// The raw level meter of stream 0, and its picture at time `t` (seconds):
// width x height ARGB words, `pitch` words apart.
overlay_desc meter_desc();
void draw_meter(double t, uint32_t *pixels, uint32_t pitch);

void set_text(char *field, const std::string &text);
void place(overlay_position &p, float x, float y, float anchor_x, float anchor_y);

}  // namespace demo
