// Text modifiers: '%' time conversions, '#' camera values, bounds.
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "phrasemill.h"

namespace {

// Expands templates with formatstring at one fixed instant and compares the text with known
// results, covering time conversions, camera values, cutting to a size and refused arguments. Each
// Context owns its phrasemill_context and hands it to phrasemill_exit through this deleter, so a
// test that returns early still releases it. utc_context switches local time off, which makes
// results independent of the machine's zone. Most checks go through expand, which surrounds the
// call with its own tests of length, termination and writes past the end.
struct ContextDeleter {
    void operator()(phrasemill_context *context) const { phrasemill_exit(context); }
};
using Context = std::unique_ptr<phrasemill_context, ContextDeleter>;

// 2026-12-22 14:16:49.250781 UTC (a Tuesday).
timeval sample_time() {
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. timegm reads the fields as
    // UTC, so TZ has no say in the instant.
    std::tm fields{};
    fields.tm_year = 2026 - 1900;
    fields.tm_mon = 11;
    fields.tm_mday = 22;
    fields.tm_hour = 14;
    fields.tm_min = 16;
    fields.tm_sec = 49;
    return {timegm(&fields), 250781};
}

// A new context starts with local_time 1, so it has to be cleared before the first expansion for
// the expected hours to hold.
Context utc_context() {
    Context context(phrasemill_init(nullptr));
    EXPECT_TRUE(context);
    context->local_time = 0;
    return context;
}

// The raw return value goes to `result` before the size 0 branch, because that branch hands back
// the whole buffer and the length would otherwise be lost.
std::string expand(phrasemill_context *context, const char *text, size_t size = 512,
                   int32_t *result = nullptr) {
    // Eight extra bytes of 0x7f follow the part the call may use. A changed one means it wrote
    // past `size`.
    std::string dest(size + 8, '\x7f');
    const timeval time = sample_time();
    const int32_t length = formatstring(dest.data(), size, text, context, &time);
    for (size_t i = size; i < dest.size(); ++i) {
        EXPECT_EQ(dest[i], '\x7f') << "written past " << size << " bytes";
    }
    if (result != nullptr) {
        *result = length;
    }
    // With no room even for a terminator there is no string to measure, so the caller gets the raw
    // bytes.
    if (size == 0) {
        return dest;
    }
    // The length must equal the bytes before the terminator and stay below `size`, so a cut result
    // counts what was stored, not what was wanted.
    EXPECT_EQ(length, int32_t(strnlen(dest.data(), size)));
    EXPECT_LT(size_t(length), size) << "terminated";
    return std::string(dest.data(), size_t(length));
}

TEST(Phrasemill, ExpandsTimeAndCameraValues) {
    // The zeroed array and the one byte held back keep the name terminated even if it is cut.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // 22 December is day 334 + 22 = 356 of 2026. %_5Y pads the year with a blank to five places,
    // hence two blanks after 12/22, and #m drops the last three digits of 250781 instead of
    // rounding to 251.
    const struct {
        const char *text;
        std::string expected;
    } cases[] = {
        {"Camera 1  %Y-%m-%d %H:%M:%S", "Camera 1  2026-12-22 14:16:49"},
        {"%a %e %b %j", "Tue 22 Dec 356"},
        {"%-m/%-d %_5Y|%05d", "12/22  2026|00022"},
        {"%s", std::to_string(sample_time().tv_sec)},
        {"100%% sure", "100% sure"},
        {"%H:%M:%S.#m", "14:16:49.250"},
        {"#u", "250781"},
        {"## #n", "# " + std::string(host)},
        // Sequences that are not known stay as written.
        {"100%", "100%"},
        {"%q %Q%Y", "%q %Q2026"},
        {"%12345Y", "%12345Y"},
        {"%_____Y", "%_____Y"},
        {"#1 entrance #", "#1 entrance #"},
        {"#", "#"},
        {"", ""},
        {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
    };
    Context context = utc_context();
    for (const auto &c : cases) {
        EXPECT_EQ(expand(context.get(), c.text), c.expected) << c.text;
    }
}

TEST(Phrasemill, LocalTimeFollowsTheZone) {
    // The value is copied because setenv may invalidate the pointer; afterwards `saved` only tells
    // whether TZ was set at all.
    const char *saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    // POSIX zone strings count westward, so XST-2 lies two hours east of UTC and 14:16 becomes
    // 16:16.
    setenv("TZ", "XST-2", 1);
    Context local(phrasemill_init(nullptr));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->local_time, 1) << "local time by default";
    EXPECT_EQ(expand(local.get(), "%H:%M %Z"), "16:16 XST");
    local->local_time = 0;
    EXPECT_EQ(expand(local.get(), "%H:%M"), "14:16");
    if (saved != nullptr) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // The C library keeps zone data of its own, so it is refreshed from the restored variable for
    // later tests.
    tzset();
}

TEST(Phrasemill, CutsToTheSizeGiven) {
    Context context = utc_context();
    // `size` includes the terminator: the eight bytes of "Camera 1" need 9. An expanded value may
    // be cut in the middle (2026 to 20), but a UTF-8 character goes in whole or not at all: two
    // letters, three bytes of euro sign and the terminator need 6.
    const struct {
        const char *text;
        size_t size;
        std::string expected;
    } cases[] = {
        {"Camera 1", 5, "Came"},
        {"Camera 1", 9, "Camera 1"},
        {"Camera 1", 8, "Camera "},
        {"%Y-%m-%d", 3, "20"},
        {"x#u", 5, "x250"},
        {"ab\xE2\x82\xAC", 5, "ab"},  // the euro sign does not fit whole
        {"ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC"},
        {"a\xC3\xA9", 3, "a"},
        {"anything", 1, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand(context.get(), c.text, c.size), c.expected) << c.text << " " << c.size;
    }
    // Starting at -1 makes the 0 below proof that the length came from the call.
    int32_t length = -1;
    const std::string untouched = expand(context.get(), "abc", 0, &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(untouched[0], '\x7f') << "size 0 writes nothing";
}

TEST(Phrasemill, ReadsAtMost512TemplateBytes) {
    Context context = utc_context();
    // A full text field without a terminator (the sanitizer build catches a
    // read past it).
    std::unique_ptr<char[]> field(new char[PHRASEMILL_MAX_TEMPLATE]);
    std::memset(field.get(), 'x', PHRASEMILL_MAX_TEMPLATE);
    std::memcpy(field.get() + PHRASEMILL_MAX_TEMPLATE - 2, "%Y", 2);
    // 510 letters and a two-byte conversion that grows to four give 514 bytes. The 1024-byte
    // target keeps the output size from being the limit under test.
    const std::string result = expand(context.get(), field.get(), 1024);
    EXPECT_EQ(result.size(), size_t(PHRASEMILL_MAX_TEMPLATE) + 2);
    EXPECT_EQ(result.substr(result.size() - 6), "xx2026");
}

TEST(Phrasemill, RefusesBadArguments) {
    int dummy = 0;
    // A non-null argument makes phrasemill_init refuse and return null.
    EXPECT_EQ(phrasemill_init(&dummy), nullptr);
    Context context = utc_context();
    char dest[16];
    EXPECT_EQ(formatstring(nullptr, sizeof dest, "a", context.get(), nullptr), -1);
    EXPECT_EQ(formatstring(dest, sizeof dest, nullptr, context.get(), nullptr), -1);
    EXPECT_EQ(formatstring(dest, sizeof dest, "a", nullptr, nullptr), -1);
    // A null time means now.
    EXPECT_EQ(formatstring(dest, sizeof dest, "%Y", context.get(), nullptr), 4);
    // Null must be accepted here; returning normally is the whole check.
    phrasemill_exit(nullptr);
}

}  // namespace
