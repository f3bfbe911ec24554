// What the registry takes for a stream table when it walks "/dev/shm": only
// an object named exactly as a stream number names it.  Other objects whose
// names start with "ovl_" belong to someone else and are never written.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "zanthe.h"

namespace {

using zt_registry::make_entry;
using zt_registry::places;
using zt_registry::RegistryTest;

void make_object(const std::string &name, const std::string &bytes) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST_F(RegistryTest, HidingAndDestroyingWriteOnlyStreamTables) {
    ASSERT_EQ(overlay_table_create_stream(4), 0);
    const int shown = create(make_entry(OVERLAY_TYPE_RAW, 0, 4));
    const int destroyed = create(make_entry(OVERLAY_TYPE_RAW, 0, 4));
    ASSERT_EQ(set_visible(shown, 1), 0);
    ASSERT_EQ(set_visible(destroyed, 1), 0);
    const auto index = [](int handle) { return static_cast<char>(handle - 1); };

    // Objects of other programs that list both slot indexes where a stream
    // table would, listed before "/dev/shm/ovl_strm_4": a walk that took
    // them for stream tables would count the removals there and stop.
    struct Foreign {
        std::string name;
        std::string bytes;
    };
    const std::string listing = std::string(8, '\0') + index(shown) + index(destroyed);
    const std::vector<Foreign> foreign = {
        {"/ovl_other", listing + std::string(6, '\xFF')},
        {"/ovl_strm_+4", listing + std::string(6, '\xFF')},
        {"/ovl_strm_04", listing},  // 10 bytes: a stream table would be made 16
    };
    for (const Foreign &object : foreign) {
        make_object(object.name, object.bytes);
    }

    ASSERT_EQ(set_visible(shown, 0), 0);
    ASSERT_EQ(overlay_table_destroy_overlay(table, destroyed), 0);

    overlay_stream_table *stream = overlay_table_map_stream(4);
    ASSERT_NE(stream, MAP_FAILED);
    EXPECT_EQ(places(stream->handles), std::vector<int>(8, -1));
    EXPECT_EQ(stream->stream_version, 4u) << "two shows, a hide and a destruction";
    overlay_table_unmap_stream(stream);
    EXPECT_EQ(slot(shown).stream_ref_count, 0u);
    for (const Foreign &object : foreign) {
        EXPECT_EQ(zt::file_bytes("/dev/shm" + object.name), object.bytes) << object.name;
    }
}

}  // namespace
