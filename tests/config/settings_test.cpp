// Capability record: defaults, the settings file chosen by hardware id, the
// one-time load and every message of the settings reader.
#include <jansson.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using zt::LogLine;

overlay_caps defaults() {
    overlay_caps caps{};
    caps.num_of_available_slots = 8;
    caps.slots_used_per_overlay = 1;
    caps.slots_used_per_text = 1;
    caps.slots_used_per_image = 1;
    caps.max_text_length = 512;
    caps.max_font_size = 200;
    caps.min_font_size = 16;
    caps.max_image_width = 1920;
    caps.max_image_height = 1080;
    caps.max_image_size = 2073600;
    caps.pixelate_supported = false;
    caps.scrolling_text_supported = true;
    const int32_t formats[12] = {0, 2, 3, 5, 6, 7, 8, 13, -1, -1, -1, -1};
    std::memcpy(caps.available_formats, formats, sizeof formats);
    return caps;
}

bool same(const overlay_caps &a, const overlay_caps &b) {
    return a.num_of_available_slots == b.num_of_available_slots &&
           a.slots_used_per_overlay == b.slots_used_per_overlay &&
           a.slots_used_per_text == b.slots_used_per_text &&
           a.slots_used_per_image == b.slots_used_per_image &&
           a.max_text_length == b.max_text_length && a.max_font_size == b.max_font_size &&
           a.min_font_size == b.min_font_size && a.max_image_width == b.max_image_width &&
           a.max_image_height == b.max_image_height && a.max_image_size == b.max_image_size &&
           a.pixelate_supported == b.pixelate_supported &&
           a.scrolling_text_supported == b.scrolling_text_supported &&
           std::memcmp(a.available_formats, b.available_formats, sizeof a.available_formats) == 0;
}

// The capability request of a fresh process (the settings load once per
// process), as "max min" font limits.
std::string limits_in_fresh_process() {
    std::string out;
    const int status = zt::run_in_child_output(
        [](std::string &text) {
            overlay_caps caps{};
            memset(&caps, 0x5a, sizeof caps);
            oc_get_overlay_caps(&caps);
            overlay_caps expected = defaults();
            expected.max_font_size = caps.max_font_size;
            expected.min_font_size = caps.min_font_size;
            if (!same(caps, expected)) {
                return 3;  // a field other than the font limits left the defaults
            }
            text = std::to_string(caps.max_font_size) + " " + std::to_string(caps.min_font_size);
            return 0;
        },
        &out);
    EXPECT_EQ(status, 0);
    return out;
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unlink(zt::settings_path().c_str());
        zt::log_clear();
    }
};

TEST_F(SettingsTest, WithoutFileEveryFieldIsTheDefault) {
    zt::set_hardware_id("ABC.2");
    overlay_caps caps;
    memset(&caps, 0x77, sizeof caps);
    oc_get_overlay_caps(&caps);
    EXPECT_TRUE(same(caps, defaults()));
    overlay_caps plain;
    memset(&plain, 0x77, sizeof plain);
    EXPECT_EQ(o_get_overlay_default_caps(&plain), &plain);
    EXPECT_TRUE(same(plain, defaults()));
    EXPECT_TRUE(zt::log_lines().empty());
}

struct HwidCase {
    const char *hwid;
    const char *file;
    const char *limits;
};

// Members are matched by exact id, then by family prefix (the id before its
// first '.', at most 4 characters), then the first member is used.
TEST_F(SettingsTest, MemberChosenByHardwareId) {
    const HwidCase cases[] = {
        // A prefix member met first supplies what the exact member lacks.
        {"ABC.2",
         R"({"ABC": {"caps": {"max_font_size": 150, "min_font_size": 20}},
             "ABC.2": {"caps": {"max_font_size": 120}}})",
         "120 20"},
        {"ABCDEF.1",
         R"({"X": {"caps": {"max_font_size": 99}}, "ABCD": {"caps": {"max_font_size": 140}}})",
         "140 16"},
        {"ABCDEF",
         R"({"X": {"caps": {"max_font_size": 99}}, "ABCD": {"caps": {"min_font_size": 30}}})",
         "200 30"},
        // An id of at most 4 characters is its own prefix; the exact match ends the walk.
        {"ABCD",
         R"({"ABCD": {"caps": {"max_font_size": 111}}, "ABCD.9": {"caps": {"max_font_size": 7}}})",
         "111 16"},
        // Neither id nor prefix: the first member.
        {"ZZZ.1",
         R"({"Q": {"caps": {"max_font_size": 101}}, "R": {"caps": {"max_font_size": 102}}})",
         "101 16"},
        // A prefix member without "caps" does not count; the first member is used.
        {"ABC.2", R"({"F": {"caps": {"min_font_size": 17}}, "ABC": {"nocaps": {}}})", "200 17"},
        // The last prefix match decides.
        {"ABC.2",
         R"({"ABC": {"caps": {"max_font_size": 150}}, "ABC": {"caps": {"min_font_size": 21}}})",
         "200 21"},
        // Values that are not positive integers leave the limit as it was.
        {"H", R"({"H": {"caps": {"max_font_size": 0, "min_font_size": -5}}})", "200 16"},
        {"H", R"({"H": {"caps": {"max_font_size": 150.0, "min_font_size": "20"}}})", "200 16"},
        {"H", R"({"H": {"caps": {"max_font_size": 4294967346}}})", "200 16"},
        // No cross-check between the two limits.
        {"H", R"({"H": {"caps": {"max_font_size": 20, "min_font_size": 40}}})", "20 40"},
        // Other fields are read but never reported.
        {"H",
         R"({"H": {"caps": {"scrolling_text_supported": false, "num_of_available_slots": 2,
                            "available_formats": [9, 9, 9]}}})",
         "200 16"},
        // Files that give nothing.
        {"H", "{}", "200 16"},
        {"H", "[1, 2]", "200 16"},
        {"H", "{not json", "200 16"},
        {"H", "", "200 16"},
    };
    for (const HwidCase &c : cases) {
        SCOPED_TRACE(std::string(c.hwid) + ": " + c.file);
        zt::set_hardware_id(c.hwid);
        zt::write_file(zt::settings_path(), c.file);
        EXPECT_EQ(limits_in_fresh_process(), c.limits);
    }
}

TEST_F(SettingsTest, ReadsNumbersFlagsAndFormatsIntoTheRecord) {
    const std::string path = zt::scratch_dir() + "/caps.json";
    zt::write_file(path, R"({"H": {"caps": {
        "num_of_available_slots": 4294967302, "slots_used_per_overlay": 2,
        "slots_used_per_text": 3, "slots_used_per_image": 4, "max_text_length": 100.5,
        "max_image_width": 640, "max_image_height": 480, "max_image_size": 1e3,
        "pixelate_supported": true, "scrolling_text_supported": 1,
        "available_formats": [0, 40, "x", null, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50],
        "unknown": 5}}})");
    overlay_caps settings = defaults();
    EXPECT_TRUE(parse_json(path.c_str(), &settings, "H"));
    EXPECT_EQ(settings.num_of_available_slots, 6);  // low 32 bits
    EXPECT_EQ(settings.slots_used_per_overlay, 2);
    EXPECT_EQ(settings.slots_used_per_text, 3);
    EXPECT_EQ(settings.slots_used_per_image, 4);
    EXPECT_EQ(settings.max_text_length, 0);  // a real number reads as 0
    EXPECT_EQ(settings.max_image_width, 640);
    EXPECT_EQ(settings.max_image_height, 480);
    EXPECT_EQ(settings.max_image_size, 0);
    EXPECT_TRUE(settings.pixelate_supported);
    EXPECT_TRUE(settings.scrolling_text_supported);  // 1 is not a boolean
    const int32_t formats[12] = {0, 40, 3, 5, 41, 42, 43, 44, 45, 46, 47, 48};
    EXPECT_EQ(std::memcmp(settings.available_formats, formats, sizeof formats), 0);

    // "caps" that is not an object, and no "caps": false, nothing changed.
    zt::write_file(path, R"({"H": {"caps": 5}})");
    overlay_caps untouched = defaults();
    EXPECT_FALSE(parse_json(path.c_str(), &untouched, "H"));
    EXPECT_TRUE(same(untouched, defaults()));
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(SettingsTest, MessagesOfTheReader) {
    const std::string path = zt::scratch_dir() + "/bad.json";
    overlay_caps settings = defaults();

    EXPECT_FALSE(parse_json(path.c_str(), &settings, nullptr));
    EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{{LOG_ERR, "libzanthe: No hwid found\n"}}));

    zt::write_file(path, "{\"a\": ");
    json_error_t error{};
    EXPECT_EQ(json_load_file(path.c_str(), 0, &error), nullptr);
    zt::log_clear();
    EXPECT_FALSE(parse_json(path.c_str(), &settings, "H"));
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{
            {LOG_ERR, std::string("libzanthe: Failed to parse config file: Could not allocate the "
                                  "root JSON object: '") +
                          error.text + "\n"},
            {LOG_ERR, "libzanthe: Failed to parse config file: Invalid json-file\n"}}));

    zt::write_file(path, "[1, 2]");
    zt::log_clear();
    EXPECT_FALSE(parse_json(path.c_str(), &settings, "H"));
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: Failed to parse config file: Invalid JSON data\n"},
                  {LOG_ERR, "libzanthe: Failed to parse config file: Invalid json-file\n"}}));
    EXPECT_TRUE(same(settings, defaults()));

    // stat: a missing file is quiet, any other failure is a warning.
    zt::log_clear();
    EXPECT_FALSE(is_file_parsable((zt::scratch_dir() + "/missing.json").c_str()));
    EXPECT_TRUE(zt::log_lines().empty());
    EXPECT_FALSE(is_file_parsable((path + "/below-a-file").c_str()));
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<LogLine>{{LOG_WARNING, std::string("libzanthe: Failed to stat config file: ") +
                                                strerror(ENOTDIR) + "\n\n"}}));
    zt::write_file(path, "");
    EXPECT_FALSE(is_file_parsable(path.c_str()));
    zt::write_file(path, " ");
    EXPECT_TRUE(is_file_parsable(path.c_str()));
    EXPECT_EQ(zt::openlog_calls(), 0);
}

TEST_F(SettingsTest, MissingHardwareIdLogsAndKeepsDefaults) {
    const char *store = std::getenv("STOWBANK_PARAMETERS");
    ASSERT_NE(store, nullptr);
    zt::write_file(store, "OTHER=1\n");
    zt::write_file(zt::settings_path(), R"({"H": {"caps": {"max_font_size": 150}}})");
    std::string out;
    const int status = zt::run_in_child_output(
        [](std::string &text) {
            overlay_caps caps{};
            oc_get_overlay_caps(&caps);
            for (const LogLine &line : zt::log_lines()) {
                text += std::to_string(line.priority) + ":" + line.text;
            }
            return caps.max_font_size == 200 ? 0 : 1;
        },
        &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::to_string(LOG_ERR) + ":libzanthe: No hwid found\n");
}

// Loaded once, by one thread: later changes to the file or the parameter
// store have no effect, and concurrent first requests all see the load.
TEST_F(SettingsTest, LoadedOncePerProcess) {
    zt::set_hardware_id("H");
    zt::write_file(zt::settings_path(), R"({"H": {"caps": {"max_font_size": 150}}})");
    const int status = zt::run_in_child([] {
        std::vector<std::thread> threads;
        std::vector<int> seen(8, 0);
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&seen, i] {
                overlay_caps caps{};
                overlay_get_caps(&caps);
                seen[i] = caps.max_font_size;
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int value : seen) {
            if (value != 150) {
                return 1;
            }
        }
        zt::write_file(zt::settings_path(), R"({"H": {"caps": {"max_font_size": 99}}})");
        zt::set_hardware_id("other");
        overlay_caps caps{};
        caps.min_font_size = 1;
        overlay_config_get_parsed_caps(&caps);  // copies only the two limits
        return caps.max_font_size == 150 && caps.min_font_size == 16 &&
                       caps.num_of_available_slots == 0
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
