// The logger of a mirroring build: every message reaches syslog as in the
// default build and standard error with the same text; debug messages reach
// standard error only; errno is the same afterwards.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "zanthe_test.hpp"

namespace {

// Standard error of this process, read back after `body` ran.
template <typename Body>
std::string stderr_of(Body &&body) {
    std::fflush(stderr);
    const int saved = dup(2);
    char path[] = "/tmp/zanthe-log-XXXXXX";
    const int file = mkstemp(path);
    EXPECT_GE(file, 0);
    unlink(path);
    dup2(file, 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[256];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(file);
    return text;
}

TEST(Log, MessagesGoToSyslogAndStandardErrorWithTheirPrefixAndErrnoKept) {
    zt::log_clear();
    int after_error = 0;
    int after_warning = 0;
    const std::string mirrored = stderr_of([&] {
        errno = ENOENT;
        ZLOG_ERR("Could not open %s: %m\n", "x");
        after_error = errno;
        errno = EBUSY;
        ZLOG_WARN("plain\n");
        after_warning = errno;
        ZLOG(LOG_ERR, "%s", "given text\n");
    });
    EXPECT_EQ(after_error, ENOENT);
    EXPECT_EQ(after_warning, EBUSY);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  {LOG_ERR, "libzanthe: Could not open x: No such file or directory\n"},
                  {LOG_WARNING, "libzanthe: plain\n"},
                  {LOG_ERR, "libzanthe: given text\n"}}));
    EXPECT_EQ(mirrored,
              "libzanthe: Could not open x: No such file or directory\n"
              "libzanthe: plain\n"
              "libzanthe: given text\n");
    EXPECT_TRUE(zanthe::log::mirrored());
}

TEST(Log, DebugMessagesGoToStandardErrorOnly) {
    zt::log_clear();
    int after = 0;
    const std::string mirrored = stderr_of([&] {
        errno = EAGAIN;
        ZLOG_DEBUG("state %d\n", 3);
        after = errno;
    });
    EXPECT_EQ(mirrored, "libzanthe: state 3\n");
    EXPECT_EQ(after, EAGAIN);
    EXPECT_TRUE(zt::log_lines().empty());
}

}  // namespace
