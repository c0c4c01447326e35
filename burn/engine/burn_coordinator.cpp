/*
 * Carries up to eight burn channels, each on its own worker, through one shared run. A start
 * action opens the run, workers enter it and count as running, barriers hold them until their
 * peers arrive, and success or failure takes each one out again. A run state per channel, moved by
 * compare-exchange, decides whose ending is counted. PrepareRun has to come before the channels
 * start and RunStarted after. Whichever thread takes out the last channel ends the run for all.
 * The image jobs filled in by one channel are handed to the others once the images are made.
 */
#include "burn_coordinator.h"

#include <cstring>

#include "address_pools.h"
#include "burn_events.h"

namespace {

// The address steps' surroundings: their events go to the main window, and a failed channel's own
// clean-up frees what the channel holds of the online image machinery. The run-wide flags stay: only
// the end of the run clears them.
class PoolHooks : public AddrBurnHooks {
public:
    // The global qualifier is needed: the plain name would find this member again and recurse
    // without end.
    void PostBurnEvent(HWND mainWindow, unsigned channel, unsigned code) override {
        ::PostBurnEvent(mainWindow, channel, code);
    }
    // The range check protects the slot write, since imageDownload ends at kBurnChannels. The
    // service is optional, so the slot is cleared even when none is installed.
    void EndFailedChannel(unsigned channel) override {
        BurnCoordinator& run = BurnRun();
        if (channel < 1 || channel > kBurnChannels) return;
        if (OnlineImageService* online = run.OnlineImages()) online->FreeBlockBuf(channel);
        run.imageDownload[channel] = 0;
    }
};

PoolHooks g_poolHooks;

}  // namespace

BurnCoordinator& BurnRun() {
    static BurnCoordinator instance;
    return instance;
}

BurnCoordinator::BurnCoordinator() { SetAddrBurnHooks(&g_poolHooks); }

// The hooks are detached first, because they lead back to this object through BurnRun.
BurnCoordinator::~BurnCoordinator() {
    SetAddrBurnHooks(nullptr);
    for (HANDLE h : {m_hBurnSemaphore, m_hUdiskEvent, m_hAllDoneEvent, m_hImageEvent, m_hCapacityEvent})
        if (h != nullptr) CloseHandle(h);
}

bool BurnCoordinator::Create() {
    if (m_hBurnSemaphore == nullptr) m_hBurnSemaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    // Manual-reset and initially unsignalled: one SetEvent releases all waiting channels and lets
    // later ones straight through until PrepareRun resets the event.
    for (HANDLE* event : {&m_hUdiskEvent, &m_hAllDoneEvent, &m_hImageEvent, &m_hCapacityEvent})
        if (*event == nullptr) *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return m_hBurnSemaphore != nullptr && m_hUdiskEvent != nullptr && m_hAllDoneEvent != nullptr &&
           m_hImageEvent != nullptr && m_hCapacityEvent != nullptr;
}

void BurnCoordinator::SetMainWindow(HWND window, BurnMainWindow* operations) {
    m_window = window;
    m_operations = operations;
}

// A semaphore has no owning thread, so a second Lock by the holder would wait for itself forever.
// RecheckCapacityLocked therefore leaves the locking to its caller.
void BurnCoordinator::Lock() { WaitForSingleObject(m_hBurnSemaphore, INFINITE); }
void BurnCoordinator::Unlock() { ReleaseSemaphore(m_hBurnSemaphore, 1, nullptr); }

// A failed exchange reloads current, so the floor is tested again before another try. With value 1
// and two callers, one stores 0 and gets true; the other then sees 0 and gets false.
bool BurnCoordinator::DecrementNotBelowZero(std::atomic<long>& value, long* now) {
    long current = value.load();
    while (current > 0) {
        if (value.compare_exchange_weak(current, current - 1)) {
            if (now != nullptr) *now = current - 1;
            return true;
        }
    }
    if (now != nullptr) *now = current;
    return false;
}

// ---- the main window's side ----

void BurnCoordinator::PrepareRun() {
    // While channels of the run are left, the resets are skipped, because they would wipe the
    // arrivals and run states those channels still depend on.
    if (!AnyChannelInRun()) {
        for (HANDLE event : {m_hUdiskEvent, m_hAllDoneEvent, m_hImageEvent, m_hCapacityEvent})
            if (event != nullptr) ResetEvent(event);
        for (unsigned ch = 1; ch <= kBurnChannels; ++ch) m_runState[ch] = int(RunState::Idle);
        m_workTotalnum = 0;
        m_nArrivedChannels = 0;
        // A channel joining a run later keeps the run's image state: the images made, or their failure.
        imageCreateState = 0;
        // Arms the end of the run; MaybeEndRun sets it back to true once.
        m_runEnded = false;
    }
    udiskBurnPending = true;
    burnRunning = true;
}

void BurnCoordinator::RunStarted(unsigned started) {
    // Until this is above 0, ProducerWait cannot pass on arrivals. With two started and one
    // already entered, m_startedToEnter goes from -1 to 1 and the run stays open; with both
    // entered it goes from -2 to 0 and the end is checked.
    m_workTotalnum.fetch_add(long(started));
    // A worker may have entered, and even ended, before the start action got here: its entry took the
    // count below 0 and so kept the run from ending; the run may end now.
    if (m_startedToEnter.fetch_add(long(started)) + long(started) == 0 && started > 0) MaybeEndRun(true);
}

void BurnCoordinator::StartRemovableDiskRun(unsigned expected) {
    Lock();
    // The count is stored before the flag goes up, so a reader that sees udiskBurnStarted finds
    // the expected number in place.
    m_udisk_burnnum = long(expected);
    Unlock();
    udiskBurnStarted = true;
}

bool BurnCoordinator::FailPath(unsigned channel) {
    if (!ChannelInRange(channel)) return false;
    // CapacityCheckWait skips slots that are 0, so a failed channel's capacity cannot cause a
    // mismatch for the others.
    channelCapacity[channel] = 0;
    int state = m_runState[channel].load();
    // Exactly one caller moves the channel to Ended.
    for (;;) {
        if (state != int(RunState::Entered) && state != int(RunState::Running)) return false;
        if (m_runState[channel].compare_exchange_weak(state, int(RunState::Ended))) break;
    }
    // Here state still holds the value from before the move. A channel that had only entered is
    // not in the running count, and lowering it would take out another channel.
    if (state == int(RunState::Running)) DecrementNotBelowZero(m_nRunningChannels, nullptr);
    // Lowers the target in ProducerWait: with four channels and three arrivals at barrier 1, the
    // fourth's failure makes the total 3 and the waiting three go on.
    DecrementNotBelowZero(m_workTotalnum, nullptr);
    // The others waiting at the capacity barrier go on when every channel still running has arrived.
    Lock();
    RecheckCapacityLocked();
    Unlock();
    MaybeEndRun(true);
    return true;
}

bool BurnCoordinator::ChannelInRun(unsigned channel) const {
    if (!ChannelInRange(channel)) return false;
    const int state = m_runState[channel].load();
    return state == int(RunState::Entered) || state == int(RunState::Running);
}

bool BurnCoordinator::AnyChannelEntered() const {
    for (unsigned ch = 1; ch <= kBurnChannels; ++ch)
        if (ChannelInRun(ch)) return true;
    return false;
}

bool BurnCoordinator::AnyChannelInRun() const {
    return m_nRunningChannels.load() != 0 || m_startedToEnter.load() != 0 || AnyChannelEntered();
}

// Requiring an arrival keeps the event unset while nobody is at the barrier, even with a target of
// 0. With three running and two arrived, a failure lowers the target to 2 and releases both.
void BurnCoordinator::RecheckCapacityLocked() {
    const long arrivals = m_nCapacityArrivals.load();
    if (arrivals > 0 && arrivals >= CapacityTarget()) {
        SetEvent(m_hCapacityEvent);
        m_nCapacityArrivals = 0;
    }
}

void BurnCoordinator::MaybeEndRun(bool byFailure) {
    // The run ends when its last channel ended, whether by success or failure, and only once; a channel
    // started but not yet entered has not ended.
    if (AnyChannelInRun()) return;
    bool ended = false;
    // Two channels ending together can both find the run empty; the exchange lets one of them
    // through. The flag starts as true, so nothing can be ended before the first PrepareRun.
    if (!m_runEnded.compare_exchange_strong(ended, true)) return;
    EndRun(byFailure);
}

// Runs on the thread that ended the run, so ResetBurnState can be called from a worker. With
// byFailure false both upload modes stay as they are.
void BurnCoordinator::EndRun(bool byFailure) {
    SetEvent(m_hAllDoneEvent);
    eraseMode = false;
    udiskBurnPending = false;
    udiskBurnStarted = false;
    burnRunning = false;
    capacityGo = true;
    if (byFailure) {
        binUploadMode = false;
        spiUploadMode = false;
    }
    if (BurnMainWindow* window = Window()) window->ResetBurnState();
}

// ---- the channel's side ----

void BurnCoordinator::EnterChannel(unsigned channel) {
    if (!ChannelInRange(channel)) return;
    // Entered before it stops counting as still to enter: the run never looks empty in between. The
    // count goes below 0 when the worker is faster than the start action's RunStarted.
    m_runState[channel] = int(RunState::Entered);
    m_startedToEnter.fetch_sub(1);
}

long BurnCoordinator::ChannelRunning(unsigned channel) {
    if (ChannelInRange(channel)) {
        int expected = int(RunState::Entered);
        m_runState[channel].compare_exchange_strong(expected, int(RunState::Running));
    }
    const long now = m_nRunningChannels.fetch_add(1) + 1;
    if (now == 1)
        if (BurnMainWindow* window = Window()) window->DisableControls();
    return now;
}

// If the fail path ended the channel first, the exchange fails and no count is touched. Unlike
// FailPath, this leaves m_workTotalnum alone, so a success does not lower the producer barriers'
// target.
void BurnCoordinator::ChannelSucceeded(unsigned channel) {
    if (!ChannelInRange(channel)) return;
    int expected = int(RunState::Running);
    if (!m_runState[channel].compare_exchange_strong(expected, int(RunState::Ended))) return;
    DecrementNotBelowZero(m_nRunningChannels, nullptr);
    Lock();
    RecheckCapacityLocked();
    Unlock();
    MaybeEndRun(false);
}

bool BurnCoordinator::ProducerBarrier(unsigned k, bool wait, long* arrived, long* ticks) {
    const long now = ProducerArrive();
    if (arrived != nullptr) *arrived = now;
    return !wait || ProducerWait(k, ticks);
}

long BurnCoordinator::ProducerArrive() {
    const long now = m_nArrivedChannels.fetch_add(1) + 1;
    // Each arrival restarts the time limit for all waiting channels, so the limit runs from the
    // latest arrival and not from a channel's own.
    m_nBarrierTicks = 0;
    return now;
}

bool BurnCoordinator::ProducerWait(unsigned k, long* ticks) {
    // A run's channel count is 0 only until the start action has it.
    for (;;) {
        const long total = m_workTotalnum.load();
        // Arrivals add up over both barriers, hence the factor k: four channels need 4 arrivals at
        // barrier 1 and 8 at barrier 2.
        if ((total > 0 && m_nArrivedChannels.load() >= long(k) * total) || m_nBarrierTicks.load() > m_timings.barrierTicks)
            break;
        Sleep(m_timings.pollMs);
    }
    // The ticks decide the result: with a limit of 60, a reading of 60 still succeeds and 61 is a
    // time-out.
    const long seen = m_nBarrierTicks.load();
    if (ticks != nullptr) *ticks = seen;
    return seen <= m_timings.barrierTicks;
}

bool BurnCoordinator::RemovableDiskBarrier(long* before, long* after) {
    RemovableDiskArrive(before, after);
    return RemovableDiskWait();
}

// Both counts are taken under one lock, so they belong to the same arrival. With two devices
// expected, the first gets 2 and 1, the second 1 and 0, and the second sets the event.
void BurnCoordinator::RemovableDiskArrive(long* before, long* after) {
    Lock();
    *before = m_udisk_burnnum.load();
    long now = 0;
    DecrementNotBelowZero(m_udisk_burnnum, &now);
    *after = now;
    Unlock();
    if (now == 0) SetEvent(m_hUdiskEvent);
}

bool BurnCoordinator::RemovableDiskWait() {
    return WaitForSingleObject(m_hUdiskEvent, m_timings.eventWaitMs) == WAIT_OBJECT_0;
}

bool BurnCoordinator::CapacityCheckWait(unsigned channel) {
    if (!ChannelInRange(channel)) return false;
    Lock();
    m_nCapacityArrivals.fetch_add(1);
    const uint32_t mine = channelCapacity[channel].load();
    bool decided = false;
    if (capacityGo.load()) {
        for (unsigned ch = 1; ch <= kBurnChannels; ++ch) {
            const uint32_t other = channelCapacity[ch].load();
            // A 0 means that the channel has no capacity recorded. The first differing value
            // decides the barrier at once, without waiting for the remaining channels: 1000
            // against 2000 releases all of them with capacityGo false.
            if (other != 0 && other != mine) {
                capacityGo = false;
                SetEvent(m_hCapacityEvent);
                m_nCapacityArrivals = 0;
                decided = true;
                break;
            }
        }
    }
    if (!decided) RecheckCapacityLocked();
    Unlock();
    // The wait comes after Unlock, since the other channels need the semaphore to arrive. A
    // time-out and a mismatch both return false.
    const bool signalled = WaitForSingleObject(m_hCapacityEvent, m_timings.eventWaitMs) == WAIT_OBJECT_0;
    channelCapacity[channel] = 0;
    return signalled && capacityGo.load();
}

bool BurnCoordinator::WaitAllDone() {
    // Before the first run the event is unsignalled, and without this test a caller would sit out
    // the whole time limit.
    if (m_nRunningChannels.load() == 0 && m_startedToEnter.load() == 0) return true;
    return WaitForSingleObject(m_hAllDoneEvent, m_timings.eventWaitMs) == WAIT_OBJECT_0;
}

bool BurnCoordinator::WaitImageEvent() {
    return WaitForSingleObject(m_hImageEvent, m_timings.eventWaitMs) == WAIT_OBJECT_0;
}

// The outcome is stored before the event is set, so a woken channel can read it. A failure sets
// the event too, which spares the waiting channels the full time limit.
void BurnCoordinator::ImagesEnded(bool made) {
    m_imagesMade = made;
    imageCreateState = made ? 2 : 3;
    SetEvent(m_hImageEvent);
}

void BurnCoordinator::SetImageJobs(unsigned channel, const T_DRIVER_INFO* drives, unsigned count,
                                   unsigned secPerPage, unsigned sectorSize, unsigned enlargeMb,
                                   const std::vector<T_PARTION_INFO>& partitions) {
    if (!ChannelInRange(channel) || drives == nullptr || count == 0) return;
    if (count > kImageJobsPerChannel) count = kImageJobsPerChannel;
    ImageJob* jobs = m_imageJobs[channel];
    std::memset(jobs, 0, sizeof m_imageJobs[channel]);
    for (unsigned k = 0; k < count; ++k) {
        ImageJob& job = jobs[k];
        job.letter = drives[k].DiskName;
        job.sectors = secPerPage * drives[k].Size;
        job.sectorSize = sectorSize;
        job.pageSize = secPerPage * sectorSize;
        // Partitions match drives by index. With enlargeMb 64 and 512-byte sectors the minimum is
        // 64 x 2048 = 131072 sectors: a job of 100000 is raised to it, one of 200000 stays. The
        // sector size is tested because it is the divisor.
        if (k < partitions.size() && partitions[k].bOpenZone != 0 && enlargeMb != 0 && sectorSize != 0) {
            const uint64_t enlarged = uint64_t(enlargeMb) * (1048576u / sectorSize);
            if (job.sectors < enlarged) job.sectors = uint32_t(enlarged);
        }
    }
    m_imagesMade = false;  // until this making ends well
    m_imageJobCount = count;
    // Stored last and read first by RunImageJobs, so a reader that sees a newly stored channel
    // finds its rows and count filled.
    m_imageJobsChannel = channel;
}

std::vector<ImageJob> BurnCoordinator::RunImageJobs() const {
    const unsigned channel = m_imageJobsChannel.load();
    // The channel is 0 until SetImageJobs has run, which gives an empty list.
    if (!ChannelInRange(channel)) return {};
    const unsigned count = m_imageJobCount.load();
    return std::vector<ImageJob>(m_imageJobs[channel], m_imageJobs[channel] + count);
}

std::vector<ImageJob> BurnCoordinator::MadeImageJobs() const {
    if (!m_imagesMade.load()) return {};
    return RunImageJobs();
}
