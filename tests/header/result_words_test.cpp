// Result codes in words and the version, as a client sees them.
#include <string>

#include <gtest/gtest.h>

#include "zanthe.h"

TEST(ResultWords, EveryCodeHasItsOwnWords) {
    // 1 and 100 stand for the positive results, which share one text whatever their value. The
    // numbers skipped between -6 and -13 are not forgotten: the next test expects the generic
    // words for them.
    const struct {
        int code;
        const char *words;
    } cases[] = {
        {0, "success"},
        {1, "success (a handle, an id or a count)"},
        {100, "success (a handle, an id or a count)"},
        {-1,
         "general failure (a system call, the camera driver, the shared memory or a "
         "platform library failed)"},
        {-2, "invalid argument (a null pointer, or a value out of range)"},
        {-3, "not supported on this platform"},
        {-4, "no such channel (channels are 0..15)"},
        {-5, "no such stream (its stream table does not exist)"},
        {-6, "no such overlay (handle outside 1..100 or not in use)"},
        {-9, "no room (the channel or stream shows as many overlays as it can)"},
        {-10, "no free handle (all 100 overlay slots are in use)"},
        {-13, "busy (no free buffer at the moment; try again)"},
    };
    for (const auto &c : cases) {
        // Checked first, so a null ends the test with the code that caused it.
        ASSERT_NE(overlay_strerror(c.code), nullptr) << c.code;
        EXPECT_STREQ(overlay_strerror(c.code), c.words) << c.code;
    }
}

TEST(ResultWords, UnknownCodesGetGenericWordsNeverNull) {
    // The gaps between known codes, the first number past the last one, and the smallest int. That
    // last value has no positive counterpart, so a lookup that negates the code would overflow on
    // it.
    for (const int code : {-7, -8, -11, -12, -14, -1000, static_cast<int>(0x80000000u)}) {
        ASSERT_NE(overlay_strerror(code), nullptr) << code;
        EXPECT_STREQ(overlay_strerror(code), "unknown result code") << code;
    }
}

TEST(Version, LibraryHeaderAndProjectAgree) {
    // Joined into a std::string, so the comparison below is by content and not by pointer.
    const std::string from_macros = std::to_string(ZANTHE_VERSION_MAJOR) + "." +
                                    std::to_string(ZANTHE_VERSION_MINOR) + "." +
                                    std::to_string(ZANTHE_VERSION_PATCH);
    EXPECT_EQ(from_macros, ZANTHE_PROJECT_VERSION);
    ASSERT_NE(overlay_version_string(), nullptr);
    EXPECT_STREQ(overlay_version_string(), ZANTHE_PROJECT_VERSION);
}
