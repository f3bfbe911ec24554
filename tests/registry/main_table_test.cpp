// The main table object: its bytes and mode, removal of every registry
// object, quiet mapping when absent, and the robust lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "zanthe.h"
#include "zanthe_test.hpp"

namespace {

using zt::LogLine;
using zt_registry::make_entry;

// Checks the life of the main table as a shared memory object: the bytes a creation writes, what a
// second creation removes, how failures are logged, and how the lock survives the death of its
// holder. Helpers look at the object through /dev/shm, past the library, so the layout is compared
// byte by byte. Conditions that would harm the test process, such as a file size limit or dying
// with the lock held, are set up in child processes. The fixture creates no table, so each test
// makes and removes its own.
constexpr size_t kTableBytes = 1933112;

// Lists everything in /dev/shm, without the leading slash that shm_open takes. Tests compare the
// whole set, so they hold only while no other program keeps objects there.
std::set<std::string> shm_names() {
    std::set<std::string> names;
    for (const auto &item : std::filesystem::directory_iterator("/dev/shm")) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// Closing the descriptor does not remove the object; it stays until it is unlinked. The assertions
// leave only this helper, not the test that called it.
void make_shm_object(const char *name) {
    const int fd = shm_open(name, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    close(fd);
}

// A table exactly as a fresh creation leaves it, mode included.
void expect_fresh_table_file() {
    const std::string bytes = zt::file_bytes("/dev/shm/ovl_table");
    ASSERT_EQ(bytes.size(), kTableBytes);
    EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0')) << "table_version";
    EXPECT_EQ(bytes.substr(4, 256), std::string(256, '\xFF')) << "handle arrays";
    EXPECT_EQ(bytes.substr(260, 4), std::string(4, '\0')) << "reserved";
    EXPECT_EQ(bytes.substr(264, 1933064 - 264).find_first_not_of('\0'), std::string::npos)
        << "slots are all zero";
    struct stat status {};
    ASSERT_EQ(stat("/dev/shm/ovl_table", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
}

// Sets the process-wide umask for one scope. The destructor restores the old one even when a
// failed assertion leaves the test early, so later tests are not affected.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

  private:
    mode_t old_;
};

// Starts with an empty log; the table itself is each test's business.
class MainTable : public testing::Test {
  protected:
    void SetUp() override { zt::log_clear(); }
};

TEST_F(MainTable, CreationLaysOutAnEmptyTableOpenToAllWhateverTheUmask) {
    // With this mask a mode of 0666 given at creation would come out as 0666 & ~0077 = 0600, so
    // the expected 0666 shows that the library gets round the umask.
    const Umask mask(0077);
    ASSERT_EQ(overlay_table_init(), 0);
    expect_fresh_table_file();
    EXPECT_EQ(overlay_table_exists(), 1);
    EXPECT_TRUE(zt::log_lines().empty());
    overlay_table_deinit();
}

TEST_F(MainTable, SecondCreationRemovesEveryRegistryObjectAndStartsAfresh) {
    const Umask mask(0077);
    ASSERT_EQ(overlay_table_init(), 0);
    ASSERT_EQ(overlay_table_create_stream(0), 0);
    ASSERT_EQ(overlay_table_create_stream(7), 0);
    // One name shares the ovl_ prefix of the registry's objects without being a known table, the
    // other does not. Only the second survives the next creation.
    make_shm_object("/ovl_leftover");
    make_shm_object("/unrelated");
    overlay_table *table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    const overlay_entry entry = make_entry(OVERLAY_TYPE_RAW);
    ASSERT_EQ(overlay_table_create_overlay(table, &entry), 1);
    // Together with the new overlay, this leaves both the slots and the handle arrays different
    // from a fresh table, so the byte check below would notice a table that was merely reused.
    table->channel_handles[3][0] = 0;
    overlay_table_unmap(table);

    zt::log_clear();
    ASSERT_EQ(overlay_table_init(), 0);
    EXPECT_EQ(shm_names(), (std::set<std::string>{"ovl_table", "unrelated"}));
    expect_fresh_table_file();
    EXPECT_TRUE(zt::log_lines().empty());

    ASSERT_EQ(overlay_table_deinit(), 0);
    EXPECT_EQ(shm_names(), (std::set<std::string>{"unrelated"}));
    shm_unlink("/unrelated");
}

TEST_F(MainTable, AbsentTableFailsQuietly) {
    EXPECT_EQ(_remove_all_tables(), 0);  // nothing to remove
    EXPECT_EQ(overlay_table_map(), MAP_FAILED);
    EXPECT_EQ(overlay_table_exists(), 0);
    EXPECT_TRUE(zt::log_lines().empty());
}

TEST_F(MainTable, ObjectShorterThanTheTableIsNotMapped) {
    // As a creation that failed to size the object leaves it: mapping it
    // whole would fault on the first access.
    const int fd = shm_open("/ovl_table", O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    // The object has just been created and never sized, so its length is 0 and the map call
    // refuses it with EINVAL.
    EXPECT_EQ(overlay_table_map(), MAP_FAILED);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: Could not map main overlay table. Invalid argument\n"}}));
    overlay_table_deinit();
}

TEST_F(MainTable, SomethingElseInTheTablesPlaceIsReportedByEveryOperation) {
    // shm_open reports a directory as EINVAL, unlink as EISDIR.
    ASSERT_EQ(mkdir("/dev/shm/ovl_table", 0755), 0);
    EXPECT_EQ(overlay_table_exists(), 0);
    EXPECT_EQ(overlay_table_map(), MAP_FAILED);
    // Returns 0 although the removal failed; the failure shows only in the log.
    EXPECT_EQ(_remove_all_tables(), 0);
    EXPECT_EQ(overlay_table_init(), -1);
    const std::string removal =
        "libzanthe: could not remove main overlay table file (/ovl_table). Is a directory\n";
    // In order: the warning comes from the map call, the first removal error from
    // _remove_all_tables, and the last two lines from the creation, which tries the removal again
    // before it fails. The existence check logs nothing.
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_WARNING,
                   "libzanthe: Could not open shared mem for overlay table. Invalid argument\n"},
                  {LOG_ERR, removal},
                  {LOG_ERR, removal},
                  {LOG_ERR, "libzanthe: error initialising the table: Invalid argument\n\n"}}));
    // A directory cannot be unlinked like a shared memory object, so the test removes it itself.
    rmdir("/dev/shm/ovl_table");
}

TEST_F(MainTable, ObjectsThatCannotBeSizedAreReported) {
    std::string logged;
    // The size limit and the ignored signal apply to a whole process, so they are confined to a
    // child. Its log lives in its own memory and has to come back as text.
    const int status = zt::run_in_child_output(
        [](std::string &out) {
            // Any growth past 8 bytes fails with EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            // SIGXFSZ would kill the process by default; with it ignored, growing the object
            // returns an error instead. Both the soft and the hard limit are 8 bytes.
            const rlimit limit{8, 8};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 2;
            }
            zt::log_clear();
            // The chain stops at the first unexpected result, and the log then lacks the later
            // lines. Exit status 1 means a wrong result, 2 that the limit could not be set.
            const bool results = overlay_table_init() == -1 &&
                                 overlay_table_exists() == 1 &&  // the empty object stays
                                 overlay_table_create_stream(3) == -1 &&
                                 overlay_table_map_stream(3) == MAP_FAILED;
            for (const LogLine &line : zt::log_lines()) {
                out += std::to_string(line.priority) + " " + line.text;
            }
            return results ? 0 : 1;
        },
        &logged);
    EXPECT_EQ(status, 0);
    const std::string err = std::to_string(LOG_ERR) + " ";
    EXPECT_EQ(logged, err + "libzanthe: error initialising the table: File too large\n\n" + err +
                          "libzanthe: error initialising the stream table: File too large\n\n" +
                          err + "libzanthe: error ensuring the table size: File too large\n\n");
    // Both objects outlive the failed sizing; the stream's is checked to be empty.
    EXPECT_EQ(shm_names(), (std::set<std::string>{"ovl_table", "ovl_strm_3"}));
    EXPECT_EQ(std::filesystem::file_size("/dev/shm/ovl_strm_3"), 0u);
    overlay_table_deinit();
}

TEST_F(MainTable, LockIsRecoveredFromAProcessThatDiedHoldingIt) {
    ASSERT_EQ(overlay_table_init(), 0);
    const int child = zt::run_in_child([] {
        overlay_table *table = overlay_table_map();
        if (table == MAP_FAILED || overlay_table_lock(table) != 0) {
            return 1;
        }
        // Written under the lock so that the parent can tell the repair's increment, 42 to 43,
        // from a table that was reset.
        table->table_version = 42;
        return 0;  // exits holding the lock
    });
    ASSERT_EQ(child, 0);

    overlay_table *table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    // The death of the owner is handled inside the call: the caller sees an ordinary 0 and holds
    // the lock.
    EXPECT_EQ(overlay_table_lock(table), 0);
    EXPECT_EQ(table->table_version, 43u) << "raised by the repair: every stream context refreshes";
    EXPECT_EQ(overlay_table_unlock(table), 0);
    EXPECT_TRUE(zt::log_lines().empty());

    // Free again for everyone.
    EXPECT_EQ(zt::run_in_child([] {
                  overlay_table *other = overlay_table_map();
                  // Tried from another process, since a lock that the parent still held would be
                  // refused there. The child unlocks before it exits, or it would leave a dead
                  // owner behind once more.
                  const int result = overlay_table_try_lock(other);
                  overlay_table_unlock(other);
                  return result;
              }),
              0);
    overlay_table_unmap(table);
    overlay_table_deinit();
}

TEST_F(MainTable, TryLockPassesOwnerDeathThroughAndLockReportsOtherErrors) {
    ASSERT_EQ(overlay_table_init(), 0);
    ASSERT_EQ(zt::run_in_child([] { return overlay_table_lock(overlay_table_map()); }), 0);
    overlay_table *table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    // Unlike the blocking call, this one hands EOWNERDEAD to its caller, who nevertheless holds
    // the lock and must release it.
    EXPECT_EQ(overlay_table_try_lock(table), EOWNERDEAD);
    // The lock handed over is already consistent: an ordinary unlock frees it.
    EXPECT_EQ(overlay_table_unlock(table), 0);
    EXPECT_EQ(overlay_table_lock(table), 0);
    EXPECT_EQ(overlay_table_unlock(table), 0);
    // A mutex unlocked without being made consistent (by a caller of the
    // threads library itself) can never be taken again.
    ASSERT_EQ(zt::run_in_child([] { return overlay_table_lock(overlay_table_map()); }), 0);
    ASSERT_EQ(pthread_mutex_lock(&table->lock.mutex), EOWNERDEAD);
    // Unlocking after EOWNERDEAD without pthread_mutex_consistent makes a robust mutex permanently
    // unusable, which gives the ENOTRECOVERABLE expected below.
    ASSERT_EQ(pthread_mutex_unlock(&table->lock.mutex), 0);
    zt::log_clear();
    EXPECT_EQ(overlay_table_lock(table), ENOTRECOVERABLE);
    EXPECT_EQ(zt::log_lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "libzanthe: Table mutex internal error: State not recoverable\n"}}));
    // The lock functions return errno values, so a null table gives EINVAL here and not an
    // OVERLAY_ERR code.
    EXPECT_EQ(overlay_table_lock(nullptr), EINVAL);
    overlay_table_unmap(table);
    overlay_table_deinit();
}

// Lock bytes another process wrote over: the kind word of another sort of
// mutex is refused before the threads library sees it (a priority-protect
// kind ended the process inside that library), and a lock word naming a
// holder that is gone is taken over as a dead owner's lock (the waiters
// used to wait for ever).  Each take runs in a child that an alarm ends.
TEST_F(MainTable, DamagedLockBytesAreRefusedOrTakenOverNeverWaitedOnForEver) {
    ASSERT_EQ(overlay_table_init(), 0);
    overlay_table *table = overlay_table_map();
    ASSERT_NE(table, MAP_FAILED);
    pthread_mutex_t &mutex = table->lock.mutex;
    const int made_kind = mutex.__data.__kind;
    EXPECT_EQ(made_kind, 144) << "robust (16) and process-shared (128)";

    for (const int kind : {made_kind | 64, made_kind | 32, 0, 1, 16, 128, -1}) {
        SCOPED_TRACE(kind);
        mutex.__data.__kind = kind;
        zt::log_clear();
        EXPECT_EQ(overlay_table_lock(table), EINVAL);
        EXPECT_EQ(overlay_table_try_lock(table), EINVAL);
        EXPECT_EQ(overlay_table_unlock(table), EINVAL);
        const LogLine refused{LOG_ERR, "libzanthe: Table mutex internal error: Invalid argument\n"};
        EXPECT_EQ(zt::log_lines(), (std::vector<LogLine>{refused, refused}))
            << "unlock logs nothing";
    }
    mutex.__data.__kind = made_kind;

    // A live process that has no table mapped: forked before any mapping
    // of its own, it sleeps.
    const pid_t stranger = fork();
    if (stranger == 0) {
        execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(stranger, 0);
    usleep(100 * 1000);  // until it is "sleep", without the parent's mappings
    struct Case {
        const char *what;
        uint32_t word;
    };
    // Thread ids stay below 2^22; the lock word keeps 30 bits of one.
    const Case cases[] = {
        {"no such thread", 0x3ffffff0u},
        {"no such thread, with waiters", 0x80000000u | 0x3ffffff0u},
        {"a live process without the table", static_cast<uint32_t>(stranger)},
        {"the same, with waiters", 0x80000000u | static_cast<uint32_t>(stranger)},
    };
    for (const Case &c : cases) {
        for (const bool try_lock : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (try_lock ? ", try-lock" : ", lock"));
            std::memcpy(&mutex.__data.__lock, &c.word, sizeof c.word);
            const uint32_t version = table->table_version;
            const int taken = zt::run_in_child([try_lock] {
                alarm(5);
                overlay_table *mine = overlay_table_map();
                const int result =
                    try_lock ? overlay_table_try_lock(mine) : overlay_table_lock(mine);
                if (result != (try_lock ? EOWNERDEAD : 0)) {
                    return 1;
                }
                return overlay_table_unlock(mine) == 0 ? 0 : 2;
            });
            EXPECT_EQ(taken, 0);
            EXPECT_EQ(table->table_version, version + 1) << "taken over, with the repair";
            EXPECT_EQ(mutex.__data.__lock, 0) << "free again";
        }
    }
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
    EXPECT_EQ(overlay_table_lock(table), 0);
    EXPECT_EQ(overlay_table_unlock(table), 0);
    overlay_table_unmap(table);
    overlay_table_deinit();
}

}  // namespace
