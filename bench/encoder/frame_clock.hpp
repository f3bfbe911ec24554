// The encoder's clock in the encoder benchmarks: a frame's capture time that
// advances by 1/30 s per frame, and the text-modifier arguments that carry it.
#pragma once

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "phrasemill.h"
#include "zanthe.h"

namespace bench {

class FrameClock {
  public:
    FrameClock() : formatter_(phrasemill_init(nullptr)) {
        if (formatter_ == nullptr) {
            std::fprintf(stderr, "bench: no text formatter\n");
            std::abort();
        }
        formatter_->local_time = 0;
        time_.tv_sec = 1700000000;
        args_ = {formatter_, &time_};
    }
    ~FrameClock() { phrasemill_exit(formatter_); }
    FrameClock(const FrameClock &) = delete;
    FrameClock &operator=(const FrameClock &) = delete;

    const text_modifier_args *args() const { return &args_; }
    phrasemill_context *formatter() const { return formatter_; }
    const timeval &now() const { return time_; }
    void tick() {
        time_.tv_usec += 33333 + (++frames_ % 3 == 0 ? 1 : 0);
        if (time_.tv_usec >= 1000000) {
            time_.tv_usec -= 1000000;
            ++time_.tv_sec;
        }
    }

  private:
    phrasemill_context *formatter_;
    timeval time_{};
    text_modifier_args args_{};
    int frames_ = 0;
};

}  // namespace bench
