// What the encoder's zantheoverlay and the simulated camera's camsimblend
// (the source picture's before it, the stream's after it) cost a frame at
// 1920x1080 I420, with the demo's
// overlay set (source clock, label, stream clock, ticker, two pictures, a
// canvas of three labels, a raw level meter) and nothing changing but the
// clocks' seconds, all rows in the same run:
// - the elements (set-up through libzanthe, the driver's overlays read, the
//   overlays prepared once blended by the camera's blend);
// - zantheoverlay alone: the set-up alone;
// - the element in a 1280x720 stream that also shows the source overlays,
//   scaled with the 1920x1080 source picture;
// - GStreamer's blend of the element's cached composition alone, at both
//   sizes, and in the smaller one also as GStreamer's blend takes it as
//   attached (the scaled overlays' pixels scaled anew every frame);
// - the same texts, clocks and pictures burnt in by GStreamer's own
//   elements in one chain (clockoverlay twice, textoverlay five times,
//   gdkpixbufoverlay three times);
// - the element while the meter's client draws it anew every frame (its
//   pixels converted every frame: the cold case of the cache).
// Clocks follow the system time in every row, so each redraws once a
// second.
//
//   tests/support/isolate.sh build/bench/gst/bench_gst
//
// With --frames=DIR it writes instead one frame of the element and one of
// GStreamer's chain as DIR/element.png and DIR/chain.png, to compare what
// each draws.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../demo_overlays.hpp"
#include "blend_element.h"
#include "camsim.h"
#include "composition.hpp"
#include "overlay_element.h"
#include "overlay_set.hpp"
#include "zanthe.h"

namespace {

// The demo's stream 0, for which its overlays are placed; and a smaller
// stream that also shows the source overlays, as the README's desktop
// pipeline does: they are scaled with the 1920x1080 source picture.
struct FrameSize {
    uint32_t width, height;
};
constexpr FrameSize kFull{1920, 1080}, kSmall{1280, 720};

std::string caps_of(FrameSize size) {
    return "video/x-raw,format=I420,width=" + std::to_string(size.width) +
           ",height=" + std::to_string(size.height) + ",framerate=30/1";
}

void fail(const char *what) {
    std::fprintf(stderr, "bench_gst: %s\n", what);
    std::exit(1);
}

std::string scratch(const char *name) {
    const char *dir = std::getenv("ZANTHE_TEST_SCRATCH");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

bench::DemoOverlays g_demo;

// The demo's overlays as its clients first place them, none moving.
void place_demo_overlays() {
    g_demo =
        bench::place_demo_overlays(SAMPLES_DIR, demo::kSecondClock, 0, kFull.width, kFull.height);
}

void draw_meter_overlay(double t) {
    bench::draw_demo_meter(g_demo, t);
}

// The meter as a PNG file, for gdkpixbufoverlay.
std::string meter_png() {
    const overlay_desc meter = demo::meter_desc();
    std::vector<uint32_t> pixels(static_cast<size_t>(meter.width) * meter.height);
    demo::draw_meter(0, pixels.data(), meter.width);
    const std::string path = scratch("meter.png");
    if (camsim_write_png(path.c_str(), pixels.data(), meter.width, meter.height) != 0) {
        fail("cannot write the meter picture");
    }
    return path;
}

// The same texts, clocks and pictures as GStreamer's own elements burn them
// (pango sizes in points at 96 dpi: 44 px is 33 pt), at the same pixel
// sizes and places as the element draws them: the text elements' default
// auto-resize scales every font with the frame (about three times at
// 1080p) and their default wrapping breaks long lines, so both are off.
std::string gstreamer_chain() {
    const std::string text = " auto-resize=false wrap-mode=none font-desc=\"DejaVu Sans ";
    return "clockoverlay time-format=\"Camera 1  %Y-%m-%d %H:%M:%S\"" + text +
           "33\" shaded-background=true halignment=left valignment=top xpad=32 ypad=24"
           " ! textoverlay text=\"Entrance north\"" +
           text +
           "42\" halignment=left valignment=bottom xpad=58 ypad=76"
           " ! clockoverlay time-format=\"%H:%M:%S\"" +
           text +
           "33\" shaded-background=true halignment=right valignment=top xpad=58 ypad=32"
           " ! textoverlay text=\"+++ Deliveries today at gate 3 between 14:00 and 16:00 +++ "
           "Visitors please register at the front desk +++\"" +
           text +
           "30\" shaded-background=true halignment=left valignment=top xpad=38 ypad=778"
           " ! textoverlay text=\"Zone A\"" +
           text +
           "30\" shaded-background=true halignment=left valignment=top xpad=317 ypad=470"
           " ! textoverlay text=\"Zone B\"" +
           text +
           "30\" shaded-background=true halignment=left valignment=top xpad=893 ypad=470"
           " ! textoverlay text=\"Zone C\"" +
           text +
           "30\" shaded-background=true halignment=left valignment=top xpad=1373 ypad=470"
           " ! gdkpixbufoverlay location=" SAMPLES_DIR
           "/sample.png offset-x=1680 offset-y=330"
           " ! gdkpixbufoverlay location=" SAMPLES_DIR
           "/sample.png offset-x=1670 offset-y=973"
           " ! gdkpixbufoverlay location=" +
           meter_png() + " offset-x=1560 offset-y=560";
}

const char *const kEncoder = "zantheoverlay stream=0 time-source=arrival";
const std::string kElement =
    std::string("camsimblend stream=-1 ! ") + kEncoder + " ! camsimblend stream=0";

GstBuffer *grey_frame(FrameSize size) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, size.width, size.height);
    GstBuffer *frame = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    gst_buffer_memset(frame, 0, 0x80, info.size);
    return frame;
}

// `launch` as a bin whose pads are its first element's sink and its last
// element's src (text overlays have further sink pads, left unlinked).
GstElement *chain_bin(const std::string &launch) {
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description(
        ("identity name=first ! " + launch + " ! identity name=last").c_str(), FALSE, &error);
    if (bin == nullptr || error != nullptr) {
        fail(error != nullptr ? error->message : "cannot make the chain");
    }
    for (const auto &[name, pad] : {std::pair{"first", "sink"}, std::pair{"last", "src"}}) {
        GstElement *element = gst_bin_get_by_name(GST_BIN(bin), name);
        GstPad *target = gst_element_get_static_pad(element, pad);
        gst_element_add_pad(bin, gst_ghost_pad_new(pad, target));
        gst_object_unref(target);
        gst_object_unref(element);
    }
    return bin;
}

class Harness {
  public:
    Harness(const std::string &launch, FrameSize size)
        : h_(gst_harness_new_with_element(chain_bin(launch), "sink", "src")) {
        gst_harness_set_src_caps_str(h_, caps_of(size).c_str());
    }
    ~Harness() { gst_harness_teardown(h_); }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;
    GstHarness *get() const { return h_; }
    // One frame through, 1/30 s after the one before (text overlays drop
    // frames without timestamps); the frame comes back to be pushed again.
    GstBuffer *frame(GstBuffer *in) {
        GST_BUFFER_PTS(in) = next_pts_;
        GST_BUFFER_DURATION(in) = GST_SECOND / 30;
        next_pts_ += GST_SECOND / 30;
        GstBuffer *out = gst_harness_push_and_pull(h_, in);
        if (out == nullptr) {
            fail("no frame came out");
        }
        return out;
    }

  private:
    GstHarness *h_;
    GstClockTime next_pts_ = 0;
};

void run_frames(benchmark::State &state, const std::string &launch, bool redraw_meter,
                FrameSize size = kFull) {
    Harness harness(launch, size);
    GstBuffer *frame = harness.frame(grey_frame(size));  // every cache filled
    double t = 0;
    for (auto _ : state) {
        if (redraw_meter) {
            state.PauseTiming();
            t += 1.0 / 30;
            draw_meter_overlay(t);
            state.ResumeTiming();
        }
        frame = harness.frame(frame);
    }
    gst_buffer_unref(frame);
}

void BM_Element(benchmark::State &state) {
    run_frames(state, kElement, false);
}
BENCHMARK(BM_Element)->Unit(benchmark::kMicrosecond);

void BM_ElementSetUpOnly(benchmark::State &state) {
    run_frames(state, kEncoder, false);
}
BENCHMARK(BM_ElementSetUpOnly)->Unit(benchmark::kMicrosecond);

void BM_ElementSmallStream(benchmark::State &state) {
    run_frames(state, kElement, false, kSmall);
}
BENCHMARK(BM_ElementSmallStream)->Unit(benchmark::kMicrosecond);

// The composition the element made, as it hands it on as meta.
GstVideoOverlayComposition *element_composition(FrameSize size) {
    Harness harness(kElement, size);
    gst_harness_add_propose_allocation_meta(harness.get(),
                                            GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE, nullptr);
    GstBuffer *out = harness.frame(grey_frame(size));
    GstVideoOverlayCompositionMeta *meta = gst_buffer_get_video_overlay_composition_meta(out);
    if (meta == nullptr) {
        fail("the element attached no composition");
    }
    GstVideoOverlayComposition *composition = gst_video_overlay_composition_ref(meta->overlay);
    gst_buffer_unref(out);
    return composition;
}

// Blending that composition alone: as the element blends it (its pixels at
// their drawn size, made once), or as it is attached (GStreamer's blend
// scales the pixels of the source overlays anew for every frame).
void BM_BlendCachedComposition(benchmark::State &state, FrameSize size, bool at_drawn_size) {
    camsim_gst::GstPtr<GstVideoOverlayComposition> attached(element_composition(size));
    camsim_gst::GstPtr<GstVideoOverlayComposition> drawn =
        camsim_gst::at_render_size(attached.get());
    GstVideoOverlayComposition *composition = at_drawn_size ? drawn.get() : attached.get();
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, size.width, size.height);
    GstBuffer *frame = grey_frame(size);
    for (auto _ : state) {
        camsim_gst::MappedFrame mapped(info, frame, GST_MAP_READWRITE);
        gst_video_overlay_composition_blend(composition, mapped.get());
    }
    state.counters["rectangles"] = gst_video_overlay_composition_n_rectangles(composition);
    gst_buffer_unref(frame);
}
BENCHMARK_CAPTURE(BM_BlendCachedComposition, full, kFull, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlendCachedComposition, small, kSmall, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlendCachedComposition, small_scaled_every_frame, kSmall, false)
    ->Unit(benchmark::kMicrosecond);

void BM_GStreamerChain(benchmark::State &state) {
    run_frames(state, gstreamer_chain(), false);
}
BENCHMARK(BM_GStreamerChain)->Unit(benchmark::kMicrosecond);

void BM_ElementMeterRedrawnEveryFrame(benchmark::State &state) {
    run_frames(state, kElement, true);
}
BENCHMARK(BM_ElementMeterRedrawnEveryFrame)->Unit(benchmark::kMicrosecond);

// One frame of `launch` at full size as a PNG at `path`.
void write_frame(const std::string &launch, const std::string &path) {
    Harness harness(launch, kFull);
    GstBuffer *frame = harness.frame(grey_frame(kFull));
    for (int i = 0; i < 3; ++i) {
        frame = harness.frame(frame);
    }
    GstVideoInfo i420, bgra;
    gst_video_info_set_format(&i420, GST_VIDEO_FORMAT_I420, kFull.width, kFull.height);
    gst_video_info_set_format(&bgra, GST_VIDEO_FORMAT_BGRA, kFull.width, kFull.height);
    std::vector<uint32_t> argb(static_cast<size_t>(kFull.width) * kFull.height);
    GstBuffer *out = gst_buffer_new_wrapped_full(GstMemoryFlags{}, argb.data(), argb.size() * 4, 0,
                                                 argb.size() * 4, nullptr, nullptr);
    GstVideoConverter *convert = gst_video_converter_new(&i420, &bgra, nullptr);
    {
        camsim_gst::MappedFrame in(i420, frame, GST_MAP_READ);
        camsim_gst::MappedFrame to(bgra, out, GST_MAP_WRITE);
        if (!in || !to || convert == nullptr) {
            fail("cannot convert a frame");
        }
        gst_video_converter_frame(convert, in.get(), to.get());
    }
    gst_video_converter_free(convert);
    gst_buffer_unref(out);
    gst_buffer_unref(frame);
    if (camsim_write_png(path.c_str(), argb.data(), kFull.width, kFull.height) != 0) {
        fail("cannot write a frame");
    }
}

}  // namespace

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (!zanthe_overlay_register_static() || !camsim_blend_register_static()) {
        fail("cannot register zantheoverlay and camsimblend");
    }
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0 || overlay_add_stream(0) != 0) {
        fail("cannot set the library up");
    }
    place_demo_overlays();
    if (argc == 2 && std::strncmp(argv[1], "--frames=", 9) == 0) {
        const std::string dir = argv[1] + 9;
        write_frame(kElement, dir + "/element.png");
        write_frame(gstreamer_chain(), dir + "/chain.png");
        overlay_deinit();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    overlay_deinit();
    return 0;
}
