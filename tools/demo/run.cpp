// What the launcher tells every role, and the demo's clock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <syslog.h>
#include <unistd.h>

#include <climits>

#include "demo.hpp"

namespace demo {

// Gives an empty string when the link cannot be read, which folder_of_program turns into ".".
std::string this_program() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    // readlink writes no terminator. The size passed to it held back one byte, so this index stays
    // inside the buffer even when the path fills it.
    path[n] = '\0';
    return path;
}

std::string folder_of_program() {
    const std::string program = this_program();
    // "/opt/demo/tool" gives "/opt/demo". A program directly under "/" gives an empty string,
    // which still works because default_samples adds its own "/".
    return program.empty() ? "." : program.substr(0, program.rfind('/'));
}

// The installed folder is taken only if its sample.ovl is readable. The build folder is the
// fallback and is returned unchecked.
std::string default_samples() {
    const std::string installed = folder_of_program() + "/" + ZANTHE_DEMO_INSTALLED_SAMPLES;
    if (access((installed + "/sample.ovl").c_str(), R_OK) == 0) {
        return installed;
    }
    return folder_of_program() + "/" + ZANTHE_DEMO_BUILD_SAMPLES;
}

void open_log(const Run &run) {
    if (run.verbose) {
        openlog("zanthe-demo", LOG_PERROR | LOG_PID, LOG_USER);
    }
}

// The counterpart of parse_run: a field that other roles need must be written here and read there
// under the same name.
std::vector<std::string> run_arguments(const Run &run) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", run.seconds);
    std::vector<std::string> arguments = {
        "--seconds", seconds, "--start",   std::to_string(run.start_ns),
        "--out",     run.out, "--samples", run.samples};
    if (run.live) {
        arguments.emplace_back("--live");
    }
    if (!run.record) {
        arguments.emplace_back("--no-record");
    } else if (run.record_seconds > 0) {
        arguments.emplace_back("--record-seconds");
        arguments.emplace_back(std::to_string(run.record_seconds));
    }
    if (run.verbose) {
        arguments.emplace_back("--verbose");
    }
    return arguments;
}

// Fields whose option is absent keep what the caller put in *run, and a false return can leave
// *run partly filled.
bool parse_run(int argc, char **argv, int first, Run *run) {
    for (int i = first; i < argc; ++i) {
        const char *name = argv[i];
        if (std::strcmp(name, "--live") == 0) {
            run->live = true;
            continue;
        }
        if (std::strcmp(name, "--verbose") == 0) {
            run->verbose = true;
            continue;
        }
        if (std::strcmp(name, "--no-record") == 0) {
            run->record = false;
            continue;
        }
        // The options that stand alone have already continued the loop, so from here on a name
        // needs a value after it.
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        char *end = nullptr;
        errno = 0;
        if (std::strcmp(name, "--seconds") == 0) {
            run->seconds = std::strtod(value, &end);
        } else if (std::strcmp(name, "--start") == 0) {
            run->start_ns = std::strtoll(value, &end, 10);
        } else if (std::strcmp(name, "--record-seconds") == 0) {
            const long seconds = std::strtol(value, &end, 10);
            // The range is checked before the cast narrows the long. 86400 is kept, while 86401
            // becomes -1, which the final check refuses.
            run->record_seconds = seconds >= 0 && seconds <= 86400 ? static_cast<int>(seconds) : -1;
        } else if (std::strcmp(name, "--out") == 0) {
            run->out = value;
            continue;
        } else if (std::strcmp(name, "--samples") == 0) {
            run->samples = value;
            continue;
        } else {
            return false;
        }
        // Only the numeric options get here. Text left over after the number is refused: for
        // "10s", end points at the "s".
        if (errno != 0 || *end != '\0') {
            return false;
        }
    }
    return run->start_ns > 0 && run->seconds > 0 && !run->out.empty() && run->record_seconds >= 0;
}

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The deadline is absolute on the same clock as now_ns, so one already past returns true at once.
bool sleep_until_ns(int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    // A signal (the launcher's stop) ends the sleep early.
    return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr) == 0;
}

// Negative until the start time is reached.
double since_start(const Run &run) {
    return static_cast<double>(now_ns() - run.start_ns) / 1e9;
}

std::string clock_text(int64_t ns) {
    const time_t seconds = static_cast<time_t>(ns / 1000000000LL);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // The milliseconds come from whole milliseconds modulo 1000: 1234567890 ns is 1234 ms, shown
    // as ".234".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ns / 1000000LL % 1000));
    return text;
}

}  // namespace demo
