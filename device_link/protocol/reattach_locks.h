// The two locks around a device that leaves the bus and comes back, and the wait for its return.
// Internal to dunvex.dll; used by the commands that make a device re-enumerate (producer start, RAM test,
// high-speed switch) and by TV_WaitUSBAttach.
//
// Re-enumeration mutex: one channel at a time has a device off the bus in attach mode 1, so an arriving
// bulk device goes to the one channel that expects it (the holder). Protocol, on the channel's worker:
//     if (!LockReenumeration(channel)) fail;     // records the channel as the holder
//     ResetReattach(channel);                    // (CommitOnChannel also does this for leaving commands)
//     send the command that makes the device leave;
//     bool back = WaitReattach(channel);
//     UnlockReenumeration();                     // whether the device came back or not
// The mutex belongs to the thread that locked it: lock and unlock on the same worker.
//
// Producer semaphore (count 1, maximum 1): on platform kind 1 only one producer runs between its run
// command and the end of its re-attach wait. Taken without time-out before the run command; given back
// when the run command fails, and by TV_WaitUSBAttach after its wait whether the device came or not.
// Every path that ends a producer start must give it back.
#pragma once

#include <cstdint>

namespace dunvex {

// Takes the producer semaphore, waiting without time-out.
void TakeProducerSemaphore();
// Gives it back (a give beyond the maximum is ignored).
void GiveProducerSemaphore();
// The same semaphore with its holder remembered per channel, so every path that ends a channel's
// producer start gives back exactly what that channel took: the run command's failure, the re-attach
// wait (TV_WaitUSBAttach, the attach-mode-1 producer download), and the end of the channel's burn (a
// burn may end without a wait, e.g. in debug mode). Taking again while the channel holds it takes
// nothing. Holder flags: guarded by their own lock (a leaf), never held while waiting.
void TakeProducerSemaphoreFor(unsigned channel);
void GiveProducerSemaphoreOf(unsigned channel);  // nothing when the channel does not hold it

// Obtains the re-enumeration mutex, waiting at most 150,000 ms, and records the channel as the holder.
// False when it was not obtained; a mutex abandoned by a dead holder is obtained and given back at once,
// which also counts as not obtained.
bool LockReenumeration(unsigned channel);
// Gives the mutex back (call only after a successful LockReenumeration on the same thread).
void UnlockReenumeration();
// Channel number of the last channel that obtained the mutex (1 at load).
unsigned ReenumerationHolder();

// Resets the channel's re-attach event: call before every command that makes the device leave, so a
// device that came back late from an earlier wait cannot end the next one.
void ResetReattach(unsigned channel);
// Waits for the channel's re-attach event for the wait seconds; true when the device came back in time.
bool WaitReattach(unsigned channel);

}  // namespace dunvex
