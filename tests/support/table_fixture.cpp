#include "table_fixture.hpp"

namespace zt {

int peek_under_lock(int handle, overlay_entry *out, overlay_table *table) {
    overlay_table *mapped = table != nullptr ? table : overlay_table_map();
    if (mapped == MAP_FAILED) {
        return -1;
    }
    int result = -1;
    if (overlay_table_lock(mapped) == 0) {
        result = overlay_table_peek(mapped, handle, out);
        overlay_table_unlock(mapped);
    }
    if (table == nullptr) {
        overlay_table_unmap(mapped);
    }
    return result;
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
