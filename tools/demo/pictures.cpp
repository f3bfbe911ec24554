// After the run: a contact sheet (frames of both streams side by side at a
// few moments, each with its stream, size, time and frame number) and a
// preview page that plays the frames in a browser and links the videos the
// encoder wrote; live, a page that follows the newest frames.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camsim.h"
#include "demo.hpp"
#include "glyphcast.h"
#include "recording.hpp"
#include "zanthe.h"

namespace demo {

namespace {

// Holds one line of frames.tsv, with the members in the order of its columns.
struct FrameFile {
    uint32_t stream = 0;
    int frame = 0;
    int64_t time_ns = 0;
    std::string size;
    std::string name;  // relative to the output folder
};

// Reads frames.tsv from the folder `out`. If the file cannot be opened, the loop never runs and
// the list comes back empty, which write_pictures() reports as a run without frames.
std::vector<FrameFile> read_list(const std::string &out) {
    std::vector<FrameFile> files;
    std::ifstream list(out + "/frames.tsv");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        FrameFile file;
        // Fields end at white space, so a size or name with a blank in it would be cut. A line
        // with a missing field or a bad number is skipped whole.
        if (fields >> file.stream >> file.frame >> file.time_ns >> file.size >> file.name) {
            files.push_back(file);
        }
    }
    // Frame first, then stream: (0, 0), (0, 1), (6, 0), (6, 1). write_preview() keeps this order
    // within a frame, so the lowest stream comes first there and gives the frame its time.
    std::sort(files.begin(), files.end(), [](const FrameFile &a, const FrameFile &b) {
        return a.frame != b.frame ? a.frame < b.frame : a.stream < b.stream;
    });
    return files;
}

// Rows are packed without padding: pixel (x, y) is argb[y * width + x].
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;
};

// Reads in two steps: the header gives the size to allocate, then the pixels are decoded into it.
// After a false return the image may already have a size, so its pixels must not be used.
bool read_png(const std::string &path, Image *image) {
    // libpng wants the structure zeroed and its version set before the first call.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        return false;
    }
    // Set between the two steps, this makes libpng convert whatever the file holds to four bytes a
    // pixel, which is what the buffer below is sized for.
    png.format = PNG_FORMAT_BGRA;  // little-endian words 0xAARRGGBB
    image->width = png.width;
    image->height = png.height;
    image->argb.resize(static_cast<size_t>(png.width) * png.height);
    // A row stride of 0 means packed rows, as Image has them.
    const bool read = png_image_finish_read(&png, nullptr, image->argb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return read;
}

// Area-averaged copy of `image` at `width` x `height` into the sheet.
void paste_shrunk(const Image &image, uint32_t width, uint32_t height, Image *sheet, uint32_t left,
                  uint32_t top) {
    // Each target pixel averages a block of source pixels. From 1080 rows to 360, row 1 takes
    // source rows 3 to 5. The max() keeps the block at least one pixel wide and high when the
    // source is smaller than the target, so the division below never has n = 0. Nothing is clipped
    // here: the target rectangle must lie inside the sheet.
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t y0 = y * image.height / height;
        const uint32_t y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t x0 = x * image.width / width;
            const uint32_t x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    const uint32_t p = image.argb[static_cast<size_t>(sy) * image.width + sx];
                    sum[0] += (p >> 16) & 0xff;
                    sum[1] += (p >> 8) & 0xff;
                    sum[2] += p & 0xff;
                }
            }
            // Adding n / 2 rounds to the nearest value: with n = 9, a sum of 1004 gives 1008 / 9 =
            // 112, where plain division would give 111. The source's alpha is ignored and the
            // result is opaque.
            const uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
            sheet->argb[static_cast<size_t>(top + y) * sheet->width + left + x] =
                0xff000000u | static_cast<uint32_t>((sum[0] + n / 2) / n) << 16 |
                static_cast<uint32_t>((sum[1] + n / 2) / n) << 8 |
                static_cast<uint32_t>((sum[2] + n / 2) / n);
        }
    }
}

// Lets a unique_ptr destroy the context on every return path of write_sheet().
struct ContextRelease {
    void operator()(glyphcast_context *context) const { glyphcast_destroy(context); }
};
// The same for a shape, so label() can return early without leaking it.
struct ShapeRelease {
    void operator()(glyphcast_shape *shape) const { glyphcast_free_shape(shape); }
};

// Writes `text` with its top left corner at (left, top), light on the
// sheet's dark background.
void label(glyphcast_context *context, const std::string &text, int32_t size, Image *sheet,
           uint32_t left, uint32_t top) {
    // Splits the text into lines, lays them out as a shape, renders that into a buffer of its own
    // and mixes the buffer into the sheet. If a step fails the label is left out and the sheet
    // stays as it was; the caller is not told.
    char **lines = nullptr;
    int32_t count = 0;
    const int32_t split = glyphcast_split_into_lines(&lines, &count, text.c_str());
    std::unique_ptr<glyphcast_shape, ShapeRelease> shape(
        split == 0 ? glyphcast_create_shape(context, lines, count, size) : nullptr);
    // The lines are needed only to create the shape. They are freed before the shape is checked,
    // so that a failed layout does not leak them either.
    for (int32_t i = 0; lines != nullptr && i < count; ++i) {
        std::free(lines[i]);
    }
    std::free(lines);
    if (!shape) {
        return;
    }
    const auto w = static_cast<uint32_t>(shape->area_width);
    const auto h = static_cast<uint32_t>(shape->area_height);
    // The buffer has exactly the shape's area, since the renderer fills that many pixels. Only the
    // first colour passed is visible; the other two have alpha 0, so the sheet shows through
    // around the letters.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    if (glyphcast_render(context, pixels.data(), 0xffe8e8e8u, 0x00000000u, 0x00000000u,
                         shape.get()) != 0) {
        return;
    }
    // Cut off at the sheet's right and bottom edges; without the check on x, a long text would run
    // on into the next row of pixels.
    for (uint32_t y = 0; y < h && top + y < sheet->height; ++y) {
        for (uint32_t x = 0; x < w && left + x < sheet->width; ++x) {
            const uint32_t over = pixels[static_cast<size_t>(y) * w + x];
            uint32_t &under = sheet->argb[static_cast<size_t>(top + y) * sheet->width + left + x];
            const uint32_t a = over >> 24;
            uint32_t mixed = 0xff000000u;
            // Mixes blue, green and red in turn, weighted by the text's alpha, with 127 added to
            // round to the nearest. For o = 232, u = 32 and a = 128: (29696 + 4064 + 127) / 255 =
            // 132. Alpha 0 leaves the sheet's colour, alpha 255 replaces it.
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t o = (over >> shift) & 0xff, u = (under >> shift) & 0xff;
                mixed |= ((o * a + u * (255 - a) + 127) / 255) << shift;
            }
            under = mixed;
        }
    }
}

// The sheet's layout in pixels. A cell has the size of stream 1, and stream 0 shrinks into it by
// exactly 3. With two streams and four moments the sheet is 16 + 2 * 656 = 1328 wide and 44 + 4 *
// 406 = 1668 high.
constexpr uint32_t kCellWidth = 640;
constexpr uint32_t kCellHeight = 360;
constexpr uint32_t kMargin = 16;
constexpr uint32_t kLabelBand = 30;
constexpr uint32_t kTitleBand = 44;
// Must be at least 2, as write_sheet() divides by kMoments - 1.
constexpr int kMoments = 4;

// The contact sheet: kMoments rows, a column per stream.
bool write_sheet(const Run &run, const std::vector<FrameFile> &files, const std::string &path) {
    // Points into `files`, which must not change while the map is in use. If a frame is listed
    // twice for a stream, the later entry in the list wins.
    std::map<int, std::map<uint32_t, const FrameFile *>> by_frame;
    for (const FrameFile &file : files) {
        by_frame[file.frame][file.stream] = &file;
    }
    // Only frames that every stream has can fill a row; a run that ends between two streams' files
    // may leave one without its partner. The map is sorted, so these come out in ascending order.
    std::vector<int> complete;
    constexpr size_t kStreamCount = sizeof kStreams / sizeof kStreams[0];
    for (const auto &[frame, streams] : by_frame) {
        if (streams.size() == kStreamCount) {
            complete.push_back(frame);
        }
    }
    if (complete.empty()) {
        return false;
    }
    std::vector<int> moments;
    for (int i = 0; i < kMoments; ++i) {
        // Spreads the moments evenly from the first complete frame to the last: 50 frames give
        // indexes 0, 16, 32 and 49. With few frames indexes repeat (2 frames give 0, 0, 0, 1).
        // They never decrease, so comparing with the last one kept is enough to drop the repeats.
        const size_t index = (complete.size() - 1) * static_cast<size_t>(i) / (kMoments - 1);
        if (moments.empty() || moments.back() != complete[index]) {
            moments.push_back(complete[index]);
        }
    }
    Image sheet;
    sheet.width = kMargin + kStreamCount * (kCellWidth + kMargin);
    sheet.height =
        kTitleBand + static_cast<uint32_t>(moments.size()) * (kLabelBand + kCellHeight + kMargin);
    sheet.argb.assign(static_cast<size_t>(sheet.width) * sheet.height, 0xff202428u);
    std::unique_ptr<glyphcast_context, ContextRelease> context(
        glyphcast_init(GLYPHCAST_FORMAT_ARGB32, 16, 0, static_palette));
    if (!context) {
        return false;
    }
    char title[160];
    std::snprintf(title, sizeof title,
                  "zanthe-demo: channel 0 as the encoder encodes it, %g s at %d frames a second",
                  run.seconds, kFramesPerSecond);
    label(context.get(), title, 22, &sheet, kMargin, 10);
    uint32_t top = kTitleBand;
    for (int frame : moments) {
        uint32_t left = kMargin;
        for (const StreamSize &s : kStreams) {
            // The pointer is set for every stream, because `moments` holds complete frames only.
            const FrameFile &file = *by_frame[frame][s.stream];
            Image image;
            // One picture that cannot be read gives up the whole sheet.
            if (!read_png(run.out + "/" + file.name, &image)) {
                return false;
            }
            char words[160];
            std::snprintf(words, sizeof words, "stream %u  %ux%u%s  %s  frame %d", s.stream,
                          image.width, image.height,
                          image.width == kCellWidth ? "" : " (shown at 1/3)",
                          clock_text(file.time_ns).c_str(), frame);
            label(context.get(), words, 18, &sheet, left, top + 4);
            paste_shrunk(image, kCellWidth, kCellHeight, &sheet, left, top + kLabelBand);
            left += kCellWidth + kMargin;
        }
        top += kLabelBand + kCellHeight + kMargin;
    }
    return camsim_write_png(path.c_str(), sheet.argb.data(), sheet.width, sheet.height) == 0;
}

// The page's head: both streams side by side, scaled to the window.
void page_head(std::ostream &page, const char *title) {
    // Leaves the body open: the caller adds its content and closes the page.
    page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" << title
         << "</title>\n"
            "<style>body{background:#202428;color:#e8e8e8;font-family:sans-serif;margin:8px}"
            "a{color:#8cf}.streams{display:flex;gap:12px;align-items:flex-start}"
            "figure{flex:1;margin:0;min-width:0}"
            "img{display:block;width:100%;height:auto;border:1px solid #555}</style></head>"
            "<body>\n";
}

// Live, `recorded` says where each stream is recorded ("" when it is not).
void page_figures(std::ostream &page, bool live, bool recorded = false) {
    // The ids "stream0", "stream1" tie the page together: both scripts find the pictures by them,
    // so a change here has to be made in write_preview() and write_live_preview() too.
    page << "<div class=\"streams\">\n";
    for (const StreamSize &s : kStreams) {
        page << "<figure><figcaption>stream " << s.stream << ", " << s.width << "x" << s.height
             << " (scaled to the window)";
        if (!live) {
            page << " &middot; <a href=\"stream" << s.stream << ".mp4\">video</a>";
        } else if (recorded) {
            page << " &middot; recorded in " << ring_file_name(s.stream, 0) << " .. "
                 << ring_file_name(s.stream, kRecordingFiles - 1) << ", the oldest written again";
        }
        page << "</figcaption><img id=\"stream" << s.stream << "\" width=\"" << s.width
             << "\" height=\"" << s.height << "\" alt=\"stream " << s.stream << "\"></figure>\n";
    }
    page << "</div>\n";
}

// A page that plays both streams side by side.
bool write_preview(const std::vector<FrameFile> &files, const std::string &path) {
    // Writes the frame list into the page as a JavaScript array, with file names relative to the
    // output folder, so the page must stay in that folder. There must be at least one frame, since
    // the script calls show(0) at once; write_pictures() returns earlier for an empty list.
    std::ofstream page(path);
    page_head(page, "zanthe-demo preview");
    page << "<h1>zanthe-demo: channel 0</h1>\n"
            "<p><button id=\"play\">Pause</button> <input id=\"at\" type=\"range\" min=\"0\" "
            "value=\"0\"> <span id=\"time\"></span></p>\n";
    page_figures(page, false);
    page << "<script>\nconst frames = [\n";
    std::map<int, std::vector<const FrameFile *>> by_frame;
    for (const FrameFile &file : files) {
        by_frame[file.frame].push_back(&file);
    }
    // Writes an entry for each frame, its files keyed by the id of the picture that shows them. A
    // frame that only one stream has is still listed; the other picture then keeps its last file.
    for (const auto &[frame, list] : by_frame) {
        page << "  {frame: " << frame << ", time: \"" << clock_text(list.front()->time_ns)
             << "\", files: {";
        for (const FrameFile *file : list) {
            page << "stream" << file->stream << ": \"" << file->name << "\", ";
        }
        page << "}},\n";
    }
    // The period is in milliseconds: every sixth frame at 30 a second gives 6000 / 30 = 200, so
    // the preview plays at the speed of the run.
    page << "];\n"
            "const period = "
         << 1000 * kCaptureEvery / kFramesPerSecond
         << ";\n"
            "// Loaded ahead, so that playing does not wait for the files.\n"
            "for (const f of frames) for (const file of Object.values(f.files))\n"
            "  new Image().src = file;\n"
            "let at = 0, playing = true;\n"
            "const slider = document.getElementById('at');\n"
            "slider.max = frames.length - 1;\n"
            "function show(i) {\n"
            "  at = i; slider.value = i;\n"
            "  for (const [id, file] of Object.entries(frames[i].files))\n"
            "    document.getElementById(id).src = file;\n"
            "  document.getElementById('time').textContent =\n"
            "    frames[i].time + '  frame ' + frames[i].frame;\n"
            "}\n"
            "slider.oninput = () => show(Number(slider.value));\n"
            "document.getElementById('play').onclick = (e) => {\n"
            "  playing = !playing; e.target.textContent = playing ? 'Pause' : 'Play';\n"
            "};\n"
            "setInterval(() => { if (playing) show((at + 1) % frames.length); }, period);\n"
            "show(0);\n"
            "</script></body></html>\n";
    // A file that could not be opened shows up here too: the stream stays in its failed state
    // through all the writes.
    return page.good();
}

}  // namespace

// Returns 0, or 1 when there are no frames or a page or sheet failed. The two outputs are
// independent: the preview is still written after the sheet has failed.
int write_pictures(const Run &run) {
    const std::vector<FrameFile> files = read_list(run.out);
    if (files.empty()) {
        std::fprintf(stderr, "zanthe-demo: the encoder wrote no frames\n");
        return 1;
    }
    const std::string sheet = run.out + "/contact-sheet.png";
    const std::string preview = run.out + "/preview.html";
    int status = 0;
    std::printf("zanthe-demo: %zu PNG frames (every %dth frame of each stream):", files.size(),
                kCaptureEvery);
    for (const StreamSize &s : kStreams) {
        std::printf(" %s/stream%u/ (%ux%u)", run.out.c_str(), s.stream, s.width, s.height);
    }
    std::printf("\n");
    if (write_sheet(run, files, sheet)) {
        std::printf("zanthe-demo: contact sheet: %s\n", sheet.c_str());
    } else {
        std::fprintf(stderr, "zanthe-demo: cannot write %s\n", sheet.c_str());
        status = 1;
    }
    if (write_preview(files, preview)) {
        std::printf("zanthe-demo: preview (open it in a browser): %s\n", preview.c_str());
    } else {
        std::fprintf(stderr, "zanthe-demo: cannot write %s\n", preview.c_str());
        status = 1;
    }
    return status;
}

// The page is written once and stays as it is; its script fetches the changing pictures.
bool write_live_preview(const std::string &path, bool recorded) {
    std::ofstream page(path);
    page_head(page, "zanthe-demo live");
    page << "<h1>zanthe-demo live: channel 0</h1>\n"
            "<p>The newest frames of both streams, as the encoder encodes them.  Place, move "
            "and hide overlays with zanthectl (see the terminal).</p>\n";
    page_figures(page, true, recorded);
    page << "<script>\n"
            "// Each picture asks for the next once it has loaded: no flicker, no pile-up.\n"
            "for (const id of [";
    // Each id is also the name of the stream's folder, from which the script builds
    // "stream0/live.png".
    for (const StreamSize &s : kStreams) {
        page << "'stream" << s.stream << "', ";
    }
    // The time after the question mark makes every address new, so the browser does not show a
    // cached picture. An error also schedules the next try, so the page may be opened before the
    // first picture exists.
    page << "]) {\n"
            "  const img = document.getElementById(id);\n"
            "  const next = () => setTimeout(() => { img.src = id + '/live.png?' + Date.now(); }, "
         << 1000 * kCaptureEvery / kFramesPerSecond
         << ");\n"
            "  img.onload = next; img.onerror = next; next();\n"
            "}\n"
            "</script></body></html>\n";
    return page.good();
}

}  // namespace demo
