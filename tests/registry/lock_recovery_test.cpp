// A lock left by a process that died holding it, when it cannot be made
// consistent again: the lock is released at once, so every other locker is
// told that it cannot be recovered instead of waiting for ever.  The threads
// library's consistency call is replaced by this program's own, so that it
// can be made to fail.
#include <pthread.h>
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

std::atomic<bool> refuse_consistency{false};

}  // namespace

// Interposes the threads library's call for the library and this program.
extern "C" int pthread_mutex_consistent(pthread_mutex_t *mutex) noexcept {
    if (refuse_consistency) {
        return EINVAL;
    }
    static const auto real = zt::real<int (*)(pthread_mutex_t *)>("pthread_mutex_consistent");
    return real(mutex);
}

namespace {

using zt::LogLine;

class LockRecovery : public zt::TableTest {};

TEST_F(LockRecovery, ALockThatCannotBeMadeConsistentIsReleasedUnrecoverable) {
    struct Case {
        const char *what;
        std::function<int(overlay_table *)> take;
        std::vector<LogLine> logged;
    };
    const std::vector<Case> cases = {
        {"lock",
         overlay_table_lock,
         {{LOG_ERR, "libzanthe: Table owner died while mutex locked, could not recover.\n"}}},
        {"try-lock", overlay_table_try_lock, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh table for each case: an unrecoverable lock stays so.
        unmap_table();
        ASSERT_EQ(overlay_table_init(), 0);
        table = overlay_table_map();
        ASSERT_NE(static_cast<void *>(table), MAP_FAILED);
        ASSERT_EQ(zt::run_in_child([this] { return overlay_table_lock(table); }), 0)
            << "the child exits holding the lock";
        zt::log_clear();

        refuse_consistency = true;
        EXPECT_EQ(c.take(table), EINVAL);
        refuse_consistency = false;
        EXPECT_EQ(zt::log_lines(), c.logged);

        // Another process is told at once; it does not find the lock held.
        EXPECT_EQ(zt::run_in_child([this] { return overlay_table_try_lock(table); }),
                  ENOTRECOVERABLE);
        EXPECT_EQ(table->table_version, 0u) << "nothing was repaired";
    }
}

}  // namespace
