/*
 * Scales nominal delays and works off timed tasks on a single thread. After files a task under its
 * due time and wakes Run, which takes the earliest entry, gives up the mutex while the task
 * executes and then signals idle_, the condition Clear waits for.
 */
#include "clock.h"

namespace emu {

void Clock::SetScalePercent(uint32_t percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    percent_ = percent;
}

uint32_t Clock::ScalePercent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return percent_;
}

uint32_t Clock::Scaled(uint32_t milliseconds) const {
    // The product is formed in 64 bits and the division drops the fraction: at 10 percent, 15 ms
    // become 1 and 5 ms become 0.
    return uint32_t(uint64_t(milliseconds) * ScalePercent() / 100);
}

void Clock::Sleep(uint32_t milliseconds) const {
    uint32_t real = Scaled(milliseconds);
    if (real != 0) std::this_thread::sleep_for(std::chrono::milliseconds(real));
}

Scheduler::Scheduler() : thread_([this] { Run(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void Scheduler::After(uint32_t delay_ms, Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TimePoint due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
        tasks_.emplace(std::make_pair(due, sequence_++), std::move(task));
    }
    wake_.notify_all();
}

void Scheduler::Clear() {
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_.clear();
    idle_.wait(lock, [this] { return !running_task_; });
}

void Scheduler::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (first->first.first > std::chrono::steady_clock::now()) {
            // After may insert an earlier task meanwhile, so the loop looks up the first entry
            // again after a wake-up.
            wake_.wait_until(lock, first->first.first);
            continue;
        }
        Task task = std::move(first->second);
        tasks_.erase(first);
        running_task_ = true;
        lock.unlock();
        task();
        lock.lock();
        running_task_ = false;
        idle_.notify_all();
    }
}

}  // namespace emu
