/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The paired benchmark: the library, linked and as a dlopen()ed copy, beside spdlog's ring sink
// and a mutex + string ring, recording the same 80-byte message in one process. Each trial is a
// fixed number of lines shared among the threads of a case; in every trial each recorder runs
// once, in a new random order, so that what the machine does meanwhile falls on all of them
// alike. Threads are pinned one to a CPU of the process's affinity mask where it has enough.
//
// Prints one JSON object: for each case and recorder, the throughput of each trial in millions
// of lines a second. bench/paired.sh runs it in several processes; bench/paired_report.py sums
// them up.
//
// Usage: ril_dovix_paired [TRIALS [LINES_PER_TRIAL]]
// Environment: PAIRED_LIBRARIES, paths of other builds' libril_dovix.so separated by blanks, adds
// each as a recorder "lib:NAME", dlopen()ed as the "dlopen" one is; PAIRED_CASE, the name of one
// case, runs that case alone.

#include <pthread.h>
#include <sched.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library_copy.h"
#include "string_ring.h"

namespace ril_dovix_bench {
namespace {

// 80 bytes: recorded lines of about 113.
constexpr char kMessage[] =
        "[SUB0] onRequest SETUP_DATA_CALL token 4711 apn ims type IPV4V6 profile 2 retry0";
static_assert(sizeof(kMessage) - 1 == 80, "the paired benchmark records 80-byte messages");
constexpr size_t kLineBytes = 114;
constexpr size_t kBufferBytes[2] = {256 * 1024, 8 * 1024};
constexpr char kPattern[] = "%Y-%m-%d %H:%M:%S.%e [%t] %v";

// A recorder records lines lines into its buffer 0 or 1.
struct Recorder {
    std::string name;
    std::function<void(int buffer, size_t lines)> record;
};

// Threads that run one job per trial, each pinned to its CPU where cpus is not empty.
class Crew {
  public:
    Crew(size_t threads, const std::vector<int>& cpus) {
        for (size_t index = 0; index < threads; ++index) {
            threads_.emplace_back([this, index] { work(index); });
            if (!cpus.empty()) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpus[index], &set);
                pthread_setaffinity_np(threads_.back().native_handle(), sizeof(set), &set);
            }
        }
    }

    ~Crew() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
            ++generation_;
        }
        posted_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // Runs job(thread index) on every thread, started together; returns the seconds from the start
    // to the end of the last.
    double run(std::function<void(size_t)> job) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            job_ = std::move(job);
            ready_ = 0;
            done_ = 0;
            go_.store(false);
            ++generation_;
        }
        posted_.notify_all();
        while (ready_.load() != threads_.size()) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        go_.store(true);
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_ == threads_.size(); });
        return std::chrono::duration<double>(last_ - start).count();
    }

  private:
    void work(size_t index) {
        uint64_t seen = 0;
        for (;;) {
            std::function<void(size_t)> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                posted_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (stop_) return;
                job = job_;
            }
            ++ready_;
            while (!go_.load()) __builtin_ia32_pause();
            job(index);
            const auto end = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> guard(mutex_);
            if (done_ == 0 || end > last_) last_ = end;
            if (++done_ == threads_.size()) finished_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::condition_variable finished_;
    std::function<void(size_t)> job_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    size_t done_ = 0;
    std::chrono::steady_clock::time_point last_;
    std::atomic<size_t> ready_{0};
    std::atomic<bool> go_{false};
};

struct Case {
    const char* name;
    size_t threads;
    bool eachBuffer;  // thread i records into buffer i; otherwise all into buffer 0
    bool turns;       // the threads take turns, one line each, so that every line hands over
};

// Passes the turn between the threads of a case whose threads take turns.
struct alignas(64) Turn {
    std::atomic<size_t> next{0};
};

// Records lines lines as thread index of threads, one line at a time and only in its turn.
void recordInTurn(Recorder& recorder, Turn* turn, size_t index, size_t threads, size_t lines) {
    for (size_t line = 0; line < lines; ++line) {
        // Gives up the CPU after a while, for threads that share one.
        for (int spins = 0; turn->next.load(std::memory_order_acquire) != index; ++spins) {
            if (spins < 1000) {
                __builtin_ia32_pause();
            } else {
                std::this_thread::yield();
            }
        }
        recorder.record(0, 1);
        turn->next.store(index + 1 == threads ? 0 : index + 1, std::memory_order_release);
    }
}

std::vector<int> allowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

std::vector<Recorder> makeRecorders() {
    std::vector<Recorder> recorders;

    HalDebug* const linked = &HalDebug::getInstance();
    recorders.push_back({"linked", [linked](int buffer, size_t lines) {
                             const auto value = static_cast<kestro_haldebug_buffer_e>(buffer);
                             for (size_t i = 0; i < lines; ++i) linked->debug(kMessage, value);
                         }});

    auto addCopy = [&recorders](const std::string& name, const char* path) {
        const LibraryCopy copy = loadLibraryCopy(path);
        recorders.push_back({name, [copy](int buffer, size_t lines) {
                                 const auto value = static_cast<kestro_haldebug_buffer_e>(buffer);
                                 for (size_t i = 0; i < lines; ++i) {
                                     copy.debug(copy.instance, kMessage, value);
                                 }
                             }});
    };
    addCopy("dlopen", nullptr);
    // Other builds of the library, each dlopen()ed as this one's copy is, for a before and after
    // within each trial. Each is named by its file name without ".so".
    if (const char* others = getenv("PAIRED_LIBRARIES")) {
        std::istringstream paths(others);
        for (std::string path; paths >> path;) {
            std::string name = path.substr(path.rfind('/') + 1);
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
                name.resize(name.size() - 3);
            }
            addCopy("lib:" + name, path.c_str());
        }
    }

    std::shared_ptr<spdlog::logger> loggers[2];
    for (int buffer = 0; buffer < 2; ++buffer) {
        auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kBufferBytes[buffer] /
                                                                        kLineBytes);
        loggers[buffer] = std::make_shared<spdlog::logger>("paired", std::move(sink));
        loggers[buffer]->set_pattern(kPattern);
    }
    recorders.push_back({"spdlog", [loggers](int buffer, size_t lines) {
                             spdlog::logger& logger = *loggers[buffer];
                             for (size_t i = 0; i < lines; ++i) logger.info(kMessage);
                         }});

    std::shared_ptr<StringRing> rings[2];
    for (int buffer = 0; buffer < 2; ++buffer) {
        rings[buffer] = std::make_shared<StringRing>(kBufferBytes[buffer],
                                                     kBufferBytes[buffer] / kLineBytes + 1, 128);
    }
    recorders.push_back({"ring", [rings](int buffer, size_t lines) {
                             StringRing& ring = *rings[buffer];
                             for (size_t i = 0; i < lines; ++i) ring.record(kMessage);
                         }});

    // Every store full, so that each further line evicts one.
    for (Recorder& recorder : recorders) {
        for (int buffer = 0; buffer < 2; ++buffer) {
            recorder.record(buffer, 2 * kBufferBytes[buffer] / kLineBytes + 16);
        }
    }
    return recorders;
}

}  // namespace
}  // namespace ril_dovix_bench

int main(int argc, char** argv) {
    using namespace ril_dovix_bench;
    const int trials = argc > 1 ? atoi(argv[1]) : 20;
    const size_t linesPerTrial = argc > 2 ? strtoul(argv[2], nullptr, 10) : 60000;
    const Case cases[] = {
            {"1 thread", 1, false, false},
            {"2 threads", 2, false, false},
            {"4 threads", 4, false, false},
            {"8 threads", 8, false, false},
            {"16 threads", 16, false, false},
            {"one thread on each buffer", 2, true, false},
            // Every line hands the buffer to the other CPU: what one hand-over costs.
            {"2 threads taking turns", 2, false, true},
    };

    std::vector<Recorder> recorders = makeRecorders();
    const std::vector<int> cpus = allowedCpus();
    std::mt19937 random(std::random_device{}());

    printf("{\"cpus\": %zu, \"cases\": {", cpus.size());
    bool firstCase = true;
    // PAIRED_CASE, a case's name, runs that case alone (for a profiler).
    const char* const only = getenv("PAIRED_CASE");
    for (const Case& each : cases) {
        if (only != nullptr && strcmp(only, each.name) != 0) continue;
        const bool pinned = each.threads <= cpus.size();
        Crew crew(each.threads, pinned ? cpus : std::vector<int>());
        std::vector<std::vector<double>> results(recorders.size());
        std::vector<std::vector<double>> solo(recorders.size());
        std::vector<size_t> order(recorders.size());
        for (size_t index = 0; index < order.size(); ++index) order[index] = index;
        const size_t linesEach = linesPerTrial / each.threads;
        for (int trial = 0; trial < trials; ++trial) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t index : order) {
                Recorder& recorder = recorders[index];
                Turn turn;
                const double seconds = crew.run([&](size_t thread) {
                    if (each.turns) {
                        recordInTurn(recorder, &turn, thread, each.threads, linesEach);
                    } else {
                        recorder.record(each.eachBuffer ? static_cast<int>(thread) : 0, linesEach);
                    }
                });
                results[index].push_back(linesEach * each.threads / seconds / 1e6);
                if (!each.eachBuffer) continue;
                // The same lines by one thread alone, right after, for a paired ratio.
                const double alone = crew.run([&](size_t thread) {
                    if (thread == 0) recorder.record(0, linesEach * each.threads);
                });
                solo[index].push_back(linesEach * each.threads / alone / 1e6);
            }
        }
        printf("%s\n  \"%s\": {\"threads\": %zu, \"pinned\": %s, \"turns\": %s",
               firstCase ? "" : ",", each.name, each.threads, pinned ? "true" : "false",
               each.turns ? "true" : "false");
        for (size_t index = 0; index < recorders.size(); ++index) {
            printf(", \"%s\": [", recorders[index].name.c_str());
            for (size_t trial = 0; trial < results[index].size(); ++trial) {
                printf("%s%.4f", trial == 0 ? "" : ", ", results[index][trial]);
            }
            printf("]");
            if (!each.eachBuffer) continue;
            printf(", \"%s alone\": [", recorders[index].name.c_str());
            for (size_t trial = 0; trial < solo[index].size(); ++trial) {
                printf("%s%.4f", trial == 0 ? "" : ", ", solo[index][trial]);
            }
            printf("]");
        }
        printf("}");
        firstCase = false;
        fflush(stdout);
    }
    printf("\n}}\n");
    return 0;
}
