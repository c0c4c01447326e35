/*
 * Compares each listing of removable drives with a state kept per letter and turns the differences
 * into attach and detach calls on the host. A switch runs in two halves: PostSwitch raises the
 * outstanding count and queues an event, and Switch later sends the request and lowers the count.
 * Switch also turns scanning off through m_bScan; it comes back once the count is zero or Tick has
 * waited long enough.
 */
#include "removable_disks.h"

#include <cstdarg>
#include <cstdio>

#include "burn_events.h"

int RemovableDisks::Index(char letter) {
    // 'E' gives 4. Lower case begins at 97, which is 'A' + 32, so it gives -1 like any other
    // letter out of range; callers test for that before indexing.
    if (letter < 'A' || letter >= char('A' + kDrives)) return -1;
    return letter - 'A';
}

uint8_t RemovableDisks::state(char letter) const {
    const int i = Index(letter);
    return i < 0 ? 0 : m_udisk_state[i];
}

bool RemovableDisks::excluded(char letter) const {
    const int i = Index(letter);
    return i >= 0 && m_udiskExclude[i];
}

void RemovableDisks::Logf(const char* format, ...) {
    char line[300];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_host.Log(line);
}

void RemovableDisks::PostSwitch(char letter) {
    ++m_outstanding;
    m_host.PostBurnEvent(WPARAM(uint8_t(letter)), UDISK_SWITCH);
}

void RemovableDisks::Scan(const ScanContext& context, Changes& changes) {
    Logf("ScanUDisk start\n");
    if (!m_bScan) {
        Logf("m_bScan == xb_false\r\n");
        return;
    }
    if (context.udiskUpdate && m_waitFirstDisk && context.udiskBurnnum > 1) {
        Logf("wait the first disk mount\r\n");
        m_host.Sleep(1000);
        m_waitFirstDisk = false;
    }

    // Cleared at each scan that runs, so it tells only whether this scan left a drive to be tried
    // again.
    m_retry = false;
    char letters[kDrives] = {};
    const unsigned count = m_host.ListRemovableDrives(letters, kDrives);
    Logf("udisk_cnt i = %d\n", int(count));
    for (unsigned k = 0; k < count; ++k) Logf("TV_AttachUSB diskName = %c\n", letters[k]);

    // Drives seen earlier become suspects. With E and F at 1 and only E listed, E goes 1, 2, 1
    // without a new attach, while F stays at 2 and is detached in the last loop. An excluded drive
    // keeps its 1 and is not checked.
    for (unsigned i = 0; i < kDrives; ++i) {
        if (m_udisk_state[i] == 1 && !m_udiskExclude[i]) {
            m_udisk_state[i] = 2;
            Logf("ScanUDisk i = %d m_udisk_state %d\n", int(i), 2);
        }
    }

    for (unsigned k = 0; k < count; ++k) {
        const char letter = letters[k];
        const int i = Index(letter);
        if (i < 0) continue;
        Logf("TV_AttachUSB vol = %d diskName = %c m_udisk_state %d\n", i, letter, int(m_udisk_state[i]));
        if (m_udisk_state[i] == 2) {
            m_udisk_state[i] = 1;
            continue;
        }
        if (m_udisk_state[i] != 0) continue;
        const unsigned channel = m_host.AttachDrive(letter);
        if (channel == 0) {
            const unsigned flag = m_host.AttachFlag(letter);
            Logf("TV_AttachUSB2 %d, attach_flag:%d\n", int(channel), int(flag));
            // The state stays 0, which is what lets the next scan attach this drive again. With
            // another flag value it becomes 1 and no further attach is tried while the drive stays
            // listed.
            if (flag == 1) {
                m_retry = true;  // tried again at the next scan
                continue;
            }
        }
        m_udisk_state[i] = 1;
        if (channel != 0) {
            changes.attached[changes.attachedCount++] = channel;
            m_host.PostBurnEvent(WPARAM(channel + 100), MESSAGE_SET_STANDBY);
            Logf("PostMessage MESSAGE_SET_STANDBY\n");
        } else if (context.autoBurn && context.runningChannels == 0 && context.udiskUpdate) {
            // A drive of another product (a memory stick, a card reader) is left alone.
            if (m_host.IsProductDrive(letter)) PostSwitch(letter);
        }
    }

    // A letter still at 2 was not in the listing. It returns to 0 even when the host knows no
    // channel for it; only a real channel is reported in changes.
    for (unsigned i = 0; i < kDrives; ++i) {
        if (m_udisk_state[i] != 2) continue;
        const char letter = char('A' + i);
        const unsigned channel = m_host.DetachDrive(letter);
        if (channel != 0) {
            Logf("!!udisk\n");
            changes.detached[changes.detachedCount++] = channel;
        }
        Logf("TV_DetachUSB i = %d diskName = %c index = %d\n", int(i), letter, int(channel));
        m_udisk_state[i] = 0;
    }
    Logf("ScanUDisk end\n");
}

void RemovableDisks::Switch(char letter) {
    m_bScan = false;
    m_host.SendSwitch(letter);
    // Tick may already have zeroed the count when a late event arrives; without the test the
    // unsigned value would wrap. A request counts as handled whatever SendSwitch returned.
    if (m_outstanding > 0) --m_outstanding;
    const int i = Index(letter);
    Logf("vol:%d, diskname:%c, m_budisk_current_udisknum:%d\r\n", i, letter, int(m_outstanding));
    // Back to 0, so the device is attached as new when a later scan lists it.
    if (i >= 0) m_udisk_state[i] = 0;
    if (m_outstanding == 0) {
        m_host.Sleep(150);
        Logf("m_budisk_current_udisknum:%d\r\n", int(m_outstanding));
        m_bScan = true;
        m_blockedTicks = 0;
    }
}

unsigned RemovableDisks::SwitchAllProductDrives(bool allowed, long runningChannels) {
    ClearExclusions();
    char letters[kDrives] = {};
    const unsigned count = m_host.ListRemovableDrives(letters, kDrives);
    if (count == 0 || !allowed || runningChannels != 0) return count;
    // Exclusions are settled for the whole list before the first switch is posted. The result
    // still counts the excluded drives.
    for (unsigned k = 0; k < count; ++k) {
        const int i = Index(letters[k]);
        if (i >= 0 && !m_host.IsProductDrive(letters[k])) m_udiskExclude[i] = true;
    }
    for (unsigned k = 0; k < count; ++k) {
        const int i = Index(letters[k]);
        if (i >= 0 && !m_udiskExclude[i]) PostSwitch(letters[k]);
    }
    return count;
}

void RemovableDisks::Tick() {
    if (m_bScan && m_outstanding == 0) {
        m_blockedTicks = 0;
        return;
    }
    // The 30th blocked tick in a row gets past this test; one unblocked tick starts the count
    // again.
    if (++m_blockedTicks < kSwitchTimeoutTicks) return;
    Logf("switch requests outstanding too long: %d\r\n", int(m_outstanding));
    m_outstanding = 0;
    m_bScan = true;
    m_blockedTicks = 0;
}

void RemovableDisks::ClearExclusions() {
    for (bool& excluded : m_udiskExclude) excluded = false;
}
