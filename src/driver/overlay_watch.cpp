// The watcher of this thread's kernel overlay creations and destructions.
#include "driver/overlay_watch.hpp"

namespace zanthe::driver {

namespace {

thread_local OverlayWatcher *watcher = nullptr;

}  // namespace

WatchOverlays::WatchOverlays(OverlayWatcher *installed) : previous_(watcher) {
    if (installed != nullptr) {
        watcher = installed;
    }
}

WatchOverlays::~WatchOverlays() {
    watcher = previous_;
}

void report_made(uint32_t kernel_id, const overlay_entry &entry) {
    if (watcher != nullptr) {
        watcher->made(kernel_id, entry);
    }
}

void report_destroying(uint32_t kernel_id) {
    if (watcher != nullptr) {
        watcher->destroying(kernel_id);
    }
}

}  // namespace zanthe::driver
