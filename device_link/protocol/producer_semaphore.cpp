// Which channel holds the producer semaphore, so that each channel gives back exactly what it took.
#include <mutex>

#include "channel_test_hooks.h"
#include "channels.h"
#include "reattach_locks.h"

namespace dunvex {

namespace {
std::mutex g_holderLock;                // leaf; never held while waiting on the semaphore
bool g_holds[kMaxChannels + 1] = {};    // by channel number
}  // namespace

void TakeProducerSemaphoreFor(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return;
    {
        std::lock_guard<std::mutex> lock(g_holderLock);
        if (g_holds[channel]) return;
    }
    if (auto waiting = testing::Hooks().producer_semaphore_wait) waiting(channel);
    TakeProducerSemaphore();
    std::lock_guard<std::mutex> lock(g_holderLock);
    g_holds[channel] = true;
}

void GiveProducerSemaphoreOf(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return;
    {
        std::lock_guard<std::mutex> lock(g_holderLock);
        if (!g_holds[channel]) return;
        g_holds[channel] = false;
    }
    GiveProducerSemaphore();
}

}  // namespace dunvex
