// HalvaneE2EJob.exe: prepares the burn job of one end-to-end flow, as a production engineer would hand
// it to the line: the job's source files, config.txt in the data folder and the job as an update package
// that the program imports as its built-in job at start.
//
//   HalvaneE2EJob.exe --data DIR --source DIR --package FILE --medium nand|spinand|sd|spinor
//                     --platform linux|rtos --chip N --devices N [--udisk 0|1] [--online 0|1] [--pc-images 0|1]
//
// --passwords 1: password.cfg with the line's own settings passwords.
// --pc-images: the job of the RTOS chips whose devices are low-formatted from the PC: two partitions
// (C: "SYSTEM" FAT16 with the docs tree, D: FAT32 with a.txt) on a 1024-block NAND.
//
// The sources: producer.bin, BOOT.bin, two bins (KERNEL, ROOT), a file and a folder tree for the
// device's disk (a.txt; docs\b.txt, docs\deep\c.bin). Exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "password_store.h"
#include "update_package.h"

namespace {

std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x2545F491u ^ (seed * 2654435761u);
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[i] = uint8_t(x >> 3);
    }
    return bytes;
}

bool Write(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

void Put(wchar_t* field, size_t room, const std::wstring& text) {
    std::memset(field, 0, room * sizeof(wchar_t));
    wcsncpy(field, text.c_str(), room - 1);
}

// The emulated devices' chips: a 2 KiB-page NAND of 256 blocks and a 4 MiB SPI NOR.
T_NAND_PHY_INFO NandRow(const char* name) {
    T_NAND_PHY_INFO row = {};
    row.chip_id = 0xDA94D7AD;
    row.page_size = 2048;
    row.page_per_blk = 64;
    row.blk_num = 256;
    row.group_blk_num = 256;
    row.plane_blk_num = 256;
    row.spare_size = 64;
    row.col_cycle = 2;
    row.row_cycle = 3;
    row.cmd_len = 0x95;
    row.data_len = 0x800;
    std::memcpy(row.des_str, name, 16);
    return row;
}

T_SFLASH_PHY_INFO SpiNorRow() {
    T_SFLASH_PHY_INFO row = {};
    row.chip_id = 0x001740EF;
    row.total_size = 4u << 20;
    row.page_size = 256;
    row.program_size = 256;
    row.erase_size = 4096;
    row.clock = 20000000;
    std::memcpy(row.des_str, "LINE SPI NOR    ", 16);
    return row;
}

T_DOWNLOAD_NAND_ROW Bin(const std::wstring& pc, const wchar_t* name, uint32_t address, float mb) {
    T_DOWNLOAD_NAND_ROW row = {};
    row.bCompare = 1;
    Put(row.pc_path, 260, pc);
    row.ld_addr = address;
    Put(row.file_name, 260, name);
    row.bin_len = mb;
    return row;
}

T_DOWNLOAD_UDISK_ROW Udisk(const std::wstring& pc, const wchar_t* device) {
    T_DOWNLOAD_UDISK_ROW row = {};
    Put(row.pc_path, 260, pc);
    Put(row.udisk_path, 260, device);
    return row;
}

struct Options {
    std::wstring data, source, package, medium = L"nand", platform = L"linux";
    unsigned chip = XB_FIR, devices = 1;
    bool udisk = false, online = false, pcImages = false, passwords = false;
};

bool Parse(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring key = argv[i], value = argv[i + 1];
        if (key == L"--data") o->data = value;
        else if (key == L"--source") o->source = value;
        else if (key == L"--package") o->package = value;
        else if (key == L"--medium") o->medium = value;
        else if (key == L"--platform") o->platform = value;
        else if (key == L"--chip") o->chip = unsigned(_wtoi(value.c_str()));
        else if (key == L"--devices") o->devices = unsigned(_wtoi(value.c_str()));
        else if (key == L"--udisk") o->udisk = value == L"1";
        else if (key == L"--online") o->online = value == L"1";
        else if (key == L"--pc-images") o->pcImages = value == L"1";
        else if (key == L"--passwords") o->passwords = value == L"1";
        else return false;
    }
    return !o->data.empty() && !o->source.empty() && !o->package.empty() && o->devices >= 1 && o->devices <= 8 &&
           (o->medium == L"nand" || o->medium == L"spinand" || o->medium == L"sd" || o->medium == L"spinor") &&
           (o->platform == L"linux" || o->platform == L"rtos");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        fwprintf(stderr, L"usage: HalvaneE2EJob --data DIR --source DIR --package FILE --medium M --platform P "
                         L"--chip N --devices N [--udisk 0|1] [--online 0|1] [--pc-images 0|1]\n");
        return 2;
    }
    const std::wstring src = o.source + L"\\";
    CreateDirectoryW(o.data.c_str(), nullptr);
    CreateDirectoryW(o.source.c_str(), nullptr);
    for (const wchar_t* folder : {L"docs", L"docs\\deep"}) CreateDirectoryW((src + folder).c_str(), nullptr);
    CDataFolder::SetDataFolderOverride(o.data);

    struct Source {
        const wchar_t* name;
        uint32_t size;
    };
    const Source sources[] = {{L"producer.bin", 32 * 1024}, {L"BOOT.bin", 8 * 1024},   {L"KERNEL.bin", 64 * 1024 + 17},
                              {L"ROOT.bin", 24 * 1024},     {L"a.txt", 3000},         {L"docs\\b.txt", 12000},
                              {L"docs\\deep\\c.bin", 70001}};
    uint32_t seed = 1;
    for (const Source& s : sources)
        if (!Write(src + s.name, Pattern(s.size, seed++))) {
            fwprintf(stderr, L"cannot write %ls under %ls\n", s.name, o.source.c_str());
            return 1;
        }

    const bool rtos = o.platform == L"rtos";
    CBurnConfig& c = g_burnConfig;
    c.SetDefaults();
    c.deviceChannel = o.devices;
    wcscpy(c.platformName, rtos ? L"RTOS" : L"LINUX");
    c.platformKind = rtos ? PLATFORM_RTOS : PLATFORM_LINUX;
    c.chipType = o.chip;
    c.chipMode = o.medium == L"sd" ? MEDIUM_SD : o.medium == L"spinor" ? MEDIUM_SPI_NOR
                 : o.medium == L"spinand" ? MEDIUM_SPI_NAND : MEDIUM_NAND;
    c.chipUsb2 = rtos ? 1 : c.chipUsb2;
    c.chipUpdate = 0;
    c.chipUdiskUpdate = o.udisk ? 1 : 0;
    c.onlineMakeImage = o.online ? 1 : 0;
    c.waitTime = 5;
    c.macAddrFlag = 1;
    c.serialAddrFlag = 1;
    c.usbVid = 0x1D6B;
    c.usbPid = 0x0301;
    Put(c.pathProducer, 261, src + L"producer.bin");
    Put(c.pathNandboot, 261, src + L"BOOT.bin");
    if (o.medium == L"spinand") {
        T_NAND_PHY_INFO row = NandRow("LINE SPI NAND   ");
        row.data_len = 40000000;  // SPI NAND rows carry the clock here
        c.spiNandChips = {row};
        c.nandChips = {};
    } else {
        c.nandChips = {NandRow("LINE NAND 2K    ")};
    }
    c.spiNorChips = {SpiNorRow()};
    if (c.FloatPartitionSizes()) {
        c.partitionSizes.resize(c.partitions.size());
        for (auto& size : c.partitionSizes) size.Size = 0.5f;
    }
    c.downloadToNand = {Bin(src + L"KERNEL.bin", L"KERNEL", rtos ? 0x08008000 : 0x30008000, 1.5f),
                        Bin(src + L"ROOT.bin", L"ROOT", rtos ? 0x08800000 : 0x30800000, 1.0f)};
    c.downloadToUdisk = {Udisk(src + L"a.txt", L"C:/a.txt"), Udisk(src + L"docs", L"C:/docs")};
    c.downloadToMtd = {};
    if (o.pcImages) {
        auto partition = [](char letter, uint32_t mb, uint32_t fs, uint8_t zoneType) {
            T_PARTION_INFO row = {};
            row.Disk_Name = uint8_t(letter);
            row.Size = mb;
            row.FSType = fs;
            row.ZoneType = zoneType;
            return row;
        };
        const bool sd = o.medium == L"sd";
        c.partitions = {partition('C', 16, 1, 0), partition('D', sd ? 24 : 40, 2, sd ? 0 : 1)};
        c.partitionSizes.assign(2, T_SPIFLASH_PARTION_INFO{});
        c.volumeLabels.assign(2, T_VOLUME_LABEL_ROW{});
        c.volumeLabels[0].Disk_Name = 'C';
        strcpy(c.volumeLabels[0].volume_lable, "SYSTEM");
        c.volumeLabels[1].Disk_Name = 'D';
        c.fsReserverBlock = 24;
        for (auto* chips : {&c.nandChips, &c.spiNandChips})
            for (T_NAND_PHY_INFO& row : *chips) row.blk_num = row.group_blk_num = row.plane_blk_num = 1024;
        c.downloadToUdisk = {Udisk(src + L"docs", L"C:\\docs"), Udisk(src + L"a.txt", L"d:\\a.txt")};
    }

    // The window checks the job's files when it is created, before it imports the package (which then
    // puts the same files into Update_Files): a first start finds them there already.
    const std::wstring update = o.data + L"\\Update_Files\\";
    for (const wchar_t* folder : {L"", L"docs", L"docs\\deep"})
        CreateDirectoryW((update + folder).c_str(), nullptr);
    for (const Source& s : sources)
        if (!CopyFileW((src + s.name).c_str(), (update + s.name).c_str(), FALSE)) {
            fwprintf(stderr, L"cannot copy %ls into the data folder\n", s.name);
            return 1;
        }
    // The NAND read-retry file that chip types 11 and 16 need beside a NAND job.
    if (!Write(o.data + L"\\nandretry.bin", Pattern(2048, 99))) return 1;
    if (!c.WriteConfigFile(L"config.txt")) {
        fwprintf(stderr, L"cannot write config.txt into %ls\n", o.data.c_str());
        return 1;
    }
    // The line's own settings passwords, as a password change leaves them in password.cfg.
    if (o.passwords) {
        CPasswordStore store(1000);
        if (!store.ChangePassword(0, L"line-producer", PasswordFilePath()) ||
            !store.ChangePassword(1, L"line-researcher", PasswordFilePath())) {
            fwprintf(stderr, L"cannot write password.cfg\n");
            return 1;
        }
    }
    CUpdate package;
    if (!package.ExportPackage(c, o.package.c_str(), "LINE")) {
        fwprintf(stderr, L"cannot write the package %ls\n", o.package.c_str());
        return 1;
    }
    wprintf(L"job: %u devices, %ls on %ls, chip %u, package %ls\n", o.devices, o.medium.c_str(), o.platform.c_str(),
            o.chip, o.package.c_str());
    return 0;
}
