// zanthe-camera run by a test: started with its own users file on free
// loopback ports, its addresses read from what it prints, stopped with a
// signal.  Header only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zanthe_test.hpp"

extern char **environ;

namespace zt {

// The users every camera of the tests knows.
inline constexpr const char *kCameraAdmin = "admin";
inline constexpr const char *kCameraAdminPassword = "4dm1n:pass";
inline constexpr const char *kCameraViewer = "viewer";
inline constexpr const char *kCameraViewerPassword = "look-only";

// A users file at `path` with `mode`, holding `content`.
inline std::string write_users_file(const std::string &path, const std::string &content,
                                    mode_t mode = 0600) {
    write_file(path, content);
    chmod(path.c_str(), mode);
    return path;
}

class CameraProcess {
  public:
    // Starts `program` with the test users, ports 0 (any free one) and
    // `extra` arguments; waits up to 30 s for its "ready" line.
    CameraProcess(const std::string &program, const std::vector<std::string> &extra) {
        const std::string users =
            write_users_file(scratch_dir() + "/camera-users",
                             std::string("# test users\n") + kCameraAdmin +
                                 ":Administrator:" + kCameraAdminPassword + "\n" + kCameraViewer +
                                 ":User:" + kCameraViewerPassword + "\n");
        std::vector<std::string> args = {
            program,       "--users",     users,
            "--rtsp-port", "0",           "--http-port",
            "0",           "--state-dir", scratch_dir() + "/camera-state"};
        args.insert(args.end(), extra.begin(), extra.end());
        out_path_ = scratch_dir() + "/camera.out";
        err_path_ = scratch_dir() + "/camera.err";
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // GLib's slice allocator hands GStreamer's buffers from one thread
        // to another out of the thread checker's sight: plain malloc.
        std::vector<std::string> env = {"G_SLICE=always-malloc"};
        for (char **e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        std::vector<char *> envp;
        for (std::string &entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (out().find("ready; Ctrl-C ends it\n") != std::string::npos) {
                ready_ = true;
                break;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        rtsp_port_ = port_after("rtsp://127.0.0.1:");
        http_port_ = port_after("http://127.0.0.1:");
    }
    ~CameraProcess() { stop(SIGKILL); }
    CameraProcess(const CameraProcess &) = delete;
    CameraProcess &operator=(const CameraProcess &) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Descriptors the camera has open now (-1 when it does not run).
    int open_descriptors() const {
        if (pid_ <= 0) {
            return -1;
        }
        int count = 0;
        if (DIR *folder = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str())) {
            while (const dirent *entry = readdir(folder)) {
                count += entry->d_name[0] != '.' ? 1 : 0;
            }
            closedir(folder);
        }
        return count;
    }
    int rtsp_port() const { return rtsp_port_; }
    int http_port() const { return http_port_; }
    std::string out() const { return file_bytes(out_path_); }
    std::string err() const { return file_bytes(err_path_); }
    std::string rtsp_uri(int stream) const {
        return "rtsp://127.0.0.1:" + std::to_string(rtsp_port_) + "/stream" +
               std::to_string(stream);
    }

    // Sends `signal` and waits up to 20 s for the end (then kills it); the
    // exit status, 128 + signal, or -1.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return status_;
        }
        kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

  private:
    int port_after(const std::string &prefix) const {
        const std::string text = out();
        const size_t at = text.find(prefix);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
    }

    pid_t pid_ = -1;
    int status_ = -1;
    bool ready_ = false;
    int rtsp_port_ = 0;
    int http_port_ = 0;
    std::string out_path_;
    std::string err_path_;
};

}  // namespace zt
