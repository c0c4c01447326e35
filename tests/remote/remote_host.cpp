/*
 * Gives the remote burn tests a plugged device, a way to run code inside the burn callback, and
 * the steps such a burn is built from. Burn hands the test's function to OnBurn through
 * lock-guarded globals and sleeps until the end is signalled. Within a NAND burn, PrepareNand
 * fills the NandBurn that LowFormatNand needs, volumes are then formatted or mounted, and
 * WriteTree and TreeIntact work on a mounted volume. Expected file contents are computed again
 * from the file size, so writer, checker and exporter agree without stored data.
 */
#include "remote_host.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fwl.h"
#include "storage/fs/driver.h"
#include "storage/fs/file.h"
#include "storage/fs/global.h"
#include "storage/mount/fs_mount.h"
#include "xbfs.h"

namespace remote_test {

// Paths use forward slashes, and the writers derive the parent folders from them. Contents depend
// on the size alone, so each size must stay unique if swapped files are to be noticed.
const TreeFile kTree[] = {
    {"README.TXT", 37},
    {"EMPTY.TXT", 0},
    {"DIR1/DATA.BIN", 100000},
    {"DIR1/ODD.BIN", 6149},
    {"DIR1/SUB/DEEP.BIN", 4097},
    {"DIR1/SUB/BIG.BIN", 700001},
    {"A long folder name/a file name longer than eight.text", 3000},
};
const size_t kTreeFiles = sizeof kTree / sizeof kTree[0];

namespace {

constexpr uint32_t kWait = 30000;   // real ms: reached only when something is broken
constexpr unsigned kChannels = 4;

std::mutex g_lock;  // guards everything below
std::condition_variable g_changed;
std::function<void(unsigned)> g_burn;
bool g_burnEnded = false;

int OnBurn(unsigned int channel)
{
    std::function<void(unsigned)> burn;
    {
        // Only the copy is made under the lock. Held through the burn, it would keep Burn from
        // timing out, because wait_for must retake the mutex before it returns.
        std::lock_guard<std::mutex> lock(g_lock);
        burn = g_burn;
    }
    // The 2 and the 14 are also what PlatformRtos and WorkChipType return, so a change here has to
    // be made there too.
    T_DUNVEX_PARA para{30, 2, 14};
    TV_SetDunvexParam(&para);
    if (burn) burn(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_burnEnded = true;
    g_changed.notify_all();
    return 1;
}

void OnProgress(unsigned int, unsigned int) {}

uint32_t PlatformRtos() { return 2; }
// Reads the variable at each call, so a test can choose a mode after SetUp has reset it to 0, as
// the SD test does with 2.
uint32_t ChipMode() { return RemoteHost::s_chipMode; }
uint32_t WorkChipType(uint32_t) { return 14; }
const T_REMOTE_BURN_STATE kBurnState = {PlatformRtos, ChipMode, WorkChipType};

std::u16string OnDrive(char letter, const std::string& path)
{
    std::u16string r;
    r.push_back((char16_t)letter);
    r += u":/";
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
    // different UTF-16 unit.
    for (unsigned char c : path) r.push_back(c);
    return r;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

uint32_t RemoteHost::s_chipMode = 0;

std::vector<uint8_t> Contents(const TreeFile& file)
{
    std::vector<uint8_t> v(file.Size);
    uint32_t x = file.Size * 2654435761u + 7;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of this generator repeat quickly; the lowest
        // one merely alternates.
        b = (uint8_t)(x >> 16);
    }
    return v;
}

bool WriteTree(char letter)
{
    for (size_t i = 0; i < kTreeFiles; ++i) {
        const std::string path = kTree[i].Path;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && !File_Mkdirs(OnDrive(letter, path.substr(0, slash)).c_str())) return false;
        T_FILE* f = File_Open(nullptr, OnDrive(letter, path).c_str(), FILE_MODE_CREATE);
        if (!f) return false;
        const std::vector<uint8_t> data = Contents(kTree[i]);
        bool ok = true;
        // Writes in pieces of at most 8192 bytes: 100000 bytes take twelve full pieces and one of
        // 1696. An empty file skips the loop and is only created.
        for (size_t at = 0; ok && at < data.size(); at += 8192) {
            const uint32_t n = (uint32_t)std::min<size_t>(8192, data.size() - at);
            ok = File_Write(f, data.data() + at, n) == n;
        }
        // Closed before the result is checked, so a failed write does not leave the file open.
        File_Close(f);
        if (!ok) return false;
    }
    return true;
}

::testing::AssertionResult TreeIntact(char letter)
{
    for (size_t i = 0; i < kTreeFiles; ++i) {
        T_FILE* f = File_Open(nullptr, OnDrive(letter, kTree[i].Path).c_str(), FILE_MODE_READ);
        if (!f) return ::testing::AssertionFailure() << letter << ": " << kTree[i].Path << " does not open";
        uint32_t high = 0;
        std::vector<uint8_t> back(File_GetLength(f, &high));
        // An empty file is not read at all; got is then 0 and matches the empty buffer.
        const uint32_t got = back.empty() ? 0 : File_Read(f, back.data(), (uint32_t)back.size());
        File_Close(f);
        if (got != back.size() || back != Contents(kTree[i]))
            return ::testing::AssertionFailure() << letter << ": " << kTree[i].Path << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Makes a new file system over the whole medium registered under id and mounts it there. In the
// tests type 1 yields FAT16 and type 2 FAT32. The volume stays mounted until UnmountVolume.
bool FormatVolume(DriverID id, uint32_t type)
{
    T_DRIVER_REC rec{};
    if (!FS_GetDriver(&rec, id)) return false;
    T_DRIVER* volume = Driver_Format1(rec.medium, 0, rec.medium->Capacity, 0, type);
    // A volume that cannot be mounted is destroyed here, since no one else would get hold of it. A
    // null volume skips this and returns false below.
    if (volume && !Global_MountDriver(volume, id)) {
        Driver_Destroy(volume);
        return false;
    }
    return volume != nullptr;
}

// Counterpart of FormatVolume for a medium that already holds a file system: it opens what is
// there and leaves the files in place.
bool MountVolume(DriverID id)
{
    T_DRIVER_REC rec{};
    if (!FS_GetDriver(&rec, id)) return false;
    T_DRIVER* volume = Driver_Initial(rec.medium, 0, nullptr);
    if (volume && !Global_MountDriver(volume, id)) {
        Driver_Destroy(volume);
        return false;
    }
    return volume != nullptr;
}

void UnmountVolume(DriverID id)
{
    // Does nothing when no volume is mounted under id, so a burn can call it after a step that
    // failed.
    if (T_DRIVER* volume = Driver_GetMounted(id)) Global_UnMountDriver(volume);
}

bool SaveTree(const std::wstring& folder, char letter)
{
    const std::wstring root = folder + L"\\" + wchar_t(letter);
    // Results are ignored because an existing folder also counts as a failure. A folder that is
    // really missing shows up when CreateFileW fails.
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(root.c_str(), nullptr);
    for (size_t i = 0; i < kTreeFiles; ++i) {
        const std::string rel = kTree[i].Path;
        // CreateDirectoryW makes one level at a time, so parents come first: DIR1/SUB/DEEP.BIN
        // creates DIR1, then DIR1/SUB.
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            CreateDirectoryW((root + L"\\" + Wide(rel.substr(0, slash))).c_str(), nullptr);
        std::wstring path = root + L"\\";
        for (char c : rel) path += c == '/' ? L'\\' : wchar_t(c);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        // The bytes come from Contents, not from the emulated volume, so the saved tree is
        // independent of what the burn wrote.
        const std::vector<uint8_t> data = Contents(kTree[i]);
        DWORD written = 0;
        const bool ok = data.empty() || (WriteFile(file, data.data(), (DWORD)data.size(), &written, nullptr) &&
                                         written == data.size());
        CloseHandle(file);
        if (!ok) return false;
    }
    return true;
}

std::wstring OutFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"HALVANE_REMOTE_OUT", buffer, MAX_PATH);
    // A value that does not fit makes the call return the size needed, so 300 characters give 301
    // and count as not set. An unset variable gives 0.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer) : std::wstring();
}

// ---- RemoteHost

emu::DeviceConfig RemoteHost::Device()
{
    emu::DeviceConfig config;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::Producer;
    config.platform = emu::PlatformKind::Rtos;
    config.nand->blocks_per_plane = 1024;
    // At 512 bytes a sector this is 64 MiB, which leaves room for the 81920 sectors of the SD
    // test's 40 MiB volume.
    config.sd_sectors = 131072;
    // The NAND test expects this number back in NandBurn.FirstBlock and looks for the mount table
    // from there.
    config.first_fs_block = 16;
    return config;
}

void RemoteHost::SetUp()
{
    static const bool initialised = TV_Init(kChannels, OnBurn, OnProgress) == 1;
    ASSERT_TRUE(initialised);
    static const uint32_t fsInit = Fwl_FsInit();
    ASSERT_EQ(fsInit, 0u);
    // Set again for every test because TearDown clears it, unlike the two initialisations above,
    // which run once per process.
    RemoteMedium_SetBurnState(&kBurnState);
    s_chipMode = 0;
    world.Reset();
    world.clock().SetScalePercent(1);
    hub_ = world.AddController(0, 4);
    notices_ = std::make_unique<emu::NoticeQueue>();
}

void RemoteHost::TearDown()
{
    // Channels count from 1. The block buffers are freed on all of them, without tracking which
    // one PrepareNand used.
    for (unsigned ch = 1; ch <= REMOTE_CHANNELS; ++ch) fNand_Free_BlockBuf(ch);
    if (id_ != 0) {
        if (world.Unplug(id_)) notices_->WaitFor(emu::NoticeKind::Removal, id_, kWait);
        Detach();
    }
    notices_.reset();
    world.Reset();
    RemoteMedium_SetBurnState(nullptr);
}

bool RemoteHost::Present()
{
    emu::DeviceInfo info;
    // Both an unknown device and one that has left the bus give false.
    return world.Describe(id_, info) && info.present;
}

void RemoteHost::Detach()
{
    // A zero letter means nothing is attached, so Replug and TearDown can both call this without
    // detaching twice.
    if (drive_ == 0) return;
    wchar_t path[] = L"?:";
    path[0] = drive_;
    TV_DetachUSB(path, USB_TYPE_DISK);
    drive_ = 0;
}

void RemoteHost::Plug(const emu::DeviceConfig& config)
{
    device_ = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    spec.serial = config.serial;
    id_ = world.AddDevice(device_, spec);
    ASSERT_TRUE(world.Plug(id_, hub_, 1));
    emu::Notice arrival;
    ASSERT_TRUE(notices_->WaitFor(emu::NoticeKind::Arrival, id_, kWait, &arrival));
    // Kept before the attach is tried, so Detach has a letter to work with even if no channel
    // takes the device.
    drive_ = arrival.drive_letter;
    wchar_t path[] = L"?:";
    path[0] = drive_;
    channel_ = TV_AttachUSB(path, USB_TYPE_DISK);
    ASSERT_NE(channel_, 0u) << "no channel took the device";
}

void RemoteHost::Replug()
{
    if (world.Unplug(id_)) notices_->WaitFor(emu::NoticeKind::Removal, id_, kWait);
    // The old binding is released before the device returns, because its drive letter may have
    // changed.
    Detach();
    ASSERT_TRUE(world.Plug(id_, hub_, 1));
    emu::Notice arrival;
    ASSERT_TRUE(notices_->WaitFor(emu::NoticeKind::Arrival, id_, kWait, &arrival));
    drive_ = arrival.drive_letter;
    wchar_t path[] = L"?:";
    path[0] = drive_;
    // The channel takes a device only once its worker went idle after the last burn; the program's
    // drive scan tries again every second, so does this.
    unsigned again = 0;
    // Only the sleeps are counted, which allows up to 30000 / 50 = 600 attempts.
    for (uint32_t waited = 0; again == 0 && waited < kWait; waited += 50) {
        again = TV_AttachUSB(path, USB_TYPE_DISK);
        if (again == 0) Sleep(50);
    }
    ASSERT_EQ(again, channel_) << "the device came back on another channel";
}

void RemoteHost::Burn(const std::function<void(unsigned)>& burn)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_burn = burn;
        // Cleared before TV_Start; the flag left by an earlier burn would otherwise end the wait
        // at once.
        g_burnEnded = false;
    }
    ASSERT_EQ(TV_Start(), 1u);
    std::unique_lock<std::mutex> lock(g_lock);
    // Allows 30000 * 20 ms, ten minutes, for a burn that formats and fills whole volumes.
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::milliseconds(kWait * 20), [] { return g_burnEnded; }))
        << "the burn did not end";
    g_burn = nullptr;
}

// ---- burn steps

bool PrepareNand(unsigned channel, NandBurn* burn)
{
    if (TV_SetMode(channel, T_MODE_CONTROL{0, 1}) != 1) return false;
    uint8_t wire[NANDFLASH_WIRE_SIZE] = {};
    if (TV_GetMediumStruct(channel, wire, sizeof wire, &burn->FirstBlock) != 1) return false;
    if (!RemoteNand_FromWire(wire, sizeof wire, &burn->Nand) || !fNand_Set_Callback(channel, &burn->Nand)) return false;
    const T_NANDFLASH& n = burn->Nand;
    // With 2 planes per chip, 1024 blocks per plane and 4 planes in all, this gives 2048 blocks
    // per chip and 2 chips.
    const uint32_t perChip = n.PlanePerChip * n.BlockPerPlane;
    const uint32_t chips = n.PlaneCnt / n.PlanePerChip;
    return fNand_Get_BadBlockBuf(channel, perChip, chips, T_MODE_CONTROL{0, 1}) == 1 &&
           fNand_Get_FreeBlockBuf(channel, 0, perChip, chips, burn->FirstBlock) == 1;
}

bool LowFormatNand(NandBurn* burn)
{
    T_PARTION_INFO rows[2] = {};
    rows[0].Disk_Name = 'C';
    // Sizes are in MiB; the NAND test finds this one as 16 * 512 = 8192 pages in the drive list.
    rows[0].Size = 16;
    rows[0].FSType = 1;
    rows[0].flags = 1;   // erase the translation zone while formatting
    rows[1].Disk_Name = 'D';
    rows[1].ZoneType = 1;
    rows[1].Size = 40;
    rows[1].FSType = 2;
    CXBFS xbfs;
    uint8_t first = DRIVER_ID_NONE;
    uint32_t count = 0;
    if (xbfs.LowFormat(rows, 2, 24, burn->FirstBlock, 0, &burn->Nand, &first, &count) != 1) return false;
    // Stored even if the count turns out wrong. The second volume has the next DriverID, and a
    // drive letter is 'A' plus the DriverID.
    burn->First = first;
    burn->Volumes = count;
    return count == 2;
}

}  // namespace remote_test
