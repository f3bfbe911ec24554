// The logger: syslog exactly as each message asks, errno kept, and in
// mirroring builds a copy on standard error.
#include "common/log.hpp"

#include <cerrno>
#include <cstdio>

#ifndef ZANTHE_LOG_MIRROR_STDERR
#define ZANTHE_LOG_MIRROR_STDERR 0
#endif

namespace zanthe::log {

namespace {

// One fprintf per message, so lines of several threads do not interleave.
void mirror(const char *format, va_list args, int saved_errno) {
    char text[2048];
    errno = saved_errno;  // %m reads the caller's errno
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "%s", text);
}

}  // namespace

bool mirrored() {
    return ZANTHE_LOG_MIRROR_STDERR != 0;
}

void vmessage(int priority, const char *format, va_list args) {
    const int saved = errno;
    if (ZANTHE_LOG_MIRROR_STDERR != 0) {
        va_list copy;
        va_copy(copy, args);
        mirror(format, copy, saved);
        va_end(copy);
        errno = saved;
    }
    vsyslog(priority, format, args);
    errno = saved;
}

void message(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(priority, format, args);
    va_end(args);
}

#if defined(ZANTHE_LOG_DEBUG) && ZANTHE_LOG_DEBUG
void debug(const char *format, ...) {
    const int saved = errno;
    va_list args;
    va_start(args, format);
    mirror(format, args, saved);
    va_end(args);
    errno = saved;
}
#endif

}  // namespace zanthe::log
