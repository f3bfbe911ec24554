// The pipeline demo: the camera's processes on the simulated driver.  One
// program, started once per role: the launcher (no role) starts the set-up
// process, the clients and the encoder, each a process of its own.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// Streams of channel 0 that the encoder encodes.
struct StreamSize {
    uint32_t stream;
    uint32_t width;
    uint32_t height;
};
inline constexpr StreamSize kStreams[] = {{0, 1920, 1080}, {1, 640, 360}};
inline constexpr uint32_t kChannel = 0;
inline constexpr int kFramesPerSecond = 30;
// Every kCaptureEvery-th frame of each stream is written as PNG.
inline constexpr int kCaptureEvery = 6;

// What every role is told by the launcher.
struct Run {
    double seconds = 10;
    int64_t start_ns = 0;    // CLOCK_REALTIME of frame 0
    std::string out;         // folder of the frames and the pictures
    std::string samples;     // folder with sample.ovl and sample-scalable.ovl
    bool live = false;       // the machine's own registry, until interrupted
    bool record = true;      // the streams go into mp4 files
    int record_seconds = 0;  // live: the recording keeps this many seconds (0: all)
    bool verbose = false;    // the library's messages on standard error too
};

// "--seconds S --start NS --out DIR --samples DIR [--live] [--no-record |
// --record-seconds N] [--verbose]", as
// the launcher passes it.
std::vector<std::string> run_arguments(const Run &run);
bool parse_run(int argc, char **argv, int first, Run *run);

int64_t now_ns();
// Sleeps until CLOCK_REALTIME reaches `ns`; false when a signal ended it early.
bool sleep_until_ns(int64_t ns);
// Seconds since frame 0 (negative before it).
double since_start(const Run &run);

// "HH:MM:SS.mmm" of a CLOCK_REALTIME time, local time.
std::string clock_text(int64_t ns);

// With --verbose: the system log also on standard error (every role calls it).
void open_log(const Run &run);

// This program's file ("" when it cannot be told), and its folder.
std::string this_program();
std::string folder_of_program();
// The sample pictures: installed beside the installed demo, else the build's.
std::string default_samples();

// The roles, each the main of its own process.
int setup_main(const Run &run);
int client_main(const std::string &name, const Run &run);
int encoder_main(const Run &run);

// After the run: the contact sheet and the preview page from the frames the
// encoder listed in frames.tsv.  Prints where they are.
int write_pictures(const Run &run);
// The live mode's page: both streams' newest frames, reloaded as they come,
// and where they are recorded when they are.
bool write_live_preview(const std::string &path, bool recorded);

}  // namespace demo
