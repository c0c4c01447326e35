// The one place where tests shorten dunvex's long waits and provoke failures that a healthy system never
// shows. Not exported: only programs that link dunvex's objects directly can reach it. The shipped
// library never changes these values.
#pragma once

#include <cstdint>

#include "dunvex_wire.h"

namespace dunvex::testing {

struct Overrides {
    uint32_t mutex_wait_ms = 150000;  // the re-enumeration mutex's wait
    uint32_t reattach_wait_ms = 0;    // nonzero: replaces wait seconds x 1000 for the re-attach waits
    int fail_creation_at = 0;         // nonzero: the n-th kernel object TV_Init creates from now fails
    // Set: called in place of the short pauses of the device exports (RAM table waits, progress poll
    // intervals, switch and reopen pauses) with their length in milliseconds; it may return at once.
    void (*pause)(uint32_t milliseconds) = nullptr;
    // Set: sees every command a device export sends on a channel, as it goes to the transport.
    void (*observe_command)(unsigned channel, const T_USB_DUNVEX& record) = nullptr;
    // Set: called by a channel as it goes to take the producer semaphore (it may block right after).
    void (*producer_semaphore_wait)(unsigned channel) = nullptr;
    // Set: called by a channel's worker thread as it starts, before its first wait (holds a worker back).
    void (*worker_starting)(unsigned channel) = nullptr;
    int fail_file_read_at = 0;        // nonzero: the n-th PC file read of the downloads from now fails,
    int fail_file_read_count = 1;     // and so many reads in a row from it (-1: every later read)
};

Overrides& Hooks();

// Brings every created channel back to its state at creation (idle, no device, no port location) and the
// run parameters and attach flags to their values at load, so test cases start alike. Every worker must
// be idle (no burn running). Callbacks and created channels stay.
void ResetChannelsForTest();

}  // namespace dunvex::testing
