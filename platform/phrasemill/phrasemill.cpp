// Text modifier expansion (see phrasemill.h and MODIFIERS.md).
#include "phrasemill.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#define PHRASEMILL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kContextMagic = 0x50484d43;

// The shared part must stay the first member: callers hold its address, and as_context casts that
// address back to the whole Context.
struct Context {
    phrasemill_context shared;
    uint32_t magic;
};

// Gives null for a null pointer or a wrong magic. The check reads the magic, so a non-null pointer
// must refer to readable memory the size of a Context.
Context *as_context(phrasemill_context *context) {
    auto *own = reinterpret_cast<Context *>(context);
    return (own != nullptr && own->magic == kContextMagic) ? own : nullptr;
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Bounded output: keeps at most `capacity` bytes and never splits a UTF-8
// sequence when it has to cut.
class Output {
  public:
    // The capacity leaves out the terminator, so dest must have room for capacity + 1 bytes.
    Output(char *dest, size_t capacity) : dest_(dest), capacity_(capacity) {}

    void append(const char *text, size_t length) {
        // Once something has been cut, nothing more is accepted; otherwise a later, shorter piece
        // could land after the gap.
        if (full_) {
            return;
        }
        const size_t room = capacity_ - length_;
        const size_t taken = length < room ? length : room;
        std::memcpy(dest_ + length_, text, taken);
        length_ += taken;
        if (taken < length) {
            full_ = true;
            // This is the first byte left out. If it is a continuation byte, its sequence began
            // among the bytes already kept, possibly in earlier one-byte appends. With room for
            // two bytes of E2 82 AC, AC does not fit, so 82 and E2 are dropped as well.
            if (is_continuation(text[taken])) {
                drop_partial_sequence();
            }
        }
    }
    void append(char c) { append(&c, 1); }
    void append(const char *text) { append(text, std::strlen(text)); }

    size_t finish() {
        dest_[length_] = '\0';
        return length_;
    }

  private:
    // The cut fell inside a sequence: drop its kept bytes, lead included.
    void drop_partial_sequence() {
        size_t end = length_;
        while (end > 0 && is_continuation(dest_[end - 1])) {
            --end;
        }
        // Without a lead byte before them, the continuation bytes were stray in the input and are
        // kept.
        if (end > 0 && (static_cast<unsigned char>(dest_[end - 1]) >= 0xC0)) {
            length_ = end - 1;
        }
    }

    char *dest_;
    size_t capacity_;
    size_t length_ = 0;
    bool full_ = false;
};

// Conversions strftime of the C library knows.
bool known_conversion(char c) {
    // strchr also finds the terminator of its list, so a zero byte has to be ruled out first.
    return c != '\0' && std::strchr("aAbBcCdDeFgGhHIjklmMnpPrRsStTuUVwWxXyYzZ%", c) != nullptr;
}

// Length of a '%' sequence at `text` ('%', up to four flags, up to three
// width digits, an E or O modifier, the conversion), or 0 when it is not one
// strftime knows.  At most 10 bytes.
size_t conversion_length(const char *text, size_t available) {
    // Starts behind the '%' that the caller has already seen. For "%_5d" the flag, the digit and
    // the conversion bring the result to 4.
    size_t i = 1;
    while (i < available && text[i] != '\0' && std::strchr("_-0^#", text[i]) != nullptr) {
        // Four flags leave i at 5, so a fifth one rejects the sequence.
        if (++i > 5) {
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
    if (i >= available || !known_conversion(text[i])) {
        return 0;
    }
    return i + 1;
}

// One '#' modifier; false when the letter is not one.
bool expand_modifier(char letter, const timeval &now, Output &out) {
    char text[300];
    switch (letter) {
        case '#':
            out.append('#');
            return true;
        case 'n':
            // When the name cannot be had, the modifier expands to nothing but still counts as
            // known.
            if (gethostname(text, sizeof text - 1) != 0) {
                text[0] = '\0';
            }
            // gethostname need not terminate a name that it had to shorten.
            text[sizeof text - 1] = '\0';
            out.append(text);
            return true;
        case 'm':
            // Milliseconds are cut, not rounded: 987654 gives 987. Three digits suffice because
            // expand has brought the microseconds into 0..999999.
            std::snprintf(text, sizeof text, "%03ld", long(now.tv_usec) / 1000);
            out.append(text);
            return true;
        case 'u':
            std::snprintf(text, sizeof text, "%06ld", long(now.tv_usec));
            out.append(text);
            return true;
        default:
            return false;
    }
}

// Needs a size of at least 1, as one byte is set aside for the terminator; formatstring handles 0
// before calling.
size_t expand(char *dest, size_t size, const char *text_template, const Context &context,
              timeval now) {
    // Foreign microseconds are brought into range rather than printed long.
    now.tv_usec = ((now.tv_usec % 1000000) + 1000000) % 1000000;
    std::tm fields{};
    const time_t seconds = now.tv_sec;
    // Both calls return null when the year cannot be represented. Then '%' sequences are copied as
    // written, while '#' modifiers still work.
    const bool have_fields = context.shared.local_time != 0 ? localtime_r(&seconds, &fields)
                                                            : gmtime_r(&seconds, &fields);
    Output out(dest, size - 1);
    // A template that fills all PHRASEMILL_MAX_TEMPLATE bytes needs no terminator.
    const size_t length = strnlen(text_template, PHRASEMILL_MAX_TEMPLATE);
    size_t i = 0;
    while (i < length) {
        const char c = text_template[i];
        if (c == '%' && have_fields) {
            const size_t sequence = conversion_length(text_template + i, length - i);
            if (sequence > 0) {
                // A sequence has at most 10 bytes, so it fits here with its terminator. The larger
                // buffer below leaves room for a field padded to the greatest width, 999.
                char format[16];
                char expanded[1100];
                std::memcpy(format, text_template + i, sequence);
                format[sequence] = '\0';
                const size_t written = std::strftime(expanded, sizeof expanded, format, &fields);
                out.append(expanded, written);
                i += sequence;
                continue;
            }
        } else if (c == '#' && i + 1 < length && expand_modifier(text_template[i + 1], now, out)) {
            i += 2;
            continue;
        }
        out.append(c);  // plain text, or a sequence that stays as written
        // Only one byte is passed over, so the rest is scanned afresh: in "%Q#m" the '%' and 'Q'
        // are copied and "#m" is still expanded.
        ++i;
    }
    return out.finish();
}

}  // namespace

PHRASEMILL_EXPORT phrasemill_context *phrasemill_init(const void *config) {
    if (config != nullptr) {
        return nullptr;
    }
    auto *context = new (std::nothrow) Context{};
    if (context == nullptr) {
        return nullptr;
    }
    context->magic = kContextMagic;
    // This field is open to the caller and read anew by each formatstring call, so a change takes
    // effect with the next one.
    context->shared.local_time = 1;
    // localtime_r is not required to read the time zone setting by itself.
    tzset();  // the zone of the moment the context is made
    return &context->shared;
}

PHRASEMILL_EXPORT int32_t formatstring(char *dest, size_t size, const char *text_template,
                                       phrasemill_context *context, const struct timeval *time) {
    const Context *own = as_context(context);
    if (dest == nullptr || text_template == nullptr || own == nullptr) {
        return -1;
    }
    // Comes after the null checks, so a null dest gives -1 even with size 0. With no room for a
    // terminator, nothing is written.
    if (size == 0) {
        return 0;
    }
    timeval now{};
    if (time != nullptr) {
        now = *time;
    } else {
        gettimeofday(&now, nullptr);
    }
    const size_t length = expand(dest, size, text_template, *own, now);
    return length > size_t(INT32_MAX) ? INT32_MAX : int32_t(length);
}

PHRASEMILL_EXPORT void phrasemill_exit(phrasemill_context *context) {
    // Recovers the Context that phrasemill_init allocated, so delete gets the same type that new
    // made.
    Context *own = as_context(context);
    if (own != nullptr) {
        own->magic = 0;
        delete own;
    }
}
