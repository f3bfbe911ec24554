// The OSD operations as overlays of the registry: what CreateOSD, SetOSD and
// DeleteOSD leave in the shared table, and what GetOSDs lists.
#include <png.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace onvif_test {
namespace {

// The requests below write their own elements without a prefix, so this default namespace is what
// places them in the media service. The trt: and tt: prefixes used inside the bodies are not
// declared here; the enclosing document has to bind them.
const std::string kMedia = "xmlns=\"http://www.onvif.org/ver10/media/wsdl\"";

// A copy of one table slot that stays valid after the table is unmapped. With in_use false the
// entry carries no meaning.
struct Slot {
    bool in_use = false;
    overlay_entry entry{};
};

// Maps the table, copies one entry out under the lock and unmaps again, so the caller holds a
// snapshot and no lock. Each call reads afresh: a test that wants to see a change has to call it
// again after the request.
Slot slot_of(int handle) {
    Slot slot;
    overlay_table *table = overlay_table_map();
    if (table == MAP_FAILED) {
        ADD_FAILURE() << "no table";
        return slot;
    }
    overlay_table_lock(table);
    // A result of 0 from the peek is what counts as a used handle; any other result leaves in_use
    // false.
    slot.in_use = overlay_table_peek(table, handle, &slot.entry) == 0;
    overlay_table_unlock(table);
    overlay_table_unmap(table);
    return slot;
}

// Handles start at 1 and the upper bound is included. The list comes out in ascending order, so
// back() is the highest handle in use. Each handle is looked up under a lock of its own, so the
// list is exact only while nobody else changes the table.
std::vector<int> used_handles() {
    std::vector<int> handles;
    for (int h = 1; h <= OVERLAY_MAX_HANDLES; ++h) {
        if (slot_of(h).in_use) {
            handles.push_back(h);
        }
    }
    return handles;
}

// The length is capped at 512 bytes, so a text without a terminator in that span is cut there
// instead of being read past it.
std::string text_of(const overlay_entry &entry) {
    return std::string(entry.payload.text.text, strnlen(entry.payload.text.text, 512));
}

std::string create(const std::string &osd) {
    return "<CreateOSD " + kMedia + ">" + osd + "</CreateOSD>";
}
std::string set(const std::string &osd) {
    return "<SetOSD " + kMedia + ">" + osd + "</SetOSD>";
}
// The extra elements go between Type and PlainText because the ONVIF schema orders font size and
// colours before the text. The text is pasted in without XML escaping, so callers must not pass
// characters such as < or &.
std::string plain(const std::string &text, const std::string &extra = "") {
    return "<tt:Type>Plain</tt:Type>" + extra + "<tt:PlainText>" + text + "</tt:PlainText>";
}
const std::string kUpperLeft = "<tt:Type>UpperLeft</tt:Type>";

using OsdTest = OnvifTest;

// Follows one request with every text option set through to the stored entry: token and handle,
// target stream, text, font size, palette colours and position.
TEST_F(OsdTest, CreateOsdMakesAShownStreamText) {
    const Reply r =
        as("operator", create(text_osd("", "VideoSourceConfig_0",
                                       plain("Gate 4",
                                             "<tt:FontSize>40</tt:FontSize>"
                                             "<tt:FontColor><tt:Color X=\"250\" Y=\"10\" "
                                             "Z=\"5\" Colorspace=\"http://www.onvif.org/"
                                             "ver10/colorspace/RGB\"/></tt:FontColor>"
                                             "<tt:BackgroundColor Transparent=\"1\">"
                                             "<tt:Color X=\"0\" Y=\"0\" Z=\"0\" "
                                             "Colorspace=\"http://www.onvif.org/ver10/"
                                             "colorspace/RGB\"/></tt:BackgroundColor>"),
                                       "<tt:Type>Custom</tt:Type><tt:Pos x=\"-0.5\" y=\"0.5\"/>")));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.at("//trt:CreateOSDResponse/trt:OSDToken"), "OSD_1");
    // Stops the test here if the overlay is not at handle 1, since the checks below all read that
    // slot.
    ASSERT_EQ(used_handles(), std::vector<int>{1});
    const overlay_entry e = slot_of(1).entry;
    EXPECT_EQ(e.type, uint32_t{OVERLAY_TYPE_TEXT});
    EXPECT_EQ(e.channel, 0u);
    EXPECT_EQ(e.stream, 0);
    EXPECT_EQ(e.on_source, 0u);
    EXPECT_EQ(e.visible, 1u);
    EXPECT_EQ(text_of(e), "Gate 4");
    EXPECT_EQ(e.payload.text.font_size, 40);
    // The request asks for 250, 10, 5 and not for pure red, so this index also shows that a colour
    // is matched to a palette entry near it.
    EXPECT_EQ(e.payload.text.colors[0], 2u);  // red glyphs
    EXPECT_EQ(e.payload.text.colors[1], 3u);  // no outline
    EXPECT_EQ(e.payload.text.colors[2], 4u);  // half-clear black box
    EXPECT_EQ(e.desc.position.coord_type, 2u);
    // ONVIF positions run from -1 to 1 with y pointing up, the table uses fractions of the picture
    // from its top left corner. So x = (-0.5 + 1) / 2 = 0.25 and y = (1 - 0.5) / 2 = 0.25.
    EXPECT_FLOAT_EQ(e.desc.position.x, 0.25f);
    EXPECT_FLOAT_EQ(e.desc.position.y, 0.25f);
    EXPECT_FLOAT_EQ(e.desc.position.anchor_x, 0.0f);
}

// One CreateOSD request and the entry it must leave. The text_string and position members hold raw
// XML, and expected_stream is -1 when the overlay belongs to all streams.
struct TemplateCase {
    std::string config;
    std::string text_string;
    std::string position;
    std::string expected_text;
    uint32_t expected_type;
    int32_t expected_stream;
    // Fractions of the picture, with 0, 0 at the upper left and 1, 1 at the lower right. The
    // anchor is compared with anchor_x only: 1 ties the right edge of the overlay to the position,
    // 0 the left edge.
    float x, y, anchor;
};

// ONVIF date and time formats have to arrive as strftime-like modifiers, for example dddd as %A,
// MMMM as %B, h as %-I and tt as %p. In the last case the plain text itself contains % and #; both
// are doubled so that they are shown literally, and the entry becomes modifiable text, whereas
// "Gate 4" above stays ordinary text.
TEST_F(OsdTest, DatesTimesAndPlacesBecomeModifiersAndFractions) {
    const std::vector<TemplateCase> cases = {
        {"VideoSourceConfig_All",
         "<tt:Type>DateAndTime</tt:Type><tt:DateFormat>yyyy/MM/dd</tt:DateFormat>"
         "<tt:TimeFormat>HH:mm:ss</tt:TimeFormat>",
         "<tt:Type>LowerRight</tt:Type>", "%Y/%m/%d %H:%M:%S", OVERLAY_TYPE_MODIFIABLE_TEXT, -1, 1,
         1, 1},
        {"VideoSourceConfig_1",
         "<tt:Type>Date</tt:Type><tt:DateFormat>dddd, MMMM dd, yyyy</tt:DateFormat>",
         "<tt:Type>LowerLeft</tt:Type>", "%A, %B %d, %Y", OVERLAY_TYPE_MODIFIABLE_TEXT, 1, 0, 1, 0},
        {"VideoSourceConfig_0", "<tt:Type>Time</tt:Type><tt:TimeFormat>h:mm:ss tt</tt:TimeFormat>",
         "<tt:Type>UpperRight</tt:Type>", "%-I:%M:%S %p", OVERLAY_TYPE_MODIFIABLE_TEXT, 0, 1, 0, 1},
        {"VideoSourceConfig_0", plain("100% #1"), kUpperLeft, "100%% ##1",
         OVERLAY_TYPE_MODIFIABLE_TEXT, 0, 0, 0, 0},
    };
    for (const TemplateCase &c : cases) {
        const Reply r = as("operator", create(text_osd("", c.config, c.text_string, c.position)));
        ASSERT_EQ(r.status, 200u) << r.body;
        // Overlays of earlier cases are still in the table, as nothing is deleted in this loop.
        // Taking the last handle relies on a new overlay getting a higher handle than those
        // already in use.
        const std::vector<int> handles = used_handles();
        ASSERT_FALSE(handles.empty());
        const overlay_entry e = slot_of(handles.back()).entry;
        EXPECT_EQ(text_of(e), c.expected_text);
        EXPECT_EQ(e.type, c.expected_type) << c.expected_text;
        EXPECT_EQ(e.stream, c.expected_stream) << c.expected_text;
        EXPECT_FLOAT_EQ(e.desc.position.x, c.x) << c.expected_text;
        EXPECT_FLOAT_EQ(e.desc.position.y, c.y) << c.expected_text;
        EXPECT_FLOAT_EQ(e.desc.position.anchor_x, c.anchor) << c.expected_text;
    }
}

// Covers the two ways a SetOSD can go. A change within the same stream updates the overlay under
// its handle, while a change of stream replaces the overlay; the client sees the same token both
// times.
TEST_F(OsdTest, SetOsdChangesOnlyItsOwnOverlayAndKeepsTheToken) {
    ASSERT_EQ(
        as("operator", create(text_osd("", "VideoSourceConfig_0", plain("A"), kUpperLeft))).status,
        200u);
    // Moved and reworded in place.
    Reply r = as("operator", set(text_osd("OSD_1", "VideoSourceConfig_0", plain("B"),
                                          "<tt:Type>UpperRight</tt:Type>")));
    ASSERT_EQ(r.status, 200u) << r.body;
    // Still handle 1 alone, so the overlay was changed and not destroyed and made again beside the
    // old one.
    EXPECT_EQ(used_handles(), std::vector<int>{1});
    EXPECT_EQ(text_of(slot_of(1).entry), "B");
    EXPECT_FLOAT_EQ(slot_of(1).entry.desc.position.anchor_x, 1.0f);
    // Reading back has to turn the stored fractions and anchor into the named corner again, not
    // into a Custom position.
    r = as("viewer", "<GetOSD " + kMedia + "><OSDToken>OSD_1</OSDToken></GetOSD>");
    EXPECT_EQ(r.at("//trt:OSD/tt:Position/tt:Type"), "UpperRight");
    EXPECT_EQ(r.at("//trt:OSD/tt:TextString/tt:PlainText"), "B");

    // Another stream: a new overlay under the same token, the old one gone.
    r = as("operator", set(text_osd("OSD_1", "VideoSourceConfig_1", plain("B"), kUpperLeft)));
    ASSERT_EQ(r.status, 200u) << r.body;
    // A freed handle can be given out again at once, as the test with the destroyed overlay below
    // shows. Handle 2 therefore means that the new overlay was made while the old one still held
    // handle 1, and that the old one was removed afterwards.
    EXPECT_EQ(used_handles(), std::vector<int>{2});
    EXPECT_EQ(slot_of(2).entry.stream, 1);
    // Without a ConfigurationToken the list covers all streams, so the OSD is found wherever it
    // has moved.
    r = as("viewer", "<GetOSDs " + kMedia + "/>");
    EXPECT_EQ(r.at("//trt:OSDs/@token"), "OSD_1");
    EXPECT_EQ(r.at("//trt:OSDs/tt:VideoSourceConfigurationToken"), "VideoSourceConfig_1");
}

// An overlay made directly through the library gets a token built from its handle, here Overlay_1.
// It can be read through the service, but SetOSD and DeleteOSD must refuse it and leave the entry
// as it was.
TEST_F(OsdTest, OtherClientsOverlaysAreListedButNotChanged) {
    overlay_text_desc other{};
    std::strcpy(other.text, "by zanthectl\x01");  // a byte XML cannot carry
    other.font_size = 24;
    other.colors[0] = OVERLAY_COLOR_WHITE;
    other.desc.position.x = 960;  // pixels of stream 0
    other.desc.position.y = 270;
    // Made before the service's own OSD so that it takes handle 1. The OSD with the token OSD_1
    // then sits at another handle, which keeps token numbers and handles apart in the checks
    // below.
    ASSERT_EQ(overlay_text_create(&other, 0, 0, 0), 1);
    ASSERT_EQ(as("operator", create(text_osd("", "VideoSourceConfig_0", plain("mine"), kUpperLeft)))
                  .status,
              200u);

    Reply r = as("viewer", "<GetOSDs " + kMedia +
                               "><ConfigurationToken>VideoSourceConfig_0</ConfigurationToken>"
                               "</GetOSDs>");
    ASSERT_EQ(r.count("//trt:OSDs"), 2) << r.body;
    // The service's own OSD is listed first even though the other client's overlay holds the lower
    // handle.
    EXPECT_EQ(r.at("//trt:OSDs[1]/@token"), "OSD_1");
    const std::string theirs = "//trt:OSDs[@token='Overlay_1']";
    // The byte 0x01 is replaced by a question mark in the answer only; the table keeps it, as the
    // check after the refused requests shows.
    EXPECT_EQ(r.at(theirs + "/tt:TextString/tt:PlainText"), "by zanthectl?");
    EXPECT_EQ(r.at(theirs + "/tt:Position/tt:Type"), "Custom");
    // Pixels are converted back to the ONVIF range. On a 1920x1080 stream x = 2 * 960 / 1920 - 1 =
    // 0 and y = 1 - 2 * 270 / 1080 = 0.5.
    EXPECT_EQ(r.at(theirs + "/tt:Position/tt:Pos/@x"), "0");
    EXPECT_EQ(r.at(theirs + "/tt:Position/tt:Pos/@y"), "0.5");
    EXPECT_EQ(r.at(theirs + "/tt:TextString/tt:FontSize"), "24");
    // Both overlays belong to stream 0, so asking for the other stream must give an empty list and
    // not a fault.
    r = as("viewer", "<GetOSDs " + kMedia +
                         "><ConfigurationToken>VideoSourceConfig_1</ConfigurationToken></GetOSDs>");
    EXPECT_EQ(r.count("//trt:OSDs"), 0) << r.body;

    r = as("operator", set(text_osd("Overlay_1", "VideoSourceConfig_0", plain("x"), kUpperLeft)));
    EXPECT_EQ(r.fault_subcode(), "ter:OperationProhibited") << r.body;
    r = as("operator", "<DeleteOSD " + kMedia + "><OSDToken>Overlay_1</OSDToken></DeleteOSD>");
    EXPECT_EQ(r.fault_subcode(), "ter:OperationProhibited") << r.body;
    // The refused SetOSD carried the text "x", so the old text proves that nothing was written
    // before the refusal.
    EXPECT_EQ(text_of(slot_of(1).entry), "by zanthectl\x01");

    r = as("operator", "<DeleteOSD " + kMedia + "><OSDToken>OSD_1</OSDToken></DeleteOSD>");
    EXPECT_EQ(r.status, 200u) << r.body;
    // Deleting the service's own OSD frees its handle and leaves only the other client's overlay.
    EXPECT_EQ(used_handles(), std::vector<int>{1});
    r = as("viewer", "<GetOSD " + kMedia + "><OSDToken>OSD_1</OSDToken></GetOSD>");
    EXPECT_EQ(r.fault_subcode(), "ter:NoConfig");
}

// A handle number alone does not prove ownership. Once the service's overlay is destroyed from
// outside, its handle can be given to a stranger, and the service must then drop its token instead
// of claiming the new overlay.
TEST_F(OsdTest, OsdAnotherClientDestroyedIsGoneAndItsHandleNotOurs) {
    ASSERT_EQ(as("operator", create(text_osd("", "VideoSourceConfig_0", plain("mine"), kUpperLeft)))
                  .status,
              200u);
    ASSERT_EQ(overlay_destroy(1), 0);  // e.g. zanthectl destroy 1
    overlay_text_desc other{};
    std::strcpy(other.text, "theirs");
    other.font_size = 24;
    ASSERT_EQ(overlay_text_create(&other, 0, 0, 0), 1);  // the same handle again

    Reply r = as("viewer", "<GetOSDs " + kMedia + "/>");
    ASSERT_EQ(r.count("//trt:OSDs"), 1) << r.body;
    EXPECT_EQ(r.at("//trt:OSDs/@token"), "Overlay_1");
    EXPECT_EQ(r.at("//trt:OSDs/tt:TextString/tt:PlainText"), "theirs");
    // If the token still led to handle 1, this request would destroy the other client's overlay.
    r = as("operator", "<DeleteOSD " + kMedia + "><OSDToken>OSD_1</OSDToken></DeleteOSD>");
    EXPECT_EQ(r.fault_subcode(), "ter:NoConfig") << r.body;
    EXPECT_EQ(text_of(slot_of(1).entry), "theirs");
}

// Eight OSDs fit on one stream. The ninth must fail with its own subcode and leave the table at
// eight entries.
TEST_F(OsdTest, TheNinthOsdOfAStreamIsRefusedWithMaxOsds) {
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(as("operator", create(text_osd("", "VideoSourceConfig_0",
                                                 plain("t" + std::to_string(i)), kUpperLeft)))
                      .status,
                  200u);
    }
    const Reply r =
        as("operator", create(text_osd("", "VideoSourceConfig_0", plain("t8"), kUpperLeft)));
    // Reaching the limit is answered with status 500, while the bad values in the next test are
    // answered with 400.
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.fault_subcode(), "ter:MaxOSDs") << r.body;
    EXPECT_EQ(used_handles().size(), 8u);
}

// A complete OSD element that must be refused, and a piece of the fault's reason that shows which
// field was blamed.
struct BadCase {
    std::string osd;
    std::string reason_part;
};

TEST_F(OsdTest, FieldsOutOfRangeAreRefusedBeforeTheLibrary) {
    const std::string rgb = "Colorspace=\"http://www.onvif.org/ver10/colorspace/RGB\"";
    // Some cases sit just past a limit, such as 201 bytes of text where 200 are allowed. The time
    // format %H is refused although the stored text uses that notation, because clients have to
    // write HH. The picture path climbs out of the image folder with its leading dots.
    const std::vector<BadCase> cases = {
        {text_osd("", "VideoSourceConfig_7", plain("x"), kUpperLeft), "VideoSourceConfiguration"},
        {text_osd("", "VideoSourceConfig_0", plain("x"),
                  "<tt:Type>Custom</tt:Type><tt:Pos x=\"1.5\" y=\"0\"/>"),
         "x and y in -1..1"},
        {text_osd("", "VideoSourceConfig_0", plain("x"), "<tt:Type>Middle</tt:Type>"),
         "Position Type"},
        {text_osd("", "VideoSourceConfig_0", plain(std::string(201, 'a')), kUpperLeft),
         "longer than 200 bytes"},
        {text_osd("", "VideoSourceConfig_0", plain("x", "<tt:FontSize>0</tt:FontSize>"),
                  kUpperLeft),
         "FontSize"},
        {text_osd("", "VideoSourceConfig_0",
                  plain("x", "<tt:FontColor><tt:Color X=\"300\" Y=\"0\" Z=\"0\" " + rgb +
                                 "/></tt:FontColor>"),
                  kUpperLeft),
         "0..255"},
        {text_osd("", "VideoSourceConfig_0",
                  "<tt:Type>Date</tt:Type><tt:DateFormat>YYYY-MM-DD</tt:DateFormat>", kUpperLeft),
         "DateFormat"},
        {text_osd("", "VideoSourceConfig_0",
                  "<tt:Type>Time</tt:Type><tt:TimeFormat>%H</tt:TimeFormat>", kUpperLeft),
         "TimeFormat"},
        {"<trt:OSD><tt:VideoSourceConfigurationToken>VideoSourceConfig_0"
         "</tt:VideoSourceConfigurationToken><tt:Type>Image</tt:Type><tt:Position>" +
             kUpperLeft +
             "</tt:Position><tt:Image><tt:ImgPath>../../etc/passwd</tt:ImgPath>"
             "</tt:Image></trt:OSD>",
         "image folder"},
    };
    for (const BadCase &c : cases) {
        const Reply r = as("operator", create(c.osd));
        EXPECT_EQ(r.status, 400u) << c.osd << "\n" << r.body;
        EXPECT_EQ(r.at("//env:Subcode/env:Value"), "ter:InvalidArgVal") << r.body;
        // Matching the reason as well as the subcode matters, since every case gives the same
        // subcode and could otherwise pass for the wrong cause.
        EXPECT_NE(r.at("//env:Reason/env:Text").find(c.reason_part), std::string::npos)
            << c.osd << "\n"
            << r.body;
    }
    // Checked once after the loop: a single overlay left by any of the cases would show up here.
    EXPECT_TRUE(used_handles().empty());
}

// Writes a small PNG into the image folder, creates an OSD from it and then reads the converted
// file byte by byte to check its size, its header and its channel order.
TEST_F(OsdTest, ImageOsdShowsThePictureConvertedOnce) {
    // 3x2 opaque red.
    png_image image{};
    // libpng's simplified interface refuses a png_image whose version is not set; the other fields
    // have to start as zero, which the braces above take care of.
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    const uint8_t red[] = {255, 0, 0, 255};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 6; ++i) {
        pixels.insert(pixels.end(), red, red + 4);
    }
    // The zeros and the null stand for no conversion to 8 bits, rows packed without gaps and no
    // colour map.
    ASSERT_TRUE(png_image_write_to_file(&image, (image_folder + "/logo.png").c_str(), 0,
                                        pixels.data(), 0, nullptr));
    const Reply r =
        as("operator", create("<trt:OSD><tt:VideoSourceConfigurationToken>VideoSourceConfig_0"
                              "</tt:VideoSourceConfigurationToken><tt:Type>Image</tt:Type>"
                              "<tt:Position><tt:Type>LowerRight</tt:Type></tt:Position>"
                              "<tt:Image><tt:ImgPath>logo.png</tt:ImgPath></tt:Image></trt:OSD>"));
    ASSERT_EQ(r.status, 200u) << r.body;
    const overlay_entry e = slot_of(1).entry;
    EXPECT_EQ(e.type, uint32_t{OVERLAY_TYPE_IMAGE});
    EXPECT_EQ(e.desc.width, 3u);
    EXPECT_EQ(e.desc.height, 2u);
    const std::string path(e.payload.image.path);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix:
    // the folder, the token and a dash. The rest of the name is left open.
    EXPECT_EQ(path.rfind(zt::scratch_dir() + "/osd-images/OSD_1-", 0), 0u) << path;
    const std::string bytes = zt::file_bytes(path);
    // A header of 16 bytes and four bytes for each of the 3 x 2 pixels, 40 in all.
    ASSERT_EQ(bytes.size(), 16u + 3 * 2 * 4);
    EXPECT_EQ(bytes.substr(0, 2), "og");
    // B, G, R, A of the first pixel.
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x00\x00\xff\xff", 4));
    // The options offer the picture under its name in the image folder, the same name a client
    // puts into ImgPath.
    const Reply listed = as("viewer", "<GetOSDOptions " + kMedia +
                                          "><ConfigurationToken>VideoSourceConfig_0"
                                          "</ConfigurationToken></GetOSDOptions>");
    EXPECT_EQ(listed.at("//tt:ImageOption/tt:ImagePath"), "logo.png");
}

}  // namespace
}  // namespace onvif_test
