/*
 * Builds command records and polls a producer through one lease until it reports an end, feeding
 * the channel's progress between polls; the medium mode is separate atomic state.
 */
#include "command_support.h"

#include <atomic>

#include "channel_test_hooks.h"
#include "dunvex_log.h"

namespace dunvex {

namespace {
std::atomic<unsigned> g_mediumMode{LIB_MEDIUM_NAND};
}  // namespace

T_USB_DUNVEX MakeCommand(uint8_t cmd, uint32_t direction, uint32_t param1, uint32_t param2, void* buffer,
                         uint32_t length) {
    // The record keeps only the buffer's address, so that memory must outlive the commit.
    T_USB_DUNVEX record = {};
    record.cmd = cmd;
    record.direction = direction;
    record.param1 = param1;
    record.param2 = param2;
    record.buffer = static_cast<uint8_t*>(buffer);
    record.length = length;
    return record;
}

void Pause(uint32_t milliseconds) {
    if (auto pause = testing::Hooks().pause) {
        pause(milliseconds);
        return;
    }
    Sleep(milliseconds);
}

// Call without the table lock: AddProgress takes it and then runs the host's callback.
bool PollProgress(unsigned channel, const DeviceLease& lease, uint32_t step) {
    for (uint32_t polls = 0; polls < kMaxProgressPolls; ++polls) {
        uint8_t answer[4] = {};
        T_USB_DUNVEX record = MakeCommand(CMD_PROGRESS, DIR_IN, 0, 0, answer, sizeof answer);
        if (CommitOnChannel(channel, lease, record) != 1) return false;
        // Any byte other than 1 or 2, even an untouched 0, counts as busy; with step 512, answers
        // 0, 0, 1 add 1024 bytes.
        if (answer[0] == 1) return true;
        if (answer[0] == 2) return false;
        AddProgress(channel, step);
        Pause(kProgressPollPause);
    }
    LogPrintf("progress poll: still busy after %u polls\r\n", unsigned(kMaxProgressPolls));
    return false;
}

unsigned MediumMode() { return g_mediumMode.load(); }
void SetMediumMode(unsigned mode) { g_mediumMode = mode; }

}  // namespace dunvex
