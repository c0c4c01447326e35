#include "demo_job_writer.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "update_package.h"

namespace {

std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x9E3779B9u ^ (seed * 2654435761u);
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[i] = uint8_t(x);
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

T_NAND_PHY_INFO NandRow() {
    T_NAND_PHY_INFO row = {};
    row.chip_id = 0xDA94D7AD;  // the emulated NAND's id
    row.page_size = 2048;
    row.page_per_blk = 64;
    row.blk_num = 2048;
    row.group_blk_num = 2048;
    row.plane_blk_num = 2048;
    row.spare_size = 64;
    row.col_cycle = 2;
    row.row_cycle = 3;
    row.cmd_len = 0x95;
    row.data_len = 0x800;
    std::memcpy(row.des_str, "DEMO NAND 2K    ", 16);
    return row;
}

T_SFLASH_PHY_INFO SpiNorRow() {
    T_SFLASH_PHY_INFO row = {};
    row.chip_id = 0x001740EF;  // the emulated SPI NOR's id
    row.total_size = 4u << 20;
    row.page_size = 256;
    row.program_size = 256;
    row.erase_size = 4096;
    row.clock = 20000000;
    std::memcpy(row.des_str, "DEMO SPI NOR    ", 16);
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

}  // namespace

bool WriteDemoJob(const DemoJob& job, std::wstring* error) {
    const std::wstring &data = job.data, &source = job.source, &package = job.package, &medium = job.medium;
    const unsigned devices = job.devices;
    CreateDirectoryW(data.c_str(), nullptr);
    CreateDirectoryW(source.c_str(), nullptr);
    CreateDirectoryW((source + L"\\docs").c_str(), nullptr);
    CDataFolder::SetDataFolderOverride(data);

    const std::wstring src = source + L"\\";
    bool ok = Write(src + L"producer.bin", Pattern(32 * 1024, 1)) && Write(src + L"BOOT.bin", Pattern(8 * 1024, 2)) &&
              Write(src + L"KERNEL.bin", Pattern(64 * 1024 + 17, 3)) && Write(src + L"ROOT.bin", Pattern(24 * 1024, 4)) &&
              Write(src + L"a.txt", Pattern(3000, 5)) && Write(src + L"docs\\b.txt", Pattern(12000, 6));
    if (!ok) {
        *error = L"cannot write the job's files under " + source;
        return false;
    }

    CBurnConfig& c = g_burnConfig;
    c.SetDefaults();
    c.deviceChannel = devices;
    const bool rtos = medium == L"sd";
    wcscpy(c.platformName, rtos ? L"RTOS" : L"LINUX");
    c.platformKind = rtos ? PLATFORM_RTOS : PLATFORM_LINUX;
    c.chipType = rtos ? XB_ELM : XB_FIR;
    c.chipMode = medium == L"sd" ? MEDIUM_SD : medium == L"spinor" ? MEDIUM_SPI_NOR
                 : medium == L"spinand" ? MEDIUM_SPI_NAND : MEDIUM_NAND;
    c.chipUsb2 = rtos ? 1 : c.chipUsb2;
    c.chipUpdate = 0;
    c.chipUdiskUpdate = 0;
    c.waitTime = job.waitSeconds;
    c.macAddrFlag = 1;
    c.serialAddrFlag = 1;
    c.usbVid = 0x1D6B;
    c.usbPid = 0x0301;
    Put(c.pathProducer, 261, src + L"producer.bin");
    Put(c.pathNandboot, 261, src + L"BOOT.bin");
    if (medium == L"spinand") {
        T_NAND_PHY_INFO row = NandRow();
        row.data_len = 40000000;  // SPI NAND rows carry the clock here
        std::memcpy(row.des_str, "DEMO SPI NAND   ", 16);
        c.spiNandChips = {row};
        c.nandChips = {};
    } else {
        c.nandChips = {NandRow()};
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

    // The window checks the job's files at its creation, before it imports the package (which then
    // puts the same files into Update_Files): a first start finds them there already.
    CreateDirectoryW((data + L"\\Update_Files").c_str(), nullptr);
    CreateDirectoryW((data + L"\\Update_Files\\docs").c_str(), nullptr);
    for (const wchar_t* name : {L"producer.bin", L"BOOT.bin", L"KERNEL.bin", L"ROOT.bin", L"a.txt", L"docs\\b.txt"})
        if (!CopyFileW((src + name).c_str(), (data + L"\\Update_Files\\" + name).c_str(), FALSE)) {
            *error = std::wstring(L"cannot copy into the data folder: ") + name;
            return false;
        }
    // The NAND read-retry file that chip type 11 needs beside a NAND job.
    if (!Write(data + L"\\nandretry.bin", Pattern(2048, 7))) {
        *error = L"cannot write nandretry.bin";
        return false;
    }
    if (!c.WriteConfigFile(L"config.txt")) {
        *error = L"cannot write config.txt into " + data;
        return false;
    }
    CUpdate update;
    if (!update.ExportPackage(c, package.c_str(), "DEMO")) {
        *error = L"cannot write the package " + package;
        return false;
    }
    return true;
}
