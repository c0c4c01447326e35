// The removable-drive scan and switch against a scripted machine: which drives get attached, detached
// and switched, how the scan holds back while switches are outstanding, and that a drive of another
// product is never switched.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "burn_events.h"
#include "removable_disks.h"

namespace {

// Each override answers from the public fields a test fills in and records the call in order.
// Nothing here delivers a posted event, so a test plays the receiver itself by calling Switch for
// a request it wants handled.
class ScriptedMachine : public RemovableDiskHost {
public:
    std::string drives;                  // letters listed now
    std::map<char, unsigned> channelOf;  // what TV_AttachUSB answers per letter
    std::set<char> attachFlag;           // TV_Get_AttachUSB_flag answers 1
    std::set<char> foreign;              // another product's drives
    std::set<char> unopenable;           // volumes that cannot be opened

    std::vector<char> attachCalls, detachCalls, switched;
    std::vector<std::pair<WPARAM, LPARAM>> posted;
    std::string log;

    // Letters beyond size are dropped, and the result counts only those written, so the caller's
    // buffer is never overrun.
    unsigned ListRemovableDrives(char* letters, unsigned size) override {
        unsigned n = 0;
        for (char c : drives)
            if (n < size) letters[n++] = c;
        return n;
    }
    // A letter without an entry in channelOf answers 0, meaning no channel. The call is recorded
    // either way, so failed attempts show up in attachCalls too.
    unsigned AttachDrive(char letter) override {
        attachCalls.push_back(letter);
        auto found = channelOf.find(letter);
        return found == channelOf.end() ? 0 : found->second;
    }
    // Looks in channelOf, not in drives, so a drive that has vanished from the list still reports
    // the channel it had.
    unsigned DetachDrive(char letter) override {
        detachCalls.push_back(letter);
        auto found = channelOf.find(letter);
        return found == channelOf.end() ? 0 : found->second;
    }
    unsigned AttachFlag(char letter) override { return attachFlag.count(letter) ? 1 : 0; }
    bool IsProductDrive(char letter) override { return foreign.count(letter) == 0; }
    // A refused letter leaves no entry in switched, which lets a test tell a handled request from
    // a successful switch.
    bool SendSwitch(char letter) override {
        if (unopenable.count(letter)) return false;
        switched.push_back(letter);
        return true;
    }
    void PostBurnEvent(WPARAM wParam, LPARAM code) override { posted.emplace_back(wParam, code); }
    void Log(const char* line) override { log += line; }
    void Sleep(DWORD) override {}

    std::vector<char> SwitchRequests() const {
        std::vector<char> letters;
        // The code must be checked first: wParam is a drive letter only for UDISK_SWITCH, while a
        // ready event carries 100 plus the channel there.
        for (const auto& [w, code] : posted)
            if (code == UDISK_SWITCH) letters.push_back(char(w));
        return letters;
    }
};

ScanContext Auto(long running = 0) {
    ScanContext context;
    context.autoBurn = true;
    context.udiskUpdate = true;
    context.runningChannels = running;
    return context;
}

TEST(RemovableDisks, DrivesAreAttachedOnceAndDetachedWhenGone) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    machine.channelOf = {{'E', 1}, {'F', 2}};
    machine.drives = "EF";  // two at once: a channel each, a ready event each
    RemovableDisks::Changes first;
    disks.Scan(ScanContext{}, first);
    EXPECT_EQ(std::vector<unsigned>(first.attached, first.attached + first.attachedCount), (std::vector<unsigned>{1, 2}));
    // Channel 1 is posted as 101 and channel 2 as 102, in the order the drives were listed.
    EXPECT_EQ(machine.posted, (std::vector<std::pair<WPARAM, LPARAM>>{{101, MESSAGE_SET_STANDBY}, {102, MESSAGE_SET_STANDBY}}));

    // Staying through more scans: never attached again.
    for (int i = 0; i < 3; ++i) {
        RemovableDisks::Changes again;
        disks.Scan(ScanContext{}, again);
        EXPECT_EQ(again.attachedCount, 0u);
        EXPECT_EQ(again.detachedCount, 0u);
    }
    // Four scans have run by now, so a repeated attach would show as extra letters here.
    EXPECT_EQ(machine.attachCalls, (std::vector<char>{'E', 'F'}));

    machine.drives = "F";
    RemovableDisks::Changes gone;
    disks.Scan(ScanContext{}, gone);
    EXPECT_EQ(machine.detachCalls, (std::vector<char>{'E'}));
    ASSERT_EQ(gone.detachedCount, 1u);
    EXPECT_EQ(gone.detached[0], 1u);
    EXPECT_EQ(disks.state('E'), 0);
    // The state is a mark and not the channel number: F sits on channel 2 and still reads 1.
    EXPECT_EQ(disks.state('F'), 1);
}

// G has no channel at first, so AttachDrive answers 0 while the flag reads 1. That pair must leave
// the state at 0, or the second scan would take G for a drive already dealt with.
TEST(RemovableDisks, ADriveWhoseAttachFlagIsSetIsTriedAgainAtTheNextScan) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    machine.drives = "G";
    machine.attachFlag = {'G'};
    RemovableDisks::Changes changes;
    disks.Scan(ScanContext{}, changes);
    EXPECT_EQ(disks.state('G'), 0);
    EXPECT_TRUE(disks.RetryPending());
    machine.attachFlag.clear();
    machine.channelOf = {{'G', 3}};
    disks.Scan(ScanContext{}, changes);
    // Two entries show that the first scan did try to attach, and did not merely skip G because of
    // its flag.
    EXPECT_EQ(machine.attachCalls, (std::vector<char>{'G', 'G'}));
    EXPECT_EQ(changes.attachedCount, 1u);
    EXPECT_FALSE(disks.RetryPending());
}

TEST(RemovableDisks, TheScanSwitchesOnlyTheProductsUnknownDrivesAndOnlyWhenNothingRuns) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    // Neither letter has a channel, so both fail to attach. That is what makes them candidates for
    // a switch.
    machine.drives = "EH";
    machine.foreign = {'H'};  // a memory stick
    RemovableDisks::Changes changes;
    disks.Scan(Auto(/*running*/ 1), changes);
    EXPECT_TRUE(machine.SwitchRequests().empty()) << "a channel runs";

    // A new object is needed because the first has already seen E and H. The machine is shared,
    // which works because its list of requests was just shown to be empty.
    RemovableDisks fresh(machine);
    fresh.Scan(Auto(), changes);
    EXPECT_EQ(machine.SwitchRequests(), (std::vector<char>{'E'}));
    // The count rises when the request is posted. It stays at 1 because nobody calls Switch here.
    EXPECT_EQ(fresh.outstandingSwitches(), 1u);
}

// Three drives are listed but only E and F get a request. The count of outstanding switches
// therefore goes from 2 to 1 to 0, and waiting for H as well would stop it from ever reaching 0.
TEST(RemovableDisks, ScanningResumesOnceEveryPostedSwitchWasHandledWithAForeignDrivePresent) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    machine.drives = "EFH";
    machine.foreign = {'H'};
    machine.unopenable = {'F'};  // counted as switched all the same
    EXPECT_EQ(disks.SwitchAllProductDrives(true, 0), 3u);
    EXPECT_EQ(machine.SwitchRequests(), (std::vector<char>{'E', 'F'}));
    EXPECT_TRUE(disks.excluded('H'));

    disks.Switch('E');
    EXPECT_FALSE(disks.scanning()) << "one switch is still on its way";
    RemovableDisks::Changes changes;
    disks.Scan(ScanContext{}, changes);
    EXPECT_TRUE(machine.attachCalls.empty()) << "no scan while switches are outstanding";
    // SendSwitch refuses F, yet the request counts as handled. Otherwise one volume that cannot be
    // opened would keep the scan stopped.
    disks.Switch('F');
    EXPECT_TRUE(disks.scanning()) << "the foreign drive must not hold the scan back";
    EXPECT_EQ(machine.switched, (std::vector<char>{'E'}));
}

// Without a check for zero, this extra Switch would move the count off zero and turn scanning off
// with nothing left to turn it on again.
TEST(RemovableDisks, ASwitchOfNoPostedRequestLeavesTheCountAtZeroAndScanningOn) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    disks.Switch('E');
    EXPECT_EQ(disks.outstandingSwitches(), 0u);
    EXPECT_TRUE(disks.scanning());
}

TEST(RemovableDisks, SwitchesThatNeverEndStopHoldingTheScanBackAfterTheirTime) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    machine.drives = "EF";
    disks.SwitchAllProductDrives(true, 0);
    disks.Switch('E');  // F's request is lost
    // Starting at 1 gives one tick fewer than the limit: a limit of 5 would mean four ticks here.
    // The single Tick after the loop is then the one that must end the wait.
    for (unsigned t = 1; t < RemovableDisks::kSwitchTimeoutTicks; ++t) disks.Tick();
    EXPECT_FALSE(disks.scanning());
    disks.Tick();
    EXPECT_TRUE(disks.scanning());
    EXPECT_EQ(disks.outstandingSwitches(), 0u);
}

// Each call breaks just one of the two conditions, so either alone must be enough to stop the
// requests.
TEST(RemovableDisks, TheFallbackDoesNothingWhenNotAllowedOrWhileChannelsRun) {
    ScriptedMachine machine;
    RemovableDisks disks(machine);
    machine.drives = "E";
    disks.SwitchAllProductDrives(false, 0);
    disks.SwitchAllProductDrives(true, 2);
    EXPECT_TRUE(machine.SwitchRequests().empty());
}

}  // namespace
