// The record layouts as C sees them match the C++ view.
#include <cstddef>

#include <gtest/gtest.h>

#include "zanthe.h"

extern "C" size_t zanthe_c11_entry_size(void);
extern "C" size_t zanthe_c11_table_size(void);
extern "C" size_t zanthe_c11_text_offset(void);

TEST(HeaderTest, CAndCxxAgreeOnLayout) {
    EXPECT_EQ(zanthe_c11_entry_size(), sizeof(overlay_entry));
    EXPECT_EQ(zanthe_c11_table_size(), sizeof(overlay_table));
    EXPECT_EQ(zanthe_c11_text_offset(), offsetof(overlay_entry, payload));
}
