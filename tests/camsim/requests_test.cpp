// Each request's main path and its errors, byte by byte.
#include <algorithm>
#include <tuple>
#include <vector>

#include "driver_fixture.hpp"

namespace camtest {
namespace {

using RequestTest = DriverTest;

TEST_F(RequestTest, CreateRepliesAndKeepsTheOverlay) {
    Overlay o;
    o.format = CAMSIM_FMT_R4;
    o.width = 33;
    o.height = 7;
    o.buffer_count = 3;
    o.channel = 2;
    // A negative stream must come back with its sign.
    o.stream = -1;
    o.x = 100;
    o.y = 8192;
    o.anchor_x = 16;
    o.anchor_y = 3;
    o.coord_type = 2;
    o.on_source = 5;
    o.create_param = 42;
    o.upscale = 1;
    Create sent = create_payload(o);
    put<uint32_t>(sent, 16, 2);   // create mode
    put<uint32_t>(sent, 276, 1);  // user buffer
    // The request is kept apart from the reply so the two can be compared byte by byte.
    Create reply = sent;
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_CREATE, reply.data()), 0);
    const uint32_t id = get<uint32_t>(reply, 380);
    EXPECT_GE(id, 1u);
    EXPECT_LE(id, 99u);
    EXPECT_EQ(get<uint32_t>(reply, 388), 17u * 7u);  // (33 + 1) / 2 bytes a row
    EXPECT_EQ(get<uint16_t>(reply, 310), 33);
    EXPECT_EQ(get<uint16_t>(reply, 312), 7);
    // Nothing else of the payload changes.
    for (size_t i = 0; i < sent.size(); ++i) {
        // The reply occupies bytes 380 to 391, with the id at 380 and the buffer size at 388.
        if (i < 380 || i >= 392) {
            EXPECT_EQ(reply[i], sent[i]) << "byte " << i;
        }
    }

    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.kernel_id, id);
    EXPECT_EQ(info.node, 1);
    EXPECT_EQ(info.channel, 2u);
    EXPECT_EQ(info.stream, -1);
    // Any non-zero value counts as true: 5 was sent and 1 is stored.
    EXPECT_EQ(info.on_source, 1u);
    EXPECT_EQ(info.driver_format, static_cast<uint32_t>(CAMSIM_FMT_R4));
    EXPECT_EQ(info.upscale, 1u);
    EXPECT_EQ(info.width, 33u);
    EXPECT_EQ(info.height, 7u);
    EXPECT_EQ(info.pitch, 17u);
    EXPECT_EQ(info.buffer_size, 119u);
    EXPECT_EQ(info.buffer_count, 3u);
    EXPECT_EQ(info.subbuffers, 1u);
    EXPECT_EQ(info.user_buffer, 1u);
    EXPECT_EQ(info.create_param, 42u);
    EXPECT_EQ(info.create_mode, 2u);
    EXPECT_EQ(info.x, 100);
    EXPECT_EQ(info.y, 8192);
    EXPECT_EQ(info.anchor_x, 16);
    EXPECT_EQ(info.anchor_y, 3);
    EXPECT_EQ(info.coord_type, 2u);
    EXPECT_EQ(info.source_shown, 0u);
    // No buffer has been submitted yet, so there is none to display.
    EXPECT_EQ(info.displayed_buffer, -1);
    EXPECT_EQ(camsim_overlay_count(), 1u);
}

// Partial bytes and rows round up. Ten R1 pixels need 2 bytes a row. NV12 at height 5 has 5 luma
// rows and 3 chroma rows of 10 bytes each, which makes 80 and not 75.
TEST_F(RequestTest, BufferSizeFollowsTheFormat) {
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> cases = {
        // format, pitch, size for 10 x 5
        {CAMSIM_FMT_R1, 2, 10},         {CAMSIM_FMT_R4, 5, 25},
        {CAMSIM_FMT_NV12, 10, 80},      {CAMSIM_FMT_R8, 10, 50},
        {CAMSIM_FMT_ARGB1555, 20, 100}, {CAMSIM_FMT_ARGB4444, 20, 100},
        {CAMSIM_FMT_ARGB8888, 40, 200}};
    for (const auto &[format, pitch, size] : cases) {
        Overlay o;
        o.format = format;
        o.width = 10;
        o.height = 5;
        Create reply{};
        const uint32_t id = create(o, &reply);
        ASSERT_NE(id, 0u) << format;
        EXPECT_EQ(get<uint32_t>(reply, 388), size) << format;
        camsim_overlay_info info{};
        ASSERT_EQ(camsim_overlay_get(id, &info), 0);
        EXPECT_EQ(info.pitch, pitch) << format;
    }
}

TEST_F(RequestTest, KernelIdsRunFromOneAndRunOut) {
    Overlay o;
    o.width = 8;
    o.height = 8;
    o.buffer_count = 1;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 99; ++i) {
        ids.push_back(create(o));
        ASSERT_NE(ids.back(), 0u);
    }
    // Sorted so that the test does not depend on the order in which ids are handed out.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), 99u);
    Create p = create_payload(o);
    errno = 0;
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_CREATE, p.data()), -1);
    // The request itself is valid, so running out of ids is reported as ENOSPC and not EINVAL.
    EXPECT_EQ(errno, ENOSPC);
    // A destroyed id is handed out again.
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, 57), 0);
    // The other 98 ids are still in use, which leaves 57 as the only possible answer.
    EXPECT_EQ(create(o), 57u);
}

// Each case spoils one field of a payload that is otherwise valid, so the refusal can only come
// from that field. A refused create must also leave the payload exactly as it was sent.
TEST_F(RequestTest, MalformedCreateIsRefused) {
    struct Case {
        const char *what;
        size_t offset;
        uint32_t value;
        int width;  // bytes written
    };
    const Case cases[] = {
        {"no buffers", 12, 0, 4},
        {"17 buffers", 12, 17, 4},
        {"format 7", 24, 7, 4},
        {"no area", 300, 0, 4},
        {"5 areas", 300, 5, 4},
        {"width 0", 310, 0, 2},
        {"height 0", 312, 0, 2},
        {"width 8193", 310, 8193, 2},
        {"channel 16", 368, 16, 4},
        {"channel -1", 368, 0xffffffffu, 4},
        {"normalised x 16385", 0, 16385, 2},
    };
    for (const Case &c : cases) {
        Overlay o;
        // The last case needs this coordinate type, in which positions end at 16384.
        o.coord_type = 2;
        Create p = create_payload(o);
        // Width and height are neighbouring 16-bit fields. Writing four bytes at 310 would
        // overwrite the height at 312 as well, and the case would no longer test the width alone.
        if (c.width == 2) {
            put<uint16_t>(p, c.offset, static_cast<uint16_t>(c.value));
        } else {
            put<uint32_t>(p, c.offset, c.value);
        }
        // Copied after the field is spoiled, because this is what the driver receives.
        const Create sent = p;
        errno = 0;
        EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_CREATE, p.data()), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_EQ(p, sent) << c.what;
    }
    errno = 0;
    // A missing payload is told apart from a bad one by EFAULT.
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_CREATE, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // None of the refused creates left an overlay behind.
    EXPECT_EQ(camsim_overlay_count(), 0u);
}

// The reply holds a count at 276 and the first area from 280 on, with its width at 286 and its
// height at 288. The one area echoes the requested 300 x 40, and the rest of the payload stays
// zero.
TEST_F(RequestTest, RenderAreasAnswerOneAreaOfTheRequestedSize) {
    std::array<uint8_t, 320> p{};
    put<uint16_t>(p, 12, 300);
    put<uint16_t>(p, 14, 40);
    put<uint32_t>(p, 20, 1);
    put<uint32_t>(p, 24, CAMSIM_FMT_ARGB8888);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_RENDER_AREAS, p.data()), 0);
    EXPECT_EQ(get<uint32_t>(p, 276), 1u);
    EXPECT_EQ(get<uint16_t>(p, 280), 0);
    EXPECT_EQ(get<uint16_t>(p, 282), 0);
    EXPECT_EQ(get<uint16_t>(p, 284), 0);
    EXPECT_EQ(get<uint16_t>(p, 286), 300);
    EXPECT_EQ(get<uint16_t>(p, 288), 40);
    for (size_t i = 290; i < 320; ++i) {
        EXPECT_EQ(p[i], 0) << i;
    }
    // Reuses the answered payload with only the width changed, so the zero width is what gets
    // refused.
    put<uint16_t>(p, 12, 0);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_RENDER_AREAS, p.data()), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(RequestTest, DestroyAndFindByTag) {
    Overlay o;
    o.create_param = 77;
    const uint32_t id = create(o);
    ASSERT_NE(id, 0u);
    // The id comes back as the return value of ioctl, so the tag is passed directly and no payload
    // is needed.
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_FIND_BY_TAG, 77), static_cast<int>(id));
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_FIND_BY_TAG, 78), -1);
    EXPECT_EQ(errno, ENOENT);
    // The three ids cover both ends and the middle: 0 lies below the valid range, 100 above it,
    // and id + 1 is unused because only one overlay exists.
    for (unsigned long unknown : {0ul, 100ul, static_cast<unsigned long>(id) + 1}) {
        errno = 0;
        EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, unknown), -1) << unknown;
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(id)), 0);
    EXPECT_EQ(camsim_overlay_count(), 0u);
    // A second destroy of the same id fails like one of an id that never existed.
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(id)), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RequestTest, PaletteEntriesAreStoredPerBank) {
    // Byte 0 is the index and byte 1 the bank, followed by y, cb and cr. The alpha goes in twice,
    // at offsets 6 and 8.
    std::array<uint8_t, 14> p{};
    p[0] = 2;
    p[1] = 1;
    p[2] = 76;  // opaque red in the conversion's form
    p[3] = 85;
    p[4] = 255;
    put<uint16_t>(p, 6, 255);
    put<uint16_t>(p, 8, 255);
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_SET_PALETTE, p.data()), 0);
    uint8_t raw[14];
    uint32_t argb = 0;
    // The arguments are bank first and index second, the reverse of the payload's order.
    ASSERT_EQ(camsim_palette_get(1, 2, raw, &argb), 0);
    EXPECT_EQ(std::memcmp(raw, p.data(), 14), 0);
    EXPECT_EQ(argb >> 24, 0xffu);
    // The trip through y, cb and cr may cost red one step, so 254 is accepted.
    EXPECT_GE((argb >> 16) & 0xff, 254u);
    EXPECT_LE(argb & 0xffff, 0x0101u);
    // Other banks keep the default colour.
    ASSERT_EQ(camsim_palette_get(0, 2, raw, &argb), 0);
    EXPECT_EQ(raw[1], 0);
    // Each pair has one value out of range and the other valid: index 16 in bank 1, then index 0
    // in bank 4.
    for (auto [index, bank] : {std::pair{16, 1}, std::pair{0, 4}}) {
        p[0] = static_cast<uint8_t>(index);
        p[1] = static_cast<uint8_t>(bank);
        EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_SET_PALETTE, p.data()), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// The overlay is read back after each successful request, since these replies carry nothing to
// check. The move's coordinate type replaces the one the overlay was created with.
TEST_F(RequestTest, MoveAndSourceVisibility) {
    Overlay o;
    o.on_source = 1;
    const uint32_t id = create(o);
    ASSERT_NE(id, 0u);
    std::array<uint8_t, 20> move{};
    put<uint32_t>(move, 0, id);
    // The largest position accepted in coordinate type 2.
    put<uint16_t>(move, 4, 16384);
    put<uint16_t>(move, 6, 2);
    put<uint16_t>(move, 8, 5);
    put<uint16_t>(move, 10, 6);
    put<uint32_t>(move, 12, 2);
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_MOVE, move.data()), 0);
    camsim_overlay_info info{};
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.x, 16384);
    EXPECT_EQ(info.y, 2);
    EXPECT_EQ(info.anchor_x, 5);
    EXPECT_EQ(info.anchor_y, 6);
    EXPECT_EQ(info.coord_type, 2u);
    put<uint16_t>(move, 4, 16386);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_MOVE, move.data()), -1);
    EXPECT_EQ(errno, EINVAL);
    // The position is still the refused 16386, yet the error is now ENOENT: the overlay is looked
    // up before its new position is checked.
    put<uint32_t>(move, 0, id + 1);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_MOVE, move.data()), -1);
    EXPECT_EQ(errno, ENOENT);

    std::array<uint8_t, 8> show{};
    put<uint32_t>(show, 0, id);
    // The flag is a single byte behind the 32-bit id.
    show[4] = 1;
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_SOURCE_SHOW, show.data()), 0);
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.source_shown, 1u);
    show[4] = 0;
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_SOURCE_SHOW, show.data()), 0);
    ASSERT_EQ(camsim_overlay_get(id, &info), 0);
    EXPECT_EQ(info.source_shown, 0u);
    // Id 0 never names an overlay.
    put<uint32_t>(show, 0, 0);
    EXPECT_EQ(ioctl(fd_, CAMSIM_REQ_SOURCE_SHOW, show.data()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RequestTest, AnAddRequestBecomesTheStreamsVisibleMap) {
    uint32_t ids[4];
    for (uint32_t &id : ids) {
        id = create(Overlay{});
        ASSERT_NE(id, 0u);
    }
    // Builds the 36-byte map payload: the stream, then eight places for ids. Places the list does
    // not fill stay zero and count as empty. No length is sent, so a list may hold at most eight
    // ids.
    auto request = [this](uint32_t code, uint32_t stream, std::vector<uint32_t> list) {
        std::array<uint8_t, 36> p{};
        put<uint32_t>(p, 0, stream);
        for (size_t i = 0; i < list.size(); ++i) {
            put<uint32_t>(p, 4 + 4 * i, list[i]);
        }
        return ioctl(fd_, code, p.data());
    };
    // Reads a stream's map as a vector cut to the returned count. A negative count becomes an
    // empty vector, so a failed read looks like an empty map.
    auto map = [](uint32_t stream) {
        std::vector<uint32_t> out(8);
        const int count = camsim_visible_map_get(stream, out.data(), 8);
        out.resize(count < 0 ? 0 : static_cast<size_t>(count));
        return out;
    };
    // The map keeps the order of the request and not that of the ids.
    EXPECT_EQ(request(CAMSIM_REQ_MAP_ADD, 7, {ids[2], ids[0]}), 0);
    EXPECT_EQ(map(7), (std::vector<uint32_t>{ids[2], ids[0]}));
    // The next add names the whole map: ids[2] is no longer shown, empty
    // places and repeated ids add nothing.
    EXPECT_EQ(request(CAMSIM_REQ_MAP_ADD, 7, {ids[0], 0, ids[3], ids[0]}), 0);
    // Stream 900 gets its own map; the check of stream 7 that follows shows the two do not mix.
    EXPECT_EQ(request(CAMSIM_REQ_MAP_ADD, 900, {ids[1]}), 0);
    EXPECT_EQ(map(7), (std::vector<uint32_t>{ids[0], ids[3]}));
    EXPECT_EQ(map(900), (std::vector<uint32_t>{ids[1]}));
    EXPECT_EQ(map(8), (std::vector<uint32_t>{}));

    // One unknown id refuses the whole request and leaves the map alone.
    EXPECT_EQ(request(CAMSIM_REQ_MAP_ADD, 7, {ids[1], 98}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(map(7), (std::vector<uint32_t>{ids[0], ids[3]}));

    EXPECT_EQ(request(CAMSIM_REQ_MAP_ADD, 7, {ids[2], ids[0], ids[3]}), 0);
    // ids[1] is on stream 900 and not on stream 7. Removing an id that is not on the map is no
    // error, and the ids that stay keep their order.
    EXPECT_EQ(request(CAMSIM_REQ_MAP_REMOVE, 7, {ids[0], ids[1]}), 0);
    EXPECT_EQ(map(7), (std::vector<uint32_t>{ids[2], ids[3]}));
    // Destruction takes an overlay off every map.
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_DESTROY, static_cast<unsigned long>(ids[3])), 0);
    EXPECT_EQ(map(7), (std::vector<uint32_t>{ids[2]}));
    // An add of eight empty places empties the map.
    EXPECT_EQ(request(CAMSIM_REQ_MAP_ADD, 7, {}), 0);
    EXPECT_EQ(map(7), (std::vector<uint32_t>{}));
}

TEST_F(RequestTest, AreaConfigurationPerNode) {
    std::array<uint8_t, 208> p{};
    ASSERT_EQ(ioctl(fd_, CAMSIM_REQ_AREA_CONFIG, p.data()), 0);
    EXPECT_EQ(get<uint32_t>(p, 4), 0u);
    // Without a setting, a node reports an area of 1920 x 1080, with the width at offset 188 and
    // the height at 192.
    EXPECT_EQ(get<uint32_t>(p, 188), 1920u);
    EXPECT_EQ(get<uint32_t>(p, 192), 1080u);

    // Nodes are numbered from one and device names from zero, so node 3 is /dev/cam2.
    ASSERT_EQ(camsim_set_area_config(3, 1, 1280, 720), 0);
    const int fd = open("/dev/cam2", O_RDWR);
    ASSERT_GE(fd, 0);
    // A non-zero fill shows that the driver writes these fields itself and that they do not match
    // by leftover values.
    p.fill(0xee);
    ASSERT_EQ(ioctl(fd, CAMSIM_REQ_AREA_CONFIG, p.data()), 0);
    EXPECT_EQ(get<uint32_t>(p, 4), 1u);
    EXPECT_EQ(get<uint32_t>(p, 188), 1280u);
    EXPECT_EQ(get<uint32_t>(p, 192), 720u);
    close(fd);
    // Node 16 does not exist, so the setting is refused.
    EXPECT_EQ(camsim_set_area_config(16, 0, 1, 1), -1);
}

}  // namespace
}  // namespace camtest
