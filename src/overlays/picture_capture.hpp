// A picture loaded into a driver buffer from a private copy of its file can
// be handed, with the identity of the file it was read from, to whoever
// asked for it on the loading thread.
#pragma once

#include <cstdint>

#include "overlays/picture_snapshot.hpp"
#include "common/thread_capture.hpp"

namespace zanthe {

// Receives the bytes a load wrote into a buffer and the file they came from.
class PictureSink {
  public:
    virtual void loaded(const FileIdentity &file, const void *bytes, uint64_t size) = 0;

  protected:
    ~PictureSink() = default;
};

// Hands every picture loaded on this thread (by ovl_load_image or
// ovl_load_and_scale_image, from a copy of a file that did not change while
// it was copied) to its sink while it lives.
using PictureCapture = ThreadCapture<PictureSink>;

}  // namespace zanthe
