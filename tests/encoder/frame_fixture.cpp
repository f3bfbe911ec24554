/*
 * Supplies the tests of the per-frame calls with overlays to show, a clock to expand texts with,
 * and a record of what the library does. The fixture places overlays through the public calls and
 * makes stream contexts; the small functions before it read the driver's request log. The extern
 * "C" functions at the end are called in place of the library's and the renderer's own: they note
 * the call in `probes`, may change its outcome, and most of them then forward to the real one. A
 * test sets the switches in `probes` before a frame and reads its records afterwards, and the
 * fixture resets them around every test.
 */
#include "frame_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "glyphcast.h"
#include "ovl_file.hpp"
#include "payload_bytes.hpp"
#include "request_log.hpp"

namespace frame_test {

// A global rather than a fixture member, because the extern "C" functions below have no fixture
// object to reach. Assigning Probes{} clears the records and the switches together.
Probes probes;

// Keeps the requests in the order of the log, each with its whole id list, so a comparison also
// covers the zeros in unused places.
std::vector<std::vector<uint32_t>> map_adds(uint32_t stream) {
    std::vector<std::vector<uint32_t>> found;
    for (const zt::MapRequest &request : zt::map_requests(CAMSIM_REQ_MAP_ADD)) {
        if (request.stream == stream) {
            found.emplace_back(request.ids.begin(), request.ids.end());
        }
    }
    return found;
}

uint32_t count(uint32_t code) {
    return camsim_log_count_code(code);
}

// Refused submits do not count: a record needs result 0. The kernel id is read from the start of
// the bytes that were sent. The count runs since the last log clear, which make_context does too.
uint32_t submits_of(uint32_t kernel_id) {
    const std::vector<camsim_request_record> submits = zt::requests(CAMSIM_REQ_SUBMIT);
    return static_cast<uint32_t>(
        std::count_if(submits.begin(), submits.end(), [kernel_id](const auto &record) {
            return record.result == 0 && zt::get<uint32_t>(record.sent, 0) == kernel_id;
        }));
}

// args_ points at the formatter and at this object's own time_, so the pointers given to the
// library stay valid while set and tick change time_ in place. A copy would point into the
// original, hence the deleted copy operations.
FrameClock::FrameClock(int64_t seconds, int64_t microseconds)
    : formatter_(phrasemill_init(nullptr)) {
    if (formatter_ != nullptr) {
        formatter_->local_time = 0;  // UTC: the same expansion on every machine
    }
    args_.formatter = formatter_;
    args_.time = &time_;
    set(seconds, microseconds);
}

FrameClock::~FrameClock() {
    phrasemill_exit(formatter_);
}

// Leaves frames_ alone, so the place of the longer third step carries over from the ticks before.
void FrameClock::set(int64_t seconds, int64_t microseconds) {
    time_.tv_sec = seconds;
    time_.tv_usec = microseconds;
}

// Three ticks add 33333 + 33333 + 33334 = 100000 us, so thirty ticks add exactly one second and no
// rounding error builds up.
void FrameClock::tick() {
    // 1/30 s: 33333 us, and one more every third frame.
    time_.tv_usec += 33333 + (++frames_ % 3 == 0 ? 1 : 0);
    // One carry is enough: a step is far below a second, so microseconds that began under 1000000
    // stay under 2000000.
    if (time_.tv_usec >= 1000000) {
        time_.tv_usec -= 1000000;
        ++time_.tv_sec;
    }
}

// The probes and the creation hook are cleared before the library opens, so a switch left on by an
// earlier test cannot affect the opening.
void FrameTest::SetUp() {
    probes = Probes{};
    zt::hook_overlay_create(nullptr);
    open_library(2);
}

// The contexts go while the library is still open. The probes are reset after that, which also
// drops whatever the tear-down calls recorded.
void FrameTest::TearDown() {
    destroy_contexts();
    close_library();
    probes = Probes{};
    zt::hook_overlay_create(nullptr);
}

// keep enters the context in the fixture's list for TearDown. Clearing the log here means that
// counts in a test start after the overlays were placed and the context was made; an overlay shown
// later is counted.
overlay_stream_context *FrameTest::make_context(uint32_t width, uint32_t height, uint32_t stream,
                                                uint32_t scale_width, uint32_t scale_height) {
    overlay_stream_context *context = keep(overlay_stream_context_create(
        fd, 0, stream, 2, width, height, scale_width, scale_height, 7));
    camsim_log_clear();  // the clients' requests are not the encoder's
    return context;
}

// Taken off the list first, or TearDown would destroy the same context a second time.
void FrameTest::destroy_context(overlay_stream_context *context) {
    std::erase(contexts, context);
    overlay_stream_context_destroy(context);
}

// The checks are EXPECT, here and in the helpers below, because gtest's fatal assertions need a
// function that returns void. A failed step is therefore reported, and the handle is returned all
// the same.
int FrameTest::show_raw(int32_t priority, int32_t stream) {
    overlay_desc desc = chan_test::raw_desc(priority, 8, 8);
    const int handle = overlay_create(&desc, 0, stream, 0);
    EXPECT_GT(handle, 0);
    uint32_t buffer = 0;
    EXPECT_EQ(overlay_get_buffer_handle(handle, &buffer, 0, nullptr), 0);
    // The buffer handle serves as the mmap offset on the device descriptor.
    void *pixels = mmap(nullptr, desc.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer);
    EXPECT_NE(pixels, MAP_FAILED);
    if (pixels != MAP_FAILED) {
        auto *words = static_cast<uint32_t *>(pixels);
        // buffer_size is in bytes and a pixel here takes four of them.
        for (size_t i = 0; i < desc.buffer_size / 4; ++i) {
            words[i] = 0xff00ff00u;  // opaque green
        }
        munmap(pixels, desc.buffer_size);
    }
    // The filled buffer is submitted before the overlay is made visible, so it has its picture
    // when it first shows.
    EXPECT_EQ(overlay_submit_buffer(handle, buffer, 0, 0), 0);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    return handle;
}

int FrameTest::show_text(const std::string &text, int32_t priority, int32_t stream,
                         int32_t font_size, uint32_t font_size_mode, int32_t scroll_speed,
                         overlay_position position) {
    overlay_text_desc desc = make_text(text, font_size);
    desc.desc.priority = priority;
    desc.font_size_mode = font_size_mode;
    desc.scroll_speed = scroll_speed;
    // Replaces whatever position make_text chose; a caller that passes none gets a position with
    // every field zero.
    desc.desc.position = position;
    const int handle = overlay_text_create(&desc, 0, stream, 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    return handle;
}

int FrameTest::show_picture(bool scalable, int32_t priority, int32_t stream) {
    const zt::Picture plain = zt::pattern(12, 6);
    // The two kinds use different file names, so a test can show one of each. The scalable one
    // carries 1920 x 1080 as its reference size.
    const std::string path =
        scalable ? zt::write_picture("scalable.ovl", zt::as_scalable(plain, 1920, 1080))
                 : zt::write_picture("plain.ovl", plain);
    overlay_image_desc desc{};
    desc.desc.priority = priority;
    desc.desc.position.x = 400;
    desc.desc.position.y = 300;
    zt::set_path(desc.path, path);
    const int handle = overlay_image_create(&desc, 0, stream, 0);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    return handle;
}

int FrameTest::show_canvas(int32_t priority, int32_t stream) {
    const int handle = overlay_composed_canvas_create(0, stream, false, 1920, 1080);
    EXPECT_GT(handle, 0);
    // The creation call takes no priority, so it is written straight into the canvas's entry in
    // the table.
    edit_slot(handle,
              [priority](overlay_table_slot &slot) { slot.entry.desc.priority = priority; });
    for (const char *text : {"North", "South"}) {
        // The first letter picks the place: 0.1 for "North" and 0.6 for "South", so that the two
        // texts lie apart.
        const overlay_composed_text item =
            chan_test::composed_text(text, text[0] == 'N' ? 0.1f : 0.6f, 0.5f);
        const int id = overlay_composed_add_text(handle, &item);
        EXPECT_GT(id, 0);
        // Visibility is set at two levels: for each text here and for the whole canvas below.
        EXPECT_EQ(overlay_composed_set_overlay_visibility(handle, id, true), 0);
    }
    EXPECT_EQ(overlay_set_visibility(handle, 1, 0), 0);
    return handle;
}

std::vector<uint32_t> compose(uint32_t stream, uint32_t width, uint32_t height) {
    // size_t{width} makes the product a size_t one, not a 32-bit one. The pixels start at zero, so
    // parts left unwritten by a failed call read as 0.
    std::vector<uint32_t> argb(size_t{width} * height);
    EXPECT_EQ(camsim_compose_frame(0, stream, width, height, argb.data()), 0);
    return argb;
}

}  // namespace frame_test

using frame_test::probes;

// Interposed over the library's own exported calls and the renderer (the
// library reaches both through dynamic linking, so these come first).
extern "C" int o_encode_set_overlay_id(overlay_encode_request *request, int32_t slot,
                                       uint32_t kernel_id) {
    // Noted before the call is forwarded, so a call that then fails is in the record too.
    probes.overlay_ids.emplace_back(slot, kernel_id);
    // The real function is looked up at the first call and kept in the static for later ones; the
    // other wrappers do the same.
    static const auto next =
        zt::real<int (*)(overlay_encode_request *, int32_t, uint32_t)>("o_encode_set_overlay_id");
    return next(request, slot, kernel_id);
}

// Not forwarded: the test decides the answer through overlay_id_answer.
extern "C" int o_encode_get_overlay_id(const overlay_encode_request *, int32_t) {
    return probes.overlay_id_answer;
}

extern "C" int oc_force_refresh_overlays_for_channel(uint32_t channel) {
    ++probes.forced_refreshes;
    static const auto next = zt::real<int (*)(uint32_t)>("oc_force_refresh_overlays_for_channel");
    return next(channel);
}

extern "C" int oc_set_overlay_position_ts(const overlay_entry *entry, int fd, uint64_t t0,
                                          uint64_t t1) {
    // Copies the values, since the entry behind the pointer may change after the call.
    probes.timed_moves.push_back({entry->desc.position.x, t0, t1});
    static const auto next = zt::real<int (*)(const overlay_entry *, int, uint64_t, uint64_t)>(
        "oc_set_overlay_position_ts");
    return next(entry, fd, t0, t1);
}

extern "C" int32_t glyphcast_render(glyphcast_context *context, void *buffer, uint32_t text_color,
                                    uint32_t background_color, uint32_t outline_color,
                                    const glyphcast_shape *shape) {
    // Counts attempts, so a call that is made to fail below is included.
    ++probes.renders;
    if (probes.render_failures > 0) {
        // Counts down: with render_failures at 1, the next call returns -1 without reaching the
        // renderer and the one after it draws as usual.
        --probes.render_failures;
        return -1;
    }
    static const auto next =
        zt::real<int32_t (*)(glyphcast_context *, void *, uint32_t, uint32_t, uint32_t,
                             const glyphcast_shape *)>("glyphcast_render");
    return next(context, buffer, text_color, background_color, outline_color, shape);
}

extern "C" glyphcast_shape *glyphcast_create_shape(glyphcast_context *context, char **lines,
                                                   int32_t count, int32_t font_size) {
    static const auto next =
        zt::real<glyphcast_shape *(*)(glyphcast_context *, char **, int32_t, int32_t)>(
            "glyphcast_create_shape");
    glyphcast_shape *shape = next(context, lines, count, font_size);
    // The real shape is changed in place, so later drawing works from the turned sizes. A shape of
    // 40 x 20 becomes 20 x 40: still 800 pixels, so a comparison of areas alone would miss the
    // change.
    if (shape != nullptr && probes.turn_shapes) {
        std::swap(shape->text_width, shape->text_height);
        std::swap(shape->area_width, shape->area_height);
    }
    return shape;
}

extern "C" int oc_render_composed_text(const overlay_entry *entry,
                                       const overlay_stream_context *context) {
    if (probes.canvas_fails) {
        return -1;
    }
    static const auto next =
        zt::real<int (*)(const overlay_entry *, const overlay_stream_context *)>(
            "oc_render_composed_text");
    // Reached after the failure switch was passed, so refused calls are left out; the result of
    // the real call is not looked at.
    ++probes.canvas_drawings;
    return next(entry, context);
}

extern "C" int ovl_get_scaled_dimensions(const char *path, uint32_t stream_width,
                                         uint32_t stream_height, uint32_t scale_width,
                                         uint32_t scale_height, uint32_t *width, uint32_t *height) {
    // Order of the four numbers: stream width, stream height, scale width, scale height. The
    // wrapper for loading below uses the same order, so the two records can be compared directly.
    probes.scaled_sizes.push_back({stream_width, stream_height, scale_width, scale_height});
    static const auto next = zt::real<int (*)(const char *, uint32_t, uint32_t, uint32_t, uint32_t,
                                              uint32_t *, uint32_t *)>("ovl_get_scaled_dimensions");
    return next(path, stream_width, stream_height, scale_width, scale_height, width, height);
}

extern "C" int ovl_load_and_scale_image(int fd, const overlay_entry *entry, uint32_t stream_width,
                                        uint32_t stream_height, uint32_t scale_width,
                                        uint32_t scale_height, void *buffer) {
    probes.scaled_loads.push_back({stream_width, stream_height, scale_width, scale_height});
    static const auto next =
        zt::real<int (*)(int, const overlay_entry *, uint32_t, uint32_t, uint32_t, uint32_t,
                         void *)>("ovl_load_and_scale_image");
    return next(fd, entry, stream_width, stream_height, scale_width, scale_height, buffer);
}
