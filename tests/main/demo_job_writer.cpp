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
    CDataFolder::SetDataFolderOverride(data);

    // The job's files: written under the source folder and, because the window checks them at its
    // creation before it imports the package (which then puts the same files there), into Update_Files.
    struct File {
        std::wstring name;
        uint32_t size, seed;
    };
    std::vector<File> files;
    const wchar_t* folder = job.benchmark ? L"data" : L"docs";
    if (job.benchmark) {
        files = {{L"producer.bin", 600 * 1024, 1}, {L"BOOT.bin", 256 * 1024, 2}};
        for (unsigned i = 0; i < 4; ++i) files.push_back({L"BIN" + std::to_wstring(i) + L".bin", 4u << 20, 10 + i});
        for (unsigned i = 0; i < 500; ++i)
            files.push_back({L"data\\f" + std::to_wstring(i) + L".dat", 1024 + (i * 7919) % 16384, 1000 + i});
    } else {
        files = {{L"producer.bin", 32 * 1024, 1}, {L"BOOT.bin", 8 * 1024, 2},    {L"KERNEL.bin", 64 * 1024 + 17, 3},
                 {L"ROOT.bin", 24 * 1024, 4},     {L"a.txt", 3000, 5},           {L"docs\\b.txt", 12000, 6}};
    }
    const std::wstring src = source + L"\\", updateFiles = data + L"\\Update_Files\\";
    CreateDirectoryW(updateFiles.c_str(), nullptr);
    CreateDirectoryW((src + folder).c_str(), nullptr);
    CreateDirectoryW((updateFiles + folder).c_str(), nullptr);
    bool ok = true;
    for (const File& file : files) {
        const std::vector<uint8_t> bytes = Pattern(file.size, file.seed);
        ok = ok && Write(src + file.name, bytes) && Write(updateFiles + file.name, bytes);
    }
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
    if (job.benchmark) {
        c.downloadToNand.clear();
        for (unsigned i = 0; i < 4; ++i) {
            const std::wstring name = L"BIN" + std::to_wstring(i);
            c.downloadToNand.push_back(Bin(src + name + L".bin", name.c_str(), (rtos ? 0x08000000 : 0x30000000) + (i << 22), 5.0f));
        }
        c.downloadToUdisk = {Udisk(src + L"data", L"C:/data")};
    } else {
        c.downloadToNand = {Bin(src + L"KERNEL.bin", L"KERNEL", rtos ? 0x08008000 : 0x30008000, 1.5f),
                            Bin(src + L"ROOT.bin", L"ROOT", rtos ? 0x08800000 : 0x30800000, 1.0f)};
        c.downloadToUdisk = {Udisk(src + L"a.txt", L"C:/a.txt"), Udisk(src + L"docs", L"C:/docs")};
    }
    c.downloadToMtd = {};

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
