// Update packages: the checksum, the names a package may carry, the exact layout of an export (expected
// bytes laid out here from the record tables), the import round trip, and imports that must change
// nothing (damaged packages, hostile names, a commit that fails half-way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burn_config.h"
#include "burn_test_files.h"
#include "data_folder.h"
#include "text_convert.h"
#include "update_package.h"
#include "update_package_format.h"
#include "update_package_io.h"
#include "update_package_job.h"
#include "update_package_settings.h"

using burn_test::Exists;
using burn_test::ReadBytes;
using burn_test::WriteBytes;
using namespace burn_test::update_job;

namespace {

// ---- Expected bytes, written from the record tables ----

void Put(std::string& b, size_t offset, const void* data, size_t n) {
    if (b.size() < offset + n) b.resize(offset + n, '\0');
    memcpy(&b[offset], data, n);
}
void Put32(std::string& b, size_t offset, uint32_t v) {
    uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Put(b, offset, le, 4);
}
void PutText(std::string& b, size_t offset, const std::string& text) { Put(b, offset, text.data(), text.size()); }
uint32_t Get32(const std::string& b, size_t offset) {
    return uint8_t(b[offset]) | uint8_t(b[offset + 1]) << 8 | uint8_t(b[offset + 2]) << 16 | uint32_t(uint8_t(b[offset + 3])) << 24;
}
// The checksum as its definition reads: sum of b[k] ^ b[k+2] over even k with k + 2 < n.
uint32_t Sum(const std::string& b, size_t offset, size_t n) {
    uint32_t s = 0;
    for (size_t k = 0; k + 2 < n; k += 2) s += uint8_t(b[offset + k]) ^ uint8_t(b[offset + k + 2]);
    return s;
}
void Seal(std::string& b, size_t entry, size_t checksumAt) { Put32(b, entry + checksumAt, Sum(b, entry, checksumAt)); }

const std::string kCheck = "check-1234";

// The package of FillJob on RTOS, laid out by hand. Regions (each aligned to 512):
//   chip table 512 (1 x 64)      -> folder table 1024 (3 x 528 = 1584)  -> file table 3072 (4 x 272 = 1088)
//   -> labels 4608 (2 x 13)      -> bin table 5120 (2 x 36)             -> producer 5632 (600)
//   -> boot 6656 (100)           -> PROG 7168 (700) -> ImageRes 8192 (0, takes no space)
//   -> data\a.txt 8192 (10) -> data\sub\b.txt 8704 (5) -> UDISK2_data\c.txt 9216 (513) -> cfg.ini 10240 (3)
//   -> trailer at the end of the file, 10243.
std::string GoldenRtosPackage() {
    std::string b;
    PutText(b, 0x00, "XEMBO106");
    const uint32_t words[] = {2, 164, 1, 512, 5632, 600, 6656, 100, 3, 1024, 4, 3072, 2, 5120, 8192, 0, 7168, 700};
    for (size_t i = 0; i < 18; ++i) Put32(b, 0x08 + 4 * i, words[i]);
    Put32(b, 0x80, 1);            // chip usb2
    Put32(b, 0x84, 7);            // fs nonfs reserve size
    Put32(b, 0x88, 64);           // fs reserver block
    Put32(b, 0x8C, 4608);         // labels
    Put32(b, 0x90, 1);            // chip updateself
    Put32(b, 0x94, 0xA5A55A5A);   // package word
    Put32(b, 0x98, 0);            // chip mode
    Put32(b, 0x9C, 0);
    Seal(b, 0, 0xA0);
    Put(b, 164, kPartitionA, 24);
    Put(b, 188, kPartitionB, 24);
    PutText(b, 512, ChipRow());
    // Folder table.
    struct Dir { uint32_t compare; const char* name; const char* device; } dirs[] = {
        {1, "data", "/usr/data"}, {0, "UDISK2_data", "/mnt/data"}, {1, "cfg.ini", "/etc/cfg.ini"}};
    for (size_t i = 0; i < 3; ++i) {
        size_t e = 1024 + 528 * i;
        Put32(b, e, dirs[i].compare);
        PutText(b, e + 4, dirs[i].name);
        PutText(b, e + 264, dirs[i].device);
        Put32(b, e + 524, 0);
        Seal(b, e, 524);
    }
    // File table and file data.
    struct File { const char* name; std::string data; uint32_t offset; } files[] = {
        {"data\\a.txt", Content(10, 4), 8192}, {"data\\sub\\b.txt", Content(5, 5), 8704},
        {"UDISK2_data\\c.txt", Content(513, 6), 9216}, {"cfg.ini", Content(3, 7), 10240}};
    for (size_t i = 0; i < 4; ++i) {
        size_t e = 3072 + 272 * i;
        PutText(b, e, files[i].name);
        Put32(b, e + 260, uint32_t(files[i].data.size()));
        Put32(b, e + 264, files[i].offset);
        Put32(b, e + 268, 0);
        Seal(b, e, 268);
        PutText(b, files[i].offset, files[i].data);
    }
    Put(b, 4608, kLabelA, 13);
    Put(b, 4621, kLabelB, 13);
    // Bin table, RTOS form: flags, whole MB, link address, size, offset, name, checksum of bytes 0-31.
    const uint8_t prog[4] = {1, 0, 3, 0};
    Put(b, 5120, prog, 4);
    Put32(b, 5124, 0x30008000);
    Put32(b, 5128, 700);
    Put32(b, 5132, 7168);
    PutText(b, 5136, std::string("PROG", 4));
    Put32(b, 5152, 0);
    Seal(b, 5120, 32);
    const uint8_t image[4] = {0, 1, 0, 0};
    Put(b, 5156, image, 4);
    Put32(b, 5160, 0);
    Put32(b, 5164, 0);
    Put32(b, 5168, 8192);
    PutText(b, 5172, "ImageRes");
    Put32(b, 5188, 0);
    Seal(b, 5156, 32);
    PutText(b, 5632, Content(600, 1));
    PutText(b, 6656, Content(100, 2));
    PutText(b, 7168, Content(700, 3));
    EXPECT_EQ(b.size(), 10243u);
    std::string trailer(64, '\0');
    memcpy(&trailer[0], "XEMBO_ID", 8);
    memcpy(&trailer[8], kCheck.data(), kCheck.size());
    return b + trailer;
}

std::wstring Unslashed(const std::wstring& folder) { return folder.substr(0, folder.size() - 1); }

std::wstring Fresh(const std::wstring& name) {
    std::wstring folder = burn_test::FreshFolder(name);
    update_io::RemoveTree(Unslashed(folder));
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// The names in a folder tree, "sub\name" for entries below it.
void ListTree(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& names) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(prefix + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListTree(folder + name + L"\\", prefix + name + L"\\", names);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
}

std::vector<std::wstring> Tree(const std::wstring& folder) {
    std::vector<std::wstring> names;
    ListTree(folder, L"", names);
    return names;
}

// The job as config.txt carries it is the same in both configurations: the settings a package carries,
// the producer and boot paths, partitions (letter, flags and the size of the platform's form), labels,
// and every field of the bin and device-disk rows.
void ExpectSameJob(const CBurnConfig& a, const CBurnConfig& b) {
    for (const UpdateHeaderSetting& setting : kUpdateHeaderSettings) {
        if (setting.config == &CBurnConfig::packageWord) continue;  // carried by packages, not by config.txt
        EXPECT_EQ(a.*setting.config, b.*setting.config);
    }
    EXPECT_EQ(std::wstring(a.pathProducer), std::wstring(b.pathProducer));
    EXPECT_EQ(std::wstring(a.pathNandboot), std::wstring(b.pathNandboot));
    ASSERT_EQ(a.partitions.size(), b.partitions.size());
    ASSERT_EQ(a.volumeLabels.size(), b.volumeLabels.size());
    for (size_t i = 0; i < a.partitions.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "partition " << i);
        EXPECT_EQ(memcmp(&a.partitions[i], &b.partitions[i], 4), 0);
        if (a.FloatPartitionSizes())
            EXPECT_EQ(memcmp(&a.partitionSizes[i].Size, &b.partitionSizes[i].Size, 4), 0);
        else
            EXPECT_EQ(a.partitions[i].Size, b.partitions[i].Size);
        EXPECT_EQ(memcmp(&a.volumeLabels[i], &b.volumeLabels[i], sizeof(T_VOLUME_LABEL_ROW)), 0);
    }
    ASSERT_EQ(a.downloadToNand.size(), b.downloadToNand.size());
    for (size_t i = 0; i < a.downloadToNand.size(); ++i)
        EXPECT_EQ(memcmp(&a.downloadToNand[i], &b.downloadToNand[i], sizeof(T_DOWNLOAD_NAND_ROW)), 0)
            << "bin row " << i << ": " << std::wstring(a.downloadToNand[i].pc_path).c_str() << " | "
            << std::wstring(b.downloadToNand[i].pc_path).c_str();
    ASSERT_EQ(a.downloadToUdisk.size(), b.downloadToUdisk.size());
    for (size_t i = 0; i < a.downloadToUdisk.size(); ++i)
        EXPECT_EQ(memcmp(&a.downloadToUdisk[i], &b.downloadToUdisk[i], sizeof(T_DOWNLOAD_UDISK_ROW)), 0)
            << "device-disk row " << i << ": " << std::wstring(a.downloadToUdisk[i].udisk_path).c_str() << " | "
            << std::wstring(b.downloadToUdisk[i].udisk_path).c_str();
}

// The job an imported configuration holds after a restart: config.txt read into a new object.
std::unique_ptr<CBurnConfig> Restarted(const CBurnConfig& imported) {
    auto c = std::make_unique<CBurnConfig>();
    SetText(c->platformName, 65, imported.platformName);
    c->platformKind = imported.platformKind;
    EXPECT_EQ(c->ReadConfigFile(L"config.txt"), 1);
    return c;
}

void RecordMessage(const wchar_t* text);
std::wstring g_message;
void RecordMessage(const wchar_t* text) { g_message = text; }

class UpdatePackage : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = Fresh(L"upd");
        m_src = m_root + L"src\\";
        m_data = m_root + L"data\\";
        CreateDirectoryW(m_src.c_str(), nullptr);
        CreateDirectoryW(m_data.c_str(), nullptr);
        WriteSources(m_src);
        CDataFolder::SetDataFolderOverride(Unslashed(m_data));
        g_message.clear();
    }
    void TearDown() override { CDataFolder::SetDataFolderOverride(L""); }

    int Export(const CBurnConfig& c, const std::wstring& path) {
        CUpdate update;
        update.SetMessageSink(RecordMessage);
        return update.ExportPackage(c, path.c_str(), kCheck);
    }

    std::wstring m_root, m_src, m_data;
};

}  // namespace

TEST(UpdateChecksum, Vectors) {
    struct Case { std::vector<uint8_t> bytes; uint32_t sum; } cases[] = {
        {{0x01, 0x02, 0x03}, 2},              // 01 ^ 03
        {{0x01, 0x02}, 0},                    // no pair fits
        {{0x01, 0x02, 0x03, 0x04}, 2},        // k = 2 would need byte 4
        {{0xFF, 0x00, 0x00, 0x00, 0x0F}, 0xFF + 0x0F},
    };
    for (const Case& c : cases) EXPECT_EQ(update_format::UpdateChecksum(c.bytes.data(), c.bytes.size()), c.sum);
}

TEST(UpdatePackageName, HostileNamesRefused) {
    for (const wchar_t* name : {L"..\\x", L"C:\\x", L"\\\\server\\x", L"CON", L"", L"\\x", L"/x", L"data\\..\\..\\x",
                                L"data/../x", L"..", L".", L"...", L"data\\\\x", L"data\\", L"con.txt", L"Aux", L"LPT1",
                                L"com9.log", L"data\\NUL", L"x:stream", L"a\x01", L"COM0", L"lpt0.txt", L"CLOCK$",
                                L"clock$.bin", L"COM\u00B9", L"lpt\u00B2.log", L"data\\Com\u00B3"})
        EXPECT_FALSE(update_format::IsSafePackageName(name)) << std::string(name, name + wcslen(name));
    for (const wchar_t* name : {L"producer.bin", L"data\\sub\\a.txt", L"UDISK2_data\\c.txt", L"CONFIG", L"COM10",
                                L"a..b", L"console.log", L".hidden", L"CLOCK", L"COM\u00B4"})
        EXPECT_TRUE(update_format::IsSafePackageName(name)) << std::string(name, name + wcslen(name));
}

TEST_F(UpdatePackage, ExportMatchesTheLayoutByteForByte) {
    auto c = std::make_unique<CBurnConfig>();
    FillJob(*c, m_src, false);
    ASSERT_EQ(Export(*c, m_root + L"job.upd"), 1);
    std::string got = ReadBytes(m_root + L"job.upd");
    std::string want = GoldenRtosPackage();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) FAIL() << "first difference at byte " << i;
}

TEST_F(UpdatePackage, LinuxBinTableOf13EntriesAndFloatRows) {
    auto c = std::make_unique<CBurnConfig>();
    FillJob(*c, m_src, true);
    c->downloadToNand.clear();
    for (int i = 0; i < 13; ++i)
        c->downloadToNand.push_back(Bin(1, 1, m_src + L"prog.bin", 0x81000000 + i, (L"B" + std::to_wstring(i)).c_str(), 1.5f));
    ASSERT_EQ(Export(*c, m_root + L"linux.upd"), 1);
    std::string b = ReadBytes(m_root + L"linux.upd");
    const uint32_t table = Get32(b, 0x3C);
    EXPECT_EQ(Get32(b, 0x38), 13u);
    EXPECT_EQ(Get32(b, 0x18), table + 1024);  // 13 x 40 = 520 bytes
    EXPECT_EQ(Get32(b, 0xA0), Sum(b, 0, 160));
    float size;
    memcpy(&size, &b[164 + 4], 4);
    EXPECT_EQ(size, 0.5f);  // SPI flash form of the partition rows
    // Entry 12: flags, link address, 700-byte file, name, float size, checksum of bytes 0-35.
    size_t e = table + 12 * 40;
    EXPECT_EQ(b[e], 1);
    EXPECT_EQ(b[e + 1], 1);
    EXPECT_EQ(Get32(b, e + 4), 0x8100000Cu);
    EXPECT_EQ(Get32(b, e + 8), 700u);
    EXPECT_EQ(std::string(&b[e + 16]), "B12");
    memcpy(&size, &b[e + 32], 4);
    EXPECT_EQ(size, 1.5f);
    EXPECT_EQ(Get32(b, e + 36), Sum(b, e, 36));
}

TEST_F(UpdatePackage, RoundTripRestoresTheJob) {
    for (bool linuxNor : {false, true}) {
        SCOPED_TRACE(linuxNor ? "LINUX SPI NOR" : "RTOS NAND");
        update_io::RemoveTree(m_data + L"Update_Files");
        auto source = std::make_unique<CBurnConfig>();
        FillJob(*source, m_src, linuxNor);
        ASSERT_EQ(Export(*source, m_root + L"job.upd"), 1);

        auto c = std::make_unique<CBurnConfig>();
        SetText(c->platformName, 65, linuxNor ? L"LINUX" : L"RTOS");
        c->platformKind = source->platformKind;
        CUpdate update;
        ASSERT_EQ(update.ImportPackageFile(*c, m_root + L"job.upd", L"config.txt"), 1);
        const std::wstring files = m_data + L"Update_Files\\";
        EXPECT_EQ(update.ExtractFolder(), files);

        EXPECT_EQ(c->chipUsb2, 1u);
        EXPECT_EQ(c->fsNonfsReserveSize, 7u);
        EXPECT_EQ(c->fsReserverBlock, 64u);
        EXPECT_EQ(c->chipUpdateSelf, 1u);
        EXPECT_EQ(c->packageWord, 0xA5A55A5Au);
        EXPECT_EQ(c->chipMode, source->chipMode);
        EXPECT_EQ(std::wstring(c->pathProducer), files + L"producer.bin");
        EXPECT_EQ(std::wstring(c->pathNandboot), files + L"BOOT.bin");
        EXPECT_EQ(std::string(c->packageCheck.begin(), c->packageCheck.end()), kCheck + std::string(56 - kCheck.size(), '\0'));
        ASSERT_EQ(c->partitions.size(), 2u);
        const void* rowA = linuxNor ? static_cast<const void*>(&source->partitionSizes[0]) : kPartitionA;
        EXPECT_EQ(memcmp(&c->partitions[0], rowA, 24), 0);
        EXPECT_EQ(memcmp(&c->partitionSizes[0], rowA, 24), 0);
        EXPECT_EQ(memcmp(c->volumeLabels.data(), source->volumeLabels.data(), 26), 0);

        ASSERT_EQ(c->downloadToNand.size(), 2u);
        const T_DOWNLOAD_NAND_ROW& prog = c->downloadToNand[0];
        EXPECT_EQ(std::wstring(prog.pc_path), files + L"PROG.bin");
        EXPECT_EQ(std::wstring(prog.file_name), L"PROG");
        EXPECT_EQ(prog.ld_addr, 0x30008000u);
        EXPECT_EQ(prog.bCompare, 1u);
        EXPECT_EQ(prog.bin_len, linuxNor ? 3.7f : 3.0f);  // RTOS carries whole MB
        EXPECT_EQ(c->downloadToNand[1].bBackup, 1u);
        EXPECT_EQ(std::wstring(c->downloadToNand[1].pc_path), files + L"ImageRes.bin");

        ASSERT_EQ(c->downloadToUdisk.size(), 3u);
        const wchar_t* entries[] = {L"data", L"UDISK2_data", L"cfg.ini"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::wstring(c->downloadToUdisk[i].pc_path), files + entries[i]);
            EXPECT_EQ(std::wstring(c->downloadToUdisk[i].udisk_path), std::wstring(source->downloadToUdisk[i].udisk_path));
            EXPECT_EQ(c->downloadToUdisk[i].bCompare, source->downloadToUdisk[i].bCompare);
        }

        EXPECT_EQ(ReadBytes(files + L"producer.bin"), Content(600, 1));
        EXPECT_EQ(ReadBytes(files + L"BOOT.bin"), Content(100, 2));
        EXPECT_EQ(ReadBytes(files + L"PROG.bin"), Content(700, 3));
        EXPECT_EQ(ReadBytes(files + L"ImageRes.bin"), "");
        EXPECT_EQ(ReadBytes(files + L"data\\a.txt"), Content(10, 4));
        EXPECT_EQ(ReadBytes(files + L"data\\sub\\b.txt"), Content(5, 5));
        EXPECT_EQ(ReadBytes(files + L"UDISK2_data\\c.txt"), Content(513, 6));
        EXPECT_EQ(ReadBytes(files + L"cfg.ini"), Content(3, 7));
        EXPECT_FALSE(Exists(m_data + L"Update_Stage"));
        EXPECT_FALSE(Exists(m_data + L"Update_Saved"));

        // The selected configuration file holds the imported job: a restart reads back the same job.
        ExpectSameJob(*c, *Restarted(*c));
    }
}

// A failed export shows why where it can and leaves no file at the package path: neither a partial package
// (the export removes it itself, for every caller) nor an earlier file it was to replace.
TEST_F(UpdatePackage, ExportFailures) {
    CreateDirectoryW((m_src + L"emptydir").c_str(), nullptr);
    CreateDirectoryW((m_src + L"P,1").c_str(), nullptr);
    WriteBytes(m_src + L"P,1\\x.txt", "x");
    CreateDirectoryW((m_src + L"cjk").c_str(), nullptr);
    WriteBytes(m_src + L"cjk\\\u4e2d.txt", "x");
    const std::wstring missing = m_src + L"missing.bin";
    struct Case {
        const char* what;
        std::function<void(CBurnConfig&)> change;
        std::wstring message;  // empty: none
    } cases[] = {
        {"producer missing", [&](CBurnConfig& c) { SetText(c.pathProducer, 261, missing); },
         L"\u6253\u5f00\u6587\u4ef6:" + missing + L"\u5931\u8d25"},
        {"bin missing (after the package was begun)",
         [&](CBurnConfig& c) { SetText(c.downloadToNand[1].pc_path, 260, missing); },
         L"\u6253\u5f00\u6587\u4ef6:" + missing + L"\u5931\u8d25"},
        {"first device-disk row gives no file",
         [&](CBurnConfig& c) { c.downloadToUdisk[0] = Udisk(0, m_src + L"emptydir", L"/x"); }, L""},
        {"15 partitions", [](CBurnConfig& c) { c.partitions.assign(15, T_PARTION_INFO{}); }, L""},
        // Names the package cannot carry as they are: refused, never cut or approximated.
        {"bin name of 16 bytes", [](CBurnConfig& c) { SetText(c.downloadToNand[0].file_name, 260, L"ABCDEFGHIJKLMNOP"); },
         L"The bin name \"ABCDEFGHIJKLMNOP\" is longer than 15 bytes: an update package cannot carry it."},
        {"bin name outside the code page", [](CBurnConfig& c) { SetText(c.downloadToNand[0].file_name, 260, L"P\u4e2d\u6587"); },
         L"The name \"P\u4e2d\u6587\" cannot be carried in an update package."},
        {"bin name with a comma", [](CBurnConfig& c) { SetText(c.downloadToNand[0].file_name, 260, L"P,1"); },
         L"The name \"P,1\" cannot be carried in an update package."},
        {"folder name with a comma", [&](CBurnConfig& c) { c.downloadToUdisk[2] = Udisk(1, m_src + L"P,1", L"/p"); },
         L"The name \"P,1\" cannot be carried in an update package."},
        {"device path with a line break", [&](CBurnConfig& c) { SetText(c.downloadToUdisk[1].udisk_path, 260, L"/a\r\nb"); },
         L"The name \"/a\r\nb\" cannot be carried in an update package."},
        {"label with a dot", [](CBurnConfig& c) { strcpy(c.volumeLabels[1].volume_lable, "A.B"); },
         L"The name \"A.B\" cannot be carried in an update package."},
        {"file name outside the code page", [&](CBurnConfig& c) { c.downloadToUdisk[2] = Udisk(1, m_src + L"cjk", L"/c"); },
         L"The name \"cjk\\\u4e2d.txt\" cannot be carried in an update package."},
        {"partition without a letter", [](CBurnConfig& c) { c.partitions[1].Disk_Name = 0; },
         L"Partition 2 has no drive letter from A to Z: an update package cannot carry it."},
    };
    for (const Case& k : cases) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.what << (earlier ? ", over an earlier file" : ""));
            auto c = std::make_unique<CBurnConfig>();
            FillJob(*c, m_src, false);
            k.change(*c);
            const std::wstring path = m_root + L"failed.upd";
            DeleteFileW(path.c_str());
            if (earlier) WriteBytes(path, "an earlier package");
            g_message.clear();
            EXPECT_EQ(Export(*c, path), 0);
            EXPECT_EQ(g_message, k.message);
            EXPECT_FALSE(Exists(path));
        }
    }
    // Names of exactly 15 bytes are carried whole.
    auto c = std::make_unique<CBurnConfig>();
    FillJob(*c, m_src, false);
    SetText(c->downloadToNand[0].file_name, 260, L"ABCDEFGHIJKLMNO");
    ASSERT_EQ(Export(*c, m_root + L"ok.upd"), 1);
    EXPECT_EQ(ReadBytes(m_root + L"ok.upd").substr(5136, 16), std::string("ABCDEFGHIJKLMNO\0", 16));
}

// Every damaged or hostile package is refused with the configuration, Update_Files and the data folder
// exactly as before.
TEST_F(UpdatePackage, RefusedImportsChangeNothing) {
    const std::string good = GoldenRtosPackage();
    auto name = [](std::string& b, size_t entry, const std::string& text) {
        memset(&b[entry], 0, 260);
        memcpy(&b[entry], text.data(), text.size());
    };
    struct Case { const char* what; std::function<void(std::string&)> damage; } cases[] = {
        {"magic", [](std::string& b) { b[7] = '7'; Seal(b, 0, 0xA0); }},
        {"header checksum", [](std::string& b) { b[0x84] ^= 1; }},
        {"chip table offset above 512", [](std::string& b) { Put32(b, 0x14, 513); Seal(b, 0, 0xA0); }},
        {"truncated file", [](std::string& b) { b.resize(9300); }},
        {"bin count beyond the file", [](std::string& b) { Put32(b, 0x38, 0x10000000); Seal(b, 0, 0xA0); }},
        {"file count beyond the file", [](std::string& b) { Put32(b, 0x30, 60000); Seal(b, 0, 0xA0); }},
        {"15 partitions", [](std::string& b) { Put32(b, 0x08, 15); Seal(b, 0, 0xA0); }},
        {"producer beyond the file", [](std::string& b) { Put32(b, 0x1C, 0x7FFFFFFF); Seal(b, 0, 0xA0); }},
        {"file entry checksum", [](std::string& b) { b[3072 + 2] ^= 1; }},
        {"folder entry checksum", [](std::string& b) { b[1024 + 300] ^= 1; }},
        {"bin entry checksum", [](std::string& b) { b[5120] ^= 1; }},
        // Odd bytes lie outside every pair the checksum adds up; such a change is caught by what it breaks.
        {"odd byte of a file entry", [](std::string& b) { b[3072 + 267] = 0x7F; }},
        {"file data beyond the file", [](std::string& b) { Put32(b, 3072 + 264, 10300); Seal(b, 3072, 268); }},
        {"file ..\\x", [&](std::string& b) { name(b, 3072, "..\\x"); Seal(b, 3072, 268); }},
        {"file C:\\x", [&](std::string& b) { name(b, 3072, "C:\\x"); Seal(b, 3072, 268); }},
        {"file \\\\server\\x", [&](std::string& b) { name(b, 3072, "\\\\server\\x"); Seal(b, 3072, 268); }},
        {"file CON", [&](std::string& b) { name(b, 3072 + 272, "CON"); Seal(b, 3072 + 272, 268); }},
        {"file data\\..\\..\\x", [&](std::string& b) { name(b, 3072 + 544, "data\\..\\..\\x"); Seal(b, 3072 + 544, 268); }},
        {"folder ..\\x", [&](std::string& b) { name(b, 1024 + 4, "..\\x"); Seal(b, 1024, 524); }},
        {"bin ..\\x", [](std::string& b) { memcpy(&b[5136], "..\\x", 5); Seal(b, 5120, 32); }},
        {"bin C:x", [](std::string& b) { memcpy(&b[5172], "C:x\0\0\0\0\0", 8); Seal(b, 5156, 32); }},
        // Texts that config.txt would read back as other settings or other fields.
        {"device path with a line break", [&](std::string& b) {
             name(b, 1024 + 264, "/usr/data\r\nwait time = 7"); Seal(b, 1024, 524); }},
        {"device path with a line feed", [&](std::string& b) {
             name(b, 1024 + 528 + 264, "/x\npartition count = 0"); Seal(b, 1024 + 528, 524); }},
        {"device path with a blank at its end", [&](std::string& b) { name(b, 1024 + 264, "/usr/data "); Seal(b, 1024, 524); }},
        {"device path filling its field", [&](std::string& b) {
             memset(&b[1024 + 264], 'p', 260); Seal(b, 1024, 524); }},
        {"folder name with a comma", [&](std::string& b) { name(b, 1024 + 4, "P,1"); Seal(b, 1024, 524); }},
        {"bin name with a comma", [](std::string& b) { memcpy(&b[5136], "P,1\0", 5); Seal(b, 5120, 32); }},
        {"bin name with sub-folders", [](std::string& b) { memcpy(&b[5136], "a\\b\\g\0", 7); Seal(b, 5120, 32); }},
        {"bin name with a line break", [](std::string& b) { memcpy(&b[5136], "P\r\nX\0", 5); Seal(b, 5120, 32); }},
        {"bin name filling its field", [](std::string& b) { memcpy(&b[5136], "ABCDEFGHIJKLMNOP", 16); Seal(b, 5120, 32); }},
        {"bin name COM0", [](std::string& b) { memcpy(&b[5136], "COM0", 5); Seal(b, 5120, 32); }},
        {"label with a line break", [](std::string& b) { memcpy(&b[4609], "A\r\nB\0", 5); }},
        {"label with a dot", [](std::string& b) { memcpy(&b[4609], "A.B\0", 4); }},
        {"label filling its field", [](std::string& b) { memcpy(&b[4609], "ABCDEFGHIJKL", 12); }},
        {"partition letter 0", [](std::string& b) { b[164] = 0; }},
        {"partition letter lower case", [](std::string& b) { b[188] = 'b'; }},
        {"partition letter a digit", [](std::string& b) { b[188] = '1'; }},
    };

    auto c = std::make_unique<CBurnConfig>();
    c->platformKind = PLATFORM_RTOS;
    CreateDirectoryW((m_data + L"Update_Files").c_str(), nullptr);
    WriteBytes(m_data + L"Update_Files\\producer.bin", "old producer");
    WriteBytes(m_data + L"config.txt", "old config");
    const std::vector<std::wstring> before = Tree(m_data);
    const std::wstring producerBefore = c->pathProducer;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = good;
        k.damage(bytes);
        WriteBytes(m_root + L"bad.upd", bytes);
        CUpdate update;
        EXPECT_EQ(update.ImportPackageFile(*c, m_root + L"bad.upd", L"config.txt"), 0);
        EXPECT_EQ(Tree(m_data), before);
        EXPECT_EQ(ReadBytes(m_data + L"Update_Files\\producer.bin"), "old producer");
        EXPECT_EQ(ReadBytes(m_data + L"config.txt"), "old config");
        EXPECT_FALSE(Exists(m_root + L"x"));
        EXPECT_FALSE(Exists(m_data + L"x"));
        EXPECT_EQ(c->chipUsb2, 1u);
        EXPECT_EQ(c->fsNonfsReserveSize, 4u);
        EXPECT_EQ(c->partitions.size(), 5u);
        EXPECT_TRUE(c->downloadToNand.empty());
        EXPECT_TRUE(c->downloadToUdisk.empty());
        EXPECT_TRUE(c->packageCheck.empty());
        EXPECT_EQ(std::wstring(c->pathProducer), producerBefore);
    }

    // The undamaged package imports (the cases above fail for their damage alone).
    WriteBytes(m_root + L"good.upd", good);
    CUpdate update;
    EXPECT_EQ(update.ImportPackageFile(*c, m_root + L"good.upd", L"config.txt"), 1);

    // An RTOS package read with LINUX as the platform fails on its first bin entry.
    auto linuxConfig = std::make_unique<CBurnConfig>();
    linuxConfig->platformKind = PLATFORM_LINUX;
    EXPECT_EQ(update.ImportPackageFile(*linuxConfig, m_root + L"good.upd", L"config.txt"), 0);
    EXPECT_TRUE(linuxConfig->downloadToNand.empty());
}

// A LINUX package with SPI NOR carries float partition sizes; one that is not a number is refused like the
// other damaged fields. In the whole-megabyte form (any other medium) the same bytes are a size like any.
TEST_F(UpdatePackage, PartitionSizeThatIsNotANumberIsRefused) {
    auto source = std::make_unique<CBurnConfig>();
    FillJob(*source, m_src, true);
    ASSERT_EQ(Export(*source, m_root + L"linux.upd"), 1);
    const std::string good = ReadBytes(m_root + L"linux.upd");
    CreateDirectoryW((m_data + L"Update_Files").c_str(), nullptr);
    WriteBytes(m_data + L"Update_Files\\producer.bin", "old producer");
    WriteBytes(m_data + L"config.txt", "old config");
    const std::vector<std::wstring> before = Tree(m_data);
    for (uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FFFFFFFu}) {
        for (uint32_t row : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "size bits 0x" << std::hex << bits << " in row " << row);
            std::string bytes = good;
            Put32(bytes, 164 + row * 24 + 4, bits);
            WriteBytes(m_root + L"nan.upd", bytes);
            auto c = std::make_unique<CBurnConfig>();
            SetText(c->platformName, 65, L"LINUX");
            c->platformKind = PLATFORM_LINUX;
            CUpdate update;
            EXPECT_EQ(update.ImportPackageFile(*c, m_root + L"nan.upd", L"config.txt"), 0);
            EXPECT_EQ(Tree(m_data), before);
            EXPECT_TRUE(ReadBytes(m_data + L"config.txt") == "old config");
            EXPECT_EQ(c->partitions.size(), 5u);
            EXPECT_EQ(c->chipMode, 0u);
        }
    }
    // The same size word in a package for NAND is a whole number of megabytes.
    std::string nand = good;
    Put32(nand, 0x98, MEDIUM_NAND);
    Seal(nand, 0, 0xA0);
    Put32(nand, 164 + 4, 0x7FC00000u);
    WriteBytes(m_root + L"nand.upd", nand);
    auto c = std::make_unique<CBurnConfig>();
    c->platformKind = PLATFORM_LINUX;
    CUpdate update;
    EXPECT_EQ(update.ImportPackageFile(*c, m_root + L"nand.upd", L"config.txt"), 1);
    ASSERT_EQ(c->partitions.size(), 2u);
    EXPECT_EQ(c->partitions[0].Size, 0x7FC00000u);
}

// Packages whose texts were changed at random (names, device paths, labels, drive letters; checksums made
// right again): each one is either refused, changing nothing, or imported so that a restart reads back
// exactly the imported job, and the job holds the package's texts. HALVANE_TEST_SEED and
// HALVANE_TEST_ROUNDS repeat or widen a run.
TEST_F(UpdatePackage, AcceptedPackagesReadBackExactly) {
    const char* seedText = getenv("HALVANE_TEST_SEED");
    const char* roundsText = getenv("HALVANE_TEST_ROUNDS");
    const uint32_t seed = seedText ? uint32_t(strtoul(seedText, nullptr, 10)) : 20240611u;
    const int rounds = roundsText ? atoi(roundsText) : 120;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (HALVANE_TEST_SEED)");
    uint32_t state = seed;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    // Characters that matter to names and to config.txt's syntax, and some outside ASCII.
    const std::string plain = "abcXYZ019_-";
    const std::string hostile = plain + std::string("/\\ ,.:*?\r\n\t=#") + "\xE9\xB9\x81";
    auto randomText = [&](size_t room) {
        const std::string& alphabet = next(2) ? plain : hostile;
        std::string t;
        const size_t length = next(8) == 0 ? room : 1 + next(uint32_t(room < 24 ? room - 1 : 23));
        for (size_t i = 0; i < length; ++i) t += alphabet[next(uint32_t(alphabet.size()))];
        return t;
    };
    auto field = [](std::string& b, size_t at, size_t room, const std::string& text) {
        memset(&b[at], 0, room);
        memcpy(&b[at], text.data(), text.size() < room ? text.size() : room);
    };
    const std::string good = GoldenRtosPackage();
    int accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::string b = good;
        std::vector<std::string> changed;
        for (uint32_t k = 0, n = 1 + next(3); k < n; ++k) {
            const uint32_t which = next(6);
            const size_t i = next(which < 2 ? 2 : 3);
            std::string text;
            if (which == 0) {  // bin name
                const size_t entry = 5120 + 36 * (i % 2);
                field(b, entry + 16, 16, text = randomText(16));
                Seal(b, entry, 32);
            } else if (which == 1) {  // label (no checksum)
                field(b, 4608 + 13 * (i % 2) + 1, 12, text = randomText(12));
            } else if (which == 2) {  // folder entry name
                field(b, 1024 + 528 * i + 4, 260, text = randomText(260));
                Seal(b, 1024 + 528 * i, 524);
            } else if (which == 3 || which == 4) {  // device path
                field(b, 1024 + 528 * i + 264, 260, text = randomText(260));
                Seal(b, 1024 + 528 * i, 524);
            } else {  // drive letter (no checksum)
                b[164 + 24 * (i % 2)] = char(next(4) ? 'A' + next(26) : next(256));
            }
            changed.push_back(text);
        }
        WriteBytes(m_root + L"fuzz.upd", b);
        auto c = std::make_unique<CBurnConfig>();
        c->platformKind = PLATFORM_RTOS;
        CUpdate update;
        if (update.ImportPackageFile(*c, m_root + L"fuzz.upd", L"config.txt") != 1) {
            EXPECT_TRUE(c->downloadToNand.empty());
            EXPECT_EQ(c->partitions.size(), 5u);
            continue;
        }
        ++accepted;
        ExpectSameJob(*c, *Restarted(*c));
        // The job holds the package's texts.
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(std::wstring(c->downloadToNand[i].file_name), text::NarrowToWide(&b[5120 + 36 * i + 16], 16));
            EXPECT_EQ(uint8_t(c->partitions[i].Disk_Name), uint8_t(b[164 + 24 * i]));
            EXPECT_EQ(std::string(c->volumeLabels[i].volume_lable), std::string(&b[4608 + 13 * i + 1]));
        }
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(std::wstring(c->downloadToUdisk[i].udisk_path), text::NarrowToWide(&b[1024 + 528 * i + 264], 260));
        if (HasFailure()) break;
    }
    EXPECT_GT(accepted, rounds / 10);  // the run reached the read-back, not only refusals
}

// A commit that fails after the files moved (the configuration file cannot be written) puts back the
// earlier files and settings.
TEST_F(UpdatePackage, FailedConfigWriteRollsBack) {
    WriteBytes(m_root + L"good.upd", GoldenRtosPackage());
    CreateDirectoryW((m_data + L"Update_Files").c_str(), nullptr);
    CreateDirectoryW((m_data + L"Update_Files\\data").c_str(), nullptr);
    WriteBytes(m_data + L"Update_Files\\producer.bin", "old producer");
    WriteBytes(m_data + L"Update_Files\\data\\old.txt", "old file");
    WriteBytes(m_data + L"Update_Files\\keep.bin", "not in the package");
    CreateDirectoryW((m_data + L"blocked.txt").c_str(), nullptr);  // a folder where the file should go
    const std::vector<std::wstring> before = Tree(m_data);

    auto c = std::make_unique<CBurnConfig>();
    c->platformKind = PLATFORM_RTOS;
    CUpdate update;
    EXPECT_EQ(update.ImportPackageFile(*c, m_root + L"good.upd", L"blocked.txt"), 0);
    EXPECT_EQ(Tree(m_data), before);
    EXPECT_EQ(ReadBytes(m_data + L"Update_Files\\producer.bin"), "old producer");
    EXPECT_EQ(ReadBytes(m_data + L"Update_Files\\data\\old.txt"), "old file");
    EXPECT_EQ(c->chipUsb2, 1u);
    EXPECT_EQ(c->packageWord, 0u);
    EXPECT_TRUE(c->downloadToUdisk.empty());

    // The same import with a writable configuration file replaces the entries the package names and
    // keeps the others.
    EXPECT_EQ(update.ImportPackageFile(*c, m_root + L"good.upd", L"config.txt"), 1);
    EXPECT_FALSE(Exists(m_data + L"Update_Files\\data\\old.txt"));
    EXPECT_EQ(ReadBytes(m_data + L"Update_Files\\keep.bin"), "not in the package");
    EXPECT_EQ(ReadBytes(m_data + L"Update_Files\\producer.bin"), Content(600, 1));
}

// The package carried as the program's resource "FileUpd" 181 (this test program carries the package
// laid out above).
TEST_F(UpdatePackage, ImportFromTheProgramResource) {
    if (const char* out = getenv("HALVANE_WRITE_TEST_PACKAGE")) {
        std::string bytes = GoldenRtosPackage();
        FILE* f = fopen(out, "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // The carried package is the one laid out above (HALVANE_WRITE_TEST_PACKAGE writes it anew).
    EXPECT_TRUE(ReadBytes(burn_test::SourceFile(L"tests\\burn\\data\\update_test.upd")) == GoldenRtosPackage());
    auto c = std::make_unique<CBurnConfig>();
    c->platformKind = PLATFORM_RTOS;
    CUpdate update;
    ASSERT_EQ(update.ImportPackage(*c, L"config.txt"), 1);
    EXPECT_FALSE(Exists(m_data + L"vvv.upd"));
    EXPECT_EQ(c->downloadToUdisk.size(), 3u);
    EXPECT_EQ(ReadBytes(m_data + L"Update_Files\\UDISK2_data\\c.txt"), Content(513, 6));
    EXPECT_TRUE(Exists(m_data + L"config.txt"));

    // Imported with LINUX as the platform the same package is refused; its copy is deleted.
    auto linuxConfig = std::make_unique<CBurnConfig>();
    linuxConfig->platformKind = PLATFORM_LINUX;
    EXPECT_EQ(update.ImportPackage(*linuxConfig, L"config.txt"), 0);
    EXPECT_FALSE(Exists(m_data + L"vvv.upd"));
    EXPECT_TRUE(linuxConfig->downloadToUdisk.empty());

    // A module without the resource.
    EXPECT_EQ(update.ImportPackage(*c, L"config.txt", GetModuleHandleW(L"kernel32.dll")), 0);
    EXPECT_FALSE(Exists(m_data + L"vvv.upd"));
}
