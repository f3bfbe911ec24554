// The one owner of a buffer mapped as a video frame, for the blend and the element.
#pragma once

#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>

namespace camsim_blend {

// A buffer mapped as a video frame for the owner's lifetime (when it could be).
class MappedFrame {
  public:
    MappedFrame(const GstVideoInfo &info, GstBuffer *buffer, GstMapFlags flags)
        : mapped_(buffer != nullptr && gst_video_frame_map(&frame_, &info, buffer, flags)) {}
    ~MappedFrame() {
        if (mapped_) {
            gst_video_frame_unmap(&frame_);
        }
    }
    MappedFrame(const MappedFrame &) = delete;
    MappedFrame &operator=(const MappedFrame &) = delete;
    explicit operator bool() const { return mapped_; }
    GstVideoFrame *get() { return &frame_; }
    uint8_t *row(guint plane, uint32_t y) {
        return static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, plane)) +
               static_cast<size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, plane);
    }

  private:
    GstVideoFrame frame_{};
    bool mapped_;
};

}  // namespace camsim_blend
