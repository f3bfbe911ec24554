// Handing what a drawing or load put into a driver buffer, before the buffer
// is submitted, to whoever asked for it on the same thread.
#pragma once

namespace zanthe {

// While it lives, the sink that what this thread draws or loads goes to
// (the one it replaces comes back after it).
template <typename Sink>
class ThreadCapture {
  public:
    explicit ThreadCapture(Sink &sink) : outer_(slot()) { slot() = &sink; }
    ~ThreadCapture() { slot() = outer_; }
    ThreadCapture(const ThreadCapture &) = delete;
    ThreadCapture &operator=(const ThreadCapture &) = delete;

    // The sink this thread's drawings go to now, or null.
    static Sink *active() { return slot(); }

  private:
    static Sink *&slot() {
        thread_local Sink *sink = nullptr;
        return sink;
    }

    Sink *outer_;
};

}  // namespace zanthe
