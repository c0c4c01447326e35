/*
 * Runs each test's burn inside the callback registered with TV_Init while the test thread waits
 * for it. Burn passes the test's function and chip type through globals under one lock, calls
 * TV_Start and sleeps until OnBurn raises the ended flag. Plug has to come first, because it
 * supplies the device and the channel; TearDown then detaches the device and clears the emulated
 * world.
 */
#include "readback_fixture.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "test_files.h"

namespace readback_test {

namespace {

constexpr uint32_t kWait = 30000;  // real ms: reached only when something is broken
constexpr unsigned kChannels = 4;

std::mutex g_lock;  // guards everything below
std::condition_variable g_changed;
std::function<void(unsigned)> g_burn;
unsigned g_chipType = 0;
bool g_burnEnded = false;
uint32_t g_progress = 0;  // the channel's progress, which starts at 0 with every burn

void OnProgress(unsigned int, unsigned int total) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Each report replaces the one before, so after a burn this holds the last total reported, or
    // 0 if none came.
    g_progress = total;
}

int OnBurn(unsigned int channel) {
    std::function<void(unsigned)> burn;
    unsigned chip = 0;
    {
        // The state is copied out and the lock dropped before the burn runs. OnProgress takes the
        // same non-recursive mutex, so a report made on this thread during the burn would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        burn = g_burn;
        chip = g_chipType;
        g_progress = 0;
    }
    T_DUNVEX_PARA para{30, 1, chip};
    TV_SetDunvexParam(&para);
    if (burn) burn(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_burnEnded = true;
    g_changed.notify_all();
    return 1;
}

}  // namespace

void ReadbackHost::SetUp() {
    // The static makes TV_Init run once per process. Later tests reuse its result, so a failed
    // first call fails them too.
    static const bool initialised = TV_Init(kChannels, OnBurn, OnProgress) == 1;
    ASSERT_TRUE(initialised);
    world.Reset();
    world.clock().SetScalePercent(1);
    hub_ = world.AddController(0, 4);
    notices_ = std::make_unique<emu::NoticeQueue>();
    folder_ = test_files::TempFolder(L"readback_");
}

void ReadbackHost::TearDown() {
    if (id_ != 0) {
        emu::DeviceInfo info;
        world.Describe(id_, info);
        wchar_t path[] = L"?:";
        path[0] = info.drive_letter;
        // The notice is awaited only after a successful Unplug; waiting for one that never comes
        // would cost the full 30 seconds.
        if (world.Unplug(id_)) notices_->WaitFor(emu::NoticeKind::Removal, id_, kWait);
        TV_DetachUSB(path, USB_TYPE_DISK);
    }
    notices_.reset();
    world.Reset();
    test_files::RemoveTree(folder_);
}

emu::DeviceConfig ReadbackHost::NandDevice() {
    emu::DeviceConfig config;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::Producer;
    return config;
}

void ReadbackHost::Plug(emu::DeviceConfig config) {
    device_ = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    spec.serial = config.serial;
    // id_ is stored before the assertions below, so TearDown still cleans up if one of them leaves
    // this method early.
    id_ = world.AddDevice(device_, spec);
    ASSERT_TRUE(world.Plug(id_, hub_, 1));
    emu::Notice arrival;
    ASSERT_TRUE(notices_->WaitFor(emu::NoticeKind::Arrival, id_, kWait, &arrival));
    wchar_t path[] = L"?:";
    path[0] = arrival.drive_letter;
    channel_ = TV_AttachUSB(path, USB_TYPE_DISK);
    ASSERT_NE(channel_, 0u) << "no channel took the device";
}

void ReadbackHost::Burn(unsigned chip_type, const std::function<void(unsigned)>& burn) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_burn = burn;
        g_chipType = chip_type;
        g_burnEnded = false;
    }
    // Drops the exchanges recorded before this burn, such as those of attaching, so Trace starts
    // with the burn itself.
    device_->ClearTrace();
    ASSERT_EQ(TV_Start(), 1u);
    std::unique_lock<std::mutex> lock(g_lock);
    // Allows 30000 * 4 ms, two minutes. The predicate is tested before sleeping, so a burn that
    // ended already is not missed.
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::milliseconds(kWait * 4), [] { return g_burnEnded; }))
        << "the burn did not end";
    g_burn = nullptr;
}

uint32_t ReadbackHost::ProgressOfLastBurn() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_progress;
}

std::vector<emu::CommandTrace> ReadbackHost::Trace(int code) {
    std::vector<emu::CommandTrace> out;
    for (const emu::CommandTrace& t : device_->Trace())
        if (t.code == code) out.push_back(t);
    return out;
}

std::wstring ReadbackHost::WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    const std::wstring path = PathOf(name);
    EXPECT_TRUE(test_files::WriteBytes(path, bytes)) << "cannot write the test file";
    return path;
}

bool ReadbackHost::Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadbackHost::NotOpen(const std::wstring& path) {
    // Share mode 0 makes the open fail while another handle exists. OPEN_EXISTING also makes a
    // missing file return false.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

T_NAND_PHY_INFO NandDescription(uint16_t page_size, uint32_t flag) {
    T_NAND_PHY_INFO nand = {};
    nand.chip_id = 0xDA94D7AD;
    nand.page_size = page_size;
    nand.page_per_blk = 64;
    nand.blk_num = 2048;
    nand.group_blk_num = 2048;
    nand.plane_blk_num = 2048;
    nand.spare_size = 64;
    nand.col_cycle = 2;
    nand.row_cycle = 3;
    nand.flag = flag;
    // The letters wrap after z: index 25 is z, 26 is a again and 31 is f. No terminating zero is
    // written.
    for (int i = 0; i < 32; ++i) nand.des_str[i] = uint8_t('a' + i % 26);
    return nand;
}

T_MEDIUM_RW_SECTOR_INFO MediumRequest(uint32_t block, uint32_t page, void* data, void* spare, uint32_t spare_length) {
    T_MEDIUM_RW_SECTOR_INFO request = {};
    request.block = block;
    request.page = page;
    request.data_addr = MediumAddressOf(data);
    request.spare_addr = MediumAddressOf(spare);
    request.spare_length = spare_length;
    return request;
}

}  // namespace readback_test
