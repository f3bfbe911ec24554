// The state file: the OSDs the service made come back after a restart with
// their tokens, taken over from the registry when a crash left them there;
// a corrupt or foreign file is refused and left as it was.
#include <dirent.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace onvif_test {
namespace {

const std::string kMedia = "xmlns=\"http://www.onvif.org/ver10/media/wsdl\"";

// Counts the used slots in one pass under one lock. A table that cannot be mapped gives -1, so it
// cannot pass for an empty one in the checks against 0.
int used_slots() {
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        return -1;
    }
    overlay_table_lock(table);
    int used = 0;
    for (const overlay_table_slot &slot : table->slots) {
        used += slot.in_use != 0 ? 1 : 0;
    }
    overlay_table_unlock(table);
    overlay_table_unmap(table);
    return used;
}

// Adds ways to fill the service and read it back around the fixture's stop() and start(), which
// the tests use to play a restart.
class StateTest : public OnvifTest {
  protected:
    // The two OSDs differ in stream, text kind and position kind, so a restart has to bring back
    // each of these. A failed ASSERT only leaves this helper; the calling test goes on and fails
    // at its own checks.
    void make_two() {
        const std::string a = text_osd("", "VideoSourceConfig_0",
                                       "<tt:Type>Plain</tt:Type><tt:PlainText>Gate</tt:PlainText>",
                                       "<tt:Type>UpperLeft</tt:Type>");
        const std::string b = text_osd("", "VideoSourceConfig_All",
                                       "<tt:Type>Time</tt:Type><tt:TimeFormat>HH:mm:ss"
                                       "</tt:TimeFormat>",
                                       "<tt:Type>Custom</tt:Type><tt:Pos x=\"0.5\" y=\"-0.5\"/>");
        ASSERT_EQ(as("operator", "<CreateOSD " + kMedia + ">" + a + "</CreateOSD>").status, 200u);
        ASSERT_EQ(as("operator", "<CreateOSD " + kMedia + ">" + b + "</CreateOSD>").status, 200u);
    }
    // Gives one string for each listed OSD, its token and position type, for example "OSD_2
    // Custom". XPath positions start at 1, hence the loop bounds.
    std::vector<std::string> tokens() {
        const Reply r = as("viewer", "<GetOSDs " + kMedia + "/>");
        std::vector<std::string> found;
        for (int i = 1; i <= r.count("//trt:OSDs"); ++i) {
            found.push_back(r.at("//trt:OSDs[" + std::to_string(i) + "]/@token") + " " +
                            r.at("//trt:OSDs[" + std::to_string(i) + "]/tt:Position/tt:Type"));
        }
        return found;
    }
    // logo.png in the image folder, 2x1 opaque white, placed in stream 1.
    Reply create_logo() {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 2;
        image.height = 1;
        image.format = PNG_FORMAT_RGBA;
        const uint8_t pixels[] = {255, 255, 255, 255, 255, 255, 255, 255};
        // An EXPECT, since googletest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(png_image_write_to_file(&image, (image_folder + "/logo.png").c_str(), 0, pixels,
                                            0, nullptr));
        return as("operator",
                  "<CreateOSD " + kMedia +
                      "><trt:OSD><tt:VideoSourceConfigurationToken>VideoSourceConfig_1"
                      "</tt:VideoSourceConfigurationToken><tt:Type>Image</tt:Type>"
                      "<tt:Position><tt:Type>UpperLeft</tt:Type></tt:Position><tt:Image>"
                      "<tt:ImgPath>logo.png</tt:ImgPath></tt:Image></trt:OSD></CreateOSD>");
    }
};

TEST_F(StateTest, OsdsComeBackAfterACleanRestart) {
    make_two();
    stop();  // a clean end takes the overlays away
    EXPECT_EQ(used_slots(), 0);
    ASSERT_TRUE(start());
    EXPECT_EQ(used_slots(), 2);
    // Both the order and the kind of position survive: the corner comes back as a corner and the
    // free position as Custom.
    EXPECT_EQ(tokens(), (std::vector<std::string>{"OSD_1 UpperLeft", "OSD_2 Custom"}));
    // Numbering goes on after the restored tokens.
    const Reply r = as("operator", "<CreateOSD " + kMedia + ">" +
                                       text_osd("", "VideoSourceConfig_1",
                                                "<tt:Type>Plain</tt:Type><tt:PlainText>c"
                                                "</tt:PlainText>",
                                                "<tt:Type>UpperLeft</tt:Type>") +
                                       "</CreateOSD>");
    // A counter that began again at 1 would give out a token that already belongs to a restored
    // OSD.
    EXPECT_EQ(r.at("//trt:OSDToken"), "OSD_3");
}

TEST_F(StateTest, OverlaysLeftByACrashAreTakenOverNotMadeTwice) {
    make_two();
    // A second service on the same registry and state, as a camera started
    // again after SIGKILL finds them.
    const std::string saved = zt::file_bytes(state_file);
    ov::StoreConfig s;
    s.channel = 0;
    s.stream_sizes = {{0, {1920, 1080}}, {1, {640, 360}}};
    // The second store gets its own copy of the file, so that the two stores do not write over
    // each other's state.
    s.state_file = zt::scratch_dir() + "/again.json";
    zt::write_file(s.state_file, saved);
    {
        ov::OsdStore again(s);
        std::string why;
        ASSERT_TRUE(again.restore(&why)) << why;
        // Had restore made the overlays anew instead of finding them, four slots would be in use.
        EXPECT_EQ(used_slots(), 2);
        const std::vector<ov::OsdView> views = again.list(std::nullopt);
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0].token, "OSD_1");
        // Being marked as ours is what separates a taken over overlay from one that is merely
        // listed as another client's.
        EXPECT_TRUE(views[0].ours);
        EXPECT_EQ(views[1].token, "OSD_2");
        EXPECT_TRUE(views[1].ours);
    }
}

// The content to put in the state file and a piece of the message that start() must give for it.
struct CorruptCase {
    std::string name;
    std::string content;
    std::string message_part;
};

// Each damaged file is derived from a good one by a single replacement, or is a short foreign
// text. A refusal must change neither the file nor the table.
TEST_F(StateTest, CorruptOrForeignFileIsRefusedAndLeftInPlace) {
    make_two();
    const std::string good = zt::file_bytes(state_file);
    stop();
    std::string half = good;
    // The second OSD's font size out of range: nothing at all is applied.
    const size_t second = half.rfind("\"font_size\": 32");
    ASSERT_NE(second, std::string::npos) << half;
    half.replace(second, 15, "\"font_size\": 999");
    std::string other_channel = good;
    other_channel.replace(other_channel.find("\"channel\": 0"), 12, "\"channel\": 3");
    std::string outside = good;
    outside.replace(outside.find("\"picture_file\": \"\""), 18,
                    "\"picture_file\": \"/etc/passwd\"");
    const std::vector<CorruptCase> cases = {
        {"not JSON", "{\"format\": ", "not a state file"},
        {"someone else's", "{\"format\": \"other\", \"version\": 1}", "not a state file of"},
        {"other channel", other_channel, "channel 3"},
        {"one bad OSD", half, "OSD 1: an OSD's font size"},
        {"picture elsewhere", outside, "OSD_1 names a picture outside"},
    };
    for (const CorruptCase &c : cases) {
        zt::write_file(state_file, c.content);
        std::string why;
        EXPECT_FALSE(start(&why)) << c.name;
        EXPECT_NE(why.find(c.message_part), std::string::npos) << c.name << ": " << why;
        // A refused file must not be replaced by an empty state, or the OSDs saved in it would be
        // lost.
        EXPECT_EQ(zt::file_bytes(state_file), c.content) << c.name;
        EXPECT_EQ(used_slots(), 0) << c.name;
    }
    // The good file must still load after all the refusals, so a failed start leaves nothing
    // behind that blocks the next one.
    zt::write_file(state_file, good);
    EXPECT_TRUE(start());
}

TEST_F(StateTest, PictureIsConvertedAgainAtRestartAndTheOldFileRemoved) {
    const Reply r = create_logo();
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::vector<ov::OsdView> before = store->list(std::nullopt);
    ASSERT_EQ(before.size(), 1u);
    // Read before stop(), so it names the converted picture in use before the restart.
    const std::string first = zt::file_bytes(state_file);
    stop();
    ASSERT_TRUE(start());
    EXPECT_EQ(used_slots(), 1);
    const std::string second = zt::file_bytes(state_file);
    // Cuts the path out of the JSON text: 17 is the length of the key, colon, space and opening
    // quote, and the path ends at the next quote. Taking the first match is enough because the
    // state holds a single OSD.
    const auto picture_of = [](const std::string &state) {
        const size_t at = state.find("\"picture_file\": \"") + 17;
        return state.substr(at, state.find('"', at) - at);
    };
    EXPECT_NE(picture_of(first), picture_of(second));
    // The old file is expected to be gone, which shows here as empty contents.
    EXPECT_TRUE(zt::file_bytes(picture_of(first)).empty()) << picture_of(first);
    EXPECT_EQ(zt::file_bytes(picture_of(second)).substr(0, 2), "og");
}

// A picture OSD the state file cannot take is undone whole: no overlay and
// no converted picture are left behind.
TEST_F(StateTest, PictureOsdThatCannotBeSavedLeavesNoConvertedFile) {
    // A file cannot be renamed onto a directory. The mkdir itself succeeds only while nothing
    // exists at that path, so it has to come before the first OSD is saved.
    ASSERT_EQ(mkdir(state_file.c_str(), 0700), 0);  // the file's rename fails
    const Reply r = create_logo();
    EXPECT_EQ(r.status, 500u) << r.body;
    EXPECT_EQ(r.at("//env:Reason/env:Text"), "the OSDs could not be saved on the camera");
    EXPECT_EQ(used_slots(), 0);
    std::vector<std::string> left;
    // A folder that was never made counts as empty. Names that begin with a dot are skipped, which
    // leaves out the entries for the folder itself and its parent.
    if (DIR *dir = opendir((zt::scratch_dir() + "/osd-images").c_str())) {
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                left.emplace_back(e->d_name);
            }
        }
        closedir(dir);
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace onvif_test
