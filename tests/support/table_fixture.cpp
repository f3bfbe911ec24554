/*
 * Gives each test a newly mapped table and reads it under its lock. SetUp initialises, maps, then
 * empties the log; TearDown unmaps before overlay_table_deinit. MAP_FAILED in the pointer marks
 * that nothing is mapped, so unmap_table may run twice.
 */
#include "table_fixture.hpp"

#include <pthread.h>

#include <cerrno>
#include <thread>

namespace zt {

bool lock_is_held(overlay_table *table) {
    int result = -1;
    std::thread asker([&] {
        result = overlay_table_try_lock(table);
        if (result == 0) {
            overlay_table_unlock(table);
        }
    });
    asker.join();
    return result != 0;
}

void break_table_lock(overlay_table *table) {
    ASSERT_EQ(run_in_child([table] { return overlay_table_lock(table) == 0 ? 0 : 1; }), 0);
    // EOWNERDEAD hands over the dead child's lock; unlocking it without pthread_mutex_consistent
    // makes later lock attempts fail with ENOTRECOVERABLE.
    ASSERT_EQ(pthread_mutex_lock(&table->lock.mutex), EOWNERDEAD);
    ASSERT_EQ(pthread_mutex_unlock(&table->lock.mutex), 0);
}

overlay_entry stored_entry(int handle, overlay_table *table) {
    overlay_entry entry{};
    EXPECT_EQ(peek_under_lock(handle, &entry, table), 0) << "handle " << handle;
    return entry;
}

void TableTest::SetUp() {
    ASSERT_EQ(overlay_table_init(), 0);
    table = overlay_table_map();
    ASSERT_NE(static_cast<void *>(table), MAP_FAILED);
    log_clear();
}

void TableTest::TearDown() {
    unmap_table();
    overlay_table_deinit();
}

void TableTest::unmap_table() {
    if (static_cast<void *>(table) != MAP_FAILED) {
        overlay_table_unmap(table);
        table = static_cast<overlay_table *>(MAP_FAILED);
    }
}

uint32_t TableTest::version() {
    EXPECT_EQ(overlay_table_lock(table), 0);
    const uint32_t v = table->table_version;
    overlay_table_unlock(table);
    return v;
}

}  // namespace zt
