// Shared helpers of the test programs.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zt {

// ---- interposing -----------------------------------------------------------

// The definition of `name` after this program's own, for a function that a
// test program defines to see the library's calls and then passes on.
template <typename F>
F real(const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

// ---- syslog capture -------------------------------------------------------

struct LogLine {
    int priority;  // LOG_ERR, LOG_WARNING, ... (facility bits removed)
    std::string text;
    bool operator==(const LogLine &other) const = default;
};
inline std::ostream &operator<<(std::ostream &out, const LogLine &line) {
    return out << "{" << line.priority << ", \"" << line.text << "\"}";
}

// Every message logged in this process since the last clear, in order.
std::vector<LogLine> log_lines();
// How many of them are `line`.
int log_count(const LogLine &line);
void log_clear();
// Number of openlog() calls (the library must never open the log).
int openlog_calls();

// ---- isolation ------------------------------------------------------------

// Private scratch directory of this test process.
std::string scratch_dir();
// Writes a file (creating or truncating it); aborts the test on failure.
void write_file(const std::string &path, const std::string &content);
// The settings file location and the parameter store of this process.
std::string settings_path();
void set_hardware_id(const std::string &hwid);

// ---- this process ---------------------------------------------------------

// Descriptors this process has open now.
int open_descriptors();

// ---- processes -------------------------------------------------------------

// Runs `body` in a forked child and returns its exit status (or 128 + signal).
// The child ends with _exit(body()).
int run_in_child(const std::function<int()> &body);

// Like run_in_child, and hands the child's text on `out` back to the parent.
int run_in_child_output(const std::function<int(std::string &out)> &body, std::string *output);

// What a child process saw go wrong, one line per failed check, for the
// parent to expect empty (see run_in_child_output).
class Report {
  public:
    void check(bool ok, const std::string &what) {
        if (!ok) {
            text_ += what + "\n";
        }
    }
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string file_bytes(const std::string &path);

// What a program run by run_program() did.
struct ProgramRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it could not start
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Runs `args[0]` (a path) with `args` and this process's environment plus
// `extra_env` ("NAME=value" entries, placed first), and waits for it.
ProgramRun run_program(const std::vector<std::string> &args,
                       const std::vector<std::string> &extra_env = {});

}  // namespace zt
