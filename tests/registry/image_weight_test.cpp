// The slot budget with images weighing other than 1: the capability record
// is replaced by this program's own, so the weight can be chosen per case.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "zanthe.h"

namespace {

// Checks how adding an overlay to a handle array charges the places already listed against a
// budget of 8 when images cost more or less than 1. The replacement capability lookup below
// reports image_weight, so a test sets the variable and the next addition is judged by it. The
// variable is shared by every test in the program, so each test puts it back to 1 at its end.
int32_t image_weight = 1;

}  // namespace

// Interposes the library's capability lookup.
extern "C" void oc_get_overlay_caps(overlay_caps *caps) {
    // Zeroing the whole record first leaves the weight as the only capability set, so the caller
    // never reads leftover bytes.
    std::memset(caps, 0, sizeof *caps);
    caps->slots_used_per_image = image_weight;
}

namespace {

using zt_registry::make_entry;
using zt_registry::RegistryTest;

constexpr uint32_t kRaw = OVERLAY_TYPE_RAW;
constexpr uint32_t kImage = OVERLAY_TYPE_IMAGE;
constexpr uint32_t kScalable = OVERLAY_TYPE_SCALABLE_IMAGE;

// What decides an overlay's fate in these cases: its type gives the weight, its priority the
// place.
struct Overlay {
    uint32_t type;
    int priority;
};

TEST_F(RegistryTest, ImagesWeighTheirCapabilityCostInTheBudget) {
    struct Case {
        const char *what;
        int32_t weight;
        std::vector<Overlay> listed;  // added in this order
        Overlay added;
        int result;
        std::vector<int> priorities;  // of the array afterwards, -1 for empty
    };
    // Worked sums: at weight 2 four images use 4 * 2 = 8, so a fifth is refused; three images and
    // a raw overlay use 7, and one more raw makes exactly 8. At weight 3 two images use 6, and a
    // third would make 9. At weight 0 the budget never fills, so the eight places become the limit
    // and the last in order falls off, with a result of 0 even when that is the newcomer.
    const std::vector<Case> cases = {
        {"four images of weight 2 fill the budget",
         2,
         {{kImage, 4}, {kScalable, 3}, {kImage, 2}, {kImage, 1}},
         {kImage, 9},
         OVERLAY_ERR_NO_ROOM,
         {4, 3, 2, 1, -1, -1, -1, -1}},
        {"a raw overlay still fits beside three images",
         2,
         {{kImage, 4}, {kImage, 3}, {kImage, 2}, {kRaw, 1}},
         {kRaw, 5},
         0,
         {5, 4, 3, 2, 1, -1, -1, -1}},
        {"an image of weight 3 does not fit beside two",
         3,
         {{kImage, 2}, {kImage, 1}},
         {kImage, 9},
         OVERLAY_ERR_NO_ROOM,
         {2, 1, -1, -1, -1, -1, -1, -1}},
        {"weight 0: a full array drops its lowest-priority overlay",
         0,
         {{kImage, 8},
          {kImage, 7},
          {kImage, 6},
          {kImage, 5},
          {kImage, 4},
          {kImage, 3},
          {kImage, 2},
          {kImage, 1}},
         {kRaw, 5},
         0,
         {8, 7, 6, 5, 5, 4, 3, 2}},
        {"weight 0: the newcomer of lowest priority falls off itself",
         0,
         {{kImage, 8},
          {kImage, 7},
          {kImage, 6},
          {kImage, 5},
          {kImage, 4},
          {kImage, 3},
          {kImage, 2},
          {kImage, 1}},
         {kImage, 0},
         0,
         {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        // All cases share one table, so every possible handle is destroyed first. The results are
        // ignored because most of these handles name no overlay.
        for (int handle = 1; handle <= OVERLAY_MAX_HANDLES; ++handle) {
            overlay_table_destroy_overlay(table, handle);
        }
        int8_t array[8];
        std::memset(array, 0xFF, sizeof array);
        // At weight 1 the longest list, eight images, just fits: 8 * 1 = 8.
        image_weight = 1;  // the listed overlays go in unrefused
        for (const Overlay &overlay : c.listed) {
            const int handle = create(make_entry(overlay.type, 0, -1, overlay.priority));
            ASSERT_EQ(_add_handle_to_array(table, static_cast<int8_t>(handle - 1), array, 8), 0)
                << c.what;
        }
        // Switched only now, so that the real weight applies to the places already listed as well
        // as to the newcomer.
        image_weight = c.weight;
        const int handle = create(make_entry(c.added.type, 0, -1, c.added.priority));
        EXPECT_EQ(_add_handle_to_array(table, static_cast<int8_t>(handle - 1), array, 8), c.result)
            << c.what;
        std::vector<int> priorities;
        for (int8_t place : array) {
            priorities.push_back(place < 0 ? -1 : table->slots[place].entry.desc.priority);
        }
        EXPECT_EQ(priorities, c.priorities) << c.what;
    }
    image_weight = 1;
}

// Follows one budget through three additions at weight 3: 3, then 3 + 3 = 6, then 9, which is over
// 8. Once the first image is freed the sum is 1 + 3 + 3 = 7 and the third fits.
TEST_F(RegistryTest, APlaceOfAFreedImageWeighsOne) {
    image_weight = 3;
    int8_t array[8];
    std::memset(array, 0xFF, sizeof array);
    const int image = create(make_entry(kImage, 0, -1, 9));
    ASSERT_EQ(_add_handle_to_array(table, static_cast<int8_t>(image - 1), array, 8), 0);
    const int second = create(make_entry(kImage, 0, -1, 8));
    // 3 + 3 leaves no room for a third image...
    ASSERT_EQ(_add_handle_to_array(table, static_cast<int8_t>(second - 1), array, 8), 0);
    const int third = create(make_entry(kImage, 0, -1, 7));
    EXPECT_EQ(_add_handle_to_array(table, static_cast<int8_t>(third - 1), array, 8),
              OVERLAY_ERR_NO_ROOM);
    // ...until the first is freed behind the array's back: its place counts 1.
    table->slots[image - 1].in_use = 0;
    EXPECT_EQ(_add_handle_to_array(table, static_cast<int8_t>(third - 1), array, 8), 0);
    // The freed place is taken without comparing priorities, so the overlay of priority 7 now
    // stands ahead of the one of priority 8.
    EXPECT_EQ(array[0], third - 1) << "written over the freed slot's place";
    EXPECT_EQ(array[1], second - 1);
    image_weight = 1;
}

}  // namespace
