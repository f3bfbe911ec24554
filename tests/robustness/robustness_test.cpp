// Every exported call with arguments a careless or hostile caller could pass:
// null pointers, handles, channels, streams and ids out of range, negative and
// huge sizes, with and without a main table.  Each case runs in a child of its
// own, so a crash is reported for that case and the others still run.
#include <sys/mman.h>
#include <syslog.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim.h"
#include "glyphcast.h"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using Logs = std::optional<std::vector<zt::LogLine>>;
// The call's own driver messages carry a system error text: not compared.
const Logs kAnyLogs = std::nullopt;
// An engaged optional with an empty list demands silence: run_cases compares it and fails on a
// single line. That differs from the empty optional above, for which the comparison is skipped.
const Logs kNoLogs = std::vector<zt::LogLine>{};

// Builds one expected line at error level. The list comparison in run_cases takes in level and
// text, so the texts passed here carry the driver's prefix and its trailing newline.
zt::LogLine E(const std::string &text) {
    return {LOG_ERR, text};
}
// The same at warning level. Level is part of the expectation, so swapping W for E in a case
// changes what it demands even when the text stays the same.
zt::LogLine W(const std::string &text) {
    return {LOG_WARNING, text};
}

// Results of every kind reduced to one number: addresses read -1 for the
// failed-mapping value, 0 for null and 1 for any other address.
long long value(long long v) {
    // Integers of every width and bool land here by conversion. An unsigned 32-bit result keeps
    // its positive value, so palette_get_color's 0xffffffff arrives as 4294967295 and has to be
    // expected as 0xffffffffu, not as -1.
    return v;
}
// Object pointers convert to this overload whatever their type or qualifiers. An address differs
// from run to run, so it is reduced to one of three numbers: a call that gives back MAP_FAILED can
// be expected as -1 and one that gives back null as 0.
long long value(const volatile void *p) {
    if (p == MAP_FAILED) {
        return -1;
    }
    return p == nullptr ? 0 : 1;
}

// Any handle 1..100.
constexpr long long kHandle = LLONG_MIN;

// One call with what it must return and log. The call is stored, not made: it runs later inside
// the child that run_cases starts, so building a list of cases has no effect on the library.
struct Case {
    // Shown when the case fails. The macros take it from the source text of the call, so cases
    // built in a loop append the loop's value to tell themselves apart.
    std::string name;
    // Holds a closure that captured by value, so it stays valid after the loop iteration or block
    // whose variables it names has ended.
    std::function<long long()> call;
    // Compared for equality, except for kHandle, which accepts a range. LLONG_MIN serves as that
    // mark because the 32-bit results and the reduced addresses tested here cannot take that
    // value.
    long long expected;
    // Three states: no value leaves the messages unchecked, an empty list demands that nothing is
    // logged, and a filled list demands exactly those lines in that order.
    Logs logs;
};

// A case named by its own call expression; a call that needs locals of its
// own is a lambda called in place, `([&] { ...; return call; }())`.
// clang-format off
#define CASE(expr, expected, logs) \
    Case{#expr, [=]() -> long long { return value(expr); }, expected, logs}
// For calls without a result: the wrapper returns 0 and 0 is expected, so such a case checks that
// the call comes back and logs what is listed. In both macros the [=] closure holds const copies
// of the locals; a call that writes through its pointer therefore needs a copy of its own. A comma
// inside braces would split a macro argument, which is why log lists and inner lambdas stand in an
// extra pair of parentheses.
#define VOID_CASE(stmt, logs) \
    Case{#stmt, [=]() -> long long { stmt; return 0; }, 0, logs}
// clang-format on

// The calls that write to their description, each on a copy of its own, so
// cases can share one description without one changing the next.
int create_raw(overlay_desc d, uint32_t channel, int32_t stream, uint32_t on_source) {
    return overlay_create(&d, channel, stream, on_source);
}
int update_raw(int32_t handle, overlay_desc d) {
    return overlay_update(handle, &d);
}
int create_text(overlay_text_desc t, uint32_t channel, int32_t stream, uint32_t on_source) {
    return overlay_text_create(&t, channel, stream, on_source);
}
int update_text(int32_t handle, overlay_text_desc t, uint32_t in_place) {
    return overlay_text_update(handle, &t, in_place);
}
// Takes and returns a copy, so one good description can be reused for a whole list of sizes. The
// overload further down does the same for composed items.
overlay_text_desc with_font_size(overlay_text_desc t, int32_t font_size) {
    t.font_size = font_size;
    return t;
}
int create_image(overlay_image_desc d, uint32_t channel, int32_t stream, uint32_t on_source) {
    return overlay_image_create(&d, channel, stream, on_source);
}
int update_image(int32_t handle, overlay_image_desc d) {
    return overlay_image_update(handle, &d);
}
overlay_composed_text with_font_size(overlay_composed_text item, int32_t font_size) {
    item.font_size = font_size;
    return item;
}
// The item comes by value because the font size cases pass the temporary that with_font_size
// returns, and the address of a temporary cannot be taken at the call itself.
int add_item(int32_t canvas, overlay_composed_text item) {
    return overlay_composed_add_text(canvas, &item);
}
// By value for the same reason as add_item; the id is passed through unchanged, so it may name an
// item the canvas does not hold.
int update_item(int32_t canvas, int32_t id, overlay_composed_text item) {
    return overlay_composed_update_text(canvas, id, &item);
}
// Registry calls whose copy-out is of no interest here.
int peek_slot(overlay_table *table, int32_t handle) {
    // Left unset on purpose of the call: it is an output place, and nothing here reads it, whether
    // the peek succeeds or is refused.
    overlay_entry out;
    return overlay_table_peek(table, handle, &out);
}
int replace_slot(overlay_table *table, int32_t handle, const overlay_entry *entry,
                 uint32_t in_place) {
    // The registry insists on a place for the replaced entry: the case that passes null for it
    // directly expects OVERLAY_ERR_INVALID_ARG. This local satisfies that rule so the other
    // arguments can be tested on their own.
    overlay_entry previous;
    return overlay_table_update_overlay(table, handle, entry, &previous, in_place);
}
// A selection into eight slots and handles of its own.
int get_entries(overlay_table *table, overlay_stream_table *stream_table, int32_t channel,
                int32_t stream, uint32_t filter) {
    // The slots start zeroed while the handles stay unset. Neither is looked at afterwards; a case
    // that needs a handle written by the call brings its own arrays.
    std::vector<overlay_table_slot> slots(8);
    int32_t handles[8];
    return overlay_table_get_entries(table, stream_table, slots.data(), handles, channel, stream,
                                     filter);
}
// Handle-array edits on an eight-place array of their own, every place
// holding `fill`.
int add_to_filled(overlay_table *table, int8_t slot_index, int8_t fill, int32_t budget) {
    int8_t places[OVERLAY_HANDLE_ARRAY_SIZE];
    // memset works per byte, which matches because the places are int8_t: a fill of -1 writes 0xFF
    // into each byte and reads back as -1 in each place.
    std::memset(places, fill, sizeof places);
    return _add_handle_to_array(table, slot_index, places, budget);
}
int remove_from_filled(overlay_table *table, int8_t slot_index, int8_t fill, int32_t places) {
    // The search limit `places` is passed apart from the array, whose size is fixed. With slot 0
    // and fill 0 the wanted index stands in each of the places, yet a limit of 0 or INT32_MIN must
    // still give OVERLAY_ERR_BAD_HANDLE: the limit decides before the contents do.
    int8_t array[OVERLAY_HANDLE_ARRAY_SIZE];
    std::memset(array, fill, sizeof array);
    return _remove_handle_from_array(table, slot_index, array, places);
}
// Whether a text is laid out into a shape; the shape is released again.
bool makes_shape(glyphcast_context *render, const char *text, int32_t font_size,
                 uint32_t font_size_mode, uint32_t width, uint32_t height) {
    glyphcast_shape *shape = _text_to_shape(render, text, font_size, font_size_mode, width, height);
    // Noted before the release, since the shape belongs to this function and is gone after the
    // next line. That line runs without a condition, so a null shape is handed to
    // glyphcast_free_shape too.
    const bool made = shape != nullptr;
    glyphcast_free_shape(shape);
    return made;
}
// Whether a copy of `desc` is drawn into memory; the drawing is released again.
bool draws_in_memory(overlay_stream_context *context, overlay_text_desc desc, int32_t index) {
    // The drawing is returned as plain heap memory that the caller owns. The description is this
    // function's by-value copy, so the caller's const closure copy is not written to.
    void *drawn = overlay_render_text_ext(context, &desc, nullptr, OVERLAY_FORMAT_ARGB8888, index);
    const bool made = drawn != nullptr;
    // free accepts null, so the refused and the successful drawing share one path.
    free(drawn);
    return made;
}
// By value because oc_overlay_create takes a pointer it may write through, while the entries
// captured by the cases are const.
int create_driver_overlay(overlay_entry e, int fd) {
    return oc_overlay_create(&e, fd);
}

// Joins the lines with a space after each, for use inside a failure message. An empty list gives
// an empty string, so a case that logged nothing reads "logged expected ...".
std::string describe(const std::vector<zt::LogLine> &lines) {
    std::ostringstream out;
    for (const zt::LogLine &line : lines) {
        out << line << " ";
    }
    return out.str();
}

// Runs every case in a child process: the child reports a wrong result or
// wrong messages, the parent a crash or a sanitizer's exit.
void run_cases(const std::vector<Case> &cases) {
    // A failing case is recorded with ADD_FAILURE, which does not leave the function, so the loop
    // goes on to the remaining cases. Changes to ordinary memory end with the child, but the main
    // table lives in shared memory and is not private to it; the order of cases on one table can
    // therefore matter.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string report;
        // The child's text reaches the parent through `report`, and its return value through
        // `status`. The callback's failures must travel that way, since a gtest failure recorded
        // in the child would not exist in the parent.
        const int status = zt::run_in_child_output(
            [&](std::string &out) {
                // Drops whatever the log already holds, so that the lines read further down come
                // from this one call.
                zt::log_clear();
                const long long got = c.call();
                // A new handle depends on which slots are free, so cases that create successfully
                // accept the whole range 1 to OVERLAY_MAX_HANDLES. Other expectations need the
                // exact number.
                const bool result_ok = c.expected == kHandle
                                           ? got >= 1 && got <= OVERLAY_MAX_HANDLES
                                           : got == c.expected;
                if (!result_ok) {
                    out += "returned " + std::to_string(got) + ", expected " +
                           (c.expected == kHandle ? "a handle" : std::to_string(c.expected)) + "; ";
                }
                // Read after the call and before anything else is done with the library, so the
                // list is the call's own output.
                const std::vector<zt::LogLine> lines = zt::log_lines();
                // The optional is tested first: without a value the lines are left unchecked. With
                // one, number, order, level and text have to agree.
                if (c.logs && lines != *c.logs) {
                    out += "logged " + describe(lines) + "expected " + describe(*c.logs);
                }
                // An empty report means that both checks passed. Exit code 1 makes the parent
                // print the text, in which a wrong result and wrong messages can appear together.
                return out.empty() ? 0 : 1;
            },
            &report);
        // A child killed by a signal is reported as 128 plus the signal number, so a status of 139
        // is printed as signal 11, the segmentation fault. This test has to come before the one
        // for other non-zero codes.
        if (status >= 128) {
            ADD_FAILURE() << c.name << ": died with signal " << status - 128;
        } else if (status != 0) {
            // A wrong result or log leaves a report to print. A child that ended on its own before
            // it could write one, as a sanitizer does, leaves the text empty, and then the exit
            // code is the information there is.
            ADD_FAILURE() << c.name << ": "
                          << (report.empty() ? "exit " + std::to_string(status) : report);
        }
    }
}

// A small description that the library accepts, with the fields not named here zeroed. Tests copy
// it and spoil one property, so a refusal can be put down to that property.
overlay_desc raw_desc() {
    overlay_desc desc{};
    desc.width = 32;
    desc.height = 16;
    desc.buffer_count = 2;
    desc.format = OVERLAY_FORMAT_ARGB8888;
    desc.scale = 1.0f;
    return desc;
}

// Starts from zeroed memory and a font size inside the accepted range, so cases can change one
// thing at a time. Both defaults can be overridden; the very wide text uses that for its size of
// 200.
overlay_text_desc text_desc(const char *text = "robust", int32_t font_size = 32) {
    overlay_text_desc desc{};
    // strncpy fills the rest of the field with zeros but adds no terminator when the text is as
    // long as the field. The short literals passed in this code stay well below that.
    std::strncpy(desc.text, text, sizeof desc.text);
    desc.font_size = font_size;
    desc.colors[1] = 1;
    return desc;
}

// A composed item that passes the checks on text and size: four characters plus the terminator, in
// a structure that is otherwise zero.
overlay_composed_text item(int32_t font_size = 32) {
    overlay_composed_text one{};
    std::strcpy(one.text, "item");
    one.font_size = font_size;
    return one;
}

overlay_image_desc image_desc(const char *path) {
    overlay_image_desc desc{};
    // As in text_desc, the path ends in zeros as long as it is shorter than the field, which holds
    // for the one path used here.
    std::strncpy(desc.path, path, sizeof desc.path);
    return desc;
}

// Fills a 512-byte text field without a terminating zero.
template <size_t N>
void fill_unterminated(char (&field)[N]) {
    // N is deduced from the array, so the last byte becomes 'A' as well and a plain pointer is
    // rejected at compile time. A reader that relies on strlen would run on into whatever follows
    // the field; the cases check that the calls stop at its size.
    std::memset(field, 'A', N);
}

// Gives each test a reset simulated camera and an empty log, and takes the library down
// afterwards. The main table is not part of that: a test asks for it with make_table, so the tests
// that need none can run without it. The members keep values that are invalid to the library until
// make_table has filled them.
class Robustness : public ::testing::Test {
  protected:
    void SetUp() override {
        // The ASSERT form ends the test here if the simulator cannot be reset, since results on
        // leftover driver state would mean nothing.
        ASSERT_EQ(camsim_reset(), 0);
        zt::log_clear();
    }
    // Runs after a failed assertion too, and also after a test that has already called
    // overlay_deinit itself, so the call is made twice in that test.
    void TearDown() override { overlay_deinit(); }

    // A main table holding a raw overlay, a stream text and a canvas.
    void make_table() {
        // The table has to exist before it can be mapped, and the three overlays are registered in
        // it after that. They all go on channel 0 with stream -1 and on_source 0.
        ASSERT_EQ(overlay_init(nullptr), 0);
        table = overlay_table_map();
        ASSERT_NE(table, MAP_FAILED);
        // A named local, because overlay_create writes to the description it is given.
        overlay_desc desc = raw_desc();
        raw = overlay_create(&desc, 0, -1, 0);
        ASSERT_GT(raw, 0);
        overlay_text_desc text = text_desc();
        // The local description hides the member of the same name, so the handle has to be stored
        // through this->.
        this->text = overlay_text_create(&text, 0, -1, 0);
        ASSERT_GT(this->text, 0);
        // Unlike the raw overlay and the text, the canvas is made without a description; its size
        // of 64 by 32 is given directly, and items are added by separate calls.
        canvas = overlay_composed_canvas_create(0, -1, false, 64, 32);
        ASSERT_GT(canvas, 0);
        // The descriptor of channel 0, on which the overlays above were made. The driver-layer
        // cases use it as the good descriptor, so that a refusal comes from their other arguments.
        fd = oc_get_fd(0);
        ASSERT_GE(fd, 0);
        // Removes the lines logged during setup, which would otherwise be mistaken for output of
        // the test.
        zt::log_clear();
    }

    // Starts as the value a failed mapping returns, because that is what make_table compares
    // against; null would look like a table here.
    overlay_table *table = static_cast<overlay_table *>(MAP_FAILED);
    // Zero is outside the valid handles 1 to 100, so a member that was not filled in cannot pass
    // for a registered overlay. The descriptor starts at -1 for the same reason.
    int raw = 0;
    int text = 0;
    int canvas = 0;
    int fd = -1;
};

// ---- without a main table ----------------------------------------------------

TEST_F(Robustness, CallsWithoutATableFailCleanly) {
    // Makes sure that no main table is left, which the first two cases then confirm: mapping gives
    // the failed value and the existence check gives 0.
    overlay_deinit();
    // Every description is a good one, and the handles and ids used are 1, within their range.
    // What is left to refuse is the missing table. The codes differ by call: most give -1, while
    // the calls about a stream give OVERLAY_ERR_NO_STREAM.
    const overlay_desc desc = raw_desc();
    const overlay_text_desc text = text_desc();
    const overlay_composed_text one = item();
    const overlay_image_desc image = image_desc("/nonexistent.ovl");
    run_cases({
        CASE(overlay_table_map(), -1, kNoLogs),
        CASE(overlay_table_exists(), 0, kNoLogs),
        CASE(create_raw(desc, 0, -1, 0), -1, (Logs{{E("libzanthe: Could not map table\n")}})),
        CASE(update_raw(1, desc), -1, kNoLogs),
        CASE(overlay_set_visibility(1, 1, 0), -1, kNoLogs),
        CASE(overlay_destroy(1), -1, kNoLogs),
        CASE(([&] {
                 // Unset, since the call fails before there is anything to describe and the case
                 // reads only the return value.
                 overlay_drm_info i;
                 return overlay_get_drm_info(1, &i);
             }()),
             -1, kNoLogs),
        CASE(([&] {
                 uint32_t b;
                 return overlay_get_buffer_handle(1, &b, 0, nullptr);
             }()),
             -1, kNoLogs),
        CASE(overlay_submit_buffer(1, 0, 0, 0), -1, kNoLogs),
        CASE(overlay_get_buffer_test(1, nullptr), -1, kNoLogs),
        CASE(create_text(text, 0, -1, 0), -1, (Logs{{E("libzanthe: Could not map table\n")}})),
        CASE(update_text(1, text, 0), -1, kNoLogs),
        CASE(create_image(image, 0, -1, 0), -1, kNoLogs),
        CASE(update_image(1, image), -1, kNoLogs),
        CASE(overlay_composed_canvas_create(0, -1, false, 8, 8), -1,
             (Logs{{E("libzanthe: Could not map table\n")}})),
        CASE(overlay_composed_add_text(1, &one), -1,
             (Logs{{E("libzanthe: Could not map table\n")}})),
        CASE(overlay_composed_remove_text(1, 1), -1, kNoLogs),
        CASE(overlay_composed_update_text(1, 1, &one), -1,
             (Logs{{W("libzanthe: Unable to map table\n")}})),
        CASE(overlay_composed_set_overlay_visibility(1, 1, true), -1, kNoLogs),
        CASE(overlay_composed_get_nbr_overlays(1), -1, kNoLogs),
        CASE(([&] {
                 uint32_t v;
                 return overlay_table_get_stream_table_version(0, &v);
             }()),
             OVERLAY_ERR_NO_STREAM, kNoLogs),
        CASE(overlay_clear_stream(0, 0), OVERLAY_ERR_NO_STREAM, kNoLogs),
    });
}

// ---- registry -------------------------------------------------------------

TEST_F(Robustness, RegistryRefusesMissingTablesArraysAndIndexes) {
    make_table();
    // A local copy of the member, so that the closures capture the pointer itself and not the
    // fixture through `this`. The other tests copy their handles and descriptors into locals for
    // the same reason.
    overlay_table *const t = table;
    // Zeroed and captured by value. It can stay this plain because the calls that receive it are
    // refused for the table, the handle or another pointer before its contents matter.
    const overlay_entry entry{};
    // MAP_FAILED is all bits set and not null, so a test for null alone does not catch it. The
    // stream calls have to recognise both.
    auto *const failed_stream = static_cast<overlay_stream_table *>(MAP_FAILED);
    // Two numberings meet here. Public handles run from 1 to 100, so 0 and 101 are refused; the
    // array helpers take slot indexes from 0 to 99, so -1 and 100 are refused there. Handle h
    // lives in slot h - 1. The lock calls answer with the positive errno value EINVAL, not with an
    // OVERLAY_ERR code, and a negative budget for adding is accepted and gives 0.
    run_cases({
        CASE(overlay_table_unmap(nullptr), -1, kNoLogs),
        CASE(overlay_table_unmap(static_cast<overlay_table *>(MAP_FAILED)), -1, kNoLogs),
        CASE(overlay_table_lock(nullptr), EINVAL,
             (Logs{{E("libzanthe: Table mutex internal error: Invalid argument\n")}})),
        CASE(overlay_table_lock(static_cast<overlay_table *>(MAP_FAILED)), EINVAL,
             (Logs{{E("libzanthe: Table mutex internal error: Invalid argument\n")}})),
        CASE(overlay_table_try_lock(nullptr), EINVAL, kNoLogs),
        CASE(overlay_table_unlock(nullptr), EINVAL, kNoLogs),
        CASE(overlay_table_create_overlay(nullptr, &entry), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_create_overlay(t, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_destroy_overlay(nullptr, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_destroy_overlay(t, 0), OVERLAY_ERR_BAD_HANDLE,
             (Logs{{E("libzanthe: Not a valid handle (was 0)\n")}})),
        CASE(overlay_table_destroy_overlay(t, -1), OVERLAY_ERR_BAD_HANDLE,
             (Logs{{E("libzanthe: Not a valid handle (was -1)\n")}})),
        CASE(overlay_table_destroy_overlay(t, 101), OVERLAY_ERR_BAD_HANDLE,
             (Logs{{E("libzanthe: Not a valid handle (was 101)\n")}})),
        CASE(overlay_table_destroy_overlay(t, INT32_MAX), OVERLAY_ERR_BAD_HANDLE,
             (Logs{{E("libzanthe: Not a valid handle (was 2147483647)\n")}})),
        CASE(overlay_table_get_entry(nullptr, 1), 0, kNoLogs),
        CASE(overlay_table_get_entry(t, 0), 0, kNoLogs),
        CASE(overlay_table_get_entry(t, 101), 0, kNoLogs),
        CASE(overlay_table_get_entry(t, INT32_MIN), 0, kNoLogs),
        CASE(peek_slot(nullptr, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_peek(t, 1, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(peek_slot(t, -1), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(peek_slot(t, 0x7fffffff), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(replace_slot(nullptr, 1, &entry, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(replace_slot(t, 1, nullptr, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_update_overlay(t, 1, &entry, nullptr, 0), OVERLAY_ERR_INVALID_ARG,
             kNoLogs),
        CASE(replace_slot(t, 101, &entry, 0), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(replace_slot(t, INT32_MIN, &entry, 7), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(overlay_table_find_handle_by_kernel_id(nullptr, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_find_handle_by_kernel_id(t, -1), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        VOID_CASE(overlay_print_table_entry(nullptr), kNoLogs),

        CASE(overlay_table_remove_stream(INT32_MAX), OVERLAY_ERR_NO_STREAM, kNoLogs),
        CASE(overlay_table_remove_stream(INT32_MIN), OVERLAY_ERR_NO_STREAM, kNoLogs),
        CASE(overlay_table_map_stream(101), -1, kNoLogs),
        CASE(overlay_table_map_stream(-1), -1, kNoLogs),
        CASE(overlay_table_unmap_stream(nullptr), -1, kNoLogs),
        CASE(overlay_table_unmap_stream(failed_stream), -1, kNoLogs),
        CASE(_unmap_stream_table(failed_stream), -1, kNoLogs),
        CASE(_map_stream_table_by_name(nullptr), -1, kNoLogs),
        CASE(_map_stream_table_by_name(""), -1, kNoLogs),
        CASE(([&] {
                 uint32_t v;
                 // The id is the fault here, the output place is good. The next case turns that
                 // round, and the code changes from OVERLAY_ERR_NO_STREAM to
                 // OVERLAY_ERR_INVALID_ARG.
                 return overlay_table_get_stream_table_version(INT32_MIN, &v);
             }()),
             OVERLAY_ERR_NO_STREAM, kNoLogs),
        CASE(overlay_table_get_stream_table_version(0, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),

        CASE(add_to_filled(nullptr, 0, -1, 8), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(_add_handle_to_array(t, 0, nullptr, 8), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(add_to_filled(t, -1, -1, 8), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(add_to_filled(t, 100, -1, 8), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(add_to_filled(t, 127, -1, 8), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(add_to_filled(t, 0, -1, -1), 0, kNoLogs),
        CASE(add_to_filled(t, 0, -1, INT32_MIN), 0, kNoLogs),
        CASE(_remove_handle_from_array(t, 0, nullptr, 8), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(remove_from_filled(t, -1, -1, 8), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(remove_from_filled(t, 0, 0, 0), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(remove_from_filled(t, 0, 0, INT32_MIN), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        VOID_CASE(_remove_handle_from_streams(nullptr, 0), kNoLogs),
        VOID_CASE(_remove_handle_from_streams(t, -1), kNoLogs),
        VOID_CASE(_remove_handle_from_streams(t, 127), kNoLogs),
        CASE(_overlay_entry_ok(nullptr, UINT32_MAX), 0, kNoLogs),
        VOID_CASE(_sort_handle_array(nullptr, nullptr), kNoLogs),
        VOID_CASE(_sort_handle_array(t, nullptr), kNoLogs),
        VOID_CASE(([&] {
                      // A mix of slot indexes inside 0 to 99 (99, 0, 55), just past the end (100,
                      // 101), at the far end of int8_t (127, -128) and negative (-2). Sorting
                      // looks entries up in the table by these values, so it must check each one
                      // before using it; the case passes if it returns without a message.
                      int8_t a[8] = {127, -128, 100, 99, -2, 0, 101, 55};
                      _sort_handle_array(t, a);
                  }()),
                  kNoLogs),
        CASE(([&] {
                 int32_t h[8];
                 return overlay_table_get_entries(nullptr, nullptr, nullptr, h, 0, 0, 7);
             }()),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(get_entries(t, nullptr, 16, 0, 7), OVERLAY_ERR_BAD_CHANNEL, kNoLogs),
        CASE(get_entries(t, nullptr, -1, 0, 7), OVERLAY_ERR_BAD_CHANNEL, kNoLogs),
        CASE(([&] {
                 // The reverse of a missing slot array: room for the slots, none for the handles.
                 // Both outputs are required, so the answer is OVERLAY_ERR_INVALID_ARG, although
                 // table and channel are good.
                 std::vector<overlay_table_slot> s(8);
                 return overlay_table_get_entries(t, nullptr, s.data(), nullptr, 0, 0, 7);
             }()),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(get_entries(t, failed_stream, 0, INT32_MIN, UINT32_MAX), 0, kNoLogs),
    });
}

// ---- capabilities -------------------------------------------------------------

TEST_F(Robustness, CapabilityCallsTakeNullRecordsAndPaths) {
    // No table is made first, because these calls work on records and files. Void calls with a
    // null record have to return quietly. In parse_json a missing hwid is reported ahead of a
    // missing path: with all three null the message is about the hwid, and with "ABC" given it is
    // about the file.
    run_cases({
        VOID_CASE(oc_get_overlay_caps(nullptr), kNoLogs),
        VOID_CASE(overlay_get_caps(nullptr), kNoLogs),
        CASE(o_get_overlay_default_caps(nullptr), 0, kNoLogs),
        VOID_CASE(overlay_config_get_parsed_caps(nullptr), kNoLogs),
        CASE(is_file_parsable(nullptr), false, kNoLogs),
        CASE(is_file_parsable(""), false, kNoLogs),
        CASE(([&] {
                 // A real record, so that the missing path is what fails. The next case has it the
                 // other way round: a path that does not exist and no record.
                 overlay_caps c;
                 return parse_json(nullptr, &c, "ABC");
             }()),
             false, (Logs{{E("libzanthe: Failed to parse config file: Invalid json-file\n")}})),
        CASE(parse_json("/nonexistent.json", nullptr, "ABC"), false, kNoLogs),
        CASE(parse_json(nullptr, nullptr, nullptr), false,
             (Logs{{E("libzanthe: No hwid found\n")}})),
        CASE(([&] {
                 // Remains unset because the load fails on the null path; the case must not read
                 // or release it.
                 struct json_t *d;
                 return _load_json_file(nullptr, &d);
             }()),
             false, kNoLogs),
        CASE(_load_json_file("/nonexistent.json", nullptr), false, kNoLogs),
        CASE(([&] {
                 overlay_caps c;
                 return _read_caps_object(nullptr, &c);
             }()),
             false, kNoLogs),
        CASE(_read_caps_object(nullptr, nullptr), false, kNoLogs),
    });
}

// ---- driver layer: channels ------------------------------------------------------

TEST_F(Robustness, ChannelsOutOfRangeHaveNoDescriptor) {
    // The text after the last colon is the system's wording for EBADF. It can be compared in full
    // because an out-of-range channel leads to descriptor -1, and so to the same error each time.
    const std::string no_area =
        "libzanthe: o_get_max_resolution: Could not get area configuration: Bad file "
        "descriptor\n";
    // Runs without a main table, since descriptors belong to the channels and not to the registry.
    // Channels are checked on both sides of their range, including unsigned values such as
    // 0x80000000, which turn negative when read as a signed int.
    run_cases({
        CASE(oc_overlay_init(nullptr), 0, kNoLogs),
        CASE(oc_get_fd(16), -1, kNoLogs),
        CASE(oc_get_fd(-1), -1, kNoLogs),
        CASE(oc_get_fd(INT32_MIN), -1, kNoLogs),
        CASE(oc_get_fd(INT32_MAX), -1, kNoLogs),
        CASE(o_open_fd(-1), -1, kNoLogs),
        CASE(o_open_fd(INT32_MIN), -1, kNoLogs),
        CASE(o_open_fd(16), -1, kNoLogs),
        CASE(o_open_fd(INT32_MAX), -1, kNoLogs),
        CASE(o_close_fd(-1), -1, kNoLogs),
        CASE(([&] {
                 // The sizes start at 7 so that a forgotten output shows. The sum is 0 when the
                 // call returns 0 and has cleared both; left untouched they would make it 0 + 7 +
                 // 7 = 14.
                 uint32_t w = 7, h = 7;
                 return o_get_max_resolution(-1, &w, &h) + w + h;
             }()),
             0, (Logs{{E(no_area)}})),
        CASE(o_get_max_resolution(-1, nullptr, nullptr), 0, (Logs{{E(no_area)}})),
        CASE(([&] {
                 // The same check one layer up, with the first channel number above the range in
                 // place of -1. The starting values of 7 again reveal an output that was not
                 // cleared.
                 uint32_t w = 7, h = 7;
                 return oc_get_max_resolution(16, &w, &h) + w + h;
             }()),
             0, (Logs{{E(no_area)}})),
        CASE(oc_get_max_resolution(UINT32_MAX, nullptr, nullptr), 0, (Logs{{E(no_area)}})),
        CASE(([&] {
                 // The public call returns nothing, so the two outputs alone are summed and have
                 // to be zero after the failure.
                 uint32_t w = 7, h = 7;
                 overlay_get_max_resolution(16, &w, &h);
                 return w + h;
             }()),
             0, (Logs{{E(no_area)}})),
        VOID_CASE(([&] {
                      // One pointer is good and one is null, which shows that both are needed: the
                      // refusal and its message must come even though the height could be stored.
                      uint32_t h;
                      overlay_get_max_resolution(0, nullptr, &h);
                  }()),
                  (Logs{{E("libzanthe: Must provide valid pointers as input\n")}})),
        CASE(overlay_get_channel_fd(16), -1, kNoLogs),
        CASE(overlay_get_channel_fd(UINT32_MAX), -1, kNoLogs),
        CASE(overlay_get_channel_fd(0x80000000u), -1, kNoLogs),
        CASE(std::strlen(o_get_supported_gl_versions()), 0, kNoLogs),
        CASE(std::strlen(oc_get_supported_gl_versions()), 0, kNoLogs),
        CASE(std::strlen(overlay_get_supported_gl_versions()), 0, kNoLogs),
        VOID_CASE(oc_print_overlay(nullptr), kNoLogs),
        VOID_CASE(oc_print_overlay_color(UINT32_MAX), kNoLogs),
        CASE(oc_force_refresh_overlays_for_channel(16), -1, kNoLogs),
        CASE(oc_force_refresh_overlays_for_channel(UINT32_MAX), -1, kNoLogs),
        CASE(o_force_refresh_overlays(-1), 0, kNoLogs),
    });
}

// ---- driver layer: kernel overlays, buffers, placement ----------------------------

overlay_entry entry_with(uint32_t type, int32_t kernel_id, uint32_t channel) {
    // Builds an entry around the valid raw description, so the type, the kernel id and the channel
    // are the parts that can be wrong. The entry is not registered in the table; the driver layer
    // takes entries directly.
    overlay_entry entry{};
    entry.type = type;
    entry.kernel_id = kernel_id;
    entry.channel = channel;
    entry.desc = raw_desc();
    return entry;
}

TEST_F(Robustness, DriverLayerRefusesBadEntriesIdsAndDescriptors) {
    make_table();
    // A working descriptor for the cases in which an entry, an id or a pointer is at fault. The
    // cases about the descriptor itself pass -1 along with otherwise plausible values, so that the
    // driver request is what fails.
    const int fd = this->fd;
    const overlay_entry bad_type = entry_with(7, 0, 0);
    const overlay_entry no_type = entry_with(0, 0, 0);
    const overlay_entry raw = entry_with(OVERLAY_TYPE_RAW, 0, 0);
    // Equal to the good raw entry but for the format. UINT32_MAX is printed as -1 in the message
    // expected below, because the format is shown there as a signed number.
    overlay_entry bad_format = raw;
    bad_format.desc.format = UINT32_MAX;
    // 100 is refused as a kernel id by the driver layer, whereas 0 gets past that check:
    // submitting to id 0 with an absurd buffer index fails later, with a message about the
    // subbuffer.
    const overlay_entry far_id = entry_with(OVERLAY_TYPE_RAW, 100, 0);
    // The id is signed in the entry and unsigned in the driver calls, so -1 turns up in the
    // expected messages as 4294967295.
    const overlay_entry negative_id = entry_with(OVERLAY_TYPE_RAW, -1, 0);
    // Here the kernel id is plausible and the channel is not, so these calls fail for want of a
    // descriptor. Their messages hold system text and are left unchecked.
    const overlay_entry off_channel = entry_with(OVERLAY_TYPE_RAW, 1, 16);
    const overlay_entry last_channel = entry_with(OVERLAY_TYPE_RAW, 1, UINT32_MAX);
    overlay_position nan_position{};
    // A comparison with NaN is false both ways, so a plain test against a lower and an upper limit
    // can let it through; such a position must be refused explicitly.
    nan_position.x = std::nanf("");
    overlay_position infinite{};
    infinite.y = INFINITY;
    overlay_position far{};
    // Finite, unlike the two before it, but far beyond the 16-bit coordinates the calculation
    // delivers. Converting it unchecked would be undefined in C++, so it has to be refused as
    // well.
    far.x = 1e30f;
    far.anchor_x = 1;
    const overlay_position origin{};
    const std::string bad_fd = "Bad file descriptor";
    run_cases({
        CASE(calculate_overlay_position(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(calculate_overlay_position(&nan_position, 1, 1, nullptr, nullptr, nullptr, nullptr),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(calculate_overlay_position(&infinite, 1, 1, nullptr, nullptr, nullptr, nullptr),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(calculate_overlay_position(&far, 1, 1, nullptr, nullptr, nullptr, nullptr),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(([&] {
                 // The coordinates come out as 16-bit values. With a position of zero even the
                 // extreme sizes INT32_MIN and INT32_MAX are accepted, so the sizes alone are no
                 // reason to refuse.
                 uint16_t x, y, ax, ay;
                 return calculate_overlay_position(&origin, INT32_MIN, INT32_MAX, &x, &y, &ax, &ay);
             }()),
             0, kNoLogs),
        CASE(oc_overlay_create(nullptr, fd), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(create_driver_overlay(bad_type, fd), -1,
             (Logs{{E("libzanthe: Invalid overlay format supplied\n")}})),
        CASE(create_driver_overlay(no_type, fd), -1,
             (Logs{{E("libzanthe: Invalid overlay format supplied\n")}})),
        CASE(create_driver_overlay(raw, -1), -1,
             (Logs{{E("libzanthe: No camera device to create the overlay on\n")}})),
        CASE(o_create_overlay(fd, nullptr, nullptr, nullptr, nullptr, nullptr),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(([&] {
                 // A fresh copy, because the captured entry is const and o_create_overlay takes
                 // one it can write to. The four null arguments after it are not what is refused:
                 // the expected message names the format.
                 overlay_entry e = bad_format;
                 return o_create_overlay(fd, &e, nullptr, nullptr, nullptr, nullptr);
             }()),
             OVERLAY_ERR_INVALID_ARG,
             (Logs{{E("libzanthe: Overlay format not supported / implemented - -1\n")}})),
        CASE(oc_overlay_destroy(nullptr, fd), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(o_destroy_overlay(-1, 1), -1,
             (Logs{{E("libzanthe: Internal error when removing overlay: " + bad_fd + "\n")}})),
        CASE(o_destroy_overlay(fd, UINT32_MAX), -1, kAnyLogs),
        CASE(o_get_overlay_by_tag(-1, UINT32_MAX), -1, kNoLogs),
        CASE(([&] {
                 // Adds the fields so that one number covers them: a null entry must give a record
                 // of zeros, and a single field left over would make the sum non-zero.
                 overlay_drm_info i = oc_overlay_to_drm_info(nullptr);
                 return i.width + i.height + i.pitch + i.fourcc + i.modifier;
             }()),
             0, kNoLogs),
        CASE(([&] {
                 overlay_entry e = bad_format;
                 // The pitch would normally follow from the width. With an unknown format it has
                 // to come out as 0 even for the largest width, and so does the fourcc.
                 e.buffer_width = UINT32_MAX;
                 overlay_drm_info i = oc_overlay_to_drm_info(&e);
                 return i.pitch + i.fourcc;
             }()),
             0, kNoLogs),
        VOID_CASE(([&] {
                      // A good record with no entry. The case after it has the entry and no
                      // record, so each pointer is tested while the other is valid.
                      overlay_drm_info i{};
                      o_platform_adjust_ovl_drm_info(nullptr, &i);
                  }()),
                  kNoLogs),
        VOID_CASE(o_platform_adjust_ovl_drm_info(&raw, nullptr), kNoLogs),

        CASE(get_overlay_buffer(fd, 100, 0, 0, nullptr, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 100\n")}})),
        CASE(get_overlay_buffer(fd, UINT32_MAX, 3, 1, nullptr, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 4294967295\n")}})),
        CASE(
            get_overlay_buffer(-1, 1, 0, 0, nullptr, nullptr), -1,
            (Logs{{E("libzanthe: Internal error when getting overlay buffer: " + bad_fd + "\n")}})),
        CASE(o_get_overlay_buffer_timestamp(fd, 100, 1, nullptr, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 100\n")}})),
        CASE(o_get_overlay_buffer(-1, 0, 1, nullptr), -1, kAnyLogs),
        CASE(o_get_overlay_buffer_internal(fd, 100, 0, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 100\n"),
                    E("libzanthe: Could not mmap overlay buffer\n")}})),
        CASE(o_get_overlay_buffer_internal(-1, 1, UINT32_MAX, nullptr), -1, kAnyLogs),
        CASE(submit_overlay_buffer(fd, 100, 0, 0, 0, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 100\n")}})),
        CASE(submit_overlay_buffer(fd, 0, UINT32_MAX, 1, 1, nullptr), -1,
             (Logs{{E("libzanthe: Failed to find subbuffer info for overlay 0\n")}})),
        CASE(o_submit_overlay_buffer_timestamp(fd, nullptr, 0, 0, 0, nullptr), -1, kNoLogs),
        CASE(o_submit_overlay_buffer(fd, nullptr, 0, 0, 0), -1, kNoLogs),
        CASE(o_submit_overlay_buffer_internal(fd, nullptr, 0, nullptr), -1, kNoLogs),
        CASE(o_submit_overlay_buffer_internal(fd, &negative_id, 0, MAP_FAILED), -1,
             (Logs{{E("libzanthe: Invalid kernel id 4294967295\n")}})),
        CASE(oc_get_overlay_buffer(nullptr, 1, nullptr, nullptr), -1, kNoLogs),
        CASE(oc_get_overlay_buffer(&far_id, 0, nullptr, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 100\n")}})),
        CASE(oc_get_overlay_buffer(&off_channel, 0, nullptr, nullptr), -1, kAnyLogs),
        CASE(oc_get_overlay_buffer(&last_channel, 0, nullptr, nullptr), -1, kAnyLogs),
        CASE(oc_submit_overlay_buffer(nullptr, 0, 0, 0, nullptr), -1, kNoLogs),
        CASE(oc_submit_overlay_buffer(&negative_id, 0, 0, 0, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 4294967295\n")}})),
        CASE(oc_get_overlay_buffer_internal(nullptr, nullptr, fd), -1, kNoLogs),
        CASE(oc_get_overlay_buffer_internal(&off_channel, nullptr, -1), -1, kAnyLogs),
        CASE(oc_submit_overlay_buffer_internal(nullptr, nullptr, 0, 0, fd), -1, kNoLogs),

        CASE(o_set_overlay_position(fd, 1, nullptr, 0, 0), OVERLAY_ERR_INVALID_ARG,
             (Logs{{E("libzanthe: Failed to calculate overlay position.\n")}})),
        CASE(o_set_overlay_position(-1, 1, &origin, INT32_MIN, INT32_MIN), -1, kAnyLogs),
        CASE(oc_set_overlay_position(nullptr, fd), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(oc_set_overlay_position(&off_channel, -1), -1, kAnyLogs),
        CASE(o_set_overlay_position_ts(-1, UINT32_MAX, nullptr, 0, 0, 0, 0),
             OVERLAY_ERR_NOT_SUPPORTED,
             (Logs{{W("libzanthe: o_set_overlay_position_ts: not supported for Korrin 8\n")}})),
        CASE(oc_set_overlay_position_ts(nullptr, fd, 1, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(o_add_source_overlay(-1, 1), -1,
             (Logs{{E("libzanthe: Internal error when setting visibility in add_source: " + bad_fd +
                      "\n")}})),
        CASE(o_remove_source_overlay(-1, UINT32_MAX), -1,
             (Logs{{E("libzanthe: Internal error when setting visibility in remove_source: " +
                      bad_fd + "\n")}})),
        CASE(oc_add_source_overlay(nullptr), -1, kNoLogs),
        CASE(oc_remove_source_overlay(nullptr), -1, kNoLogs),
        CASE(oc_add_source_overlay(&off_channel), -1, kAnyLogs),
        CASE(oc_remove_source_overlay(&last_channel), -1, kAnyLogs),
        CASE(([&] {
                 // Besides the -1, the simulator's count of add requests must not move: three ids
                 // are announced and no array is given, so the refusal has to come before the
                 // driver is asked. The two conditions are joined into the single result 1.
                 const uint32_t before = camsim_log_count_code(CAMSIM_REQ_MAP_ADD);
                 return o_encode_set_visible_map(fd, 0, nullptr, 3) == -1 &&
                        camsim_log_count_code(CAMSIM_REQ_MAP_ADD) == before;
             }()),
             1, kNoLogs),
        CASE(([&] {
                 // The counterpart for removing, with the largest possible count. With a count of
                 // 0, by contrast, a null array is fine, as the next case shows: there is nothing
                 // to read, and the call returns 0.
                 const uint32_t before = camsim_log_count_code(CAMSIM_REQ_MAP_REMOVE);
                 return o_encode_rm_visible_map(fd, 0, nullptr, UINT32_MAX) == -1 &&
                        camsim_log_count_code(CAMSIM_REQ_MAP_REMOVE) == before;
             }()),
             1, kNoLogs),
        CASE(o_encode_set_visible_map(fd, UINT32_MAX, nullptr, 0), 0, kNoLogs),
        CASE(([&] {
                 // Room for eight ids against a count of UINT32_MAX. A copy that followed the
                 // count would leave the array at once, so the call has to limit it; what fails in
                 // the end is the descriptor -1.
                 uint32_t ids[8] = {};
                 return o_encode_set_visible_map(-1, 0, ids, UINT32_MAX);
             }()),
             -1,
             (Logs{{E("libzanthe: Internal error when setting overlays in visible map: " + bad_fd +
                      "\n")}})),
        CASE(([&] {
                 // A count chosen for its size in bytes: 0x40000001 ids of four bytes are
                 // 0x100000004 bytes, which is 4 when cut to 32 bits. A limit checked on the
                 // product could pass it, a limit checked on the count cannot.
                 uint32_t ids[8] = {};
                 return o_encode_rm_visible_map(-1, UINT32_MAX, ids, 0x40000001u);
             }()),
             -1,
             (Logs{{E("libzanthe: Internal error when removing overlays from visible map: " +
                      bad_fd + "\n")}})),
        CASE(o_encode_get_version(nullptr), 0, kNoLogs),
        VOID_CASE(o_encode_set_version(nullptr, 1), kNoLogs),
        CASE(o_encode_set_overlay_id(nullptr, 8, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(o_encode_set_overlay_id(nullptr, INT32_MAX, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(o_encode_set_overlay_id(nullptr, -1, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(o_encode_set_overlay_id(nullptr, INT32_MIN, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(o_encode_get_overlay_id(nullptr, -1), -1, kNoLogs),
        CASE(o_encode_get_overlay_id(nullptr, INT32_MAX), -1, kNoLogs),
    });
}

// ---- palette ------------------------------------------------------------------------

TEST_F(Robustness, PaletteRefusesIndexesAndMissingArrays) {
    make_table();
    const int fd = this->fd;
    // An index far past the 16 palette places. Setting a palette with this entry expects 0 and no
    // message even on descriptor -1, whereas setting colour 0 on -1 fails with a message: the bad
    // entry is passed over before the driver is reached.
    overlay_palette_entry far_index{};
    far_index.index = UINT32_MAX;
    // Error values differ within the palette calls: an index lookup gives -1, a colour lookup
    // gives 0xffffffff as an unsigned number. A null array is refused when the count is not 0 and
    // accepted when it is 0.
    run_cases({
        CASE(palette_get_color_index(7), -1, (Logs{{E("libzanthe: Not a valid overlay color\n")}})),
        CASE(palette_get_color_index(UINT32_MAX), -1,
             (Logs{{E("libzanthe: Not a valid overlay color\n")}})),
        CASE(palette_get_color(-1), 0xffffffffu, (Logs{{E("libzanthe: Not a valid index\n")}})),
        CASE(palette_get_color(16), 0xffffffffu, (Logs{{E("libzanthe: Not a valid index\n")}})),
        CASE(palette_get_color(INT32_MIN), 0xffffffffu,
             (Logs{{E("libzanthe: Not a valid index\n")}})),
        CASE(palette_get_default_argb(nullptr, nullptr), 16, kNoLogs),
        VOID_CASE(argb2aycbcr_palette(nullptr, UINT32_MAX), kNoLogs),
        CASE(palette_set_color_argb(fd, 0, 16, 0), -1,
             (Logs{{E("libzanthe: Invalid index when setting palette, must be < 16. Was 16.\n")}})),
        CASE(
            palette_set_color_argb(fd, 0, 255, UINT32_MAX), -1,
            (Logs{{E("libzanthe: Invalid index when setting palette, must be < 16. Was 255.\n")}})),
        CASE(palette_set_color_argb(-1, 0, 0, 0), -1,
             (Logs{{E("libzanthe: Could not set palette color at index 0, bank 1.\n")}})),
        CASE(o_set_overlay_palette(fd, nullptr, 5), -1, kNoLogs),
        CASE(o_set_overlay_palette(fd, nullptr, 0), 0, kNoLogs),
        CASE(o_set_overlay_palette(-1, &far_index, 1), 0, kNoLogs),
        CASE(oc_set_overlay_palette(fd, nullptr, UINT32_MAX), -1, kNoLogs),
        CASE(overlay_palette_set_color(fd, nullptr, 1), -1, kNoLogs),
        CASE(([&] {
                 // The count has a place and the entries have none; the following case swaps the
                 // two. Both outputs are needed, so either gap gives -1.
                 uint32_t c;
                 return overlay_palette_get_default(nullptr, &c);
             }()),
             -1, kNoLogs),
        CASE(([&] {
                 overlay_palette_entry *e = nullptr;
                 return overlay_palette_get_default(&e, nullptr);
             }()),
             -1, kNoLogs),
    });
}

// ---- public API ----------------------------------------------------------------------

TEST_F(Robustness, PublicCallsRefuseBadHandlesChannelsAndPointers) {
    make_table();
    const int raw = this->raw;
    const int canvas = this->canvas;
    const overlay_desc desc = raw_desc();
    overlay_desc bad_format = desc;
    bad_format.format = 99;
    // Width, height and buffer count at their maximum, so a size computed in 32 bits would wrap
    // round to something small and look acceptable. Both creating and updating must fail, and with
    // plain -1.
    overlay_desc huge = desc;
    huge.width = UINT32_MAX;
    huge.height = UINT32_MAX;
    huge.buffer_count = UINT32_MAX;
    // The opposite end: zero in the same three fields. It is used for creation and must fail there
    // too.
    overlay_desc empty = desc;
    empty.width = 0;
    empty.height = 0;
    empty.buffer_count = 0;
    // A single coordinate of -1 in an otherwise good description. Creating and updating both give
    // OVERLAY_ERR_INVALID_ARG for it.
    overlay_desc misplaced = desc;
    misplaced.position.x = -1;
    overlay_desc far_stream_desc = desc;
    // Registering an overlay for a stream that has no table is allowed, even with the id
    // INT32_MIN. The absence shows later: making this overlay visible expects
    // OVERLAY_ERR_NO_STREAM. Its description is a copy of its own because overlay_create writes to
    // it.
    const int far_stream = overlay_create(&far_stream_desc, 0, INT32_MIN, 0);
    ASSERT_GT(far_stream, 0);
    zt::log_clear();
    // The two neighbours of the range 1 to 100 and the extremes of the type. An index computed as
    // handle - 1 would overflow for INT32_MIN, so the range has to be checked first.
    const std::vector<int32_t> bad_handles = {0, -1, 101, INT32_MAX, INT32_MIN};
    std::vector<Case> cases = {
        CASE(overlay_create(nullptr, 0, -1, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(create_raw(desc, 16, -1, 0), OVERLAY_ERR_BAD_CHANNEL, kNoLogs),
        CASE(create_raw(desc, UINT32_MAX, -1, 1), OVERLAY_ERR_BAD_CHANNEL, kNoLogs),
        CASE(create_raw(bad_format, 0, -1, 0), OVERLAY_ERR_INVALID_ARG,
             (Logs{{E("libzanthe: Overlay format not supported / implemented - 99\n")}})),
        CASE(create_raw(desc, 0, INT32_MIN, 0), kHandle, kNoLogs),
        CASE(create_raw(huge, 0, -1, 0), -1, kAnyLogs),
        CASE(create_raw(empty, 0, -1, 0), -1, kAnyLogs),
        CASE(create_raw(misplaced, 0, -1, 0), OVERLAY_ERR_INVALID_ARG,
             (Logs{{E("libzanthe: Failed to calculate overlay position -2\n")}})),
        CASE(update_raw(raw, huge), -1, kAnyLogs),
        CASE(update_raw(raw, misplaced), OVERLAY_ERR_INVALID_ARG, kAnyLogs),
        CASE(overlay_set_visibility(far_stream, 1, 0), OVERLAY_ERR_NO_STREAM, kNoLogs),
        CASE(overlay_update(raw, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_get_drm_info(raw, nullptr), -1, kNoLogs),
        CASE(overlay_clear_stream(UINT32_MAX, INT32_MIN), OVERLAY_ERR_NO_STREAM, kNoLogs),
        CASE(_need_to_re_allocate(nullptr, &desc), 0, kNoLogs),
        CASE(_need_to_re_allocate(&desc, nullptr), 0, kNoLogs),
        CASE(overlay_get_buffer_handle(raw, nullptr, 1, nullptr), -1, kNoLogs),
        CASE(overlay_submit_buffer(raw, 0x7fffffff, 0, 0), -1, kAnyLogs),
        CASE(overlay_get_buffer_test(canvas, nullptr), -1, kAnyLogs),
    };
    for (const int32_t h : bad_handles) {
        // The macro stores the words of the call, in which the handle appears as `h` each time.
        // Without this suffix the five rounds would report under the same name.
        const std::string at = " at handle " + std::to_string(h);
        // Takes the case by value so that its name can be extended before it is moved into the
        // list.
        auto add = [&](Case c) {
            c.name += at;
            cases.push_back(std::move(c));
        };
        // Calls that act on an overlay answer a bad handle with OVERLAY_ERR_BAD_HANDLE. The buffer
        // calls and overlay_get_drm_info in this loop answer with plain -1, so the two groups must
        // not be given one common code.
        add(CASE(update_raw(h, desc), OVERLAY_ERR_BAD_HANDLE, kNoLogs));
        add(CASE(overlay_set_visibility(h, 1, 0), OVERLAY_ERR_BAD_HANDLE, kNoLogs));
        // Extreme values in the other arguments as well, yet the same code as in the case before:
        // the handle is what decides.
        add(CASE(overlay_set_visibility(h, INT32_MIN, UINT32_MAX), OVERLAY_ERR_BAD_HANDLE,
                 kNoLogs));
        add(CASE(overlay_destroy(h), OVERLAY_ERR_BAD_HANDLE, kNoLogs));
        add(CASE(([&] {
                     overlay_drm_info i;
                     return overlay_get_drm_info(h, &i);
                 }()),
                 -1, kNoLogs));
        add(CASE(([&] {
                     // All output places are supplied, so the handle is the one thing wrong. The
                     // next case drops the buffer place as well and expects the same -1.
                     uint32_t b, f;
                     uint64_t ts[2];
                     return overlay_get_buffer_handle_timestamp(h, &b, 1, &f, ts);
                 }()),
                 -1, kNoLogs));
        add(CASE(overlay_get_buffer_handle(h, nullptr, 0, nullptr), -1, kNoLogs));
        add(CASE(overlay_submit_buffer_timestamp(h, 0, 0, 1, nullptr), -1, kNoLogs));
        add(CASE(overlay_submit_buffer(h, UINT32_MAX, UINT32_MAX, 0xFF), -1, kNoLogs));
        add(CASE(overlay_get_buffer_test(h, nullptr), -1, kNoLogs));
    }
    run_cases(cases);
}

// ---- text helpers and text overlays ------------------------------------------------------

TEST_F(Robustness, TextCallsRefuseBadSizesHandlesAndUnterminatedTexts) {
    make_table();
    // The text made by make_table, so that the update cases have a real overlay to work on and can
    // fail for their descriptions alone.
    const int text = this->text;
    const overlay_text_desc good = text_desc();
    // Text without a terminator is accepted for text overlays: creating gives a handle and
    // updating in place gives 0. Image paths and composed items are stricter and refuse it with
    // OVERLAY_ERR_INVALID_ARG.
    overlay_text_desc full = text_desc();
    fill_unterminated(full.text);
    // Three colour values outside the palette. The result depends on on_source: with 1 the
    // creation fails, with 0 the text is registered and a handle returned.
    overlay_text_desc bad_colours = text_desc();
    bad_colours.colors[0] = 7;
    bad_colours.colors[1] = UINT32_MAX;
    bad_colours.colors[2] = 0x80000000u;
    // Wider than the driver's 16-bit sizes can say.
    overlay_text_desc wide = text_desc("", 200);
    // One byte less than the field, so the zero left by text_desc remains as terminator. The text
    // is thus valid and its size of 200 is accepted; the failure comes later, when the shape is
    // made.
    std::memset(wide.text, 'W', OVERLAY_TEXT_SIZE - 1);
    // The three entries share the composed type and differ in what is wrong: a negative kernel id,
    // a plausible id on a channel that does not exist, and an id of 100 that the driver layer
    // refuses. Each stops the drawing at a different step and so has messages of its own.
    overlay_entry no_kernel{};
    no_kernel.type = OVERLAY_TYPE_COMPOSED;
    no_kernel.kernel_id = -5;
    overlay_entry off_channel = no_kernel;
    off_channel.kernel_id = 1;
    off_channel.channel = UINT32_MAX;
    overlay_entry far_id = no_kernel;
    far_id.kernel_id = 100;
    // A stream of the largest size, passed along with the bad entries. The entry with id 100 goes
    // without any stream context, and that is not what its messages complain about.
    overlay_stream_context stream{};
    stream.width = UINT32_MAX;
    stream.height = UINT32_MAX;
    const std::string no_format = "libzanthe: Format not supported by glyphcast: -1\n";
    // 15 and 201 are close outside the accepted sizes, while 200 is used above for the wide text
    // and gets past this check. The remaining values are zero, negative or at the ends of the
    // type.
    const std::vector<int32_t> bad_sizes = {0, -1, 15, 201, INT32_MAX, INT32_MIN};
    std::vector<Case> cases = {
        CASE(oc_convert_to_glyphcast_format(UINT32_MAX), 3, kNoLogs),
        CASE(oc_convert_to_glyphcast_color(nullptr, UINT32_MAX), 0, (Logs{{E(no_format)}})),
        CASE(oc_render_text(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1,
             (Logs{{E("libzanthe: Failed to render overlay\n")}})),
        CASE(oc_render_text(nullptr, &good, nullptr, nullptr, nullptr, nullptr), -1,
             (Logs{{E(no_format), E(no_format), E(no_format),
                    E("libzanthe: Failed to render overlay\n")}})),
        CASE(oc_convert_to_glyphcast_composed_text(nullptr, nullptr, nullptr, nullptr), 0, kNoLogs),
        CASE(([&] {
                 // With room for the elements and nothing to put in them the call returns 1, while
                 // without the array it returns 0.
                 glyphcast_element e[MAX_NBR_COMPOSED_OVERLAYS];
                 return oc_convert_to_glyphcast_composed_text(e, nullptr, nullptr, nullptr);
             }()),
             1, kNoLogs),
        CASE(oc_render_composed_text(nullptr, nullptr), -1, kNoLogs),
        CASE(oc_render_composed_text(&no_kernel, &stream), -1,
             (Logs{{E("libzanthe: oc_render_composed_text: Invalid kernel id\n")}})),
        CASE(oc_render_composed_text(&off_channel, &stream), -1, kAnyLogs),
        CASE(oc_render_composed_text(&far_id, nullptr), -1,
             (Logs{{E("libzanthe: Invalid format for composed overlay, must be argb32\n"),
                    E("libzanthe: Invalid kernel id 100\n"),
                    E("libzanthe: Could not mmap overlay buffer\n"),
                    E("libzanthe: Could not get overlay buffer\n")}})),

        CASE(overlay_text_create(nullptr, 0, -1, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(create_text(good, 16, -1, 0), OVERLAY_ERR_BAD_CHANNEL,
             (Logs{{E("libzanthe: Overlay was not added to table\n")}})),
        CASE(create_text(good, UINT32_MAX, INT32_MIN, 1), -1, kAnyLogs),
        CASE(create_text(full, 0, INT32_MAX, 0), kHandle, kNoLogs),
        CASE(create_text(bad_colours, 0, -1, 1), -1, kAnyLogs),
        CASE(create_text(bad_colours, 0, -1, 0), kHandle, kNoLogs),
        CASE(create_text(wide, 0, -1, 1), -1, (Logs{{E("libzanthe: Failed to create shape\n")}})),
        CASE(update_text(text, wide, 0), -1, (Logs{{E("libzanthe: Failed to create shape\n")}})),
        CASE(overlay_text_update(text, nullptr, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(update_text(text, full, 1), 0, kNoLogs),
        CASE(([&] {
                 // An index the caller controls, set to its largest value inside an otherwise good
                 // text. The update in place must still succeed with 0, so the value cannot be
                 // used unchecked.
                 overlay_text_desc t = good;
                 t.desc.position_history_index = UINT32_MAX;
                 return overlay_text_update(text, &t, 1);
             }()),
             0, kNoLogs),
        CASE(overlay_text_destroy(0), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(overlay_text_destroy(INT32_MIN), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        VOID_CASE(_expand_text(nullptr, "text"), kNoLogs),
        CASE(([&] {
                 // Starts as "x" so that the effect is visible: after a null source the
                 // destination has to be an empty string, not its old contents.
                 char d[OVERLAY_TEXT_SIZE] = "x";
                 _expand_text(d, nullptr);
                 return std::strlen(d);
             }()),
             0, kNoLogs),
        CASE(([&] {
                 // Left unset, so a terminator found in it was written by the call. strnlen stops
                 // at the size of the buffer, which keeps the check itself within bounds; a result
                 // below the size proves that the zero is there although the source has none.
                 char d[OVERLAY_TEXT_SIZE];
                 _expand_text(d, full.text);
                 return strnlen(d, sizeof d) < sizeof d;
             }()),
             1, kNoLogs),
    };
    // Creating and updating share the same limits, so both are tried with each size. No message is
    // expected, unlike the composed calls, which log the size they refuse.
    for (const int32_t size : bad_sizes) {
        const std::string at = " with font size " + std::to_string(size);
        Case create = CASE(create_text(with_font_size(good, size), 0, -1, 0),
                           OVERLAY_ERR_INVALID_ARG, kNoLogs);
        Case update = CASE(update_text(text, with_font_size(good, size), 0),
                           OVERLAY_ERR_INVALID_ARG, kNoLogs);
        create.name += at;
        update.name += at;
        cases.push_back(create);
        cases.push_back(update);
    }
    for (const int32_t h : {0, -1, 101, INT32_MAX}) {
        // The description is good here, which leaves the handle as the reason for the refusal.
        Case update = CASE(update_text(h, good, 0), OVERLAY_ERR_BAD_HANDLE, kNoLogs);
        update.name += " at handle " + std::to_string(h);
        cases.push_back(update);
    }
    run_cases(cases);
}

// ---- images ---------------------------------------------------------------------------------

TEST_F(Robustness, ImageCallsRefuseNullAndUnterminatedPaths) {
    make_table();
    const int raw = this->raw;
    // The path is well formed but names no file. It serves for the cases about channel and handle;
    // with a bad handle the update reports OVERLAY_ERR_BAD_HANDLE and not the missing file.
    const overlay_image_desc missing = image_desc("/nonexistent.ovl");
    overlay_image_desc full = missing;
    fill_unterminated(full.path);
    // The loaders read the path from an entry, not from a description, so the field inside the
    // entry is filled too. With it they must refuse before opening anything, even though the
    // descriptor and the outputs are useless as well.
    overlay_entry unterminated{};
    fill_unterminated(unterminated.payload.image.path);
    overlay_entry empty_path{};
    // "(null)" is what the C library prints for a null string. The message appears once when the
    // dimensions are asked for directly and twice through overlay_get_scalable_image_dimension.
    const std::string unreadable = "libzanthe: Could not read from file (null)\n";
    // Where a case compares with 0 inside the call, it expects the truth value 1: a negative
    // result is required, its exact code is left open. The other cases fix the code.
    run_cases({
        CASE(ovl_valid_header(nullptr), false, kNoLogs),
        CASE(ovl_header_version(nullptr), 255, kNoLogs),
        CASE(ovl_get_alpha(nullptr), 0, kNoLogs),
        CASE(ovl_is_scalable(nullptr), 0, kNoLogs),
        CASE(overlay_is_scalable_image(nullptr), 0, kNoLogs),
        CASE(ovl_get_dimensions(nullptr, nullptr, nullptr) < 0, 1, kNoLogs),
        CASE(([&] {
                 // Real output places this time, whereas the case before gave none; the null path
                 // must fail either way.
                 uint32_t w, h;
                 return ovl_get_dimensions(nullptr, &w, &h) < 0;
             }()),
             1, kNoLogs),
        CASE(ovl_get_scalable_dimensions(nullptr, nullptr, nullptr), -1, (Logs{{E(unreadable)}})),
        CASE(ovl_get_scaled_dimensions(nullptr, UINT32_MAX, 0, UINT32_MAX, 0, nullptr, nullptr) < 0,
             1, kNoLogs),
        CASE(ovl_load_image(-1, nullptr, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(ovl_load_image(-1, &unterminated, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(ovl_load_image(-1, &empty_path, nullptr) < 0, 1, kNoLogs),
        CASE(ovl_load_and_scale_image(-1, nullptr, 0, 0, 0, 0, nullptr), OVERLAY_ERR_INVALID_ARG,
             kNoLogs),
        CASE(ovl_load_and_scale_image(-1, &unterminated, UINT32_MAX, UINT32_MAX, UINT32_MAX,
                                      UINT32_MAX, nullptr),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_get_scalable_image_dimension(nullptr, nullptr, nullptr), -1,
             (Logs{{E(unreadable), E(unreadable)}})),
        CASE(overlay_image_create(nullptr, 0, -1, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(create_image(full, 0, -1, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(create_image(missing, 16, -1, 0) < 0, 1, kNoLogs),
        CASE(overlay_image_update(raw, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(update_image(raw, full), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(update_image(0, missing), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(update_image(INT32_MIN, missing), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(overlay_image_destroy(-1), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(overlay_image_destroy(101), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
    });
}

// ---- composed canvases ----------------------------------------------------------------------

TEST_F(Robustness, CanvasCallsRefuseBadIdsHandlesAndItems) {
    make_table();
    // A valid handle of the wrong kind. The canvas calls have to check the type of the overlay and
    // not just the range: they answer with OVERLAY_ERR_BAD_HANDLE, and the count of items is 0.
    const int raw = this->raw;
    const int canvas = this->canvas;
    const overlay_composed_text one = item();
    overlay_composed_text full = item();
    // Refused by both adding and updating. The item has a good size, so the missing terminator is
    // the sole reason.
    fill_unterminated(full.text);
    // Shared by the removing and updating calls, which log this warning when the handle is out of
    // range or does not belong to a canvas. Adding an item and changing its visibility refuse the
    // same handles in silence.
    const std::string no_peek = "libzanthe: Unable to peek table\n";
    std::vector<Case> cases = {
        CASE(overlay_composed_canvas_create(16, -1, false, 8, 8), OVERLAY_ERR_BAD_CHANNEL,
             (Logs{{E("libzanthe: Failed to add overlay to table\n")}})),
        CASE(overlay_composed_canvas_create(UINT32_MAX, INT32_MIN, false, 0, 0),
             OVERLAY_ERR_BAD_CHANNEL, (Logs{{E("libzanthe: Failed to add overlay to table\n")}})),
        CASE(overlay_composed_canvas_create(0, -1, true, 8, 8), OVERLAY_ERR_NOT_SUPPORTED,
             (Logs{{E("libzanthe: Composed source overlays are not implemented\n")}})),
        CASE(overlay_composed_canvas_create(0, INT32_MAX, false, UINT32_MAX, UINT32_MAX), kHandle,
             kNoLogs),
        CASE(overlay_composed_canvas_destroy(0), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(overlay_composed_add_text(canvas, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_composed_add_text(canvas, &full), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_composed_add_text(raw, &one), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(overlay_composed_update_text(canvas, 1, nullptr), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_composed_update_text(canvas, 1, &full), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_composed_update_text(canvas, 1, &one), -1,
             (Logs{{E("libzanthe: Failed to update, overlay does not exist\n")}})),
        CASE(overlay_composed_update_text(raw, 1, &one), OVERLAY_ERR_BAD_HANDLE,
             (Logs{{W(no_peek)}})),
        CASE(overlay_composed_remove_text(raw, 1), OVERLAY_ERR_BAD_HANDLE, (Logs{{W(no_peek)}})),
        CASE(overlay_composed_set_overlay_visibility(raw, 32, true), OVERLAY_ERR_BAD_HANDLE,
             kNoLogs),
        CASE(overlay_composed_get_nbr_overlays(raw), 0, kNoLogs),
        VOID_CASE(overlay_composed_set_canvas_size(nullptr, nullptr), kNoLogs),
        VOID_CASE(([&] {
                      // A zeroed entry and no items. The case before passes no entry either; in
                      // both the call has to return without a message.
                      overlay_entry e{};
                      overlay_composed_set_canvas_size(nullptr, &e);
                  }()),
                  kNoLogs),
    };
    // The refused size is part of the message, so the expected line is built anew for each one.
    for (const int32_t size : {0, -1, 15, 201, INT32_MIN, INT32_MAX}) {
        const std::string message = "libzanthe: Invalid font size: " + std::to_string(size) + "\n";
        Case add = CASE(add_item(canvas, with_font_size(one, size)), OVERLAY_ERR_INVALID_ARG,
                        (Logs{{E(message)}}));
        // The canvas holds no item 1, and with a good size this update would fail with -1 and
        // "overlay does not exist". Here OVERLAY_ERR_INVALID_ARG is expected, so the size is
        // checked before the item is looked up.
        Case update = CASE(update_item(canvas, 1, with_font_size(one, size)),
                           OVERLAY_ERR_INVALID_ARG, (Logs{{E(message)}}));
        add.name += " with font size " + std::to_string(size);
        update.name += " with font size " + std::to_string(size);
        cases.push_back(add);
        cases.push_back(update);
    }
    // Ids that no item can have give -1 and no message. That differs from id 1 on the empty
    // canvas, which is a possible id and is reported as not existing when an update names it.
    for (const int32_t id : {0, -1, 33, INT32_MAX, INT32_MIN}) {
        const std::string at = " at id " + std::to_string(id);
        // The elements of a braced list are const, so the loop variable is a copy; that lets the
        // name be extended before the case is stored.
        for (Case c :
             {CASE(overlay_composed_remove_text(canvas, id), -1, kNoLogs),
              CASE(overlay_composed_update_text(canvas, id, &one), -1, kNoLogs),
              CASE(overlay_composed_set_overlay_visibility(canvas, id, true), -1, kNoLogs)}) {
            c.name += at;
            cases.push_back(c);
        }
    }
    // The canvas calls do not share one answer for a bad handle: the count of items gives 0, the
    // others OVERLAY_ERR_BAD_HANDLE, and two of those also log the warning.
    for (const int32_t h : {0, -1, 101, INT32_MAX, INT32_MIN}) {
        const std::string at = " at handle " + std::to_string(h);
        for (Case c : {CASE(overlay_composed_add_text(h, &one), OVERLAY_ERR_BAD_HANDLE, kNoLogs),
                       CASE(overlay_composed_remove_text(h, 1), OVERLAY_ERR_BAD_HANDLE,
                            (Logs{{W(no_peek)}})),
                       CASE(overlay_composed_update_text(h, 1, &one), OVERLAY_ERR_BAD_HANDLE,
                            (Logs{{W(no_peek)}})),
                       CASE(overlay_composed_set_overlay_visibility(h, 1, false),
                            OVERLAY_ERR_BAD_HANDLE, kNoLogs),
                       CASE(overlay_composed_get_nbr_overlays(h), 0, kNoLogs),
                       CASE(overlay_composed_canvas_destroy(h), OVERLAY_ERR_BAD_HANDLE, kNoLogs)}) {
            c.name += at;
            cases.push_back(c);
        }
    }
    run_cases(cases);
}

// ---- entries another process left damaged ------------------------------------------------------

TEST_F(Robustness, DamagedEntriesInTheTableAreNotTrusted) {
    make_table();
    overlay_table *const t = table;
    const int raw = this->raw;
    const int canvas = this->canvas;
    // Taken before the damage and by value. The real kernel id and sizes are needed again below,
    // to build an entry that points at an existing driver buffer.
    const overlay_entry intact = t->slots[raw - 1].entry;
    // Values any process with the table mapped could have written.
    overlay_entry &damaged = t->slots[raw - 1].entry;
    // Written into the shared table itself through the reference, so each child finds the damaged
    // values there. The handle stays valid; the fields behind it are what the calls must check.
    damaged.kernel_id = 1000;
    damaged.channel = UINT32_MAX;
    damaged.desc.format = UINT32_MAX;
    damaged.desc.buffer_size = UINT32_MAX;
    // The canvas keeps its kernel id and type, so the calls still treat it as a canvas and get as
    // far as its odd size and item.
    overlay_entry &odd_canvas = t->slots[canvas - 1].entry;
    odd_canvas.desc.width = UINT32_MAX;
    odd_canvas.desc.height = UINT32_MAX;
    fill_unterminated(odd_canvas.payload.composed.items[0].text);
    // Both flags hold 255 where a plain yes would do. They have to be read as zero or not zero:
    // the count of items below is expected to be 1.
    odd_canvas.payload.composed.item_used[0] = 0xFF;
    odd_canvas.payload.composed.item_visible[0] = 0xFF;
    // Sets each int8_t place to 127, past the last slot index 99. Reading the lists without a
    // range check would go beyond the slots.
    std::memset(t->channel_handles, 0x7F, sizeof t->channel_handles);
    // The canvas drawn into the raw overlay's driver buffer: once sized to
    // fit it, once far too large for it.
    overlay_entry drawn = odd_canvas;
    // Borrowed from the raw overlay, whose driver buffer exists, so the drawing gets through to
    // real memory and does not stop at the kernel id.
    drawn.kernel_id = intact.kernel_id;
    drawn.desc.format = OVERLAY_FORMAT_ARGB8888;
    // Size and buffer size come from the intact entry and so agree with the buffer. The item's
    // unterminated text and odd flags stay in place.
    drawn.desc.width = intact.desc.width;
    drawn.desc.height = intact.desc.height;
    drawn.desc.buffer_size = intact.desc.buffer_size;
    // Differs from `drawn` in width and height alone; buffer_size still tells the true room.
    // Drawing expects 0 here as well, so what is written has to be limited by the buffer and not
    // by the claimed dimensions.
    overlay_entry oversized = drawn;
    oversized.desc.width = UINT32_MAX;
    oversized.desc.height = UINT32_MAX;
    const overlay_desc desc = raw_desc();
    run_cases({
        CASE(([&] {
                 // The damaged kernel id is reached through a valid handle, so the id is refused
                 // in the driver layer and named in the message.
                 uint32_t b;
                 return overlay_get_buffer_handle(raw, &b, 0, nullptr);
             }()),
             -1, (Logs{{E("libzanthe: Invalid kernel id 1000\n")}})),
        CASE(overlay_submit_buffer(raw, 0, 0, 0), -1,
             (Logs{{E("libzanthe: Invalid kernel id 1000\n")}})),
        CASE(overlay_get_buffer_test(raw, nullptr), -1,
             (Logs{{E("libzanthe: Invalid kernel id 1000\n"),
                    E("libzanthe: Could not mmap overlay buffer\n")}})),
        CASE(overlay_set_visibility(raw, 1, 0), OVERLAY_ERR_BAD_CHANNEL, kNoLogs),
        CASE(([&] {
                 // The call itself succeeds with 0, but the damaged format has no meaning, so
                 // pitch and fourcc must be 0; the sum covers the three at once.
                 overlay_drm_info i;
                 return overlay_get_drm_info(raw, &i) + i.pitch + i.fourcc;
             }()),
             0, kNoLogs),
        CASE(update_raw(raw, desc) < 0, 1, kAnyLogs),
        CASE(overlay_composed_get_nbr_overlays(canvas), 1, kNoLogs),
        CASE(overlay_set_visibility(canvas, 1, 0), 0, kNoLogs),
        CASE(([&] {
                 // The sum equals OVERLAY_ERR_BAD_HANDLE when the call returns 0 and has put that
                 // code into the second handle place. The handles start unset, so the mark has to
                 // come from the call.
                 std::vector<overlay_table_slot> s(8);
                 int32_t h[8];
                 return overlay_table_get_entries(t, nullptr, s.data(), h, 0, 0, 7) + h[1];
             }()),
             OVERLAY_ERR_BAD_HANDLE, kNoLogs),
        CASE(oc_render_composed_text(&drawn, nullptr), 0, kNoLogs),
        CASE(oc_render_composed_text(&oversized, nullptr), 0, kNoLogs),
        CASE(overlay_destroy(raw), -1, kAnyLogs),
    });
}

}  // namespace

namespace {

// The failed-mapping value that overlay_table_map returns, passed on as if
// it were a table.  Disabled while the registry's entry and array operations
// test only for null and so dereference that address; run it with
// --gtest_also_run_disabled_tests to see each of them.
TEST_F(Robustness, RegistryTakesTheFailedMappingAsNoTable) {
    make_table();
    auto *const failed = static_cast<overlay_table *>(MAP_FAILED);
    // A complete raw entry, so that the table address is what has to be refused.
    const overlay_entry entry = entry_with(OVERLAY_TYPE_RAW, 0, 0);
    run_cases({
        CASE(overlay_table_try_lock(failed), EINVAL, kNoLogs),
        CASE(overlay_table_unlock(failed), EINVAL, kNoLogs),
        CASE(overlay_table_create_overlay(failed, &entry), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_destroy_overlay(failed, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_get_entry(failed, 1), 0, kNoLogs),
        CASE(peek_slot(failed, 1), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(replace_slot(failed, 1, &entry, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(overlay_table_find_handle_by_kernel_id(failed, 0), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(([&] {
                 int8_t a[8];
                 // Sets the eight places to -1. The array is in order, as are slot index 0 and the
                 // budget of 8.
                 std::memset(a, 0xFF, 8);
                 return _add_handle_to_array(failed, 0, a, 8);
             }()),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        VOID_CASE(_remove_handle_from_streams(failed, 0), kNoLogs),
        VOID_CASE(([&] {
                      // Slot indexes that are all in range, so a check on the values cannot end
                      // the sort early; it is the table that must be turned down.
                      int8_t a[8] = {0, 1, 2, 3, 4, 5, 6, 7};
                      _sort_handle_array(failed, a);
                  }()),
                  kNoLogs),
        CASE(get_entries(failed, nullptr, 0, 0, 7), OVERLAY_ERR_INVALID_ARG, kNoLogs),
        // The main table is no stream table: sizing it as one would leave
        // every process that has it mapped faulting on its next access.
        CASE(([&] {
                 _unmap_stream_table(_map_stream_table_by_name("/ovl_table"));
                 // The result of the unmap is thrown away; what counts is the state afterwards.
                 // The table has to exist still, and a new mapping of it has to succeed.
                 return overlay_table_exists() == 1 && overlay_table_map() != MAP_FAILED;
             }()),
             1, kNoLogs),
    });
}

// ---- encoder side ------------------------------------------------------------

TEST_F(Robustness, EncoderCallsRefuseNullContextsAndSlotsOutOfRange) {
    make_table();
    // A stream context selects visible overlays. Once this call is made the context below finds
    // exactly one entry, although a raw overlay and a canvas are registered on the same channel.
    ASSERT_EQ(overlay_set_visibility(text, 1, 0), 0);
    overlay_stream_context *context =
        overlay_stream_context_create(fd, 0, 0, 1, 1920, 1080, 0, 0, 7);
    ASSERT_NE(context, nullptr);
    // Fills the context's local list, which the lookup cases below then ask for indexes far
    // outside it.
    ASSERT_EQ(overlay_get_entries(context), 1);
    // Every argument at its far end: made all the same, selects nothing.
    overlay_stream_context *far = overlay_stream_context_create(
        -1, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, 0, 0, UINT32_MAX);
    ASSERT_NE(far, nullptr);
    const uint32_t *palette = nullptr;
    // Stores the address of the default palette in the pointer; the second output is optional, so
    // null is passed. The renderer made next needs the palette, hence the order.
    palette_get_default_argb(&palette, nullptr);
    glyphcast_context *render = glyphcast_init(GLYPHCAST_FORMAT_PAL4, 16, 0, palette);
    ASSERT_NE(render, nullptr);
    const overlay_text_desc desc = text_desc();
    overlay_text_desc unterminated = text_desc();
    fill_unterminated(unterminated.text);
    // Copied out of the fixture so that the closure captures the number and not `this`.
    const int device = fd;
    zt::log_clear();
    // The lookups return a record by value, and type 0 in it stands for nothing found; this covers
    // a missing list as well as the indexes INT32_MIN and INT32_MAX. Drawing an unterminated text
    // and laying out an absurd font size are expected to work, so these inputs are limited and not
    // refused.
    run_cases({
        VOID_CASE(overlay_stream_context_destroy(nullptr), kNoLogs),
        CASE(overlay_get_entries(nullptr), -1,
             Logs({E("libzanthe: Need a valid stream context to setup a encode request\n")})),
        VOID_CASE(_clear_osc_local_overlays(nullptr), kNoLogs),
        VOID_CASE(_set_visible_map(nullptr), kNoLogs),
        CASE(overlay_stream_context_get_overlay_info(nullptr, 0).type, 0, kNoLogs),
        CASE(overlay_stream_context_get_overlay_info(context->local_overlays, INT32_MIN).type, 0,
             kNoLogs),
        CASE(overlay_stream_context_get_overlay_info(context->local_overlays, INT32_MAX).type, 0,
             kNoLogs),
        VOID_CASE(o_modifiable_text_context_destroy(nullptr), kNoLogs),
        CASE(_get_modifiable_text_context(nullptr, 1, OVERLAY_FORMAT_R4), 0, kNoLogs),
        CASE(_get_modifiable_text_context(context, INT32_MIN, OVERLAY_FORMAT_R4), 0, kNoLogs),
        CASE(_text_to_shape(render, nullptr, 32, 1, 1920, 1080), 0,
             Logs({E("libzanthe: _text_to_shape: Could not split multiline string\n")})),
        CASE(makes_shape(render, "Gate", INT32_MAX, 1, UINT32_MAX, UINT32_MAX), 1, kNoLogs),
        CASE(makes_shape(render, unterminated.text, 32, 0, 1920, 1080), 1, kNoLogs),
        CASE(draws_in_memory(nullptr, desc, 0), 0, kNoLogs),
        CASE(overlay_render_text_ext(context, nullptr, nullptr, OVERLAY_FORMAT_ARGB8888, 0), 0,
             kNoLogs),
        CASE(draws_in_memory(context, desc, INT32_MIN), 0,
             Logs({W("libzanthe: Invalid handle for overlay -2147483648\n")})),
        CASE(draws_in_memory(context, unterminated, 0), 1, kNoLogs),
        CASE(([&] {
                 // Description, entry and id are all good and local to the case. The null between
                 // the renderer and the description is the fault, and it gives
                 // OVERLAY_ERR_INVALID_ARG.
                 overlay_text_desc copy = desc;
                 overlay_entry entry{};
                 int32_t id = 0;
                 return _create_text_overlay(device, render, nullptr, &copy, &entry, &id);
             }()),
             OVERLAY_ERR_INVALID_ARG, kNoLogs),
        CASE(([&] {
                 // Selecting must come first, since the map is built from what was selected. For
                 // this context nothing is, so the first place has to hold OVERLAY_ERR_BAD_HANDLE,
                 // the mark of an unused place.
                 overlay_get_entries(far);
                 _set_visible_map(far);
                 return far->overlay_handles[0];
             }()),
             OVERLAY_ERR_BAD_HANDLE, kAnyLogs),
    });
    // Released after run_cases has returned, because the cases hold plain pointers to these
    // objects and own none of them. The children worked on their own copies of this memory, so the
    // parent still has to release its own.
    glyphcast_destroy(render);
    overlay_stream_context_destroy(far);
    overlay_stream_context_destroy(context);
}

TEST_F(Robustness, EncodeRequestCallsRefuseWhatTheyCannotSetUp) {
    make_table();
    // Gives the context one overlay to show, so that the last case goes through a real setup and
    // does not succeed merely because there is nothing to do.
    ASSERT_EQ(overlay_set_visibility(text, 1, 0), 0);
    overlay_stream_context *context =
        overlay_stream_context_create(fd, 0, 0, 1, 1920, 1080, 0, 0, 7);
    ASSERT_NE(context, nullptr);
    overlay_encode_request one_request{};
    // The closures capture this pointer by value, which leaves the request writable; a captured
    // request would be const.
    overlay_encode_request *request = &one_request;
    // Both members are null: the argument record exists but names no function to call. The setup
    // has to test the member and not just the record.
    const text_modifier_args no_formatter{nullptr, nullptr};
    zt::log_clear();
    run_cases({
        CASE(overlay_setup_in_encreq(nullptr, request, nullptr), -1,
             Logs({E("libzanthe: Need a valid stream context to setup a encode request\n")})),
        CASE(overlay_setup_in_encreq(context, nullptr, nullptr), -1,
             Logs({E("libzanthe: Need a valid encode request to set up\n")})),
        VOID_CASE(_render_static_components(nullptr, request, 1), kNoLogs),
        VOID_CASE(_render_static_components(context, nullptr, 1), kNoLogs),
        VOID_CASE(_handle_text_updates_per_frame(nullptr, request, nullptr, 0), kNoLogs),
        VOID_CASE(_handle_text_updates_per_frame(context, nullptr, nullptr, 1), kNoLogs),
        // Arguments without a formatter: texts are shown as written.
        CASE(([&] {
                 // Zeroed and local to the case, so the successful setup starts from a clean
                 // request and its results end with the child.
                 overlay_encode_request fresh{};
                 return overlay_setup_in_encreq(context, &fresh, &no_formatter);
             }()),
             0, kNoLogs),
    });
    // The cases captured the bare pointer, so the context has to outlive run_cases and is
    // destroyed once, here in the parent.
    overlay_stream_context_destroy(context);
}

}  // namespace
