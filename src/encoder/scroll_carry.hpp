// A scrolling text's position carried over a refresh of its stream context.
//
// A refresh copies every entry afresh, which would put a scrolling text
// back at its shared position at every change of any overlay of the
// channel.  When the refresh finds the same handle with the same shared
// position, text and speed as at the last refresh, the text goes on from
// where it scrolled to; a client that moved it, re-worded it or changed its
// speed starts it again from the shared position.
#pragma once

#include <array>
#include <cstdint>

#include "zanthe.h"

namespace zanthe::encoder {

class ScrollCarry {
  public:
    // Before the refresh clears the local copies: where each scrolling text
    // the last refresh copied has scrolled to.
    void take_positions(const overlay_stream_context &context);

    // After the refresh copied the entries: the positions taken go on where
    // the text is the same, and what each scrolling text copied now is
    // remembered for the next refresh.
    void carry_over(overlay_stream_context &context);

  private:
    struct Scrolling {
        int32_t handle;
        overlay_position shared;  // as the refresh copied it
        int32_t speed;
        char text[OVERLAY_TEXT_SIZE];
        bool scrolled;  // `now` holds where it scrolled to
        overlay_position now;
    };

    // One per local slot at most.
    std::array<Scrolling, OVERLAY_HANDLE_ARRAY_SIZE> texts_{};
    int count_ = 0;
};

}  // namespace zanthe::encoder
