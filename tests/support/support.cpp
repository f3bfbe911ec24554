/*
 * Names and writes the files a test works with, counts open descriptors and runs code in forked
 * children. Locations come from the environment except the fixed settings path, and
 * set_hardware_id replaces the whole parameter store through write_file. Both child runners flush
 * stdio, fork and end in wait_for, which yields the exit status, 128 plus the signal, or -1;
 * run_in_child_output drains a pipe with the child's text before that wait.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "zanthe_test.hpp"

namespace zt {

std::string scratch_dir() {
    const char *dir = std::getenv("ZANTHE_TEST_SCRATCH");
    return dir != nullptr ? dir : "/nonexistent";
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.good()) << "cannot write " << path;
    file << content;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::string settings_path() {
    return "/usr/share/veyrad/settings.json";
}

void set_hardware_id(const std::string &hwid) {
    const char *store = std::getenv("STOWBANK_PARAMETERS");
    ASSERT_NE(store, nullptr);
    write_file(store, "# parameters of this test\nHWID=" + hwid + "\n");
}

int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent *item = readdir(dir)) {
        count += item->d_name[0] != '.';
    }
    closedir(dir);
    // With descriptors 0, 1 and 2 open, the loop counts four entries, "." and ".." being skipped,
    // and the result is 3.
    return count - 1;  // the listing's own descriptor
}

static int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int run_in_child(const std::function<int()> &body) {
    // Unflushed stdio text would be copied into the child and could then be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        _exit(body());
    }
    return wait_for(pid);
}

int run_in_child_output(const std::function<int(std::string &out)> &body, std::string *output) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return -1;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(pipe_fds[0]);
        std::string out;
        const int status = body(out);
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(pipe_fds[1], out.data() + done, out.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        _exit(status);
    }
    // The parent's write end must be closed, or read would never report end of file.
    close(pipe_fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    // Reading comes before waiting: a child with more text than the pipe holds would otherwise
    // block in write while the parent waits for its end.
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    close(pipe_fds[0]);
    if (output != nullptr) {
        *output = text;
    }
    return wait_for(pid);
}

}  // namespace zt
