// What a stream context keeps besides its public record.
//
// The record's layout is part of the interface, so anything more a context
// needs (kept renderings, bookkeeping of what it made) lives here, one
// ContextState per context made by overlay_stream_context_create, looked up
// by the record's address.  A record the caller filled in itself (the text
// helpers accept one) has none: every user of the state copes with null.
#pragma once

#include <memory>

#include "driver/overlay_watch.hpp"
#include "encoder/made_overlays.hpp"
#include "encoder/rendering_cache.hpp"
#include "encoder/scroll_carry.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

// A table was cut short under the context, or removed with the registry
// (see refresh.cpp): the next refresh happens whatever the tables' versions
// say.  Without a registry since, the context said so once.
struct LostTables {
    bool refresh_pending = false;
    bool no_registry_logged = false;
};

// Whether the stream is this context's (see made_overlays.hpp): the place
// is taken with the first main table mapped, and again in each registry
// made after the one it was taken in.  Refused, the context tries at every
// frame, and says so once.
struct StreamClaim {
    bool pending = true;
    bool refusal_logged = false;
};

struct ContextState {
    // Each piece of per-context state is a member of its own type.
    RenderingCache renderings;  // canvases and pictures as last drawn
    ScrollCarry scrolls;        // where scrolling texts had scrolled to
    LostTables lost_tables;
    StreamClaim claim;
    // The kernel overlays the context made, where its successor finds them.
    MadeOverlays made_overlays;
};

// The state of `context`, or null for a record overlay_stream_context_create
// did not make.  Only the context's own thread uses what it returns.
ContextState *state_of(const overlay_stream_context *context);

// Gives `context` its state (at creation); false when memory is short.
bool attach_state(const overlay_stream_context *context);

// Takes the state away from `context` (at destruction); the owner returned
// releases it.
std::unique_ptr<ContextState> detach_state(const overlay_stream_context *context);

// Takes the stream for `context` in the registry of its main table, unless
// it is taken already: false when a live process holds a context of the
// stream (logged once until the stream is taken).
bool claim_stream(overlay_stream_context &context, ContextState &state);

// Names the kernel overlays made on this thread in the record of
// `context` and takes destroyed ones out, while it lives: every encoder call
// that may make or destroy the stream's overlays holds one.  Nothing is
// recorded for a context without state.
class RecordOverlays {
  public:
    explicit RecordOverlays(const overlay_stream_context *context)
        : watch_(watcher_of(state_of(context))) {}
    explicit RecordOverlays(ContextState *state) : watch_(watcher_of(state)) {}

  private:
    static zanthe::driver::OverlayWatcher *watcher_of(ContextState *state) {
        return state != nullptr ? &state->made_overlays : nullptr;
    }
    zanthe::driver::WatchOverlays watch_;
};

}  // namespace zanthe::encoder
