// The C-library calls the driver answers for its device nodes.  Every other
// call goes to the next definition (the C library, or a sanitizer in front of
// it), resolved once.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "mappings.hpp"
#include "process.hpp"
#include "requests.hpp"
#include "state.hpp"

extern "C" {
// The C library's fortified headers turn open calls without a mode into these. They are declared
// here so that NEXT can take their types with decltype.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
}

namespace {

// Restores errno when the call succeeds, so success never changes it.
class ErrnoKeeper {
  public:
    // Saves errno at construction, so a keeper has to be created before the first call that may
    // change it.
    ErrnoKeeper() : saved_(errno) {}
    void success() { errno = saved_; }

  private:
    int saved_;
};

// Threads that meet an empty slot together may each run dlsym, which is harmless because they
// store the same address. RTLD_NEXT skips this library's own definition, which would otherwise
// call itself.
void *resolve(const char *name, std::atomic<void *> &slot) {
    void *function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = dlsym(RTLD_NEXT, name);
        slot.store(function, std::memory_order_release);
    }
    return function;
}

// Each use expands to its own lambda and so has its own cached slot; decltype gives the looked-up
// pointer the signature of the named function.
#define NEXT(name)                                                        \
    ([]() {                                                               \
        static std::atomic<void *> slot{nullptr};                         \
        return reinterpret_cast<decltype(&::name)>(resolve(#name, slot)); \
    }())

// Device node of a path: 0..15, kGpuNode, or -1 when the path is none of ours.
int node_of_path(const char *path) {
    if (path == nullptr || std::strncmp(path, "/dev/", 5) != 0) {
        return -1;
    }
    const char *name = path + 5;
    if (std::strcmp(name, "camquad") == 0) {
        return 0;
    }
    if (std::strcmp(name, "galcore") == 0) {
        return static_cast<int>(camsim::kGpuNode);
    }
    if (std::strncmp(name, "cam", 3) != 0) {
        return -1;
    }
    const char *digits = name + 3;
    // Refuses a missing number and leading zeros, so each node has one spelling: "cam0" passes,
    // "cam" and "cam07" do not.
    if (digits[0] < '0' || digits[0] > '9' || (digits[0] == '0' && digits[1] != '\0')) {
        return -1;
    }
    int number = 0;
    for (const char *c = digits; *c != '\0'; ++c) {
        // The bound stops long digit strings before the int can overflow: number is at most 100
        // when a digit is added, so it never exceeds 1009.
        if (*c < '0' || *c > '9' || number > 100) {
            return -1;
        }
        number = number * 10 + (*c - '0');
    }
    // Shifted by one because "camquad" holds node 0: "cam0" gives 1, "cam14" gives 15, and "cam15"
    // is not a device path.
    return number <= 14 ? number + 1 : -1;
}

bool node_present(int node) {
    camsim::State *s = camsim::state();
    if (s == nullptr) {
        return false;
    }
    // Tested before the array is indexed, since the GPU node keeps its presence in a separate
    // flag.
    if (node == static_cast<int>(camsim::kGpuNode)) {
        return __atomic_load_n(&s->gpu_present, __ATOMIC_ACQUIRE) != 0;
    }
    return __atomic_load_n(&s->node_present[node], __ATOMIC_ACQUIRE) != 0;
}

// Opens a device node as a real descriptor the process can close, dup and poll.
int open_device(int node, int flags) {
    ErrnoKeeper keeper;
    if (!node_present(node)) {
        errno = ENOENT;
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0) {
        errno = ENOTDIR;
        return -1;
    }
    // An exclusive create must fail on a path that exists, and a present node does.
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        errno = EEXIST;
        return -1;
    }
    const int cloexec = flags & O_CLOEXEC;
    // /dev/null only supplies a genuine descriptor number; the tracked node gives it its meaning.
    // It is opened read-write whatever access mode the caller asked for, and an anonymous memory
    // file stands in when it cannot be opened.
    int fd = NEXT(open)("/dev/null", O_RDWR | cloexec);
    if (fd < 0) {
        fd = static_cast<int>(syscall(SYS_memfd_create, "camsim", cloexec ? MFD_CLOEXEC : 0));
    }
    if (fd < 0) {
        return -1;
    }
    // An untracked descriptor would behave as plain /dev/null, so the open fails instead. The real
    // close is used because there is no record to forget.
    if (!camsim::track_device(fd, node)) {
        NEXT(close)(fd);
        errno = EMFILE;
        return -1;
    }
    // Needed when the first open failed and the fallback worked, which would otherwise leave a
    // stale error behind a successful call.
    keeper.success();
    return fd;
}

int access_device(int node, int mode) {
    if (!node_present(node)) {
        errno = ENOENT;
        return -1;
    }
    // Nodes can be read and written but not executed; an existence test (F_OK is 0) passes as
    // well.
    if ((mode & X_OK) != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

bool wants_mode(int flags) {
    // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared. A plain non-zero test
    // would make an O_DIRECTORY open read a mode that was never passed.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// A duplicate of a device descriptor is a device descriptor too.
int after_dup(int oldfd, int newfd) {
    // A failed duplication passes through with its errno, and a duplicate of an ordinary
    // descriptor is returned untouched. Only a device duplicate that cannot be tracked is closed
    // and reported as EMFILE.
    if (newfd >= 0) {
        const int node = camsim::device_node(oldfd);
        if (node >= 0 && !camsim::track_device(newfd, node)) {
            NEXT(close)(newfd);
            errno = EMFILE;
            return -1;
        }
    }
    return newfd;
}

void *map_device(int node, void *address, size_t length, int prot, int flags, off_t offset) {
    if (node == static_cast<int>(camsim::kGpuNode)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    ErrnoKeeper keeper;
    // Checked before the cast to uint64_t, which would turn a negative offset into a huge positive
    // one.
    if (offset < 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void *mapped = camsim::map_buffer(static_cast<uint64_t>(offset), address, length, prot, flags);
    // On failure the errno left by map_buffer reaches the caller.
    if (mapped != MAP_FAILED) {
        keeper.success();
    }
    return mapped;
}

// A mapping put over part of the address space replaces what was there.
void before_fixed_mapping(void *address, size_t length, int flags) {
    // MAP_FIXED_NOREPLACE fails rather than replace a mapping, so nothing is forgotten for it.
    if ((flags & (MAP_FIXED | MAP_FIXED_NOREPLACE)) == MAP_FIXED) {
        camsim::forget_range(address, length);
    }
}

}  // namespace

namespace camsim {

// The mapping table uses these three while it holds the driver lock. Going through the exported
// versions instead would lead back into the table's own lookups and locking.
void *real_mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset) {
    return NEXT(mmap)(address, length, prot, flags, fd, offset);
}

int real_munmap(void *address, size_t length) {
    return NEXT(munmap)(address, length);
}

void *real_mremap(void *old_address, size_t old_size, size_t new_size, int flags,
                  void *new_address) {
    return NEXT(mremap)(old_address, old_size, new_size, flags, new_address);
}

}  // namespace camsim

extern "C" {

// Keeps the symbols visible to the dynamic linker even in a build that hides symbols by default;
// hidden ones could not take the place of the C library's.
#define CAMSIM_EXPORT __attribute__((visibility("default")))

// The optional mode argument of the open family, read only when the flags
// say it was passed (va_start must run in the variadic function itself).
#define CAMSIM_TAKE_MODE(flags)                        \
    mode_t mode = 0;                                   \
    if (wants_mode(flags)) {                           \
        va_list args;                                  \
        va_start(args, flags);                         \
        mode = static_cast<mode_t>(va_arg(args, int)); \
        va_end(args);                                  \
    }

// When no mode was passed, the next open receives 0, which it ignores for such flags.
CAMSIM_EXPORT int open(const char *path, int flags, ...) {
    CAMSIM_TAKE_MODE(flags);
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(open)(path, flags, mode);
}

CAMSIM_EXPORT int open64(const char *path, int flags, ...) {
    CAMSIM_TAKE_MODE(flags);
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(open64)(path, flags, mode);
}

// Only absolute "/dev/" paths name a node, so dirfd plays no part in the device case.
CAMSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    CAMSIM_TAKE_MODE(flags);
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(openat)(dirfd, path, flags, mode);
}

CAMSIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    CAMSIM_TAKE_MODE(flags);
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(openat64)(dirfd, path, flags, mode);
}

// The fortified forms carry no mode argument, so there is nothing variadic to read.
CAMSIM_EXPORT int __open_2(const char *path, int flags) {
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(__open_2)(path, flags);
}

CAMSIM_EXPORT int __open64_2(const char *path, int flags) {
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(__open64_2)(path, flags);
}

CAMSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(__openat_2)(dirfd, path, flags);
}

CAMSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    const int node = node_of_path(path);
    return node >= 0 ? open_device(node, flags) : NEXT(__openat64_2)(dirfd, path, flags);
}

CAMSIM_EXPORT int close(int fd) {
    // Forgotten before the real close: once the number is free, another thread may open a device
    // under it, and forgetting afterwards would erase that new record.
    camsim::forget_fd(fd);
    return NEXT(close)(fd);
}

CAMSIM_EXPORT int dup(int fd) noexcept {
    return after_dup(fd, NEXT(dup)(fd));
}

CAMSIM_EXPORT int dup2(int oldfd, int newfd) noexcept {
    // Duplicating a descriptor onto itself changes nothing. Taking the path below would forget its
    // node before after_dup could look it up.
    if (oldfd == newfd) {
        return NEXT(dup2)(oldfd, newfd);
    }
    // The old meaning of newfd ends when it is replaced.
    const int fd = NEXT(dup2)(oldfd, newfd);
    // A failed dup2 leaves newfd open as it was, so its record must stay.
    if (fd >= 0) {
        camsim::forget_fd(fd);
    }
    return after_dup(oldfd, fd);
}

// Equal descriptors need no special case here, because dup3 rejects them with EINVAL and the
// record is left alone.
CAMSIM_EXPORT int dup3(int oldfd, int newfd, int flags) noexcept {
    const int fd = NEXT(dup3)(oldfd, newfd, flags);
    if (fd >= 0) {
        camsim::forget_fd(fd);
    }
    return after_dup(oldfd, fd);
}

CAMSIM_EXPORT int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    // Fetched as one pointer-sized word whatever the command, and handed on unchanged for the C
    // library to interpret.
    void *argument = va_arg(args, void *);
    va_end(args);
    const int result = NEXT(fcntl)(fd, command, argument);
    // These commands return a new descriptor, which must inherit the node; other results are
    // passed back as they are.
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
        return after_dup(fd, result);
    }
    return result;
}

CAMSIM_EXPORT int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void *argument = va_arg(args, void *);
    va_end(args);
    const int result = NEXT(fcntl64)(fd, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
        return after_dup(fd, result);
    }
    return result;
}

CAMSIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    // The kernel reads the request as 32 bits; so does the driver.
    const auto code = static_cast<uint32_t>(request);
    const int node = camsim::device_node(fd);
    // Requests on a device descriptor are answered here and never reach the kernel, which would
    // see only the descriptor underneath.
    if (node >= 0) {
        return camsim::serve_request(node, code, argument);
    }
    const int result = NEXT(ioctl)(fd, request, argument);
    // A driver request on a descriptor that is not tracked as a device still goes to the next
    // ioctl, and is then logged with its outcome. errno is saved around the logging so the caller
    // sees the value from the ioctl.
    if (camsim::is_driver_code(code)) {
        const int error = errno;
        camsim::log_foreign_request(code, argument, result, result < 0 ? error : 0);
        errno = error;
    }
    return result;
}

CAMSIM_EXPORT void *mmap(void *address, size_t length, int prot, int flags, int fd,
                         off_t offset) noexcept {
    // An anonymous mapping ignores fd, so the number must not select a device even if it happens
    // to match one.
    const int node = (flags & MAP_ANONYMOUS) != 0 ? -1 : camsim::device_node(fd);
    if (node >= 0) {
        return map_device(node, address, length, prot, flags, offset);
    }
    // Done before the real call, so the table no longer claims addresses that are about to hold
    // something else.
    before_fixed_mapping(address, length, flags);
    return NEXT(mmap)(address, length, prot, flags, fd, offset);
}

CAMSIM_EXPORT void *mmap64(void *address, size_t length, int prot, int flags, int fd,
                           off64_t offset) noexcept {
    const int node = (flags & MAP_ANONYMOUS) != 0 ? -1 : camsim::device_node(fd);
    if (node >= 0) {
        return map_device(node, address, length, prot, flags, static_cast<off_t>(offset));
    }
    before_fixed_mapping(address, length, flags);
    return NEXT(mmap64)(address, length, prot, flags, fd, offset);
}

CAMSIM_EXPORT int munmap(void *address, size_t length) noexcept {
    ErrnoKeeper keeper;
    int result = 0;
    // True means the range was exactly a mapping handed out and result holds the outcome.
    // Otherwise any overlapped entries are already forgotten and the real munmap below does the
    // work.
    if (camsim::unmap_buffer(address, length, &result)) {
        if (result == 0) {
            keeper.success();
        }
        return result;
    }
    // Drops any errno change made by the table lookup, so only the real munmap can report an
    // error.
    keeper.success();
    return NEXT(munmap)(address, length);
}

// A buffer mapping that moves or changes size is the caller's own from then on.
CAMSIM_EXPORT void *mremap(void *old_address, size_t old_size, size_t new_size, int flags,
                           ...) noexcept {
    void *new_address = nullptr;
    // The fifth argument exists only with MREMAP_FIXED. Its target range is replaced by the move,
    // so entries there are forgotten too.
    if ((flags & MREMAP_FIXED) != 0) {
        va_list args;
        va_start(args, flags);
        new_address = va_arg(args, void *);
        va_end(args);
        camsim::forget_range(new_address, new_size);
    }
    // Forgetting does not lower the object's mapping count, so an object whose pages the caller
    // moved is never pooled while they may still be in use.
    camsim::forget_range(old_address, old_size);
    return NEXT(mremap)(old_address, old_size, new_size, flags, new_address);
}

CAMSIM_EXPORT int access(const char *path, int mode) noexcept {
    const int node = node_of_path(path);
    return node >= 0 ? access_device(node, mode) : NEXT(access)(path, mode);
}

// For a device node neither dirfd nor flags affects the answer; only presence and the mode bits
// do.
CAMSIM_EXPORT int faccessat(int dirfd, const char *path, int mode, int flags) noexcept {
    const int node = node_of_path(path);
    return node >= 0 ? access_device(node, mode) : NEXT(faccessat)(dirfd, path, mode, flags);
}

// Device access does not depend on user ids, so the effective-id checks share the answer given by
// access.
CAMSIM_EXPORT int euidaccess(const char *path, int mode) noexcept {
    const int node = node_of_path(path);
    return node >= 0 ? access_device(node, mode) : NEXT(euidaccess)(path, mode);
}

// A separate symbol with the same meaning as euidaccess, so it has to be answered separately for
// callers that use this name.
CAMSIM_EXPORT int eaccess(const char *path, int mode) noexcept {
    const int node = node_of_path(path);
    return node >= 0 ? access_device(node, mode) : NEXT(eaccess)(path, mode);
}

}  // extern "C"
