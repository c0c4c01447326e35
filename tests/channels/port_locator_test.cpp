// The port walk over a small USB world: location strings, matching by ParentIdPrefix or by the id of a
// device with a serial number, counting, the current-product check, and the failures.
#include "channel_fixture.h"
#include "usb_port_locator.h"

using fake::FakeTopology;

namespace {

constexpr uint16_t kVid = 0x04D6;
constexpr uint16_t kPid = 0xE101;

// The topology and the attach flags outlive a single test, so both are cleared before each one;
// otherwise disks and flags would carry over.
class PortLocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        topo().Reset();
        dunvex::ClearDriveAttachFlags();
    }
    // Also holds for the tests where a search fails half way: whatever the walk opened by then
    // must be closed again.
    void TearDown() override { EXPECT_EQ(topo().OpenHandles(), 0u); }
    static FakeTopology& topo() { return FakeTopology::Get(); }

    int Locate(const wchar_t* drive, std::wstring& location) {
        return dunvex::LocateUsbPort(topo(), drive, location);
    }
};

}  // namespace

// Each level adds one part to the location: controller 1, port 3 of its root hub, port 1 of hubA,
// port 4 of hubB. The last of them is also the return value.
TEST_F(PortLocatorTest, LocationTwoHubsDeepEndsWithTheDevicesOwnPort) {
    topo().AddController(0, 2);
    const int root = topo().AddController(1, 4);
    topo().AddDevice(root, 1, kVid, kPid);  // another device on the way
    const int hubA = topo().AddHub(root, 3, 4);
    const int hubB = topo().AddHub(hubA, 1, 4);
    const std::wstring tail = topo().AddDevice(hubB, 4, kVid, kPid);
    topo().AddDisk(L'E', 2, tail);
    std::wstring location;
    EXPECT_EQ(Locate(L"E:", location), 4);
    EXPECT_EQ(location, L"\\\\.\\HCD1\\Port3\\Port1\\Port4");
    // This device has no serial number, and finding it costs no pause and leaves the drive's flag
    // at 0. The test with a serial number below expects 1000 ms and a flag of 1.
    EXPECT_EQ(topo().slept_ms, 0u);
    EXPECT_EQ(TV_Get_AttachUSB_flag(const_cast<wchar_t*>(L"E:")), 0u);
}

// A vendor bulk device (the producer after re-enumerating) has no disk: it is found by the device
// instance its interface path names, whole and without regard to case, with no pause.
TEST_F(PortLocatorTest, ABulkDeviceIsLocatedByTheInstanceItsInterfacePathNames) {
    topo().AddController(0, 2);
    const int root = topo().AddController(1, 4);
    topo().AddDevice(root, 1, kVid, 0xE102, L"OTHER7");
    const int hubA = topo().AddHub(root, 3, 4);
    const int hubB = topo().AddHub(hubA, 1, 4);
    topo().AddDevice(hubB, 2, kVid, 0xE102, L"HV7");  // its id begins the next one's
    topo().AddDevice(hubB, 4, kVid, 0xE102, L"HV77");
    struct Case {
        const wchar_t* path;
        int port;
        const wchar_t* location;
    };
    // The first two rows differ in case and in the instance they name, and must end on different
    // ports of the same hub. The last three must give port 0 and an empty location; a drive name
    // belongs to the disk search, not to this one.
    const Case cases[] = {
        {L"\\\\?\\usb#vid_04d6&pid_e102#hv77#{6e7ac6a7-1a4c-4a72-8354-899511f81351}", 4,
         L"\\\\.\\HCD1\\Port3\\Port1\\Port4"},
        {L"\\\\?\\USB#VID_04D6&PID_E102#HV7#{6E7AC6A7-1A4C-4A72-8354-899511F81351}", 2,
         L"\\\\.\\HCD1\\Port3\\Port1\\Port2"},
        {L"\\\\?\\usb#vid_04d6&pid_e102#gone#{6e7ac6a7-1a4c-4a72-8354-899511f81351}", 0, L""},  // on no port
        {L"\\\\?\\usb#vid_04d6&pid_e102#hv77", 0, L""},  // no interface class
        {L"E:", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        std::wstring location;
        EXPECT_EQ(dunvex::LocateInterfacePort(topo(), c.path, location), c.port);
        EXPECT_EQ(location, c.location);
    }
    EXPECT_EQ(topo().slept_ms, 0u);
}

TEST_F(PortLocatorTest, DeviceWithASerialNumberIsMatchedByItsId) {
    const int root = topo().AddController(0, 4);
    const std::wstring tail = topo().AddDevice(root, 2, kVid, kPid, L"HV0001234");
    topo().AddDisk(L'F', 1, tail);
    std::wstring location;
    EXPECT_EQ(Locate(L"F:", location), 2);
    EXPECT_EQ(location, L"\\\\.\\HCD0\\Port2");
    // The flag belongs to the drive that was located: G: was never searched for and reads 0, and
    // so does a null name.
    EXPECT_EQ(TV_Get_AttachUSB_flag(const_cast<wchar_t*>(L"F:")), 1u);
    EXPECT_EQ(TV_Get_AttachUSB_flag(const_cast<wchar_t*>(L"G:")), 0u);
    EXPECT_EQ(TV_Get_AttachUSB_flag(nullptr), 0u);
    EXPECT_EQ(topo().slept_ms, 1000u);
    const std::string log = chantest::LogText();
    // The patterns run from the bracket before the message to the line end, so a longer message
    // with the same beginning does not pass. The closing bracket of the first two also demands
    // that another entry follows.
    EXPECT_NE(log.find("]GetLastError\r\n["), std::string::npos);
    EXPECT_NE(log.find("]USBName:F, idex:5, attachUSB_state:1\r\n["), std::string::npos);
    EXPECT_NE(log.find("]NULL\r\n"), std::string::npos);
    dunvex::ClearDriveAttachFlag(L'F');
    EXPECT_EQ(TV_Get_AttachUSB_flag(const_cast<wchar_t*>(L"F:")), 0u);
}

TEST_F(PortLocatorTest, DiskOneIsNotPhysicalDriveEleven) {
    const int root = topo().AddController(0, 4);
    const std::wstring eleven = topo().AddDevice(root, 1, kVid, kPid);
    const std::wstring one = topo().AddDevice(root, 3, kVid, kPid);
    // Disk 11 is added first and its device sits on the lower port, so a search content with any
    // id that contains PHYSICALDRIVE1 could answer port 1 instead of 3.
    topo().AddDisk(L'K', 11, eleven);
    topo().AddDisk(L'E', 1, one);
    std::wstring location;
    EXPECT_EQ(Locate(L"E:", location), 3);
    EXPECT_EQ(topo().queried_disks, std::vector<std::wstring>{L"\\\\.\\PHYSICALDRIVE1"});

    // The wildcard stands only in front, so the pattern fits names that end in PHYSICALDRIVE1, and
    // PHYSICALDRIVE11 does not.
    EXPECT_EQ(usbtopo::DiskDriveQuery(1), L"SELECT * FROM Win32_DiskDrive where DeviceID like '%PHYSICALDRIVE1'");
    // The check ignores case but wants the whole name: DRIVE1 ends in the right number and is
    // still refused.
    EXPECT_TRUE(usbtopo::DeviceIdIsDisk(L"\\\\.\\PhysicalDrive1", 1));
    EXPECT_FALSE(usbtopo::DeviceIdIsDisk(L"\\\\.\\PHYSICALDRIVE11", 1));
    EXPECT_TRUE(usbtopo::DeviceIdIsDisk(L"\\\\.\\PHYSICALDRIVE11", 11));
    EXPECT_FALSE(usbtopo::DeviceIdIsDisk(L"DRIVE1", 1));
}

TEST_F(PortLocatorTest, AnEmptyCandidateMatchesNothing) {
    const int root = topo().AddController(0, 4);
    // An empty string is contained in every other one, so a comparison by containment that let it
    // through would settle on port 1, ahead of the disk's real device on port 2.
    topo().AddDevice(root, 1, kVid, kPid, L"\\");  // an id ending in a backslash: empty last component
    const std::wstring tail = topo().AddDevice(root, 2, kVid, kPid, L"SER9");
    topo().AddDisk(L'E', 3, tail);
    std::wstring location;
    EXPECT_EQ(Locate(L"E:", location), 2);
    EXPECT_EQ(location, L"\\\\.\\HCD0\\Port2");
}

TEST_F(PortLocatorTest, FailuresAreLoggedAndReportedAsNoPort) {
    const int root = topo().AddController(0, 4);
    const std::wstring tail = topo().AddDevice(root, 4, kVid, kPid);
    topo().AddDisk(L'E', 3, tail);
    struct Case {
        const wchar_t* drive;
        usbtopo::DiskQuery query;
        const char* message;
    };
    // No disk was added for Z:, so that row fails although its query result is Ok; the others fail
    // in the disk query itself. Each row has a message of its own, so text left in the log by an
    // earlier row cannot satisfy a later one.
    const Case cases[] = {
        {L"Z:", usbtopo::DiskQuery::Ok, "]GetPNPDriverIDByDriverName: res\r\n"},
        {L"E:", usbtopo::DiskQuery::ComInitFailed, "]TV_AttachUSB: FAILED\r\n"},
        {L"E:", usbtopo::DiskQuery::ComSecurityFailed, "]TV_AttachUSB: CoInitializeSecurity\r\n"},
        {L"E:", usbtopo::DiskQuery::ConnectFailed, "]pLoc->ConnectServer\r\n"},
        {L"E:", usbtopo::DiskQuery::QueryFailed, "]objWMIService->ExecQuery\r\n"},
        {L"E:", usbtopo::DiskQuery::NoValue, "]vtProp.bstrVal == NULL\r\n"},
    };
    for (const Case& c : cases) {
        topo().disk_query_result = c.query;
        std::wstring location;
        EXPECT_LE(Locate(c.drive, location), 0);
        EXPECT_TRUE(location.empty());
        EXPECT_NE(chantest::LogText().find(c.message), std::string::npos) << c.message;
    }
    topo().disk_query_result = usbtopo::DiskQuery::Ok;
    const std::string log = chantest::LogText();
    EXPECT_NE(log.find("]TV_AttachUSB: Init_Com\r\n"), std::string::npos);
    EXPECT_NE(log.find("]TV_AttachUSB: GetPNPDriverIDByDriverName TV_FAIL\r\n"), std::string::npos);

    // A port whose connection information fails is skipped; the walk goes on.
    topo().FailConnectionInfo(root, 1);
    std::wstring location;
    // Port 1 is empty, so losing its information hides no device, and the one on port 4 must still
    // be reached.
    EXPECT_EQ(Locate(L"E:", location), 4);
    EXPECT_NE(chantest::LogText().find("]DeviceIoControl NULL \r\n"), std::string::npos);

    // The disk's device is not in the tree any more.
    topo().Unplug(root, 4);
    // The disk itself is still listed, so its query succeeds and it is the walk over the
    // controllers that comes back without a port.
    EXPECT_LE(Locate(L"E:", location), 0);
    EXPECT_NE(chantest::LogText().find("]TV_AttachUSB: EnumerateHostControllers hostRet <= 0\r\n"),
              std::string::npos);
}

TEST_F(PortLocatorTest, AHubThatCannotBeWalkedIsSkippedAndTheLocationPutBack) {
    struct Case {
        void (FakeTopology::*fault)(int);
        const char* message;
    };
    const Case cases[] = {
        {&FakeTopology::FailHubOpen, "]CreateFile hHubDevice null \r\n"},
        {&FakeTopology::FailHubNodeInfo, "]DeviceIoControl fail \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // SetUp runs once for the whole test, not for each row, so without this the second row
        // would walk the first row's tree as well.
        topo().Reset();
        const int root = topo().AddController(0, 4);
        const int broken = topo().AddHub(root, 1, 4);
        topo().AddDevice(broken, 1, kVid, kPid);
        (topo().*c.fault)(broken);
        const int healthy = topo().AddHub(root, 2, 4);
        const std::wstring tail = topo().AddDevice(healthy, 3, kVid, kPid);
        topo().AddDisk(L'E', 1, tail);
        std::wstring location;
        EXPECT_EQ(Locate(L"E:", location), 3);
        // The broken hub is on port 1, before the healthy one. Had its part stayed in the
        // location, the result would read HCD0, Port1, Port2, Port3.
        EXPECT_EQ(location, L"\\\\.\\HCD0\\Port2\\Port3");
        EXPECT_EQ(dunvex::CountProductDevices(topo(), kPid, kVid), 1u);  // the one behind the broken hub is not seen
        EXPECT_NE(chantest::LogText().find(c.message), std::string::npos);
    }
}

TEST_F(PortLocatorTest, CountsConfiguredProductDevicesUnderTheVendorId) {
    const int root = topo().AddController(0, 8);
    const int hub = topo().AddHub(root, 8, 4);
    topo().AddController(5, 2);
    topo().AddDevice(root, 1, kVid, kPid);          // counted
    topo().AddDevice(root, 2, kVid, 0x038D);        // counted whatever PID is asked
    topo().AddDevice(hub, 1, kVid, 0x038E);         // counted, behind a hub
    topo().AddDevice(hub, 2, 0x1234, 0x038D);       // another vendor
    topo().AddDevice(root, 3, 0x1234, kPid);        // another vendor
    topo().AddDevice(root, 4, kVid, 0x0001);        // another product
    topo().AddDevice(root, 5, kVid, kPid, L"", 0);  // not configured
    // Ports 1 and 2 of the root hub and port 1 of the inner hub make 3.
    EXPECT_EQ(dunvex::CountProductDevices(topo(), kPid, kVid), 3u);
    // Asking for 0x0001 gives up the board on port 1 and gains the one on port 4, while 0x038D and
    // 0x038E still count, so the sum stays 3.
    EXPECT_EQ(dunvex::CountProductDevices(topo(), 0x0001, kVid), 3u);
    EXPECT_EQ(dunvex::CountProductDevices(topo(), 0x038D, 0x1234), 1u);
    EXPECT_EQ(dunvex::CountProductDevices(topo(), kPid, 0x9999), 0u);
}

TEST_F(PortLocatorTest, OtherProductOnlyWhenBothIdsDiffer) {
    struct Case {
        uint16_t vid, pid;
        unsigned other;
    };
    const Case cases[] = {
        {0x1234, 0x5678, 1},  // both differ
        {kVid, 0x5678, 0},    // same vendor, other product
        {0x1234, kPid, 0},    // other vendor, same product
        {kVid, kPid, 0},
    };
    for (const Case& c : cases) {
        topo().Reset();
        const int root = topo().AddController(2, 2);
        const std::wstring tail = topo().AddDevice(root, 2, c.vid, c.pid, L"SN42");
        topo().AddDisk(L'E', 1, tail);
        EXPECT_EQ(dunvex::IsOtherProduct(topo(), L"E:", kPid, kVid), c.other) << c.vid << " " << c.pid;
        EXPECT_EQ(topo().slept_ms, 0u);  // the check compares ids, it never pauses
    }
    // A drive without a disk and a null name give 0 as well, the same answer as a matching
    // product, so 0 alone does not prove that the right product is there.
    EXPECT_EQ(dunvex::IsOtherProduct(topo(), L"Y:", kPid, kVid), 0u);
    EXPECT_EQ(dunvex::IsOtherProduct(topo(), nullptr, kPid, kVid), 0u);
    const std::string log = chantest::LogText();
    EXPECT_NE(log.find("]TV_DriverName_IsCurrentFlag: The driver name is no current pid and  vid\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("]TV_DriverName_IsCurrentFlag: GetPNPDriverIDByDriverName fail\r\n"), std::string::npos);
}

// The device tree changes while the search for a port's device walks it: boards come and go on other ports
// at any moment. A device that is there when the walk ends is located, whatever left on the way; one that
// left is reported gone.
TEST_F(PortLocatorTest, TheTreeChangingUnderTheSearchLosesNoDeviceThatIsThere) {
    // The values serve as port numbers, disk numbers, indexes into serials and offsets from the
    // letter D, so A is E: on disk 1 and C is G: on disk 3. Counting from 1 leaves the first entry
    // of serials unused.
    enum Board { A = 1, B, C };  // each on the root hub's port of its number, in the tree in that order
    struct Case {
        const char* name;
        Board target;
        std::function<void(int root)> change;
        bool found;
    };
    const auto unplug = [](std::initializer_list<int> boards) {
        return [boards](int root) {
            for (int board : boards) topo().Unplug(root, uint32_t(board));
        };
    };
    const auto leaveTree = [](Board board) { return [board](int root) { topo().LeaveTree(root, uint32_t(board)); }; };
    // The row's change runs before the search starts, so this one only arms a hook on the passed
    // board; the search sets off the real change when it gets there.
    const auto whenPassed = [](Board passed, std::function<void(int)> change) {
        return [passed, change](int root) { topo().WhenPassed(root, passed, [change, root] { change(root); }); };
    };
    // The target is expected to be missing in the last three rows, where it leaves before the walk
    // has reached it. In the third row the target leaves too, but after it was passed, and it must
    // still be reported.
    const Case cases[] = {
        {"nothing changes", B, [](int) {}, true},
        {"A unplugged before the search", B, unplug({A}), true},
        {"locating A, which leaves once a walk passes it", A, whenPassed(A, unplug({A})), true},
        {"A leaves as the search for B's key passes it", B, whenPassed(A, unplug({A})), true},
        {"C leaves as the search for B's key passes A", B, whenPassed(A, unplug({C})), true},
        {"A and C leave as the search for B's key passes A", B, whenPassed(A, unplug({A, C})), true},
        {"A's node left the tree while its port still shows it", B, leaveTree(A), true},
        {"A's node leaves as the search for B's key passes A", B, whenPassed(A, leaveTree(A)), true},
        {"B's node left the tree while its port still shows it", B, leaveTree(B), false},
        {"B leaves as the search for B's key passes A", B, whenPassed(A, unplug({B})), false},
        {"A and B leave as the search for B's key passes A", B, whenPassed(A, unplug({A, B})), false},
    };
    const wchar_t* const serials[] = {L"", L"HVA1", L"HVB2", L"HVC3"};
    for (const Case& c : cases) {
        // Both ways of searching walk the same tree and must agree on every row, so the tree is
        // built anew for each.
        for (bool byDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byDisk ? ", locating the disk" : ", locating the interface"));
            topo().Reset();
            const int root = topo().AddController(0, 4);
            for (int board : {A, B, C}) {
                const std::wstring tail = topo().AddDevice(root, uint32_t(board), kVid, kPid, serials[board]);
                topo().AddDisk(wchar_t(L'D' + board), uint32_t(board), tail);
            }
            c.change(root);
            const std::wstring drive = std::wstring(1, wchar_t(L'D' + c.target)) + L":";
            const std::wstring path = L"\\\\?\\usb#vid_04d6&pid_e101#" + std::wstring(serials[c.target]) +
                                      L"#{6e7ac6a7-1a4c-4a72-8354-899511f81351}";
            std::wstring location;
            const int port = byDisk ? Locate(drive.c_str(), location)
                                    : dunvex::LocateInterfacePort(topo(), path.c_str(), location);
            EXPECT_EQ(port, c.found ? int(c.target) : 0);
            EXPECT_EQ(location, c.found ? L"\\\\.\\HCD0\\Port" + std::to_wstring(c.target) : L"");
        }
    }
}

// A tree that never settles (a board in front of the device leaves whenever the walk passes it, and a new one
// arrives in its place) does not hold the search forever: it starts over a few times, then gives up.
TEST_F(PortLocatorTest, ASearchOverATreeThatNeverSettlesEnds) {
    const int first = topo().AddController(0, 1);
    // The device sought is on the second controller, so the walk meets the restless port of the
    // first one before it.
    const int second = topo().AddController(1, 1);
    topo().AddDevice(second, 1, kVid, kPid, L"HV1");
    unsigned arrivals = 0;
    // A named std::function can arm itself again from its own body. It refers to locals of this
    // test, so it must not run after the test has ended.
    std::function<void()> churn = [&] {
        topo().Unplug(first, 1);
        // The new serial number makes the arrival a different device, not the same board coming
        // back.
        topo().AddDevice(first, 1, kVid, kPid, L"PASSING" + std::to_wstring(++arrivals));
        topo().WhenPassed(first, 1, churn);
    };
    // The port is still empty here, so this call plugs in PASSING1 and arms the first hook;
    // arrivals is already 1 when the search begins.
    churn();
    std::wstring location;
    EXPECT_EQ(dunvex::LocateInterfacePort(
                  topo(), L"\\\\?\\usb#vid_04d6&pid_e101#hv1#{6e7ac6a7-1a4c-4a72-8354-899511f81351}", location),
              0);
    EXPECT_EQ(location, L"");
    // Each pass over the first port adds one arrival, so this bounds the number of restarts: at
    // most eight passes on top of the arrival made before the search.
    EXPECT_LT(arrivals, 10u);
}
