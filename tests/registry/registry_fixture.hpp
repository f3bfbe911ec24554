// A fresh main table mapped for the test, plus entry builders.
#pragma once

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "table_edits.hpp"
#include "table_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace zt_registry {

using zt::make_entry;

inline std::vector<int> places(const int8_t *array, int count = OVERLAY_HANDLE_ARRAY_SIZE) {
    return std::vector<int>(array, array + count);
}

class RegistryTest : public zt::TableTest {
  protected:
    // Creates an overlay and returns its handle (fails the test otherwise).
    int create(const overlay_entry &entry) { return zt::create_overlay(table, entry); }
    // Replaces the entry of `handle` with its visibility set to `visible`.
    int set_visible(int handle, uint32_t visible, uint32_t in_place = 0) {
        return zt::set_overlay_visible(table, handle, visible, in_place);
    }
};

}  // namespace zt_registry
