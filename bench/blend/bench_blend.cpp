// What blending the demo's overlays into an I420 frame costs, beside what
// bounds it from below, all rows in one run:
// - the camera's blend (overlays prepared once, only the covered bytes
//   blended, less the runs an overlay leaves wholly transparent:
//   blended_bytes);
// - a copy of all the covered bytes (covered_bytes: the overlays'
//   rectangles in each plane) from another frame, the least a blend that
//   reads every covered byte must move;
// - GStreamer's blend of the same overlays (gst_video_overlay_composition_
//   blend, as the element hands it its AYUV rectangles);
// each at 1920x1080 and with the same overlays at the same places in a
// 3840x2160 frame, and each with the frame's bytes in cache ("hot") or
// flushed from every cache before each iteration ("cold": from memory; the
// prepared overlays stay where the cache keeps them).  Then one square overlay of growing size, for
// the cost per pixel. The overlays are the demo's set (source clock, label, stream clock, ticker,
// two pictures, the canvas of three labels, the meter) as the element converts, crops and places
// them.
//
//   tests/support/isolate.sh build/bench/blend/bench_blend
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hwy/cache_control.h>

#include "../demo_overlays.hpp"
#include "composition.hpp"
#include "driver_view.hpp"
#include "overlay_blend.hpp"
#include "overlay_element.h"
#include "zanthe.h"

namespace {

using camsim_gst::GstPtr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench_blend: %s\n", what);
    std::exit(1);
}

// One overlay as the element blends it: straight ARGB at its drawn size.
struct Overlay {
    int32_t x, y;
    uint32_t width, height;
    std::vector<uint32_t> argb;
};
std::vector<Overlay> g_demo;

GstVideoInfo frame_info(uint32_t width) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, width * 9 / 16);
    gst_video_colorimetry_from_string(&info.colorimetry, GST_VIDEO_COLORIMETRY_BT709);
    return info;
}

// One frame through the element, which sets the stream's overlays up in
// the driver (they stay while the element runs).
GstHarness *set_up_stream() {
    GstHarness *h = gst_harness_new_parse("zantheoverlay stream=0");
    gst_harness_set_src_caps_str(h,
                                 "video/x-raw,format=I420,width=1920,height=1080,framerate=30/1");
    GstVideoInfo info = frame_info(1920);
    GstBuffer *in = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    GST_BUFFER_PTS(in) = 0;
    GST_BUFFER_DURATION(in) = GST_SECOND / 30;
    GstBuffer *out = gst_harness_push_and_pull(h, in);
    if (out == nullptr) {
        fail("the element gave no frame");
    }
    gst_buffer_unref(out);
    return h;
}

// The demo's overlays as the element's composition has them for a
// 1920x1080 frame (ARGB, since the frame is RGB; cropped and placed).
std::vector<Overlay> demo_overlays() {
    GstHarness *element = set_up_stream();
    const camsim_gst::DriverView driver;
    std::vector<camsim_layer> layers(camsim_gst::kMaxLayers);
    uint32_t palette[CAMSIM_PALETTE_SIZE];
    const int count = driver.layers(0, 0, layers.data(), palette);
    GstVideoInfo rgb;
    gst_video_info_set_format(&rgb, GST_VIDEO_FORMAT_BGRx, 1920, 1080);
    camsim_gst::Composition composition;
    composition.reset(rgb, 0, 0);
    GstVideoOverlayComposition *made =
        composition.update(driver, layers.data(), count, palette, {true, true});
    if (made == nullptr) {
        fail("no overlays");
    }
    GstPtr<GstVideoOverlayComposition> drawn = camsim_gst::at_render_size(made);
    std::vector<Overlay> out;
    for (guint i = 0; i < gst_video_overlay_composition_n_rectangles(drawn.get()); ++i) {
        GstVideoOverlayRectangle *rectangle =
            gst_video_overlay_composition_get_rectangle(drawn.get(), i);
        Overlay overlay{};
        gst_video_overlay_rectangle_get_render_rectangle(rectangle, &overlay.x, &overlay.y,
                                                         &overlay.width, &overlay.height);
        GstBuffer *pixels = gst_video_overlay_rectangle_get_pixels_raw(
            rectangle, GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE);
        overlay.argb.resize(size_t{overlay.width} * overlay.height);
        gst_buffer_extract(pixels, 0, overlay.argb.data(), overlay.argb.size() * 4);
        out.push_back(std::move(overlay));
    }
    gst_harness_teardown(element);
    return out;
}

// Two frames (one to blend into, one to copy from); "cold", the bytes the
// overlays cover in both are flushed from every cache before each
// iteration (not timed), so that they come from memory.
class Frames {
  public:
    Frames(const GstVideoInfo &info, bool cold, const std::vector<Overlay> &set);
    GstBuffer *at(size_t i) const { return frames_[i % 2].get(); }
    const GstVideoInfo &info() const { return info_; }
    void before_iteration(benchmark::State &state) {
        if (!cold_) {
            return;
        }
        state.PauseTiming();
        for (const auto &frame : frames_) {
            camsim_gst::MappedFrame mapped(info_, frame.get(), GST_MAP_READ);
            for (const auto &overlay : covered_) {
                for (const auto &span : overlay.spans()) {
                    const uint8_t *first = mapped.row(span.plane, span.row) + span.offset;
                    for (size_t i = 0; i < span.length + 64; i += 64) {
                        hwy::FlushCacheline(first + std::min<size_t>(i, span.length - 1));
                    }
                }
            }
        }
        hwy::FlushStream();
        state.ResumeTiming();
    }

  private:
    GstVideoInfo info_;
    bool cold_;
    std::vector<camsim_blend::PreparedOverlay> covered_;
    std::vector<GstPtr<GstBuffer>> frames_;
};

std::vector<camsim_blend::PreparedOverlay> prepared_overlays(const GstVideoInfo &info,
                                                             const std::vector<Overlay> &set) {
    camsim_blend::Preparer preparer(info);
    std::vector<camsim_blend::PreparedOverlay> out;
    for (const Overlay &o : set) {
        auto prepared = preparer.prepare(o.argb.data(), o.width, o.height, o.width, o.x, o.y);
        if (!prepared) {
            fail("cannot prepare an overlay");
        }
        out.push_back(std::move(*prepared));
    }
    return out;
}

// The same overlays wholly opaque: the camera's blend leaves out nothing of
// them, so their runs are all the frame bytes the overlays cover.
std::vector<Overlay> opaque(const std::vector<Overlay> &set) {
    std::vector<Overlay> out = set;
    for (Overlay &o : out) {
        for (uint32_t &word : o.argb) {
            word |= 0xff000000U;
        }
    }
    return out;
}

Frames::Frames(const GstVideoInfo &info, bool cold, const std::vector<Overlay> &set)
    : info_(info), cold_(cold), covered_(prepared_overlays(info, opaque(set))) {
    for (int i = 0; i < 2; ++i) {
        GstBuffer *frame = gst_buffer_new_allocate(nullptr, info.size, nullptr);
        gst_buffer_memset(frame, 0, static_cast<guint8>(0x60 + i), info.size);
        frames_.emplace_back(frame);
    }
}

size_t covered_bytes(const std::vector<camsim_blend::PreparedOverlay> &set) {
    size_t bytes = 0;
    for (const auto &o : set) {
        bytes += o.covered_bytes();
    }
    return bytes;
}

// The same overlays as GStreamer's blend takes them from the element: AYUV
// in the frame's colorimetry.
GstPtr<GstVideoOverlayComposition> gstreamer_composition(const GstVideoInfo &frame,
                                                         const std::vector<Overlay> &set) {
    GstPtr<GstVideoOverlayComposition> composition(gst_video_overlay_composition_new(nullptr));
    for (const Overlay &o : set) {
        GstVideoInfo argb_info, ayuv_info;
        gst_video_info_set_format(&argb_info, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, o.width,
                                  o.height);
        gst_video_info_set_format(&ayuv_info, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV, o.width,
                                  o.height);
        ayuv_info.colorimetry = frame.colorimetry;
        GstPtr<GstBuffer> argb(gst_buffer_new_allocate(nullptr, argb_info.size, nullptr));
        gst_buffer_fill(argb.get(), 0, o.argb.data(), o.argb.size() * 4);
        GstPtr<GstBuffer> ayuv(gst_buffer_new_allocate(nullptr, ayuv_info.size, nullptr));
        GstVideoConverter *convert = gst_video_converter_new(&argb_info, &ayuv_info, nullptr);
        {
            camsim_gst::MappedFrame in(argb_info, argb.get(), GST_MAP_READ);
            camsim_gst::MappedFrame out(ayuv_info, ayuv.get(), GST_MAP_WRITE);
            if (!in || !out || convert == nullptr) {
                fail("cannot convert an overlay");
            }
            gst_video_converter_frame(convert, in.get(), out.get());
        }
        gst_video_converter_free(convert);
        gst_buffer_add_video_meta(ayuv.get(), GST_VIDEO_FRAME_FLAG_NONE,
                                  GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_YUV, o.width, o.height);
        GstPtr<GstVideoOverlayRectangle> rectangle(gst_video_overlay_rectangle_new_raw(
            ayuv.get(), o.x, o.y, o.width, o.height, GST_VIDEO_OVERLAY_FORMAT_FLAG_NONE));
        gst_video_overlay_composition_add_rectangle(composition.get(), rectangle.get());
    }
    return composition;
}

// Throughput in the frame bytes the overlays cover.
void report(benchmark::State &state, const GstVideoInfo &info, const std::vector<Overlay> &set) {
    const size_t covered = covered_bytes(prepared_overlays(info, opaque(set)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * covered));
    state.counters["covered_bytes"] = static_cast<double>(covered);
}

// Arguments: frame width, cold (0 or 1).
void BM_CameraBlend(benchmark::State &state, const std::vector<Overlay> *set) {
    Frames frames(frame_info(static_cast<uint32_t>(state.range(0))), state.range(1) != 0, *set);
    const std::vector<camsim_blend::PreparedOverlay> prepared =
        prepared_overlays(frames.info(), *set);
    std::vector<const camsim_blend::PreparedOverlay *> list;
    for (const auto &o : prepared) {
        list.push_back(&o);
    }
    size_t i = 0;
    for (auto _ : state) {
        frames.before_iteration(state);
        camsim_gst::MappedFrame frame(frames.info(), frames.at(i++), GST_MAP_READWRITE);
        if (!camsim_blend::blend(list, frame.get())) {
            fail("the blend refused the frame");
        }
    }
    report(state, frames.info(), *set);
    state.counters["blended_bytes"] = static_cast<double>(covered_bytes(prepared));
}

// The covered bytes of each plane copied from another frame of the set.
void BM_CopyCoveredBytes(benchmark::State &state, const std::vector<Overlay> *set) {
    Frames frames(frame_info(static_cast<uint32_t>(state.range(0))), state.range(1) != 0, *set);
    const std::vector<camsim_blend::PreparedOverlay> prepared =
        prepared_overlays(frames.info(), opaque(*set));
    size_t i = 0;
    for (auto _ : state) {
        frames.before_iteration(state);
        camsim_gst::MappedFrame to(frames.info(), frames.at(i), GST_MAP_READWRITE);
        camsim_gst::MappedFrame from(frames.info(), frames.at(i + 1), GST_MAP_READ);
        ++i;
        for (const auto &overlay : prepared) {
            for (const auto &span : overlay.spans()) {
                std::memcpy(to.row(span.plane, span.row) + span.offset,
                            from.row(span.plane, span.row) + span.offset, span.length);
            }
        }
        benchmark::ClobberMemory();
    }
    report(state, frames.info(), *set);
}

void BM_GStreamerBlend(benchmark::State &state, const std::vector<Overlay> *set) {
    Frames frames(frame_info(static_cast<uint32_t>(state.range(0))), state.range(1) != 0, *set);
    GstPtr<GstVideoOverlayComposition> composition = gstreamer_composition(frames.info(), *set);
    size_t i = 0;
    for (auto _ : state) {
        frames.before_iteration(state);
        camsim_gst::MappedFrame frame(frames.info(), frames.at(i++), GST_MAP_READWRITE);
        if (!gst_video_overlay_composition_blend(composition.get(), frame.get())) {
            fail("GStreamer's blend failed");
        }
    }
    report(state, frames.info(), *set);
}

void demo_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"width", "cold"})->Unit(benchmark::kMicrosecond);
    for (int width : {1920, 3840}) {
        for (int cold : {0, 1}) {
            b->Args({width, cold});
        }
    }
}

// One square overlay of side state.range(0), half see-through, in a
// 1920x1080 frame; the cost per pixel is the time over pixels processed.
std::vector<Overlay> g_square;
const std::vector<Overlay> *square(int64_t side) {
    const auto n = static_cast<uint32_t>(side);
    g_square = {{64, 16, n, n, std::vector<uint32_t>(size_t{n} * n, 0x80c04020U)}};
    return &g_square;
}

void BM_OneOverlayCamera(benchmark::State &state) {
    const std::vector<Overlay> *set = square(state.range(0));
    Frames frames(frame_info(1920), false, *set);
    const std::vector<camsim_blend::PreparedOverlay> prepared =
        prepared_overlays(frames.info(), *set);
    for (auto _ : state) {
        camsim_gst::MappedFrame frame(frames.info(), frames.at(0), GST_MAP_READWRITE);
        camsim_blend::blend(prepared[0], frame.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_OneOverlayGStreamer(benchmark::State &state) {
    const std::vector<Overlay> *set = square(state.range(0));
    Frames frames(frame_info(1920), false, *set);
    GstPtr<GstVideoOverlayComposition> composition = gstreamer_composition(frames.info(), *set);
    for (auto _ : state) {
        camsim_gst::MappedFrame frame(frames.info(), frames.at(0), GST_MAP_READWRITE);
        gst_video_overlay_composition_blend(composition.get(), frame.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void square_args(benchmark::internal::Benchmark *b) {
    b->ArgName("side")->Unit(benchmark::kMicrosecond);
    for (int side : {32, 64, 128, 256, 512, 1024}) {
        b->Arg(side);
    }
}

}  // namespace

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (!zanthe_overlay_register_static()) {
        fail("cannot register zantheoverlay");
    }
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0) {
        fail("cannot set the library up");
    }
    bench::place_demo_overlays(SAMPLES_DIR, demo::kSecondClock, 0, 1920, 1080);
    g_demo = demo_overlays();
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Overlay &o : g_demo) {
            std::printf("%ux%u at %d,%d\n", o.width, o.height, o.x, o.y);
        }
        return 0;
    }
    benchmark::RegisterBenchmark("BM_CameraBlend", BM_CameraBlend, &g_demo)->Apply(demo_args);
    benchmark::RegisterBenchmark("BM_CopyCoveredBytes", BM_CopyCoveredBytes, &g_demo)
        ->Apply(demo_args);
    benchmark::RegisterBenchmark("BM_GStreamerBlend", BM_GStreamerBlend, &g_demo)->Apply(demo_args);
    benchmark::RegisterBenchmark("BM_OneOverlayCamera", BM_OneOverlayCamera)->Apply(square_args);
    benchmark::RegisterBenchmark("BM_OneOverlayGStreamer", BM_OneOverlayGStreamer)
        ->Apply(square_args);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
