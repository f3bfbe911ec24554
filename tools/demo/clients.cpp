// The client processes: each places its overlays through the public calls,
// changes them on a timetable while the encoder runs (move, hide, show, new
// text) and removes them when the launcher stops it.
#include <signal.h>
#include <sys/mman.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "demo.hpp"
#include "zanthe.h"

namespace demo {

namespace {

volatile std::sig_atomic_t stop_asked = 0;

void on_stop(int) {
    stop_asked = 1;
}

void install_stop_handler() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);  // no SA_RESTART: sleeps end at once
}

// One client: its name for messages and whether a call failed.
class Client {
  public:
    explicit Client(std::string name) : name_(std::move(name)) {}

    // Reports a failed call; returns whether it succeeded.
    bool check(const char *call, int result) {
        if (result < 0) {
            std::fprintf(stderr, "zanthe-demo %s: %s failed: %d (%s)\n", name_.c_str(), call,
                         result, overlay_strerror(result));
            failed_ = true;
        }
        return result >= 0;
    }
    int status() const { return failed_ ? 1 : 0; }

  private:
    std::string name_;
    bool failed_ = false;
};

// A change due at `at` seconds after frame 0.
struct Change {
    double at;
    std::function<void()> apply;
    bool done = false;
};

// Runs the timetable until the launcher stops the client; `tick` (if any)
// runs every `period` seconds.
void run_timetable(const Run &run, std::vector<Change> &changes, double period,
                   const std::function<void(double)> &tick = nullptr) {
    int64_t next = now_ns();
    while (stop_asked == 0) {
        const double t = since_start(run);
        for (Change &change : changes) {
            if (!change.done && t >= change.at) {
                change.apply();
                change.done = true;
            }
        }
        if (tick) {
            tick(t);
        }
        next += static_cast<int64_t>(period * 1e9);
        sleep_until_ns(next);
    }
}

void set_text(char *field, const std::string &text) {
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

// The source clock: drawn once into the source picture, shrunk with it in
// smaller streams; drawn again every second.
int clock_client(const Run &run) {
    Client client("clock");
    overlay_text_desc clock = text_desc("Camera 1  %Y-%m-%d %H:%M:%S", 44, OVERLAY_COLOR_WHITE,
                                        OVERLAY_COLOR_BLACK, OVERLAY_COLOR_TRANSLUCENT_BLACK);
    clock.desc.priority = 10;
    clock.desc.position.x = 32;
    clock.desc.position.y = 24;
    const int handle = overlay_text_create(&clock, kChannel, -1, 1);
    if (!client.check("overlay_text_create", handle)) {
        return 1;
    }
    client.check("overlay_set_visibility", overlay_set_visibility(handle, 1, 0));
    std::vector<Change> none;
    int64_t last_second = -1;
    run_timetable(run, none, 0.05, [&](double) {
        const int64_t second = now_ns() / 1000000000LL;
        if (second != last_second) {
            last_second = second;
            // In place: a source text is drawn here and now, the streams
            // need no refresh for it.
            client.check("overlay_text_update", overlay_text_update(handle, &clock, 1));
        }
    });
    client.check("overlay_text_destroy", overlay_text_destroy(handle));
    return client.status();
}

// Stream texts, laid out by each stream for its own size: a label, clocks
// (with milliseconds in stream 0, drawn every frame; with seconds in stream
// 1, drawn once a second) and a ticker.
int texts_client(const Run &run) {
    Client client("texts");
    overlay_text_desc label = text_desc("Entrance north", 56, OVERLAY_COLOR_WHITE,
                                        OVERLAY_COLOR_BLACK, OVERLAY_COLOR_TRANSPARENT);
    label.font_size_mode = 1;
    label.desc.priority = 5;
    place(label.desc.position, 0.03f, 0.93f, 0.0f, 1.0f);
    const int label_handle = overlay_text_create(&label, kChannel, -1, 0);

    overlay_text_desc clock = text_desc("%H:%M:%S.#m", 44, OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK,
                                        OVERLAY_COLOR_TRANSLUCENT_BLACK);
    clock.font_size_mode = 1;
    clock.desc.priority = 8;
    place(clock.desc.position, 0.97f, 0.03f, 1.0f, 0.0f);
    const int clock_handle = overlay_text_create(&clock, kChannel, 0, 0);
    set_text(clock.text, "%H:%M:%S");
    const int seconds_handle = overlay_text_create(&clock, kChannel, 1, 0);

    overlay_text_desc ticker = text_desc(
        "+++ Deliveries today at gate 3 between 14:00 and 16:00 +++ Visitors please register at "
        "the front desk +++",
        40, OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK, OVERLAY_COLOR_TRANSLUCENT_BLACK);
    ticker.font_size_mode = 1;
    ticker.scroll_speed = -20;  // to the left
    ticker.desc.priority = 4;
    place(ticker.desc.position, 1.0f, 0.72f, 0.0f, 0.0f);
    const int ticker_handle = overlay_text_create(&ticker, kChannel, -1, 0);

    if (!client.check("overlay_text_create", label_handle) ||
        !client.check("overlay_text_create", clock_handle) ||
        !client.check("overlay_text_create", seconds_handle) ||
        !client.check("overlay_text_create", ticker_handle)) {
        return 1;
    }
    for (int handle : {label_handle, clock_handle, seconds_handle, ticker_handle}) {
        client.check("overlay_set_visibility", overlay_set_visibility(handle, 1, 0));
    }
    std::vector<Change> changes = {
        {2.5,
         [&] {
             place(label.desc.position, 0.03f, 0.62f, 0.0f, 1.0f);
             client.check("overlay_text_update", overlay_text_update(label_handle, &label, 0));
         }},
        {5.0,
         [&] {
             client.check("overlay_set_visibility", overlay_set_visibility(label_handle, 0, 0));
         }},
        {7.5,
         [&] {
             set_text(label.text, "Entrance north: door open");
             label.colors[0] = OVERLAY_COLOR_RED;
             label.colors[1] = OVERLAY_COLOR_WHITE;
             place(label.desc.position, 0.03f, 0.93f, 0.0f, 1.0f);
             client.check("overlay_text_update", overlay_text_update(label_handle, &label, 0));
             client.check("overlay_set_visibility", overlay_set_visibility(label_handle, 1, 0));
         }},
    };
    run_timetable(run, changes, 0.05);
    for (int handle : {label_handle, clock_handle, seconds_handle, ticker_handle}) {
        client.check("overlay_text_destroy", overlay_text_destroy(handle));
    }
    return client.status();
}

// A plain picture (its own size in every stream it is in) on stream 0 and
// a scalable one (made for 1920x1080) in every stream.
int pictures_client(const Run &run) {
    Client client("pictures");
    overlay_image_desc plain{};
    set_text(plain.path, run.samples + "/sample.ovl");
    plain.desc.position.x = 1680;
    plain.desc.position.y = 330;
    plain.desc.priority = 2;
    const int plain_handle = overlay_image_create(&plain, kChannel, 0, 0);

    overlay_image_desc scalable{};
    set_text(scalable.path, run.samples + "/sample-scalable.ovl");
    place(scalable.desc.position, 0.97f, 0.96f, 1.0f, 1.0f);
    scalable.desc.priority = 3;
    const int scalable_handle = overlay_image_create(&scalable, kChannel, -1, 0);
    if (!client.check("overlay_image_create", plain_handle) ||
        !client.check("overlay_image_create", scalable_handle)) {
        return 1;
    }
    for (int handle : {plain_handle, scalable_handle}) {
        client.check("overlay_set_visibility", overlay_set_visibility(handle, 1, 0));
    }
    std::vector<Change> changes = {
        {2.5,
         [&] {
             plain.desc.position.y = 450;
             client.check("overlay_image_update", overlay_image_update(plain_handle, &plain));
         }},
        {5.0,
         [&] {
             client.check("overlay_set_visibility", overlay_set_visibility(scalable_handle, 0, 0));
         }},
        {7.5,
         [&] {
             client.check("overlay_set_visibility", overlay_set_visibility(scalable_handle, 1, 0));
         }},
    };
    run_timetable(run, changes, 0.05);
    client.check("overlay_image_destroy", overlay_image_destroy(plain_handle));
    client.check("overlay_image_destroy", overlay_image_destroy(scalable_handle));
    return client.status();
}

// A canvas of labels: one overlay per stream, texts placed in fractions of
// the picture.
int canvas_client(const Run &run) {
    Client client("canvas");
    const int canvas = overlay_composed_canvas_create(kChannel, -1, false, 1920, 1080);
    if (!client.check("overlay_composed_canvas_create", canvas)) {
        return 1;
    }
    const char *const names[] = {"Zone A", "Zone B", "Zone C"};
    const float xs[] = {0.2f, 0.5f, 0.75f};
    int ids[3] = {};
    for (int i = 0; i < 3; ++i) {
        overlay_composed_text item{};
        place(item.position, xs[i], 0.46f, 0.5f, 0.5f);
        set_text(item.text, names[i]);
        item.font_size = 40;
        item.colors[0] = OVERLAY_COLOR_WHITE;
        item.colors[1] = OVERLAY_COLOR_BLACK;
        item.colors[2] = OVERLAY_COLOR_TRANSLUCENT_BLACK;
        ids[i] = overlay_composed_add_text(canvas, &item);
        if (client.check("overlay_composed_add_text", ids[i])) {
            client.check("overlay_composed_set_overlay_visibility",
                         overlay_composed_set_overlay_visibility(canvas, ids[i], true));
        }
    }
    client.check("overlay_set_visibility", overlay_set_visibility(canvas, 1, 0));
    // Canvas edits change no version: they show with the next refresh, so
    // they come just before the other clients' changes.
    std::vector<Change> changes = {
        {4.8,
         [&] {
             client.check("overlay_composed_set_overlay_visibility",
                          overlay_composed_set_overlay_visibility(canvas, ids[1], false));
         }},
        {7.3,
         [&] {
             overlay_composed_text item{};
             place(item.position, xs[2], 0.46f, 0.5f, 0.5f);
             set_text(item.text, "Zone C: alarm");
             item.font_size = 40;
             item.colors[0] = OVERLAY_COLOR_RED;
             item.colors[1] = OVERLAY_COLOR_WHITE;
             item.colors[2] = OVERLAY_COLOR_TRANSLUCENT_BLACK;
             client.check("overlay_composed_update_text",
                          overlay_composed_update_text(canvas, ids[2], &item));
         }},
    };
    run_timetable(run, changes, 0.05);
    client.check("overlay_composed_canvas_destroy", overlay_composed_canvas_destroy(canvas));
    return client.status();
}

// A level meter the client draws itself into a raw ARGB overlay of stream
// 0, through the buffer calls, ten times a second.
int raw_client(const Run &run) {
    Client client("raw");
    overlay_desc meter{};
    meter.width = 320;
    meter.height = 96;
    meter.buffer_count = 3;
    meter.format = OVERLAY_FORMAT_ARGB8888;
    meter.scale = 1.0f;
    meter.priority = 1;
    meter.position.x = 1560;
    meter.position.y = 560;
    const int handle = overlay_create(&meter, kChannel, 0, 0);
    if (!client.check("overlay_create", handle)) {
        return 1;
    }
    overlay_drm_info info{};
    client.check("overlay_get_drm_info", overlay_get_drm_info(handle, &info));
    const uint32_t pitch = info.pitch >= meter.width * 4 ? info.pitch / 4 : meter.width;
    const int fd = overlay_get_channel_fd(kChannel);

    auto draw = [&](double t) {
        uint32_t buffer = 0;
        if (overlay_get_buffer_handle(handle, &buffer, 0, nullptr) != 0) {
            return;  // no free buffer now: the next tick draws
        }
        void *mapped = mmap(nullptr, meter.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            static_cast<off_t>(buffer));
        if (mapped == MAP_FAILED) {
            client.check("mmap", -1);
            return;
        }
        auto *pixels = static_cast<uint32_t *>(mapped);
        const double level = 0.5 + 0.45 * std::sin(t * 2.3) * std::cos(t * 0.7);
        const uint32_t bar = static_cast<uint32_t>(level * (meter.width - 32));
        for (uint32_t y = 0; y < meter.height; ++y) {
            for (uint32_t x = 0; x < meter.width; ++x) {
                uint32_t colour = 0xa0102030u;  // see-through panel
                if (x < 3 || y < 3 || x >= meter.width - 3 || y >= meter.height - 3) {
                    colour = 0xff30c0ffu;  // frame
                } else if (y >= 28 && y < 68 && x >= 16 && x < 16 + bar) {
                    const uint32_t red = 255 * x / meter.width;
                    colour = 0xff000000u | red << 16 | (255 - red) << 8 | 0x20u;
                }
                pixels[y * pitch + x] = colour;
            }
        }
        munmap(mapped, meter.buffer_size);
        client.check("overlay_submit_buffer", overlay_submit_buffer(handle, buffer, 0, 0));
    };
    draw(0);
    client.check("overlay_set_visibility", overlay_set_visibility(handle, 1, 0));
    std::vector<Change> changes = {
        {7.5,
         [&] {
             meter.position.y = 860;
             client.check("overlay_update", overlay_update(handle, &meter));
         }},
    };
    run_timetable(run, changes, 0.1, draw);
    client.check("overlay_destroy", overlay_destroy(handle));
    return client.status();
}

}  // namespace

int client_main(const std::string &name, const Run &run) {
    open_log(run);
    install_stop_handler();
    if (name == "clock") {
        return clock_client(run);
    }
    if (name == "texts") {
        return texts_client(run);
    }
    if (name == "pictures") {
        return pictures_client(run);
    }
    if (name == "canvas") {
        return canvas_client(run);
    }
    if (name == "raw") {
        return raw_client(run);
    }
    std::fprintf(stderr, "zanthe-demo: no client %s\n", name.c_str());
    return 2;
}

}  // namespace demo
