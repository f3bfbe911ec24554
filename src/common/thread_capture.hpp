// Who is told, on this thread, of what the code below a call does: a
// drawing or load put into a driver buffer before it is submitted, a kernel
// overlay made or destroyed.  The caller installs a sink for the duration
// of its call; the code that does the work tells the active one.
#pragma once

namespace zanthe {

// While it lives, the sink that this thread's reports go to (the one it
// replaces comes back after it).
template <typename Sink>
class ThreadCapture {
  public:
    explicit ThreadCapture(Sink &sink) : ThreadCapture(&sink) {}
    // Null leaves the sink installed in place: a call made inside another's
    // scope without a sink of its own reports to the outer one.
    explicit ThreadCapture(Sink *sink) : outer_(slot()) {
        if (sink != nullptr) {
            slot() = sink;
        }
    }
    ~ThreadCapture() { slot() = outer_; }
    ThreadCapture(const ThreadCapture &) = delete;
    ThreadCapture &operator=(const ThreadCapture &) = delete;

    // The sink this thread's reports go to now, or null.
    static Sink *active() { return slot(); }

  private:
    static Sink *&slot() {
        thread_local Sink *sink = nullptr;
        return sink;
    }

    Sink *outer_;
};

}  // namespace zanthe
