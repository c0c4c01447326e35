// What the settings dialog needs of the program around it (the main window in the program, a test's
// stand-in in the tests). GUI thread only.
#pragma once

class ISettingsHost {
public:
    virtual ~ISettingsHost() = default;
    // True while any channel burns: the dialog does not open then.
    virtual bool BurnRunning() const = 0;
    // After OK: hands the channel count to dunvex (TV_Init with the burn procedure and the progress
    // callback) and shows the counters against it. False when dunvex refused; the dialog tells the user.
    virtual bool ApplyChannelCount(unsigned count) = 0;
    // The Format page's Physical Format: the next burn low-formats the medium (set at once; the dialog's
    // Cancel does not undo it). The host shows the pending erase run in the main window's title.
    virtual void RequestEraseRun() = 0;
};
