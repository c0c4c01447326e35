// Pieces shared by the device exports of the boot-ROM stage, the producer commands and the downloads:
// building a command record, the short pauses between commands, the producer's progress poll, and the
// process-wide medium mode that TV_SetMode sets. Internal to dunvex.dll.
#pragma once

#include <cstdint>

#include "channels.h"
#include "dunvex_types.h"

namespace dunvex {

// A command record with the fields of one command; the result word starts at 0.
T_USB_DUNVEX MakeCommand(uint8_t cmd, uint32_t direction, uint32_t param1 = 0, uint32_t param2 = 0,
                         void* buffer = nullptr, uint32_t length = 0);

// Sleeps for a short pause of the protocol (RAM table waits, poll intervals, retry pauses). Tests
// replace it through testing::Hooks().pause.
void Pause(uint32_t milliseconds);

// The producer's progress poll after a long command (0x66): true when the producer reports the end
// with success; false when it reports failure, the poll command fails, or the producer still answers
// "busy" after kMaxProgressPolls polls (logged). Every busy answer adds step bytes to the channel's
// progress and pauses kProgressPollPause ms.
constexpr uint32_t kProgressPollPause = 1000;
constexpr uint32_t kMaxProgressPolls = 3600;  // an hour of busy answers
bool PollProgress(unsigned channel, const DeviceLease& lease, uint32_t step);

// The library's medium mode (E_LIBRARY_MEDIUM) that steers the boot download. Process-wide, set by
// TV_SetMode (the host sets the same mode on every channel); LIB_MEDIUM_NAND at load. Atomic.
unsigned MediumMode();
void SetMediumMode(unsigned mode);

}  // namespace dunvex
