/*
 * A flag under a mutex stands for the lock, so a thread other than the one that took it can
 * release it.
 */
#include "image_creation_lock.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex s_guard;             // guards s_held
std::condition_variable s_freed;
bool s_held = false;

}  // namespace

bool ImageCreationLock::TryAcquire() {
    std::lock_guard<std::mutex> lock(s_guard);
    if (s_held) return false;
    s_held = true;
    return true;
}

void ImageCreationLock::Acquire() {
    std::unique_lock<std::mutex> lock(s_guard);
    // The flag is tested again after a wake-up, because TryAcquire may have taken it first.
    s_freed.wait(lock, [] { return !s_held; });
    s_held = true;
}

void ImageCreationLock::Release() {
    {
        std::lock_guard<std::mutex> lock(s_guard);
        s_held = false;
    }
    s_freed.notify_one();
}
