// How the public calls scale, on the simulated camera:
// - the same calls (show or hide; destroy or create of a raw overlay; a
//   source text update with a new string) from 1, 2, 4, 8 and 16 client
//   processes at once, each process with an overlay of its own on a channel
//   of its own: total calls per second over a fixed window, and the p50 and
//   p99 of single calls;
// - a source text update with a new string against font size and string
//   length.
//
//   tests/support/isolate.sh build/bench/scaling/bench_scaling [--scaling_window_ms=N]
//
// The window (default 40 ms per process count) bounds the run; the workers
// stop early when their sample space is full.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "camsim.h"
#include "zanthe.h"

namespace {

constexpr int kMaxProcesses = 16;
constexpr uint32_t kMaxSamples = 1u << 16;  // per process
int g_window_ms = 40;

enum Calls : int { kShowHide = 0, kTextUpdate = 1, kCreateDestroy = 2 };

// Shared by the parent and its workers (anonymous shared mapping).
struct Board {
    std::atomic<int> ready;
    std::atomic<int> failed;
    std::atomic<int64_t> start_ns;  // 0 until the parent says go
    uint32_t count[kMaxProcesses];
    float latency_us[kMaxProcesses][kMaxSamples];
};
static_assert(std::atomic<int64_t>::is_always_lock_free);

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void clock_string(char *text, size_t size, int tick) {
    std::snprintf(text, size, "Camera 1  2026-12-22 %02d:%02d:%02d", (tick / 3600) % 24,
                  (tick / 60) % 60, tick % 60);
}

overlay_text_desc text_desc(int32_t font_size) {
    overlay_text_desc desc{};
    desc.font_size = font_size;
    desc.colors[0] = 1;  // white glyphs
    desc.colors[1] = 0;  // black outline
    desc.colors[2] = 4;  // see-through box
    desc.desc.position.x = 64;
    desc.desc.position.y = 48;
    clock_string(desc.text, sizeof desc.text, 0);
    return desc;
}

// One worker: makes its overlay, waits for the start, then calls until the
// window closes, timing every call.
[[noreturn]] void work(Board &board, int worker, Calls calls) {
    const uint32_t channel = static_cast<uint32_t>(worker);
    int handle = 0;
    overlay_text_desc text = text_desc(48);
    overlay_desc raw{};
    raw.width = 64;
    raw.height = 32;
    raw.buffer_count = 1;
    raw.format = OVERLAY_FORMAT_ARGB8888;
    raw.scale = 1.0f;
    if (calls != kTextUpdate) {
        handle = overlay_create(&raw, channel, -1, 0);
    } else {
        handle = overlay_text_create(&text, channel, -1, 1);
        if (handle > 0) {
            overlay_set_visibility(handle, 1, 0);
        }
    }
    if (handle <= 0) {
        board.failed.fetch_add(1);
    }
    board.ready.fetch_add(1);
    int64_t start = 0;
    while ((start = board.start_ns.load()) == 0) {
        usleep(100);
    }
    const int64_t end = start + int64_t{g_window_ms} * 1000000;
    uint32_t n = 0;
    int tick = 0;
    bool shown = false;
    while (handle > 0 && n < kMaxSamples) {
        const int64_t before = now_ns();
        if (before >= end) {
            break;
        }
        int result = 0;
        if (calls == kShowHide) {
            shown = !shown;
            result = overlay_set_visibility(handle, shown ? 1 : 0, 0);
        } else if (calls == kCreateDestroy) {
            // The overlay is destroyed, then made again: two calls.
            result = overlay_destroy(handle);
            if (result == 0) {
                board.latency_us[worker][n++] = float(now_ns() - before) / 1000.0f;
                if (n == kMaxSamples) {
                    handle = 0;
                    break;
                }
                const int64_t again = now_ns();
                handle = overlay_create(&raw, channel, -1, 0);
                result = handle > 0 ? 0 : handle;
                board.latency_us[worker][n++] = float(now_ns() - again) / 1000.0f;
                if (result != 0) {
                    board.failed.fetch_add(1);
                    handle = 0;
                    break;
                }
                continue;
            }
        } else {
            clock_string(text.text, sizeof text.text, ++tick);
            result = overlay_text_update(handle, &text, 0);
        }
        board.latency_us[worker][n++] = float(now_ns() - before) / 1000.0f;
        if (result != 0) {
            board.failed.fetch_add(1);
            break;
        }
    }
    board.count[worker] = n;
    if (handle > 0) {
        overlay_destroy(handle);
    }
    _exit(0);
}

// Runs `body` in a child process and waits for it; false when it failed.
template <typename Body>
bool in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_Processes(benchmark::State &state, Calls calls) {
    const int processes = static_cast<int>(state.range(0));
    void *mapped =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        state.SkipWithError("no shared board");
        return;
    }
    auto *board = new (mapped) Board{};
    // The parent never opens the driver itself: set-up and tear-down run in
    // children, so every worker starts from a clean process.
    if (!in_child([] { return camsim_reset() == 0 && overlay_init(nullptr) == 0; })) {
        state.SkipWithError("set-up failed");
        munmap(mapped, sizeof(Board));
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        board->ready = 0;
        board->failed = 0;
        board->start_ns = 0;
        std::vector<pid_t> workers;
        for (int w = 0; w < processes; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                work(*board, w, calls);
            }
            if (pid > 0) {
                workers.push_back(pid);
            }
        }
        while (board->ready.load() < static_cast<int>(workers.size())) {
            usleep(200);
        }
        const int64_t start = now_ns();
        board->start_ns = start;
        for (const pid_t pid : workers) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        seconds = double(now_ns() - start) / 1e9;
        state.SetIterationTime(seconds);
    }
    std::vector<float> all;
    for (int w = 0; w < processes; ++w) {
        const uint32_t n = std::min(board->count[w], kMaxSamples);
        all.insert(all.end(), board->latency_us[w], board->latency_us[w] + n);
    }
    if (board->failed.load() != 0 || all.empty()) {
        state.SkipWithError("a worker's call failed");
    } else {
        std::sort(all.begin(), all.end());
        const double window = double(g_window_ms) / 1000.0;
        state.counters["calls_per_s"] = double(all.size()) / window;
        state.counters["p50_us"] = all[all.size() / 2];
        state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    in_child([] { return overlay_deinit() == 0; });
    munmap(mapped, sizeof(Board));
}

// 1 to 16 processes, one timed run each.
void process_runs(benchmark::internal::Benchmark *runs) {
    runs->ArgName("processes")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Arg(16)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void BM_ShowHideProcesses(benchmark::State &state) {
    BM_Processes(state, kShowHide);
}
BENCHMARK(BM_ShowHideProcesses)->Apply(process_runs);

void BM_CreateDestroyProcesses(benchmark::State &state) {
    BM_Processes(state, kCreateDestroy);
}
BENCHMARK(BM_CreateDestroyProcesses)->Apply(process_runs);

void BM_TextUpdateProcesses(benchmark::State &state) {
    BM_Processes(state, kTextUpdate);
}
BENCHMARK(BM_TextUpdateProcesses)->Apply(process_runs);

// A shown source text of `size` px updated with a new string of `length`
// characters every call (the last eight are a clock's).
void text_update(benchmark::State &state, int32_t size, int length) {
    if (camsim_reset() != 0 || overlay_init(nullptr) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string filler = "Entrance North Gate 4 Camera 1 ";
    std::string prefix;
    while (int(prefix.size()) < length - 8) {
        prefix += filler;
    }
    prefix.resize(size_t(std::max(0, length - 8)));
    overlay_text_desc desc = text_desc(size);
    int tick = 0;
    const auto next = [&] {
        ++tick;
        std::snprintf(desc.text, sizeof desc.text, "%s%02d:%02d:%02d", prefix.c_str(),
                      (tick / 3600) % 24, (tick / 60) % 60, tick % 60);
    };
    next();
    const int handle = overlay_text_create(&desc, 0, -1, 1);
    overlay_set_visibility(handle, 1, 0);
    for (auto _ : state) {
        next();
        if (overlay_text_update(handle, &desc, 0) != 0) {
            state.SkipWithError("overlay_text_update failed");
            break;
        }
    }
    overlay_destroy(handle);
    overlay_deinit();
}

void BM_TextUpdateBySize(benchmark::State &state) {
    text_update(state, static_cast<int32_t>(state.range(0)), 29);
}
BENCHMARK(BM_TextUpdateBySize)->ArgName("size")->Arg(16)->Arg(48)->Arg(120);

void BM_TextUpdateByLength(benchmark::State &state) {
    text_update(state, 48, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TextUpdateByLength)->ArgName("chars")->Arg(8)->Arg(29)->Arg(64);

}  // namespace

int main(int argc, char **argv) {
    // Our own flag first; the rest are the benchmark library's.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        const char *flag = "--scaling_window_ms=";
        if (i > 0 && std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            g_window_ms = std::clamp(std::atoi(argv[i] + std::strlen(flag)), 1, 10000);
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
