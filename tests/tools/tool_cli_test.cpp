// The shared parsers refuse what a typing error produces instead of wrapping
// or cutting it; failures are reported alike.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tool_cli.h"
#include "zanthe.h"
#include "zanthe_test.hpp"

// Drives each parser through a table of text, expected verdict and expected value, and checks the
// output variable along with the return value. The output starts with a marker that no row
// expects, so a refusal that still writes to it fails the test. The failure report is checked in a
// child process, since that needs standard error redirected into a file.
TEST(ToolCliParse, WholeNumbersWithinTheirRange) {
    // The last two rows catch wrapping: 4294967296 is 2^32 and would become 0 in 32 bits,
    // 18446744073709551617 is 2^64 + 1 and would become 1 in 64 bits, both inside the range.
    const struct {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"16384", true, 16384},
        {"16385", false, 0},
        {"-1", false, 0},
        {"+3", false, 0},
        {" 3", false, 0},
        {"3 ", false, 0},
        {"3x", false, 0},
        {"", false, 0},
        {"0x10", false, 0},
        {"4294967296", false, 0},
        {"18446744073709551617", false, 0},
    };
    for (const auto &c : cases) {
        uint32_t value = 12345;
        EXPECT_EQ(tool_cli_parse_uint(c.text, 0, 16384, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
    }
    // The minimum counts too: "0" passes in the table above but is below 1 here. A null text is
    // refused like a malformed one.
    uint32_t value = 0;
    EXPECT_FALSE(tool_cli_parse_uint("0", 1, 10, &value));
    EXPECT_FALSE(tool_cli_parse_uint(nullptr, 0, 10, &value));
}

TEST(ToolCliParse, SizesNeedBothSidesInRange) {
    const struct {
        const char *text;
        bool ok;
        uint32_t width, height;
    } cases[] = {
        {"640x480", true, 640, 480}, {"1x1", true, 1, 1},       {"0x10", false, 0, 0},
        {"10x0", false, 0, 0},       {"65536x2", false, 0, 0},  {"640", false, 0, 0},
        {"640x", false, 0, 0},       {"x480", false, 0, 0},     {"640X480", false, 0, 0},
        {"640x480x2", false, 0, 0},  {"-640x480", false, 0, 0},
    };
    for (const auto &c : cases) {
        // Neither side may be stored unless both are good: "10x0" has a valid width, yet w must
        // still be 7.
        uint32_t w = 7, h = 7;
        EXPECT_EQ(tool_cli_parse_size(c.text, 1, 65535, &w, &h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.width : 7u) << c.text;
        EXPECT_EQ(h, c.ok ? c.height : 7u) << c.text;
    }
}

TEST(ToolCliParse, NumbersAreFiniteAndInRange) {
    // 1e400 is too large for a double, and nan compares false with both bounds, so a plain "below
    // minimum or above maximum" test would let it through.
    const struct {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"5", true, 5.0},     {"0.25", true, 0.25}, {".5", true, 0.5}, {"3600", true, 3600.0},
        {"3600.5", false, 0}, {"-1", false, 0},     {"nan", false, 0}, {"inf", false, 0},
        {"1e400", false, 0},  {"2s", false, 0},     {"", false, 0},
    };
    for (const auto &c : cases) {
        double value = -7;
        EXPECT_EQ(tool_cli_parse_number(c.text, 0, 3600, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -7) << c.text;
    }
}

// A library failure is reported with its code and the library's words, and
// gives exit status 1.
TEST(ToolCliReport, LibraryFailuresNameTheCodeInWords) {
    const std::string path = zt::scratch_dir() + "/stderr.txt";
    const int status = zt::run_in_child([&] {
        // The redirection ends with the child, leaving the test program's own standard error
        // alone. Status 99 tells a failed redirection from the expected TOOL_EXIT_FAILURE.
        if (std::freopen(path.c_str(), "w", stderr) == nullptr) {
            return 99;
        }
        static const tool_cli tool = {"zanthectl", "zanthectl COMMAND", ""};
        const int code = tool_cli_library_failure(&tool, "overlay_create", OVERLAY_ERR_NO_HANDLES);
        // Flushed so that the file holds the whole message however the child ends.
        std::fflush(stderr);
        return code;
    });
    EXPECT_EQ(status, TOOL_EXIT_FAILURE);
    EXPECT_EQ(zt::file_bytes(path),
              "zanthectl: overlay_create failed: -10 (no free handle (all 100 overlay slots are in "
              "use))\n");
}
