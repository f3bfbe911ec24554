// Tables cut short under a kept mapping: any process may ftruncate
// "/ovl_table" or a stream table while an encoder or a client call has it
// mapped.  The process that holds the mapping must not die of SIGBUS: the
// call fails or the stream shows nothing of the lost table, the loss is
// logged once, and everything works again once the tables are whole.
//
// Every case runs in a child process, so a fault ends the child and the
// test reports it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "driver_overlays.hpp"
#include "overlay_create_hook.hpp"
#include "raw_overlay.hpp"
#include "table_peek.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

// Runs once inside the next overlay_config_get_parsed_caps call (every
// addition to a handle array makes one), after the real one.
std::function<void()> after_caps;

}  // namespace

// The library reaches it through its dynamic symbol table, so this
// definition comes first.
extern "C" void overlay_config_get_parsed_caps(overlay_caps *caps) {
    static const auto real = zt::real<void (*)(overlay_caps *)>("overlay_config_get_parsed_caps");
    real(caps);
    if (after_caps) {
        const auto run = std::move(after_caps);
        after_caps = nullptr;
        run();
    }
}

namespace {

using zt::visible_map;

const zt::LogLine kTableLost{
    LOG_WARNING,
    "libzanthe: Shared table /ovl_table shrank while mapped; its contents are lost to this "
    "process\n"};
const zt::LogLine kStreamTableLost{
    LOG_WARNING,
    "libzanthe: Shared table /ovl_strm_0 shrank while mapped; its contents are lost to this "
    "process\n"};

using zt::Report;

// Runs `body` in a child process on a fresh library, driver and stream 0;
// the test fails with what it reports, or with the signal that ended it.
void expect_in_child(const std::function<void(Report &)> &body) {
    std::string out;
    const int status = zt::run_in_child_output(
        [&](std::string &text) {
            Report report;
            report.check(
                camsim_reset() == 0 && overlay_init(nullptr) == 0 && overlay_add_stream(0) == 0,
                "fresh library");
            zt::log_clear();
            body(report);
            text = report.text();
            return 0;
        },
        &out);
    EXPECT_EQ(status, 0) << (status > 128
                                 ? "the child died of signal " + std::to_string(status - 128)
                                 : "the child failed");
    EXPECT_EQ(out, "");
}

// Cuts the shared object `name` to `size` bytes, as any process may.
bool cut(const char *name, off_t size) {
    const int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0) {
        return false;
    }
    const bool done = ftruncate(fd, size) == 0;
    close(fd);
    return done;
}

// The start of the page that holds the table's lock.
off_t lock_page() {
    const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    return static_cast<off_t>(offsetof(overlay_table, lock)) / page * page;
}

bool overlay_exists(int32_t kernel_id) {
    camsim_overlay_info info{};
    return kernel_id > 0 && camsim_overlay_get(static_cast<uint32_t>(kernel_id), &info) == 0;
}

overlay_desc raw_desc() {
    return zt::argb_overlay_desc(32, 16, 0, 0);
}

// A shown raw overlay of channel 0 (stream -1: every stream); its handle.
int show_raw(int32_t stream) {
    overlay_desc desc = raw_desc();
    const int handle = overlay_create(&desc, 0, stream, 0);
    return handle > 0 && overlay_set_visibility(handle, 1, 0) == 0 ? handle : -1;
}

int kernel_id_of(int handle) {
    overlay_entry entry{};
    return zt::peek_under_lock(handle, &entry) == 0 ? entry.kernel_id : -1;
}

bool contains(const std::vector<uint32_t> &ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), static_cast<uint32_t>(id)) != ids.end();
}

class ShrinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camsim_reset(), 0);
        ASSERT_EQ(overlay_init(nullptr), 0);
        fd = overlay_get_channel_fd(0);
        ASSERT_GT(fd, 0);
    }
    void TearDown() override {
        zt::hook_overlay_create(nullptr);
        after_caps = nullptr;
        overlay_deinit();
    }

    int fd = -1;
};

TEST_F(ShrinkTest, TheEncoderOutlivesAMainTableCutUnderItsMapping) {
    for (const off_t size : {lock_page(), off_t{4096}, off_t{0}}) {
        SCOPED_TRACE("cut to " + std::to_string(size));
        expect_in_child([&](Report &report) {
            const int raw = show_raw(-1);
            overlay_text_desc text{};
            std::strcpy(text.text, "Gate");
            text.font_size = 32;
            text.colors[0] = 1;
            text.desc.scale = 1.0f;
            const int shown = overlay_text_create(&text, 0, -1, 0);
            report.check(raw > 0 && shown > 0 && overlay_set_visibility(shown, 1, 0) == 0,
                         "client set-up");
            overlay_stream_context *context =
                overlay_stream_context_create(fd, 0, 0, 2, 1920, 1080, 0, 0, 7);
            overlay_encode_request request{};
            report.check(overlay_setup_in_encreq(context, &request, nullptr) == 0, "first frame");
            const int text_slot = context->overlay_handles[0] == shown ? 0 : 1;
            const int32_t text_id = context->local_overlays[text_slot].entry.kernel_id;
            report.check(visible_map(0).size() == 2 && overlay_exists(text_id),
                         "first frame's map");

            report.check(cut("/ovl_table", size), "cut");
            zt::log_clear();
            report.check(overlay_setup_in_encreq(context, &request, nullptr) == -1,
                         "a frame without a whole table fails");
            report.check(visible_map(0).empty(),
                         "the stream still shows the lost table's overlays");
            report.check(!overlay_exists(text_id), "the stream's own text overlay is left");
            report.check(overlay_setup_in_encreq(context, &request, nullptr) == -1, "next frame");
            report.check(zt::log_count(kTableLost) == 1, "the loss is not logged once");

            // A fresh table: the context maps it and shows what is shown there.
            report.check(overlay_init(nullptr) == 0 && overlay_add_stream(0) == 0, "fresh table");
            const int again = show_raw(-1);
            report.check(overlay_setup_in_encreq(context, &request, nullptr) == 0, "frame after");
            report.check(visible_map(0) == std::vector<uint32_t>{uint32_t(kernel_id_of(again))},
                         "the fresh table's overlay is not shown");
            overlay_stream_context_destroy(context);
        });
    }
}

TEST_F(ShrinkTest, TheEncoderOutlivesItsStreamTableCutToNothing) {
    expect_in_child([&](Report &report) {
        const int raw = show_raw(0);
        overlay_stream_context *context =
            overlay_stream_context_create(fd, 0, 0, 2, 1920, 1080, 0, 0, 7);
        overlay_encode_request request{};
        report.check(raw > 0 && overlay_setup_in_encreq(context, &request, nullptr) == 0,
                     "first frame");
        const int32_t raw_id = kernel_id_of(raw);
        report.check(visible_map(0) == std::vector<uint32_t>{uint32_t(raw_id)}, "first map");

        report.check(cut("/ovl_strm_0", 0), "cut");
        zt::log_clear();
        report.check(overlay_setup_in_encreq(context, &request, nullptr) == 0,
                     "frame after the cut");
        report.check(overlay_setup_in_encreq(context, &request, nullptr) == 0, "next frame");
        report.check(!contains(visible_map(0), raw_id), "the lost listing is still shown");
        report.check(zt::log_count(kStreamTableLost) == 1, "the loss is not logged once");

        // Shown again, it is listed in the stream table again and shows.
        report.check(overlay_set_visibility(raw, 1, 0) == 0, "shown again");
        report.check(overlay_setup_in_encreq(context, &request, nullptr) == 0, "frame after");
        report.check(visible_map(0) == std::vector<uint32_t>{uint32_t(raw_id)}, "shown again");
        overlay_stream_context_destroy(context);
    });
}

TEST_F(ShrinkTest, ACreationOutlivesTheMainTableCutWhileItHoldsItsMapping) {
    expect_in_child([&](Report &report) {
        zt::hook_overlay_create([](overlay_entry *entry, int fd, zt::OverlayCreate create) {
            const int created = create(entry, fd);
            cut("/ovl_table", lock_page());
            return created;
        });
        const uint32_t before = camsim_overlay_count();
        overlay_desc desc = raw_desc();
        report.check(overlay_create(&desc, 0, -1, 0) == OVERLAY_ERR_GENERAL,
                     "a creation into a lost table succeeds");
        report.check(camsim_overlay_count() == before, "its driver overlay is left");
        report.check(zt::log_count(kTableLost) == 1, "the loss is not logged once");
        zt::hook_overlay_create(nullptr);
        report.check(overlay_init(nullptr) == 0 && show_raw(-1) > 0, "a fresh table works");
    });
}

TEST_F(ShrinkTest, AShowOutlivesTheStreamTableCutWhileItIsMapped) {
    expect_in_child([&](Report &report) {
        overlay_desc desc = raw_desc();
        const int raw = overlay_create(&desc, 0, 0, 0);
        after_caps = [] { cut("/ovl_strm_0", 0); };
        report.check(overlay_set_visibility(raw, 1, 0) == OVERLAY_ERR_NO_STREAM,
                     "a show into a lost stream table succeeds");
        report.check(zt::log_count(kStreamTableLost) == 1, "the loss is not logged once");
        // The next show finds the table made whole again and lists the overlay.
        report.check(overlay_set_visibility(raw, 1, 0) == 0, "shown again");
        overlay_stream_table *stream = overlay_table_map_stream(0);
        report.check(stream != MAP_FAILED && stream->handles[0] == raw - 1 &&
                         stream->handles[1] == -1 && stream->populated == 1,
                     "not listed after the second show");
        overlay_table_unmap_stream(stream);
    });
}

TEST_F(ShrinkTest, AWaiterForTheLockOfACutTableStopsWaiting) {
    expect_in_child([&](Report &report) {
        overlay_table *holder = overlay_table_map();
        overlay_table *waiter = overlay_table_map();
        report.check(overlay_table_lock(holder) == 0, "holder's lock");
        std::atomic<int> waited{-1};
        std::thread waiting([&] { waited = overlay_table_lock(waiter); });
        usleep(50 * 1000);
        report.check(cut("/ovl_table", 0), "cut");
        // The holder's unlock reaches pages of its own and wakes nobody;
        // what it answers there is not what this case is about.
        (void)overlay_table_unlock(holder);
        for (int i = 0; i < 300 && waited.load() == -1; ++i) {
            usleep(10 * 1000);
        }
        report.check(waited.load() == EINVAL, "the waiter is still waiting or took a lock: " +
                                                  std::to_string(waited.load()));
        if (waited.load() == -1) {
            _exit(3);  // a waiter for ever: nothing to join
        }
        waiting.join();
        overlay_table_unmap(holder);
        overlay_table_unmap(waiter);
    });
}

TEST_F(ShrinkTest, LocksOfAFreshTableWorkAfterATableWasCutUnderAHeldLock) {
    expect_in_child([&](Report &report) {
        overlay_table *table = overlay_table_map();
        report.check(overlay_table_lock(table) == 0, "lock");
        report.check(cut("/ovl_table", 0), "cut");
        overlay_entry entry{};
        report.check(overlay_table_peek(table, 1, &entry) != 0, "peek of a lost table");
        overlay_table_unlock(table);
        overlay_table_unmap(table);
        // The threads library still links the lost lock into this thread's
        // list of robust locks: taking another one writes there.
        report.check(overlay_init(nullptr) == 0, "fresh table");
        for (int round = 0; round < 3; ++round) {
            overlay_table *fresh = overlay_table_map();
            report.check(overlay_table_lock(fresh) == 0, "lock of the fresh table");
            overlay_table_unlock(fresh);
            overlay_table_unmap(fresh);
        }
        report.check(zt::log_count(kTableLost) == 1, "the loss is not logged once");
    });
}

}  // namespace
