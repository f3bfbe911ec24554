// The simulated camera, reset, with the library started on some streams.
#pragma once

#include <initializer_list>

#include <gtest/gtest.h>

#include "camsim.h"
#include "zanthe.h"

namespace zt {

// Resets the simulated camera and starts the library with `streams` added;
// fails the test on the first call that fails.
inline void start_camera(std::initializer_list<int> streams) {
    ASSERT_EQ(camsim_reset(), 0);
    ASSERT_EQ(overlay_init(nullptr), 0);
    for (const int stream : streams) {
        ASSERT_EQ(overlay_add_stream(stream), 0) << "stream " << stream;
    }
}

}  // namespace zt
