// Request codes and payload layouts of the camera driver.  Every payload is
// zeroed by construction (a request is built from a fresh value) and every
// offset is pinned, because the driver reads these bytes as they stand.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zanthe::driver {

// Limits of the driver contract; the per-process tables are sized by them.
inline constexpr uint32_t MAX_KERNEL_IDS = 100;
// Sizes the area arrays of both CreatePayload and RenderAreaPayload, so it is part of their
// layout: 4 records of 10 bytes take bytes 304 to 343 of a create request, and on_source follows
// at 344. Another value moves the fields behind the array and changes the size encoded in the
// request codes.
inline constexpr uint32_t MAX_AREAS = 4;
// Used in the get reply and in the submission alike: 56 + 4 * 40 = 216 bytes and 32 + 4 * 24 = 128
// bytes. A reply with a larger count is refused before its records are read.
inline constexpr uint32_t MAX_SUBBUFFERS = 4;
// Not part of any payload, so the pinned layouts do not depend on it.
inline constexpr uint32_t MAX_EXPORTED_BUFFERS = 16;
// A map request has a fixed length of 4 + 8 * 4 = 36 bytes however many ids are in use.
inline constexpr uint32_t VISIBLE_MAP_PLACES = 8;

// Whether `id` can name a kernel overlay: the driver hands out ids below
// MAX_KERNEL_IDS, and 0 names none.
inline constexpr bool is_kernel_id(int64_t id) {
    // The 64-bit parameter takes a signed result and an unsigned id without wrapping: -1 stays
    // negative and is refused, 99 is accepted, 100 is not.
    return id > 0 && id < MAX_KERNEL_IDS;
}

// Driver format code and upscale flag, inside the create and render-area
// payloads and kept per overlay.
struct FormatBlock {
    // The value of driver_format_code(), not the public format number.
    uint32_t driver_format{};
    // 1 when the overlay's scale is 2.0 or more, otherwise 0.
    uint32_t upscale{};
    uint32_t zero[5]{};
};

// One render area; the first three words are the driver's own.
struct AreaRecord {
    // Copied back unchanged from the render-area reply into the create request; for a text overlay
    // they stay zero.
    uint16_t driver_words[3]{};
    uint16_t width{};
    uint16_t height{};
};

// Request and reply in one: create_kernel_overlay() fills it, and after the ioctl reads kernel_id
// and buffer_size from the same bytes. Reordering or resizing a field breaks the offsets pinned
// below.
struct CreatePayload {
    uint16_t x{};
    uint16_t y{};
    // The anchor as a distance within the overlay, already multiplied by its width or height, not
    // as the 0 to 1 fraction of the public position.
    uint16_t anchor_x{};
    uint16_t anchor_y{};
    uint32_t coord_type{};
    uint32_t buffer_count{};
    // 1 to 3 as the caller gave it; other values are sent as 0.
    uint32_t create_mode{};
    uint32_t one{};
    FormatBlock format{};
    uint8_t reserved0[224]{};
    uint32_t user_buffer{};
    // Filled for the R1 format and left zero for the rest.
    uint8_t format_extra[16]{};
    uint8_t reserved1[4]{};
    uint32_t area_count{};
    // Only the first area_count records are filled. The size in areas[0] is also what the caller
    // gets as buffer size and what later submissions send.
    AreaRecord areas[MAX_AREAS]{};
    uint32_t on_source{};
    uint8_t reserved2[12]{};
    uint32_t create_param{};
    // 1 when the areas come from a REQ_RENDER_AREAS reply, 0 for text overlays, whose single area
    // is the overlay's own size.
    uint8_t areas_queried{};
    uint8_t reserved3[3]{};
    int32_t channel{};
    int32_t stream{};
    uint8_t reserved4[4]{};
    uint32_t kernel_id{};  // out
    uint8_t reserved5[4]{};
    uint32_t buffer_size{};  // out
    uint8_t reserved6[16]{};
};

// Asked before a create to learn the areas. It matches CreatePayload in bytes 0 to 11 and in the
// format block at 24, but has width and height at 12 where the other has buffer_count, so the two
// are filled field by field and not copied as a whole.
struct RenderAreaPayload {
    uint16_t x{};
    uint16_t y{};
    uint16_t anchor_x{};
    uint16_t anchor_y{};
    uint32_t coord_type{};
    uint16_t width{};
    uint16_t height{};
    uint32_t on_source{};
    uint32_t one{};
    FormatBlock format{};
    uint8_t reserved[224]{};
    uint32_t area_count{};          // out
    AreaRecord areas[MAX_AREAS]{};  // out
};

// One sub-buffer as a get-buffer reply describes it.
struct SubbufferRecord {
    uint8_t index{};
    uint8_t reserved0[7]{};
    // Serves twice: as the mmap offset on the device and, for record 0, as the handle by which a
    // submission names the buffer.
    uint64_t offset{};
    // Means something only when the request set export_fds; such a descriptor is mapped from
    // offset 0.
    int32_t exported_fd{};
    uint32_t size{};
    uint8_t reserved1[16]{};
};

// The caller sets kernel_id, mode and export_fds; the driver answers in the same bytes from
// subbuffer_count on.
struct GetBufferPayload {
    uint32_t kernel_id{};
    uint32_t mode{};
    // The odd length puts the one-byte export_fds at 25; reserved1 then brings the count to a
    // multiple of four, at 32.
    uint8_t reserved0[17]{};
    uint8_t export_fds{};
    uint8_t reserved1[6]{};
    uint32_t subbuffer_count{};  // out
    uint8_t reserved2[4]{};
    uint64_t timestamp[2]{};                       // out
    SubbufferRecord subbuffers[MAX_SUBBUFFERS]{};  // out
};

// Index and offset go back as the get reply gave them, with the size recorded at creation added.
// The last four reserved bytes fill the entry up to the 8-byte alignment of offset.
struct SubmitEntry {
    uint8_t index{};
    uint8_t reserved0[7]{};
    uint64_t offset{};
    uint16_t width{};
    uint16_t height{};
    uint8_t reserved1[4]{};
};

// Always sent in full; entry_count tells how many entries count, and the others are zero.
struct SubmitPayload {
    uint32_t kernel_id{};
    uint8_t reserved0[4]{};
    uint64_t timestamp[2]{};
    uint32_t entry_count{};
    uint8_t flag{};
    uint8_t reserved1[3]{};
    SubmitEntry entries[MAX_SUBBUFFERS]{};
};

// The reply to a move is not used: the caller looks at the request's result alone.
struct PositionPayload {
    uint32_t kernel_id{};
    uint16_t x{};
    uint16_t y{};
    uint16_t anchor_x{};
    uint16_t anchor_y{};
    uint32_t coord_type{};
    uint32_t zero{};
};

struct SourceShowPayload {
    uint32_t kernel_id{};
    uint8_t show{};
    uint8_t reserved[3]{};
};

// Shared by adding and removing. Unused places stay 0, which names no overlay.
struct VisibleMapPayload {
    uint32_t stream{};
    uint32_t kernel_ids[VISIBLE_MAP_PLACES]{};
};

// Nothing in it is wider than 16 bits, so the size is 6 + 4 * 2 = 14 with no filler at the end; a
// 32-bit member would raise the alignment and the size.
struct PalettePayload {
    uint8_t index{};
    uint8_t bank{};
    uint8_t component1{};
    uint8_t component2{};
    uint8_t component3{};
    uint8_t zero{};
    uint16_t alpha1{};
    uint16_t alpha2{};
    uint16_t inverse_alpha1{};
    uint16_t inverse_alpha2{};
};

// Reply only, sent in empty. Width and height are those of the unturned area: with orientation 1
// or 3 the reader has to swap them.
struct AreaConfigPayload {
    uint8_t reserved0[4]{};
    uint32_t orientation{};
    uint8_t reserved1[180]{};
    uint32_t width{};
    uint32_t height{};
    uint8_t reserved2[12]{};
};

// ---- request codes -------------------------------------------------------

// Each code in the kernel's ioctl layout from its payload type: type '6' for
// the overlay requests, ',' for the area configuration.  The values are the
// driver's, each pinned beside it.
inline constexpr unsigned long REQ_CREATE = _IOWR('6', 1, CreatePayload);
static_assert(REQ_CREATE == 0xc1983601u);
inline constexpr unsigned long REQ_SUBMIT = _IOW('6', 2, SubmitPayload);
static_assert(REQ_SUBMIT == 0x40803602u);
inline constexpr unsigned long REQ_GET_BUFFER = _IOWR('6', 3, GetBufferPayload);
static_assert(REQ_GET_BUFFER == 0xc0d83603u);
// The kernel id, and the tag, travel as the request's argument itself.
inline constexpr unsigned long REQ_DESTROY = _IO('6', 4);
static_assert(REQ_DESTROY == 0x3604u);
inline constexpr unsigned long REQ_FIND_BY_TAG = _IO('6', 5);
static_assert(REQ_FIND_BY_TAG == 0x3605u);
inline constexpr unsigned long REQ_SET_PALETTE = _IOW('6', 6, PalettePayload);
static_assert(REQ_SET_PALETTE == 0x400e3606u);
inline constexpr unsigned long REQ_RENDER_AREAS = _IOWR('6', 10, RenderAreaPayload);
static_assert(REQ_RENDER_AREAS == 0xc140360au);
inline constexpr unsigned long REQ_MOVE = _IOWR('6', 11, PositionPayload);
static_assert(REQ_MOVE == 0xc014360bu);
inline constexpr unsigned long REQ_SOURCE_SHOW = _IOW('6', 13, SourceShowPayload);
static_assert(REQ_SOURCE_SHOW == 0x4008360du);
// Adding and removing differ in the number alone, which lets one template serve both.
inline constexpr unsigned long REQ_MAP_ADD = _IOW('6', 14, VisibleMapPayload);
static_assert(REQ_MAP_ADD == 0x4024360eu);
inline constexpr unsigned long REQ_MAP_REMOVE = _IOW('6', 15, VisibleMapPayload);
static_assert(REQ_MAP_REMOVE == 0x4024360fu);
// Number 13 is also that of REQ_SOURCE_SHOW; the type ',' (0x2c) keeps the two codes apart.
inline constexpr unsigned long REQ_AREA_CONFIG = _IOR(',', 13, AreaConfigPayload);
static_assert(REQ_AREA_CONFIG == 0x80d02c0du);

// ---- pinned layouts ----------------------------------------------------

static_assert(sizeof(FormatBlock) == 28);
static_assert(offsetof(FormatBlock, upscale) == 4);

// With 2-byte alignment and 10 bytes, the records of an array follow each other without gaps.
static_assert(sizeof(AreaRecord) == 10);
static_assert(offsetof(AreaRecord, width) == 6);
static_assert(offsetof(AreaRecord, height) == 8);

static_assert(sizeof(CreatePayload) == 408);
static_assert(offsetof(CreatePayload, y) == 2);
static_assert(offsetof(CreatePayload, anchor_x) == 4);
static_assert(offsetof(CreatePayload, anchor_y) == 6);
static_assert(offsetof(CreatePayload, coord_type) == 8);
static_assert(offsetof(CreatePayload, buffer_count) == 12);
static_assert(offsetof(CreatePayload, create_mode) == 16);
static_assert(offsetof(CreatePayload, one) == 20);
static_assert(offsetof(CreatePayload, format) == 24);
static_assert(offsetof(CreatePayload, reserved0) == 52);
static_assert(offsetof(CreatePayload, user_buffer) == 276);
static_assert(offsetof(CreatePayload, format_extra) == 280);
static_assert(offsetof(CreatePayload, reserved1) == 296);
static_assert(offsetof(CreatePayload, area_count) == 300);
static_assert(offsetof(CreatePayload, areas) == 304);
// Checks the sum 304 + 6 as well, the place where the driver finds the first area's width.
static_assert(offsetof(CreatePayload, areas) + offsetof(AreaRecord, width) == 310);
static_assert(offsetof(CreatePayload, areas) + offsetof(AreaRecord, height) == 312);
static_assert(offsetof(CreatePayload, on_source) == 344);
static_assert(offsetof(CreatePayload, reserved2) == 348);
static_assert(offsetof(CreatePayload, create_param) == 360);
static_assert(offsetof(CreatePayload, areas_queried) == 364);
static_assert(offsetof(CreatePayload, reserved3) == 365);
static_assert(offsetof(CreatePayload, channel) == 368);
static_assert(offsetof(CreatePayload, stream) == 372);
static_assert(offsetof(CreatePayload, reserved4) == 376);
static_assert(offsetof(CreatePayload, kernel_id) == 380);
static_assert(offsetof(CreatePayload, reserved5) == 384);
static_assert(offsetof(CreatePayload, buffer_size) == 388);
static_assert(offsetof(CreatePayload, reserved6) == 392);

static_assert(sizeof(RenderAreaPayload) == 320);
static_assert(offsetof(RenderAreaPayload, y) == 2);
static_assert(offsetof(RenderAreaPayload, anchor_x) == 4);
static_assert(offsetof(RenderAreaPayload, anchor_y) == 6);
static_assert(offsetof(RenderAreaPayload, coord_type) == 8);
static_assert(offsetof(RenderAreaPayload, width) == 12);
static_assert(offsetof(RenderAreaPayload, height) == 14);
static_assert(offsetof(RenderAreaPayload, on_source) == 16);
static_assert(offsetof(RenderAreaPayload, one) == 20);
static_assert(offsetof(RenderAreaPayload, format) == 24);
static_assert(offsetof(RenderAreaPayload, reserved) == 52);
static_assert(offsetof(RenderAreaPayload, area_count) == 276);
static_assert(offsetof(RenderAreaPayload, areas) == 280);

static_assert(sizeof(SubbufferRecord) == 40);
static_assert(offsetof(SubbufferRecord, reserved0) == 1);
static_assert(offsetof(SubbufferRecord, offset) == 8);
static_assert(offsetof(SubbufferRecord, exported_fd) == 16);
static_assert(offsetof(SubbufferRecord, size) == 20);
static_assert(offsetof(SubbufferRecord, reserved1) == 24);

static_assert(sizeof(GetBufferPayload) == 216);
static_assert(offsetof(GetBufferPayload, mode) == 4);
static_assert(offsetof(GetBufferPayload, reserved0) == 8);
static_assert(offsetof(GetBufferPayload, export_fds) == 25);
static_assert(offsetof(GetBufferPayload, reserved1) == 26);
static_assert(offsetof(GetBufferPayload, subbuffer_count) == 32);
static_assert(offsetof(GetBufferPayload, reserved2) == 36);
static_assert(offsetof(GetBufferPayload, timestamp) == 40);
static_assert(offsetof(GetBufferPayload, subbuffers) == 56);

static_assert(sizeof(SubmitEntry) == 24);
static_assert(offsetof(SubmitEntry, reserved0) == 1);
static_assert(offsetof(SubmitEntry, offset) == 8);
static_assert(offsetof(SubmitEntry, width) == 16);
static_assert(offsetof(SubmitEntry, height) == 18);
static_assert(offsetof(SubmitEntry, reserved1) == 20);

static_assert(sizeof(SubmitPayload) == 128);
static_assert(offsetof(SubmitPayload, reserved0) == 4);
static_assert(offsetof(SubmitPayload, timestamp) == 8);
static_assert(offsetof(SubmitPayload, entry_count) == 24);
static_assert(offsetof(SubmitPayload, flag) == 28);
static_assert(offsetof(SubmitPayload, reserved1) == 29);
static_assert(offsetof(SubmitPayload, entries) == 32);

static_assert(sizeof(PositionPayload) == 20);
static_assert(offsetof(PositionPayload, x) == 4);
static_assert(offsetof(PositionPayload, y) == 6);
static_assert(offsetof(PositionPayload, anchor_x) == 8);
static_assert(offsetof(PositionPayload, anchor_y) == 10);
static_assert(offsetof(PositionPayload, coord_type) == 12);
static_assert(offsetof(PositionPayload, zero) == 16);

static_assert(sizeof(SourceShowPayload) == 8);
static_assert(offsetof(SourceShowPayload, show) == 4);
static_assert(offsetof(SourceShowPayload, reserved) == 5);

static_assert(sizeof(VisibleMapPayload) == 36);
static_assert(offsetof(VisibleMapPayload, kernel_ids) == 4);

static_assert(sizeof(PalettePayload) == 14);
static_assert(offsetof(PalettePayload, bank) == 1);
static_assert(offsetof(PalettePayload, component1) == 2);
static_assert(offsetof(PalettePayload, component2) == 3);
static_assert(offsetof(PalettePayload, component3) == 4);
static_assert(offsetof(PalettePayload, zero) == 5);
static_assert(offsetof(PalettePayload, alpha1) == 6);
static_assert(offsetof(PalettePayload, alpha2) == 8);
static_assert(offsetof(PalettePayload, inverse_alpha1) == 10);
static_assert(offsetof(PalettePayload, inverse_alpha2) == 12);

static_assert(sizeof(AreaConfigPayload) == 208);
static_assert(offsetof(AreaConfigPayload, orientation) == 4);
static_assert(offsetof(AreaConfigPayload, reserved1) == 8);
static_assert(offsetof(AreaConfigPayload, width) == 188);
static_assert(offsetof(AreaConfigPayload, height) == 192);
static_assert(offsetof(AreaConfigPayload, reserved2) == 196);

// No padding anywhere: every byte the driver sees is a named, zeroed field.
template <typename... T>
inline constexpr bool no_padding = (std::has_unique_object_representations_v<T> && ...);
// The trait is false for a struct with padding bytes. It catches what a size check misses: without
// reserved1, SubmitEntry would still be 24 bytes long, but its last four would be padding that
// nothing is bound to zero.
static_assert(no_padding<FormatBlock, AreaRecord, CreatePayload, RenderAreaPayload, SubbufferRecord,
                         GetBufferPayload, SubmitEntry, SubmitPayload, PositionPayload,
                         SourceShowPayload, VisibleMapPayload, PalettePayload, AreaConfigPayload>);

}  // namespace zanthe::driver
