// The burn event display driven with posted codes: rows, frm_log.txt lines, counters, the update flow,
// the fail path's once-per-channel rule against the real run coordinator, and the image thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "burn_events.h"
#include "event_display.h"
#include "lang_ids.h"
#include "main_test_support.h"

namespace {

using main_test::ReadNarrowFile;
using main_test::RecordingRows;
using main_test::TempDir;

// Stands in for the main window. It records what the display asks for instead of doing it, so
// nothing is posted, no thread runs and no time passes unless a test does it itself.
class FakeHost : public BurnEventHost {
public:
    RecordingRows rows;
    std::wstring messageLine, buttonText;
    bool buttonBarShown = false;
    bool autoBurn = true;
    bool onlineImageUnchecked = false;
    int startActions = 0, counterUpdates = 0, titleRefreshes = 0;
    std::vector<char> switched;
    std::vector<std::pair<unsigned, bool>> imageThreads;
    // The answer StartImageThread gives. A test sets it to false to play a thread that could not
    // be started.
    bool imageThreadStarts = true;
    // Reposted events end up here and go no further; a test that wants the second delivery must
    // call Post again.
    std::vector<std::pair<WPARAM, unsigned>> reposts;
    std::vector<DWORD> pauses;

    ChannelRows* Rows() override { return &rows; }
    void SetMessageLine(const wchar_t* text) override { messageLine = text; }
    void SetUpdateButtonText(const wchar_t* text) override { buttonText = text; }
    void ShowButtonBar(bool show) override { buttonBarShown = show; }
    bool AutoBurnChecked() override { return autoBurn; }
    void UncheckOnlineImage() override { onlineImageUnchecked = true; }
    void StartAction() override { ++startActions; }
    void UpdateCounters() override { ++counterUpdates; }
    void RefreshTitle() override { ++titleRefreshes; }
    void SwitchUDisk(char letter) override { switched.push_back(letter); }
    bool StartImageThread(unsigned channel, bool rtos) override {
        imageThreads.emplace_back(channel, rtos);
        return imageThreadStarts;
    }
    void RepostBurnEvent(WPARAM wParam, unsigned code) override { reposts.emplace_back(wParam, code); }
    // Only notes the requested time, so the one second wait before a start costs the tests
    // nothing.
    void Pause(DWORD ms) override { pauses.push_back(ms); }
};

// The coordinator's view of the window. Only ResetBurnState is counted, because it marks the end
// of a run and must happen once per run.
class CountingWindow : public BurnMainWindow {
public:
    int resets = 0;
    void SetChannelBusy(unsigned) override {}
    void ClearChannelBusy(unsigned) override {}
    void DisableControls() override {}
    void ResetBurnState() override { ++resets; }
    void RefreshTitle() override {}
    void SortPartitionLetters() override {}
};

class EventDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        lang.SetUserLanguage(LANG_ENGLISH);
        lang.LoadDefaultTexts();
        ASSERT_TRUE(run.Create());
        // Without this window the coordinator would have nothing to report a run's end to, and the
        // tests could not count the resets.
        run.SetMainWindow(nullptr, &window);
        // Four channels, although the row list has eight. The ready event looks for attached
        // devices only up to this count.
        config.deviceChannel = 4;
        logPath = dir / L"frm_log.txt";
        log.Open(logPath.c_str());
        ASSERT_TRUE(log.IsOpen());
    }

    // Encodes an event as the burn does: wParam is the channel plus 100 and lParam the code.
    // Channel n is shown in row n - 1, so Post(2, ...) changes Row(1).
    void Post(unsigned channel, unsigned code) { display.OnBurnStatus(WPARAM(channel + 100), LPARAM(code)); }
    // Reads the file anew at each call while the log is still open, so a line must have reached
    // the file by the time the event returns.
    std::string Log() { return ReadNarrowFile(logPath); }
    // Starts a run in which the given channels are burning.
    void Running(std::initializer_list<unsigned> channels) {
        // The order follows a real run: the run is prepared, its channel count announced, then
        // each channel enters and is marked as running. The fail path asks the coordinator whether
        // a channel is still running, so skipping these calls would leave failures uncounted.
        run.PrepareRun();
        run.RunStarted(unsigned(channels.size()));
        for (unsigned ch : channels) {
            run.EnterChannel(ch);
            run.ChannelRunning(ch);
            state.channelAttached[ch] = 1;
            // Attachment and link count are raised together, because the end of a channel takes
            // both back.
            ++state.currentLinks;
        }
        // 3 is the burning state, logged as S3; a success leads from it to S4 and a failure to S5.
        state.updateState = 3;
    }
    std::wstring Text(int id) { return lang.GetString(id).c_str(); }
    const main_test::RowRecord& Row(int row) { return host.rows.rows[size_t(row)]; }

    TempDir dir;
    std::wstring logPath;
    CLang lang;
    CLogFile log;
    CBurnConfig config;
    BurnCoordinator run;
    CountingWindow window;
    MainWindowState state;
    FakeHost host;
    // Declared last because it is built from all the members it is given here.
    CBurnEventDisplay display{host, state, run, config, lang, log};
};

// The display's table against the burn's own list of codes (written apart): every code the burn calls a
// failure takes the fail path here, every status code has a handling, and unlisted codes are ignored.
TEST(BurnEventTable, AgreesWithTheBurnsListOfCodes) {
    for (unsigned code = 0; code <= 200; ++code) {
        const BurnEventEntry entry = FindBurnEvent(code);
        BurnEventKind shown = BurnEventKind::None;
        if (entry.action == BurnEventAction::Status) shown = BurnEventKind::Status;
        if (entry.action == BurnEventAction::Failure) shown = BurnEventKind::Failure;
        if (entry.action == BurnEventAction::Special) {
            // Special codes have handlers of their own, so the table entry does not tell failures
            // from status codes. These three have to be named by hand; a new special code that
            // fails must be added here as well.
            const bool fails = code == GET_CHIP_ID_FAIL || code == SET_CHIP_PARAM_FAIL || code == IMAGE_CREATE_FAIL;
            shown = fails ? BurnEventKind::Failure : BurnEventKind::Status;
        }
        EXPECT_EQ(int(shown), int(BurnEventKindOf(code))) << "code " << code;
        // Only these two kinds take their log line from the table. Special and ignored codes may
        // have no name, so the pointer is checked for them alone.
        if (entry.action == BurnEventAction::Status || entry.action == BurnEventAction::Failure) {
            ASSERT_NE(entry.logName, nullptr) << code;
            EXPECT_EQ(std::string(entry.logName).rfind("IDS_", 0), 0u) << code;
        }
    }
}

TEST_F(EventDisplayTest, StatusAndFailureCodesSetTheRowAndWriteTheirLogLine) {
    struct Case {
        unsigned code;
        int text;
        const char* logName;
        bool failure;
        COLORREF state;  // 0: unchanged
    };
    const Case cases[] = {
        {BURN_START, 58, "IDS_BURN_START", false, kWorkingBlue},
        {BURN_SET_REGISTERS_SUCCESS, 64, "IDS_BURN_SET_REGISTERS_SUCCESS", false, 0},
        {BURN_START_DOWNLOAD_CHANGE_CLK, 227, "IDS_BURN_START_DOWNLOAD_CHANGE_CLK", false, kWorkingBlue},
        {UPLOAD_SPIFLASH_START, 336, "IDS_UPLOAD_SPIFLASH_START", false, 0},
        {BURN_DOWNLOAD_PRODUCER_USB_FAIL, 72, "IDS_BURN_DOWNLOAD_PRODUCER_USB_FAIL", true, kFailureRed},
        {GET_HIGHID, 327, "IDS_GET_HIGHID", true, kFailureRed},
        {SET_NAND_GPIOCE_FAIL, 300, "IDS_SET_NAND_GPIOCE_FAIL", true, kFailureRed},
    };
    for (const Case& c : cases) {
        // Clears the row so that a colour or text of the previous case cannot satisfy this one; a
        // state colour of 0 then means that the code set none.
        host.rows.rows[1] = {};
        Post(2, c.code);
        // Text lines end in a carriage return and line feed, while the "wp" and state lines end in
        // a line feed alone. The comparisons depend on this difference.
        const std::string line =
            "D: " + WideToNarrow(Text(c.text).c_str()) + " | " + c.logName + "\r\n";
        EXPECT_NE(Log().find(line), std::string::npos) << c.code;
        EXPECT_EQ(Row(1).status, Text(c.text)) << c.code;
        EXPECT_EQ(Row(1).state, c.state) << c.code;
        EXPECT_EQ(Row(1).bar, c.failure ? kFailureRed : COLORREF(0)) << c.code;
        EXPECT_EQ(state.updateState, c.failure ? 5 : -1) << c.code;
        // Put back to its starting value, or the 5 left by a failure would carry over into the
        // next case.
        state.updateState = -1;
    }
    // Position 0 shows that the raw event is logged before anything else is done with it.
    EXPECT_EQ(Log().find("wp: 102 lp: 2\n"), 0u);
}

TEST_F(EventDisplayTest, SetChannelIdIsBlueOnLinuxOnly) {
    // RTOS must come first. The row is not cleared in between, so a blue left by the LINUX part
    // would hide whether RTOS sets it.
    config.platformKind = PLATFORM_RTOS;
    Post(1, SET_CHANNELID);
    EXPECT_EQ(Row(0).state, COLORREF(0));
    config.platformKind = PLATFORM_LINUX;
    Post(1, SET_CHANNELID);
    EXPECT_EQ(Row(0).state, kWorkingBlue);
    EXPECT_EQ(Row(0).status, Text(IDS_SET_CHANNELID));
}

TEST_F(EventDisplayTest, IgnoredCodesWriteOnlyTheirWpLine) {
    for (unsigned code : {1u, 17u, 31u, 42u, 57u, 76u, 125u, 4000u}) Post(3, code);
    EXPECT_EQ(Log(), "wp: 103 lp: 1\nwp: 103 lp: 17\nwp: 103 lp: 31\nwp: 103 lp: 42\nwp: 103 lp: 57\n"
                     "wp: 103 lp: 76\nwp: 103 lp: 125\nwp: 103 lp: 4000\n");
    EXPECT_TRUE(Row(2).status.empty());
    // -1 is the untouched value of a recorded row, so this shows that no progress was written, not
    // even 0.
    EXPECT_EQ(Row(2).progress, -1);
}

TEST_F(EventDisplayTest, ReadyEventFollowsTheUpdateFlow) {
    // Burning (S3): dropped after the "wp" line.
    state.updateState = 3;
    state.channelAttached[2] = 1;
    Post(2, MESSAGE_SET_STANDBY);
    EXPECT_EQ(Log(), "wp: 102 lp: 0\n");
    EXPECT_TRUE(Row(1).status.empty());

    // S0 with auto burn and an attached channel: the row is ready, the flow goes to S1.
    state.updateState = 0;
    // Leftovers of an earlier burn. A ready row has to start from zero, without the previous
    // device's address.
    host.rows.rows[1].progress = 55;
    host.rows.rows[1].mac = L"old";
    Post(2, MESSAGE_SET_STANDBY);
    EXPECT_EQ(Row(1).status, Text(IDS_BURN_READY));
    EXPECT_EQ(Row(1).state, kReadyYellow);
    EXPECT_EQ(Row(1).bar, kWorkingBlue);
    EXPECT_EQ(Row(1).progress, 0);
    EXPECT_EQ(Row(1).elapsed, 0u);
    EXPECT_TRUE(Row(1).mac.empty());
    EXPECT_EQ(state.updateState, 1);
    EXPECT_NE(Log().find("S0 -> S1\n"), std::string::npos);
    EXPECT_EQ(host.startActions, 0);

    // S0, but no channel up to the channel count is attached: ready, and nothing more.
    state.updateState = 0;
    state.channelAttached[2] = 0;
    state.channelAttached[5] = 1;  // beyond the channel count of 4
    Post(2, MESSAGE_SET_STANDBY);
    // Channel 5 is attached, but with a count of 4 the search ends before it, so the state stays
    // at S0.
    EXPECT_EQ(state.updateState, 0);
    EXPECT_TRUE(host.reposts.empty());
}

// In S2 the start takes two deliveries. The first marks the row ready, sets pendingStart and
// reposts the same event; the second finds the flag set, clears it, waits and starts.
TEST_F(EventDisplayTest, ReadyInS2StartsTheBurnAtTheRepostNotAtTheFirstEvent) {
    state.updateState = 2;
    state.channelAttached[1] = 1;
    Post(1, MESSAGE_SET_STANDBY);
    EXPECT_EQ(Row(0).state, kReadyYellow);
    EXPECT_TRUE(state.pendingStart);
    ASSERT_EQ(host.reposts.size(), 1u);
    EXPECT_EQ(host.reposts[0], std::make_pair(WPARAM(101), 0u));
    EXPECT_EQ(host.startActions, 0);
    EXPECT_NE(Log().find("PostMessage2 MESSAGE_SET_STANDBY\n"), std::string::npos);

    // Emptied between the two deliveries, so a row that is still empty afterwards proves that the
    // second one leaves it alone.
    host.rows.rows[0] = {};
    Post(1, MESSAGE_SET_STANDBY);  // the repost
    EXPECT_EQ(host.startActions, 1);
    EXPECT_EQ(host.pauses, std::vector<DWORD>{1000});
    EXPECT_TRUE(Row(0).status.empty());  // the row is not touched again
    EXPECT_FALSE(state.pendingStart);
}

TEST_F(EventDisplayTest, ReadyWithoutAutoBurnStartsARemovableDiskBurnWhenSwitchedDevicesCameBack) {
    // With auto burn off, a ready device alone starts nothing. The only way to a start here is the
    // pending removable disk burn prepared below.
    host.autoBurn = false;
    state.updateState = 0;
    Post(1, MESSAGE_SET_STANDBY);
    EXPECT_EQ(host.startActions, 0);
    EXPECT_NE(Log().find("m_budisk_burn:0\n"), std::string::npos);

    // Both values are set together: the configuration asks for the removable disk update and the
    // coordinator notes that the switched devices are awaited. The start also sets
    // suppressUDiskFallback.
    config.chipUdiskUpdate = 1;
    run.udiskBurnPending = true;
    Post(1, MESSAGE_SET_STANDBY);
    EXPECT_EQ(host.startActions, 1);
    EXPECT_TRUE(state.suppressUDiskFallback);
    EXPECT_NE(Log().find("m_budisk_burn:1\nOnTbtnStart \n"), std::string::npos);
}

TEST_F(EventDisplayTest, DeviceGoneReturnsS1ToS0AndClearsAPendingStart) {
    state.updateState = 1;
    // A start that waits for its repost must not outlive the device, or the next ready event would
    // start a burn at once.
    state.pendingStart = true;
    Post(1, MESSAGE_RESET_STANDBY);
    EXPECT_EQ(state.updateState, 0);
    EXPECT_FALSE(state.pendingStart);
    EXPECT_NE(Log().find("S1 -> S0\nD: | MESSAGE_RESET_STANDBY\r\n"), std::string::npos);
    // During a burn a vanishing device does not move the flow; S3 is left only through success or
    // failure.
    state.updateState = 3;
    Post(1, MESSAGE_RESET_STANDBY);
    EXPECT_EQ(state.updateState, 3);
}

TEST_F(EventDisplayTest, SuccessTurnsTheRowGreenAndCountsAPass) {
    Running({1});
    // The coordinator learns of the success before the window sees the event, as in a real burn.
    // The display then only shows and counts it.
    run.ChannelSucceeded(1);
    Post(1, BURN_COMPLETE);
    EXPECT_EQ(Row(0).status, Text(IDS_BURN_COMPLETE));
    EXPECT_EQ(Row(0).state, kSuccessGreen);
    EXPECT_EQ(Row(0).bar, kSuccessGreen);
    EXPECT_EQ(Row(0).progress, 100);
    EXPECT_EQ(state.passCount, 1u);
    // One link was counted by Running and the success takes it back, so the channel is no longer
    // attached and can be connected anew.
    EXPECT_EQ(state.currentLinks, 0u);
    EXPECT_EQ(state.channelAttached[1], 0);
    EXPECT_EQ(state.updateState, 4);
    EXPECT_EQ(host.messageLine, lang.GetUpdateText(4).c_str());
    EXPECT_EQ(host.buttonText, lang.GetUpdateText(5).c_str());
    EXPECT_TRUE(host.buttonBarShown);
    EXPECT_GE(host.counterUpdates, 1);
    // The three lines must follow each other directly: the text line, the success mark and the
    // change of state.
    EXPECT_NE(Log().find(" | IDS_BURN_COMPLETE\r\n!!sucesss\nS3 -> S4\n"), std::string::npos);

    // A second success with no link left keeps the link count at 0; read-back modes name their own text.
    run.binUploadMode = true;
    Post(2, BURN_COMPLETE);
    EXPECT_EQ(Row(1).status, Text(IDS_BIN_UPLOAD_COMPLETE));
    run.binUploadMode = false;
    run.spiUploadMode = true;
    Post(3, BURN_COMPLETE);
    EXPECT_EQ(Row(2).status, Text(IDS_SPIFLASH_UPLOAD_COMPLETE));
    // The channel has ended the mode before the window gets to its event: its success recorded the mode.
    run.spiUploadMode = false;
    run.successReadBack[4] = BurnCoordinator::kSpiReadBack;
    Post(4, BURN_COMPLETE);
    run.successReadBack[4] = BurnCoordinator::kNoReadBack;
    EXPECT_EQ(Row(3).status, Text(IDS_SPIFLASH_UPLOAD_COMPLETE));
    // Channels 2 to 4 were not part of the run and had no link. The counter is unsigned, so taking
    // one away at 0 would wrap to a huge number; each pass is still counted, 1 + 3 = 4.
    EXPECT_EQ(state.currentLinks, 0u);
    EXPECT_EQ(state.passCount, 4u);
}

// SPI NOR has its own texts 87 to 90; SD, NAND and SPI NAND share the other group. The code is the
// same, so the medium in the configuration decides which text is shown.
TEST_F(EventDisplayTest, ChipEventsNameTheMediumsTexts) {
    struct Case {
        uint32_t medium;
        unsigned code;
        int text;
        bool fails;
    };
    const Case cases[] = {
        {MEDIUM_SPI_NOR, GET_CHIP_ID_START, 87, false}, {MEDIUM_SPI_NOR, GET_CHIP_ID_FAIL, 88, true},
        {MEDIUM_SPI_NOR, SET_CHIP_PARAM_START, 89, false}, {MEDIUM_SPI_NOR, SET_CHIP_PARAM_FAIL, 90, true},
        {MEDIUM_SD, GET_CHIP_ID_FAIL, 84, true}, {MEDIUM_NAND, SET_CHIP_PARAM_START, 85, false},
        {MEDIUM_SPI_NAND, SET_CHIP_PARAM_FAIL, 86, true},
    };
    for (const Case& c : cases) {
        config.chipMode = c.medium;
        host.rows.rows[0] = {};
        // Set before each case so that both outcomes are visible: a failure moves 3 to 5, a status
        // code leaves it at 3.
        state.updateState = 3;
        Post(1, c.code);
        EXPECT_EQ(Row(0).status, Text(c.text)) << c.code << " medium " << c.medium;
        EXPECT_EQ(Row(0).state, c.fails ? kFailureRed : COLORREF(0));
        EXPECT_EQ(state.updateState, c.fails ? 5 : 3);
    }
    // These codes write no text line.
    EXPECT_EQ(Log().find("D: "), std::string::npos);
}

TEST_F(EventDisplayTest, TheFailPathEndsEachChannelOnceAndTheRunAtItsLastChannel) {
    Running({1, 2});
    // The first failure takes channel 1 out of the run, 2 - 1 = 1. The second code finds it
    // already ended and changes only the text and colours.
    Post(1, CHANNELID_FAIL);
    Post(1, DOWNLOAD_CHANNELID_FAIL);  // the pair a failing channel posts: counted once
    EXPECT_EQ(state.failCount, 1u);
    EXPECT_EQ(run.RunningChannels(), 1);
    EXPECT_EQ(window.resets, 0);
    EXPECT_EQ(Row(0).status, Text(IDS_DOWNLOAD_CHANNELID_FAIL));  // the later code still shows its text
    // A wait of 0 ms only asks for the event's state. It must not be signalled yet, because
    // channel 2 is still burning.
    EXPECT_EQ(WaitForSingleObject(run.hAllDoneEvent(), 0), DWORD(WAIT_TIMEOUT));

    Post(2, BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL);
    EXPECT_EQ(state.failCount, 2u);
    EXPECT_EQ(run.RunningChannels(), 0);
    // The reset comes with the last channel. One reset per failed channel would show 2 here and
    // would have ended the run under channel 2.
    EXPECT_EQ(window.resets, 1);
    // A channel that already succeeded and waits for the run's end is released at once.
    EXPECT_EQ(WaitForSingleObject(run.hAllDoneEvent(), 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(state.currentLinks, 0u);
    EXPECT_EQ(state.channelAttached[1], 0);
    EXPECT_EQ(state.channelAttached[2], 0);
    EXPECT_EQ(state.updateState, 5);
    EXPECT_EQ(host.messageLine, lang.GetUpdateText(6).c_str());
    EXPECT_EQ(host.buttonText, lang.GetUpdateText(7).c_str());
    const std::string text = Log();
    // The state changes at the first failure; the second one is already in S5, so this pair of
    // lines comes from channel 1.
    EXPECT_NE(text.find("!!terminate\nS3 -> S5\n"), std::string::npos);
    size_t terminations = 0;
    for (size_t at = text.find("!!terminate"); at != std::string::npos; at = text.find("!!terminate", at + 1))
        ++terminations;
    // Three failure codes were posted but only two channels ended, and the mark is written once
    // per channel.
    EXPECT_EQ(terminations, 2u);
}

// A channel that has succeeded may still post errors while it closes. Its row turns red and shows
// the latest text, but pass and fail counts stay at 1 and 0 and the run goes on for channel 2.
TEST_F(EventDisplayTest, FailuresAfterASuccessDoNotEndTheRunAgain) {
    Running({1, 2});
    run.ChannelSucceeded(1);
    Post(1, BURN_COMPLETE);
    Post(1, BURN_GET_REGISTERS_FAIL);
    Post(1, CLOSE_FAIL);
    EXPECT_EQ(state.passCount, 1u);
    EXPECT_EQ(state.failCount, 0u);
    EXPECT_EQ(run.RunningChannels(), 1);  // channel 2 still burns
    EXPECT_EQ(window.resets, 0);
    EXPECT_EQ(Row(0).state, kFailureRed);
    EXPECT_EQ(Row(0).status, Text(IDS_CLOSE_FAIL));
}

TEST_F(EventDisplayTest, OnlineImagesStartOneThreadPerRun) {
    Running({1, 2});
    config.platformKind = PLATFORM_RTOS;
    run.workChipType[1] = 13;
    Post(1, START_IMAGE_CREATE);
    ASSERT_EQ(host.imageThreads.size(), 1u);
    // The second value selects the RTOS variant of the thread, here with RTOS configured and chip
    // 13 on the channel.
    EXPECT_EQ(host.imageThreads[0], std::make_pair(1u, true));
    // imageCreateState is 0 before a start, 1 while the images are made, 2 when they are ready and
    // 3 when they failed.
    EXPECT_EQ(run.imageCreateState.load(), 1);
    EXPECT_EQ(Row(0).status, Text(IDS_START_IMAGE_CREATE));

    // A later channel's start re-arms the state; the run still gets no second thread.
    run.imageCreateState = 0;
    Post(2, START_IMAGE_CREATE);
    // The state was back at 0, so it cannot be what prevents a second thread. The display
    // remembers the start itself until RunEnded is called.
    EXPECT_EQ(host.imageThreads.size(), 1u);

    Post(1, IMAGE_CREATE_SUCCESS);
    EXPECT_EQ(run.imageCreateState.load(), 2);
    // The image event wakes the channels that wait for the images; they tell success from failure
    // by the state, which is 2 here.
    EXPECT_EQ(WaitForSingleObject(run.hImageEvent(), 0), DWORD(WAIT_OBJECT_0));
    Post(1, IMAGE_CREATE_RESET);
    EXPECT_TRUE(host.onlineImageUnchecked);

    // The next run starts its own thread; on LINUX the general variant.
    display.RunEnded();
    run.imageCreateState = 0;
    config.platformKind = PLATFORM_LINUX;
    Post(2, START_IMAGE_CREATE);
    ASSERT_EQ(host.imageThreads.size(), 2u);
    EXPECT_EQ(host.imageThreads[1], std::make_pair(2u, false));
}

TEST_F(EventDisplayTest, ImagesThatFailOrCannotStartFailTheChannelAndReleaseTheWaiters) {
    Running({1, 2});
    // When the thread cannot start, no later event would report it, so the display must fail the
    // channel at once and signal the event itself. Otherwise channels waiting for the images would
    // hang.
    host.imageThreadStarts = false;
    Post(1, START_IMAGE_CREATE);
    EXPECT_EQ(run.imageCreateState.load(), 3);
    EXPECT_EQ(WaitForSingleObject(run.hImageEvent(), 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(Row(0).status, Text(IDS_IMAGE_CREATE_FAIL));
    EXPECT_EQ(state.failCount, 1u);

    // Cleared so that the next check proves a new signal by IMAGE_CREATE_FAIL and not the one from
    // the failed start.
    ResetEvent(run.hImageEvent());
    Post(2, IMAGE_CREATE_FAIL);
    EXPECT_EQ(run.imageCreateState.load(), 3);
    EXPECT_EQ(WaitForSingleObject(run.hImageEvent(), 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(state.failCount, 2u);
    EXPECT_NE(Log().find(" | IDS_IMAGE_CREATE_FAIL\r\n"), std::string::npos);
}

TEST_F(EventDisplayTest, AddressesShowThePoolsHighPartWithTheRowsEntry) {
    wcscpy(config.macCurrentHigh, L"00:1A:2B");
    // Channel 3 uses entry 2. The address is joined with a colon between its parts, the serial
    // number without a separator.
    wcscpy(config.macShown[2], L"3C:4D:5E");
    wcscpy(config.serialCurrentHigh, L"SN2024");
    wcscpy(config.serialShown[2], L"000123");
    Post(3, SHOW_MAC_ADDR);
    Post(3, SHOW_SERIAL_ADDR);
    EXPECT_EQ(Row(2).mac, L"00:1A:2B:3C:4D:5E");
    EXPECT_EQ(Row(2).serial, L"SN2024000123");
    // A field filled to its end is read up to its width, never beyond.
    for (wchar_t& c : config.macCurrentHigh) c = L'A';
    Post(3, SHOW_MAC_ADDR);
    EXPECT_EQ(Row(2).mac, std::wstring(30, L'A') + L":3C:4D:5E");
}

TEST_F(EventDisplayTest, SwitchRequestGoesToTheDriveLetter) {
    // For this code wParam is the drive letter itself and not a channel plus 100: 'F' is 70, as
    // the log line shows. Treating it as a channel would give -30.
    display.OnBurnStatus(WPARAM('F'), LPARAM(UDISK_SWITCH));
    EXPECT_EQ(host.switched, std::vector<char>{'F'});
    EXPECT_EQ(Log(), "wp: 70 lp: 118\n");
}

TEST_F(EventDisplayTest, RowsOutsideTheListChangeOnlyTheCounters) {
    // Only channel 8 is in the run, the last one with a row. It lies above the configured count of
    // 4, yet its failure is still shown and counted.
    Running({8});
    Post(9, BURN_START);          // row 8: beyond the 8 rows
    Post(8, BURN_DOWNLOAD_FILE_FAIL);
    EXPECT_EQ(Row(7).status, Text(IDS_BURN_DOWNLOAD_FILE_FAIL));
    EXPECT_EQ(state.failCount, 1u);
    Post(0, BURN_DOWNLOAD_FILE_FAIL);  // row -1
    // Channel 0 never entered the run, so its failure is not counted, and its row index of -1 must
    // not be used to reach into the list.
    EXPECT_EQ(state.failCount, 1u);
}

}  // namespace
