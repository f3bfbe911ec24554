// zanthe-demo: runs the library on the simulated camera.  It places a
// source clock text, updated every second, and a raw overlay it draws
// itself, and writes composed frames of channel 0 as PNG files.
//
//   zanthe-demo [--seconds N] [--out DIR] [--fps N]
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsim.h"
#include "zanthe.h"

namespace {

constexpr uint32_t kFrameWidth = 1920;
constexpr uint32_t kFrameHeight = 1080;
constexpr uint32_t kRawWidth = 320;
constexpr uint32_t kRawHeight = 180;

// These defaults are repeated in the usage text, so change both together.
struct Options {
    double seconds = 5.0;
    int fps = 4;
    std::string out = "zanthe-demo-frames";
};

void usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--out DIR] [--fps N]\n"
                 "  --seconds N  run for N seconds (default 5)\n"
                 "  --out DIR    folder for the PNG frames (default ./zanthe-demo-frames)\n"
                 "  --fps N      frames written per second, 1..30 (default 4)\n",
                 program);
}

// Reads options as pairs of words, except for help, which ends the program with status 0 from
// here. On false, options may already hold some of the new values, so main prints the usage and
// does not run.
bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        char *end = nullptr;
        if (arg == "--seconds") {
            options.seconds = std::strtod(value, &end);
            // Written as !(x > 0) so that NaN is refused too. An empty value converts to 0 and
            // fails the same test.
            if (*end != '\0' || !(options.seconds > 0) || options.seconds > 3600) {
                return false;
            }
        } else if (arg == "--fps") {
            const long fps = std::strtol(value, &end, 10);
            if (*end != '\0' || fps < 1 || fps > 30) {
                return false;
            }
            options.fps = static_cast<int>(fps);
        } else if (arg == "--out") {
            options.out = value;
        } else {
            return false;
        }
    }
    return true;
}

// Monotonic time does not jump when the wall clock is set, which keeps the frame pacing even. Its
// zero point is arbitrary, so only differences between two readings mean something.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep_until(double deadline) {
    const double left = deadline - now_seconds();
    if (left > 0) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left);
        // The fraction left after the whole seconds, in nanoseconds: 1.25 s becomes 1 s and
        // 250000000 ns.
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        nanosleep(&ts, nullptr);
    }
}

// A level meter with a sweeping bar: ARGB pixels the client draws itself.
void draw_raw(uint32_t *pixels, uint32_t pitch_pixels, uint32_t width, uint32_t height, double t) {
    // The sine is mapped to 0..1 and scaled to the width less 40. At width 320 the bar runs from 0
    // to 280 pixels and starts at 140 when t is 0. It is drawn from x = 20, so 20 pixels stay free
    // at its right end. The subtraction is unsigned, so width must be at least 40.
    const uint32_t bar = static_cast<uint32_t>((0.5 + 0.5 * std::sin(t * 2.0)) * (width - 40));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t colour = 0x80203040u;  // translucent panel
            if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) {
                colour = 0xff00c0ffu;  // opaque frame
            } else if (y >= height / 2 - 20 && y < height / 2 + 20 && x >= 20 && x < 20 + bar) {
                // Multiplies before dividing, as x / width alone would be 0 in integers. At width
                // 320, green falls from 243 at x = 20 to 69 at x = 299 while red stays 200, so the
                // bar turns redder to the right.
                const uint32_t green = 255 - 200 * x / width;
                colour = 0xff000000u | (200u << 16) | (green << 8);
            }
            // Rows are pitch_pixels apart, which may be more than width; any padding is left
            // untouched.
            pixels[y * pitch_pixels + x] = colour;
        }
    }
}

// Gets a buffer of the raw overlay, draws it and hands it back.
bool update_raw(int handle, const overlay_desc &desc, double t) {
    uint32_t offset = 0;
    void *buffer = overlay_get_buffer_test(handle, &offset);
    if (buffer == nullptr) {
        return true;  // all buffers are in use: skip this frame
    }
    // A null buffer was handled above as a skipped frame; MAP_FAILED is a real error and ends the
    // loop in run.
    if (buffer == MAP_FAILED) {
        return false;
    }
    // Bytes per row divided by 4 bytes per pixel: a buffer of 230400 bytes with 180 rows gives
    // 1280 bytes, or 320 pixels. The test on height avoids a division by zero, and a result below
    // the width is replaced by the width in the call below.
    const uint32_t pitch = desc.height > 0 ? desc.buffer_size / desc.height / 4 : desc.width;
    draw_raw(static_cast<uint32_t *>(buffer), pitch < desc.width ? desc.width : pitch, desc.width,
             desc.height, t);
    // Each frame gets its own mapping, so it is released here or mappings would pile up. The
    // pixels must be finished by now; the submit names the buffer by offset, not by this pointer.
    munmap(buffer, desc.buffer_size);
    return overlay_submit_buffer(handle, offset, 0, 0) == 0;
}

void set_clock_text(overlay_text_desc &text) {
    const char *clock = "Camera 1  %Y-%m-%d %H:%M:%S";
    // memcpy leaves out the terminating zero, so the cleared field supplies it. The text must stay
    // shorter than the field.
    std::memset(text.text, 0, sizeof text.text);
    std::memcpy(text.text, clock, std::strlen(clock));
}

int run(const Options &options) {
    // A folder left by an earlier run is used again.
    if (mkdir(options.out.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zanthe-demo: cannot create %s: %s\n", options.out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    char resolved[PATH_MAX];
    // realpath needs an existing path, so the folder is created first.
    if (realpath(options.out.c_str(), resolved) == nullptr) {
        std::fprintf(stderr, "zanthe-demo: cannot resolve %s: %s\n", options.out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("zanthe-demo: writing frames of channel 0 to %s\n", resolved);
    // Shows the folder before the run starts, even when stdout is a pipe and would hold the line
    // back.
    std::fflush(stdout);

    camsim_reset();
    int result = overlay_init(nullptr);
    if (result != 0) {
        std::fprintf(stderr, "zanthe-demo: overlay_init failed: %d\n", result);
        return 1;
    }
    overlay_add_stream(0);

    // White clock glyphs with a black outline on a translucent black box,
    // top left.
    overlay_text_desc clock{};
    set_clock_text(clock);
    clock.font_size = 48;
    clock.colors[0] = 1;
    clock.colors[1] = 0;
    clock.colors[2] = 4;
    clock.desc.priority = 10;
    clock.desc.position.x = 64;
    clock.desc.position.y = 48;
    const int clock_handle = overlay_text_create(&clock, 0, -1, 1);
    // Handles are positive; zero and negative values are treated as failure.
    if (clock_handle <= 0) {
        std::fprintf(stderr, "zanthe-demo: overlay_text_create failed: %d\n", clock_handle);
        overlay_deinit();
        return 1;
    }
    overlay_set_visibility(clock_handle, 1, 0);

    // A raw ARGB overlay in the lower right corner.
    overlay_desc raw{};
    raw.width = kRawWidth;
    raw.height = kRawHeight;
    raw.buffer_count = 3;
    raw.format = OVERLAY_FORMAT_ARGB8888;
    raw.position.x = static_cast<float>(kFrameWidth - kRawWidth - 64);
    raw.position.y = static_cast<float>(kFrameHeight - kRawHeight - 64);
    // run sets no buffer_size itself, so update_raw relies on what this call leaves in raw. That
    // is why the same descriptor is passed on for every frame.
    const int raw_handle = overlay_create(&raw, 0, -1, 1);
    if (raw_handle <= 0) {
        std::fprintf(stderr, "zanthe-demo: overlay_create failed: %d\n", raw_handle);
        overlay_destroy(clock_handle);
        overlay_deinit();
        return 1;
    }
    overlay_set_visibility(raw_handle, 1, 0);

    const double start = now_seconds();
    // The product is cut to a whole number: 5 s at 4 fps gives 20 frames, and 0.1 s at 4 fps gives
    // none.
    const int frames = static_cast<int>(options.seconds * options.fps);
    // No current time equals -1, so the first frame always sets the text.
    long last_second = -1;
    int status = 0;
    for (int frame = 0; frame < frames && status == 0; ++frame) {
        // Taken from the frame number and not from the clock, so the bar moves by equal steps even
        // when a frame is late.
        const double t = static_cast<double>(frame) / options.fps;
        const long second = static_cast<long>(time(nullptr));
        if (second != last_second) {
            // The template holds modifiers, so every update draws it anew.
            last_second = second;
            result = overlay_text_update(clock_handle, &clock, 0);
            if (result != 0) {
                std::fprintf(stderr, "zanthe-demo: overlay_text_update failed: %d\n", result);
                status = 1;
            }
        }
        if (!update_raw(raw_handle, raw, t)) {
            std::fprintf(stderr, "zanthe-demo: drawing the raw overlay failed\n");
            status = 1;
        }
        // realpath's result fits in PATH_MAX with its final zero. The name adds 11 fixed
        // characters and at most 10 digits, which the extra 32 bytes hold.
        char path[PATH_MAX + 32];
        std::snprintf(path, sizeof path, "%s/frame-%03d.png", resolved, frame);
        if (camsim_snapshot(0, 0, kFrameWidth, kFrameHeight, path) != 0) {
            std::fprintf(stderr, "zanthe-demo: cannot write %s\n", path);
            status = 1;
        }
        // Each deadline is counted from start, so a slow frame does not shift the later ones. At 4
        // fps, frame 0 ends at start + 0.25 s and frame 1 at start + 0.5 s.
        sleep_until(start + static_cast<double>(frame + 1) / options.fps);
    }

    // Reached after success and after a failed frame alike, so both overlays are released before
    // the library is shut down.
    overlay_destroy(raw_handle);
    overlay_text_destroy(clock_handle);
    overlay_deinit();
    if (status == 0) {
        std::printf("zanthe-demo: wrote %d frames to %s\n", frames, resolved);
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage(argv[0]);
        return 2;
    }
    return run(options);
}
