// The main window's removable drives: the scan that runs on every volume arrival and removal (drives
// attached to channels, gone drives detached), the removable-disk switch of one drive (event 118), and
// the start action's fallback that switches every product drive into its burn mode.
//
// Per drive letter (index letter - 'A'): 0 not attached, 1 seen at the last scan, 2 to be checked for
// removal. Scanning stops while switch requests are outstanding (a switched device leaves and comes
// back, and must not be attached in between); only the requests actually posted are counted, and
// scanning resumes when the last of them was handled or when they have been outstanding too long.
// Only a drive whose USB VID and PID are the configured product's is ever sent the switch.
//
// GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

class RemovableDiskHost {
public:
    virtual ~RemovableDiskHost() = default;
    // Removable drive letters C: and later, ascending; at most `size`. The count.
    virtual unsigned ListRemovableDrives(char* letters, unsigned size) = 0;
    // dunvex: TV_AttachUSB / TV_DetachUSB of "X:" as a removable disk, TV_Get_AttachUSB_flag.
    virtual unsigned AttachDrive(char letter) = 0;
    virtual unsigned DetachDrive(char letter) = 0;
    virtual unsigned AttachFlag(char letter) = 0;
    // The drive's device carries the configured product's USB VID and PID.
    virtual bool IsProductDrive(char letter) = 0;
    // Opens the drive's volume, sends the switch and closes the volume; false when it could not be opened.
    virtual bool SendSwitch(char letter) = 0;
    // WM_BURN_EVENT to the main window (posted).
    virtual void PostBurnEvent(WPARAM wParam, LPARAM code) = 0;
    // One line of frm_log.txt (no prefix).
    virtual void Log(const char* line) = 0;
    virtual void Sleep(DWORD ms) = 0;
};

// What the scan needs to know of the window and the run at that moment.
struct ScanContext {
    bool autoBurn = false;        // check box 1290
    bool udiskUpdate = false;     // the configuration's removable-disk update flag
    long runningChannels = 0;     // channels running now
    long udiskBurnnum = 0;        // devices the removable-disk run still expects
};

class RemovableDisks {
public:
    static constexpr unsigned kDrives = 32;
    // Seconds of timer 2 after which outstanding switches no longer hold the scan back.
    static constexpr unsigned kSwitchTimeoutTicks = 30;

    explicit RemovableDisks(RemovableDiskHost& host) : m_host(host) {}

    // The scan; channels attached and detached are reported through the callbacks.
    struct Changes {
        unsigned attached[kDrives] = {};  // channels attached by this scan
        unsigned attachedCount = 0;
        unsigned detached[kDrives] = {};  // channels whose drive is gone
        unsigned detachedCount = 0;
    };
    void Scan(const ScanContext& context, Changes& changes);

    // Event 118 for a drive letter: the switch, then the outstanding count goes down.
    void Switch(char letter);

    // The start action's fallback: when allowed and no channel runs, every listed drive whose device is
    // the product is switched (the others are excluded for the run). Returns the number of listed drives.
    unsigned SwitchAllProductDrives(bool allowed, long runningChannels);

    // One tick of timer 2 (a second): outstanding switches that never end stop holding the scan back.
    void Tick();

    // Forgets the drives excluded from switching (the end of a run).
    void ClearExclusions();

    bool scanning() const { return m_bScan; }
    // A drive could not be attached yet (dunvex's attach flag): the next scan tries it again. Without
    // another volume notice that scan must be made by the caller (timer 2).
    bool RetryPending() const { return m_retry; }
    unsigned outstandingSwitches() const { return m_outstanding; }
    uint8_t state(char letter) const;
    bool excluded(char letter) const;
    // The flag the start action sets; the first scan of a removable-disk run waits a second for the
    // first disk to settle.
    void SetWaitFirstDisk(bool on) { m_waitFirstDisk = on; }
    bool waitFirstDisk() const { return m_waitFirstDisk; }

private:
    static int Index(char letter);
    void PostSwitch(char letter);
    void Logf(const char* format, ...);

    RemovableDiskHost& m_host;
    uint8_t m_udisk_state[kDrives] = {};
    bool m_udiskExclude[kDrives] = {};
    bool m_bScan = true;
    unsigned m_outstanding = 0;  // switch requests posted and not yet handled
    unsigned m_blockedTicks = 0;
    bool m_waitFirstDisk = false;
    bool m_retry = false;
};
