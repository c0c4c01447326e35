// The run coordinator: the objects every channel's burn shares with the others and with the main window
// (semaphore, events, counters, flags, per-channel slots, the working download lists and the online
// image jobs), and the barriers built on them. One process-wide instance, BurnRun().
//
// The main window drives it: Create once, StartRun at its start action, Tick from its 1-second timer,
// FailPath for every failure code a channel posts. The burn procedure calls the channel side on the
// channel's worker thread.
//
// Lock order. hBurnSemaphore is the only lock of the coordinator and a leaf: it is held only while the
// removable-disk count or the capacity barrier's state is changed (and while the event that decides
// them is set); nothing else is taken under it, and it is never taken while the configuration's pool
// mutex is held. Every other counter and flag is atomic; the changes that have a floor ("minus one, not
// below 0", "minus one when above 0") are compare-exchange loops. The per-channel slots are written by
// their own channel (and by the fail path once that channel has ended) and read by others.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "burn_records.h"
#include "producer_records.h"

constexpr unsigned kBurnChannels = 8;  // channels 1..8
constexpr unsigned kImageJobsPerChannel = 16;

// The waits and limits of a run. The product keeps the defaults; tests shorten them with SetTimings.
struct BurnTimings {
    DWORD eventWaitMs = 3600000;    // the waits on the coordination events
    LONG barrierTicks = 60;         // producer barriers: ticks of the main window's 1-second timer
    DWORD pollMs = 10;              // barrier and image polls
    DWORD producerSettleMs = 1500;  // after the producer's start, on every platform
    DWORD clockSettleMs = 500;      // after the first barrier
};

// One file-system image to build on the PC during online image making (28 bytes).
#pragma pack(push, 1)
struct ImageJob {
    uint8_t letter;        // drive letter on the device
    uint8_t reserved[3];
    uint32_t sectors;      // pages of the drive x sectors per page
    uint32_t sectorSize;
    uint32_t pageSize;     // sectors per page x sector size
    int32_t filesAdded;    // configured U-disk files were copied into this image
    int32_t marked;        // one of those entries carries its flag
    uint32_t spare;
};
#pragma pack(pop)
static_assert(sizeof(ImageJob) == 28 && offsetof(ImageJob, sectors) == 4 && offsetof(ImageJob, marked) == 20);

// The main window's working copies of the download lists, made before a run (folders of the U-disk
// list expanded into their entries). Replaced only while no run is active.
struct BurnDownloadLists {
    std::vector<T_DOWNLOAD_NAND_ROW> nand;     // bins
    std::vector<T_DOWNLOAD_UDISK_ROW> images;  // images: drive letter in udisk_path[0]
    std::vector<T_DOWNLOAD_UDISK_ROW> udisk;   // files and folders of the device's disk
};

// Operations of the main window that the burn calls on a channel's worker thread.
class BurnMainWindow {
public:
    virtual ~BurnMainWindow() = default;
    virtual void SetChannelBusy(unsigned channel) = 0;
    virtual void ClearChannelBusy(unsigned channel) = 0;
    virtual void DisableControls() = 0;
    // The window's part of a run's end (bars, work slots, image state); the coordination events stay as
    // they are until the next start action.
    virtual void ResetBurnState() = 0;
    virtual void RefreshTitle() = 0;
    virtual void SortPartitionLetters() = 0;
};

// What online image making on the PC does for the burn (the remote medium adapter and the PC-side
// storage stack). Installed by the program once that machinery exists; without it the chips whose
// images are made on the PC are refused before any device command.
struct OnlineMedium {
    unsigned firstDriverId = 255;
    unsigned volumeCount = 0;
    void* sdMedium = nullptr;
};
// What writing one image through the PC-side image writer came to.
enum class PcImageWrite { Written, WriterNotReady, Failed };
class OnlineImageService {
public:
    virtual ~OnlineImageService() = default;
    // The channel's bad-block bitmap (NAND and SPI NAND) and its release with the spare cache.
    virtual int GetBadBlockBuf(unsigned channel, unsigned blocks, unsigned chips, T_MODE_CONTROL mode) = 0;
    virtual void FreeBlockBuf(unsigned channel) = 0;
    // The device-side preparation before the volumes: medium record, capacity barrier, low format.
    virtual int PrepareDevice(unsigned channel, HWND window, const wchar_t* log, T_MODE_CONTROL mode,
                              const T_NAND_PHY_INFO& nand, unsigned chips, unsigned* sectorSize,
                              unsigned* secPerPage, OnlineMedium* medium) = 0;
    // The drive list of the PC-side volumes.
    virtual int GetLocalDiskInfo(const OnlineMedium& medium, unsigned* count, T_DRIVER_INFO* rows) = 0;
    // Writes one image file into a drive of the device through the PC-side image writer.
    virtual PcImageWrite DownloadImg(unsigned channel, const wchar_t* path, char letter, uint32_t compare,
                                     uint32_t piece) = 0;
    virtual void UnMount(unsigned channel, OnlineMedium* medium) = 0;
};

class BurnCoordinator {
public:
    BurnCoordinator();
    ~BurnCoordinator();
    BurnCoordinator(const BurnCoordinator&) = delete;
    BurnCoordinator& operator=(const BurnCoordinator&) = delete;

    // ---- set-up (before any run) ----
    // Creates the semaphore and the four events (idempotent); false when one cannot be created.
    bool Create();
    // The main window the burn posts to and calls; null: nothing is posted or called.
    void SetMainWindow(HWND window, BurnMainWindow* operations);
    HWND MainWindow() const { return m_window.load(); }
    BurnMainWindow* Window() const { return m_operations.load(); }
    void SetTimings(const BurnTimings& timings) { m_timings = timings; }
    const BurnTimings& Timings() const { return m_timings; }
    void SetOnlineImageService(OnlineImageService* service) { m_online.store(service); }
    OnlineImageService* OnlineImages() const { return m_online.load(); }
    // The folder chooser of the read-back modes; empty: the shell's folder browser.
    void SetFolderChooser(std::function<bool(wchar_t* folder)> chooser) { m_chooser = std::move(chooser); }
    const std::function<bool(wchar_t*)>& FolderChooser() const { return m_chooser; }
    void SetDownloadLists(const BurnDownloadLists& lists) { m_lists = lists; }
    const BurnDownloadLists& Lists() const { return m_lists; }

    // ---- the main window's side ----
    // Start action, in two parts around TV_Start. PrepareRun, before the channels start: while no channel
    // of the last run is left it resets the four events, the barrier counts, the image state and the
    // channels' run states and so begins a new run; while channels still run (a removable-disk run starts
    // each device as it comes back) the new channels join that run. RunStarted: the channels TV_Start
    // started. Each belongs to the run from here, before its worker enters, until its own end.
    void PrepareRun();
    void RunStarted(unsigned started);
    // The removable-disk fallback of the start action: `expected` devices must arrive first.
    void StartRemovableDiskRun(unsigned expected);
    // One tick of the 1-second timer.
    void Tick() { m_nBarrierTicks.fetch_add(1); }
    // The fail path for a failure code of the channel. Acts once per channel and run, only for a channel
    // that entered this run and has not ended it: true then (the main window counts the failure once).
    bool FailPath(unsigned channel);

    // ---- the channel's side ----
    // The burn began on the channel's worker.
    void EnterChannel(unsigned channel);
    // The channel counts as running: returns the new running count; the first channel of a run disables
    // the main window's controls.
    long ChannelRunning(unsigned channel);
    // The channel succeeded: it leaves the running count. Whoever ends the run's last channel, by success
    // here or by the fail path, ends the run: the all-done event, the run's flags, ResetBurnState.
    void ChannelSucceeded(unsigned channel);
    // Producer barrier k (1 or 2): one arrival, then the wait for k x the run's channels, ticks at most
    // the limit. `wait` false: only the arrival counts. Ticks seen at the end in *ticks.
    bool ProducerBarrier(unsigned k, bool wait, long* arrived, long* ticks);
    // Its two halves, for a channel that reports between them: the arrival (the new count) and the wait.
    long ProducerArrive();
    bool ProducerWait(unsigned k, long* ticks);
    // The removable-disk arrival barrier; the count before and after this channel's arrival.
    bool RemovableDiskBarrier(long* before, long* after);
    // Its two halves: the arrival, which wakes every channel when it was the last, and the wait.
    void RemovableDiskArrive(long* before, long* after);
    bool RemovableDiskWait();
    // The capacity barrier (the channel's capacity is in ChannelCapacity first).
    bool CapacityCheckWait(unsigned channel);
    // Burn_ReSetDev's wait: returns at once when no channel of the run is left; false on time-out.
    bool WaitAllDone();
    // Waits for the images that the image thread makes; false when they failed or never came.
    bool WaitImageEvent();

    // The channel entered this run and has not ended it.
    bool ChannelInRun(unsigned channel) const;
    // Some channel of the run has not ended: started and still to enter, entered, or running.
    bool AnyChannelInRun() const;

    // Fills the image-job table of a channel from a drive list (SetImageJobs).
    void SetImageJobs(unsigned channel, const T_DRIVER_INFO* drives, unsigned count, unsigned secPerPage,
                      unsigned sectorSize, unsigned enlargeMb, const std::vector<T_PARTION_INFO>& partitions);
    // The jobs of the last making: the image-making channel's table.
    std::vector<ImageJob> RunImageJobs() const;
    // The jobs whose images were made, which every channel downloads: those of the last making when it
    // ended well; none while a making is on its way, after it failed or when it never ended. The files
    // such a making left in the Image folder are never taken for made images.
    std::vector<ImageJob> MadeImageJobs() const;

    // ---- shared state (names as the main window and the steps use them) ----
    HANDLE hBurnSemaphore() const { return m_hBurnSemaphore; }
    HANDLE hUdiskEvent() const { return m_hUdiskEvent; }
    HANDLE hAllDoneEvent() const { return m_hAllDoneEvent; }
    HANDLE hImageEvent() const { return m_hImageEvent; }
    HANDLE hCapacityEvent() const { return m_hCapacityEvent; }
    long RunningChannels() const { return m_nRunningChannels.load(); }
    long WorkTotalnum() const { return m_workTotalnum.load(); }
    long ArrivedChannels() const { return m_nArrivedChannels.load(); }
    long UdiskBurnnum() const { return m_udisk_burnnum.load(); }

    std::atomic<bool> udiskBurnStarted{false};  // g_udiskBurnStarted
    std::atomic<bool> udiskBurnPending{false};  // the main window's m_budisk_burn
    std::atomic<bool> burnRunning{false};       // g_burnRunning
    std::atomic<bool> eraseMode{false};         // g_bEraseMode
    std::atomic<bool> binUploadMode{false};     // g_bBinUploadMode
    std::atomic<bool> spiUploadMode{false};     // g_bSpiUploadMode
    std::atomic<bool> capacityGo{true};         // g_bCapacityGo
    std::atomic<int> imageCreateState{0};       // g_imageCreateState: 0 idle, 1 making, 2 made, 3 failed

    // Per-channel slots, index = channel number (0 unused).
    std::atomic<uint32_t> channelCapacity[kBurnChannels + 1] = {};  // g_channelCapacity, KB
    std::atomic<uint8_t> channelRunning[kBurnChannels + 1] = {};    // g_bChannelRunning
    std::atomic<uint8_t> imageDownload[kBurnChannels + 1] = {};     // g_bImageDownload
    std::atomic<uint32_t> workChipType[kBurnChannels + 1] = {};     // g_workChipType
    // The read-back mode of the channel's last success (ReadBackKind), recorded before its event is
    // posted: the channel ends the mode before the window gets to the event.
    std::atomic<uint8_t> successReadBack[kBurnChannels + 1] = {};
    enum ReadBackKind : uint8_t { kNoReadBack = 0, kBinReadBack = 1, kSpiReadBack = 2 };

    // Sets the image event and the state it reports (the main window does it on codes 53 and 54).
    void ImagesEnded(bool made);

private:
    enum class RunState : int { Idle, Entered, Running, Ended };
    static bool DecrementNotBelowZero(std::atomic<long>& value, long* now);
    void Lock();
    void Unlock();
    // Under the semaphore: the capacity barrier is decided when every running channel arrived.
    void RecheckCapacityLocked();
    void MaybeEndRun(bool byFailure);
    void EndRun(bool byFailure);
    bool AnyChannelEntered() const;
    // The capacity barrier is decided when every channel of the run that has not ended arrived.
    long CapacityTarget() const { return m_nRunningChannels.load() + std::max(m_startedToEnter.load(), 0L); }
    bool ChannelInRange(unsigned channel) const { return channel >= 1 && channel <= kBurnChannels; }

    HANDLE m_hBurnSemaphore = nullptr;
    HANDLE m_hUdiskEvent = nullptr;
    HANDLE m_hAllDoneEvent = nullptr;
    HANDLE m_hImageEvent = nullptr;
    HANDLE m_hCapacityEvent = nullptr;

    std::atomic<long> m_nRunningChannels{0};
    std::atomic<long> m_workTotalnum{0};
    std::atomic<long> m_nArrivedChannels{0};
    std::atomic<long> m_nBarrierTicks{0};
    std::atomic<long> m_udisk_burnnum{0};      // changed under hBurnSemaphore
    std::atomic<long> m_nCapacityArrivals{0};  // changed under hBurnSemaphore
    // Channels the start actions started whose workers have not entered (below 0 while a worker entered
    // before its start action counted it).
    std::atomic<long> m_startedToEnter{0};
    std::atomic<int> m_runState[kBurnChannels + 1] = {};
    std::atomic<bool> m_runEnded{true};

    std::atomic<unsigned> m_imageJobsChannel{0};
    std::atomic<unsigned> m_imageJobCount{0};
    std::atomic<bool> m_imagesMade{false};
    ImageJob m_imageJobs[kBurnChannels + 1][kImageJobsPerChannel] = {};

    std::atomic<HWND> m_window{nullptr};
    std::atomic<BurnMainWindow*> m_operations{nullptr};
    std::atomic<OnlineImageService*> m_online{nullptr};
    BurnTimings m_timings;
    std::function<bool(wchar_t*)> m_chooser;
    BurnDownloadLists m_lists;
};

// The process-wide coordinator.
BurnCoordinator& BurnRun();
