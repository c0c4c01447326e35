// Opening and closing devices: the present-interface check, path lower-casing, the eject thread, closed
// handles that never reach another device, closes while a command is in flight; registration, version.
#include "transport_fixture.h"
#include "usb_transport.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace fake {
namespace {

using namespace dunvex_wire;

TEST_F(TransportTest, BulkOpenNeedsAPresentInterface) {
    // The path is lower-cased in place except its first character, and so is each present interface's.
    Device().SetInterfaces(USB_TYPE_BULK3, {{L"\\\\?\\USB#other", 1}, {L"\\\\?\\USB#VID_AB&PID_01#X", 42}});
    wchar_t path[] = L"\\\\?\\usb#Vid_ab&PID_01#x";
    int handle = TV_OpenUSB(path, USB_TYPE_BULK3);
    ASSERT_NE(handle, -1);
    EXPECT_STREQ(path, L"\\\\?\\usb#vid_ab&pid_01#x");
    auto calls = Device().Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Kind::OpenInterface);
    EXPECT_EQ(calls[0].device, path);
    EXPECT_EQ(calls[1].kind, Kind::Enumerate);
    EXPECT_EQ(calls[1].length, 3u);
    CloseBulk(handle);
    auto ejects = Device().CallsOf(Kind::Eject);
    ASSERT_EQ(ejects.size(), 1u);
    EXPECT_EQ(ejects[0].length, 42u);

    // Opens but is not among the present interfaces: refused, the handle closed.
    Device().Reset();
    Device().SetInterfaces(USB_TYPE_BULK3, {{L"\\\\?\\usb#other", 1}});
    wchar_t absent[] = L"\\\\?\\usb#absent";
    EXPECT_EQ(TV_OpenUSB(absent, USB_TYPE_BULK3), -1);
    EXPECT_EQ(Device().CallsOf(Kind::Close).size(), 1u);
    EXPECT_EQ(Device().OpenHandles(), 0u);

    // The enumeration fails, the path does not open, the type is not one of ours.
    Device().Reset();
    Device().SetInterfaces(USB_TYPE_BULK0, {{absent, 1}});
    Device().FailEnumeration(true);
    EXPECT_EQ(TV_OpenUSB(absent, USB_TYPE_BULK0), -1);
    EXPECT_EQ(Device().OpenHandles(), 0u);
    Device().FailEnumeration(false);
    Device().RefuseOpen(absent);
    EXPECT_EQ(TV_OpenUSB(absent, USB_TYPE_BULK0), -1);
    EXPECT_EQ(TV_OpenUSB(absent, E_USB_TYPE(5)), -1);
    EXPECT_EQ(TV_OpenUSB(nullptr, USB_TYPE_BULK0), -1);
}

TEST_F(TransportTest, FirstCharacterOfThePathKeepsItsCase) {
    Device().SetInterfaces(USB_TYPE_BULK4, {{L"ABC", 5}});
    wchar_t path[] = L"ABC";
    int handle = TV_OpenUSB(path, USB_TYPE_BULK4);
    EXPECT_STREQ(path, L"Abc");
    ASSERT_NE(handle, -1);
    CloseBulk(handle);
}

TEST_F(TransportTest, CloseAndEject) {
    EXPECT_EQ(TV_CloseUSB(-1), 1u);
    EXPECT_EQ(TV_CloseUSB(0x12345), 0u);  // not a handle of this library: nothing is closed
    EXPECT_TRUE(Device().CallsOf(Kind::Close).empty());

    // Eject: up to three tries, 500 ms apart.
    int handle = OpenBulk(L"p1", USB_TYPE_BULK1, 9);
    Device().QueueEject(false);
    Device().QueueEject(false);
    Device().QueueEject(false);
    ASSERT_EQ(TV_CloseUSB(handle), 1u);
    Device().WaitForEjects(3);
    auto calls = Device().Calls();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].kind, Kind::Close);
    // The node is looked at when the handle closes, and again before every retry.
    const Kind order[] = {Kind::Node, Kind::Eject, Kind::Sleep, Kind::Node, Kind::Eject,
                          Kind::Sleep, Kind::Node, Kind::Eject};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(calls[i + 1].kind, order[i]) << i;
    EXPECT_EQ(calls[3].length, 500u);
    EXPECT_EQ(calls[1].length, 9u);

    // A closed handle is gone: commands and a second close fail and touch no device.
    Device().ClearCalls();
    auto record = T_USB_DUNVEX{};
    record.cmd = CMD_RUN;
    EXPECT_EQ(TV_CommitDunvex(handle, &record), 0u);
    EXPECT_EQ(TV_CloseUSB(handle), 0u);
    EXPECT_TRUE(Device().Calls().empty());

    // Disk handles: every drive slot is emptied.
    int disk = OpenDisk(L'K');
    EXPECT_EQ(TV_CloseUSB(disk), 1u);
    EXPECT_EQ(TV_CommitDunvex(disk, &record), 0u);
    EXPECT_EQ(Device().CallsOf(Kind::Scsi).size(), 0u);
}

TEST_F(TransportTest, EjectTriesEndWhenTheNodeIsGoneOrCameBack) {
    // A device that returns on the same port without a serial number has the same instance as the one
    // closed: a late retry must not eject it. Arrival stamps: 7 the closed device's, 9 a later arrival.
    using usbio::EjectResult;
    using usbio::NodeState;
    const NodeState present{NodeState::Present, 7}, absent{NodeState::Absent, 0}, back{NodeState::Present, 9},
        unknown{NodeState::Unknown, 0}, present_no_stamp{NodeState::Present, 0};
    const struct {
        const char* name;
        NodeState at_close;
        std::vector<EjectResult> answers;
        std::vector<NodeState> before_retries;
        size_t ejects;
    } cases[] = {
        {"ejected at once", present, {EjectResult::Ejected}, {}, 1},
        {"gone at the first try", present, {EjectResult::Gone}, {}, 1},
        {"gone at a retry", present, {EjectResult::Failed, EjectResult::Gone}, {present}, 2},
        {"vetoed three times", present, {EjectResult::Failed, EjectResult::Failed, EjectResult::Failed},
         {present, present}, 3},
        {"ejected at the third try", present, {EjectResult::Failed, EjectResult::Failed, EjectResult::Ejected},
         {present, present}, 3},
        {"left before a retry", present, {EjectResult::Failed}, {absent}, 1},
        {"came back before a retry", present, {EjectResult::Failed}, {back}, 1},
        {"came back before the last retry", present, {EjectResult::Failed, EjectResult::Failed}, {present, back}, 2},
        {"already gone at the close", absent, {}, {}, 0},
        {"no arrival stamp", present_no_stamp, {EjectResult::Failed, EjectResult::Failed, EjectResult::Failed},
         {present_no_stamp, present_no_stamp}, 3},
        {"node state unknown", unknown, {EjectResult::Failed, EjectResult::Failed, EjectResult::Failed},
         {unknown, unknown}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device().Reset();
        for (auto answer : c.answers) Device().QueueEject(answer);
        for (auto state : c.before_retries) Device().QueueNode(state);
        usbdunvex::Transport().RunEjectTries(31, c.at_close);
        EXPECT_EQ(Device().CallsOf(Kind::Eject).size(), c.ejects);
    }
}

TEST_F(TransportTest, RefusedEjectIsLoggedOnce) {
    // Without the right to load drivers (a remote session) no eject can succeed: no retries, one log line
    // for the whole process however many devices close.
    const usbio::NodeState present{usbio::NodeState::Present, 7};
    size_t before = LogCount();
    for (int round = 0; round < 2; ++round) {
        Device().Reset();
        Device().QueueEject(usbio::EjectResult::Denied);
        usbdunvex::Transport().RunEjectTries(31, present);
        EXPECT_EQ(Device().CallsOf(Kind::Eject).size(), 1u);
        EXPECT_TRUE(Device().CallsOf(Kind::Sleep).empty());
    }
    EXPECT_EQ(NewLogMessages(before), std::vector<std::string>{"eject refused: no right to eject devices\n"});
}

TEST_F(TransportTest, ClosedHandleNeverReachesALaterDevice) {
    // The system hands the second device the same handle value the first one had.
    int first = OpenBulk(L"first", USB_TYPE_BULK1, 1);
    CloseBulk(first);
    int second = OpenBulk(L"second", USB_TYPE_BULK1, 2);
    ASSERT_NE(second, -1);
    EXPECT_NE(second, first);
    auto record = T_USB_DUNVEX{};
    record.cmd = CMD_RUN;
    EXPECT_EQ(TV_CommitDunvex(first, &record), 0u);
    EXPECT_EQ(TV_CloseUSB(first), 0u);
    EXPECT_TRUE(Device().Calls().empty());
    EXPECT_EQ(TV_CommitDunvex(second, &record), 1u);
    CloseBulk(second);

    // The same for disks of one letter.
    int disk1 = OpenDisk(L'M');
    EXPECT_EQ(TV_CloseUSB(disk1), 1u);
    int disk2 = OpenDisk(L'M');
    EXPECT_NE(disk1, disk2);
    EXPECT_EQ(TV_CommitDunvex(disk1, &record), 0u);
    EXPECT_TRUE(Device().Calls().empty());
    EXPECT_EQ(TV_CommitDunvex(disk2, &record), 1u);
    EXPECT_EQ(TV_CloseUSB(disk2), 1u);
}

TEST_F(TransportTest, CloseWhileACommandIsInFlight) {
    int handle = OpenBulk(L"busy", USB_TYPE_BULK1, 3);
    Device().CloseGate();
    std::atomic<unsigned> result{7};
    std::thread worker([&] {
        auto record = T_USB_DUNVEX{};
        record.cmd = CMD_TEST_CONNECTION;
        result = TV_CommitDunvex(handle, &record);  // blocks in the status read
    });
    Device().WaitAtGate();

    // The close takes the device out of use but leaves the system handle to the command.
    EXPECT_EQ(TV_CloseUSB(handle), 1u);
    EXPECT_TRUE(Device().CallsOf(Kind::Close).empty());
    auto record = T_USB_DUNVEX{};
    record.cmd = CMD_RUN;
    EXPECT_EQ(TV_CommitDunvex(handle, &record), 0u);

    // While the command runs, its slot stays taken and the value never names a new device.
    int other = OpenBulk(L"other", USB_TYPE_BULK1, 4);
    EXPECT_NE(other, handle);

    Device().OpenGate();
    worker.join();
    EXPECT_EQ(result, 0u);  // nothing to read: the status never came
    auto closes = Device().CallsOf(Kind::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].device, L"busy");
    Device().WaitForEjectOf(3);  // the deferred close ejects the device once its command ended
    CloseBulk(other);
}

TEST_F(TransportTest, CommandsRaceACloseAndReopen) {
    // A worker keeps sending commands on its device while another thread closes it and opens a new one,
    // which the system gives the old handle value once it is free. No command of the worker may reach the
    // new device, and nothing crashes.
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::wstring old_name = L"old" + std::to_wstring(round), new_name = L"new" + std::to_wstring(round);
        Device().SetInterfaces(USB_TYPE_BULK1, {{old_name, 1}, {new_name, 2}});
        std::wstring path = old_name;
        int handle = TV_OpenUSB(path.data(), USB_TYPE_BULK1);
        ASSERT_NE(handle, -1);
        std::atomic<bool> stop{false};
        std::thread worker([&, handle] {
            std::vector<uint8_t> data(64, 1);
            while (!stop) {
                T_USB_DUNVEX record = {};
                record.cmd = CMD_DOWNLOAD_DATA;
                record.direction = DIR_OUT;
                record.buffer = data.data();
                record.length = 64;
                TV_CommitDunvex(handle, &record);
            }
        });
        EXPECT_EQ(TV_CloseUSB(handle), 1u);
        path = new_name;
        int later = TV_OpenUSB(path.data(), USB_TYPE_BULK1);
        ASSERT_NE(later, -1);
        for (int i = 0; i < 5; ++i) {
            T_USB_DUNVEX record = {};
            record.cmd = CMD_RUN;
            EXPECT_EQ(TV_CommitDunvex(later, &record), 1u);
        }
        stop = true;
        std::thread::id worker_thread = worker.get_id();
        worker.join();
        EXPECT_EQ(TV_CloseUSB(later), 1u);
        for (const auto& call : Device().CallsOf(Kind::Write))
            ASSERT_EQ(call.device, call.thread == worker_thread ? old_name : new_name) << "round " << round;
        Device().WaitForEjects(2);
        Device().Reset();
    }
    EXPECT_EQ(Device().OpenHandles(), 0u);
}

TEST_F(TransportTest, BulkTableHoldsThirtyTwoDevices) {
    std::vector<usbio::Interface> present;
    for (int i = 0; i < 33; ++i) present.push_back({L"d" + std::to_wstring(i), uint32_t(i)});
    Device().SetInterfaces(USB_TYPE_BULK0, present);
    std::vector<int> handles;
    for (int i = 0; i < 33; ++i) {
        std::wstring path = present[i].path;
        handles.push_back(TV_OpenUSB(path.data(), USB_TYPE_BULK0));
    }
    EXPECT_EQ(std::count(handles.begin(), handles.end(), -1), 1);
    EXPECT_EQ(handles.back(), -1);
    EXPECT_EQ(Device().OpenHandles(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(TV_CloseUSB(handles[i]), 1u);
    Device().WaitForEjects(32);
}

TEST_F(TransportTest, RegisterDevice) {
    auto window = reinterpret_cast<HWND>(0x4242);
    EXPECT_NE(TV_RegisterDevice(window, USB_TYPE_BULK0), 0u);
    auto calls = Device().CallsOf(Kind::Register);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, 0x4242);
    EXPECT_EQ(TV_RegisterDevice(window, USB_TYPE_DISK), 0u);
    EXPECT_EQ(TV_RegisterDevice(window, E_USB_TYPE(7)), 0u);
    Device().SetRegisterResult(nullptr);
    EXPECT_EQ(TV_RegisterDevice(window, USB_TYPE_BULK4), 0u);
    EXPECT_EQ(Device().CallsOf(Kind::Register).size(), 2u);
}

TEST(UsbLibVersion, NullPointersWriteNothing) {
    unsigned major = 7, minor = 7;
    TV_GetUSBLibVersion(&major, nullptr);
    TV_GetUSBLibVersion(nullptr, &minor);
    EXPECT_EQ(major, 7u);
    EXPECT_EQ(minor, 7u);
    TV_GetUSBLibVersion(&major, &minor);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 11u);
}

}  // namespace
}  // namespace fake
