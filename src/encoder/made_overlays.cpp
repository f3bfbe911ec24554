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

#include "common/mapping_guard.hpp"
#include "common/unique_fd.hpp"
#include "driver/payloads.hpp"
#include "registry/locked_table.hpp"

namespace zanthe::encoder {

namespace {

constexpr size_t kRecordSize = sizeof(MadeOverlaysRecord);

std::atomic_ref<int32_t> word(int32_t &value) {
    return std::atomic_ref<int32_t>(value);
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

// Takes an id out of a dead process's place right before its destruction
// request, as a context does with its own.
class PlaceEmptier final : public zanthe::driver::OverlayWatcher {
  public:
    explicit PlaceEmptier(MadeOverlaysPlace &place) : place_(place) {}
    void made(uint32_t, const overlay_entry &) override {}
    void destroying(uint32_t kernel_id) override {
        for (int32_t &id : place_.ids) {
            int32_t expected = static_cast<int32_t>(kernel_id);
            if (word(id).compare_exchange_strong(expected, 0)) {
                return;
            }
        }
    }

  private:
    MadeOverlaysPlace &place_;
};

// Takes the places of dead processes, one at a time, and destroys on `fd`
// the overlays they name, except any the main table names (a raw or source
// overlay of a client: such an id in a place is no overlay of the dead
// context's).  Each id leaves the place right before its destruction
// request: an emptier that dies too leaves at most that one overlay behind,
// and the rest of the place to the next emptier.  The caller holds the lock
// of `main_table`.
void destroy_what_the_dead_made(MadeOverlaysRecord &record, pid_t self, int fd,
                                overlay_table *main_table) {
    for (MadeOverlaysPlace &place : record.places) {
        const int32_t pid = word(place.pid).load();
        const pid_t owner = owner_of(pid);
        if (pid == 0 || owner == self || (owner != 0 && is_alive(owner))) {
            continue;
        }
        int32_t expected = pid;
        if (!word(place.pid).compare_exchange_strong(expected, -self)) {
            continue;  // another context took it first
        }
        PlaceEmptier emptier(place);
        const zanthe::driver::WatchOverlays watch(&emptier);
        for (int32_t &id : place.ids) {
            const int32_t named = word(id).load();
            if (zanthe::driver::is_kernel_id(named) &&
                overlay_table_find_handle_by_kernel_id(main_table, named) < 0) {
                o_destroy_overlay(fd, static_cast<uint32_t>(named));
            }
            word(id).store(0);  // also an id that names no overlay of the context's
        }
        word(place.pid).store(0);
    }
}

// The live process holding a place (this one included), or 0.
pid_t live_holder(MadeOverlaysRecord &record, pid_t self) {
    for (MadeOverlaysPlace &place : record.places) {
        const int32_t pid = word(place.pid).load();
        if (pid > 0 && (pid == self || is_alive(pid))) {
            return pid;
        }
    }
    return 0;
}

// The record of `channel`/`stream` mapped; MAP_FAILED when there is none
// and `create` is false, or it cannot be made.
void *map_record(uint32_t channel, uint32_t stream, bool create) {
    char name[48];
    std::snprintf(name, sizeof name, "/ovl_encoder_%u_%u", channel, stream);
    const zanthe::UniqueFd object(shm_open(name, create ? O_RDWR | O_CREAT : O_RDWR, 0666));
    if (!object.valid()) {
        return MAP_FAILED;
    }
    // Encoders of any user restart each other's streams, as every process
    // uses the tables; the mode is set through the descriptor, so the
    // file-creation mask cannot reduce it.
    if (create) {
        fchmod(object.get(), 0666);
    }
    struct stat status {};
    if (fstat(object.get(), &status) != 0 ||
        (status.st_size < static_cast<off_t>(kRecordSize) &&
         (!create || ftruncate(object.get(), static_cast<off_t>(kRecordSize)) != 0))) {
        return MAP_FAILED;
    }
    void *address = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, object.get(), 0);
    if (address != MAP_FAILED) {
        zanthe::guard::guard(address, kRecordSize, name);
    }
    return address;
}

}  // namespace

MadeOverlays::Open MadeOverlays::open(uint32_t channel, uint32_t stream, int fd,
                                      overlay_table *main_table) {
    close();
    holder_ = 0;
    if (fd < 0 || main_table == nullptr) {
        return Open::kUnrecorded;
    }
    void *address = map_record(channel, stream, true);
    if (address == MAP_FAILED) {
        return Open::kUnrecorded;
    }
    record_ = static_cast<MadeOverlaysRecord *>(address);
    owner_ = getpid();
    const zanthe::registry::LockedTable locked(main_table);
    if (!locked.locked()) {
        close();
        return Open::kUnrecorded;
    }
    destroy_what_the_dead_made(*record_, owner_, fd, main_table);
    if (const pid_t other = live_holder(*record_, owner_); other != 0) {
        holder_ = other;
        close();
        return Open::kRefused;
    }
    for (int place = 0; place < kRecordPlaces; ++place) {
        int32_t expected = 0;
        if (word(record_->places[place].pid).compare_exchange_strong(expected, owner_)) {
            place_ = place;
            return Open::kTaken;
        }
    }
    close();  // every place held by an emptier that is still alive
    return Open::kUnrecorded;
}

MadeOverlays::~MadeOverlays() {
    close();
}

void MadeOverlays::close() {
    if (MadeOverlaysPlace *place = mine()) {
        for (int32_t &id : place->ids) {
            word(id).store(0);
        }
        word(place->pid).store(0);
    }
    if (record_ != nullptr) {
        zanthe::guard::unmap(record_, kRecordSize);
    }
    record_ = nullptr;
    place_ = -1;
}

MadeOverlaysPlace *MadeOverlays::mine() const {
    if (record_ == nullptr || place_ < 0 || getpid() != owner_) {
        return nullptr;
    }
    MadeOverlaysPlace &place = record_->places[place_];
    return word(place.pid).load() == owner_ ? &place : nullptr;
}

void MadeOverlays::made(uint32_t kernel_id, const overlay_entry &entry) {
    MadeOverlaysPlace *place = mine();
    // A raw overlay made on this thread is a client's (a program's own
    // call in between), never the stream's.
    if (place == nullptr || entry.type == OVERLAY_TYPE_RAW ||
        !zanthe::driver::is_kernel_id(kernel_id)) {
        return;
    }
    for (int32_t &id : place->ids) {
        int32_t expected = 0;
        if (word(id).compare_exchange_strong(expected, static_cast<int32_t>(kernel_id))) {
            return;
        }
    }
}

void MadeOverlays::destroying(uint32_t kernel_id) {
    MadeOverlaysPlace *place = mine();
    if (place == nullptr || !zanthe::driver::is_kernel_id(kernel_id)) {
        return;
    }
    for (int32_t &id : place->ids) {
        int32_t expected = static_cast<int32_t>(kernel_id);
        if (word(id).compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

pid_t stream_holder(uint32_t channel, uint32_t stream) {
    void *address = map_record(channel, stream, false);
    if (address == MAP_FAILED) {
        return 0;
    }
    const pid_t holder = live_holder(*static_cast<MadeOverlaysRecord *>(address), getpid());
    zanthe::guard::unmap(address, kRecordSize);
    return holder;
}

}  // namespace zanthe::encoder
