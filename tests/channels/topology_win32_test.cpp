// The Win32 back end of the topology seam where no USB hardware exists (Wine): it reports absence
// cleanly, numbers a fixed disk's drive, and the disk query runs in its own COM apartment, leaving the
// caller's as it was.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dunvex_log.h"
#include "usb_topology.h"

namespace {
// The back end writes into dunvex's log; this program keeps the lines instead.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(g_linesLock);
    return std::move(g_lines);
}
}  // namespace

void dunvex::LogPrintf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines.push_back(line);
}

TEST(TopologyWin32, DiskQueryLeavesTheCallersApartmentAlone) {
    // The caller is a window thread with a single-threaded apartment.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    std::wstring id;
    for (uint32_t disk : {0u, 1u, 57u}) {
        const usbtopo::DiskQuery result = usbtopo::Backend().DiskPnpDeviceId(disk, id);
        EXPECT_NE(result, usbtopo::DiskQuery::ComInitFailed);
        EXPECT_NE(result, usbtopo::DiskQuery::ComSecurityFailed);
    }
    EXPECT_NE(usbtopo::Backend().DiskPnpDeviceId(57, id), usbtopo::DiskQuery::Ok);  // no such disk
    // The rows of a query come well within its wait (which is finite: the caller's window thread joins it).
    for (const std::string& line : TakeLines()) EXPECT_EQ(line.find("time out"), std::string::npos) << line;
    // Still the same apartment: initialising it again only counts up (S_FALSE), it does not start anew (S_OK)
    // and does not meet another model (RPC_E_CHANGED_MODE).
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

TEST(TopologyWin32, AbsentDevicesFailCleanly) {
    usbtopo::Topology& topology = usbtopo::Backend();
    uint32_t disk = 99;
    EXPECT_FALSE(topology.DriveDiskNumber(L'Q', &disk));
    // Wine's C: is a fixed disk, numbered like a physical drive.
    EXPECT_TRUE(topology.DriveDiskNumber(L'C', &disk));
    EXPECT_EQ(disk, 0u);
    EXPECT_EQ(topology.OpenHub(L"USB#NO_SUCH_HUB#0"), usbtopo::kNoHandle);
    std::wstring value;
    EXPECT_FALSE(topology.ParentIdPrefix(L"USB\\VID_0000&PID_0000\\NOSUCH", value));
    usbtopo::DevNode root = 0;
    if (topology.TreeRoot(&root)) {
        std::wstring rootId;
        EXPECT_TRUE(topology.NodeDeviceId(root, rootId));
        EXPECT_FALSE(rootId.empty());
    }
    for (int n = 0; n < usbtopo::kHostControllers; ++n) {
        const usbtopo::Handle controller = topology.OpenHostController(n);
        if (controller == usbtopo::kNoHandle) continue;
        std::wstring name;
        topology.RootHubName(controller, name);
        topology.Close(controller);
    }
}
