// Kernel overlay creation and destruction: the payloads byte by byte, the
// format tables, the position arithmetic, refused replies, DRM records.
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>

#include "driver_fixture.hpp"

namespace {

using namespace drv;
using Overlays = DriverTest;

// A raw overlay takes two requests: the first asks the driver for render areas, and the areas in
// its reply are copied into the creation payload. The order is checked because the second payload
// can't be built without the first reply.
TEST_F(Overlays, RawOverlayQueriesRenderAreasThenCreates) {
    const int fd = device();
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    entry.stream = 1;
    // A non-zero value is sent as 1, not as it stands: the 5 here arrives as 1 at offset 344 of
    // the creation payload.
    entry.on_source = 5;
    entry.desc.position = {101.7f, 51.0f, 0.5f, 0.25f, 0, 0, {0, 0}};
    entry.desc.create_mode = 2;
    entry.desc.create_param = 0x1234;
    entry.desc.format_extra[0] = 0xaa;  // only sent with format 8

    ASSERT_EQ(oc_overlay_create(&entry, fd), 0);
    const auto logged = requests();
    ASSERT_EQ(logged.size(), 2u);
    ASSERT_EQ(logged[0].code, CAMSIM_REQ_RENDER_AREAS);
    ASSERT_EQ(logged[1].code, CAMSIM_REQ_CREATE);

    // Both payloads start from zeroed bytes and are compared whole, so a stray value in a byte not
    // set here fails the test as surely as a wrong field.
    Bytes query(320, 0);
    put<uint16_t>(query, 0, 100);  // 101.7 truncated, made even
    put<uint16_t>(query, 2, 50);
    put<uint16_t>(query, 4, 32);  // 64 * 0.5
    put<uint16_t>(query, 6, 8);   // 32 * 0.25
    put<uint32_t>(query, 8, 0);
    put<uint16_t>(query, 12, 64);
    put<uint16_t>(query, 14, 32);
    put<uint32_t>(query, 16, 1);
    put<uint32_t>(query, 20, 1);
    put<uint32_t>(query, 24, 6);  // ARGB8888
    EXPECT_EQ(sent(logged[0]), query);

    const Bytes areas = returned(logged[0]);
    // The area count sits at offset 276 of the reply and the areas follow from 280, ten bytes
    // each. The creation payload takes them from 304, so four areas fill 40 bytes and end at 344,
    // exactly where the on_source field begins.
    const uint32_t area_count = get<uint32_t>(&areas[276]);
    ASSERT_GE(area_count, 1u);
    ASSERT_LE(area_count, 4u);
    Bytes create(408, 0);
    put<uint16_t>(create, 0, 100);
    put<uint16_t>(create, 2, 50);
    put<uint16_t>(create, 4, 32);
    put<uint16_t>(create, 6, 8);
    put<uint32_t>(create, 12, 2);  // buffer_count
    put<uint32_t>(create, 16, 2);  // create_mode
    put<uint32_t>(create, 20, 1);
    put<uint32_t>(create, 24, 6);
    put<uint32_t>(create, 276, 1);  // user_buffer
    put<uint32_t>(create, 300, area_count);
    std::copy(areas.begin() + 280, areas.begin() + 280 + 10 * area_count, create.begin() + 304);
    put<uint32_t>(create, 344, 1);  // on_source
    put<uint32_t>(create, 360, 0x1234);
    put<uint8_t>(create, 364, 1);  // render areas were queried
    // The last two fields carry the channel, 0, and the stream, 1.
    put<uint32_t>(create, 368, 0);
    put<uint32_t>(create, 372, 1);
    EXPECT_EQ(sent(logged[1]), create);

    const Bytes reply = returned(logged[1]);
    // The caller's entry is filled from the driver's reply and not from what was asked for. For a
    // raw overlay the buffer size also replaces the width and height in both the entry and its
    // description, so code that runs after creation must not rely on the requested size.
    EXPECT_EQ(entry.kernel_id, static_cast<int32_t>(get<uint32_t>(&reply[380])));
    EXPECT_EQ(entry.desc.buffer_size, get<uint32_t>(&reply[388]));
    EXPECT_EQ(entry.buffer_width, get<uint16_t>(&reply[310]));
    EXPECT_EQ(entry.buffer_height, get<uint16_t>(&reply[312]));
    EXPECT_EQ(entry.width, entry.buffer_width);
    EXPECT_EQ(entry.desc.width, entry.buffer_width);
    EXPECT_EQ(entry.height, entry.buffer_height);
    EXPECT_EQ(entry.desc.height, entry.buffer_height);
    EXPECT_EQ(entry.desc.format, static_cast<uint32_t>(OVERLAY_FORMAT_ARGB8888));

    camsim_overlay_info info{};
    // Asking the simulated driver directly shows that it understood the fields, which the
    // comparison of payload bytes alone would not prove.
    ASSERT_EQ(camsim_overlay_get(static_cast<uint32_t>(entry.kernel_id), &info), 0);
    EXPECT_EQ(info.stream, 1);
    EXPECT_EQ(info.on_source, 1u);
    EXPECT_TRUE(zt::log_lines().empty());
}

// Text overlays skip the render-area query. The creation payload carries a single area of the
// overlay's own size instead, and the byte at offset 364, which is 1 after a query, stays 0.
TEST_F(Overlays, TextOverlaySendsOneAreaWithoutQuery) {
    const int fd = device();
    overlay_entry entry{};
    entry.type = OVERLAY_TYPE_TEXT;
    entry.channel = 2;
    entry.stream = -1;
    entry.desc.width = 100;
    entry.desc.height = 20;
    entry.desc.format = OVERLAY_FORMAT_ARGB8888;  // replaced: texts use format 3
    entry.desc.buffer_count = 1;
    entry.desc.scale = 1.0f;
    entry.desc.create_mode = 7;  // not 1..3: sent as 0
    entry.desc.position = {0.25f, 0.5f, 0.5f, 1.0f, OVERLAY_COORD_NORMALISED, 0, {0, 0}};
    // These bytes go out with format 8 alone, so the expected payload below keeps zeros from
    // offset 280 on.
    entry.desc.format_extra[3] = 0x55;

    ASSERT_EQ(oc_overlay_create(&entry, fd), 0);
    const auto logged = requests();
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_EQ(logged[0].code, CAMSIM_REQ_CREATE);
    Bytes create(408, 0);
    // Normalised coordinates are scaled by 16384: 0.25 becomes 4096 and 0.5 becomes 8192. The
    // anchor is still measured in pixels, so 0.5 of the width 100 gives 50 and 1.0 of the height
    // 20 gives 20.
    put<uint16_t>(create, 0, 4096);
    put<uint16_t>(create, 2, 8192);
    put<uint16_t>(create, 4, 50);
    put<uint16_t>(create, 6, 20);
    put<uint32_t>(create, 8, OVERLAY_COORD_NORMALISED);
    put<uint32_t>(create, 12, 1);
    put<uint32_t>(create, 20, 1);
    put<uint32_t>(create, 24, 1);  // R4
    put<uint32_t>(create, 300, 1);
    // Offsets 310 and 312 are the size of the first area, which starts at 304; a raw overlay reads
    // its buffer size from the same place in the reply.
    put<uint16_t>(create, 310, 100);
    put<uint16_t>(create, 312, 20);
    put<uint32_t>(create, 368, 2);
    // Stream -1 goes out as an unsigned word with all bits set.
    put<uint32_t>(create, 372, 0xffffffff);
    EXPECT_EQ(sent(logged[0]), create);
    EXPECT_EQ(entry.desc.format, static_cast<uint32_t>(OVERLAY_FORMAT_R4));
    EXPECT_EQ(entry.width, 100u);
    EXPECT_EQ(entry.height, 20u);
    EXPECT_EQ(entry.desc.width, 100u);
}

TEST_F(Overlays, FormatsMapToDriverCodesOrAreRefusedUnsent) {
    // The upscale flag switches on at a scale of exactly 2.0: format 7 sends 0 at 1.99 and 1 at
    // 2.0. Formats 0 and 12 are accepted at 1.0 but refused at 2.0 with a message of their own. An
    // unsupported format is reported as such whatever the scale, as format 14 at 2.0 shows.
    struct Case {
        uint32_t format;
        float scale;
        int result;
        uint32_t code;
        uint32_t upscale;
        const char *message;
    } cases[] = {
        {0, 1.0f, 0, 2, 0, nullptr},
        {2, 1.0f, 0, 3, 0, nullptr},
        {3, 1.0f, 0, 1, 0, nullptr},
        {5, 1.0f, 0, 5, 0, nullptr},
        {6, 1.0f, 0, 4, 0, nullptr},
        {7, 1.0f, 0, 6, 0, nullptr},
        {7, 2.0f, 0, 6, 1, nullptr},
        {7, 1.99f, 0, 6, 0, nullptr},
        {8, 1.0f, 0, 0, 0, nullptr},
        {12, 1.0f, 0, 6, 0, nullptr},
        {13, 3.0f, 0, 6, 1, nullptr},
        {12, 2.0f, -2, 0, 0,
         "libzanthe: Overlay format with uscaling not supported / implemented - 12\n"},
        {0, 2.0f, -2, 0, 0,
         "libzanthe: Overlay format with uscaling not supported / implemented - 0\n"},
        {1, 1.0f, -2, 0, 0, "libzanthe: Overlay format not supported / implemented - 1\n"},
        {4, 1.0f, -2, 0, 0, "libzanthe: Overlay format not supported / implemented - 4\n"},
        {9, 1.0f, -2, 0, 0, "libzanthe: Overlay format not supported / implemented - 9\n"},
        {10, 1.0f, -2, 0, 0, "libzanthe: Overlay format not supported / implemented - 10\n"},
        {11, 1.0f, -2, 0, 0, "libzanthe: Overlay format not supported / implemented - 11\n"},
        {14, 2.0f, -2, 0, 0, "libzanthe: Overlay format not supported / implemented - 14\n"},
    };
    const int fd = device();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " scale " << c.scale);
        camsim_log_clear();
        zt::log_clear();
        overlay_entry entry = raw_entry(c.format, 64, 32);
        entry.desc.scale = c.scale;
        for (uint8_t i = 0; i < 16; ++i) {
            // Sixteen different bytes, 0xf0 to 0xff, make a shifted or shortened copy visible.
            entry.desc.format_extra[i] = static_cast<uint8_t>(0xf0 + i);
        }
        EXPECT_EQ(oc_overlay_create(&entry, fd), c.result);
        if (c.result != 0) {
            // The format is checked before anything is sent, so a refusal leaves no request in the
            // log and the entry's kernel id at 0.
            EXPECT_EQ(camsim_log_count(), 0u);
            EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{err(c.message)});
            EXPECT_EQ(entry.kernel_id, 0);
            continue;
        }
        const auto created = requests(CAMSIM_REQ_CREATE);
        ASSERT_EQ(created.size(), 1u);
        const Bytes payload = sent(created[0]);
        EXPECT_EQ(get<uint32_t>(&payload[24]), c.code);
        EXPECT_EQ(get<uint32_t>(&payload[28]), c.upscale);
        // The sixteen extra bytes lie at offsets 280 to 295 and must be zero for formats other
        // than 8, even though the caller filled them in.
        const Bytes extra(payload.begin() + 280, payload.begin() + 296);
        EXPECT_EQ(extra, c.format == 8
                             ? Bytes(entry.desc.format_extra, entry.desc.format_extra + 16)
                             : Bytes(16, 0));
        const auto queried = requests(CAMSIM_REQ_RENDER_AREAS);
        ASSERT_EQ(queried.size(), 1u);
        // The query has to name the same code and upscale flag as the creation, because the areas
        // it returns are used for that overlay.
        EXPECT_EQ(get<uint32_t>(&queried[0].sent[24]), c.code);
        EXPECT_EQ(get<uint32_t>(&queried[0].sent[28]), c.upscale);
        // Destroying the overlay here lets the next case start without one left over.
        EXPECT_EQ(oc_overlay_destroy(&entry, fd), 0);
    }
}

// Format 99 is not valid, so types 2 to 6 succeed only because the type puts its own format in
// place: 3 for types 2 and 3, 12 for 4 and 5, 7 for 6. Types 0 and 7 are refused with -1 before
// any request and leave the 99 as it was.
TEST_F(Overlays, TypeChoosesTheFormat) {
    const int fd = device();
    struct Case {
        uint32_t type;
        int result;
        uint32_t format;
    } cases[] = {{0, -1, 99}, {7, -1, 99}, {2, 0, 3}, {3, 0, 3}, {4, 0, 12}, {5, 0, 12}, {6, 0, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        camsim_log_clear();
        zt::log_clear();
        overlay_entry entry = raw_entry(99, 32, 16);
        entry.type = c.type;
        entry.desc.buffer_count = 1;
        EXPECT_EQ(oc_overlay_create(&entry, fd), c.result);
        EXPECT_EQ(entry.desc.format, c.format);
        if (c.result < 0) {
            EXPECT_EQ(camsim_log_count(), 0u);
            EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{
                                           err("libzanthe: Invalid overlay format supplied\n")});
        } else {
            // Types 2 and 3 go straight to creation, while the other accepted types query the
            // render areas once.
            EXPECT_EQ(requests(CAMSIM_REQ_RENDER_AREAS).size(),
                      c.type == 2 || c.type == 3 ? 0u : 1u);
            EXPECT_EQ(entry.width, 32u);  // the description's size for all but raw overlays
            EXPECT_EQ(entry.height, 16u);
        }
    }
}

TEST(OverlayPosition, ArithmeticAndRefusals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Absolute coordinates are truncated, made even and cut to 16 bits: 101.7 gives 100, and 70000
    // gives 70000 - 65536 = 4464. Anchors are a fraction of the size, truncated: 0.5 of 101 is 50.
    // Refused with -2 are negative coordinates, normalised ones above 1, anchors outside 0 to 1,
    // NaN, infinity and values from 4294967296 up. The last group must be caught before the
    // conversion, since C++ leaves a float that doesn't fit the integer type undefined. NaN makes
    // every ordered comparison false, so a test written only as "below 0 or above 1" would let it
    // through.
    struct Case {
        overlay_position position;
        int32_t width;
        int32_t height;
        int result;
        uint16_t x, y, anchor_x, anchor_y;
    } cases[] = {
        {{101.7f, 51.0f, 0.5f, 0.5f, 0, 0, {}}, 101, 33, 0, 100, 50, 50, 16},
        {{1.0f, 0.5f, 0, 0, 2, 0, {}}, 10, 10, 0, 16384, 8192, 0, 0},
        {{1.5f, 3.0f, 1.0f, 1.0f, 0, 0, {}}, 7, 9, 0, 0, 2, 7, 9},
        {{70000.0f, 0, 0, 0, 0, 0, {}}, 0, 0, 0, 4464, 0, 0, 0},
        {{4294967040.0f, 0, 0, 0, 0, 0, {}}, 0, 0, 0, 0xff00, 0, 0, 0},
        {{1.5f, 0, 0, 0, 2, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, 1.01f, 0, 0, 2, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{-1.0f, 0, 0, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, -0.5f, 0, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, 0, 1.5f, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, 0, -0.1f, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, 0, 0, 1.01f, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{nan, 0, 0, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, nan, 0, 0, 2, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, 0, nan, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, 0, 0, nan, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{5e9f, 0, 0, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{4294967296.0f, 0, 0, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
        {{0, inf, 0, 0, 0, 0, {}}, 0, 0, -2, 0, 0, 0, 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(i++);
        // None of the expected results is 1, so an output that was never written shows up. After a
        // refusal the outputs are not compared, and callers shouldn't read them.
        uint16_t x = 1, y = 1, anchor_x = 1, anchor_y = 1;
        EXPECT_EQ(calculate_overlay_position(&c.position, c.width, c.height, &x, &y, &anchor_x,
                                             &anchor_y),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
            EXPECT_EQ(anchor_x, c.anchor_x);
            EXPECT_EQ(anchor_y, c.anchor_y);
        }
    }
}

TEST_F(Overlays, RefusedPositionSendsNothing) {
    const int fd = device();
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    // The format and size are valid here, so the refusal comes from the position alone. It has to
    // happen before the render-area query, which would otherwise appear in the log.
    entry.desc.position.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(oc_overlay_create(&entry, fd), -2);
    EXPECT_EQ(camsim_log_count(), 0u);
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{
                                   err("libzanthe: Failed to calculate overlay position -2\n")});
}

TEST_F(Overlays, DriverFailuresAreReported) {
    const int fd = device();
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);

    // Busy: the caller may try again, nothing is logged or created.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_RENDER_AREAS, 1, EBUSY), 0);
    EXPECT_LT(oc_overlay_create(&entry, fd), 0);
    EXPECT_TRUE(zt::log_lines().empty());
    EXPECT_EQ(requests(CAMSIM_REQ_CREATE).size(), 0u);

    // The same request failing with EIO is logged, unlike EBUSY above. The log isn't cleared
    // between the attempts, so the final comparison also proves that the busy one added nothing.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_RENDER_AREAS, 1, EIO), 0);
    EXPECT_LT(oc_overlay_create(&entry, fd), 0);
    // The query succeeds this time and the creation is what fails.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_CREATE, 1, EINVAL), 0);
    EXPECT_EQ(oc_overlay_create(&entry, fd), -1);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  err("libzanthe: Failed to get overlay render area Input/output error\n"),
                  err("libzanthe: Internal error when adding overlay: Invalid argument\n")}));
    // The kernel id stays 0 through all three failures, which is why one entry can be used again
    // for each attempt.
    EXPECT_EQ(entry.kernel_id, 0);
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

TEST_F(Overlays, CreationWithoutDeviceFails) {
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_R8, 64, 32);
    // The copy is compared byte for byte after the call: a negative descriptor must be refused
    // before the format, size or any other field of the entry is changed.
    const overlay_entry before = entry;
    EXPECT_EQ(oc_overlay_create(&entry, -1), -1);
    EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
    EXPECT_EQ(camsim_log_count(), 0u);
    EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{
                                   err("libzanthe: No camera device to create the overlay on\n")});
}

TEST_F(Overlays, OutOfContractRepliesAreRefused) {
    const int fd = device();
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);

    // Five areas of ten bytes would run from offset 304 to 354 of the creation payload, past the
    // fields that start at 344. The count must therefore be refused before the copy, and no
    // creation request may follow.
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_RENDER_AREAS, 1, CAMSIM_BAD_FIVE_AREAS), 0);
    EXPECT_EQ(oc_overlay_create(&entry, fd), -1);
    EXPECT_EQ(requests(CAMSIM_REQ_CREATE).size(), 0u);
    EXPECT_EQ(zt::log_lines(),
              std::vector<zt::LogLine>{
                  err("libzanthe: Driver reported 5 render areas, at most 4 are supported\n")});

    zt::log_clear();
    // The query succeeds here and only the creation reply carries an unusable id. The entry keeps
    // 0, so the id never reaches a caller who might use it as an index.
    ASSERT_EQ(camsim_bad_reply_next(CAMSIM_REQ_CREATE, 1, CAMSIM_BAD_KERNEL_ID), 0);
    EXPECT_EQ(oc_overlay_create(&entry, fd), -1);
    EXPECT_EQ(entry.kernel_id, 0);
    const auto created = requests(CAMSIM_REQ_CREATE);
    ASSERT_EQ(created.size(), 1u);
    // The id is read from the raw reply because the entry doesn't hold it. The destroy request
    // must carry this same value, or the driver's overlay would have no one left to remove it.
    const uint32_t bad_id = get<uint32_t>(&created[0].returned[380]);
    ASSERT_GE(bad_id, 100u);
    // The overlay the driver made for the refused reply is destroyed again.
    const auto destroyed = requests(CAMSIM_REQ_DESTROY);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].argument, bad_id);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    const std::string expected = "libzanthe: Driver reported kernel id " + std::to_string(bad_id) +
                                 ", beyond the overlay tables\n";
    // This driver keeps nothing for such a reply, so the destroy is refused.
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  err(expected.c_str()),
                  err("libzanthe: Internal error when removing overlay: No such file or "
                      "directory\n")}));
}

TEST_F(Overlays, DestroySendsTheKernelIdOnly) {
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    create(entry);
    const int fd = oc_get_fd(0);
    // A null entry is refused with -2 and no request is sent.
    EXPECT_EQ(oc_overlay_destroy(nullptr, fd), -2);
    EXPECT_EQ(camsim_log_count(), 0u);

    // The other fields of this entry are zero, so the destruction can't depend on the channel,
    // type or size; a caller needs to keep only the kernel id.
    overlay_entry only_id{};
    only_id.kernel_id = entry.kernel_id;
    EXPECT_EQ(oc_overlay_destroy(&only_id, fd), 0);
    const auto logged = requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].code, CAMSIM_REQ_DESTROY);
    EXPECT_EQ(logged[0].argument, static_cast<uint64_t>(entry.kernel_id));
    EXPECT_EQ(camsim_overlay_count(), 0u);

    // The failure is injected, so it doesn't matter whether an overlay 5 exists. The error is
    // turned into -1 and logged with the system's text.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_DESTROY, 1, ENOENT), 0);
    EXPECT_EQ(o_destroy_overlay(fd, 5), -1);
    EXPECT_EQ(zt::log_lines(),
              std::vector<zt::LogLine>{err(
                  "libzanthe: Internal error when removing overlay: No such file or directory\n")});
}

TEST_F(Overlays, FindByTagPassesTheDriverResultThrough) {
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    // The creation parameter serves as the tag that the lookup below searches for.
    entry.desc.create_param = 0xbeef;
    create(entry);
    const int fd = oc_get_fd(0);
    EXPECT_EQ(o_get_overlay_by_tag(fd, 0xbeef), entry.kernel_id);
    // A tag that matches nothing gives -1 without a log message, so callers must treat -1 as an
    // ordinary answer.
    EXPECT_EQ(o_get_overlay_by_tag(fd, 0xbeee), -1);
    const auto logged = requests(CAMSIM_REQ_FIND_BY_TAG);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].argument, 0xbeefu);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST(DrmInfo, RecordsByFormat) {
    // The pitch is in bytes and follows from the bits per pixel, with fractions dropped: format 3
    // has 4 bits, so 33 pixels give 16; format 8 has 1 bit, so 17 give 2; format 7 has 32 bits, so
    // 10 give 40. The fourcc holds its first letter in the lowest byte, so 0x3231564e reads N, V,
    // 1, 2. Formats 10 and 14 have no code and report zero for both pitch and fourcc.
    struct Case {
        uint32_t format;
        uint32_t width;
        uint32_t pitch;
        uint32_t fourcc;
    } cases[] = {
        {0, 64, 64, 0x3231564e},                           // "NV12"
        {3, 33, 16, 0x20203452},                           // "R4  "
        {10, 64, 0, 0},          {7, 10, 40, 0x34325241},  // "AR24"
        {8, 17, 2, 0x20203152},                            // "R1  "
        {5, 3, 6, 0x32315241},                             // "AR12"
        {14, 64, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        overlay_entry entry{};
        entry.desc.format = c.format;
        entry.buffer_width = c.width;
        entry.buffer_height = 21;
        entry.width = 999;  // the buffer's size counts, not the placed one
        const overlay_drm_info info = oc_overlay_to_drm_info(&entry);
        // Width and height are filled in even for formats without a code, so a caller has to test
        // fourcc to tell whether the record is usable.
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, 21u);
        EXPECT_EQ(info.pitch, c.pitch);
        EXPECT_EQ(info.fourcc, c.fourcc);
        EXPECT_EQ(info.modifier, 0u);
    }
}

}  // namespace

namespace {

using namespace drv;

// Every kind of request, interrupted twice: it is issued again with the same
// payload until the driver answers, and the call succeeds without a message.
TEST_F(Overlays, InterruptedRequestsAreIssuedAgain) {
    const int fd = device();
    // The cases share this entry and depend on their order: the first one creates it, those in
    // between use it, and the last one destroys it. A new case that needs the overlay has to go
    // between them.
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    entry.on_source = 1;
    const uint32_t ids[1] = {1};
    const struct {
        const char *name;
        uint32_t code;
        std::function<bool()> call;
    } cases[] = {
        {"render areas", CAMSIM_REQ_RENDER_AREAS,
         [&] { return oc_overlay_create(&entry, fd) == 0; }},
        {"create", CAMSIM_REQ_CREATE,
         [&] {
             // A second overlay is created and removed within the case, so the shared entry stays
             // the only one alive for the cases that follow.
             overlay_entry second = raw_entry(OVERLAY_FORMAT_ARGB8888, 16, 16);
             return oc_overlay_create(&second, fd) == 0 && oc_overlay_destroy(&second, fd) == 0;
         }},
        {"get buffer", CAMSIM_REQ_GET_BUFFER,
         [&] {
             // The buffer taken is submitted at once, so the case doesn't keep one of the entry's
             // two buffers from those after it.
             const int handle = oc_get_overlay_buffer(&entry, 0, nullptr, nullptr);
             return handle >= 0 && oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle),
                                                            0, 0, nullptr) == 0;
         }},
        {"submit", CAMSIM_REQ_SUBMIT,
         [&] {
             // The calls are the same as in the case above, but here the interruption hits the
             // second request, when the buffer has already been taken.
             const int handle = oc_get_overlay_buffer(&entry, 0, nullptr, nullptr);
             return handle >= 0 && oc_submit_overlay_buffer(&entry, static_cast<uint32_t>(handle),
                                                            0, 0, nullptr) == 0;
         }},
        {"move", CAMSIM_REQ_MOVE, [&] { return oc_set_overlay_position(&entry, fd) == 0; }},
        {"source show", CAMSIM_REQ_SOURCE_SHOW, [&] { return oc_add_source_overlay(&entry) == 0; }},
        {"map add", CAMSIM_REQ_MAP_ADD,
         [&] { return o_encode_set_visible_map(fd, 0, ids, 1) == 0; }},
        {"map remove", CAMSIM_REQ_MAP_REMOVE,
         [&] { return o_encode_rm_visible_map(fd, 0, ids, 1) == 0; }},
        {"palette", CAMSIM_REQ_SET_PALETTE,
         [&] { return palette_set_color_argb(fd, 0xff102030u, 4, 1) == 0; }},
        {"area configuration", CAMSIM_REQ_AREA_CONFIG,
         [&] {
             // This function reports failure only through a zero size, so the size is what decides
             // whether the call succeeded.
             uint32_t w = 0, h = 0;
             o_get_max_resolution(fd, &w, &h);
             return w != 0 && h != 0;
         }},
        {"find by tag", CAMSIM_REQ_FIND_BY_TAG, [&] { return o_get_overlay_by_tag(fd, 7) >= -1; }},
        {"destroy", CAMSIM_REQ_DESTROY, [&] { return oc_overlay_destroy(&entry, fd) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        camsim_log_clear();
        zt::log_clear();
        // The next two requests of this kind fail with EINTR and the third is answered, so a call
        // that retries just once would still fail.
        ASSERT_EQ(camsim_fail_next(c.code, 2, EINTR), 0);
        EXPECT_TRUE(c.call());
        const auto issued = requests(c.code);
        ASSERT_GE(issued.size(), 3u);
        EXPECT_EQ(issued[0].error, EINTR);
        EXPECT_EQ(issued[1].error, EINTR);
        // No overlay carries tag 7, so -1 is a valid answer from the driver for that lookup;
        // elsewhere a negative result means the third request failed.
        EXPECT_GE(issued[2].result, c.code == CAMSIM_REQ_FIND_BY_TAG ? -1 : 0);
        // The retry must send what the first attempt sent, so nothing may alter the payload
        // between attempts.
        EXPECT_EQ(sent(issued[2]), sent(issued[0]));
        EXPECT_EQ(zt::log_lines(), std::vector<zt::LogLine>{});
    }
    // Both the shared entry and the second overlay must be gone by now; an interrupted creation
    // that had made an extra overlay would be counted here.
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

}  // namespace
