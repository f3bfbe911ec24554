// Keeping a source text's modifiers current.
//
// A text on a channel's source picture is drawn by the process that makes or
// changes it: the library expands its modifiers (the time, the date...) once,
// at that call, and nothing draws it again.  A clock there needs a process
// that redraws it whenever its expansion changes.  (Stream texts need none:
// the encoder expands them for every frame.)
//
// TextFollower is that process's part: given the handle of a text overlay it
// knows, from the text's modifiers, the next instant its expansion can change
// (microseconds for #u, milliseconds for #m, seconds, minutes, hours, days
// for the '%' conversions), and at each such instant it reads the overlay's
// shared entry and redraws it in place (overlay_text_update with the
// in-place flag: no table or stream version moves) only when the expansion
// differs from the one drawn last.  The entry is read again at every step, so
// the text follows what other clients do to it (moved, re-worded, recoloured)
// and the follower ends when the overlay is destroyed, or when the registry
// is made again (its handle then names another client's overlay).
//
//   zanthe::tools::TextFollower clock(handle);
//   clock.mark_drawn();  // just created: drawn for the present time already
//   volatile std::sig_atomic_t stop = 0;  // set by a signal handler
//   const auto end = clock.run(stop);     // until stop, or the text is gone
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zanthe.h"

namespace zanthe::tools {

inline constexpr int64_t kMicrosecondsPerSecond = 1000000;
// The shortest step a follower waits: one frame at 30 frames a second.  A
// picture shows at most one drawing a frame, so finer modifiers (#m, #u) are
// drawn at this pace.
inline constexpr int64_t kFrameStepUs = kMicrosecondsPerSecond / 30;
// The longest step: coarser modifiers (hours, days) are looked at once a
// minute, which is also how long a re-worded text waits at most.
inline constexpr int64_t kLongestStepUs = 60 * kMicrosecondsPerSecond;

// The finest unit, in microseconds, in which the expansion of `text_template`
// (at most `size` bytes, up to its first zero byte) can change: 1 (#u), 1000
// (#m), 1 s (%S, %T, %s, %c, %r, %X), 60 s (%M, %R), 3600 s (%H, %I, %k, %l,
// %p, %P, %z, %Z) or 86400 s (the date's conversions); 0 when it holds no
// modifier that follows the time (plain text, %%, %n, %t, ##, #n).
int64_t modifier_step_us(const char *text_template, size_t size);

// The first instant after `now` at which a follower with modifiers of
// `step_us` looks again: the next multiple (since the epoch) of `step_us`
// bounded to kFrameStepUs..kLongestStepUs.  Every time zone's offset is a
// whole number of minutes, so these instants also fall on the local time's
// boundaries.
timeval next_look(const timeval &now, int64_t step_us);

class TextFollower {
  public:
    enum class Step {
        kRedrawn,    // the expansion had changed: drawn again
        kUnchanged,  // the same expansion as drawn last: nothing done
        kGone,       // the handle names no text overlay any more, or the
                     // registry was made again since the first step
        kNoTable,    // there is no registry (or it cannot be mapped or locked)
        kFailed,     // the library refused the redraw: see result()
    };

    explicit TextFollower(int32_t handle) : handle_(handle) {}

    int32_t handle() const { return handle_; }
    // The template of the entry read last ("" before the first step).
    const std::string &text_template() const { return template_; }
    // What was drawn last, as the follower expanded it ("" before any).
    const std::string &last_drawn() const { return last_drawn_; }
    // The library's result of the last refused redraw.
    int result() const { return result_; }

    // Counts the overlay as drawn for `now` (the text was just created or
    // updated), so that the first step draws only when that expansion is out
    // of date.  Without it the first step draws.
    Step mark_drawn(const timeval &now);

    // One look at `now`: reads the shared entry, expands its template for
    // `now` and redraws the overlay when that differs from the last drawing.
    // The library draws the expansion for the moment of its call, so `now`
    // should be the present (run() passes it); another time only decides
    // whether to draw.
    Step step(const timeval &now);

    // Steps at every instant the expansion can change until `stop` is not 0
    // (a signal handler sets it; seen within 0.2 s) or a step ends in
    // kGone, kNoTable or kFailed, which it returns; kUnchanged after a stop.
    Step run(const volatile std::sig_atomic_t &stop);

  private:
    // Reads the entry into template_ and `text`: kUnchanged when it is a
    // text, else the step's outcome.
    Step read_entry(overlay_text_desc *text);
    // Whether the registry's main table is the one of the first look (a
    // table made again is another file); true when it cannot be told.
    bool same_registry();

    int32_t handle_;
    std::string template_;
    std::string last_drawn_;
    bool drawn_ = false;
    int result_ = 0;
    std::optional<std::pair<dev_t, ino_t>> registry_;
};

}  // namespace zanthe::tools
