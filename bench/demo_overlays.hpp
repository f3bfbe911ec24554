// The demo's overlay set placed by one process, as the demo's clients first
// place it (tools/demo/overlay_set.hpp), for the benchmarks that measure
// with it.  Programs that include this compile tools/demo/overlay_set.cpp
// with themselves.
#pragma once

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "overlay_set.hpp"
#include "zanthe.h"

namespace bench {

struct DemoOverlays {
    int label = 0;
    int canvas = 0;
    int zone_items[demo::kZones] = {};
    int meter = 0;
    overlay_desc meter_desc{};
};

[[noreturn]] inline void demo_failed(const char *what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

inline void show_demo_overlay(int handle) {
    if (handle <= 0 || overlay_set_visibility(handle, 1, 0) != 0) {
        demo_failed("cannot show an overlay");
    }
}

// Draws the level meter as it stands at `t` seconds and submits it.
inline void draw_demo_meter(const DemoOverlays &set, double t) {
    uint32_t buffer = 0;
    overlay_drm_info info{};
    if (overlay_get_drm_info(set.meter, &info) != 0 ||
        overlay_get_buffer_handle(set.meter, &buffer, 0, nullptr) != 0) {
        demo_failed("no meter buffer");
    }
    void *mapped = mmap(nullptr, set.meter_desc.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                        overlay_get_channel_fd(0), static_cast<off_t>(buffer));
    if (mapped == MAP_FAILED) {
        demo_failed("cannot map the meter");
    }
    demo::draw_meter(t, static_cast<uint32_t *>(mapped), info.pitch / 4);
    munmap(mapped, set.meter_desc.buffer_size);
    if (overlay_submit_buffer(set.meter, buffer, 0, 0) != 0) {
        demo_failed("cannot submit the meter");
    }
}

// Places and shows the set on channel 0 (the pictures from `samples`):
// stream 0's clock of `clock_text`, the ticker at `ticker_speed` (0: still),
// a `width` x `height` canvas, the meter drawn once.
inline DemoOverlays place_demo_overlays(const std::string &samples, const char *clock_text,
                                        int32_t ticker_speed, uint32_t width, uint32_t height) {
    DemoOverlays set;
    overlay_text_desc source_clock = demo::source_clock_desc();
    show_demo_overlay(overlay_text_create(&source_clock, 0, -1, 1));
    overlay_text_desc label = demo::label_desc();
    set.label = overlay_text_create(&label, 0, -1, 0);
    show_demo_overlay(set.label);
    overlay_text_desc clock = demo::stream_clock_desc(clock_text);
    show_demo_overlay(overlay_text_create(&clock, 0, 0, 0));
    overlay_text_desc ticker = demo::ticker_desc(ticker_speed);
    show_demo_overlay(overlay_text_create(&ticker, 0, -1, 0));
    overlay_image_desc plain = demo::plain_picture_desc(samples);
    show_demo_overlay(overlay_image_create(&plain, 0, 0, 0));
    overlay_image_desc scalable = demo::scalable_picture_desc(samples);
    show_demo_overlay(overlay_image_create(&scalable, 0, -1, 0));
    set.canvas = overlay_composed_canvas_create(0, -1, false, width, height);
    for (int i = 0; i < demo::kZones; ++i) {
        const overlay_composed_text item =
            demo::zone_item(i, demo::kZoneNames[i], OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK);
        set.zone_items[i] = overlay_composed_add_text(set.canvas, &item);
        if (set.zone_items[i] <= 0 ||
            overlay_composed_set_overlay_visibility(set.canvas, set.zone_items[i], true) != 0) {
            demo_failed("cannot fill the canvas");
        }
    }
    show_demo_overlay(set.canvas);
    set.meter_desc = demo::meter_desc();
    set.meter = overlay_create(&set.meter_desc, 0, 0, 0);
    if (set.meter <= 0) {
        demo_failed("cannot make the meter");
    }
    draw_demo_meter(set, 0);
    show_demo_overlay(set.meter);
    return set;
}

}  // namespace bench
