// Moves, timestamped moves, source visibility, visible maps, the encode
// request functions and the refresh hook.
#include "driver_fixture.hpp"

namespace {

using namespace drv;
using Placement = DriverTest;

TEST_F(Placement, MoveUsesTheDrawnSize) {
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    create(entry);
    // Anchors are multiplied by entry.width and entry.height. Had this width counted, the 0.5
    // anchor would give 500.
    entry.desc.width = 1000;  // the requested size does not count
    entry.desc.height = 1000;
    // The fraction is dropped and the result brought down to an even number: 20.6 is sent as 20,
    // and 11 as 10.
    entry.desc.position = {20.6f, 11.0f, 0.5f, 1.0f, 0, 0, {0, 0}};
    const int fd = oc_get_fd(0);
    ASSERT_EQ(oc_set_overlay_position(&entry, fd), 0);
    const auto moved = requests(CAMSIM_REQ_MOVE);
    ASSERT_EQ(moved.size(), 1u);
    // Overlay id, x, y, then the anchor point in pixels, all little-endian. Bytes 12 to 19 stay
    // zero.
    Bytes move(20, 0);
    put<uint32_t>(move, 0, static_cast<uint32_t>(entry.kernel_id));
    put<uint16_t>(move, 4, 20);
    put<uint16_t>(move, 6, 10);
    put<uint16_t>(move, 8, static_cast<uint16_t>(entry.width / 2));
    put<uint16_t>(move, 10, static_cast<uint16_t>(entry.height));
    EXPECT_EQ(sent(moved[0]), move);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(static_cast<uint32_t>(entry.kernel_id), &info), 0);
    EXPECT_EQ(info.x, 20);
    EXPECT_EQ(info.y, 10);

    // Refused positions send nothing.
    camsim_log_clear();
    // Anchors are fractions of the overlay's size, so 1.5 lies outside it. -2 marks a position
    // that could not be worked out, -1 a request the driver turned down.
    entry.desc.position.anchor_x = 1.5f;
    EXPECT_EQ(oc_set_overlay_position(&entry, fd), -2);
    // Put back in range so that the second refusal can come from x alone.
    entry.desc.position.anchor_x = 0;
    entry.desc.position.x = 1e10f;
    EXPECT_EQ(oc_set_overlay_position(&entry, fd), -2);
    EXPECT_EQ(camsim_log_count(), 0u);
    EXPECT_EQ(zt::log_lines(), (std::vector<zt::LogLine>{
                                   err("libzanthe: Failed to calculate overlay position.\n"),
                                   err("libzanthe: Failed to calculate overlay position.\n")}));

    // A move the driver rejects names the overlay.
    zt::log_clear();
    // x has to be valid again, or the call would stop at the calculation and never reach the armed
    // failure.
    entry.desc.position.x = 2;
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_MOVE, 1, EINVAL), 0);
    EXPECT_EQ(oc_set_overlay_position(&entry, fd), -1);
    // The id is given out at run time, so the text is built here. Two errors are expected: the
    // first gives the errno text, the second the overlay.
    const std::string second =
        "libzanthe: Failed to update overlay. " + std::to_string(entry.kernel_id) + "\n";
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  err("libzanthe: Internal error when setting position: Invalid argument\n"),
                  err(second.c_str())}));
}

TEST_F(Placement, TimestampedMovesAreNotSupported) {
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    create(entry);
    entry.desc.position = {100, 100, 0, 0, 0, 0, {5, 6}};
    // The call answers -3 with a warning rather than an error, and sends no untimed move in its
    // place: the overlay stays at 0, 0 despite the 100, 100 in its description.
    EXPECT_EQ(oc_set_overlay_position_ts(&entry, oc_get_fd(0), 5, 6), -3);
    EXPECT_EQ(camsim_log_count(), 0u);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(static_cast<uint32_t>(entry.kernel_id), &info), 0);
    EXPECT_EQ(info.x, 0);
    EXPECT_EQ(info.y, 0);
    EXPECT_EQ(zt::log_lines(),
              std::vector<zt::LogLine>{
                  warn("libzanthe: o_set_overlay_position_ts: not supported for Korrin 8\n")});
}

TEST_F(Placement, SourceOverlaysAreShownAndHidden) {
    overlay_entry entry = raw_entry(OVERLAY_FORMAT_ARGB8888, 64, 32);
    entry.on_source = 1;
    entry.channel = 3;
    create(entry);
    const auto id = static_cast<uint32_t>(entry.kernel_id);
    camsim_overlay_info info{};

    ASSERT_EQ(oc_add_source_overlay(&entry), 0);
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.source_shown, 1u);
    ASSERT_EQ(oc_remove_source_overlay(&entry), 0);
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.source_shown, 0u);
    // Showing and hiding share one request code and differ in byte 4, 1 or 0, after the 32-bit
    // overlay id.
    const auto logged = requests(CAMSIM_REQ_SOURCE_SHOW);
    ASSERT_EQ(logged.size(), 2u);
    Bytes show(8, 0);
    put<uint32_t>(show, 0, id);
    put<uint8_t>(show, 4, 1);
    EXPECT_EQ(sent(logged[0]), show);
    put<uint8_t>(show, 4, 0);
    EXPECT_EQ(sent(logged[1]), show);

    // Two failures are armed, one for the add and one for the remove. The messages name the call
    // that failed, since the request is the same.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_SOURCE_SHOW, 2, EPERM), 0);
    EXPECT_EQ(oc_add_source_overlay(&entry), -1);
    EXPECT_EQ(oc_remove_source_overlay(&entry), -1);
    EXPECT_EQ(
        zt::log_lines(),
        (std::vector<zt::LogLine>{
            err("libzanthe: Internal error when setting visibility in add_source: Operation not "
                "permitted\n"),
            err("libzanthe: Internal error when setting visibility in remove_source: Operation "
                "not permitted\n")}));
}

TEST_F(Placement, VisibleMapsTakeAtMostEightIds) {
    // Ten ids, two more than a map request has room for, so that the cut at eight can be seen.
    uint32_t ids[10];
    for (uint32_t &id : ids) {
        overlay_entry entry = raw_entry(OVERLAY_FORMAT_R8, 8, 8);
        create(entry);
        id = static_cast<uint32_t>(entry.kernel_id);
    }
    const int fd = oc_get_fd(0);
    // `places` is how many ids should reach the request. Ten ids are cut to eight without an
    // error. 0x40000002 ids of 4 bytes make 0x100000008, whose low 32 bits are 8, room for two
    // ids.
    struct Case {
        uint32_t code;
        uint32_t count;
        uint32_t places;
    } cases[] = {{CAMSIM_REQ_MAP_ADD, 3, 3},
                 {CAMSIM_REQ_MAP_REMOVE, 3, 3},
                 {CAMSIM_REQ_MAP_ADD, 10, 8},
                 {CAMSIM_REQ_MAP_REMOVE, 10, 8},
                 {CAMSIM_REQ_MAP_ADD, 0, 0},
                 {CAMSIM_REQ_MAP_ADD, 0x40000002u, 2}};  // the byte count wraps in 32 bits
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // Cleared for each case so that exactly one request is expected, even for a count of zero,
        // which sends a map with no ids.
        camsim_log_clear();
        const int result = c.code == CAMSIM_REQ_MAP_ADD
                               ? o_encode_set_visible_map(fd, 2, ids, c.count)
                               : o_encode_rm_visible_map(fd, 2, ids, c.count);
        EXPECT_EQ(result, 0);
        const auto logged = requests(c.code);
        ASSERT_EQ(logged.size(), 1u);
        // 36 bytes: the stream number, then eight 32-bit id places. Places without an id must be
        // zero.
        Bytes map(36, 0);
        put<uint32_t>(map, 0, 2);
        for (uint32_t i = 0; i < c.places; ++i) {
            put<uint32_t>(map, 4 + 4 * i, ids[i]);
        }
        EXPECT_EQ(sent(logged[0]), map);
    }
    // Stream 5 has not been used by the cases above, which all went to stream 2, so exactly the
    // three ids added here are listed.
    ASSERT_EQ(o_encode_set_visible_map(fd, 5, ids, 3), 0);
    uint32_t listed[8] = {};
    ASSERT_EQ(camsim_visible_map_get(5, listed, 8), 3);
    EXPECT_EQ(listed[2], ids[2]);

    // Failures are armed by request code, so both can be set up before either call is made.
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_MAP_ADD, 1, EINVAL), 0);
    ASSERT_EQ(camsim_fail_next(CAMSIM_REQ_MAP_REMOVE, 1, EINVAL), 0);
    EXPECT_EQ(o_encode_set_visible_map(fd, 5, ids, 3), -1);
    EXPECT_EQ(o_encode_rm_visible_map(fd, 5, ids, 3), -1);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<zt::LogLine>{
                  err("libzanthe: Internal error when setting overlays in visible map: Invalid "
                      "argument\n"),
                  err("libzanthe: Internal error when removing overlays from visible map: Invalid "
                      "argument\n")}));
}

TEST(EncodeRequest, VersionWordOnlyAndNoIdSlots) {
    // The first word is a marker that must come through every setter unchanged, showing that they
    // write nothing outside the version.
    overlay_encode_request request{0xdeadbeef, 5};
    EXPECT_EQ(o_encode_get_version(&request), 5u);
    o_encode_set_version(&request, 9);
    EXPECT_EQ(request.overlay_version, 9u);
    EXPECT_EQ(request.encoder_private, 0xdeadbeefu);
    // Slots 0 and 7, the ends of the range, are accepted but nothing is stored, while 8 is refused
    // with -2. Reading any slot back therefore gives -1, not 42.
    EXPECT_EQ(o_encode_set_overlay_id(&request, 7, 42), 0);
    EXPECT_EQ(o_encode_set_overlay_id(&request, 0, 42), 0);
    EXPECT_EQ(o_encode_set_overlay_id(&request, 8, 42), -2);
    EXPECT_EQ(request.encoder_private, 0xdeadbeefu);
    EXPECT_EQ(request.overlay_version, 9u);
    for (int32_t slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(o_encode_get_overlay_id(&request, slot), -1);
    }
}

TEST_F(Placement, RefreshOpensTheChannelAndSendsNothing) {
    // The descriptor must still be closed here, or the check after the call would prove nothing.
    // Channel 3 is served by the second entry of `fds`.
    ASSERT_EQ(fds[1], -1);
    camsim_log_clear();
    EXPECT_EQ(oc_force_refresh_overlays_for_channel(3), 0);
    EXPECT_GE(fds[1], 0);
    // Opening the device does not count as a request, so the log stays empty although the
    // descriptor is now open.
    EXPECT_EQ(camsim_log_count(), 0u);
}

}  // namespace
