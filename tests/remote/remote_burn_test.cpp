// The PC burns an emulated device's own medium through dunvex and the remote medium adapter: a NAND
// chip low-formatted with a factory-bad block and an erase failure among its first blocks, FAT16 and
// FAT32 volumes made on its partitions and filled with a tree, the chip read back by the independent
// FTL reader and mounted again in a fresh process; an SD card low-formatted and filled the same way;
// a device pulled out in the middle of a write, then plugged in again and formatted afresh.
//
// With HALVANE_REMOTE_OUT set (a Windows path), the burns leave their media and the expected trees in
// that folder for remote_tools.sh, which checks them with fsck.fat, mtools and sfdisk.
#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ftl_image_reader.h"
#include "media_layout.h"
#include "remote_host.h"
#include "storage/mount/fs_mount.h"
#include "xbfs.h"

namespace remote_test {
namespace {

using RemoteBurn = RemoteHost;

constexpr uint32_t kFirstFsBlock = 16;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 1u << 20) {
        const DWORD n = (DWORD)std::min<size_t>(1u << 20, bytes.size() - at);
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + at, n, &written, nullptr) && written == n;
    }
    CloseHandle(file);
    return ok;
}

// Every partition of the chip's mount table, extracted by the independent reader.
struct Extracted {
    char Letter;
    std::vector<uint8_t> Bytes;
};
::testing::AssertionResult ReadBack(const emu::NandMedium& nand, std::vector<Extracted>* out)
{
    std::vector<ftl_reader::FtlMediumLayout> media;
    std::string error;
    if (!ftl_reader::ReadMountTable(nand, kFirstFsBlock, &media, &error))
        return ::testing::AssertionFailure() << "no mount table: " << error;
    if (media.size() != 1 || media[0].partitions.size() != 2)
        return ::testing::AssertionFailure() << media.size() << " translation zones";
    ftl_reader::FtlImageReader reader(nand);
    if (!reader.Open(media[0])) return ::testing::AssertionFailure() << "reader: " << reader.error();
    for (const ftl_reader::FtlPartition& p : media[0].partitions) {
        Extracted e{(char)('A' + p.driver_id), {}};
        if (!reader.ReadPartition(p, &e.Bytes)) return ::testing::AssertionFailure() << "partition " << e.Letter;
        out->push_back(std::move(e));
    }
    return ::testing::AssertionSuccess();
}

bool FatNamed(const std::vector<uint8_t>& volume, const char* name, size_t at)
{
    return volume.size() >= 512 && volume[510] == 0x55 && volume[511] == 0xAA &&
           std::memcmp(volume.data() + at, name, 8) == 0;
}

TEST_F(RemoteBurn, NandLowFormatVolumesAndTree)
{
    Plug();
    emu::NandMedium& nand = *device().nand();
    nand.SetFactoryBad(kFirstFsBlock + 1);
    emu::NandFault erase;
    erase.kind = emu::NandFaultKind::EraseFail;
    erase.block = kFirstFsBlock + 2;
    nand.AddFault(erase);

    bool prepared = false, formatted = false, volumes = false, written = false, intact = false;
    uint32_t unmounted = 0, drives = 0;
    T_DRIVER_INFO rows[2] = {};
    NandBurn b;
    Burn([&](unsigned ch) {
        prepared = PrepareNand(ch, &b);
        formatted = prepared && LowFormatNand(&b);
        if (!formatted) return;
        CXBFS().GetDiskInfo(b.First, 2, &drives, rows, 0);
        volumes = FormatVolume(b.First, 1) && FormatVolume((DriverID)(b.First + 1), 2);
        written = volumes && WriteTree((char)('A' + b.First)) && WriteTree((char)('A' + b.First + 1));
        intact = written && TreeIntact((char)('A' + b.First)) && TreeIntact((char)('A' + b.First + 1));
        UnmountVolume(b.First);
        UnmountVolume((DriverID)(b.First + 1));
        unmounted = Burn_UnMount_Medium(ch, b.First, nullptr);
    });
    ASSERT_TRUE(prepared);
    EXPECT_EQ(b.FirstBlock, kFirstFsBlock);
    ASSERT_TRUE(formatted);
    // The drive list the image jobs are made from: letters of the DriverIDs, sizes in pages.
    ASSERT_EQ(drives, 2u);
    EXPECT_EQ(rows[0].DiskName, 'A' + b.First);
    EXPECT_EQ(rows[0].Size, 16u * 512);
    EXPECT_EQ(rows[1].Size, 40u * 512);
    EXPECT_TRUE(volumes);
    EXPECT_TRUE(written);
    EXPECT_TRUE(intact);
    EXPECT_EQ(unmounted, 1u);
    T_DRIVER_REC rec{};
    EXPECT_FALSE(FS_GetFirstDriver(&rec));
    // The failed erase was marked bad on the device; nothing was programmed out of order.
    EXPECT_TRUE(nand.IsBad(kFirstFsBlock + 2));
    EXPECT_TRUE(nand.violations().empty());
    nand.ClearFaults();

    // Saved to an image file and read by the independent reader from the file.
    const std::wstring out = OutFolder();
    std::string folder = Narrow(out);
    if (folder.empty()) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = Narrow(temp) + "halvane_remote_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    ASSERT_TRUE(device().SaveMedia(folder));
    const std::string image = folder + "\\nand.img";
    emu::NandGeometry g;
    ASSERT_TRUE(emu::NandMedium::ImageGeometry(image, &g));
    emu::NandMedium loaded(g);
    ASSERT_TRUE(loaded.Load(image));
    std::vector<Extracted> parts;
    ASSERT_TRUE(ReadBack(loaded, &parts));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].Letter, 'C');
    EXPECT_TRUE(FatNamed(parts[0].Bytes, "FAT16   ", 54));
    EXPECT_EQ(parts[1].Letter, 'D');
    EXPECT_TRUE(FatNamed(parts[1].Bytes, "FAT32   ", 82));
    if (out.empty()) {
        DeleteFileA(image.c_str());
        DeleteFileA((image + ".meta").c_str());
        DeleteFileA((folder + "\\sd.img").c_str());
        DeleteFileA((folder + "\\spinor.img").c_str());
        RemoveDirectoryA(folder.c_str());
        return;
    }
    for (const Extracted& e : parts) {
        EXPECT_TRUE(WriteWholeFile(out + L"\\part_" + wchar_t(e.Letter) + L".img", e.Bytes));
        EXPECT_TRUE(SaveTree(out + L"\\expected", e.Letter));
    }
}

// Run by remote_tools.sh after the burn above: the saved chip in a new device of a new process.
TEST_F(RemoteBurn, NandSecondMountInAFreshProcess)
{
    const std::wstring out = OutFolder();
    if (out.empty()) GTEST_SKIP() << "HALVANE_REMOTE_OUT not set";
    emu::DeviceConfig config = Device();
    Plug(config);
    ASSERT_TRUE(device().LoadMedia(Narrow(out)));

    bool prepared = false, found = false, mounted = false, intact = false;
    uint32_t count = 0;
    Burn([&](unsigned ch) {
        NandBurn b;
        prepared = PrepareNand(ch, &b);
        if (!prepared) return;
        const DriverID first = FS_MountNandFlash(&b.Nand, b.FirstBlock, nullptr, &count);
        found = first != DRIVER_ID_NONE;
        if (!found) return;
        mounted = MountVolume(first) && MountVolume((DriverID)(first + 1));
        intact = mounted && TreeIntact((char)('A' + first)) && TreeIntact((char)('A' + first + 1));
        UnmountVolume(first);
        UnmountVolume((DriverID)(first + 1));
        CXBFS().UnMountNand(first);
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(found);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(mounted);
    EXPECT_TRUE(intact);
}

TEST_F(RemoteBurn, SdLowFormatVolumeAndTree)
{
    s_chipMode = 2;
    Plug();
    bool prepared = false, formatted = false, volume = false, written = false;
    uint32_t unmounted = 0, value = 0;
    T_SD_MEDIUM_INFO info{};
    DriverID first = DRIVER_ID_NONE;
    Burn([&](unsigned ch) {
        if (TV_SetMode(ch, T_MODE_CONTROL{2, 1}) != 1) return;
        if (TV_GetMediumStruct(ch, &info, sizeof info, &value) != 1) return;
        T_MEDIUM* sd = Burn_Malloc_Medium(ch, info.BytesPerSector, info.SectorCount, 1);
        prepared = sd != nullptr;
        if (!prepared) return;
        T_PARTION_INFO row{};
        row.Disk_Name = 'C';
        row.Size = 40;
        row.FSType = 2;
        uint8_t id = DRIVER_ID_NONE;
        uint32_t count = 0;
        formatted = CXBFS().LowFormat(&row, 1, 24, value, 2, sd, &id, &count) == 1 && count == 1;
        first = id;
        volume = formatted && FS_FormatDriver(first, 2);
        written = volume && WriteTree((char)('A' + first)) && TreeIntact((char)('A' + first));
        unmounted = Burn_UnMount_Medium(ch, first, sd);
    });
    ASSERT_TRUE(prepared);
    EXPECT_EQ(info.BytesPerSector, 512u);
    ASSERT_TRUE(formatted);
    EXPECT_TRUE(volume);
    EXPECT_TRUE(written);
    EXPECT_EQ(unmounted, 1u);

    // What the card holds, decoded apart from the writer: one bootable partition in the MBR from the
    // device's first file-system sector, a FAT32 volume in it.
    emu::SdMedium& card = *device().sd();
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(card.Read(0, 1, sector.data()));
    ASSERT_TRUE(layout::MbrSigned(sector.data()));
    const layout::MbrEntry e = layout::ReadMbrEntry(sector.data(), 0);
    EXPECT_EQ(e.Boot, 0x80);
    EXPECT_EQ(e.Lba, value);
    EXPECT_EQ(e.Count, 40u * 2048);
    std::vector<uint8_t> boot(512);
    ASSERT_TRUE(card.Read(e.Lba, 1, boot.data()));
    EXPECT_TRUE(FatNamed(boot, "FAT32   ", 82));

    const std::wstring out = OutFolder();
    if (out.empty()) return;
    CreateDirectoryW((out + L"\\sd").c_str(), nullptr);
    ASSERT_TRUE(device().SaveMedia(Narrow(out) + "\\sd"));
    EXPECT_TRUE(SaveTree(out + L"\\expected-sd", 'C'));
}

TEST_F(RemoteBurn, DevicePulledOutInTheMiddleOfAWrite)
{
    Plug();
    bool formatted = false, written = true;
    Burn([&](unsigned ch) {
        NandBurn b;
        formatted = PrepareNand(ch, &b) && LowFormatNand(&b) && FormatVolume(b.First, 1);
        if (!formatted) return;
        // The 40th page write from now never completes: the device leaves the bus in its data phase.
        emu::FaultRule pull;
        pull.code = 0x78;
        pull.p1 = 1;
        pull.kind = emu::FaultKind::Unplug;
        pull.skip = 40;
        device().AddFault(pull);
        written = WriteTree((char)('A' + b.First));
        UnmountVolume(b.First);
        Burn_UnMount_Medium(ch, b.First, nullptr);
        fNand_Free_BlockBuf(ch);
    });
    ASSERT_TRUE(formatted);
    EXPECT_FALSE(written);
    EXPECT_FALSE(Present());
    T_DRIVER_REC rec{};
    EXPECT_FALSE(FS_GetFirstDriver(&rec));

    // Plugged in again: a new low format and a new tree succeed.
    device().ClearFaults();
    Replug();
    bool again = false, intact = false;
    Burn([&](unsigned ch) {
        NandBurn b;
        again = PrepareNand(ch, &b) && LowFormatNand(&b) && FormatVolume(b.First, 1) &&
                WriteTree((char)('A' + b.First));
        intact = again && TreeIntact((char)('A' + b.First));
        UnmountVolume(b.First);
        Burn_UnMount_Medium(ch, b.First, nullptr);
    });
    EXPECT_TRUE(again);
    EXPECT_TRUE(intact);
    EXPECT_FALSE(FS_GetFirstDriver(&rec));
    EXPECT_TRUE(device().nand()->violations().empty());
}

}  // namespace
}  // namespace remote_test
