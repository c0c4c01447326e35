// The download lists of the next burn, the check of their source files with the byte totals, and the
// progress percent of a channel from the byte count it reports.
//
// How the main window uses it: CMainFrame owns one CDownloadLists. It calls PrepareDownloadLists when it
// is created, after a successful import of the update package, after the settings dialog and after a
// configuration-file change (never while a burn runs: the call is refused then), and consults
// ReadyToBurn() in its start action, which it refuses while the check has not passed. Its
// WM_BURN_PROGRESS handler returns OnBurnProgress(wParam, lParam, view). Its ResetBurnState calls
// ResetOnlineTotal(); the online image thread adds what it made with AddOnlineBytes.
//
// GUI thread only, except the totals read by OnBurnProgress, which the image thread's AddOnlineBytes
// changes: those are atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "burn_config.h"
#include "burn_coordinator.h"
#include "channel_rows.h"

// The working U-disk list holds at most this many entries; a larger folder is cut there.
constexpr size_t kMaxUDiskEntries = 1000;

// Bytes the next burn transfers, in groups, and the per-channel saved base of an online-image burn.
struct ByteTotals {
    uint64_t boot = 0;    // producer, boot file, NAND read-retry file, the working NAND list
    uint64_t image = 0;   // the working image list (a folder with its smallest file)
    uint64_t udisk = 0;   // the working U-disk list (folder entries count 0: their files are listed too)
    uint64_t online = 0;  // images made on the PC plus the configured images
    int savedBase[kBurnChannels + 1] = {};  // percent reached at the end of the first phase
};

// What the progress formula needs of a channel and the configuration.
struct ProgressInput {
    uint32_t platform = PLATFORM_LINUX;  // the configuration's platform kind
    uint32_t medium = MEDIUM_NAND;       // the configuration's medium
    uint32_t workChip = 0;               // the channel's working chip type
    bool chipUpdate = false;             // "chip update"
    bool imageDownload = false;          // the channel downloads the images made on the PC
    uint64_t spiExtra = 0;               // LINUX with SPI NOR: the SPI flash partitions' bytes
    uint64_t bytes = 0;                  // the channel's cumulative byte count
};

// The percent 0..100 (truncated toward zero; a zero divisor gives 0). Reads and, in the first phase of
// an online-image burn, sets *savedBase.
int BurnProgressPercent(const ByteTotals& totals, const ProgressInput& input, int* savedBase);

// Walks a folder's entries. With `smallest` every entry is sized as a file (sub-folders are not entered,
// and skipped since they cannot be opened); without it, files are sized and sub-folders walked. 1 when
// the folder was walked; 0 when it cannot be searched or an opened entry cannot be sized (with a
// message naming it).
int GetFileInfoInDir(const std::wstring& folder, unsigned* count, uint64_t* total, uint64_t* smallest);

// Appends the entries of a PC folder, recursively, to a U-disk list: each with the flag, its PC path and
// its device path (device folder, '/', name). Stops at kMaxUDiskEntries. False when a path does not fit
// its 260-character field (that entry is left out).
bool ExpandUDiskFolder(const std::wstring& pcFolder, const std::wstring& deviceFolder, uint32_t flag,
                       std::vector<T_DOWNLOAD_UDISK_ROW>& list);

class CDownloadLists {
public:
    CDownloadLists(CBurnConfig& config, BurnCoordinator& run) : m_config(config), m_run(run) {}

    // Builds the working lists from the configuration and hands them to the run coordinator, checks the
    // files, then patches the boot file's command line. False when a burn runs (nothing is changed) or
    // the check failed.
    bool PrepareDownloadLists();
    // Checks the source files and computes the byte totals; 1 when every file is there. A missing file
    // stops the check with a message naming it; the totals then keep what was added before.
    int CheckBurnFiles();
    // The last check passed: a burn may start.
    bool ReadyToBurn() const { return m_checkPassed; }

    // WM_BURN_PROGRESS: wParam = channel + 100, lParam = the channel's cumulative byte count. Sets the
    // row's progress. Returns 0.
    LRESULT OnBurnProgress(WPARAM wParam, LPARAM lParam, ChannelRows* rows);

    const BurnDownloadLists& Lists() const { return m_lists; }
    ByteTotals Totals() const;
    void ResetOnlineTotal() { m_online = 0; }
    void AddOnlineBytes(uint64_t bytes) { m_online += bytes; }

private:
    bool FileFound(const std::wstring& path, const std::wstring& shown, uint64_t* size);
    bool CheckImageList(uint64_t* group);
    bool CheckUDiskList(uint64_t* group);
    void ReadProducerRecord(const std::wstring& path);
    uint64_t SpiPartitionBytes() const;

    CBurnConfig& m_config;
    BurnCoordinator& m_run;
    BurnDownloadLists m_lists;
    std::atomic<uint64_t> m_boot{0}, m_image{0}, m_udisk{0}, m_online{0};
    std::atomic<int> m_savedBase[kBurnChannels + 1] = {};
    bool m_checkPassed = false;
};
