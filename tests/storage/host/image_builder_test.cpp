// PC image builder under Wine: geometry checks before any file is touched, the media it mounts, the
// copy rules, cancel, and the sector routines. BuildImagesForTheTools makes the images that
// image_builder_tools.sh checks with fsck.fat, fsck.exfat, mtools and diff (it runs only when that
// script gives it a tree and an output folder).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "image_cache.h"
#include "image_create.h"
#include "storage/fs/file.h"
#include "storage/mount/fs_mount.h"

namespace {

void writeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    if (!bytes.empty()) WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(f);
}

std::string readFile(const std::wstring& path)
{
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    char piece[4096];
    DWORD got = 0;
    while (ReadFile(f, piece, sizeof piece, &got, nullptr) && got) bytes.append(piece, got);
    CloseHandle(f);
    return bytes;
}

// Bytes of a file inside a mounted image, or "<missing>".
std::string readImageFile(const char16_t* path)
{
    T_FILE* file = File_Open(nullptr, path, FILE_MODE_READ);
    if (!file) return "<missing>";
    std::string bytes = "<missing>";
    if (File_IsFile(file)) {
        bytes.clear();
        char piece[4096];
        uint32_t got;
        while ((got = File_Read(file, piece, sizeof piece)) > 0) bytes.append(piece, got);
    } else if (File_IsFolder(file)) {
        bytes = "<folder>";
    }
    File_Close(file);
    return bytes;
}

bool imageFolderExists(const char16_t* path)
{
    T_FILE* file = File_Open(nullptr, path, FILE_MODE_READ);
    if (!file) return false;
    const bool folder = File_IsFolder(file);
    File_Close(file);
    return folder;
}

class ImageBuilderTest : public HostFixture {
protected:
    void TearDown() override
    {
        for (const CImageCreate::image& row : builder_.m_images) FS_UnMountMemDev((DriverID)(row.letter - 'A'));
        builder_.CloseAll();
        HostFixture::TearDown();
    }
    CImageCreate builder_;
};

TEST_F(ImageBuilderTest, BadGeometriesAreRefusedBeforeAnyFileIsTouched)
{
    struct Case {
        const char* Name;
        uint32_t Kb, Sector, Page, Kind;
        char Letter;
    } cases[] = {
        {"sector 1000", 1024, 1000, 1000, 2, 'A'}, {"sector 1536", 1024, 1536, 1536, 2, 'A'},
        {"sector 8192", 1024, 8192, 8192, 2, 'A'}, {"sector 256", 1024, 256, 256, 2, 'A'},
        {"sector 0", 1024, 0, 512, 2, 'A'},        {"NAND page below the sector", 1024, 2048, 1024, 0, 'A'},
        {"NAND page 3000", 1024, 512, 3000, 5, 'A'}, {"more than 2^32 - 1 sectors", 0xFFFFFFFFu, 512, 512, 2, 'A'},
        {"capacity below one sector", 1, 4096, 4096, 2, 'A'}, {"letter outside A..Z", 1024, 512, 512, 2, '1'},
    };
    const std::wstring path = ImagePath(L"untouched.img");
    writeFile(path, "keep me");
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(builder_.Create(path.c_str(), c.Kb, c.Sector, c.Page, c.Kind, c.Letter), 0u);
        EXPECT_EQ(readFile(path), "keep me");
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, (DWORD)FILE_ATTRIBUTE_READONLY);
    }
    // A read-only file of that name is replaced by a good request.
    EXPECT_EQ(builder_.Create(path.c_str(), 1024, 512, 512, 2, 'A'), 1u);
}

TEST_F(ImageBuilderTest, CreateMountsTheFileWithTheRequestedGeometry)
{
    struct Case {
        uint32_t Kb, Sector, Page, Kind;
        uint32_t Capacity;
        uint8_t SecBit, SecPerPageBit, PageBit;
    } cases[] = {
        {1024, 512, 512, 2, 2048, 9, 5, 14},     // memory card: 32 sectors per page
        {8192, 4096, 4096, 2, 2048, 12, 5, 17},
        {4096, 512, 2048, 0, 8192, 9, 2, 11},     // NAND chip mode: the template's page
        {4096, 2048, 16384, 5, 2048, 11, 3, 14},
    };
    char letter = 'C';
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Kb) + " KB of " + std::to_string(c.Sector));
        const std::wstring path = ImagePath((L"geometry" + std::to_wstring(letter) + L".img").c_str());
        ASSERT_EQ(builder_.Create(path.c_str(), c.Kb, c.Sector, c.Page, c.Kind, letter), 1u);
        T_DRIVER_REC rec{};
        ASSERT_TRUE(FS_GetDriver(&rec, (DriverID)(letter - 'A')));
        EXPECT_EQ(rec.medium->Capacity, c.Capacity);
        EXPECT_EQ(rec.medium->SecBit, c.SecBit);
        EXPECT_EQ(rec.medium->SecPerPageBit, c.SecPerPageBit);
        EXPECT_EQ(rec.medium->PageBit, c.PageBit);
        EXPECT_GT(builder_.m_nFreeSectors, 0u);
        EXPECT_LT(builder_.m_nFreeSectors, c.Capacity);
        ASSERT_EQ(builder_.m_images.back().letter, letter);
        ++letter;
    }
    // The DriverID of a mounted image is not given out twice.
    EXPECT_EQ(builder_.Create(ImagePath(L"again.img").c_str(), 1024, 512, 512, 2, 'C'), 0u);
}

TEST_F(ImageBuilderTest, CopyRules)
{
    ASSERT_EQ(builder_.Create(ImagePath(L"copy.img").c_str(), 8192, 512, 512, 2, 'A'), 1u);
    const std::wstring boot = ImagePath(L"boot.bin"), eight = ImagePath(L"eight.bin");
    writeFile(boot, "boot loader bytes");
    std::string eightKb(8192, 0);
    for (size_t i = 0; i < eightKb.size(); ++i) eightKb[i] = (char)(i * 7 + 1);
    writeFile(eight, eightKb);

    // Into the root of A by its own name.
    EXPECT_EQ(builder_.CopyFile(boot.c_str(), "A:\\"), 1u);
    EXPECT_EQ(readImageFile(u"A:\\boot.bin"), "boot loader bytes");
    // 8 KiB counted in bytes copied; missing folders are made.
    builder_.m_nBytesCopied = 0;
    EXPECT_EQ(builder_.CopyFile(eight.c_str(), "A:/deep/er/eight.bin"), 1u);
    EXPECT_EQ(builder_.m_nBytesCopied.load(), 8192u);
    EXPECT_EQ(readImageFile(u"A:/deep/er/eight.bin"), eightKb);
    // Folders alone.
    EXPECT_EQ(builder_.CopyFile(nullptr, "A:/only/folders/"), 1u);
    EXPECT_TRUE(imageFolderExists(u"A:/only/folders"));
    // GBK names given narrow are read in code page 936.
    EXPECT_EQ(builder_.CopyFile(boot.c_str(), "A:\\\xC4\xE3\xBA\xC3.bin"), 1u);
    EXPECT_EQ(readImageFile(u"A:\\\u4F60\u597D.bin"), "boot loader bytes");

    EXPECT_EQ(builder_.CopyFile(boot.c_str(), "A-boot.bin"), 0u) << "no colon";
    EXPECT_EQ(builder_.CopyFile(boot.c_str(), nullptr), 0u);
    EXPECT_EQ(builder_.CopyFile(ImagePath(L"missing.bin").c_str(), "A:\\empty.bin"), 0u);
    EXPECT_EQ(readImageFile(u"A:\\empty.bin"), "") << "the image file made before the PC file failed stays";
    const std::string longPath = "A:\\" + std::string(260, 'n') + "\\x.bin";
    EXPECT_EQ(builder_.CopyFile(boot.c_str(), longPath.c_str()), 0u);
    EXPECT_EQ(builder_.CopyFile(boot.c_str(), ("A:\\" + std::string(255, 'l') + "\\").c_str()), 0u)
        << "the PC name appended would pass 260 characters";

    EXPECT_EQ(builder_.SetVolumeLabel(nullptr), 1u);
    EXPECT_EQ(builder_.SetVolumeLabel("A:\\HALVANE"), 1u);
    EXPECT_EQ(builder_.SetVolumeLabel("A:\\bad.label"), 0u);
}

TEST_F(ImageBuilderTest, AddFolderSkipsDotEntriesAndStopsOnCancel)
{
    ASSERT_EQ(builder_.Create(ImagePath(L"tree.img").c_str(), 8192, 512, 512, 2, 'B'), 1u);
    const std::wstring tree = ImagePath(L"tree");
    for (const wchar_t* folder : {L"", L"\\sub", L"\\sub\\inner", L"\\.git", L"\\.git\\objects"})
        CreateDirectoryW((tree + folder).c_str(), nullptr);
    writeFile(tree + L"\\top.txt", "top");
    writeFile(tree + L"\\.hidden", "dot file");
    writeFile(tree + L"\\sub\\inner\\leaf.txt", "leaf");
    writeFile(tree + L"\\.git\\objects\\x", "dot folder");

    EXPECT_EQ(builder_.AddFolder(tree.c_str(), "B:"), 1u);
    EXPECT_EQ(readImageFile(u"B:/top.txt"), "top");
    EXPECT_EQ(readImageFile(u"B:/sub/inner/leaf.txt"), "leaf");
    EXPECT_EQ(readImageFile(u"B:/.hidden"), "<missing>");
    EXPECT_FALSE(imageFolderExists(u"B:/.git"));
    // Into an image folder given with a trailing separator, from a PC folder given with one.
    EXPECT_EQ(builder_.AddFolder((tree + L"\\sub\\").c_str(), "B:/copy/"), 1u);
    EXPECT_EQ(readImageFile(u"B:/copy/inner/leaf.txt"), "leaf");

    builder_.m_bCancel = 1;
    EXPECT_EQ(builder_.AddFolder(tree.c_str(), "B:/cancelled"), 0u);
    EXPECT_EQ(builder_.CopyFile((tree + L"\\top.txt").c_str(), "B:\\c.txt"), 0u);
    builder_.m_bCancel = 0;

    EXPECT_EQ(builder_.AddFolder(ImagePath(L"no such folder").c_str(), "B:"), 0u);
    EXPECT_EQ(builder_.AddFolder((std::wstring(L"C:\\") + std::wstring(262, L'x')).c_str(), "B:"), 0u);
    EXPECT_EQ(builder_.AddFolder(tree.c_str(), ("B:/" + std::string(260, 'y')).c_str()), 0u);
}

TEST_F(ImageBuilderTest, FilesOfEverySizeArriveWhole)
{
    // Sizes around the read pieces (PcFilesAreReadInBoundedPieces), by a folder walk and alone.
    ASSERT_EQ(builder_.Create(ImagePath(L"sizes.img").c_str(), 32768, 512, 512, 2, 'D'), 1u);
    const std::wstring tree = ImagePath(L"sizes");
    CreateDirectoryW(tree.c_str(), nullptr);
    CreateDirectoryW((tree + L"\\inner").c_str(), nullptr);
    const uint32_t sizes[] = {0, 1, 4095, 4096, 8192, 65535, 65536, 65537, 1048575, 1048576, 1048577, 2097157};
    std::vector<std::string> contents;
    uint64_t total = 0;
    for (uint32_t size : sizes) {
        std::string bytes(size, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 31 + size);
        const std::wstring name = L"f" + std::to_wstring(size) + L".bin";
        writeFile(tree + L"\\" + name, bytes);
        writeFile(tree + L"\\inner\\" + name, bytes);
        contents.push_back(bytes);
        total += 2ull * size;
    }
    // The image folder does not exist yet: the first file copied into it makes it.
    builder_.m_nBytesCopied = 0;
    ASSERT_EQ(builder_.AddFolder(tree.c_str(), "D:/made/here"), 1u);
    EXPECT_EQ(builder_.m_nBytesCopied.load(), total);
    for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string name = "f" + std::to_string(sizes[i]) + ".bin";
        const std::u16string wide(name.begin(), name.end());
        EXPECT_TRUE(readImageFile((u"D:/made/here/" + wide).c_str()) == contents[i]);
        EXPECT_TRUE(readImageFile((u"D:/made/here/inner/" + wide).c_str()) == contents[i]);
        builder_.m_nBytesCopied = 0;
        const std::wstring pcFile = tree + L"\\" + std::wstring(name.begin(), name.end());
        ASSERT_EQ(builder_.CopyFile(pcFile.c_str(), "D:/alone/"), 1u);
        EXPECT_EQ(builder_.m_nBytesCopied.load(), sizes[i]);
        EXPECT_TRUE(readImageFile((u"D:/alone/" + wide).c_str()) == contents[i]);
    }
}

// The first write to the image's medium after a piece of the PC file was counted sets the cancel
// flag, which the copy reads right after its next read: the bytes copied when it stops are its first
// piece. A copy that ends on the short read of its first piece is not stopped.
CImageCreate* g_cancelled = nullptr;
T_fMediumWrite g_partitionWrite = nullptr;
uint32_t cancelOnFirstDataWrite(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    if (g_cancelled->m_nBytesCopied.load() > 0) g_cancelled->m_bCancel = 1;
    return g_partitionWrite(medium, buffer, first, count);
}

TEST_F(ImageBuilderTest, PcFilesAreReadInBoundedPieces)
{
    // A file copied alone goes in pieces of 64 KiB; a file found by a folder walk in one piece one
    // byte longer than the search said (so its short read ends the copy), at most 1 MiB.
    struct Case {
        const char* Name;
        bool Walk;
        uint32_t Size;
        uint32_t FirstPiece;   // 0: the whole file in one piece
    } cases[] = {
        {"alone, 65,535 bytes", false, 65535, 0},          {"alone, 65,536 bytes", false, 65536, 65536},
        {"alone, 200,000 bytes", false, 200000, 65536},    {"walk, 200,000 bytes", true, 200000, 0},
        {"walk, 1,048,575 bytes", true, 1048575, 0},       {"walk, 1,048,576 bytes", true, 1048576, 1048576},
        {"walk, 2,097,157 bytes", true, 2097157, 1048576},
    };
    ASSERT_EQ(builder_.Create(ImagePath(L"pieces.img").c_str(), 16384, 512, 512, 2, 'E'), 1u);
    T_DRIVER_REC rec{};
    ASSERT_TRUE(FS_GetDriver(&rec, 'E' - 'A'));
    g_cancelled = &builder_;
    g_partitionWrite = rec.medium->Write;
    rec.medium->Write = cancelOnFirstDataWrite;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::wstring folder = ImagePath((L"pieces" + std::to_wstring(++n)).c_str());
        CreateDirectoryW(folder.c_str(), nullptr);
        std::string bytes(c.Size, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 13 + n);
        writeFile(folder + L"\\f.bin", bytes);
        builder_.m_nBytesCopied = 0;
        builder_.m_bCancel = 0;
        const std::string image = "E:/" + std::to_string(n);
        const uint32_t result = c.Walk ? builder_.AddFolder(folder.c_str(), image.c_str())
                                       : builder_.CopyFile((folder + L"\\f.bin").c_str(), (image + "/f.bin").c_str());
        if (c.FirstPiece == 0) {
            EXPECT_EQ(result, 1u);
            EXPECT_EQ(builder_.m_nBytesCopied.load(), c.Size);
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(builder_.m_nBytesCopied.load(), c.FirstPiece);
        }
    }
    rec.medium->Write = g_partitionWrite;
    builder_.m_bCancel = 0;
}

TEST_F(ImageBuilderTest, SectorRoutinesReadZerosPastTheEndOfTheFile)
{
    const std::wstring path = ImagePath(L"short.img");
    writeFile(path, std::string(700, 'a'));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    T_MEDIUM medium{};
    medium.SecBit = 9;
    medium.Priv = file;
    std::vector<uint8_t> buffer(1024, 0xCC);
    EXPECT_EQ(ImageFile_ReadSector(&medium, buffer.data(), 0, 2), 2u);
    for (size_t i = 0; i < 700; ++i) ASSERT_EQ(buffer[i], 'a');
    for (size_t i = 700; i < 1024; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    std::fill(buffer.begin(), buffer.end(), 0xCC);
    EXPECT_EQ(ImageFile_ReadSector(&medium, buffer.data(), 40, 2), 2u);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0);
    const std::vector<uint8_t> data(512, 0x5A);
    EXPECT_EQ(ImageFile_WriteSector(&medium, data.data(), 3, 1), 1u);
    EXPECT_EQ(ImageFile_ReadSector(&medium, buffer.data(), 3, 1), 1u);
    EXPECT_EQ(buffer[511], 0x5A);
    CloseHandle(file);
    medium.Priv = nullptr;   // no file and no image being mounted
    EXPECT_EQ(ImageFile_ReadSector(&medium, buffer.data(), 0, 1), 0u);
    EXPECT_EQ(ImageFile_WriteSector(&medium, data.data(), 0, 1), 0u);
}

TEST_F(ImageBuilderTest, CachedImageFileKeepsTheLastBytesWritten)
{
    // Small pieces stay in the cache; whole 64 KiB blocks go straight to the file. A block changed in
    // the cache and then overwritten whole must read, and reach the file, as the whole write left it.
    const std::wstring path = ImagePath(L"cached.img");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ImageCache_Attach(file));
    T_MEDIUM medium{};
    medium.SecBit = 9;
    medium.Priv = file;
    constexpr uint32_t kBlockSectors = 128;   // 64 KiB
    const std::vector<uint8_t> small(512 * 3, 0x11);
    ASSERT_EQ(ImageFile_WriteSector(&medium, small.data(), kBlockSectors + 5, 3), 3u);        // block 1, cached
    ASSERT_EQ(ImageFile_WriteSector(&medium, small.data(), 4 * kBlockSectors + 1, 3), 3u);    // block 4, cached
    std::vector<uint8_t> whole(3 * 65536);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = (uint8_t)(i / 512 + 7);
    ASSERT_EQ(ImageFile_WriteSector(&medium, whole.data(), 0, 3 * kBlockSectors), 3 * kBlockSectors);   // blocks 0-2
    // Starting inside a block: its head is cached, the whole blocks after it go through.
    ASSERT_EQ(ImageFile_WriteSector(&medium, whole.data(), 3 * kBlockSectors + 64, 2 * kBlockSectors),
              2 * kBlockSectors);
    std::vector<uint8_t> expect(6 * 65536, 0);
    std::copy(whole.begin(), whole.end(), expect.begin());
    std::copy(whole.begin(), whole.begin() + 2 * 65536, expect.begin() + 3 * 65536 + 64 * 512);
    std::vector<uint8_t> back(expect.size());
    ASSERT_EQ(ImageFile_ReadSector(&medium, back.data(), 0, 6 * kBlockSectors), 6 * kBlockSectors);
    const size_t firstDiff = std::mismatch(back.begin(), back.end(), expect.begin()).first - back.begin();
    EXPECT_EQ(firstDiff, back.size()) << "through the cache";
    ASSERT_TRUE(ImageCache_Detach(file));
    CloseHandle(file);
    const std::string onDisk = readFile(path);
    ASSERT_EQ(onDisk.size(), 5 * 65536u + 64 * 512) << "only the bytes written";
    const size_t diskDiff = std::mismatch(onDisk.begin(), onDisk.end(), expect.begin(),
                                          [](char a, uint8_t b) { return (uint8_t)a == b; }).first - onDisk.begin();
    EXPECT_EQ(diskDiff, onDisk.size()) << "in the file";
}

// A full disk: tools/wine-run-file-limit runs us with every file limited to HALVANE_FILE_LIMIT_KB
// (1 MiB). Writes of the image file past it fail, whether they happen during a copy or only when the
// write-back cache is written out: the image's medium fails its flush and CloseAll reports the image
// as not written. An image that stays within the limit is written whole.
TEST_F(ImageBuilderTest, ImageFileWritesThatFailAreReportedUpToTheClose)
{
    const char* limitVar = std::getenv("HALVANE_FILE_LIMIT_KB");
    if (!limitVar) GTEST_SKIP() << "run by tools/wine-run-file-limit";
    const uint64_t limit = std::strtoull(limitVar, nullptr, 10) * 1024;
    ASSERT_EQ(limit, 1048576u);
    struct Case {
        const char* Name;
        uint32_t Files, Bytes;   // PC files copied, each alone, and their size
        bool Fits;
    } cases[] = {
        {"within the limit", 4, 50000, true},
        {"small files past the limit, all in the cache until the close", 40, 50000, false},
        {"large pieces past the limit, written through during the copy", 3, 900000, false},
    };
    char letter = 'F';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::wstring path = ImagePath((L"full" + std::to_wstring(letter) + L".img").c_str());
        ASSERT_EQ(builder_.Create(path.c_str(), 8192, 512, 512, 2, letter), 1u);
        const std::string root = std::string(1, letter) + ":/";
        bool copied = true;
        for (uint32_t i = 0; i < c.Files; ++i) {
            std::string bytes(c.Bytes, 0);
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = (char)(k * 7 + i);
            const std::wstring pc = ImagePath(L"piece.bin");
            writeFile(pc, bytes);
            copied = builder_.CopyFile(pc.c_str(), (root + "f" + std::to_string(i) + ".bin").c_str()) == 1 && copied;
        }
        if (c.Fits) {
            EXPECT_TRUE(copied);
        }
        T_DRIVER_REC rec{};
        ASSERT_TRUE(FS_GetDriver(&rec, (DriverID)(letter - 'A')));
        EXPECT_EQ(rec.medium->Flush(rec.medium), c.Fits ? 1u : 0u) << "the medium's flush";
        ASSERT_TRUE(FS_UnMountMemDev((DriverID)(letter - 'A')));
        EXPECT_EQ(builder_.CloseAll(), c.Fits);
        const std::string image = readFile(path);
        EXPECT_LE(image.size(), limit);
        ++letter;
    }
}

// Images for image_builder_tools.sh: HALVANE_IMAGE_TREE names a PC folder, HALVANE_IMAGE_OUT the
// folder the images go to.
TEST_F(ImageBuilderTest, BuildImagesForTheTools)
{
    const char* treeVar = std::getenv("HALVANE_IMAGE_TREE");
    const char* outVar = std::getenv("HALVANE_IMAGE_OUT");
    if (!treeVar || !outVar) GTEST_SKIP() << "run by image_builder_tools.sh";
    const auto wide = [](const char* s) {
        std::wstring w(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), (int)w.size());
        w.resize(w.size() - 1);
        return w;
    };
    const std::wstring tree = wide(treeVar), out = wide(outVar);
    std::printf("ANSI code page: %u\n", GetACP());
    struct Image {
        const wchar_t* Name;
        uint32_t Kb, Sector, Page;
        char Letter;
    } images[] = {{L"fat512.img", 65536, 512, 512, 'H'}, {L"fat4096.img", 131072, 4096, 4096, 'I'},
                  {L"small512.img", 2048, 512, 512, 'J'}};
    for (const Image& image : images) {
        SCOPED_TRACE(std::string(image.Name, image.Name + wcslen(image.Name)));
        ASSERT_EQ(builder_.Create((out + L"\\" + image.Name).c_str(), image.Kb, image.Sector, image.Page, 2, image.Letter), 1u);
        const std::string root = std::string(1, image.Letter) + ":";
        ASSERT_EQ(builder_.AddFolder(tree.c_str(), root.c_str()), 1u);
        ASSERT_EQ(builder_.SetVolumeLabel((root + "\\HALVANE").c_str()), 1u);
        ASSERT_TRUE(FS_UnMountMemDev((DriverID)(image.Letter - 'A')));
    }
    builder_.CloseAll();
}

}  // namespace
