// The record of the kernel overlays a stream context made.
//
// Texts, pictures, canvases and modifiable texts of a stream are kernel
// overlays of the stream's context alone, and the driver keeps them when the
// process that made them dies.  So that a crashed encoder's restart does not
// leak them (the driver holds 99), every context names its overlays in a
// place of a small shared object of its stream, "/ovl_encoder_<channel>_<stream>",
// from right after each creation request until the driver answered its
// destruction request (negated while that request is in flight); a place
// belongs to a process id.  A creation request is sent from the place
// itself, so the driver writes the new kernel id there as part of the
// request.  A new context of the stream destroys what the places of dead
// processes still name.  The object's name starts "ovl_", so
// overlay_init removes it with the tables; it is no stream table (those are
// named exactly "/ovl_strm_<n>").
//
// A stream has one encoder: two contexts writing one stream's visible map
// undo each other's.  So a place held by a live process (this one included)
// keeps every other context of the stream out; the places are looked at and
// taken under the main table's lock, so two contexts made at once cannot
// both take the stream.
//
// A client call keeps the same record of the driver overlays it holds
// while no table entry names them ("/ovl_clients", a place per call in
// flight): from the creation request until the table takes the entry, and
// from right before an entry lets go of its overlay until the destruction
// request is answered.  The next client call that opens the record destroys
// what the places of dead processes name, except what the table names.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/overlay_watch.hpp"
#include "driver/payloads.hpp"
#include "zanthe.h"

namespace zanthe::encoder {

// Places of a record (one a live context, the rest left by dead ones until
// the next context empties them), and overlays one context has at once (one
// per local slot, one more while a modifiable text moves to a new overlay).
inline constexpr int kRecordPlaces = 8;
inline constexpr int kRecordIds = 16;
// Client calls holding driver overlays at once, machine-wide.
inline constexpr int kClientPlaces = 32;

// The shared object's layout (little-endian).  Every word is read and
// written as an atomic word: contexts of several processes use it at once.
struct MadeOverlaysPlace {
    int32_t pid;  // owner; 0: free; -p: being emptied by process p
    // 1 while a creation request is in flight: `creation` is its payload,
    // where the driver writes the new kernel id as it makes the overlay.
    uint32_t creating;
    int32_t ids[kRecordIds];  // kernel ids; 0: none; -id: its destruction in flight
    zanthe::driver::CreatePayload creation;
};
struct MadeOverlaysRecord {
    MadeOverlaysPlace places[kRecordPlaces];
};
static_assert(sizeof(MadeOverlaysPlace) == 480 && sizeof(MadeOverlaysRecord) == 3840 &&
                  offsetof(MadeOverlaysPlace, creation) == 72 &&
                  offsetof(zanthe::driver::CreatePayload, kernel_id) == 380,
              "the record's layout is shared by every process");
static_assert(sizeof(MadeOverlaysRecord) > sizeof(overlay_stream_table),
              "the registry never takes the record for a stream table");

// A record object mapped (see made_overlays.cpp).
class RecordMapping;

class MadeOverlays final : public zanthe::driver::OverlayWatcher {
  public:
    MadeOverlays() = default;
    // A client call's record (see above): every type of overlay, handed
    // over to the table when an entry takes it.
    explicit MadeOverlays(bool for_clients) : clients_(for_clients) {}
    MadeOverlays(const MadeOverlays &) = delete;
    MadeOverlays &operator=(const MadeOverlays &) = delete;
    // Gives the place up (the context destroyed its overlays) and unmaps.
    ~MadeOverlays();

    // What open() found.
    enum class Open {
        kTaken,       // the stream is this context's
        kRefused,     // a live process holds the stream's context: holder()
        kUnrecorded,  // no record (no descriptor, no shared memory, no lock)
    };

    // Maps the record of `channel`/`stream` and, under the lock of
    // `main_table`: destroys on `fd` what the places of dead processes name
    // (but no overlay the main table names), then takes a place unless a
    // live process holds one.  Without a descriptor, a record or the lock
    // nothing is taken and the context's overlays are not recorded.  An open
    // record is given up first.
    Open open(uint32_t channel, uint32_t stream, int fd, overlay_table *main_table);
    // For a client call: maps "/ovl_clients", destroys on `fd` what the
    // places of dead processes name (taking the lock of `main_table` only
    // for such a place) and takes a place.
    void open_for_client_call(int fd, overlay_table *main_table);
    // Gives the place up and unmaps the record (the record of a registry
    // that was removed: the context takes one in the next registry's).
    void close();
    // Whether a place is this context's.
    bool taken() const { return mine() != nullptr; }
    // The process that held the stream when open() was refused.
    pid_t holder() const { return holder_; }

    zanthe::driver::CreatePayload *creating(const overlay_entry &entry) override;
    void made(uint32_t kernel_id, const overlay_entry &entry) override;
    void not_made() override;
    void destroying(uint32_t kernel_id) override;
    void destroyed(uint32_t kernel_id, bool gone) override;
    void kept(uint32_t kernel_id) override;
    void adopting(uint32_t kernel_id) override;

  private:
    // Takes a free place of the mapped record.
    bool take_place();
    // The place, while this process holds it (a forked child does not).
    MadeOverlaysPlace *mine() const;

    bool clients_ = false;
    std::shared_ptr<RecordMapping> mapping_;  // the record's (shared by a process's client calls)
    MadeOverlaysPlace *places_ = nullptr;     // the mapped record
    int count_ = 0;                           // its places
    int place_ = -1;
    pid_t owner_ = 0;
    pid_t holder_ = 0;
};

// The live process that holds a context of `channel`/`stream`, or 0 for
// none (read without the lock: a hint for a program about to make one).
pid_t stream_holder(uint32_t channel, uint32_t stream);

}  // namespace zanthe::encoder
