// The record of a stream context's kernel overlays (see made_overlays.hpp).
#include "encoder/made_overlays.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/mapping_guard.hpp"
#include "common/mutex.hpp"
#include "common/unique_fd.hpp"
#include "driver/payloads.hpp"
#include "registry/locked_table.hpp"

namespace zanthe::encoder {

namespace {

size_t bytes_of(int places) {
    return sizeof(MadeOverlaysPlace) * static_cast<size_t>(places);
}

}  // namespace

// A record object's mapping, guarded, and which object it maps; unmapped by
// its one owner.
class RecordMapping {
  public:
    // `address` as mmap returned it (not MAP_FAILED), a mapping of `count`
    // places of the object `name`.
    RecordMapping(void *address, int count, const char *name, dev_t device, ino_t inode)
        : mapping_(address, bytes_of(count), name), count_(count), device_(device), inode_(inode) {}

    MadeOverlaysPlace *places() const { return static_cast<MadeOverlaysPlace *>(mapping_.get()); }
    int count() const { return count_; }
    bool is(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }

  private:
    zanthe::guard::GuardedMapping mapping_;
    int count_;
    dev_t device_;
    ino_t inode_;
};

namespace {

std::atomic_ref<int32_t> word(int32_t &value) {
    return std::atomic_ref<int32_t>(value);
}
std::atomic_ref<uint32_t> word(uint32_t &value) {
    return std::atomic_ref<uint32_t>(value);
}

// A process killed but not reaped yet still answers kill(): its state in
// /proc says it is gone.
bool is_zombie(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const zanthe::UniqueFd stat(::open(path, O_RDONLY | O_CLOEXEC));
    char text[512] = {};
    if (!stat.valid() || read(stat.get(), text, sizeof text - 1) <= 0) {
        return false;
    }
    // "pid (name) S ...": the name may hold anything, the state follows the last ')'.
    const char *close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

bool is_alive(pid_t pid) {
    const int saved = errno;
    const bool answers = kill(pid, 0) == 0 || errno == EPERM;
    const bool alive = answers && !is_zombie(pid);
    errno = saved;
    return alive;
}

// The owner a place names: its pid, also while being emptied; 0 for none
// (or for a value no process has).
pid_t owner_of(int32_t pid) {
    if (pid == INT32_MIN) {
        return 0;
    }
    return pid > 0 ? pid : -pid;
}

// Replaces `from` by `to` in the first of the place's ids that holds it.
void swap_id(MadeOverlaysPlace &place, int32_t from, int32_t to) {
    for (int32_t &id : place.ids) {
        int32_t expected = from;
        if (word(id).compare_exchange_strong(expected, to)) {
            return;
        }
    }
}

// An id stays in its place, negated, while its destruction request is in
// flight; it leaves once the overlay is gone.  Killed in between, the
// process leaves the negated id to the next emptier.
void mark_destroying(MadeOverlaysPlace &place, uint32_t kernel_id) {
    swap_id(place, static_cast<int32_t>(kernel_id), -static_cast<int32_t>(kernel_id));
}
void mark_destroyed(MadeOverlaysPlace &place, uint32_t kernel_id, bool gone) {
    swap_id(place, -static_cast<int32_t>(kernel_id), gone ? 0 : static_cast<int32_t>(kernel_id));
}

// Marks an id of a dead process's place around its destruction request, as
// a context does with its own.
class PlaceEmptier final : public zanthe::driver::OverlayWatcher {
  public:
    explicit PlaceEmptier(MadeOverlaysPlace &place) : place_(place) {}
    zanthe::driver::CreatePayload *creating(const overlay_entry &) override { return nullptr; }
    void made(uint32_t, const overlay_entry &) override {}
    void not_made() override {}
    void destroying(uint32_t kernel_id) override { mark_destroying(place_, kernel_id); }
    void destroyed(uint32_t kernel_id, bool gone) override {
        mark_destroyed(place_, kernel_id, gone);
    }
    void kept(uint32_t) override {}
    void adopting(uint32_t) override {}

  private:
    MadeOverlaysPlace &place_;
};

// Whether a place other than `dead` names `kernel_id`, in either form.
bool named_elsewhere(std::span<MadeOverlaysPlace> places, const MadeOverlaysPlace &dead,
                     int32_t kernel_id) {
    for (const MadeOverlaysPlace &place : places) {
        if (&place == &dead) {
            continue;
        }
        for (const int32_t &id : place.ids) {
            const int32_t named = std::atomic_ref<const int32_t>(id).load();
            if (named == kernel_id || named == -kernel_id) {
                return true;
            }
        }
    }
    return false;
}

// A creation in flight at the death: when the driver had made the overlay,
// its reply holds the id, which joins the place's ids (once).
void take_in_creation(MadeOverlaysPlace &place) {
    if (word(place.creating).load() == 0) {
        return;
    }
    const auto made = static_cast<int32_t>(word(place.creation.kernel_id).load());
    bool named = !zanthe::driver::is_kernel_id(made);
    for (int32_t &id : place.ids) {
        named = named || word(id).load() == made || word(id).load() == -made;
    }
    for (int32_t &id : place.ids) {
        int32_t expected = 0;
        if (named || word(id).compare_exchange_strong(expected, made)) {
            break;
        }
    }
    word(place.creating).store(0);
}

// Destroys on `fd` what a dead process's place names, except any overlay
// the main table names (a raw or source overlay of a client: for a stream
// context no overlay of its own; for a client call one whose entry was
// stored before the death).  An id whose destruction was in flight at the
// death names the dead process's overlay when the driver had not served
// the request yet, or an id the driver may have handed out again: it is
// destroyed unless the table or another place names it.  Each id is marked
// around its own destruction request: an emptier that dies too leaves the
// rest of the place, that id included, to the next emptier.
void empty_place(std::span<MadeOverlaysPlace> places, MadeOverlaysPlace &place, int fd,
                 overlay_table *main_table) {
    take_in_creation(place);
    PlaceEmptier emptier(place);
    const zanthe::driver::WatchOverlays watch(&emptier);
    for (int32_t &id : place.ids) {
        int32_t named = word(id).load();
        if (named < 0 && named != INT32_MIN) {
            named = -named;
            if (named_elsewhere(places, place, named)) {
                named = 0;
            } else {
                word(id).store(named);  // marked again around the request
            }
        }
        if (zanthe::driver::is_kernel_id(named) &&
            overlay_table_find_handle_by_kernel_id(main_table, named) < 0) {
            o_destroy_overlay(fd, static_cast<uint32_t>(named));
        }
        word(id).store(0);  // also an id that names no overlay of the process's
    }
    word(place.pid).store(0);
}

// Takes the places of dead processes, one at a time, and empties them.  The
// caller holds the lock of `main_table`, or with `lock_each` it is taken
// for each such place (a client call takes it only when one is found).
void destroy_what_the_dead_made(std::span<MadeOverlaysPlace> places, pid_t self, int fd,
                                overlay_table *main_table, bool lock_each) {
    for (MadeOverlaysPlace &place : places) {
        const int32_t pid = word(place.pid).load();
        const pid_t owner = owner_of(pid);
        if (pid == 0 || owner == self || (owner != 0 && is_alive(owner))) {
            continue;
        }
        int32_t expected = pid;
        if (!word(place.pid).compare_exchange_strong(expected, -self)) {
            continue;  // another process took it first
        }
        if (!lock_each) {
            empty_place(places, place, fd, main_table);
            continue;
        }
        const zanthe::registry::LockedTable locked(main_table);
        if (!locked.locked()) {
            word(place.pid).store(pid);  // for a later call
            return;
        }
        empty_place(places, place, fd, main_table);
    }
}

// The live process holding a place (this one included), or 0.
pid_t live_holder(std::span<MadeOverlaysPlace> places, pid_t self) {
    for (MadeOverlaysPlace &place : places) {
        const int32_t pid = word(place.pid).load();
        if (pid > 0 && (pid == self || is_alive(pid))) {
            return pid;
        }
    }
    return 0;
}

// A record object of `places` places mapped; null when there is none and
// `create` is false, or it cannot be made.
std::shared_ptr<RecordMapping> map_record(const char *name, int places, bool create) {
    const size_t bytes = bytes_of(places);
    zanthe::UniqueFd object(shm_open(name, O_RDWR, 0));
    if (!object.valid() && create) {
        object = zanthe::UniqueFd(shm_open(name, O_RDWR | O_CREAT, 0666));
        // Processes of any user restart each other's streams and clean up
        // after each other's calls, as every process uses the tables; the
        // mode is set through the descriptor, so the file-creation mask
        // cannot reduce it.
        if (object.valid()) {
            fchmod(object.get(), 0666);
        }
    }
    if (!object.valid()) {
        return nullptr;
    }
    struct stat status {};
    if (fstat(object.get(), &status) != 0 ||
        (status.st_size < static_cast<off_t>(bytes) &&
         (!create || ftruncate(object.get(), static_cast<off_t>(bytes)) != 0))) {
        return nullptr;
    }
    void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, object.get(), 0);
    if (address == MAP_FAILED) {
        return nullptr;
    }
    return std::make_shared<RecordMapping>(address, places, name, status.st_dev, status.st_ino);
}

// The client calls' record, "/ovl_clients", stays mapped in a process from
// one call to the next: mapping it (and faulting its pages in) for each call
// cost more than the rest of the record.  A call maps it anew when the path
// names another object than the one mapped (the registry was removed and
// made again: what a call records must be where the next process looks) or
// the mapping was lost to a cut.
constexpr char kClientRecordName[] = "/ovl_clients";
constexpr char kClientRecordPath[] = "/dev/shm/ovl_clients";

std::shared_ptr<RecordMapping> client_record() {
    struct Kept {
        zanthe::Mutex lock;
        std::shared_ptr<RecordMapping> mapping GUARDED_BY(lock);
    };
    // Never destroyed: threads may still make calls while the process exits.
    static Kept *const kept = new Kept;
    struct stat now {};
    const bool there = stat(kClientRecordPath, &now) == 0 &&
                       now.st_size >= static_cast<off_t>(bytes_of(kClientPlaces));
    zanthe::MutexLock hold(kept->lock);
    if (!there || !kept->mapping || !kept->mapping->is(now.st_dev, now.st_ino) ||
        zanthe::guard::lost(kept->mapping->places())) {
        kept->mapping = map_record(kClientRecordName, kClientPlaces, true);
    }
    return kept->mapping;
}

}  // namespace

MadeOverlays::Open MadeOverlays::open(uint32_t channel, uint32_t stream, int fd,
                                      overlay_table *main_table) {
    close();
    holder_ = 0;
    if (fd < 0 || main_table == nullptr) {
        return Open::kUnrecorded;
    }
    char name[48];
    std::snprintf(name, sizeof name, "/ovl_encoder_%u_%u", channel, stream);
    mapping_ = map_record(name, kRecordPlaces, true);
    if (!mapping_) {
        return Open::kUnrecorded;
    }
    places_ = mapping_->places();
    count_ = mapping_->count();
    owner_ = getpid();
    const zanthe::registry::LockedTable locked(main_table);
    if (!locked.locked()) {
        close();
        return Open::kUnrecorded;
    }
    const std::span<MadeOverlaysPlace> all(places_, static_cast<size_t>(count_));
    destroy_what_the_dead_made(all, owner_, fd, main_table, false);
    if (const pid_t other = live_holder(all, owner_); other != 0) {
        holder_ = other;
        close();
        return Open::kRefused;
    }
    if (take_place()) {
        return Open::kTaken;
    }
    close();  // every place held by an emptier that is still alive
    return Open::kUnrecorded;
}

void MadeOverlays::open_for_client_call(int fd, overlay_table *main_table) {
    close();
    if (fd < 0 || main_table == nullptr) {
        return;
    }
    mapping_ = client_record();
    if (!mapping_) {
        return;
    }
    places_ = mapping_->places();
    count_ = mapping_->count();
    owner_ = getpid();
    destroy_what_the_dead_made(std::span<MadeOverlaysPlace>(places_, static_cast<size_t>(count_)),
                               owner_, fd, main_table, true);
    if (!take_place()) {
        close();  // every place taken: this call goes unrecorded
    }
}

bool MadeOverlays::take_place() {
    for (int place = 0; place < count_; ++place) {
        int32_t expected = 0;
        if (word(places_[place].pid).compare_exchange_strong(expected, owner_)) {
            place_ = place;
            return true;
        }
    }
    return false;
}

MadeOverlays::~MadeOverlays() {
    close();
}

void MadeOverlays::close() {
    if (MadeOverlaysPlace *place = mine()) {
        for (int32_t &id : place->ids) {
            word(id).store(0);
        }
        word(place->creating).store(0);
        word(place->pid).store(0);
    }
    mapping_.reset();
    places_ = nullptr;
    count_ = 0;
    place_ = -1;
}

MadeOverlaysPlace *MadeOverlays::mine() const {
    if (places_ == nullptr || place_ < 0 || getpid() != owner_) {
        return nullptr;
    }
    MadeOverlaysPlace &place = places_[place_];
    return word(place.pid).load() == owner_ ? &place : nullptr;
}

zanthe::driver::CreatePayload *MadeOverlays::creating(const overlay_entry &entry) {
    MadeOverlaysPlace *place = mine();
    // A raw overlay made on an encoder's thread is a client's (a program's
    // own call in between), never the stream's.
    if (place == nullptr || (!clients_ && entry.type == OVERLAY_TYPE_RAW)) {
        return nullptr;
    }
    // No id of an earlier reply may read as this one's.
    word(place->creation.kernel_id).store(0);
    word(place->creating).store(1);
    return &place->creation;
}

void MadeOverlays::made(uint32_t kernel_id, const overlay_entry &entry) {
    MadeOverlaysPlace *place = mine();
    if (place == nullptr || (!clients_ && entry.type == OVERLAY_TYPE_RAW)) {
        return;
    }
    if (zanthe::driver::is_kernel_id(kernel_id)) {
        for (int32_t &id : place->ids) {
            int32_t expected = 0;
            if (word(id).compare_exchange_strong(expected, static_cast<int32_t>(kernel_id))) {
                break;
            }
        }
    }
    word(place->creating).store(0);  // named now
}

void MadeOverlays::not_made() {
    if (MadeOverlaysPlace *place = mine()) {
        word(place->creating).store(0);
    }
}

void MadeOverlays::destroying(uint32_t kernel_id) {
    MadeOverlaysPlace *place = mine();
    if (place != nullptr && zanthe::driver::is_kernel_id(kernel_id)) {
        mark_destroying(*place, kernel_id);
    }
}

void MadeOverlays::destroyed(uint32_t kernel_id, bool gone) {
    MadeOverlaysPlace *place = mine();
    if (place != nullptr && zanthe::driver::is_kernel_id(kernel_id)) {
        mark_destroyed(*place, kernel_id, gone);
    }
}

void MadeOverlays::kept(uint32_t kernel_id) {
    MadeOverlaysPlace *place = mine();
    if (clients_ && place != nullptr && zanthe::driver::is_kernel_id(kernel_id)) {
        swap_id(*place, static_cast<int32_t>(kernel_id), 0);
    }
}

void MadeOverlays::adopting(uint32_t kernel_id) {
    MadeOverlaysPlace *place = mine();
    if (clients_ && place != nullptr && zanthe::driver::is_kernel_id(kernel_id)) {
        swap_id(*place, 0, static_cast<int32_t>(kernel_id));
    }
}

pid_t stream_holder(uint32_t channel, uint32_t stream) {
    char name[48];
    std::snprintf(name, sizeof name, "/ovl_encoder_%u_%u", channel, stream);
    const std::shared_ptr<RecordMapping> record = map_record(name, kRecordPlaces, false);
    if (!record) {
        return 0;
    }
    return live_holder(std::span<MadeOverlaysPlace>(record->places(), kRecordPlaces), getpid());
}

}  // namespace zanthe::encoder
