// An encoder process for the kill test and the soak program: a stream
// context for each of its streams of channel 0, a frame set up for each in
// turn, and each frame's visible map checked against the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "random_work.hpp"

namespace reliability {

struct EncoderRun {
    std::vector<uint32_t> streams;
    long frame_us = 33333;  // pause between frames (0: none)
    // Set by another process: one last frame, checked, then the contexts go.
    // Null: frames until the process is killed.
    const std::atomic<int> *stop = nullptr;
    bool check_maps = true;
    // Runs after every frame (the kill test changes the table from here).
    std::function<void(long frame)> between_frames;
};

// Sets up frames as `run` says; counts them and the map checks in `tally`.
//
// A check takes the table lock after the frame's set-up.  When the tables'
// versions are still those the context last refreshed with, the table is as
// the set-up left the map, and the driver's map of the stream must name
// exactly the context's visible local overlays that have a kernel overlay:
// the stream's own ones (alive in the driver), and raw overlays whose
// entries name those ids and belong to the stream; and when the channel's
// and the stream's arrays list at most 8 overlays, every one of them is a
// local overlay (nothing missing after the refresh).  When the versions
// moved, the frame is passed over (the set-up saw another table).
void run_encoder(const EncoderRun &run, Tally &tally);

}  // namespace reliability
