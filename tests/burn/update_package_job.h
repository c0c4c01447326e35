// A burn job for update-package tests: source files of every kind (producer, boot, bins, device-disk
// folders and a single file) under a folder, and a configuration that names them.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

#include "burn_config.h"
#include "burn_test_files.h"

namespace burn_test::update_job {

inline std::string Content(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((seed + i * 7) & 0xFF);
    return s;
}

inline const uint8_t kPartitionA[24] = {'A', 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
inline const uint8_t kPartitionB[24] = {'B', 1, 0x10, 1, 100, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
inline const char kLabelA[13] = {'A', 'S', 'Y', 'S'};
inline const char kLabelB[13] = {'B', 'U', 'S', 'E', 'R', 'D', 'A', 'T', 'A'};

inline std::string ChipRow() { return Content(64, 3); }

// The source files of the job below, under `src`.
inline void WriteSources(const std::wstring& src) {
    for (const wchar_t* folder : {L"one", L"one\\data", L"one\\data\\sub", L"two", L"two\\data"})
        CreateDirectoryW((src + folder).c_str(), nullptr);
    burn_test::WriteBytes(src + L"prod.bin", Content(600, 1));
    burn_test::WriteBytes(src + L"boot.bin", Content(100, 2));
    burn_test::WriteBytes(src + L"prog.bin", Content(700, 3));
    burn_test::WriteBytes(src + L"empty.bin", "");
    burn_test::WriteBytes(src + L"one\\data\\a.txt", Content(10, 4));
    burn_test::WriteBytes(src + L"one\\data\\sub\\b.txt", Content(5, 5));
    burn_test::WriteBytes(src + L"two\\data\\c.txt", Content(513, 6));
    burn_test::WriteBytes(src + L"cfg.ini", Content(3, 7));
}

inline void SetText(wchar_t* field, size_t room, const std::wstring& text) {
    wcsncpy(field, text.c_str(), room - 1);
    field[room - 1] = 0;
}

inline T_DOWNLOAD_NAND_ROW Bin(uint32_t compare, uint32_t backup, const std::wstring& pc, uint32_t ld, const wchar_t* name, float mb) {
    T_DOWNLOAD_NAND_ROW r{};
    r.bCompare = compare;
    r.bBackup = backup;
    SetText(r.pc_path, 260, pc);
    r.ld_addr = ld;
    SetText(r.file_name, 260, name);
    r.bin_len = mb;
    return r;
}

inline T_DOWNLOAD_UDISK_ROW Udisk(uint32_t compare, const std::wstring& pc, const wchar_t* device) {
    T_DOWNLOAD_UDISK_ROW r{};
    r.bCompare = compare;
    SetText(r.pc_path, 260, pc);
    SetText(r.udisk_path, 260, device);
    return r;
}

// A job with every kind of content: partitions and labels, a chip row, producer, boot, a bin named PROG,
// an empty bin named ImageRes, two device-disk folders that are both called data, and a single file.
inline void FillJob(CBurnConfig& c, const std::wstring& src, bool linuxNor) {
    SetText(c.platformName, 65, linuxNor ? L"LINUX" : L"RTOS");
    c.platformKind = linuxNor ? PLATFORM_LINUX : PLATFORM_RTOS;
    c.chipMode = linuxNor ? MEDIUM_SPI_NOR : MEDIUM_NAND;
    c.chipUsb2 = 1;
    c.fsNonfsReserveSize = 7;
    c.fsReserverBlock = 64;
    c.chipUpdateSelf = 1;
    c.packageWord = 0xA5A55A5A;
    SetText(c.pathProducer, 261, src + L"prod.bin");
    SetText(c.pathNandboot, 261, src + L"boot.bin");
    c.partitions.assign(2, T_PARTION_INFO{});
    memcpy(&c.partitions[0], kPartitionA, 24);
    memcpy(&c.partitions[1], kPartitionB, 24);
    c.partitionSizes.assign(2, T_SPIFLASH_PARTION_INFO{});
    memcpy(&c.partitionSizes[0], kPartitionA, 24);
    memcpy(&c.partitionSizes[1], kPartitionB, 24);
    c.partitionSizes[0].Size = 0.5f;
    c.partitionSizes[1].Size = 12.25f;
    c.volumeLabels.assign(2, T_VOLUME_LABEL_ROW{});
    memcpy(&c.volumeLabels[0], kLabelA, 13);
    memcpy(&c.volumeLabels[1], kLabelB, 13);
    c.nandChips.assign(1, tag_Nand_Phy_Info{});
    memcpy(&c.nandChips[0], ChipRow().data(), 64);
    c.downloadToNand = {Bin(1, 0, src + L"prog.bin", 0x30008000, L"PROG", 3.7f),
                        Bin(0, 1, src + L"empty.bin", 0, L"ImageRes", 0.0f)};
    c.downloadToUdisk = {Udisk(1, src + L"one\\data", L"/usr/data"), Udisk(0, src + L"two\\data\\", L"/mnt/data"),
                         Udisk(1, src + L"cfg.ini", L"/etc/cfg.ini")};
}

}  // namespace burn_test::update_job
