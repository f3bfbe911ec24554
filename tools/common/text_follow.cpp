#include "text_follow.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "phrasemill.h"
#include "zanthe.h"

namespace zanthe::tools {

namespace {

constexpr int64_t kMinuteUs = 60 * kMicrosecondsPerSecond;
constexpr int64_t kHourUs = 60 * kMinuteUs;
constexpr int64_t kDayUs = 24 * kHourUs;
// The registry's main table as the file system shows it.
constexpr const char *kTablePath = "/dev/shm/ovl_table";
// Longest a stop waits to be seen.
constexpr int64_t kStopLatencyUs = 200000;

// The step of one strftime conversion letter; 0 for those that do not
// follow the time, -1 for a letter that is no conversion.
int64_t conversion_step(char letter) {
    if (letter == '\0') {
        return -1;
    }
    if (std::strchr("sSTcrX", letter) != nullptr) {
        return kMicrosecondsPerSecond;
    }
    if (std::strchr("MR", letter) != nullptr) {
        return kMinuteUs;
    }
    // The zone's offset and name change with daylight saving, on the hour.
    if (std::strchr("HIklpPzZ", letter) != nullptr) {
        return kHourUs;
    }
    if (std::strchr("aAbBCdDeFgGhjmuUVwWxyY", letter) != nullptr) {
        return kDayUs;
    }
    if (std::strchr("nt%", letter) != nullptr) {
        return 0;
    }
    return -1;
}

// Length of the '%' sequence at `text` as the text-modifier library reads
// it ('%', up to four flags, up to three width digits, E or O, the
// conversion), with its step; 0 when it is none (it is then drawn as
// written).
size_t percent_sequence(const char *text, size_t available, int64_t *step) {
    size_t i = 1;
    size_t flags = 0;
    while (i < available && text[i] != '\0' && std::strchr("_-0^#", text[i]) != nullptr) {
        ++i;
        if (++flags > 4) {
            return 0;
        }
    }
    size_t digits = 0;
    while (i < available && text[i] >= '0' && text[i] <= '9') {
        ++i;
        if (++digits > 3) {
            return 0;
        }
    }
    if (i < available && (text[i] == 'E' || text[i] == 'O')) {
        ++i;
    }
    if (i >= available) {
        return 0;
    }
    *step = conversion_step(text[i]);
    return *step < 0 ? 0 : i + 1;
}

int64_t finer(int64_t step, int64_t other) {
    return step == 0 || (other != 0 && other < step) ? other : step;
}

int64_t to_us(const timeval &time) {
    return static_cast<int64_t>(time.tv_sec) * kMicrosecondsPerSecond + time.tv_usec;
}

struct FormatterRelease {
    void operator()(phrasemill_context *context) const { phrasemill_exit(context); }
};
using Formatter = std::unique_ptr<phrasemill_context, FormatterRelease>;

// The expansion of `text_template` for `now`, as the library draws it: in
// local time; the template itself when no formatter can be made.
std::string expand(const std::string &text_template, const timeval &now) {
    char expanded[OVERLAY_TEXT_SIZE] = {};
    Formatter formatter(phrasemill_init(nullptr));
    if (formatter == nullptr) {
        return text_template;
    }
    formatter->local_time = 1;
    formatstring(expanded, sizeof expanded, text_template.c_str(), formatter.get(), &now);
    return std::string(expanded, strnlen(expanded, sizeof expanded));
}

struct TableRelease {
    void operator()(overlay_table *table) const { overlay_table_unmap(table); }
};

}  // namespace

int64_t modifier_step_us(const char *text_template, size_t size) {
    const size_t length = strnlen(text_template, std::min<size_t>(size, OVERLAY_TEXT_SIZE));
    int64_t step = 0;
    for (size_t i = 0; i < length;) {
        const char c = text_template[i];
        if (c == '%') {
            int64_t sequence_step = 0;
            if (const size_t sequence =
                    percent_sequence(text_template + i, length - i, &sequence_step);
                sequence > 0) {
                step = finer(step, sequence_step);
                i += sequence;
                continue;
            }
        } else if (c == '#' && i + 1 < length) {
            const char letter = text_template[i + 1];
            if (letter == 'u' || letter == 'm') {
                step = finer(step, letter == 'u' ? 1 : 1000);
            }
            if (letter == 'u' || letter == 'm' || letter == '#' || letter == 'n') {
                i += 2;
                continue;
            }
        }
        ++i;
    }
    return step;
}

timeval next_look(const timeval &now, int64_t step_us) {
    int64_t step = step_us < kFrameStepUs ? kFrameStepUs : step_us;
    step = step > kLongestStepUs ? kLongestStepUs : step;
    const int64_t next = (to_us(now) / step + 1) * step;
    timeval look{};
    look.tv_sec = static_cast<time_t>(next / kMicrosecondsPerSecond);
    look.tv_usec = static_cast<suseconds_t>(next % kMicrosecondsPerSecond);
    return look;
}

bool TextFollower::same_registry() {
    struct stat status {};
    if (stat(kTablePath, &status) != 0) {
        return true;  // then no table maps either
    }
    const std::pair<dev_t, ino_t> id{status.st_dev, status.st_ino};
    if (!registry_) {
        registry_ = id;
    }
    return *registry_ == id;
}

TextFollower::Step TextFollower::read_entry(overlay_text_desc *text) {
    if (!same_registry()) {
        return Step::kGone;
    }
    std::unique_ptr<overlay_table, TableRelease> table(overlay_table_map());
    if (table.get() == MAP_FAILED) {
        table.release();
        return Step::kNoTable;
    }
    auto entry = std::make_unique<overlay_entry>();
    if (overlay_table_lock(table.get()) != 0) {
        return Step::kNoTable;
    }
    const int peeked = overlay_table_peek(table.get(), handle_, entry.get());
    overlay_table_unlock(table.get());
    if (peeked != 0 ||
        (entry->type != OVERLAY_TYPE_TEXT && entry->type != OVERLAY_TYPE_MODIFIABLE_TEXT)) {
        return Step::kGone;
    }
    *text = overlay_text_desc{};
    text->desc = entry->desc;
    std::memcpy(text->text, entry->payload.text.text, sizeof text->text);
    text->font_size = entry->payload.text.font_size;
    text->font_size_mode = entry->payload.text.font_size_mode;
    std::memcpy(text->colors, entry->payload.text.colors, sizeof text->colors);
    text->scroll_speed = entry->payload.text.scroll_speed;
    template_.assign(text->text, strnlen(text->text, sizeof text->text));
    return Step::kUnchanged;
}

TextFollower::Step TextFollower::mark_drawn(const timeval &now) {
    overlay_text_desc text{};
    const Step read = read_entry(&text);
    if (read == Step::kUnchanged) {
        last_drawn_ = expand(template_, now);
        drawn_ = true;
    }
    return read;
}

TextFollower::Step TextFollower::step(const timeval &now) {
    overlay_text_desc text{};
    if (const Step read = read_entry(&text); read != Step::kUnchanged) {
        return read;
    }
    std::string expansion = expand(template_, now);
    if (drawn_ && expansion == last_drawn_) {
        return Step::kUnchanged;
    }
    // In place: no version moves, so no encoder refreshes its streams for
    // a clock that ticks.
    result_ = overlay_text_update(handle_, &text, 1);
    if (result_ != 0) {
        return result_ == OVERLAY_ERR_BAD_HANDLE ? Step::kGone : Step::kFailed;
    }
    last_drawn_ = std::move(expansion);
    drawn_ = true;
    return Step::kRedrawn;
}

TextFollower::Step TextFollower::run(const volatile std::sig_atomic_t &stop) {
    while (stop == 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        const Step stepped = step(now);
        if (stepped != Step::kRedrawn && stepped != Step::kUnchanged) {
            return stepped;
        }
        // Without a modifier there is nothing to wait for but a new template.
        const int64_t step_us = modifier_step_us(template_.c_str(), template_.size());
        gettimeofday(&now, nullptr);
        const timeval look = next_look(now, step_us == 0 ? kLongestStepUs : step_us);
        // In short pieces, so that a stop set just before a wait is seen
        // soon (a signal that comes during one ends it at once).
        for (int64_t left = to_us(look) - to_us(now); stop == 0 && left > 0;) {
            const int64_t piece = left < kStopLatencyUs ? left : kStopLatencyUs;
            const timespec pause = {static_cast<time_t>(piece / kMicrosecondsPerSecond),
                                    static_cast<long>(piece % kMicrosecondsPerSecond) * 1000};
            nanosleep(&pause, nullptr);
            gettimeofday(&now, nullptr);
            left = to_us(look) - to_us(now);
        }
    }
    return Step::kUnchanged;
}

}  // namespace zanthe::tools
