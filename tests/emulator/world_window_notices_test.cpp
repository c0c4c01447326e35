// Arrival and removal notices as a Windows program sees them: WM_DEVICECHANGE posted to the window that
// registered for a bulk class through the emulated USBDunvex (device-interface records), and to every
// top-level window of the process for removable disks (volume records).
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "usb_dunvex.h"
#include "world.h"
#include "world_fake_device.h"

namespace {

using emu::Presence;
using emu::World;
using emu_test::ScriptedDevice;

// The values are copied out of the broadcast record, so the test can compare them after the window
// procedure has returned. Fields that do not belong to the record's type keep their zero or empty
// defaults.
struct Message {
    WPARAM event = 0;
    DWORD device_type = 0;
    GUID interface_class = {};
    std::wstring name;
    DWORD unit_mask = 0;
};

// A window procedure is a plain function without access to the fixture, so it reaches the message
// list through this pointer. While it is null, notices go to the default procedure.
std::vector<Message>* g_messages = nullptr;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Some device-change events, such as DBT_DEVNODES_CHANGED, carry no record and have a zero
    // lparam. They must not be read as a header.
    if (message == WM_DEVICECHANGE && g_messages && lparam) {
        Message m;
        m.event = wparam;
        // All broadcast records begin with this header, so the type is read through it before the
        // pointer is cast to the full record.
        auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
        m.device_type = header->dbch_devicetype;
        if (m.device_type == DBT_DEVTYP_DEVICEINTERFACE) {
            auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lparam);
            m.interface_class = record->dbcc_classguid;
            m.name = record->dbcc_name;
        } else if (m.device_type == DBT_DEVTYP_VOLUME) {
            m.unit_mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lparam)->dbcv_unitmask;
        }
        g_messages->push_back(m);
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class WindowNotices : public ::testing::Test {
protected:
    void SetUp() override {
        world.Reset();
        root = world.AddController(0);
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = Procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"EmuNoticeTestWindow";
        // The result is not checked here; if registration fails, no window is created and the test
        // stops at its first assertion.
        RegisterClassW(&window_class);
        window = CreateWindowW(L"EmuNoticeTestWindow", L"notices", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        g_messages = &messages;
    }
    void TearDown() override {
        // Cleared first, so that nothing sent while the window and the world are taken down is
        // recorded.
        g_messages = nullptr;
        if (window) DestroyWindow(window);
        world.Reset();
    }

    // Pumps messages until `count` notices arrived (or a generous real-time limit passed).
    void PumpUntil(size_t count) {
        // At 5 ms of sleep per round the limit is at least 10 seconds. Reaching it is not reported
        // here, so the caller must check the number of messages.
        for (int round = 0; round < 2000 && messages.size() < count; ++round) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            if (messages.size() < count) Sleep(5);
        }
    }

    World& world = World::Instance();
    emu::HubId root = 0;
    HWND window = nullptr;
    std::vector<Message> messages;
};

TEST_F(WindowNotices, BulkClassesByRegistrationDisksToEveryWindow) {
    ASSERT_NE(window, nullptr);
    EXPECT_NE(TV_RegisterDevice(window, USB_TYPE_BULK0), 0u);
    // Disks have no registration and the call returns 0, yet the volume notice still reaches this
    // window below.
    EXPECT_EQ(TV_RegisterDevice(window, USB_TYPE_DISK), 0u);

    auto bulk0 = world.AddDevice(std::make_shared<ScriptedDevice>(Presence::BulkProducer, 0), emu::DeviceSpec{});
    auto bulk3 = world.AddDevice(std::make_shared<ScriptedDevice>(Presence::BulkProducer, 3), emu::DeviceSpec{});
    auto disk = world.AddDevice(std::make_shared<ScriptedDevice>(), emu::DeviceSpec{});
    ASSERT_TRUE(world.Plug(bulk0, root, 1));
    ASSERT_TRUE(world.Plug(bulk3, root, 2));  // not registered for type 3: nothing for this window
    ASSERT_TRUE(world.Plug(disk, root, 3));
    ASSERT_TRUE(world.Unplug(bulk0));
    // Three are expected: arrival of bulk0, arrival of the disk, removal of bulk0. Each round
    // empties the whole queue, so a notice for bulk3 already waiting there would make the count
    // too high.
    PumpUntil(3);
    ASSERT_EQ(messages.size(), 3u);

    emu::DeviceInfo bulk_info, disk_info;
    world.Describe(disk, disk_info);
    const GUID kType0 = {0x6E7AC6A7, 0x1A4C, 0x4A72, {0x83, 0x54, 0x89, 0x95, 0x11, 0xF8, 0x13, 0x51}};

    EXPECT_EQ(messages[0].event, WPARAM(DBT_DEVICEARRIVAL));
    EXPECT_EQ(messages[0].device_type, DWORD(DBT_DEVTYP_DEVICEINTERFACE));
    EXPECT_TRUE(IsEqualGUID(messages[0].interface_class, kType0));
    EXPECT_EQ(messages[0].name.find(L"\\\\?\\usb#vid_"), 0u);

    EXPECT_EQ(messages[1].event, WPARAM(DBT_DEVICEARRIVAL));
    EXPECT_EQ(messages[1].device_type, DWORD(DBT_DEVTYP_VOLUME));
    // Bit 0 stands for drive A, so a disk at E would give 1 << 4, which is 0x10.
    EXPECT_EQ(messages[1].unit_mask, 1u << (disk_info.drive_letter - L'A'));

    EXPECT_EQ(messages[2].event, WPARAM(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(messages[2].device_type, DWORD(DBT_DEVTYP_DEVICEINTERFACE));
    // The removal names the same path as the arrival, which lets a program match the two.
    EXPECT_EQ(messages[2].name, messages[0].name);
}

}  // namespace
