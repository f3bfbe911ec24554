// The registry made again while other processes use it: a table being made
// cannot be mapped before its lock exists, and a call that still holds the
// removed table leaves the new registry's stream tables alone.  The threads
// library's mutex set-up is replaced by this program's own, so that the
// table can be looked at while it is being made.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_edits.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

std::atomic<bool> look_while_making{false};
int mapped_while_making = -1;

}  // namespace

extern "C" int pthread_mutex_init(pthread_mutex_t *mutex,
                                  const pthread_mutexattr_t *attributes) noexcept {
    if (look_while_making.exchange(false)) {
        overlay_table *table = overlay_table_map();
        mapped_while_making = table != MAP_FAILED ? 1 : 0;
        if (table != MAP_FAILED) {
            overlay_table_unmap(table);
        }
    }
    static const auto real =
        zt::real<int (*)(pthread_mutex_t *, const pthread_mutexattr_t *)>("pthread_mutex_init");
    return real(mutex, attributes);
}

namespace {

using zt::LogLine;

class TableMaking : public zt::TableTest {};

std::string stream_table_bytes(int32_t stream) {
    overlay_stream_table *shown = overlay_table_map_stream(stream);
    if (shown == MAP_FAILED) {
        return "";
    }
    std::string bytes(reinterpret_cast<const char *>(shown), sizeof *shown);
    overlay_table_unmap_stream(shown);
    return bytes;
}

TEST_F(TableMaking, ATableBeingMadeIsTooShortToMap) {
    look_while_making = true;
    ASSERT_EQ(overlay_table_init(), 0);
    EXPECT_EQ(mapped_while_making, 0);
    const LogLine too_short = {LOG_ERR,
                               "libzanthe: Could not map main overlay table. Invalid argument\n"};
    EXPECT_EQ(zt::log_lines(), std::vector<LogLine>{too_short});
    struct stat made {};
    ASSERT_EQ(stat("/dev/shm/ovl_table", &made), 0);
    EXPECT_EQ(made.st_size, 1933112);
    EXPECT_EQ(made.st_mode & 0777, 0666u);
}

// The old table stays mapped and locked while the registry is made again:
// the removal marked it (byte 260), and neither a show nor a removal through
// it touches the new stream table at the name.
TEST_F(TableMaking, ARemovedTableWritesNoStreamTableOfTheNextRegistry) {
    ASSERT_EQ(overlay_table_create_stream(0), 0);
    overlay_entry entry = zt::make_entry(OVERLAY_TYPE_RAW, 0, 0);
    const int shown = zt::create_overlay(table, entry);
    const int hidden = zt::create_overlay(table, entry);
    entry.visible = 1;
    overlay_entry previous;
    ASSERT_EQ(overlay_table_lock(table), 0);
    ASSERT_EQ(overlay_table_update_overlay(table, shown, &entry, &previous, 0), 0);
    ASSERT_EQ(overlay_table_unlock(table), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(table)[260], 0);

    ASSERT_EQ(overlay_table_lock(table), 0);
    ASSERT_EQ(overlay_table_init(), 0);
    ASSERT_EQ(overlay_table_create_stream(0), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(table)[260], 1);
    // The next registry lists its own overlay in slot 0 of stream 0.
    overlay_stream_table *next = overlay_table_map_stream(0);
    ASSERT_NE(next, MAP_FAILED);
    next->populated = 1;
    next->handles[0] = 0;
    overlay_table_unmap_stream(next);
    const std::string listed = stream_table_bytes(0);

    EXPECT_EQ(overlay_table_update_overlay(table, hidden, &entry, &previous, 0),
              OVERLAY_ERR_NO_STREAM);
    _remove_handle_from_streams(table, static_cast<int8_t>(shown - 1));
    ASSERT_EQ(overlay_table_unlock(table), 0);
    EXPECT_EQ(stream_table_bytes(0), listed);
    EXPECT_EQ(listed, std::string("\1\0\0\0\0\0\0\0\0", 9) + std::string(7, '\xff'));
}

// A process died holding the removed table's lock: the next locker's repair
// mends that table only, not the next registry's stream tables at the names.
TEST_F(TableMaking, TheRepairOfARemovedTableLeavesTheNextRegistryAlone) {
    const pid_t owner = fork();
    if (owner == 0) {
        _exit(overlay_table_lock(table) == 0 ? 0 : 1);  // dies holding it
    }
    int status = -1;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(overlay_table_init(), 0);
    ASSERT_EQ(overlay_table_create_stream(0), 0);
    overlay_stream_table *next = overlay_table_map_stream(0);
    ASSERT_NE(next, MAP_FAILED);
    next->populated = 1;
    next->handles[0] = 0;  // the next registry's overlay in slot 0
    overlay_table_unmap_stream(next);
    const std::string listed = stream_table_bytes(0);

    ASSERT_EQ(overlay_table_lock(table), 0);  // recovered and repaired
    ASSERT_EQ(overlay_table_unlock(table), 0);
    EXPECT_EQ(stream_table_bytes(0), listed);
}

}  // namespace
