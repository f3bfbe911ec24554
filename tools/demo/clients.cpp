// The client processes: each places its overlays through the public calls,
// changes them on a timetable while the encoder runs (move, hide, show, new
// text) and removes them when the launcher stops it.
#include <signal.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "demo.hpp"
#include "overlay_set.hpp"
#include "tool_cli.h"
#include "zanthe.h"

namespace demo {

namespace {

// Runs one demo client, chosen by name in client_main(), as a process of its own. Each client
// creates its overlays, shows them, and hands a list of timed changes and sometimes a periodic
// tick to run_timetable(), which loops until SIGTERM sets this flag. The client then destroys what
// it created and returns 0 or 1 according to the failures its Client object recorded. The flag is
// the only state shared with the signal handler, hence its volatile sig_atomic_t type.
volatile std::sig_atomic_t stop_asked = 0;

// Does nothing but set the flag, because little else is allowed in a signal handler; the library
// calls that remove the overlays run later in normal code.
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
    explicit Client(const std::string &name) : name_("zanthe-demo " + name) {}

    // Reports a failed call as every tool does; returns whether it succeeded.
    bool check(const char *call, int result) {
        if (result < 0) {
            const tool_cli tool = {name_.c_str(), "", ""};
            tool_cli_library_failure(&tool, call, result);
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
    // The clients' lambdas capture their local descriptors and handles by reference, so a list of
    // changes must not outlive the function that built it.
    std::function<void()> apply;
    bool done = false;
};

// Runs the timetable until the launcher stops the client; `tick` (if any)
// runs every `period` seconds.
void run_timetable(const Run &run, std::vector<Change> &changes, double period,
                   const std::function<void(double)> &tick = nullptr) {
    // The deadline is absolute and advances by a fixed step, so the time spent in changes and
    // ticks does not add up to drift: a slow pass is followed by a shorter wait.
    int64_t next = now_ns();
    while (stop_asked == 0) {
        const double t = since_start(run);
        for (Change &change : changes) {
            // A change runs on the first pass at or after its time, so with a period of 0.05 one
            // due at 2.5 comes up to about 50 ms late. The done mark keeps it from running again
            // on later passes.
            if (!change.done && t >= change.at) {
                change.apply();
                change.done = true;
            }
        }
        // The tick follows the changes, so it already works with what they altered in the same
        // pass.
        if (tick) {
            tick(t);
        }
        next += static_cast<int64_t>(period * 1e9);
        sleep_until_ns(next);
    }
}

// The source clock: drawn once into the source picture, shrunk with it in
// smaller streams; drawn again every second.
int clock_client(const Run &run) {
    Client client("clock");
    overlay_text_desc clock = source_clock_desc();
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
    overlay_text_desc label = label_desc();
    const int label_handle = overlay_text_create(&label, kChannel, -1, 0);
    overlay_text_desc clock = stream_clock_desc(kMillisecondClock);
    const int clock_handle = overlay_text_create(&clock, kChannel, 0, 0);
    overlay_text_desc seconds = stream_clock_desc(kSecondClock);
    const int seconds_handle = overlay_text_create(&seconds, kChannel, 1, 0);
    overlay_text_desc ticker = ticker_desc(-20);  // to the left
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
    overlay_image_desc plain = plain_picture_desc(run.samples);
    const int plain_handle = overlay_image_create(&plain, kChannel, 0, 0);
    overlay_image_desc scalable = scalable_picture_desc(run.samples);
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
    int ids[kZones] = {};
    for (int i = 0; i < kZones; ++i) {
        const overlay_composed_text item =
            zone_item(i, kZoneNames[i], OVERLAY_COLOR_WHITE, OVERLAY_COLOR_BLACK);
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
             const overlay_composed_text item =
                 zone_item(2, "Zone C: alarm", OVERLAY_COLOR_RED, OVERLAY_COLOR_WHITE);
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
    overlay_desc meter = meter_desc();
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
        draw_meter(t, static_cast<uint32_t *>(mapped), pitch);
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
