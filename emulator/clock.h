// Time of the emulated world: every delay (a device's absence while it re-enumerates, the transport's
// pauses) passes through one scale, so tests run the real sequence of events in a fraction of the time.
// The scheduler runs timed tasks of the world on one thread, in due order, ties in the order scheduled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "emu_api.h"

namespace emu {

class EMU_API Clock {
public:
    // Delays last percent/100 of their nominal length (100: as the device would take; 0: none).
    void SetScalePercent(uint32_t percent);
    uint32_t ScalePercent() const;
    uint32_t Scaled(uint32_t milliseconds) const;
    // Sleeps for the scaled length of a nominal delay.
    void Sleep(uint32_t milliseconds) const;

private:
    mutable std::mutex mutex_;
    uint32_t percent_ = 100;
};

class Scheduler {
public:
    using Task = std::function<void()>;
    using TimePoint = std::chrono::steady_clock::time_point;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Runs task on the scheduler thread after delay_ms (real milliseconds, already scaled).
    void After(uint32_t delay_ms, Task task);
    // Drops every task not yet started; waits until a task that is running has finished.
    // Must not be called from a task.
    void Clear();

private:
    void Run();

    // Lock order: mutex_ is a leaf; tasks run without it.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::multimap<std::pair<TimePoint, uint64_t>, Task> tasks_;
    uint64_t sequence_ = 0;
    bool running_task_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace emu
