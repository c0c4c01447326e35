// MainWindowState: the main window's counters, its update-flow state and the per-channel attach flags,
// owned by CMainFrame and changed by it, by the event display and by the update flow. GUI thread only.
#pragma once

#include <cstdint>

#include "burn_coordinator.h"

struct MainWindowState {
    // Update flow: -1 before the built-in package is imported, then S0..S5.
    int updateState = -1;
    // Start the burn at the next ready event (set in S2 when a device is ready).
    bool pendingStart = false;

    unsigned currentLinks = 0;  // devices attached now ("Current link:")
    unsigned burnCount = 0;     // channels started since the last clear
    unsigned passCount = 0;     // channels that ended with success
    unsigned failCount = 0;     // channels that ended through the fail path

    // The start action skips its removable-disk fallback once (the switched devices came back).
    bool suppressUDiskFallback = false;
    // Per channel 1..8: a device of the channel is attached.
    uint8_t channelAttached[kBurnChannels + 1] = {};
};
