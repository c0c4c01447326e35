// Binding by port, the re-attach modes, removal, TV_Start, the re-attach wait and the two locks.
#include <future>

#include "channel_fixture.h"

using namespace chantest;
using dunvex::GetChannelState;
using fake::FakeUsb;

namespace {

T_USB_DUNVEX Command(uint8_t code) {
    T_USB_DUNVEX record = {};
    record.cmd = code;
    return record;
}

}  // namespace

TEST_F(ChannelTest, BindsByPortAndKeepsThePortForTheChannel) {
    // Three disks on ports 3, 1, 2 take channels 1, 2, 3 in arrival order.
    std::wstring e = PlugDisk(L'E', 3), f = PlugDisk(L'F', 1), g = PlugDisk(L'G', 2);
    EXPECT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    EXPECT_EQ(TV_AttachUSB(f.data(), USB_TYPE_DISK), 2u);
    EXPECT_EQ(TV_AttachUSB(g.data(), USB_TYPE_DISK), 3u);
    EXPECT_EQ(dunvex::ChannelLocation(3), L"\\\\.\\HCD0\\Port2");
    EXPECT_EQ(GetChannelState(3), dunvex::STATE_READY);
    EXPECT_EQ(dunvex::GetReattachCounter(3), 1);
    for (auto* path : {&e, &f, &g}) TV_DetachUSB(path->data(), USB_TYPE_DISK);
    EXPECT_EQ(FakeUsb::Get().OpenHandles(), 0u);

    // A drive that comes back on channel 3's port goes to channel 3 although 1 and 2 are free.
    std::wstring h = PlugDisk(L'H', 2);
    EXPECT_EQ(TV_AttachUSB(h.data(), USB_TYPE_DISK), 3u);
    // A new port takes the first channel that never had a port.
    std::wstring i = PlugDisk(L'I', 7);
    EXPECT_EQ(TV_AttachUSB(i.data(), USB_TYPE_DISK), 4u);
    EXPECT_EQ(dunvex::ChannelLocation(4), L"\\\\.\\HCD0\\Port7");

    // A second volume on channel 3's port never replaces channel 3's open device: it is closed.
    const int before = dunvex::AcquireDevice(3).handle();
    std::wstring j = PlugDisk(L'J', 2);
    EXPECT_EQ(TV_AttachUSB(j.data(), USB_TYPE_DISK), 0u);
    EXPECT_EQ(dunvex::AcquireDevice(3).handle(), before);
    EXPECT_EQ(FakeUsb::Get().OpenHandles(), 2u);
    EXPECT_EQ(dunvex::ChannelPath(3), L"H:");
}

TEST_F(ChannelTest, ArrivalsNoChannelTakesAreClosed) {
    // A drive the locator cannot place, a bulk device in attach mode 0, a null path and type 5.
    FakeUsb::Get().Plug(L"Q:", fake::Device{77});
    EXPECT_EQ(TV_AttachUSB(const_cast<wchar_t*>(L"Q:"), USB_TYPE_DISK), 0u);
    std::wstring bulk = PlugBulk(L"a", 1);
    EXPECT_EQ(TV_AttachUSB(bulk.data(), USB_TYPE_BULK0), 0u);
    EXPECT_EQ(TV_AttachUSB(nullptr, USB_TYPE_DISK), 0u);
    std::wstring e = PlugDisk(L'E', 1);
    EXPECT_EQ(TV_AttachUSB(e.data(), E_USB_TYPE(5)), 0u);
    EXPECT_EQ(FakeUsb::Get().OpenHandles(), 0u);

    // Every channel tied to another port: the next port finds none.
    for (uint32_t port = 1; port <= 8; ++port) {
        std::wstring path = PlugDisk(wchar_t(L'E' + port - 1), port);
        EXPECT_EQ(TV_AttachUSB(path.data(), USB_TYPE_DISK), port);
        TV_DetachUSB(path.data(), USB_TYPE_DISK);
    }
    auto& topology = fake::FakeTopology::Get();
    const int hub = topology.AddHub(root_, 8, 4);
    const std::wstring tail = topology.AddDevice(hub, 1, 0x04D6, 0xE101);
    topology.AddDisk(L'X', 30, tail);
    FakeUsb::Get().Plug(L"X:", fake::Device{88});
    EXPECT_EQ(TV_AttachUSB(const_cast<wchar_t*>(L"X:"), USB_TYPE_DISK), 0u);
    EXPECT_EQ(FakeUsb::Get().OpenHandles(), 0u);
    const std::string log = LogText();
    EXPECT_NE(log.find("TV_AttachUSB: input para is null\r\n"), std::string::npos);
    EXPECT_NE(log.find("TV_AttachUSB: g_bBurnAttachUSBMode\r\n"), std::string::npos);
}

TEST_F(ChannelTest, StartCountsReadyChannelsWithADeviceAndMarksThemRunning) {
    std::wstring e = PlugDisk(L'E', 1), f = PlugDisk(L'F', 2), g = PlugDisk(L'G', 3);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    ASSERT_EQ(TV_AttachUSB(f.data(), USB_TYPE_DISK), 2u);
    ASSERT_EQ(TV_AttachUSB(g.data(), USB_TYPE_DISK), 3u);
    EXPECT_EQ(TV_DetachUSB(f.data(), USB_TYPE_DISK), 2u);  // channel 2 idle again

    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::mutex lock;
    std::vector<unsigned> ran;
    Script() = [&](unsigned channel) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ran.push_back(channel);
        }
        go.wait();
        return 1;
    };
    EXPECT_EQ(TV_Start(), 2u);
    // Marked running at once: a second start finds nothing to start.
    EXPECT_EQ(GetChannelState(1), dunvex::STATE_RUNNING);
    EXPECT_EQ(TV_Start(), 0u);
    release.set_value();
    EXPECT_TRUE(WaitUntil([] { return !Burning(1) && !Burning(3); }));
    EXPECT_TRUE(WaitUntil([] { return FakeUsb::Get().OpenHandles() == 0; }));  // the workers closed them
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<unsigned>{1, 3}));
    EXPECT_EQ(GetChannelState(1), dunvex::STATE_IDLE);

    // The removal of a device whose burn has ended: its stored path makes the channel report it.
    EXPECT_EQ(TV_DetachUSB(e.data(), USB_TYPE_DISK), 1u);
}

// Attach mode 1: the channel holding the re-enumeration mutex takes an arriving device only when it comes
// on the channel's own port as the kind of device its departure leads to; every other arrival is an
// ordinary one (a disk is bound by its port, anything else closed). The counter goes 1 -> 2 -> 0, and a
// departure after that is a plain removal.
TEST_F(ChannelTest, AttachModeOneHandsOnlyTheHoldersOwnComebackToIt) {
    std::wstring e = PlugDisk(L'E', 1), f = PlugDisk(L'F', 2);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    ASSERT_EQ(TV_AttachUSB(f.data(), USB_TYPE_DISK), 2u);
    enum Kind { Bulk, Disk };
    struct Arrival {
        const char* what;
        Kind kind;
        uint32_t port;       // 0: a path on no port
        unsigned returned;   // what TV_AttachUSB returns
        bool taken;          // channel 2's wait ends with it
    };
    struct Departure {
        uint8_t cmd;
        std::vector<Arrival> arrivals;
        int counter;         // after the hand-over
    };
    const Departure departures[] = {
        {CMD_RUN,  // of the disk F:
         {{"a producer on another port", Bulk, 3, 0, false},
          {"a board replugged on another port", Disk, 4, 3, false},  // bound by its port to a free channel
          {"a bulk device on no port", Bulk, 0, 0, false},
          {"its own producer", Bulk, 2, 0, true}},
         2},
        {CMD_SWITCH_HIGH_SPEED,
         {{"a disk on its own port after the switch", Disk, 2, 0, false},  // its channel is busy: closed
          {"its own producer at high speed", Bulk, 2, 0, true}},
         0},
    };
    struct Seen {
        unsigned returned;
        bool taken;
        int state;
    };
    std::vector<std::vector<Seen>> seen;
    std::vector<int> counters;
    unsigned strayAttach = 99, finalDetach = 99;
    int strayState = -1, finalState = -1;
    Script() = [&](unsigned channel) {
        if (channel != 2) return 0;
        T_DUNVEX_PARA para = {1, 1, 11};
        TV_SetDunvexParam(&para);
        EXPECT_TRUE(dunvex::LockReenumeration(2));
        // A producer on the holder's own port while the holder is not waiting: closed.
        std::wstring stray = PlugBulk(L"stray", 0, false, 2);
        strayAttach = TV_AttachUSB(stray.data(), USB_TYPE_BULK0);
        strayState = GetChannelState(2);
        std::wstring path = dunvex::ChannelPath(2);
        E_USB_TYPE type = USB_TYPE_DISK;
        wchar_t letter = L'P';
        for (const Departure& departure : departures) {
            T_USB_DUNVEX leave = Command(departure.cmd);
            dunvex::CommitOnChannel(2, leave);
            EXPECT_EQ(TV_DetachUSB(path.data(), type), 0u);  // expected back: waiting
            std::vector<Seen> results;
            for (const Arrival& arrival : departure.arrivals) {
                std::wstring arriving;
                if (arrival.kind == Disk) {
                    arriving = PlugDisk(letter++, arrival.port);
                } else {
                    arriving = PlugBulk(L"board" + std::to_wstring(results.size()) + std::to_wstring(departure.cmd), 0,
                                        false, arrival.port);
                }
                const E_USB_TYPE arrivingType = arrival.kind == Disk ? USB_TYPE_DISK : USB_TYPE_BULK0;
                Seen result{TV_AttachUSB(arriving.data(), arrivingType), dunvex::WaitReattach(2), GetChannelState(2)};
                results.push_back(result);
                if (result.taken) path = arriving, type = arrivingType;
            }
            seen.push_back(results);
            counters.push_back(dunvex::GetReattachCounter(2));
        }
        T_USB_DUNVEX run = Command(CMD_RUN);
        dunvex::CommitOnChannel(2, run);
        finalDetach = TV_DetachUSB(path.data(), type);
        finalState = GetChannelState(2);
        dunvex::UnlockReenumeration();
        return 1;
    };
    dunvex::testing::Hooks().reattach_wait_ms = 50;  // the refused arrivals leave the wait to time out
    RunBurn(Script());
    EXPECT_EQ(strayAttach, 0u);
    EXPECT_EQ(strayState, dunvex::STATE_RUNNING);
    ASSERT_EQ(seen.size(), std::size(departures));
    for (size_t d = 0; d < seen.size(); ++d) {
        ASSERT_EQ(seen[d].size(), departures[d].arrivals.size());
        for (size_t a = 0; a < seen[d].size(); ++a) {
            const Arrival& arrival = departures[d].arrivals[a];
            SCOPED_TRACE(arrival.what);
            EXPECT_EQ(seen[d][a].returned, arrival.returned);
            EXPECT_EQ(seen[d][a].taken, arrival.taken);
            EXPECT_EQ(seen[d][a].state, arrival.taken ? dunvex::STATE_RUNNING : dunvex::STATE_WAITING);
        }
        EXPECT_EQ(counters[d], departures[d].counter);
    }
    EXPECT_EQ(finalDetach, 2u);  // counter 0 and not switching: a removal
    EXPECT_EQ(finalState, dunvex::STATE_IDLE);
    EXPECT_EQ(dunvex::ReenumerationHolder(), 2u);
    // The board bound by its port while channel 2 waited: channel 3 holds it, ready.
    EXPECT_EQ(GetChannelState(3), dunvex::STATE_READY);
    EXPECT_EQ(dunvex::ChannelLocation(3), L"\\\\.\\HCD0\\Port4");
}

// A producer start in attach mode 1 counts its comeback only when it came on the channel's own port. Here
// the shared attach mode is switched to 2 while the channel waits (as another channel's RAM set-up does),
// and a board on another port answers the channel's number: it is handed over, yet the start fails.
TEST_F(ChannelTest, AProducerStartWhoseComebackIsNotFromItsPortFails) {
    std::wstring e = PlugDisk(L'E', 1);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring producer = std::wstring(folder) + L"channels_test_producer.bin";
    HANDLE file = CreateFileW(producer.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "producer", 8, &written, nullptr);  // short: nothing to verify
    CloseHandle(file);

    std::wstring stranger;
    fake::Device board{uint32_t(L'E')};
    board.on_command = [&](const T_USB_DUNVEX& record) {
        if (record.cmd != CMD_RUN) return;
        // The board leaves; while channel 1 waits, the mode becomes 2 and a board on port 5 says "1".
        TV_DetachUSB(e.data(), USB_TYPE_DISK);
        dunvex::SetAttachMode(dunvex::ATTACH_BY_CHANNEL_ID);
        stranger = PlugBulk(L"stranger", 1, false, 5);
        TV_AttachUSB(stranger.data(), USB_TYPE_BULK0);
    };
    FakeUsb::Get().Plug(e, board);
    unsigned started = 99;
    bool handedOver = false;
    RunBurn([&](unsigned) {
        T_DUNVEX_PARA para = {1, 2, 15};  // attach mode 1, RTOS: no producer semaphore
        TV_SetDunvexParam(&para);
        started = TV_DownloadProducer(1, const_cast<wchar_t*>(producer.c_str()), 0x80000000);
        handedOver = dunvex::ChannelPath(1) == stranger;
        return 0;
    });
    DeleteFileW(producer.c_str());
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(started, 0u);
}

TEST_F(ChannelTest, AttachModeTwoHandsTheDeviceToTheChannelItNames) {
    std::wstring e = PlugDisk(L'E', 1), f = PlugDisk(L'F', 2);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    ASSERT_EQ(TV_AttachUSB(f.data(), USB_TYPE_DISK), 2u);
    struct Case {
        const wchar_t* name;
        uint32_t answer;
        bool fails;
        bool taken;
    };
    const Case cases[] = {
        {L"wrong", 1, false, false},     // channel 1 is not waiting
        {L"far", 33, false, false},      // no such channel
        {L"zero", 0, false, false},
        {L"silent", 2, true, false},     // 0x64 fails
        {L"right", 2, false, true},
    };
    std::vector<std::pair<bool, int>> seen;
    Script() = [&](unsigned channel) {
        if (channel != 2) return 0;
        T_DUNVEX_PARA para = {1, 2, 13};
        TV_SetDunvexParam(&para);
        std::wstring path = dunvex::ChannelPath(2);
        T_USB_DUNVEX run = Command(CMD_RUN);
        dunvex::CommitOnChannel(2, run);
        EXPECT_EQ(TV_DetachUSB(path.data(), USB_TYPE_DISK), 0u);
        for (const Case& c : cases) {
            std::wstring bulk = PlugBulk(c.name, c.answer, c.fails);
            EXPECT_EQ(TV_AttachUSB(bulk.data(), USB_TYPE_BULK3), 0u);
            seen.emplace_back(HasDevice(2), GetChannelState(2));
        }
        EXPECT_EQ(TV_WaitUSBAttach(2), 1u);
        return 1;
    };
    RunBurn(Script());
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, cases[i].taken) << i;
        EXPECT_EQ(seen[i].second, cases[i].taken ? dunvex::STATE_RUNNING : dunvex::STATE_WAITING) << i;
    }
    EXPECT_TRUE(WaitUntil([] { return FakeUsb::Get().OpenHandles() == 0; }));  // both burns closed theirs
}

TEST_F(ChannelTest, RemovalRules) {
    struct Case {
        unsigned chip;  // 0: attach mode 0
        int state;
        int counter;
        bool parked;    // state 4 and 0 returned
    };
    const Case cases[] = {
        {0, dunvex::STATE_RUNNING, 1, false},   // mode 0: removal during a burn idles the channel
        {11, dunvex::STATE_RUNNING, 1, true},   // re-attach expected (counter)
        {13, dunvex::STATE_SWITCHING, 0, true}, // re-attach expected (switching)
        {11, dunvex::STATE_RUNNING, 0, false},  // nothing expected
    };
    for (const Case& c : cases) {
        std::wstring e = PlugDisk(L'E', 1);
        ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
        unsigned detached = 99;
        int state = -1;
        RunBurn([&](unsigned) {
            if (c.chip != 0) {
                T_DUNVEX_PARA para = {0, 1, c.chip};
                TV_SetDunvexParam(&para);
            }
            dunvex::SetChannelState(1, c.state);
            dunvex::SetReattachCounter(1, c.counter);
            // Upper case after the first character matches the stored path.
            detached = TV_DetachUSB(const_cast<wchar_t*>(L"E:"), USB_TYPE_DISK);
            state = GetChannelState(1);
            return 1;
        });
        EXPECT_EQ(detached, c.parked ? 0u : 1u) << c.chip << " " << c.state << " " << c.counter;
        EXPECT_EQ(state, c.parked ? dunvex::STATE_WAITING : dunvex::STATE_IDLE);
        EXPECT_TRUE(WaitUntil([] { return GetChannelState(1) == dunvex::STATE_IDLE; }));
    }
}

TEST_F(ChannelTest, AReadyChannelRemovedDuringAnotherBurnGoesIdle) {
    std::wstring e = PlugDisk(L'E', 1), f = PlugDisk(L'F', 2);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    unsigned bound = 99, detached = 99;
    int state = -1;
    RunBurn([&](unsigned) {
        // Channel 2 is bound (ready, counter 1) but not started; its device is pulled in attach mode 1.
        bound = TV_AttachUSB(f.data(), USB_TYPE_DISK);
        T_DUNVEX_PARA para = {0, 1, 11};
        TV_SetDunvexParam(&para);
        detached = TV_DetachUSB(f.data(), USB_TYPE_DISK);
        state = GetChannelState(2);
        return 1;
    });
    EXPECT_EQ(bound, 2u);
    EXPECT_EQ(detached, 2u);
    EXPECT_EQ(state, dunvex::STATE_IDLE);
    // After the run the attach mode is 0 again and new disks bind.
    EXPECT_TRUE(WaitUntil([] { return dunvex::CurrentAttachMode() == dunvex::ATTACH_BY_PORT; }));
    std::wstring g = PlugDisk(L'G', 3);
    EXPECT_EQ(TV_AttachUSB(g.data(), USB_TYPE_DISK), 3u);
}

TEST_F(ChannelTest, ALateArrivalDoesNotEndTheNextWait) {
    std::wstring e = PlugDisk(L'E', 1);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    unsigned firstWait = 99, lateAttach = 99;
    RunBurn([&](unsigned) {
        T_DUNVEX_PARA para = {0, 1, 13};  // attach mode 2
        TV_SetDunvexParam(&para);
        T_USB_DUNVEX run = Command(CMD_RUN);
        dunvex::CommitOnChannel(1, run);
        TV_DetachUSB(e.data(), USB_TYPE_DISK);
        firstWait = TV_WaitUSBAttach(1);  // nobody comes in time
        // The device comes back after the wait, while the channel still waits in state 4.
        std::wstring late = PlugBulk(L"late", 1);
        lateAttach = TV_AttachUSB(late.data(), USB_TYPE_BULK3);
        return 0;
    });
    EXPECT_EQ(firstWait, 0u);
    EXPECT_EQ(lateAttach, 0u);

    std::wstring f = PlugDisk(L'F', 1);
    ASSERT_EQ(TV_AttachUSB(f.data(), USB_TYPE_DISK), 1u);
    unsigned secondWait = 99;
    RunBurn([&](unsigned) {
        T_DUNVEX_PARA para = {0, 1, 13};
        TV_SetDunvexParam(&para);
        T_USB_DUNVEX run = Command(CMD_RUN);
        dunvex::CommitOnChannel(1, run);
        TV_DetachUSB(f.data(), USB_TYPE_DISK);
        secondWait = TV_WaitUSBAttach(1);  // the device stays away this time
        return 0;
    });
    EXPECT_EQ(secondWait, 0u);
}

TEST_F(ChannelTest, ReattachWaitRefusesChannelsOutOfRangeAndTimesOut) {
    std::wstring e = PlugDisk(L'E', 1);
    ASSERT_EQ(TV_AttachUSB(e.data(), USB_TYPE_DISK), 1u);
    EXPECT_EQ(TV_WaitUSBAttach(0), 0u);
    EXPECT_EQ(TV_WaitUSBAttach(kChannels + 1), 0u);
    EXPECT_EQ(TV_WaitUSBAttach(1), 0u);  // nobody comes within the (shortened) wait
}

TEST_F(ChannelTest, ReenumerationMutex) {
    ASSERT_TRUE(dunvex::LockReenumeration(3));
    EXPECT_EQ(dunvex::ReenumerationHolder(), 3u);
    // Another channel cannot obtain it within the wait.
    std::thread([] { EXPECT_FALSE(dunvex::LockReenumeration(4)); }).join();
    EXPECT_EQ(dunvex::ReenumerationHolder(), 3u);
    dunvex::UnlockReenumeration();
    // A holder that ended without giving it back: the next wait fails and frees it, the one after obtains it.
    std::thread([] { EXPECT_TRUE(dunvex::LockReenumeration(5)); }).join();
    EXPECT_FALSE(dunvex::LockReenumeration(6));
    EXPECT_TRUE(dunvex::LockReenumeration(6));
    dunvex::UnlockReenumeration();
}

TEST_F(ChannelTest, RunParameters) {
    const std::pair<unsigned, dunvex::AttachMode> chips[] = {
        {5, dunvex::ATTACH_BY_CHANNEL_ID},  {10, dunvex::ATTACH_BY_CHANNEL_ID}, {12, dunvex::ATTACH_BY_CHANNEL_ID},
        {13, dunvex::ATTACH_BY_CHANNEL_ID}, {14, dunvex::ATTACH_BY_CHANNEL_ID}, {0, dunvex::ATTACH_TO_MUTEX_HOLDER},
        {8, dunvex::ATTACH_TO_MUTEX_HOLDER}, {11, dunvex::ATTACH_TO_MUTEX_HOLDER},
        {15, dunvex::ATTACH_TO_MUTEX_HOLDER},
    };
    dunvex::testing::Hooks().reattach_wait_ms = 0;
    for (auto [chip, mode] : chips) {
        T_DUNVEX_PARA para = {0, 2, chip};
        EXPECT_EQ(TV_SetDunvexParam(&para), 1u);
        EXPECT_EQ(dunvex::CurrentAttachMode(), mode) << chip;
        EXPECT_EQ(dunvex::ChipType(), chip);
        EXPECT_EQ(dunvex::PlatformKind(), 2u);
    }
    EXPECT_EQ(TV_SetDunvexParam(nullptr), 0u);
    EXPECT_EQ(dunvex::ReattachWaitMilliseconds(), 30000u);  // 0 kept the wait at its value at load
    T_DUNVEX_PARA para = {7, 1, 11};
    TV_SetDunvexParam(&para);
    EXPECT_EQ(dunvex::ReattachWaitMilliseconds(), 7000u);
    TV_SetEventParam(0);
    EXPECT_EQ(dunvex::ReattachWaitMilliseconds(), 7000u);
    TV_SetEventParam(12);
    EXPECT_EQ(dunvex::ReattachWaitMilliseconds(), 12000u);
}

TEST_F(ChannelTest, HostMovedBytesAddToTheChannelsProgress) {
    {
        std::lock_guard<std::mutex> lock(Progress().lock);
        Progress().reports.clear();
    }
    EXPECT_EQ(TV_DownloadImg_length(0, 10), 0u);
    EXPECT_EQ(TV_DownloadImg_length(kChannels + 1, 10), 0u);
    EXPECT_EQ(TV_DownloadImg_length(2, 4096), 1u);
    EXPECT_EQ(TV_DownloadImg_length(2, 100), 1u);
    EXPECT_EQ(TV_DownloadImg_length(3, 7), 1u);
    std::lock_guard<std::mutex> lock(Progress().lock);
    EXPECT_EQ(Progress().reports,
              (std::vector<std::pair<unsigned, unsigned>>{{2, 4096}, {2, 4196}, {3, 7}}));
}
