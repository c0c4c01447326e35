// The program's start-up, main window, update flow and commands in the test's own process, with
// emulated devices plugged in: what the window shows, what it writes (frm_log.txt, burn.ini, the
// configuration) and what the devices received.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>

#include <algorithm>

#include "burn_config.h"
#include "burn_coordinator.h"
#include "fault_plan.h"
#include "main_controls.h"
#include "main_window_fixture.h"
#include "main_window_res.h"
#include "password_store.h"
#include "resource.h"
#include "dunvex.h"
#include "fw_ids.h"
#include "usb_dunvex.h"

namespace main_test {
namespace {

using namespace main_ctl;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A missing part gives npos, the largest size_t, so it fails an EXPECT_LT when it stands on the
// left.
size_t Find(const std::string& text, const char* part) { return text.find(part); }

// The job's package is imported during InitInstance, so everything checked here is already in
// place when Start returns, without a device and without a button press.
TEST_F(MainWindowTest, FirstStartPreparesTheDataFolderImportsTheJobAndWaitsInS0) {
    ASSERT_NE(Start(), nullptr);
    for (const wchar_t* sub : {L"\\log", L"\\Update_Files"})
        EXPECT_NE(GetFileAttributesW((dataFolder + sub).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((dataFolder + L"\\vvv.upd").c_str()), INVALID_FILE_ATTRIBUTES) << "the copy is gone";
    // The unpacked file is compared with the source the package was made from, byte for byte.
    EXPECT_EQ(ReadNarrowFile(dataFolder + L"\\Update_Files\\KERNEL.bin"), ReadNarrowFile(sourceFolder + L"\\KERNEL.bin"));
    // The entry is Y while the program runs; the test of the Exit button finds N after the window
    // has closed.
    EXPECT_EQ(Ini(L"Open", L"Open"), L"Y");
    EXPECT_EQ(Ini(L"Open", L"Prop").size(), 10u);
    EXPECT_EQ(GetPropW(frame()->m_hWnd, TheApp()->m_propName), HANDLE(1));

    EXPECT_EQ(UpdateState(), 0);
    EXPECT_EQ(MessageLine(), UpdateText(0));
    EXPECT_EQ(UpdateButtonText(), UpdateText(1));
    EXPECT_TRUE(ButtonBarShown());
    EXPECT_FALSE(frame()->StatusBar().IsWindowVisible());
    EXPECT_EQ(FwWindowText(frame()->m_hWnd), L"Pellaton Halvane");
    // Four rows and four available links come from the four devices that WriteJob puts into the
    // job by default.
    EXPECT_EQ(frame()->View()->RowCount(), 4);
    EXPECT_EQ(Counter(kAvailableLink), 4);
    EXPECT_TRUE(prompts->seen.empty());
    const std::string log = FrameLog();
    EXPECT_TRUE(Contains(log, "Open Halvane\r\n"));
    // The import has to be logged before the flow enters S0, since the order of the two texts in
    // the log is the order of the events.
    EXPECT_LT(Find(log, "IMPORT_SUCCESS"), Find(log, "S -> S0"));
}

// Covers the order button first, device second: S0 goes to S2 with the press, the arriving device
// takes it through S3, and S4 is reached when the channel has passed. The second press, now on the
// Exit button, closes the window and saves the settings.
TEST_F(MainWindowTest, NextFirstThenTheDeviceBurnsItAndExitWritesBurnIni) {
    ASSERT_NE(Start(), nullptr);
    PressUpdateButton();
    // The press is sent and not posted, so the new state can be checked at once without pumping.
    EXPECT_EQ(UpdateState(), 2);
    EXPECT_EQ(MessageLine(), UpdateText(2));
    EXPECT_FALSE(ButtonBarShown());
    EXPECT_EQ(frame()->View()->GuidePicture(), 1);

    const emu::DeviceId id = Plug(BootRomDisk(1), 1);
    // An ASSERT here, because the checks below would only repeat the failure of a run that never
    // ended.
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(UpdateState(), 4);
    EXPECT_EQ(MessageLine(), UpdateText(4));
    EXPECT_EQ(UpdateButtonText(), UpdateText(5));
    EXPECT_TRUE(ButtonBarShown());
    EXPECT_EQ(Counter(kPass), 1);
    EXPECT_EQ(Counter(kBurnCount), 1);
    EXPECT_EQ(Counter(kFail), 0);
    EXPECT_EQ(RowStatus(0), Text(67));
    ASSERT_NE(RowProp(0), nullptr);
    EXPECT_EQ(RowProp(0)->progress, 100);
    EXPECT_EQ(RowProp(0)->state, kSuccessGreen);
    // The start came from the reposted ready event, not the first one.
    const std::string log = FrameLog();
    EXPECT_LT(Find(log, "PostMessage2 MESSAGE_SET_STANDBY"), Find(log, "S2 -> S3"));
    // The device must have received the whole file, 65553 bytes; the odd 17 bytes behind the 64
    // KiB show that a last partial block is not lost.
    EXPECT_EQ(Device(id).Content().bins.at("KERNEL").bytes.size(), 64u * 1024 + 17);

    g_burnConfig.waitTime = 7;  // a setting changed in this run reaches the file at the end
    PressUpdateButton();        // Exit
    ASSERT_TRUE(Pump([this] { return frame() == nullptr; }, 10000));
    EXPECT_EQ(Ini(L"Open", L"Open"), L"N");
    EXPECT_EQ(Ini(L"Config", L"File Name"), L"config.txt");
    EXPECT_FALSE(Ini(L"Lang", L"Lang").empty());
    // A fresh object reads the file, so the check sees what was written and not the value still
    // held in g_burnConfig.
    CBurnConfig written;
    ASSERT_TRUE(written.ReadConfigFile(L"config.txt"));
    EXPECT_EQ(written.waitTime, 7u);
}

// The other order, device first: S0 goes to S1 on arrival, back to S0 when the device leaves, and
// a press in S1 goes straight to S3, because a device is already waiting.
TEST_F(MainWindowTest, ConnectFirstWaitsInS1AndAnUnpluggedDeviceReturnsTheFlowToS0) {
    ASSERT_NE(Start(), nullptr);
    const emu::DeviceId first = Plug(BootRomDisk(2), 1);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 1; })) << FrameLog();
    EXPECT_EQ(MessageLine(), UpdateText(0)) << "the text does not change";
    EXPECT_EQ(RowProp(0)->state, kReadyYellow);
    EXPECT_EQ(Counter(kCurrentLink), 1);

    world.Unplug(first);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 0; })) << FrameLog();
    EXPECT_EQ(Counter(kCurrentLink), 0);

    // A second device on the same port shows that the channel was let go when the first one left.
    Plug(BootRomDisk(3), 1);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 1; })) << FrameLog();
    PressUpdateButton();
    EXPECT_EQ(UpdateState(), 3);
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(UpdateState(), 4);
    EXPECT_EQ(Counter(kPass), 1);
}

// A channel that fails ends the run as a passed one does, but in S5, with its row red and its own
// status text.
TEST_F(MainWindowTest, AFailingDeviceTurnsItsRowRedCountsOneFailAndEndsInS5) {
    ASSERT_NE(Start(), nullptr);
    emu::DeviceConfig config = BootRomDisk(4);
    const emu::DeviceId id = Plug(config, 1);
    emu::FaultRule rule;
    rule.code = 0x02;  // the connection test after the producer started
    rule.times = -1;
    // The rule needs the device's id, so it is added after Plug, and before the button is pressed,
    // so that the burn meets it.
    Device(id).AddFault(rule);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 1; })) << FrameLog();
    PressUpdateButton();
    // One failure and no pass add up to one ended channel, which is what WaitForEnd counts.
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(Counter(kFail), 1);
    EXPECT_EQ(Counter(kPass), 0);
    EXPECT_EQ(RowProp(0)->state, kFailureRed);
    EXPECT_EQ(RowStatus(0), Text(82));
    EXPECT_EQ(UpdateState(), 5);
    EXPECT_EQ(UpdateButtonText(), UpdateText(7));
}

// Both devices must be linked before the press, so that one run takes them together and the
// counters end at two.
TEST_F(MainWindowTest, TwoDevicesBurnSideBySide) {
    ASSERT_NE(Start(), nullptr);
    const emu::DeviceId a = Plug(BootRomDisk(5), 1);
    const emu::DeviceId b = Plug(BootRomDisk(6), 2);
    ASSERT_TRUE(Pump([this] { return Counter(kCurrentLink) == 2; }));
    PressUpdateButton();
    ASSERT_TRUE(WaitForEnd(2));
    EXPECT_EQ(Counter(kPass), 2);
    EXPECT_EQ(Counter(kBurnCount), 2);
    for (emu::DeviceId id : {a, b}) EXPECT_TRUE(Device(id).Content().boot.complete);
    // Each device gets a MAC address of its own; equal records would mean that two channels were
    // given the same one.
    EXPECT_NE(Device(a).Records().at("MACADDR").bytes, Device(b).Records().at("MACADDR").bytes);
}

// Two disks running normal firmware are plugged in, one with foreign USB ids and one with the
// default spec. The switch may send the second into its boot ROM but has to leave the first alone,
// and its presence must not stop the second from being found.
TEST_F(MainWindowTest, TheRemovableDiskSwitchWakesTheProductAndLeavesAForeignStickAlone) {
    ASSERT_NE(Start(), nullptr);
    // Setting the box from code sends no click notification, so the handler is called directly
    // afterwards; it reads the box and stores the choice in the configuration.
    frame()->StatusBar().CheckDlgButton(kUDiskBurn, BST_CHECKED);
    frame()->OnUDiskBurnCheck();
    ASSERT_EQ(g_burnConfig.chipUdiskUpdate, 1u);

    emu::DeviceConfig stick = BootRomDisk(7);
    stick.stage = emu::Stage::NormalFirmware;
    emu::DeviceSpec foreign;
    foreign.vid = 0x0781;
    foreign.pid_disk = 0x5567;
    // The stick is plugged in first, so the scan has already met it when the product arrives.
    const emu::DeviceId stickId = Plug(stick, 2, &foreign);

    emu::DeviceConfig product = BootRomDisk(8);
    product.stage = emu::Stage::NormalFirmware;  // switched, it comes back in its boot ROM
    const emu::DeviceId productId = Plug(product, 1);
    // Waits for both: the device must have left its normal firmware, and the window must have seen
    // it come back as a ready channel.
    ASSERT_TRUE(Pump([&] { return Device(productId).stage() != emu::Stage::NormalFirmware && UpdateState() == 1; }));
    EXPECT_TRUE(frame()->Disks().scanning()) << "the stick must not hold the scan back";
    PressUpdateButton();
    ASSERT_TRUE(WaitForEnd(1));
    EXPECT_EQ(Counter(kPass), 1);
    // The stick's command trace is searched for the switch command, because an unchanged stage
    // alone would not show that the command was sent and ignored.
    for (const emu::CommandTrace& t : Device(stickId).Trace()) EXPECT_NE(t.code, emu::kFaultCodeSwitch);
    EXPECT_EQ(Device(stickId).stage(), emu::Stage::NormalFirmware);
}

// Start has already imported a complete job, so the file is deleted afterwards and the lists are
// built again to make the loss known.
TEST_F(MainWindowTest, AMissingSourceFileKeepsStartRefusedAndTheDeviceUntouched) {
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(DeleteFileW((dataFolder + L"\\Update_Files\\ROOT.bin").c_str()));
    frame()->PrepareDownloadLists();
    ASSERT_FALSE(prompts->seen.empty());
    EXPECT_NE(prompts->seen.back().text.find(L"ROOT.bin"), std::wstring::npos);

    const emu::DeviceId id = Plug(BootRomDisk(9), 1);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 1; })) << FrameLog();
    PressUpdateButton();
    // No channel is expected to run, so there is no end to wait for; half a second gives a wrongly
    // started burn time to show in the counters and in the device.
    PumpFor(500);
    EXPECT_EQ(UpdateState(), 5);
    EXPECT_EQ(Counter(kBurnCount), 0);
    EXPECT_TRUE(Device(id).Content().bins.empty());
}

// The run is put into its busy state by hand, without a device: channel 3 is entered and marked as
// running, which is what the closing question depends on.
TEST_F(MainWindowTest, ClosingDuringABurnAsksFirstAndKeepsThePoolMutex) {
    ASSERT_NE(Start(), nullptr);
    BurnCoordinator& run = BurnRun();
    run.PrepareRun();
    run.RunStarted(1);
    run.EnterChannel(3);
    run.ChannelRunning(3);
    // Answer installs a new recorder with an empty list, so the size of one below counts this
    // close alone.
    Answer(IDCANCEL);
    ::SendMessageW(frame()->m_hWnd, WM_CLOSE, 0, 0);
    ASSERT_NE(frame(), nullptr) << "Cancel keeps the window";
    ASSERT_EQ(prompts->seen.size(), 1u);
    EXPECT_EQ(prompts->seen[0].text, Text(308));

    Answer(IDOK);
    ::SendMessageW(frame()->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(frame(), nullptr);
    EXPECT_NE(g_burnConfig.m_hPoolMutex, nullptr) << "a worker still uses it";
    // Takes channel 3 out of the running state again, since the coordinator is shared by the tests
    // of the process.
    run.FailPath(3);
}

// The timer message is sent 65 times instead of waiting for real seconds: 65 ticks are 0:01:05.
// Channels count from 1 and rows from 0, so channel 3 shows in row 2.
TEST_F(MainWindowTest, TimerOneCountsTheBusyChannelsSeconds) {
    ASSERT_NE(Start(), nullptr);
    frame()->SetChannelBusy(3);
    for (int i = 0; i < 65; ++i) ::SendMessageW(frame()->m_hWnd, WM_TIMER, CMainFrame::kTimerTicks, 0);
    EXPECT_EQ(frame()->View()->RowText(2, kColumnElapsed), L"0:01:05");
    frame()->ClearChannelBusy(3);
    ::SendMessageW(frame()->m_hWnd, WM_TIMER, CMainFrame::kTimerTicks, 0);
    EXPECT_EQ(frame()->View()->RowText(2, kColumnElapsed), L"0:01:05") << "an idle slot does not count";
}

// A second configuration file is written before the start, so the program finds it beside the
// config.txt of the job.
TEST_F(MainWindowTest, AnotherConfigurationFileWithTwelveChannelsGivesEightRowsAndIsRemembered) {
    g_burnConfig.deviceChannel = 12;
    ASSERT_TRUE(g_burnConfig.WriteConfigFile(L"config_big.txt"));
    // Puts the defaults back, so that the 12 can come only from the file when it is chosen.
    g_burnConfig.SetDefaults();
    ASSERT_NE(Start(), nullptr);
    const ConfigFileList& files = TheApp()->m_configFiles;
    ASSERT_EQ(files.count, 2u);
    // The position in the list decides the menu id, and the test does not rely on the order of the
    // two names: it looks up the index and adds it to ID_CONFIG_FILE_FIRST.
    const unsigned big = wcscmp(files.names[0], L"config_big.txt") == 0 ? 0 : 1;
    HMENU popup = GetSubMenu(GetMenu(frame()->m_hWnd), 3);
    EXPECT_EQ(GetMenuItemCount(popup), 2);

    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_CONFIG_FILE_FIRST + big, 0);
    // The file asks for 12 channels and the loaded value is cut to 8, which is also the number of
    // rows.
    EXPECT_EQ(g_burnConfig.deviceChannel, 8u);
    EXPECT_EQ(frame()->View()->RowCount(), 8);
    EXPECT_EQ(GetMenuState(popup, ID_CONFIG_FILE_FIRST + big, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    Close();
    EXPECT_EQ(Ini(L"Config", L"File Name"), L"config_big.txt");
}

// A configuration file that holds control characters, as a damaged copy does.
const std::string kDamagedConfig = std::string("\xff\xfe") + std::string("c\0h\0i\0p\0 \0t\0y\0p\0e\0 \0=\0 \0\x01\0\x02\0\r\0\n\0", 30);

// Binary mode keeps the bytes as they are: text mode would put a carriage return before each line
// feed, and the later comparison with the file would fail.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A refused file must change nothing: not the selection, the chip type, the rows or the menu's
// check mark, nor the name saved in burn.ini or the file itself.
TEST_F(MainWindowTest, ADamagedConfigurationFileChosenInTheMenuIsRefusedAndTheJobStays) {
    WriteBytes(dataFolder + L"\\config_line2.txt", kDamagedConfig);
    ASSERT_NE(Start(), nullptr);
    const uint32_t chipType = g_burnConfig.chipType;
    const ConfigFileList& files = TheApp()->m_configFiles;
    ASSERT_EQ(files.count, 2u);
    const unsigned damaged = wcscmp(files.names[0], L"config_line2.txt") == 0 ? 0 : 1;
    const unsigned selected = files.selected;
    // The damaged file must not be the selected one already, or the check that the selection stays
    // would prove nothing.
    ASSERT_NE(selected, damaged);

    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_CONFIG_FILE_FIRST + damaged, 0);
    ASSERT_EQ(prompts->seen.size(), 1u);
    EXPECT_NE(prompts->seen[0].text.find(L"config_line2.txt"), std::wstring::npos);
    EXPECT_EQ(files.selected, selected);
    EXPECT_EQ(g_burnConfig.chipType, chipType);
    EXPECT_EQ(frame()->View()->RowCount(), 4);
    HMENU popup = GetSubMenu(GetMenu(frame()->m_hWnd), 3);
    EXPECT_EQ(GetMenuState(popup, ID_CONFIG_FILE_FIRST + damaged, MF_BYCOMMAND) & MF_CHECKED, 0u);
    Close();
    EXPECT_EQ(Ini(L"Config", L"File Name"), L"config.txt");
    EXPECT_EQ(ReadNarrowFile(dataFolder + L"\\config_line2.txt"), kDamagedConfig);
}

// Here the damaged file is the one the program loads by itself. The package is deleted first,
// because its import would bring its own config.txt.
TEST_F(MainWindowTest, ADamagedConfigurationFileAtStartUpIsNamedAndLeftAsItIs) {
    ASSERT_TRUE(DeleteFileW(packagePath.c_str()));  // no package to import over it
    // The folder is made by hand, since no program has started yet that would create it.
    CreateDirectoryW(dataFolder.c_str(), nullptr);
    WriteBytes(dataFolder + L"\\config.txt", kDamagedConfig);
    ASSERT_NE(Start(), nullptr);
    ASSERT_FALSE(prompts->seen.empty());
    EXPECT_NE(prompts->seen[0].text.find(L"config.txt"), std::wstring::npos);
    EXPECT_TRUE(g_burnConfig.ChipTypeKnown()) << "the defaults stay";
    Close();
    EXPECT_EQ(ReadNarrowFile(dataFolder + L"\\config.txt"), kDamagedConfig);
}

TEST_F(MainWindowTest, CommandsThatChangeTheJobAreDisabledWhileAChannelRuns) {
    ASSERT_NE(Start(), nullptr);
    HMENU menu = GetMenu(frame()->m_hWnd);
    // The window sets the state of its items when a popup is about to open, so the message is sent
    // first and the state is read afterwards. GetMenuState gives UINT(-1) for an id that is not in
    // the menu; both bits are set in it, so such an item reads as not enabled.
    auto enabled = [&](int popup, UINT id) {
        ::SendMessageW(frame()->m_hWnd, WM_INITMENUPOPUP, WPARAM(GetSubMenu(menu, popup)), popup);
        return (GetMenuState(menu, id, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED)) == 0;
    };
    EXPECT_TRUE(enabled(0, ID_FILE_IMPORT));
    EXPECT_TRUE(enabled(1, ID_SETTING_CONFIG));
    BurnCoordinator& run = BurnRun();
    run.PrepareRun();
    run.RunStarted(1);
    run.EnterChannel(2);
    run.ChannelRunning(2);
    // Each popup gets its own message, because the states are brought up to date popup by popup.
    EXPECT_FALSE(enabled(0, ID_FILE_IMPORT));
    EXPECT_FALSE(enabled(0, ID_FILE_EXPORT));
    EXPECT_FALSE(enabled(1, ID_SETTING_CONFIG));
    EXPECT_FALSE(enabled(1, ID_SETTING_PASSWORD));
    EXPECT_FALSE(enabled(2, ID_TOOL_SPI_IMAGE));
    EXPECT_FALSE(enabled(2, ID_TOOL_BIN_UPLOAD));
    EXPECT_FALSE(enabled(3, ID_CONFIG_FILE_FIRST));
    HMENU setting = GetSubMenu(menu, 1);
    ::SendMessageW(frame()->m_hWnd, WM_INITMENUPOPUP, WPARAM(GetSubMenu(setting, 0)), 0);
    EXPECT_TRUE(GetMenuState(setting, ID_LANGUAGE_FIRST, MF_BYCOMMAND) & MF_GRAYED);
    // Once the channel has left by its failure path the commands must come back, otherwise the
    // menu would stay locked after a failed burn.
    run.FailPath(2);
    PumpFor(50);
    EXPECT_TRUE(enabled(0, ID_FILE_IMPORT));
}

// OK arms the read-back that was asked for and disarms the other; Cancel leaves both off, even
// when one was armed before, as the SPI mode is here.
TEST_F(MainWindowTest, ReadBackModesAndTheUDiskBoxFollowTheirAnswersAndTheChipType) {
    ASSERT_NE(Start(), nullptr);
    BurnCoordinator& run = BurnRun();
    frame()->OnSpiReadBack();  // OK
    EXPECT_TRUE(run.spiUploadMode);
    Answer(IDCANCEL);
    frame()->OnBinReadBack();  // Cancel
    EXPECT_FALSE(run.spiUploadMode) << "Cancel leaves no read-back armed";
    EXPECT_FALSE(run.binUploadMode);
    Answer(IDOK);
    frame()->OnBinReadBack();
    EXPECT_TRUE(run.binUploadMode);
    EXPECT_FALSE(run.spiUploadMode);
    // The armed mode is taken back before the second half, which is about the check boxes.
    run.binUploadMode = false;

    CDialogBar& bar = frame()->StatusBar();
    // With this chip type the U disk box excludes automatic burning: checking it clears and
    // disables the other box, and unchecking it enables that box again.
    g_burnConfig.chipType = XB_BAY_B;
    bar.CheckDlgButton(kUDiskBurn, BST_CHECKED);
    frame()->OnUDiskBurnCheck();
    EXPECT_EQ(bar.IsDlgButtonChecked(kAutoBurn), UINT(BST_UNCHECKED));
    EXPECT_FALSE(IsWindowEnabled(bar.GetDlgItem(kAutoBurn)));
    bar.CheckDlgButton(kUDiskBurn, BST_UNCHECKED);
    frame()->OnUDiskBurnCheck();
    EXPECT_TRUE(IsWindowEnabled(bar.GetDlgItem(kAutoBurn)));
    EXPECT_EQ(g_burnConfig.chipUdiskUpdate, 0u);
}

// The import is chosen after a finished run; the flow, the message line and the button must all go
// back to what a fresh start shows.
TEST_F(MainWindowTest, ImportInS4ReturnsTheFlowToS0) {
    ASSERT_NE(Start(), nullptr);
    Plug(BootRomDisk(10), 1);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 1; })) << FrameLog();
    PressUpdateButton();
    ASSERT_TRUE(WaitForEnd(1));
    ASSERT_EQ(UpdateState(), 4);
    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_FILE_IMPORT, 0);
    EXPECT_EQ(UpdateState(), 0);
    EXPECT_EQ(MessageLine(), UpdateText(0));
    EXPECT_EQ(UpdateButtonText(), UpdateText(1));
}

TEST_F(MainWindowTest, ALanguageChoiceIsAppliedAndWrittenToBurnIni) {
    ASSERT_NE(Start(), nullptr);
    CLang& lang = TheApp()->m_lang;
    ASSERT_GE(lang.GetLangCount(), 2);
    // Picks whichever of the first two languages is not in use, which is why at least two are
    // required.
    const int other = lang.GetCurLang() == 0 ? 1 : 0;
    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_LANGUAGE_FIRST + other, 0);
    EXPECT_EQ(lang.GetCurLang(), other);
    EXPECT_EQ(Ini(L"Lang", L"Lang"), lang.GetLangName(other));
    HMENU menu = GetMenu(frame()->m_hWnd);
    wchar_t text[64] = {};
    GetMenuStringW(menu, ID_FILE_IMPORT, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(CString(text), Text(3));
    // GetMenuState returns UINT(-1) when the menu has no such item, so this checks that it is
    // absent and not merely greyed.
    EXPECT_EQ(GetMenuState(menu, ID_TOOL_CREAT_IMAGE, MF_BYCOMMAND), UINT(-1)) << "LINUX has no image creation";
}

// A damaged language file chosen in the menu is named; the texts and burn.ini stay as they were.
TEST_F(MainWindowTest, ADamagedLanguageFileChosenInTheMenuIsNamedAndTheTextsStay) {
    CreateDirectoryW(dataFolder.c_str(), nullptr);
    CreateDirectoryW((dataFolder + L"\\lang").c_str(), nullptr);
    // Six bytes: the byte order mark, an opening quote and one letter, so the quoted text is never
    // closed. The length is given because of the zero bytes.
    WriteBytes(dataFolder + L"\\lang\\Deutsch.txt", std::string("\xff\xfe\"\0H\0", 6));
    ASSERT_NE(Start(), nullptr);
    CLang& lang = TheApp()->m_lang;
    // Stays -1 when the language is not listed. The ASSERT below catches that and also requires
    // two other languages in front of it.
    int deutsch = -1;
    for (int i = 0; i < lang.GetLangCount(); ++i)
        if (CString(lang.GetLangName(i)) == L"Deutsch") deutsch = i;
    ASSERT_GE(deutsch, 2);
    const int before = lang.GetCurLang();
    const CString import = Text(3);
    const std::wstring ini = Ini(L"Lang", L"Lang");
    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_LANGUAGE_FIRST + deutsch, 0);
    ASSERT_EQ(prompts->seen.size(), 1u);
    EXPECT_NE(prompts->seen[0].text.find(L"Deutsch.txt"), std::wstring::npos);
    EXPECT_EQ(lang.GetCurLang(), before);
    EXPECT_EQ(Text(3), import);
    EXPECT_EQ(Ini(L"Lang", L"Lang"), ini);
}

// The Producer's password is changed in the file through a separate store, and the program is then
// started again with that file in place.
TEST_F(MainWindowTest, TheLoginRefusesTheOtherUsersPassword) {
    ASSERT_NE(Start(), nullptr);
    // The Researcher with the Producer's password (both are the default password until changed: change
    // the Producer's first).
    CPasswordStore store;
    ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"line-one", PasswordFilePath()));
    Close();
    ASSERT_NE(Start(), nullptr);
    // Queued before OnConfigSetting, because that call does not return until the login is over;
    // the queued steps run inside the dialog's own message loop.
    RunLater([] {
        HWND dialog = GetActiveWindow();
        HWND combo = GetDlgItem(dialog, IDC_LOGIN_USER);
        // The user is looked up by its text in the current language, so the test does not depend
        // on the order of the entries.
        const LRESULT researcher = SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(TheApp()->GetLangText(44).c_str()));
        SendMessageW(combo, CB_SETCURSEL, WPARAM(researcher), 0);
        SetDlgItemTextW(dialog, IDC_LOGIN_PASSWORD, L"line-one");
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    frame()->OnConfigSetting();
    ASSERT_EQ(prompts->seen.size(), 1u);
    EXPECT_EQ(prompts->seen[0].text, Text(53));
    EXPECT_EQ(g_burnConfig.restrictedUser, 0u);
}

// A damaged password.cfg is named at the first login and left as it is; the first-start password works.
TEST_F(MainWindowTest, ADamagedPasswordFileIsNamedAtTheLoginAndLeftAsItIs) {
    ASSERT_NE(Start(), nullptr);
    const std::string damaged(1024, '\x5a');
    WriteBytes(PasswordFilePath(), damaged);
    RunLater([] {
        HWND dialog = GetActiveWindow();
        SetDlgItemTextW(dialog, IDC_LOGIN_PASSWORD, L"wrong");
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    frame()->OnConfigSetting();
    ASSERT_EQ(prompts->seen.size(), 2u);
    EXPECT_NE(prompts->seen[0].text.find(L"password.cfg is damaged"), std::wstring::npos);
    EXPECT_EQ(prompts->seen[1].text, Text(53));
    EXPECT_EQ(ReadNarrowFile(PasswordFilePath()), damaged);
}

// After a good login the settings dialog opens over the window; its Cancel changes nothing.
TEST_F(MainWindowTest, TheLoginOpensTheSettingsDialog) {
    ASSERT_NE(Start(), nullptr);
    HWND settings = nullptr;
    // The settings dialog opens some time after the login has closed, so the step looks for it
    // again and again, up to 200 more times. It is recognised as an active window that is neither
    // the main window nor the login, which has the user list. A std::function is used because the
    // step has to name itself.
    std::function<void(int)> cancelSettings = [&](int tries) {
        HWND dialog = GetActiveWindow();
        if (dialog != nullptr && dialog != frame()->m_hWnd && GetDlgItem(dialog, IDC_LOGIN_USER) == nullptr) {
            settings = dialog;
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        } else if (tries > 0) {
            // The counter is captured by value, because the parameter is gone when the queued step
            // runs; the other variables live in the test, which is still inside OnConfigSetting.
            RunLater([&, tries] { cancelSettings(tries - 1); });
        }
    };
    RunLater([&] {
        HWND dialog = GetActiveWindow();
        SetDlgItemTextW(dialog, IDC_LOGIN_PASSWORD, L"wevlo");  // the shipped first-start password
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        RunLater([&] { cancelSettings(200); });
    });
    const unsigned channels = g_burnConfig.deviceChannel;
    frame()->OnConfigSetting();
    EXPECT_NE(settings, nullptr) << "no settings dialog after the login";
    EXPECT_TRUE(prompts->seen.empty());
    EXPECT_EQ(g_burnConfig.deviceChannel, channels);
}

// ---- the settings dialog as the operator reaches it: login, then the dialog's own controls ----

// A control anywhere in the window's tree of children (the settings pages are children of the sheet):
// the first child of the window class when one is given, else the first with the id.
struct ChildSearch {
    int id;
    const wchar_t* windowClass;
    HWND found;
};

// Called for each descendant, not just the direct children. FALSE ends the enumeration, so the
// first match is kept.
BOOL CALLBACK MatchChild(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<ChildSearch*>(data);
    wchar_t name[32] = {};
    GetClassNameW(child, name, 32);
    const bool match = search->windowClass != nullptr ? wcscmp(name, search->windowClass) == 0
                                                      : GetDlgCtrlID(child) == search->id;
    if (!match) return TRUE;
    search->found = child;
    return FALSE;
}

HWND FindChild(HWND root, int id, const wchar_t* windowClass = nullptr) {
    // When nothing matches, found keeps its null and the caller gets null back.
    ChildSearch search = {id, windowClass, nullptr};
    EnumChildWindows(root, MatchChild, LPARAM(&search));
    return search.found;
}

HWND FindControl(HWND root, int id) { return FindChild(root, id); }

// A click on a button, as its parent hears it.
void ClickControl(HWND dialog, int id) {
    HWND button = FindControl(dialog, id);
    ASSERT_NE(button, nullptr) << "no control " << id;
    // The message goes to the button's own parent: on a settings page that is the page and not the
    // sheet passed in. It is sent, so the handler has finished when this returns, including a
    // message box it raised.
    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button));
}

void SetControlText(HWND dialog, int id, const wchar_t* text) {
    HWND edit = FindControl(dialog, id);
    // An ASSERT leaves only this helper; the test goes on with the failure recorded.
    ASSERT_NE(edit, nullptr) << "no control " << id;
    SetWindowTextW(edit, text);
}

// Selects a settings page by its label in the sheet's tree.
void SelectSettingsPage(HWND dialog, const wchar_t* label) {
    HWND tree = FindChild(dialog, 0, WC_TREEVIEWW);
    ASSERT_NE(tree, nullptr);
    for (auto item = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item != nullptr;
         item = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(item)))) {
        wchar_t text[64] = {};
        TVITEMW tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = 64;
        SendMessageW(tree, TVM_GETITEMW, 0, LPARAM(&tv));
        if (wcscmp(text, label) == 0) {
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(item));
            // Lets the messages of the page change run, so that the caller finds the controls of
            // the new page.
            PumpMessages();
            return;
        }
    }
    // Reached when no item had the label, as the loop returns on a match.
    ADD_FAILURE() << "no settings page " << testing::PrintToString(std::wstring(label));
}

// Adds the way through both dialogs to the fixture. RunSettings queues the login, the login queues
// the search for the settings dialog, and the script then works on that dialog while
// OnConfigSetting is still waiting for it.
class SettingsRoundTrip : public MainWindowTest {
protected:
    // Config Setting as the operator chooses it: the login as `userText` with the first-start password,
    // then `script` on the settings dialog (it ends the dialog). False when no settings dialog came.
    bool RunSettings(int userText, const std::function<void(HWND dialog)>& script) {
        bool reached = false;
        // Tries again through the message queue until a window is active that is neither the main
        // window nor the login. The script runs once, and reached is set before it, because the
        // script ends the dialog.
        std::function<void(int)> await = [&](int tries) {
            HWND dialog = GetActiveWindow();
            if (dialog != nullptr && dialog != frame()->m_hWnd && GetDlgItem(dialog, IDC_LOGIN_USER) == nullptr) {
                reached = true;
                script(dialog);
            } else if (tries > 0) {
                RunLater([&, tries] { await(tries - 1); });
            }
        };
        RunLater([&, userText] {
            HWND login = GetActiveWindow();
            HWND combo = GetDlgItem(login, IDC_LOGIN_USER);
            const LRESULT user =
                SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(TheApp()->GetLangText(userText).c_str()));
            SendMessageW(combo, CB_SETCURSEL, WPARAM(user), 0);
            SetDlgItemTextW(login, IDC_LOGIN_PASSWORD, L"wevlo");  // the shipped first-start password
            SendMessageW(login, WM_COMMAND, IDOK, 0);
            RunLater([&] { await(200); });
        });
        // The variables captured by reference above stay alive, because this call returns after
        // the dialogs have ended.
        frame()->OnConfigSetting();
        return reached;
    }
    CString Title() { return FwWindowText(frame()->m_hWnd); }
};

// What a pool reset and the other settings leave in config.txt the moment the dialog ends, whichever
// way it ends: a power cut after it must not hand out serial numbers the pool gave before.
TEST_F(SettingsRoundTrip, ConfigTxtHoldsTheResetPoolWhenTheDialogEndsWithOkOrCancel) {
    struct Case {
        const char* name;
        int end;
        const wchar_t* serial;
        unsigned channels;  // in config.txt and rows of the window afterwards
    } cases[] = {{"Cancel", IDCANCEL, L"500000", 4}, {"OK", IDOK, L"600000", 2}};
    ASSERT_NE(Start(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so that one message is counted each time and not the sum
        // of both.
        Answer(IDOK);
        ASSERT_TRUE(RunSettings(43, [&](HWND dialog) {
            SetControlText(dialog, IDC_GEN_CHANNELS, L"2");
            for (int id : {IDC_GEN_MAC_START_HIGH, IDC_GEN_MAC_END_HIGH}) SetControlText(dialog, id, L"02:1B:2C");
            SetControlText(dialog, IDC_GEN_SERIAL_START_LOW, c.serial);
            ClickControl(dialog, IDC_GEN_SERIAL_RESET);  // acts at once; its notice is answered OK
            SendMessageW(dialog, WM_COMMAND, c.end, 0);
        }));
        ASSERT_EQ(prompts->seen.size(), 1u);
        EXPECT_EQ(prompts->seen[0].text, Text(271)) << "the reset was done";
        CBurnConfig written;
        // Read straight after the dialog, with the program still running, so the values cannot
        // come from the saving at the end.
        ASSERT_TRUE(written.ReadConfigFile(L"config.txt"));
        EXPECT_STREQ(written.serialStartLow, c.serial) << "the next start hands out serials from here";
        EXPECT_EQ(written.deviceChannel, c.channels);
        EXPECT_EQ(frame()->View()->RowCount(), int(c.channels));
    }
}

// Physical Format asked in the settings dialog: the window's title tells it while it is pending, and the
// next burn only erases the device.
TEST_F(SettingsRoundTrip, APendingPhysicalFormatShowsInTheTitleAndTheNextBurnErases) {
    ASSERT_NE(Start(), nullptr);
    // The title is kept before the request, to compare with while it is pending and after it is
    // done.
    const CString plain = Title();
    ASSERT_TRUE(RunSettings(44, [&](HWND dialog) {
        SelectSettingsPage(dialog, L"Format");
        ClickControl(dialog, IDC_FORMAT_LOW_FORMAT);  // its question is answered OK
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);  // Cancel keeps the request
    }));
    ASSERT_EQ(prompts->seen.size(), 1u);
    EXPECT_EQ(prompts->seen[0].text, Text(315));
    EXPECT_NE(Title(), plain);
    // Title() is built anew with each call; the copy as a std::wstring gives the search for text
    // 321 inside it.
    EXPECT_NE(std::wstring(Title().c_str()).find(Text(321).c_str()), std::wstring::npos)
        << testing::PrintToString(std::wstring(Title().c_str()));

    const emu::DeviceId id = Plug(BootRomDisk(11), 1);
    ASSERT_TRUE(Pump([this] { return UpdateState() == 1; })) << FrameLog();
    PressUpdateButton();
    ASSERT_TRUE(WaitForEnd(1));
    // An erase run counts as a pass although no file was written, so the device's settings and
    // content are checked as well.
    EXPECT_EQ(Counter(kPass), 1);
    const emu::ProducerSettings settings = Device(id).Settings();
    EXPECT_TRUE(settings.erase_mode_set);
    EXPECT_EQ(settings.erase_mode, 1u);
    EXPECT_TRUE(Device(id).Content().bins.empty()) << "an erase run writes nothing";
    EXPECT_FALSE(Device(id).Content().boot.complete);
    // The counters can be complete before the title is put back, so the title is waited for up to
    // 5 seconds.
    ASSERT_TRUE(Pump([&] { return Title() == plain; }, 5000))
        << "the run ended the request: " << testing::PrintToString(std::wstring(Title().c_str()));
}

// The log is filled before the start with 0x80001 bytes, one more than 512 KiB. Afterwards it must
// be shorter than 64 KiB and hold none of the old letters, so the old text was dropped and not
// merely shortened.
TEST_F(MainWindowTest, ALargeFrameLogIsStartedAfresh) {
    CreateDirectoryW(dataFolder.c_str(), nullptr);
    CreateDirectoryW((dataFolder + L"\\log").c_str(), nullptr);
    const std::string big(0x80001, 'x');
    HANDLE file = CreateFileW((dataFolder + L"\\log\\frm_log.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, big.data(), DWORD(big.size()), &written, nullptr);
    // The handle was opened without sharing, so it has to be closed before the program can open
    // the log.
    CloseHandle(file);
    ASSERT_NE(Start(), nullptr);
    const std::string log = FrameLog();
    EXPECT_LT(log.size(), 0x10000u);
    EXPECT_EQ(log.find('x'), std::string::npos);
}

}  // namespace
}  // namespace main_test

namespace main_test {
namespace {

// Help is chosen with no help file in place and must answer with one message; the About box must
// show the versions that the two libraries report themselves.
TEST_F(MainWindowTest, HelpWithoutItsFileAndTheAboutBoxWithTheLibraryVersions) {
    ASSERT_NE(Start(), nullptr);
    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_HELP_HELP, 0);
    ASSERT_EQ(prompts->seen.size(), 1u);
    EXPECT_EQ(prompts->seen[0].text, Text(320));

    CString version;
    // The About box is modal, so the step that reads its text and closes it is queued before the
    // command is sent; version is filled when SendMessageW returns.
    RunLater([&] {
        HWND about = GetActiveWindow();
        version = FwWindowText(GetDlgItem(about, IDC_ABOUT_VERSION));
        SendMessageW(about, WM_COMMAND, IDOK, 0);
    });
    ::SendMessageW(frame()->m_hWnd, WM_COMMAND, ID_APP_ABOUT, 0);
    unsigned major = 0, minor = 0, build = 0, usbMajor = 0, usbMinor = 0;
    TV_GetVersion(&major, &minor, &build);
    TV_GetUSBLibVersion(&usbMajor, &usbMinor);
    // The build number has at least two digits: 1, 2 and 3 would read 1.2.03.
    EXPECT_EQ(version, FormatString(L"Version:Tavisk 5.0.43.00, dunvexlib %u.%u.%02u, usblib:%u.%u", major, minor, build,
                                    usbMajor, usbMinor));
}

}  // namespace
}  // namespace main_test
