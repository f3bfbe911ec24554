#include "overlay_create_hook.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "zanthe_test.hpp"

namespace zt {
namespace {

std::mutex hook_mutex;
std::shared_ptr<const OverlayCreateHook> installed_hook;
thread_local bool hook_running = false;

// The hook of the next creation on this thread, or none.
std::shared_ptr<const OverlayCreateHook> current_hook() {
    if (hook_running) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(hook_mutex);
    return installed_hook;
}

class RunningHook {
  public:
    RunningHook() { hook_running = true; }
    RunningHook(const RunningHook &) = delete;
    RunningHook &operator=(const RunningHook &) = delete;
    ~RunningHook() { hook_running = false; }
};

}  // namespace

void hook_overlay_create(OverlayCreateHook hook) {
    auto shared = hook ? std::make_shared<const OverlayCreateHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> guard(hook_mutex);
    installed_hook = std::move(shared);
}

OverlayCreateHook before_creation(std::function<void(const overlay_entry *entry)> probe) {
    return [probe = std::move(probe)](overlay_entry *entry, int fd, OverlayCreate create) {
        probe(entry);
        return create(entry, fd);
    };
}

OverlayCreateHook report_after_creation(int result, uint32_t type) {
    return [result, type](overlay_entry *entry, int fd, OverlayCreate create) {
        const int created = create(entry, fd);
        const bool chosen = type == 0 || entry->type == type;
        return created >= 0 && chosen ? result : created;
    };
}

}  // namespace zt

extern "C" int oc_overlay_create(overlay_entry *entry, int fd) {
    static const auto create = zt::real<zt::OverlayCreate>("oc_overlay_create");
    const std::shared_ptr<const zt::OverlayCreateHook> hook = zt::current_hook();
    if (!hook) {
        return create(entry, fd);
    }
    const zt::RunningHook running;
    return (*hook)(entry, fd, create);
}
