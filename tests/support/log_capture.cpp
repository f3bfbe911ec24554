// Captures syslog messages of the process: the test binary defines the
// syslog family, so the library's calls land here instead of in libc.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "zanthe_test.hpp"

namespace {

std::mutex log_mutex;
std::vector<zt::LogLine> &lines() {
    static std::vector<zt::LogLine> store;
    return store;
}
int openlog_count = 0;

void record(int priority, const char *format, va_list args) {
    // %m needs the caller's errno, which vsnprintf reads as it formats.
    const int saved = errno;
    char text[4096];
    va_list copy;
    va_copy(copy, args);
    errno = saved;
    vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    {
        std::lock_guard<std::mutex> guard(log_mutex);
        lines().push_back({priority & LOG_PRIMASK, text});
    }
    errno = saved;
}

}  // namespace

extern "C" {

void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    record(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char *format, va_list args) {
    record(priority, format, args);
}

void __syslog_chk(int priority, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    record(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int, const char *format, va_list args) {
    record(priority, format, args);
}

void openlog(const char *, int, int) {
    std::lock_guard<std::mutex> guard(log_mutex);
    ++openlog_count;
}

}  // extern "C"

namespace zt {

std::vector<LogLine> log_lines() {
    std::lock_guard<std::mutex> guard(log_mutex);
    return lines();
}

int log_count(const LogLine &line) {
    std::lock_guard<std::mutex> guard(log_mutex);
    return static_cast<int>(std::count(lines().begin(), lines().end(), line));
}

void log_clear() {
    std::lock_guard<std::mutex> guard(log_mutex);
    lines().clear();
}

int openlog_calls() {
    std::lock_guard<std::mutex> guard(log_mutex);
    return openlog_count;
}

}  // namespace zt
