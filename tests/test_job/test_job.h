// Burn jobs for the emulated devices, as the tests, the job tools and the benchmarks build them: the
// configuration (platform, chip, medium, chip tables the emulated flash answers), its source files, its
// bins and disk rows, and the data folder's config.txt with the job exported as an update package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "burn_config.h"
#include "burn_records.h"

namespace test_job {

// ---- Rows ----

// Copies text into a fixed wide field of `room` characters, cut to fit and terminated.
void PutText(wchar_t* field, size_t room, const std::wstring& text);

// The chip rows that answer the emulated flash: a 2 KiB-page NAND of `blocks` blocks (0xDA94D7AD) and a
// 4 MiB SPI NOR (0x001740EF). Their descriptions begin with `name` ("<name> NAND 2K", "<name> SPI NOR").
constexpr uint32_t kSpiNorId = 0x001740EF;
T_NAND_PHY_INFO NandRow(const char* name, uint32_t blocks = 2048);
T_SFLASH_PHY_INFO SpiNorRow(const char* name, uint32_t id = kSpiNorId, uint32_t size = 4u << 20);

// A bin (compared after writing) and a file or folder for the device's disk (not compared).
T_DOWNLOAD_NAND_ROW BinRow(const std::wstring& pc, const std::wstring& name, uint32_t address, float reserveMb);
T_DOWNLOAD_UDISK_ROW UdiskRow(const std::wstring& pc, const std::wstring& device);

// ---- The configuration ----

// nand | spinand | sd | spinor to MEDIUM_*; false for any other name.
bool MediumOf(const std::wstring& name, uint32_t* medium);

// The first three bytes of every MAC address the jobs hand out.
constexpr const wchar_t* kMacPrefix = L"02:1B:2C";

struct JobShape {
    uint32_t devices = 1;      // the channel count
    bool rtos = false;         // RTOS platform, else Linux
    uint32_t chip = XB_FIR;    // chip type
    uint32_t medium = MEDIUM_NAND;
    uint32_t waitSeconds = 5;  // how long a channel waits for its device to come back
    const char* chipNames = "EMULATED";  // how the chip rows' descriptions begin
    uint32_t nandBlocks = 2048;
    std::wstring producer, loader;  // the producer and the boot loader files
};

// Resets the configuration to its defaults and sets the job's shape: platform, chip, medium, channels,
// MAC (with kMacPrefix) and serial numbers on, the emulated devices' USB ids, the producer and loader, and
// the chip tables (a SPI NAND job gets its NAND row in the SPI NAND table, the clock in its data length).
void ConfigureJob(const JobShape& shape, CBurnConfig& c);

// ---- Files ----

struct JobFile {
    std::wstring name;  // relative to the folder, subfolders allowed ("docs\\b.txt")
    uint32_t size, seed;  // its bytes: test_files::Pattern(size, seed)
};

// Writes every file under each folder, making the folders and the files' subfolders.
bool WriteJobFiles(const std::vector<JobFile>& files, const std::vector<std::wstring>& folders);

// The small job: a producer, a loader, two bins (KERNEL.bin, ROOT.bin), a.txt and the folder docs
// with b.txt; its rows with the files under `source` (ending in a backslash): the bins at the platform's
// link addresses, a.txt to C:/a.txt and docs to C:/docs.
std::vector<JobFile> SmallJobFiles();
void SetSmallJobRows(const std::wstring& source, bool rtos, CBurnConfig& c);

// The benchmark's job: a 600 KiB producer, a 256 KiB loader, four 4 MiB bins BIN0..3.bin and 500 files
// of 1 to 17 KB in data\ (without them when !withFiles); a bin's row (5 MB reserved, back to back).
constexpr unsigned kBenchmarkBins = 4;
constexpr uint32_t kBenchmarkBinBytes = 4u << 20;
constexpr unsigned kBenchmarkFiles = 500;
std::vector<JobFile> BenchmarkJobFiles(bool withFiles = true);
T_DOWNLOAD_NAND_ROW BenchmarkBinRow(const std::wstring& source, unsigned index, bool rtos);

// ---- The data folder ----

// Writes the data folder's nandretry.bin (the read-retry table NAND jobs of chip types 11 and 16 need)
// and config.txt (the data folder must be the one in use), and exports the job as the update package
// marked `tag`. False with the reason in *error.
bool SaveJob(CBurnConfig& c, const std::wstring& data, const std::wstring& package, const char* tag,
             std::wstring* error);

}  // namespace test_job
