// zanthectl run as its own program against a table filled through the API:
// exact text and JSON, exit codes, a missing table, bad handles, a held or
// abandoned lock, and hostile bytes in the shared table.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <jansson.h>

#include "camera_start.hpp"
#include "camsim.h"
#include "ovl_file.hpp"
#include "raw_overlay.hpp"
#include "table_peek.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using ToolRun = zt::ProgramRun;

// Runs zanthectl on the same simulated driver, as a shell would.
ToolRun zanthectl(std::vector<std::string> args) {
    // The vector is taken by value, so putting the program's path in front leaves the caller's
    // list as it was. The case tables below rely on that: they still use args[0] as the command
    // when they label a failure.
    args.insert(args.begin(), ZANTHECTL);
    return zt::run_program(args, {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD});
}

// Runs zanthectl as if on a machine without the camera: the driver is not
// preloaded, so no device node opens.
ToolRun zanthectl_without_camera(std::vector<std::string> args) {
    // Like zanthectl(), but no environment setting is passed along. The table lives in /dev/shm
    // and not in the driver, so the tool still finds the overlays that the test made.
    args.insert(args.begin(), ZANTHECTL);
    return zt::run_program(args);
}

// One entry copied under the lock, as any client would.
bool peek(int32_t handle, overlay_entry *entry) {
    // The helper's 0 for success is turned into true, so that tests can write
    // EXPECT_FALSE(peek(...)) for a handle that is no longer in use. After a false result nothing
    // should be read from *entry.
    return zt::peek_under_lock(handle, entry) == 0;
}

// Fills a fixed-size text or path field. `field` must have room for OVERLAY_TEXT_SIZE bytes. The
// whole field is zeroed first and at most OVERLAY_TEXT_SIZE - 1 bytes are copied, so the last byte
// stays zero and a longer text is cut, not left unterminated.
void set_text(char *field, const char *text) {
    std::memset(field, 0, OVERLAY_TEXT_SIZE);
    std::strncpy(field, text, OVERLAY_TEXT_SIZE - 1);
}

// A 4 x 2 plain overlay image file of one opaque colour.
std::string write_picture() {
    // The pixel vector has to hold width times height values, here 4 * 2 = 8. The path of the file
    // is returned, and the same 4x2 is expected later in the SIZE column of `list`.
    return zt::write_picture(
        "logo.ovl", {.width = 4, .height = 2, .pixels = std::vector<uint32_t>(8, 0xff203040u)});
}

// Gives every test a freshly started camera and table and removes the table afterwards. The tests
// count on this fresh start: they name handles as plain numbers, beginning with 1 for the first
// overlay made. Test process and tool meet only in the shared table, the stream tables and the
// simulated driver, so a change made by one can be checked from the other.
class ZanthectlTest : public ::testing::Test {
  protected:
    // A fatal failure inside a helper function only returns from that helper. The wrapper turns it
    // into a failure of SetUp() itself, and GoogleTest then skips the test body instead of running
    // it without a camera.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(zt::start_camera({0, 1})); }
    // The result is not checked because some tests have already removed the table themselves, for
    // instance MissingTable.
    void TearDown() override { overlay_deinit(); }

    // Handles 1..5: a source clock, a stream text, a hidden raw overlay, a
    // picture and a canvas with one text.
    void fill() {
        // The order of creation is part of the contract: each ASSERT_EQ pins the handle the call
        // returns, and the expected outputs below name handles 1 to 5. An ASSERT that fails here
        // leaves fill() only; the calling test goes on, already marked as failed.
        overlay_text_desc clock{};
        set_text(clock.text, "Camera 1  %H:%M:%S");
        clock.font_size = 48;
        clock.colors[0] = 1;
        clock.colors[1] = 0;
        clock.colors[2] = 4;
        clock.desc.priority = 10;
        clock.desc.position.x = 64;
        clock.desc.position.y = 48;
        // The arguments after the descriptor come back in `show 1` as channel 0, stream -1 (every
        // stream) and on_source 1. The % modifiers in the text are why the tool lists this overlay
        // as modifiable-text and the next one as text.
        ASSERT_EQ(overlay_text_create(&clock, 0, -1, 1), 1);
        ASSERT_EQ(overlay_set_visibility(1, 1, 0), 0);

        // This text is placed in fractions of the picture, so `list` shows its position as 5%,90%
        // where the clock has 64,48. colors[1] is left at 0 by the value initialisation.
        overlay_text_desc label{};
        set_text(label.text, "Entrance");
        label.font_size = 40;
        label.font_size_mode = 1;
        label.colors[0] = 2;
        label.colors[2] = 3;
        label.desc.priority = 3;
        label.desc.position.x = 0.05f;
        label.desc.position.y = 0.9f;
        label.desc.position.coord_type = OVERLAY_COORD_NORMALISED;
        ASSERT_EQ(overlay_text_create(&label, 0, 0, 0), 2);
        ASSERT_EQ(overlay_set_visibility(2, 1, 0), 0);

        // No visibility call follows, so this overlay stays hidden. It gives `list` a row with VIS
        // "no" and shows in `status` that a hidden overlay takes no place in its stream's table.
        overlay_desc raw = zt::argb_overlay_desc(320, 180, 1536, 836);
        raw.scale = 1.0f;
        ASSERT_EQ(overlay_create(&raw, 0, 1, 0), 3);

        // No size is set here, yet `list` is expected to show 4x2, the size of the picture file.
        // The path goes through set_text() and so has to be shorter than OVERLAY_TEXT_SIZE to
        // arrive whole.
        overlay_image_desc picture{};
        set_text(picture.path, picture_path_.c_str());
        picture.desc.position.x = 0.8f;
        picture.desc.position.y = 0.05f;
        picture.desc.position.coord_type = OVERLAY_COORD_NORMALISED;
        ASSERT_EQ(overlay_image_create(&picture, 0, 1, 0), 4);
        ASSERT_EQ(overlay_set_visibility(4, 1, 0), 0);

        // The last call shows text 1 inside the canvas, not the canvas: handle 5 itself stays
        // hidden in `list`, while its text is printed with "visible": true by `show 5 --json`.
        ASSERT_EQ(overlay_composed_canvas_create(0, 0, false, 1920, 1080), 5);
        overlay_composed_text gate{};
        gate.position.x = 0.1f;
        gate.position.y = 0.2f;
        set_text(gate.text, "Gate A");
        gate.font_size = 40;
        gate.colors[0] = 1;
        ASSERT_EQ(overlay_composed_add_text(5, &gate), 1);
        ASSERT_EQ(overlay_composed_set_overlay_visibility(5, 1, true), 0);
    }

    // Initialised when the fixture is constructed, which GoogleTest does anew for each test and
    // before SetUp(). The file therefore exists in tests that never call fill(), such as the one
    // that runs `zanthectl image`.
    const std::string picture_path_ = write_picture();
};

// The JSON document printed equals `expected` (member order aside; 1 and
// 1.0 differ).
void expect_json(const std::string &printed, const std::string &expected) {
    // One error record serves both parses, so after the second it describes `expected`; that is
    // why its text is printed for `want` only. `got` is checked with EXPECT so that the function
    // still reaches the releases below.
    json_error_t error;
    json_t *got = json_loads(printed.c_str(), 0, &error);
    json_t *want = json_loads(expected.c_str(), 0, &error);
    ASSERT_NE(want, nullptr) << "expected JSON does not parse: " << error.text;
    EXPECT_NE(got, nullptr) << "printed JSON does not parse:\n" << printed;
    if (got != nullptr) {
        EXPECT_TRUE(json_equal(got, want)) << "printed:\n" << printed;
    }
    // `got` may be null here when the printed text did not parse; json_decref() accepts a null
    // pointer.
    json_decref(got);
    json_decref(want);
}

// zanthectl with `args` succeeds and prints exactly `expected`.
void expect_text_output(const std::vector<std::string> &args, const std::string &expected) {
    // The whole of standard output is compared, so column widths, trailing blanks and the last
    // newline all count. Standard error is not looked at; a test that cares about it runs
    // zanthectl() directly.
    const ToolRun text = zanthectl(args);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, expected);
}

// `zanthectl COMMAND --json` succeeds and prints the JSON document `expected`.
void expect_json_output(const std::string &command, const std::string &expected) {
    // Takes a single command word and adds --json itself. A command with operands, such as `show 5
    // --json`, has to be run through zanthectl() instead.
    const ToolRun json = zanthectl({command, "--json"});
    EXPECT_EQ(json.status, 0);
    expect_json(json.out, expected);
}

// The library's words for its result codes.
const std::string kGeneral =
    "general failure (a system call, the camera driver, the shared memory or a platform library "
    "failed)";
// The tool prints these words in parentheses after the number of the result: -6 goes with this
// text, -5 with kNoStream and -1 with kGeneral.
const std::string kNoSuchOverlay = "no such overlay (handle outside 1..100 or not in use)";
const std::string kNoStream = "no such stream (its stream table does not exist)";
// A complete line, with the program's prefix and the newline. Where the same words end a longer
// message, the tests cut the prefix off with substr() and keep the newline.
const std::string kNoDevice =
    "zanthectl: no camera device for channel 0: its device node cannot be opened (on the simulated "
    "camera, run zanthectl with LD_PRELOAD=/path/to/libcamsim.so)\n";

// Builds the JSON items of the channels from `from` up to OVERLAY_MAX_CHANNELS - 1, all with empty
// handle arrays. Each item starts with a comma, so the result must follow at least one item
// written by hand. With `from` equal to OVERLAY_MAX_CHANNELS it is empty.
std::string zero_channels(int from) {
    std::string out;
    for (int channel = from; channel < OVERLAY_MAX_CHANNELS; ++channel) {
        out += ",{\"channel\":" + std::to_string(channel) + ",\"source\":0,\"every_stream\":0}";
    }
    return out;
}

// The expected counts follow from what fill() makes visible. The clock fills the one source place
// of channel 0, the label the one place of stream 0 and the picture the one place of stream 1. The
// raw overlay and the canvas are hidden and add nothing, although they do count among the 5 used
// slots.
TEST_F(ZanthectlTest, StatusOfAFilledTable) {
    fill();
    // Objects that only look like stream tables are someone else's.
    for (const char *name : {"/dev/shm/ovl_strm_01", "/dev/shm/ovl_strm_+1"}) {
        // A lenient number parser would read both "01" and "+1" as 1 and list stream 1 more than
        // once. The expected output has each stream exactly once, so just the plain spelling of a
        // number may be accepted.
        zt::write_file(name, std::string(16, '\0'));
    }
    const ToolRun text = zanthectl({"status"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out,
              "table: present (\"/dev/shm/ovl_table\")\n"
              "table_version: 11\n"
              "slots used: 5 of 100\n"
              "lock: free\n"
              "handle arrays (places filled of 8):\n"
              "  channel 0: source 1, every stream 0\n"
              "stream tables:\n"
              "  stream 0: stream_version 1, populated, 1 of 8 places\n"
              "  stream 1: stream_version 1, populated, 1 of 8 places\n");

    // The same table as JSON. Channel 0 is written out because it alone has an overlay on the
    // source; zero_channels(1) supplies the rest of the array, with the comma that separates it
    // from channel 0.
    expect_json_output("status",
                       R"({"table_present":true,"table_version":11,"slots_used":5,"slots":100,
                    "lock":{"held":false,"owner_died":false},
                    "channels":[{"channel":0,"source":1,"every_stream":0})" +
                           zero_channels(1) + R"(],
                    "streams":[{"stream":0,"stream_version":1,"populated":true,"places":1},
                               {"stream":1,"stream_version":1,"populated":true,"places":1}]})");
}

// Covers one overlay of each kind that fill() makes, as text columns and as JSON. The two forms
// differ on purpose: the text prints stream -1 as "all" and fractions as percentages, while the
// JSON keeps the stored numbers. The raw overlay has neither text nor path, so its text row ends
// in the padding of the SIZE column.
TEST_F(ZanthectlTest, ListShowsEveryOverlayOneALine) {
    fill();
    expect_text_output(
        {"list"},
        "HANDLE  TYPE             CH  STREAM  SRC  VIS  PRIO  POSITION       SIZE       TEXT "
        "OR PATH\n"
        "     1  modifiable-text   0  all     yes  yes    10  64,48          488x61     "
        "Camera 1  %H:%M:%S\n"
        "     2  text              0  0       no   yes     3  5%,90%         182x50     "
        "Entrance\n"
        "     3  raw               0  1       no   no      0  1536,836       320x180    \n"
        "     4  image             0  1       no   yes     0  80%,5%         4x2        " +
            picture_path_ +
            "\n"
            "     5  canvas            0  0       no   no      0  0,0            1920x1080  "
            "1 text\n");

    // The end of each position object, without its closing brace, which the next literal supplies.
    // The anchors are written 0.0 and the timestamps 0 because the comparison tells a real number
    // from an integer.
    const std::string position0 = R"("anchor_x":0.0,"anchor_y":0.0,"timestamp":[0,0])";
    // Reals are compared exactly, so the tool has to print the short decimal. The label's x is
    // stored as the float 0.05f, which widened to double is about 0.0500000007; printed that way
    // it would not equal the 0.05 expected here.
    expect_json_output("list", R"([
      {"handle":1,"type":"modifiable-text","channel":0,"stream":-1,"on_source":true,
       "visible":true,"priority":10,"position":{"x":64.0,"y":48.0,"coord_type":0,)" +
                                   position0 + R"(},
       "width":488,"height":61,"text":"Camera 1  %H:%M:%S"},
      {"handle":2,"type":"text","channel":0,"stream":0,"on_source":false,"visible":true,
       "priority":3,"position":{"x":0.05,"y":0.9,"coord_type":2,)" +
                                   position0 + R"(},
       "width":182,"height":50,"text":"Entrance"},
      {"handle":3,"type":"raw","channel":0,"stream":1,"on_source":false,"visible":false,
       "priority":0,"position":{"x":1536.0,"y":836.0,"coord_type":0,)" +
                                   position0 + R"(},"width":320,"height":180},
      {"handle":4,"type":"image","channel":0,"stream":1,"on_source":false,"visible":true,
       "priority":0,"position":{"x":0.8,"y":0.05,"coord_type":2,)" +
                                   position0 + R"(},
       "width":4,"height":2,"path":")" +
                                   picture_path_ + R"("},
      {"handle":5,"type":"canvas","channel":0,"stream":0,"on_source":false,"visible":false,
       "priority":0,"position":{"x":0.0,"y":0.0,"coord_type":0,)" +
                                   position0 + R"(},"width":1920,"height":1080,"texts":1}])");
}

// Pins the full text of `show` for the clock, then checks chosen members of the canvas and the
// picture, where a full comparison would be long or would depend on the time of the run.
TEST_F(ZanthectlTest, ShowPrintsEveryFieldOfOneEntry) {
    fill();
    std::string history;
    // All ten history lines are zero and the index is 0, since fill() never moves overlay 1. The
    // JSON form of the canvas is checked for the same ten places further down.
    for (int i = 0; i < 10; ++i) {
        history += "desc.position_history[" + std::to_string(i) +
                   "]: x 0, y 0, anchor 0,0, coord_type 0 (pixels), timestamp 0,0\n";
    }
    // Several numbers hang together: the buffer is 488 by 61, and desc.buffer_size is 488 * 61 / 2
    // = 14884, half a byte for each pixel. A change to the clock's text or font size in fill() can
    // change them, here and in the `list` test.
    expect_text_output(
        {"show", "1"},
        "handle: 1\nin_use: 1\nstream_ref_count: 0\nkernel_id: 1\n"
        "type: 3 (modifiable-text)\nwidth: 488\nheight: 61\n"
        "buffer_width: 488\nbuffer_height: 61\nchannel: 0\nstream: -1 (every stream)\n"
        "on_source: 1\nvisible: 1\n"
        "desc.priority: 10\ndesc.ignore_type_filter: 0\ndesc.buffer_size: 14884\n"
        "desc.width: 488\ndesc.height: 61\ndesc.buffer_count: 1\ndesc.user_buffer: 0\n"
        "desc.position: x 64, y 48, anchor 0,0, coord_type 0 (pixels), timestamp 0,0\n" +
            history +
            "desc.position_history_index: 0\ndesc.format: 3\ndesc.scale: 0\n"
            "desc.format_extra: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
            "desc.create_param: 0\ndesc.create_mode: 0\ndesc.submit_flag: 0\n"
            "text: Camera 1  %H:%M:%S\nfont_size: 48\nfont_size_mode: 0\n"
            "colors: 1 0 4\nscroll_speed: 0\n");

    // A canvas lists its texts; a picture its file.
    const ToolRun canvas = zanthectl({"show", "5", "--json"});
    EXPECT_EQ(canvas.status, 0);
    json_error_t error;
    json_t *document = json_loads(canvas.out.c_str(), 0, &error);
    ASSERT_NE(document, nullptr) << canvas.out;
    // `show` gives the type as its number, whereas `list --json` gives the word "canvas" for the
    // same overlay.
    EXPECT_EQ(json_integer_value(json_object_get(document, "type")), 6);
    EXPECT_EQ(
        json_array_size(json_object_get(json_object_get(document, "desc"), "position_history")),
        10u);
    // json_object_get() and json_array_get() lend references that belong to `document`. Nothing
    // taken from it is released on its own, and `document` must outlive `texts`.
    json_t *texts = json_object_get(document, "texts");
    ASSERT_EQ(json_array_size(texts), 1u);
    // The one text is turned back into a string so that expect_json() can compare it as a document
    // of its own. json_dumps() hands over an allocated string, which the caller has to free.
    char *item = json_dumps(json_array_get(texts, 0), JSON_COMPACT);
    expect_json(item, R"({"id":1,"visible":true,"text":"Gate A","position":{"x":0.1,"y":0.2,
        "anchor_x":0.0,"anchor_y":0.0,"coord_type":0,"timestamp":[0,0]},"font_size":40,
        "colors":[1,0,0]})");
    std::free(item);
    json_decref(document);

    const ToolRun picture = zanthectl({"show", "4"});
    EXPECT_EQ(picture.status, 0);
    // A search and not a full comparison: the modification time differs from run to run, so the
    // expected part stops right after its label.
    EXPECT_NE(picture.out.find("\npath: " + picture_path_ + "\nmtime: "), std::string::npos)
        << picture.out;
}

// Shows that each command names the missing table, but not in the same way. `status` answers on
// standard output, because a missing table is a valid answer to its question; the others report on
// standard error. All of them exit with 1, not with the 2 of a usage error.
TEST_F(ZanthectlTest, MissingTable) {
    // Removes the table that SetUp() made.
    ASSERT_EQ(overlay_deinit(), 0);
    const ToolRun status = zanthectl({"status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(
        status.out,
        "table: none (\"/dev/shm/ovl_table\" does not exist; \"zanthectl init\" makes one)\n");
    const ToolRun json = zanthectl({"status", "--json"});
    EXPECT_EQ(json.status, 1);
    // Compared as raw text, unlike the other JSON checks, so the two-blank indent and the final
    // newline are pinned here too.
    EXPECT_EQ(json.out, "{\n  \"table_present\": false\n}\n");
    for (const char *command : {"list", "show"}) {
        const ToolRun read = zanthectl({command, "1"});
        // `list` takes no operand, and `list 1` would be refused as a usage error. For `list` the
        // run above is therefore dropped and the command is run again without the "1"; for `show`
        // the first run is the one checked.
        const ToolRun plain = std::string(command) == "list" ? zanthectl({command}) : read;
        EXPECT_EQ(plain.status, 1) << command;
        EXPECT_EQ(plain.out, "") << command;
        EXPECT_EQ(plain.err,
                  "zanthectl: no overlay table: \"/dev/shm/ovl_table\" does not exist "
                  "(\"zanthectl init\" makes one)\n")
            << command;
    }
    // A driving command says what its refusal came from.
    const std::string no_table =
        "zanthectl: no overlay table: \"/dev/shm/ovl_table\" does not exist (\"zanthectl init\" "
        "makes one)\n";
    // `hide` and `rm` report the failed library call with its code first and the cause after it.
    // `move` and `text --handle` below print the cause alone, with no failed call before it.
    const ToolRun hide = zanthectl({"hide", "1"});
    EXPECT_EQ(hide.status, 1);
    EXPECT_EQ(hide.err,
              "zanthectl: overlay_set_visibility failed: -1 (" + kGeneral + ")\n" + no_table);
    const ToolRun rm = zanthectl({"rm", "1"});
    EXPECT_EQ(rm.status, 1);
    EXPECT_EQ(rm.err, "zanthectl: overlay_destroy failed: -1 (" + kGeneral + ")\n" + no_table);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"move", "1", "1,1"}, {"text", "--handle", "1", "x"}}) {
        const ToolRun run = zanthectl(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, no_table) << args[0];
    }
    // Without a table a stream table would only wait for the next init.
    const ToolRun stream = zanthectl({"stream", "add", "0"});
    EXPECT_EQ(stream.status, 1);
    EXPECT_EQ(stream.err, no_table);
    // The refused `stream add` must not leave a file behind, so access() has to fail for it.
    EXPECT_NE(access("/dev/shm/ovl_strm_0", F_OK), 0);
}

// Separates two kinds of refusal. A handle that is no number from 1 to 100 is a usage error with
// exit code 2; a well-formed handle that is not in use, or whose overlay is of the wrong kind,
// gives exit code 1.
TEST_F(ZanthectlTest, BadHandles) {
    fill();
    // One command line with its expected result. `err` is the whole of standard error when
    // `status` is 1, but only its beginning when `status` is 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Usage errors go on with the command's usage line.
    const std::string range = "zanthectl: HANDLE must be a number 1..100\nusage: zanthectl ";
    // fill() uses handles 1 to 5, so 7 and 9 are in range but free. 4294967297 is 2^32 + 1: cut to
    // 32 bits it would become 1, a handle in use, and the command would wrongly succeed. "3x"
    // likewise must not be read as the existing handle 3.
    const Case cases[] = {
        {{"show", "7"}, 1, "zanthectl: no overlay has handle 7\n"},
        {{"show", "0"}, 2, range},
        {{"show", "101"}, 2, range},
        {{"show", "-1"}, 2, range},
        {{"show", "4294967297"}, 2, range},
        {{"show", "3x"}, 2, range},
        {{"rm", "7"}, 1, "zanthectl: overlay_destroy failed: -6 (" + kNoSuchOverlay + ")\n"},
        {{"hide", "7"},
         1,
         "zanthectl: overlay_set_visibility failed: -6 (" + kNoSuchOverlay + ")\n"},
        {{"unhide", "9"},
         1,
         "zanthectl: overlay_set_visibility failed: -6 (" + kNoSuchOverlay + ")\n"},
        {{"move", "7", "1,1"}, 1, "zanthectl: no overlay has handle 7\n"},
        {{"move", "5", "1,1"},
         1,
         "zanthectl: handle 5 is a canvas: it covers its stream, and its texts are placed one by "
         "one\n"},
        {{"text", "--handle", "4", "x"}, 1, "zanthectl: handle 4 is no text\n"},
    };
    for (const Case &c : cases) {
        const ToolRun run = zanthectl(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
        // With status 2 the usage text follows the message, so just as many characters as the case
        // gives are compared.
        EXPECT_EQ(c.status == 2 ? run.err.substr(0, c.err.size()) : run.err, c.err)
            << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.out, "") << c.args[0] << " " << c.args[1];
    }
}

// Follows one text through its life by running the tool and then reading the entry straight from
// the table. The steps build on each other: each one checks what it changed and often also what it
// had to leave alone, so a step cannot be moved without looking at the ones after it.
TEST_F(ZanthectlTest, DrivingCommandsChangeTheTableThroughTheApi) {
    // fill() is not called, so this is the first overlay of a fresh table and the tool prints
    // handle 1. 0.25 and 0.5 are exact in binary, which lets the floats be compared with EXPECT_EQ
    // below.
    const ToolRun created = zanthectl({"text", "--stream", "1", "--at", "0.25,0.5", "--normalised",
                                       "--size", "40", "--scaled", "--colors", "red,black,shade",
                                       "--priority", "7", "--visible", "Hello %S"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "1\n");
    overlay_entry entry{};
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_EQ(entry.type, static_cast<uint32_t>(OVERLAY_TYPE_MODIFIABLE_TEXT));
    EXPECT_EQ(entry.channel, 0u);
    EXPECT_EQ(entry.stream, 1);
    EXPECT_EQ(entry.visible, 1u);
    EXPECT_EQ(entry.desc.priority, 7);
    EXPECT_EQ(entry.desc.position.x, 0.25f);
    EXPECT_EQ(entry.desc.position.y, 0.5f);
    EXPECT_EQ(entry.desc.position.coord_type, 2u);
    EXPECT_STREQ(entry.payload.text.text, "Hello %S");
    EXPECT_EQ(entry.payload.text.font_size, 40);
    EXPECT_EQ(entry.payload.text.font_size_mode, 1u);
    // The colour names given above arrive as numbers: red is 2, black 0 and shade 4. White, used
    // further down, is 1.
    EXPECT_EQ(entry.payload.text.colors[0], 2u);
    EXPECT_EQ(entry.payload.text.colors[1], 0u);
    EXPECT_EQ(entry.payload.text.colors[2], 4u);

    // A move keeps the text in fractions unless told otherwise.
    ASSERT_EQ(zanthectl({"move", "1", "0.5,0.75"}).status, 0);
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_EQ(entry.desc.position.x, 0.5f);
    EXPECT_EQ(entry.desc.position.y, 0.75f);
    EXPECT_EQ(entry.desc.position.coord_type, 2u);
    // The overlay is still placed in fractions, so 100,200 is out of range and the command ends as
    // a usage error.
    const ToolRun in_fractions = zanthectl({"move", "1", "100,200"});
    EXPECT_EQ(in_fractions.status, 2);
    // Cuts the output after its first newline, which keeps the message and drops the usage text
    // behind it.
    EXPECT_EQ(in_fractions.err.substr(0, in_fractions.err.find('\n') + 1),
              "zanthectl: move takes X,Y, fractions 0..1 of the picture (the overlay is placed in "
              "fractions; --pixels places it in pixels)\n");
    // --pixels changes how the overlay is placed, not just how this one pair is read: coord_type
    // becomes 0, and the later move to 300,400 is taken as pixels without the option.
    ASSERT_EQ(zanthectl({"move", "1", "100,200", "--pixels"}).status, 0);
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_EQ(entry.desc.position.x, 100.0f);
    EXPECT_EQ(entry.desc.position.y, 200.0f);
    EXPECT_EQ(entry.desc.position.coord_type, 0u);
    EXPECT_STREQ(entry.payload.text.text, "Hello %S");
    ASSERT_EQ(zanthectl({"move", "1", "300,400"}).status, 0);  // in pixels now
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_EQ(entry.desc.position.x, 300.0f);
    EXPECT_EQ(entry.desc.position.coord_type, 0u);
    // Puts the overlay back at 100,200; the checks after the change of words and after each
    // restyling expect x to be 100 still.
    ASSERT_EQ(zanthectl({"move", "1", "100,200"}).status, 0);

    ASSERT_EQ(zanthectl({"hide", "1"}).status, 0);
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_EQ(entry.visible, 0u);
    // Only new words are given. Position and font size must stay, which shows that the command
    // starts from the stored entry and not from defaults.
    ASSERT_EQ(zanthectl({"text", "--handle", "1", "Goodbye"}).status, 0);
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_STREQ(entry.payload.text.text, "Goodbye");
    EXPECT_EQ(entry.desc.position.x, 100.0f);
    EXPECT_EQ(entry.payload.text.font_size, 40);
    // Restyled without new words: the text keeps them.  --size is the older
    // spelling of --font-size.
    for (const char *size : {"--size", "--font-size"}) {
        // The third character tells the two spellings apart: 's' in "--size", 'f' in
        // "--font-size". Each gets its own value, 64 and then 56, so the second pass cannot
        // succeed on what the first one left in the table.
        const std::string points = size[2] == 's' ? "64" : "56";
        const ToolRun restyled =
            zanthectl({"text", "--handle", "1", "--colors", "white,red,shade", size, points});
        ASSERT_EQ(restyled.status, 0) << restyled.err;
        ASSERT_TRUE(peek(1, &entry));
        EXPECT_STREQ(entry.payload.text.text, "Goodbye");
        EXPECT_EQ(entry.payload.text.font_size, std::stoi(points));
        EXPECT_EQ(entry.payload.text.colors[0], 1u);
        EXPECT_EQ(entry.payload.text.colors[1], 2u);
        EXPECT_EQ(entry.payload.text.colors[2], 4u);
        EXPECT_EQ(entry.desc.position.x, 100.0f);
    }
    ASSERT_EQ(zanthectl({"unhide", "1"}).status, 0);
    ASSERT_TRUE(peek(1, &entry));
    EXPECT_EQ(entry.visible, 1u);

    // The first text still holds handle 1, so the picture gets 2.
    const ToolRun picture = zanthectl({"image", "--stream", "0", "--at", "10,20", picture_path_});
    ASSERT_EQ(picture.status, 0) << picture.err;
    EXPECT_EQ(picture.out, "2\n");
    ASSERT_TRUE(peek(2, &entry));
    EXPECT_EQ(entry.type, static_cast<uint32_t>(OVERLAY_TYPE_IMAGE));
    EXPECT_EQ(entry.desc.position.y, 20.0f);
    EXPECT_STREQ(entry.payload.image.path, picture_path_.c_str());

    ASSERT_EQ(zanthectl({"rm", "1"}).status, 0);
    ASSERT_EQ(zanthectl({"rm", "2"}).status, 0);
    EXPECT_FALSE(peek(1, &entry));
    EXPECT_FALSE(peek(2, &entry));
    // 300 is a well-formed number, so this is no usage error: the library refuses it with -2 and
    // the tool exits with 1. The second line then names the limits, the same 16 and 200 that
    // `caps` prints.
    const ToolRun refused = zanthectl({"text", "--font-size", "300", "too big"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.err,
        "zanthectl: overlay_text_create failed: -2 (invalid argument (a null pointer, or a value "
        "out of range))\n"
        "zanthectl: font size 300 is outside this camera's 16..200 (\"zanthectl caps\" tells its "
        "limits)\n");
}

// Walks the table and one stream table through being made, made twice and removed. The files under
// /dev/shm are checked directly, so the test does not depend on the tool's own word for what it
// did.
TEST_F(ZanthectlTest, InitStreamsAndDeinit) {
    ASSERT_EQ(zanthectl({"deinit"}).status, 0);
    EXPECT_EQ(overlay_table_exists(), 0);
    ASSERT_EQ(zanthectl({"init", "--input", "0,2"}).status, 0);
    EXPECT_EQ(overlay_table_exists(), 1);
    EXPECT_EQ(zanthectl({"stream", "add", "3"}).status, 0);
    EXPECT_EQ(access("/dev/shm/ovl_strm_3", F_OK), 0);
    const ToolRun again = zanthectl({"stream", "add", "3"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "zanthectl: stream 3 exists already (\"/dev/shm/ovl_strm_3\")\n");
    const ToolRun missing = zanthectl({"stream", "clear", "9"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "zanthectl: overlay_clear_stream failed: -5 (no such stream (its stream table does "
              "not exist))\n");
    // `stream clear` removes the stream table's file as well, as the access() call after it shows.
    EXPECT_EQ(zanthectl({"stream", "clear", "3"}).status, 0);
    EXPECT_NE(access("/dev/shm/ovl_strm_3", F_OK), 0);
    // "drop" is no subcommand of `stream`, hence the exit code of a usage error.
    EXPECT_EQ(zanthectl({"stream", "drop", "3"}).status, 2);
}

// A table made again, or removed, takes its overlays' driver overlays with
// it: a source text of the old table is not left burnt into every frame.
TEST_F(ZanthectlTest, InitAndDeinitDestroyTheOldTablesDriverOverlays) {
    // Running this twice gives two source texts and so two overlays in the driver, which shows
    // that a command must destroy all of them and not just the first.
    const std::vector<std::string> source_text = {"text",  "--source",  "--at",
                                                  "32,24", "--visible", "Camera 1"};
    for (const std::string command : {"init", "deinit"}) {
        // Each pass starts with a table made anew, so the handles printed are 1 and 2 again and
        // the driver count starts from zero.
        ASSERT_EQ(zanthectl({"init"}).status, 0);
        ASSERT_EQ(zanthectl(source_text).out, "1\n");
        ASSERT_EQ(zanthectl(source_text).out, "2\n");
        ASSERT_EQ(camsim_overlay_count(), 2u);
        const ToolRun run = zanthectl({command});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out + run.err, "") << command;
        EXPECT_EQ(camsim_overlay_count(), 0u) << command;
    }
    // `deinit` came last in the loop, so no table may be left.
    EXPECT_EQ(overlay_table_exists(), 0);
}

// Without the driver the old table's driver overlays cannot be destroyed:
// the table is kept, naming them, instead of forgetting them in the driver.
TEST_F(ZanthectlTest, InitAndDeinitWithoutTheCameraKeepATableWithDriverOverlays) {
    // Two texts are made but the driver holds one overlay: a stream text has none of its own. That
    // is why the message below speaks of overlay 2 and its kernel overlay 1 and does not mention
    // overlay 1.
    ASSERT_EQ(zanthectl({"text", "--at", "8,8", "stream text"}).out, "1\n");
    ASSERT_EQ(zanthectl({"text", "--source", "--at", "32,24", "--visible", "Camera 1"}).out, "2\n");
    ASSERT_EQ(camsim_overlay_count(), 1u);
    // Both commands can be tried on the same table because each must refuse and change nothing:
    // the driver overlay and both entries are checked after each run.
    for (const std::string command : {"init", "deinit"}) {
        const ToolRun run = zanthectl_without_camera({command});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_EQ(run.err,
                  "zanthectl: the table is left as it is: overlay 2's kernel overlay 1 would stay "
                  "in the driver: no camera device for channel 0: its device node cannot be "
                  "opened (on the simulated camera, run zanthectl with "
                  "LD_PRELOAD=/path/to/libcamsim.so)\n")
            << command;
        EXPECT_EQ(camsim_overlay_count(), 1u) << command;
        overlay_entry entry{};
        EXPECT_TRUE(peek(1, &entry)) << command;
        EXPECT_TRUE(peek(2, &entry)) << command;
    }
    // A table whose overlays have no driver overlay is made again without it.
    ASSERT_EQ(zanthectl({"rm", "2"}).status, 0);
    // `rm 2`, run with the driver, destroyed the one driver overlay. What is left is the stream
    // text, so a run without the camera may replace the table, and entry 1 is gone with it.
    EXPECT_EQ(zanthectl_without_camera({"init"}).status, 0);
    overlay_entry entry{};
    EXPECT_FALSE(peek(1, &entry));
}

// A refused call is reported in the library's words and, where the tool can
// tell, with what went wrong and what to do.  The cases run in order.
TEST_F(ZanthectlTest, RefusalsSayWhatWentWrong) {
    // This file is never written; the image case below needs a path that cannot be opened.
    const std::string missing = zt::scratch_dir() + "/missing.ovl";
    const std::string not_a_picture = zt::scratch_dir() + "/not.ovl";
    zt::write_file(not_a_picture, "hello, no picture here");
    const std::string no_device_create =
        "zanthectl: overlay_text_create failed: -1 (" + kGeneral + ")\n" + kNoDevice;
    // With -v the library's own message, from the system log, comes first.
    const std::string logged = "zanthectl: libzanthe: No camera device to create the overlay on\n";
    // Reused by each case that shows overlay 1 while stream 5 has no table.
    const std::string no_stream_5 =
        "zanthectl: overlay_set_visibility failed: -5 (" + kNoStream +
        ")\nzanthectl: no stream table for stream 5; \"zanthectl stream add 5\" makes one\n";
    // One step of the sequence, with its exact output on both streams. `camera` chooses between
    // zanthectl() and zanthectl_without_camera(). `args` needs at least two elements, since the
    // label in the loop reads args[1].
    struct Case {
        std::vector<std::string> args;
        bool camera;  // run with the simulated driver preloaded
        int status;
        std::string out;
        std::string err;
    };
    // The table carries over from case to case. The refused creations at the top take no handle,
    // so the text for stream 5 becomes 1 and the source text 2. `hide 1` works without the stream
    // table, `unhide 1` fails until `stream add 5` has run, and the same command succeeds right
    // after it.
    const Case cases[] = {
        {{"text", "--source", "Hello"}, false, 1, "", no_device_create},
        {{"-v", "text", "--source", "Hello"}, false, 1, "", logged + no_device_create},
        {{"text", "--source", "--verbose", "Hello"}, false, 1, "", logged + no_device_create},
        {{"image", missing},
         true,
         1,
         "",
         "zanthectl: overlay_image_create failed: -1 (" + kGeneral +
             ")\nzanthectl: cannot read the picture \"" + missing +
             "\": No such file or directory\n"},
        {{"image", not_a_picture},
         true,
         1,
         "",
         "zanthectl: overlay_image_create failed: -2 (invalid argument (a null pointer, or a "
         "value out of range))\nzanthectl: \"" +
             not_a_picture + "\" is no overlay image file (png2ovl makes one from a PNG)\n"},
        // Made, but not shown: stream 5 has no table yet.
        {{"text", "--stream", "5", "--visible", "Five"}, true, 1, "1\n", no_stream_5},
        {{"hide", "1"}, true, 0, "", ""},
        {{"unhide", "1"}, true, 1, "", no_stream_5},
        {{"stream", "add", "5"}, true, 0, "", ""},
        {{"unhide", "1"}, true, 0, "", ""},
        {{"stream", "add", "5"},
         true,
         1,
         "",
         "zanthectl: stream 5 exists already (\"/dev/shm/ovl_strm_5\")\n"},
        // The library stores a source overlay's visibility whatever the
        // driver answers: without the device the tool says it was not told.
        {{"text", "--source", "Source"}, true, 0, "2\n", ""},
        {{"unhide", "2"},
         false,
         1,
         "",
         "zanthectl: overlay 2 is visible in the table, but the camera driver was not told: " +
             kNoDevice.substr(std::string("zanthectl: ").size())},
        {{"hide", "2"}, true, 0, "", ""},
    };
    for (const Case &c : cases) {
        const ToolRun run = c.camera ? zanthectl(c.args) : zanthectl_without_camera(c.args);
        const std::string what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.err, c.err) << what;
    }
}

// A stream table this user cannot write is named with its mode, whatever
// code the library gives for it.  setpriv takes from zanthectl the
// privilege of writing any file, which a test run as (namespace) root has.
TEST_F(ZanthectlTest, AStreamTableThisUserCannotWriteIsNamed) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "no setpriv";
    }
    fill();
    // Hides the label again, so that the `unhide` below has a change to write into the table of
    // stream 0.
    ASSERT_EQ(overlay_set_visibility(2, 0, 0), 0);
    // Mode 0444 takes write permission from the owner too, and the message expected below prints
    // this mode.
    ASSERT_EQ(chmod("/dev/shm/ovl_strm_0", 0444), 0);
    // A program started by root gets its privileges only within the bounding set. Taking
    // dac_override out of that set before zanthectl starts makes the file mode count for it, while
    // LD_PRELOAD still reaches it through setpriv.
    const ToolRun run =
        zt::run_program({"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                         "--inh-caps=-all", ZANTHECTL, "unhide", "2"},
                        {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD});
    EXPECT_EQ(run.status, 1);
    // The uid expected is that of the test process, which owns the stream table.
    const std::string fault =
        "zanthectl: the stream table \"/dev/shm/ovl_strm_0\" is not writable by this user (mode "
        "0444, owner uid " +
        std::to_string(geteuid()) + ")\n";
    // rfind() with position 0 can match only at the very start, so this tests how the output
    // begins. The result code that follows is left unchecked.
    EXPECT_EQ(run.err.rfind("zanthectl: overlay_set_visibility failed: ", 0), 0u) << run.err;
    // Without this check a shorter output would make the unsigned subtraction below wrap round,
    // and substr() would throw instead of giving a readable failure.
    ASSERT_GE(run.err.size(), fault.size());
    EXPECT_EQ(run.err.substr(run.err.size() - fault.size()), fault) << run.err;
}

// After the driver lost its overlays (camsimctl reset), rm removes the entry
// and says the driver had nothing left to destroy.  Without the camera's
// device the entry goes too, but its kernel overlay stays: that is refused.
TEST_F(ZanthectlTest, RmAfterADriverResetRemovesTheEntry) {
    // Both passes expect handle 1, which works because the `rm` of the first pass frees the slot
    // for the second. The verbose pass adds the library's own message in front and changes nothing
    // else.
    for (const bool verbose : {false, true}) {
        overlay_desc raw = zt::argb_overlay_desc(32, 16, 0, 0);
        ASSERT_EQ(overlay_create(&raw, 0, -1, 1), 1);
        // The reset empties the driver only. The table entry still names its kernel overlay, which
        // is the mismatch that `rm` has to cope with.
        ASSERT_EQ(camsim_reset(), 0);
        const ToolRun run = verbose ? zanthectl({"rm", "-v", "1"}) : zanthectl({"rm", "1"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  std::string(verbose ? "zanthectl: libzanthe: Internal error when removing "
                                        "overlay: No such file or directory\n"
                                      : "") +
                      "zanthectl: overlay 1 removed from the table; the camera driver no longer "
                      "had its kernel overlay 1 (reset?)\n");
        overlay_entry entry{};
        EXPECT_FALSE(peek(1, &entry));
    }

    overlay_desc raw = zt::argb_overlay_desc(32, 16, 0, 0);
    ASSERT_EQ(overlay_create(&raw, 0, -1, 1), 1);
    // Here the driver still has the overlay but the tool cannot reach it. Exit code 1 marks what
    // is left behind, in contrast to the 0 above, where nothing was left to destroy.
    const ToolRun run = zanthectl_without_camera({"rm", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zanthectl: overlay_destroy failed: -1 (" + kGeneral +
                           ")\nzanthectl: overlay 1 removed from the table, but its kernel "
                           "overlay 1 stays in the driver: " +
                           kNoDevice.substr(std::string("zanthectl: ").size()));
    // The test process can still ask the simulated driver, and it finds the overlay there.
    EXPECT_EQ(camsim_overlay_count(), 1u);
}

// Checks command lines that end before any work is done: help goes to standard output with exit
// code 0, mistakes go to standard error with exit code 2. The usage line shown is the command's
// own once a command has been recognised, and the general one otherwise.
TEST_F(ZanthectlTest, UsageAndHelp) {
    // The two texts are beginnings, so the rest of a long help page can change freely. An empty
    // out_begins asks for more: standard output must then be empty. An empty err_begins matches
    // whatever standard error holds.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_begins;
        std::string err_begins;
    };
    // Limits are tried just past their edge: channel 16 where 15 is the last, and a text of 512
    // bytes where 511 fit. "0,,1" has an empty item between its commas, which must not be taken
    // for a channel.
    const Case cases[] = {
        {{},
         2,
         "",
         "zanthectl: a command is needed\nusage: zanthectl [--help] [--version] [--verbose] "
         "COMMAND [ARGUMENTS]\nTry 'zanthectl --help' for more information.\n"},
        {{"-v"}, 2, "", "zanthectl: a command is needed\n"},
        {{"--help"},
         0,
         "usage: zanthectl [--help] [--version] [--verbose] COMMAND [ARGUMENTS]\n",
         ""},
        {{"-h"}, 0, "usage: zanthectl [--help] [--version] [--verbose] COMMAND [ARGUMENTS]\n", ""},
        {{"-v", "list", "--help"}, 0, "usage: zanthectl list [--json]\n", ""},
        {{"list", "-h"}, 0, "usage: zanthectl list [--json]\n", ""},
        {{"help", "show"}, 0, "usage: zanthectl show HANDLE [--json]\n", ""},
        {{"list", "--help"}, 0, "usage: zanthectl list [--json]\nEvery overlay in the table", ""},
        {{"move", "--help"},
         0,
         "usage: zanthectl move HANDLE X,Y [--normalised|--pixels] [--anchor AX,AY] [--in-place]\n",
         ""},
        {{"frobnicate"},
         2,
         "",
         "zanthectl: unknown command \"frobnicate\"\nusage: zanthectl [--help]"},
        {{"list", "--color"},
         2,
         "",
         "zanthectl: list: unknown option '--color'\nusage: zanthectl list [--json]\nTry "},
        {{"list", "extra"}, 2, "", "zanthectl: list: too many operands\n"},
        {{"show"}, 2, "", "zanthectl: show: missing operand\n"},
        {{"text", "--size"}, 2, "", "zanthectl: text: option '--size' needs a value\n"},
        {{"text", "--size", "big", "x"},
         2,
         "",
         "zanthectl: --font-size takes a font size in pixels\n"},
        {{"text"}, 2, "", "zanthectl: text: missing operand\n"},
        {{"image"}, 2, "", "zanthectl: image: missing operand\n"},
        // Commands that could never show anything are refused.
        {{"text", "--scroll", "50", "x"},
         2,
         "",
         "zanthectl: --scroll needs a position in fractions: add --at X,Y --normalised\n"},
        {{"text", "--scroll", "50", "--at", "10,10", "x"},
         2,
         "",
         "zanthectl: --scroll needs a position in fractions: add --at X,Y --normalised\n"},
        {{"image", "--source", "--visible", "logo.ovl"},
         2,
         "",
         "zanthectl: image: a picture cannot go on the source picture, each stream draws its "
         "own; leave out --source (--stream all shows it in every stream)\n"},
        {{"text", "--at", "1,1", "--normalised", "--pixels", "x"},
         2,
         "",
         "zanthectl: --normalised and --pixels exclude each other\n"},
        {{"text", "--at", "1.5,0", "--normalised", "x"},
         2,
         "",
         "zanthectl: --at takes X,Y, fractions 0..1 of the picture\n"},
        {{"text", "--colors", "red,blue,none", "x"}, 2, "", "zanthectl: --colors takes"},
        {{"text", "--channel", "16", "x"}, 2, "", "zanthectl: --channel takes 0..15\n"},
        {{"text", std::string(512, 'a')}, 2, "", "zanthectl: TEXT is longer than 511 bytes\n"},
        {{"init", "--input", "0,,1"},
         2,
         "",
         "zanthectl: --input takes channels 0..15, separated by commas\n"},
    };
    for (const Case &c : cases) {
        const ToolRun run = zanthectl(c.args);
        // The first case has no arguments at all, so args[0] may not be read for it.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.out.substr(0, c.out_begins.size()), c.out_begins) << what;
        EXPECT_EQ(run.err.substr(0, c.err_begins.size()), c.err_begins) << what;
        if (c.out_begins.empty()) {
            EXPECT_EQ(run.out, "") << what;
        }
    }
    const ToolRun version = zanthectl({"--version"});
    EXPECT_EQ(version.status, 0);
    // "zanthectl (libzanthe) " is 22 characters long. The version number after it is left open, so
    // a new release does not break the test.
    EXPECT_EQ(version.out.substr(0, 22), "zanthectl (libzanthe) ");
}

// The same figures in both forms, with yes and no in the text becoming true and false in the JSON.
// max_image_size is 1920 * 1080 = 2073600. A max_text_length of 512 includes the terminating zero,
// in line with the 511 bytes accepted for TEXT.
TEST_F(ZanthectlTest, CapsTextAndJson) {
    expect_text_output(
        {"caps"},
        "num_of_available_slots: 8\nslots_used_per_overlay: 1\nslots_used_per_text: 1\n"
        "slots_used_per_image: 1\nmax_text_length: 512\nmax_font_size: 200\n"
        "min_font_size: 16\nmax_image_width: 1920\nmax_image_height: 1080\n"
        "max_image_size: 2073600\npixelate_supported: no\nscrolling_text_supported: yes\n"
        "available_formats: 0 2 3 5 6 7 8 13\n");
    expect_json_output("caps", R"({"num_of_available_slots":8,"slots_used_per_overlay":1,
        "slots_used_per_text":1,"slots_used_per_image":1,"max_text_length":512,
        "max_font_size":200,"min_font_size":16,"max_image_width":1920,"max_image_height":1080,
        "max_image_size":2073600,"pixelate_supported":false,"scrolling_text_supported":true,
        "available_formats":[0,2,3,5,6,7,8,13]})");
}

// Another process holds the lock: status names it and, the lock staying
// held, reads nothing.
TEST_F(ZanthectlTest, StatusNamesTheLockHolder) {
    // Two pipes put the processes in step. Through `ready` the child says that it has the lock;
    // `release` keeps it waiting, lock in hand, until the parent has run the tool.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(release[1]);  // so that the parent's close is the end of the pipe
        overlay_table *table = overlay_table_map();
        // The outcome is sent as a letter, so a lock that could not be taken fails the parent's
        // check instead of leaving it to wait for a byte that never comes.
        const char locked = overlay_table_lock(table) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &locked, 1);
        // Blocks until the parent closes its writing end; the read then reports the end of the
        // pipe and the child goes on to unlock.
        char done;
        (void)!read(release[0], &done, 1);
        overlay_table_unlock(table);
        // _exit() ends the child without running exit handlers or returning into GoogleTest, which
        // would otherwise go on with the tests in a second process.
        _exit(0);
    }
    char locked = 0;
    // `status` may start only after this byte has arrived, or it could find the lock still free.
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');
    const ToolRun run = zanthectl({"status"});
    // Must come after the run of the tool and before waitpid(): closing the pipe is what lets the
    // child finish, and waiting first would never end.
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(run.status, 1);
    // The name in parentheses is this test program's, because the child is a fork that never
    // started another program.
    EXPECT_EQ(run.out, "table: present (\"/dev/shm/ovl_table\")\nlock: held by process " +
                           std::to_string(holder) + " (zanthectl_test)\n");
    EXPECT_EQ(run.err, "zanthectl: the table lock was not free within 2 s; nothing read\n");
    for (int fd : {ready[0], ready[1], release[0]}) {
        close(fd);
    }
}

// A process died holding the lock: the read recovers it, and the lock works
// for everyone afterwards.
TEST_F(ZanthectlTest, StatusRecoversALockLeftByADeadProcess) {
    // The child returns while it still holds the lock; its 0 says that it really had taken it.
    ASSERT_EQ(zt::run_in_child([] {
                  overlay_table *table = overlay_table_map();
                  return overlay_table_lock(table) == 0 ? 0 : 1;
              }),
              0);
    const ToolRun run = zanthectl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the lock line is searched for, since the rest of the report is pinned by the test of a
    // filled table.
    EXPECT_NE(run.out.find("\nlock: left held by a process that died; recovered by this read\n"),
              std::string::npos)
        << run.out;
    overlay_table *table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    // Trying instead of waiting makes a lock that is still held fail the test at once rather than
    // stop it. A lock gained this way has to be given back.
    EXPECT_EQ(overlay_table_try_lock(table), 0);
    overlay_table_unlock(table);
    overlay_table_unmap(table);
    // The recovery is reported once; the next read finds an ordinary free lock.
    EXPECT_EQ(zanthectl({"status"}).out.find("lock: free\n") != std::string::npos, true);
}

// Whatever another process wrote into the table is bounded and escaped.
TEST_F(ZanthectlTest, HostileTableBytesAreBoundedAndEscaped) {
    fill();
    overlay_table *table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    // The entries are changed under the lock, like any other write to the table, so the tool
    // cannot read them half changed.
    ASSERT_EQ(overlay_table_lock(table), 0);
    // Slots count from 0 and handles from 1, so slot 1 is handle 2, the "Entrance" label, and slot
    // 2 below is handle 3, the raw overlay.
    overlay_entry &label = table->slots[1].entry;
    std::memset(label.payload.text.text, 'A', OVERLAY_TEXT_SIZE);  // no terminating zero
    // Nine bytes with one trap after another: an escape sequence that would colour a terminal, a
    // byte that is never valid UTF-8, a proper two-byte letter and a backslash, which the output
    // itself uses for escaping.
    std::memcpy(label.payload.text.text, "\x1b[31m\xff\xc3\xa9\\", 9);
    label.payload.text.font_size = 40;  // the next field stays what it was
    // No overlay type has this number, so `list` has to fall back to printing "type-77".
    table->slots[2].entry.type = 77;
    // 120 lies outside the handles 1..100 and must count as an empty place. With handle 2 beside
    // it, `status` reports 1 place for channel 3, not 2.
    table->source_handles[3][0] = 120;  // no slot: an empty place
    table->source_handles[3][1] = 2;
    overlay_table_unlock(table);
    overlay_table_unmap(table);

    const ToolRun list = zanthectl({"list"});
    EXPECT_EQ(list.status, 0);
    // The control byte and the invalid byte come out as \x1b and \xff, the backslash is doubled
    // and the valid letter is kept. These are 8 characters before the run of A, so 32 more make 40
    // characters of text before the dots.
    EXPECT_NE(
        list.out.find("  text              0  0       no   yes     3  5%,90%         182x50   "
                      "  \\x1b[31m\\xffé\\\\" +
                      std::string(32, 'A') + "...\n"),
        std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("     3  type-77           0  1 "), std::string::npos) << list.out;
    EXPECT_NE(zanthectl({"status"}).out.find("  channel 3: source 1, every stream 0\n"),
              std::string::npos);

    const ToolRun shown = zanthectl({"show", "2", "--json"});
    EXPECT_EQ(shown.status, 0);
    json_error_t error;
    json_t *document = json_loads(shown.out.c_str(), 0, &error);
    ASSERT_NE(document, nullptr) << shown.out;
    // The string belongs to the document; copying it into a std::string keeps it valid after the
    // document is released.
    const std::string text = json_string_value(json_object_get(document, "text"));
    // JSON output is not shortened: 9 bytes and 503 times A are the 512 bytes of the field. The
    // invalid byte cannot stand in JSON and becomes the replacement character U+FFFD, ef bf bd in
    // UTF-8, while the escape byte survives the parse.
    EXPECT_EQ(text, "\x1b[31m\xef\xbf\xbd\xc3\xa9\\" + std::string(503, 'A'));
    json_decref(document);
}

}  // namespace

namespace {

// A source text is drawn once by the call that makes it: one with a time
// gets a warning, --follow keeps it current until interrupted, and a stream
// text (which the encoder expands per frame) is no text to follow.
TEST_F(ZanthectlTest, SourceTextsWithATimeWarnOrAreFollowed) {
    // The start of the message, with the number of the text, is put in front of this by each case
    // that expects it.
    const std::string warning =
        " is on the source picture, drawn once: its time stays as drawn now; --follow keeps it "
        "current\n";
    // The cases share one table and run in order. The three source texts get handles 1 to 3, the
    // fourth case gives text 2 new words and so prints no handle, and the stream text becomes 4,
    // which the last case then asks to follow. "#n" is no time, so --follow there ends at once
    // instead of running until interrupted.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"text", "--source", "--visible", "Camera 1  %Y-%m-%d %H:%M:%S"},
         0,
         "1\n",
         "zanthectl: text 1" + warning},
        {{"text", "--source", "Entrance"}, 0, "2\n", ""},
        {{"text", "--source", "--follow", "Entrance #n"},
         0,
         "3\n",
         "zanthectl: text 3 holds no time: nothing to follow\n"},
        {{"text", "--handle", "2", "Entrance %H:%M"}, 0, "", "zanthectl: text 2" + warning},
        {{"text", "--stream", "0", "Stream %H:%M:%S"}, 0, "4\n", ""},
        {{"text", "--follow", "Stream %H:%M:%S"},
         2,
         "",
         "zanthectl: text: --follow keeps a text on the source picture current (--source); the "
         "encoder keeps a stream text's modifiers current itself\n"},
        {{"text", "--handle", "4", "--follow"},
         2,
         "",
         "zanthectl: text: --follow keeps a text on the source picture current (--source); the "
         "encoder keeps a stream text's modifiers current itself\n"},
    };
    for (const auto &c : cases) {
        const ToolRun run = zanthectl(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_EQ(run.out, c.out) << c.args.back();
        // The beginning is compared for every case, because usage text follows a message with
        // status 2. Successful runs are then compared whole, which also proves that an empty `err`
        // means no warning.
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.args.back();
        if (c.status == 0) {
            EXPECT_EQ(run.err, c.err) << c.args.back();
        }
    }
}

TEST_F(ZanthectlTest, FollowRedrawsASourceClockEachSecondUntilInterrupted) {
    // Taken before the tool runs, so that creations already in the driver's log are not counted as
    // the tool's.
    const uint32_t creates = camsim_log_count_code(CAMSIM_REQ_CREATE);
    // Interrupted as Ctrl-C would, after 3.5 s: three or four new seconds.
    const ToolRun run =
        zt::run_program({"/usr/bin/timeout", "--preserve-status", "-s", "INT", "3.5", ZANTHECTL,
                         "text", "--source", "--visible", "--follow", "Camera 1  %H:%M:%S"},
                        {std::string("LD_PRELOAD=") + CAMSIM_PRELOAD});
    // With --preserve-status, `timeout` hands on the exit code of zanthectl instead of its own.
    // The 0 therefore shows that the interrupt ends the following as a normal, successful finish.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.err,
              "zanthectl: following text 1: drawn again when its time changes (every second) "
              "until Ctrl-C\n");
    // The creation's driver overlay and one for each new second; only the
    // newest is left, shown on the source picture.
    const uint32_t made = camsim_log_count_code(CAMSIM_REQ_CREATE) - creates;
    // One creation and three or four redraws make 4 or 5. The lower bound of 3 leaves room for a
    // slow start that misses a second.
    EXPECT_GE(made, 3u);
    EXPECT_LE(made, 5u);
    // Each redraw makes a new driver overlay and destroys the one before it, so one fewer is
    // destroyed than made. This count covers the whole log, so nothing in this test may destroy a
    // driver overlay before the tool runs.
    EXPECT_EQ(camsim_log_count_code(CAMSIM_REQ_DESTROY), made - 1);
    overlay_entry entry{};
    ASSERT_TRUE(peek(1, &entry));
    camsim_overlay_info info{};
    // Asking for the kernel id in the table shows that the entry was moved on to the newest driver
    // overlay; an id left from an earlier second would no longer be known to the driver.
    ASSERT_EQ(camsim_overlay_get(entry.kernel_id, &info), 0);
    EXPECT_EQ(info.source_shown, 1u);
    EXPECT_EQ(camsim_overlay_count(), 1u);
}

}  // namespace
