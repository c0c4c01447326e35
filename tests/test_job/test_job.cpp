/*
 * Builds a burn job in two halves that have to match: a CBurnConfig filled in memory and the
 * source files its rows name. ConfigureJob resets the configuration before shaping it, so the bin
 * and disk rows are set after it. The file lists carry sizes and seeds, WriteJobFiles turns them
 * into bytes, and the row helpers join the same names to a source folder. SaveJob comes last,
 * because it writes config.txt and the update package from the configuration as it then stands.
 */
#include "test_job.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "test_files.h"
#include "update_package.h"

namespace test_job {

namespace {

// "<name><what>" padded with spaces to the 16 characters of a chip description.
void Describe(char (&field)[32], const char* name, const char* what) {
    // The text is cut as well as padded: "EMULATED" with " NAND 2K" is exactly 16 characters,
    // while "EMULATED" with " SPI NAND" is 17 and loses its last letter.
    std::string text = std::string(name) + what;
    text.resize(16, ' ');
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), 16);
}

// Makes the parents from the outermost inwards, one for each backslash: "docs\b.txt" makes
// root\docs, and a plain file name makes nothing. Results are ignored because the folder often
// exists already; a folder that could not be made shows when the file is written.
void MakeFolders(const std::wstring& root, const std::wstring& name) {
    for (size_t slash = name.find(L'\\'); slash != std::wstring::npos; slash = name.find(L'\\', slash + 1))
        CreateDirectoryW((root + L"\\" + name.substr(0, slash)).c_str(), nullptr);
}

}  // namespace

// `room` counts characters including the terminator and must be at least 1, since room - 1 would
// wrap at 0. Clearing the field first supplies the terminator, so a field of 260 takes up to 259
// characters.
void PutText(wchar_t* field, size_t room, const std::wstring& text) {
    std::memset(field, 0, room * sizeof(wchar_t));
    std::memcpy(field, text.data(), std::min(text.size(), room - 1) * sizeof(wchar_t));
}

T_NAND_PHY_INFO NandRow(const char* name, uint32_t blocks) {
    T_NAND_PHY_INFO row = {};
    row.chip_id = 0xDA94D7AD;
    row.page_size = 2048;
    // 64 pages of 2048 bytes make a 128 KiB block, so the default 2048 blocks give 256 MiB.
    row.page_per_blk = 64;
    row.blk_num = blocks;
    row.group_blk_num = blocks;
    row.plane_blk_num = blocks;
    row.spare_size = 64;
    row.col_cycle = 2;
    row.row_cycle = 3;
    row.cmd_len = 0x95;
    row.data_len = 0x800;
    Describe(row.des_str, name, " NAND 2K");
    return row;
}

T_SFLASH_PHY_INFO SpiNorRow(const char* name, uint32_t id, uint32_t size) {
    T_SFLASH_PHY_INFO row = {};
    row.chip_id = id;
    row.total_size = size;
    row.page_size = 256;
    row.program_size = 256;
    row.erase_size = 4096;
    row.clock = 20000000;
    Describe(row.des_str, name, " SPI NOR");
    return row;
}

T_DOWNLOAD_NAND_ROW BinRow(const std::wstring& pc, const std::wstring& name, uint32_t address, float reserveMb) {
    T_DOWNLOAD_NAND_ROW row = {};
    row.bCompare = 1;
    PutText(row.pc_path, 260, pc);
    row.ld_addr = address;
    PutText(row.file_name, 260, name);
    row.bin_len = reserveMb;
    return row;
}

T_DOWNLOAD_UDISK_ROW UdiskRow(const std::wstring& pc, const std::wstring& device) {
    T_DOWNLOAD_UDISK_ROW row = {};
    PutText(row.pc_path, 260, pc);
    PutText(row.udisk_path, 260, device);
    return row;
}

// The comparison is exact, case included, and *medium keeps its value when no name matches.
bool MediumOf(const std::wstring& name, uint32_t* medium) {
    static const struct {
        const wchar_t* name;
        uint32_t medium;
    } kMedia[] = {{L"nand", MEDIUM_NAND}, {L"spinand", MEDIUM_SPI_NAND}, {L"sd", MEDIUM_SD}, {L"spinor", MEDIUM_SPI_NOR}};
    for (const auto& known : kMedia)
        if (name == known.name) return *medium = known.medium, true;
    return false;
}

void ConfigureJob(const JobShape& shape, CBurnConfig& c) {
    // Must come first, or it would overwrite the fields set below.
    c.SetDefaults();
    c.deviceChannel = shape.devices;
    // The platform is held both as text and as a kind; both follow the same flag so that they
    // agree.
    wcscpy(c.platformName, shape.rtos ? L"RTOS" : L"LINUX");
    c.platformKind = shape.rtos ? PLATFORM_RTOS : PLATFORM_LINUX;
    c.chipType = shape.chip;
    c.chipMode = shape.medium;
    c.waitTime = shape.waitSeconds;
    c.macAddrFlag = 1;
    c.serialAddrFlag = 1;
    // A unicast prefix (the group bit of the first byte clear), as the General page requires.
    for (wchar_t* high : {c.macStartHigh, c.macEndHigh, c.macCurrentHigh}) PutText(high, 31, kMacPrefix);
    c.usbVid = 0x1D6B;  // the emulated devices' ids, which the main window counts
    c.usbPid = 0x0301;
    PutText(c.pathProducer, 261, shape.producer);
    PutText(c.pathNandboot, 261, shape.loader);
    T_NAND_PHY_INFO nand = NandRow(shape.chipNames, shape.nandBlocks);
    if (shape.medium == MEDIUM_SPI_NAND) {
        Describe(nand.des_str, shape.chipNames, " SPI NAND");
        nand.data_len = 40000000;  // SPI NAND rows carry the clock here
        c.spiNandChips = {nand};
        // The row moves to the other table rather than standing in both.
        c.nandChips = {};
    } else {
        c.nandChips = {nand};
    }
    c.spiNorChips = {SpiNorRow(shape.chipNames)};
    if (c.FloatPartitionSizes()) {
        // One size for each partition the configuration holds at this point.
        c.partitionSizes.resize(c.partitions.size());
        for (auto& size : c.partitionSizes) size.Size = 0.5f;
    }
}

bool WriteJobFiles(const std::vector<JobFile>& files, const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        CreateDirectoryW(folder.c_str(), nullptr);
        // Each folder gets identical contents. The first failed write ends the work and leaves the
        // files already written.
        for (const JobFile& file : files) {
            MakeFolders(folder, file.name);
            if (!test_files::WriteBytes(folder + L"\\" + file.name, test_files::Pattern(file.size, file.seed)))
                return false;
        }
    }
    return true;
}

// KERNEL.bin is 65553 bytes, 32 pages of 2048 and 17 bytes more, so it ends in a partly filled
// page.
std::vector<JobFile> SmallJobFiles() {
    return {{L"producer.bin", 32 * 1024, 1}, {L"BOOT.bin", 8 * 1024, 2}, {L"KERNEL.bin", 64 * 1024 + 17, 3},
            {L"ROOT.bin", 24 * 1024, 4},     {L"a.txt", 3000, 5},        {L"docs\\b.txt", 12000, 6}};
}

void SetSmallJobRows(const std::wstring& source, bool rtos, CBurnConfig& c) {
    c.downloadToNand = {BinRow(source + L"KERNEL.bin", L"KERNEL", rtos ? 0x08008000 : 0x30008000, 1.5f),
                        BinRow(source + L"ROOT.bin", L"ROOT", rtos ? 0x08800000 : 0x30800000, 1.0f)};
    c.downloadToUdisk = {UdiskRow(source + L"a.txt", L"C:/a.txt"), UdiskRow(source + L"docs", L"C:/docs")};
    c.downloadToMtd = {};
}

std::vector<JobFile> BenchmarkJobFiles(bool withFiles) {
    // Seeds 1 and 2, 10 to 13 and 1000 to 1499 do not overlap, so no two files share a stream.
    std::vector<JobFile> files = {{L"producer.bin", 600 * 1024, 1}, {L"BOOT.bin", 256 * 1024, 2}};
    for (unsigned i = 0; i < kBenchmarkBins; ++i)
        files.push_back({L"BIN" + std::to_wstring(i) + L".bin", kBenchmarkBinBytes, 10 + i});
    // The product spreads the sizes from 1024 to 17407 bytes in a repeatable way: file 1 has 8943
    // bytes, file 2 has 16862 and file 3 has 8397.
    for (unsigned i = 0; withFiles && i < kBenchmarkFiles; ++i)
        files.push_back({L"data\\f" + std::to_wstring(i) + L".dat", 1024 + (i * 7919) % 16384, 1000 + i});
    return files;
}

T_DOWNLOAD_NAND_ROW BenchmarkBinRow(const std::wstring& source, unsigned index, bool rtos) {
    const std::wstring name = L"BIN" + std::to_wstring(index);
    // Bin 1 of a Linux job lands at 0x30400000, 4 MiB after bin 0.
    return BinRow(source + name + L".bin", name, (rtos ? 0x08000000 : 0x30000000) + index * kBenchmarkBinBytes, 5.0f);
}

// Stops at the first failure, with *error set, and leaves the files of the earlier steps in place;
// on success *error is not touched.
bool SaveJob(CBurnConfig& c, const std::wstring& data, const std::wstring& package, const char* tag,
             std::wstring* error) {
    if (!test_files::WriteBytes(data + L"\\nandretry.bin", test_files::Pattern(2048, 7))) {
        *error = L"cannot write nandretry.bin into " + data;
        return false;
    }
    if (!c.WriteConfigFile(L"config.txt")) {
        *error = L"cannot write config.txt into " + data;
        return false;
    }
    CUpdate update;
    if (!update.ExportPackage(c, package.c_str(), tag)) {
        *error = L"cannot write the package " + package;
        return false;
    }
    return true;
}

}  // namespace test_job
