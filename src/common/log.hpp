// The library's one way into the system log.  Every message goes out through
// syslog under the calling process's identity and default facility (the
// library never opens the log), with "libzanthe: " put in front once, here.
// errno is the same after a message as before it, so a caller's %m or later
// errno test is not disturbed by logging.
//
// Builds configured with -DZANTHE_LOG_MIRROR=stderr also copy every message
// to standard error; -DZANTHE_LOG_MIRROR=debug does that and adds the
// library's own debug messages (ZLOG_DEBUG), which go to standard error only.
#pragma once

#include <syslog.h>

#include <cstdarg>

// Only this header spells the prefix.
#define ZANTHE_LOG_PREFIX "libzanthe: "

namespace zanthe::log {

// Logs `format` (which already carries the prefix) at `priority`.
void message(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vmessage(int priority, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

// True in builds that mirror messages to standard error.
bool mirrored();

}  // namespace zanthe::log

// Messages at a priority chosen at run time; the format must be a literal.
#define ZLOG(priority, format, ...) \
    ::zanthe::log::message((priority), ZANTHE_LOG_PREFIX format __VA_OPT__(, ) __VA_ARGS__)
// Failures: error priority.
#define ZLOG_ERR(format, ...) ZLOG(LOG_ERR, format __VA_OPT__(, ) __VA_ARGS__)
// The few warnings.
#define ZLOG_WARN(format, ...) ZLOG(LOG_WARNING, format __VA_OPT__(, ) __VA_ARGS__)

// Development messages: compiled in only with ZANTHE_LOG_MIRROR=debug.
#if defined(ZANTHE_LOG_DEBUG) && ZANTHE_LOG_DEBUG
#define ZLOG_DEBUG(format, ...) \
    ::zanthe::log::debug(ZANTHE_LOG_PREFIX format __VA_OPT__(, ) __VA_ARGS__)
namespace zanthe::log {
void debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
}
#else
#define ZLOG_DEBUG(format, ...) ((void)0)
#endif
