// The per-context state, by the address of the context's record.  Contexts
// of several threads may be made and destroyed at once, so the lookup table
// has a lock; what a state holds belongs to its context's one thread.
#include "encoder/context_state.hpp"

#include <new>
#include <unordered_map>

#include "common/mutex.hpp"

namespace zanthe::encoder {

namespace {

struct States {
    Mutex lock;
    std::unordered_map<const overlay_stream_context *, std::unique_ptr<ContextState>> by_context
        GUARDED_BY(lock);
};

// Never destroyed: a context may outlive the static destructors of a
// process that exits without destroying it.
States &states() {
    static States *const all = new States;
    return *all;
}

}  // namespace

ContextState *state_of(const overlay_stream_context *context) {
    States &all = states();
    const MutexLock hold(all.lock);
    const auto found = all.by_context.find(context);
    return found != all.by_context.end() ? found->second.get() : nullptr;
}

bool attach_state(const overlay_stream_context *context) {
    std::unique_ptr<ContextState> state(new (std::nothrow) ContextState());
    if (!state) {
        return false;
    }
    States &all = states();
    const MutexLock hold(all.lock);
    try {
        all.by_context[context] = std::move(state);
    } catch (...) {
        return false;  // the table could not grow
    }
    return true;
}

std::unique_ptr<ContextState> detach_state(const overlay_stream_context *context) {
    States &all = states();
    const MutexLock hold(all.lock);
    const auto found = all.by_context.find(context);
    if (found == all.by_context.end()) {
        return nullptr;
    }
    std::unique_ptr<ContextState> state = std::move(found->second);
    all.by_context.erase(found);
    return state;
}

}  // namespace zanthe::encoder
