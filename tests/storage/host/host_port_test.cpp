// Host port under Wine: the service tables' contracts, the code pages, Fwl_FsInit, the image writer's
// file services, CXBFS and image downloads from two channels at once.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dunvex.h"
#include "fwl.h"
#include "fwl_codepage.h"
#include "host_fixture.h"
#include "image_create.h"
#include "nand_adapter.h"
#include "storage/fs/file.h"
#include "storage/mount/fs_mount.h"
#include "xbfs.h"

namespace {

// Each row is converted in both directions with one selector. The length rules are checked at
// three capacities: larger than the result, one byte too small, and exactly the size.
TEST(HostServices, CodePagesConvertBothWaysWithTheTerminatorRules)
{
    struct Case {
        const char* Name;
        std::string Local;
        std::u16string Uni;
        uint32_t Selector;
    } cases[] = {
        {"GBK", "\xC4\xE3\xBA\xC3", u"\u4F60\u597D", 0},
        {"Big5", "\xA7\x41\xA6\x6E", u"\u4F60\u597D", 2},
        {"ASCII with selector 1 (936)", "abc.TXT", u"abc.TXT", 1},
        {"GBK euro sign", "\x80", u"\u20AC", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        char16_t uni[16];
        // Prefilled so that an untouched char16_t reads 0x5555, which shows whether a terminator
        // was written.
        std::memset(uni, 0x55, sizeof uni);
        // A null output with capacity 0 asks for the length alone, without the terminator. The
        // four GBK bytes of the first row give 2.
        EXPECT_EQ(Fwl_LocalToUnicode(c.Local.data(), (uint32_t)c.Local.size(), nullptr, 0, c.Selector),
                  (int32_t)c.Uni.size());
        ASSERT_EQ(Fwl_LocalToUnicode(c.Local.data(), (uint32_t)c.Local.size(), uni, 16, c.Selector), (int32_t)c.Uni.size());
        EXPECT_EQ(std::u16string(uni, c.Uni.size()), c.Uni);
        EXPECT_EQ(uni[c.Uni.size()], 0) << "a result below the capacity is terminated";
        char local[16];
        std::memset(local, 0x55, sizeof local);
        ASSERT_EQ(Fwl_UnicodeToLocal(c.Uni.data(), (uint32_t)c.Uni.size(), local, 16, c.Selector), (int32_t)c.Local.size());
        EXPECT_EQ(std::string(local, c.Local.size()), c.Local);
        EXPECT_EQ(local[c.Local.size()], 0);
        // An output one byte too small: negative, first place cleared.
        if (c.Local.size() > 1) {
            // The one-byte euro row does not get here, as its reduced capacity would be 0.
            local[0] = 'x';
            EXPECT_LT(Fwl_UnicodeToLocal(c.Uni.data(), (uint32_t)c.Uni.size(), local, (uint32_t)c.Local.size() - 1, c.Selector), 0);
            EXPECT_EQ(local[0], 0);
        }
        // An output of exactly the size: no terminator written past it.
        std::memset(uni, 0x55, sizeof uni);
        EXPECT_EQ(Fwl_LocalToUnicode(c.Local.data(), (uint32_t)c.Local.size(), uni, (uint32_t)c.Uni.size(), c.Selector),
                  (int32_t)c.Uni.size());
        // The capacity was used up by the characters, so the next element must still hold the
        // prefill.
        EXPECT_EQ(uni[c.Uni.size()], 0x5555);
    }
    // The code page is the selector's, whatever the thread's ANSI code page.
    const char gbk[] = "\xC4\xE3";
    char16_t out[4];
    EXPECT_EQ(Fwl_LocalToUnicode(gbk, 2, out, 4, 0), 1);
    EXPECT_EQ(out[0], u'\u4F60');
    EXPECT_EQ(Fwl_CodePageOf(0), 936u);
    EXPECT_EQ(Fwl_CodePageOf(2), 950u);
    // A selector without a code page of its own falls back to 936.
    EXPECT_EQ(Fwl_CodePageOf(7), 936u);
}

// Calls the services through the table's function pointers, as the file system does. The parts
// share little state, but each semaphore step relies on the count the step before it left.
TEST(HostServices, TableRoutinesKeepTheirContracts)
{
    const T_FS_CALLBACK cb = Fwl_FsCallbacks();
    EXPECT_TRUE(FS_ChkCallBack(&cb)) << "every required slot is filled";
    EXPECT_EQ(cb.fCrtThread, nullptr) << "no thread service";
    EXPECT_EQ(cb.fRand, nullptr);

    uint8_t* block = (uint8_t*)cb.fRamAlloc(1000, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(block[i], 0) << "allocations are zero-filled";
    cb.fMemSet(block, 0x7F, 10);
    // Null pointers must be ignored, for the fill and for either side of the copy.
    cb.fMemSet(nullptr, 1, 10);
    cb.fMemCpy(nullptr, block, 10);
    cb.fMemCpy(block, nullptr, 10);
    cb.fMemCpy(block + 20, block, 10);
    // The copy filled bytes 20 to 29, so this is the last byte it had to reach.
    EXPECT_EQ(block[29], 0x7F);
    // Before the move bytes 0 to 9 hold 0x7F and bytes 10 to 19 hold 0. Moved up by one, 0x7F ends
    // at byte 10 and byte 11 gets the old byte 10, a 0. A plain forward copy would instead spread
    // 0x7F up to byte 20.
    cb.fMemMov(block + 1, block, 20);   // overlapping
    EXPECT_EQ(block[10], 0x7F);
    EXPECT_EQ(block[11], 0x00);
    // The block may move when it grows, so the old pointer is replaced; the old contents must come
    // along.
    block = (uint8_t*)cb.fRamRealloc(block, 5000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[10], 0x7F);
    cb.fRamFree(block, __FILE__, __LINE__);

    struct Cmp {
        uint8_t A, B;
        int32_t Want;
    } cmps[] = {{0x80, 0x01, 1}, {0x01, 0x80, -1}, {0x42, 0x42, 0}, {0xFF, 0xFE, 1}};
    for (const Cmp& c : cmps) {
        // The third bytes differ but lie outside the compared length of 2, so the equal row gives
        // 0 only when the length is respected. The row 0x80 against 0x01 must give 1, which needs
        // an unsigned comparison.
        const uint8_t a[3] = {1, c.A, 0}, b[3] = {1, c.B, 9};
        EXPECT_EQ(cb.fMemCmp(a, b, 2), c.Want) << (int)c.A << " vs " << (int)c.B;
    }

    // A semaphore of count 1: a second obtain waits until the first is released.
    const T_hSemaphore sem = cb.fCrtSem(1, 11, __FILE__, __LINE__);
    ASSERT_NE(sem, 0u);
    cb.fObtainSem(sem, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
    std::atomic<bool> got{false};
    std::thread other([&] {
        cb.fObtainSem(sem, 5, __FILE__, __LINE__);   // the time-out asked is not used
        got = true;
        cb.fReleaseSem(sem, __FILE__, __LINE__);
    });
    // Gives the thread time to reach its obtain. If it starts late, the check below still passes,
    // so slowness cannot cause a false failure.
    Sleep(100);
    EXPECT_FALSE(got.load());
    cb.fReleaseSem(sem, __FILE__, __LINE__);
    other.join();
    EXPECT_TRUE(got.load());
    // A release beyond the maximum (the initial count) gives nothing more: the next obtain after
    // one obtain still waits.
    cb.fReleaseSem(sem, __FILE__, __LINE__);
    // The semaphore is free at this point, so this takes its only count and third must wait. Had
    // the extra release raised the count to 2, third would get in at once.
    cb.fObtainSem(sem, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
    got = false;
    std::thread third([&] {
        cb.fObtainSem(sem, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
        got = true;
    });
    Sleep(100);
    EXPECT_FALSE(got.load());
    cb.fReleaseSem(sem, __FILE__, __LINE__);
    third.join();
    EXPECT_TRUE(got.load());
    cb.fDelSem(sem);
    // A count of 2 lets two holders in at once; a count of 0 starts taken.
    const T_hSemaphore two = cb.fCrtSem(2, 11, __FILE__, __LINE__);
    cb.fObtainSem(two, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
    // Both obtains run on this thread, so a semaphore that let in only one holder would hang the
    // test here and not report a failure.
    cb.fObtainSem(two, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
    cb.fReleaseSem(two, __FILE__, __LINE__);
    cb.fReleaseSem(two, __FILE__, __LINE__);
    cb.fDelSem(two);
    const T_hSemaphore taken = cb.fCrtSem(0, 11, __FILE__, __LINE__);
    ASSERT_NE(taken, 0u);
    got = false;
    std::thread waiter([&] {
        cb.fObtainSem(taken, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
        got = true;
    });
    Sleep(100);
    EXPECT_FALSE(got.load());
    // The release comes from a thread that never obtained, so the semaphore has no owner. It must
    // also take effect although the initial count was 0, so the maximum cannot be 0 in this case.
    cb.fReleaseSem(taken, __FILE__, __LINE__);
    waiter.join();
    EXPECT_TRUE(got.load());
    cb.fDelSem(taken);

    // Seconds since 1980-01-01 local time, against the C runtime's own local clock.
    std::tm base{};
    base.tm_year = 80;
    base.tm_mday = 1;
    // With -1, mktime works out whether daylight saving applied on that date and writes the answer
    // back, and the tolerance below reads it.
    base.tm_isdst = -1;
    const double expected = std::difftime(std::time(nullptr), std::mktime(&base));
    // Allows 3 seconds between the two clock readings, or 3604 when daylight saving was in force
    // on the base date.
    EXPECT_NEAR((double)Fwl_GetSeconds(), expected, 3601.0 * (base.tm_isdst > 0 ? 1 : 0) + 3.0);

    const T_FSA_CALLBACK fsa = Fwl_FsaCallbacks();
    EXPECT_EQ(fsa.fSlot11, nullptr);
    // Compares the pointer itself, so a wrapper with the same behaviour would fail.
    EXPECT_EQ(fsa.fGetMedium, &Fwl_GetDriverMedium);
}

class HostPortTest : public HostFixture {};

// Fwl_FsInit answers 0 on the call that does the work and 1 afterwards. The closing FS_Init has to
// be refused; if it succeeded, Fwl_FsInit would not have initialised the mount library.
TEST_F(HostPortTest, FsInitInitialisesTheMountLibraryThenTheWriterOnce)
{
    // HostFixture made the first call; every later call, from any thread, reports the writer ready.
    EXPECT_EQ(FirstFsInit(), 0u);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Counts only the value 1, so one thread that got anything else leaves the total below
            // 8.
            if (Fwl_FsInit() == 1) ++ready;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ready.load(), 8);
    const T_FS_CALLBACK cb = Fwl_FsCallbacks();
    EXPECT_FALSE(FS_Init(&cb, 64)) << "the mount library was initialised once";
}

// Runs the writer's file services on an image mounted as drive F. Each case is written, read back
// and then tried again through its closed handle.
TEST_F(HostPortTest, FileServicesMakeFoldersAndRefuseUnknownHandles)
{
    CImageCreate builder;
    // Makes an image of 4096 KiB and mounts it as F, which the paths below depend on.
    ASSERT_EQ(builder.Create(ImagePath(L"files.img").c_str(), 4096, 512, 512, 2, 'F'), 1u);
    const T_FSA_CALLBACK fsa = Fwl_FsaCallbacks();

    struct Case {
        const char* Path;
        const char* Folder;   // made before the open, or none
    } cases[] = {{"F:\\root.bin", nullptr}, {"F:/one/two/deep.bin", "F:/one/two"}, {"F:\\a\\b.txt", "F:\\a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        // The open itself has to make the missing parent folders, with either kind of slash;
        // nothing in the test creates them.
        const int32_t h = fsa.fFileOpen(c.Path, FILE_MODE_CREATE);
        ASSERT_GE(h, 0);
        EXPECT_EQ(fsa.fFileWrite(h, "hello", 5), 5u);
        fsa.fFileClose(h);
        const int32_t r = fsa.fFileOpen(c.Path, FILE_MODE_READ);
        ASSERT_GE(r, 0);
        char text[8] = {};
        // Asks for 8 bytes of a 5-byte file, so the count returned is what the file holds. The
        // zeroed buffer keeps the text terminated.
        EXPECT_EQ(fsa.fFileRead(r, text, 8), 5u);
        EXPECT_STREQ(text, "hello");
        fsa.fFileClose(r);
        if (c.Folder) {
            T_FILE* folder = File_OpenAsc(nullptr, c.Folder, FILE_MODE_READ);
            ASSERT_NE(folder, nullptr);
            EXPECT_TRUE(File_IsFolder(folder));
            File_Close(folder);
        }
        // A closed handle is refused, not followed.
        EXPECT_EQ(fsa.fFileRead(r, text, 8), 0u);
    }
    // A negative handle and one never handed out give 0 bytes, and the null buffer must not be
    // touched.
    EXPECT_EQ(fsa.fFileRead(-1, nullptr, 8), 0u);
    EXPECT_EQ(fsa.fFileWrite(12345, "x", 1), 0u);
    fsa.fFileClose(-1);
    EXPECT_EQ(fsa.fFileOpen("F:\\missing.bin", FILE_MODE_RW), -1) << "mode 2 on a missing file";
    EXPECT_EQ(fsa.fFileOpen("F:\\one", FILE_MODE_READ), -1) << "a folder is no file";
    // The folder part has 3 + 298 = 301 characters. The open must refuse it and not create
    // something under a shortened name.
    const std::string longFolder = "F:\\" + std::string(298, 'd') + "\\x.bin";
    EXPECT_EQ(fsa.fFileOpen(longFolder.c_str(), FILE_MODE_CREATE), -1);
    EXPECT_TRUE(fsa.fMkdirs("F:\\m1\\m2"));
    // DriverIDs count from 0 for A, so F is 5. G was never mounted and has no medium.
    EXPECT_NE(fsa.fGetMedium('F' - 'A'), nullptr);
    EXPECT_EQ(fsa.fGetMedium('G' - 'A'), nullptr);

    // Unmounted before the builder closes the image file that the drive stands on.
    ASSERT_TRUE(FS_UnMountMemDev('F' - 'A'));
    builder.CloseAll();
}

// Drives P, R, Y and Z are image files, and the last part low-formats a file that acts as an SD
// card. The outs are preset to misleading values in several places, so that a call which leaves
// them alone is noticed.
TEST_F(HostPortTest, DiskInfoLowFormatKindsAndUnmount)
{
    CImageCreate builder;
    ASSERT_EQ(builder.Create(ImagePath(L"d1.img").c_str(), 2048, 512, 512, 2, 'P'), 1u);
    ASSERT_EQ(builder.Create(ImagePath(L"d3.img").c_str(), 8192, 512, 2048, 0, 'R'), 1u);
    CXBFS xbfs;
    T_DRIVER_INFO rows[3] = {};
    uint32_t number = 99;
    // The range covers P, Q and R and stops at Q, although R is mounted. The call fails, yet the
    // row found before the gap and its count are still delivered.
    EXPECT_EQ(xbfs.GetDiskInfo('P' - 'A', 3, &number, rows, 2), 0u) << "the second DriverID is not mounted";
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(rows[0].DiskName, 'P');
    // 2048 KiB in sectors of 512 bytes is 4096.
    EXPECT_EQ(rows[0].Size, 4096u);
    EXPECT_EQ(xbfs.GetDiskInfo('R' - 'A', 1, &number, rows, 0), 1u);
    EXPECT_EQ(rows[0].DiskName, 'R');
    // 8192 KiB is 16384 sectors of 512 bytes, or 4096 pages of 2048 bytes.
    EXPECT_EQ(rows[0].Size, 16384u / 4) << "NAND kinds count pages";
    // A range that runs past the last DriverID ends on one that is not mounted.
    ASSERT_EQ(builder.Create(ImagePath(L"d25.img").c_str(), 2048, 512, 512, 2, 'Y'), 1u);
    ASSERT_EQ(builder.Create(ImagePath(L"d26.img").c_str(), 2048, 512, 512, 2, 'Z'), 1u);
    // Y and Z are DriverIDs 24 and 25, so the third place of the range would be 26, past the end.
    EXPECT_EQ(xbfs.GetDiskInfo('Y' - 'A', 3, &number, rows, 2), 0u);
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(rows[1].DiskName, 'Z');
    EXPECT_EQ(xbfs.UnMountDriver('Y' - 'A'), 1u);
    EXPECT_EQ(xbfs.UnMountDriver('Z' - 'A'), 1u);

    T_PARTION_INFO row{};
    row.Disk_Name = 'S';
    row.Size = 1;
    // Starts at 0, which is drive A's DriverID, so the check passes only if the failed call writes
    // DRIVER_ID_NONE.
    uint8_t first = 0;
    uint32_t ids = 0;
    EXPECT_EQ(xbfs.LowFormat(&row, 1, 24, 0, 1, nullptr, &first, &ids), 0u) << "SPI NOR is not low-formatted";
    EXPECT_EQ(first, DRIVER_ID_NONE);

    // An SD card (here a 16 MiB file): the rows reach the low format, which mounts what it wrote.
    const std::wstring sdPath = ImagePath(L"sd.img");
    HANDLE sdFile = CreateFileW(sdPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(sdFile, INVALID_HANDLE_VALUE);
    T_MEDIUM sd{};
    sd.Kind = MEDIUM_KIND_MEMDEV;
    sd.SecBit = sd.PageBit = 9;
    // In units of 2^9 = 512 bytes, 32768 sectors make 16 MiB.
    sd.Capacity = 32768;
    sd.Read = ImageFile_ReadSector;
    sd.Write = ImageFile_WriteSector;
    // The read and write routines work on this handle, so the file has to stay open for as long as
    // the drives are mounted.
    sd.Priv = sdFile;
    T_PARTION_INFO sdRows[2] = {};
    sdRows[0].Disk_Name = 'S';
    sdRows[0].Size = 4;
    sdRows[1].Disk_Name = 'T';
    sdRows[1].Size = 8;
    // Rows the card cannot hold: nothing is mounted and the outs name no DriverID (never 1, the
    // medium type the low format was given, which may be another device's DriverID).
    sdRows[0].Size = 16;   // fills the card: the second row starts at its end
    // Stale values, so the checks below prove that a failed call writes both outs.
    first = 0;
    ids = 7;
    EXPECT_EQ(xbfs.LowFormat(sdRows, 2, 24, 1, 2, &sd, &first, &ids), 0u);
    EXPECT_EQ(first, DRIVER_ID_NONE);
    EXPECT_EQ(ids, 0u);
    sdRows[0].Size = 4;
    EXPECT_EQ(xbfs.LowFormat(sdRows, 2, 24, 1, 2, &sd, &first, &ids), 1u);
    EXPECT_EQ(ids, 2u);
    T_DRIVER_REC rec{};
    ASSERT_TRUE(FS_GetDriver(&rec, first));
    // Row sizes are in MiB, and 1 MiB is 2048 sectors, so the 4 MiB row gives 8192.
    EXPECT_EQ(rec.medium->Capacity, 4u * 2048);
    // The rows get consecutive DriverIDs in their own order, starting at first.
    ASSERT_TRUE(FS_GetDriver(&rec, (DriverID)(first + 1)));
    EXPECT_EQ(rec.medium->Capacity, 8u * 2048);
    EXPECT_EQ(xbfs.UnMountDriver(first), 1u);
    CloseHandle(sdFile);

    EXPECT_EQ(xbfs.UnMountDriver('P' - 'A'), 1u);
    // The first unmount freed the DriverID, so a second one finds nothing and answers 0.
    EXPECT_EQ(xbfs.UnMountDriver('P' - 'A'), 0u);
    EXPECT_EQ(xbfs.UnMountDriver('R' - 'A'), 1u);
    EXPECT_EQ(xbfs.UnMountNand('R' - 'A'), 0u);
    builder.CloseAll();
}

// Takes an emulated chip through its whole life: low format, listing, unmounting. Unlike the image
// drives above, its partitions share one chip and can only go together.
TEST_F(HostPortTest, NandChipIsLowFormattedListedInPagesAndUnmounted)
{
    // 512 blocks of 64 pages of 2048 bytes, 64 MiB in all. The array and its adapter are locals,
    // so the chip must be unmounted before the test returns.
    emu::NandMedium nand(ftltest::Geometry(512, 64, 2048));
    ftltest::NandAdapter adapter;
    ftltest::AttachNand(&adapter, &nand);
    T_PARTION_INFO rows[2] = {};
    rows[0].Disk_Name = 'A';
    rows[0].bOpenZone = 1;
    rows[0].Size = 8;
    rows[1].Disk_Name = 'B';
    rows[1].ZoneType = 1;
    rows[1].Size = 4;
    CXBFS xbfs;
    uint8_t first = 0;
    uint32_t ids = 0;
    ASSERT_EQ(xbfs.LowFormat(rows, 2, 24, 0, 0, &adapter.Driver, &first, &ids), 1u);
    ASSERT_EQ(ids, 2u);
    T_DRIVER_INFO info[2] = {};
    uint32_t number = 0;
    ASSERT_EQ(xbfs.GetDiskInfo(first, 2, &number, info, 0), 1u);
    EXPECT_EQ(number, 2u);
    // 8 MiB over 128 KiB blocks is 64 blocks, or 4096 pages. The 4 MiB partition below gives 32
    // blocks and 2048 pages.
    EXPECT_EQ(info[0].Size, 64u * 64) << "8 MB of 128 KiB blocks, in pages";
    EXPECT_EQ(info[1].Size, 32u * 64);

    // Tried while the chip is still mounted; after UnMountNand a 0 would prove nothing.
    EXPECT_EQ(xbfs.UnMountDriver(first), 0u) << "a NAND chip is no memory device";
    // Uses the second DriverID on purpose, and both must be gone afterwards.
    EXPECT_EQ(xbfs.UnMountNand((DriverID)(first + 1)), 1u) << "any DriverID of the chip unmounts all of it";
    T_DRIVER_REC rec{};
    EXPECT_FALSE(FS_GetDriver(&rec, first));
    EXPECT_FALSE(FS_GetDriver(&rec, (DriverID)(first + 1)));
    EXPECT_EQ(xbfs.UnMountNand(first), 0u);
}

// Progress reported by dunvex, per channel.
std::atomic<uint32_t> g_progress[3];
void onProgress(unsigned channel, unsigned total)
{
    // Channels count from 1, so slot 0 stays unused and other numbers are dropped to keep the
    // index in range. The value replaces the previous one, so the slot ends with the last total
    // reported.
    if (channel >= 1 && channel <= 2) g_progress[channel] = total;
}
int noBurn(unsigned) { return 1; }

// The same seed gives the same bytes, so a run can be repeated from the seed its trace prints.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
}

// Returns an empty vector when the file cannot be opened, so callers check the size before they
// index into it.
std::vector<uint8_t> readFile(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    bytes.resize((size_t)size.QuadPart);
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(f, bytes.data(), (DWORD)bytes.size(), &got, nullptr);
    // Cut to what was really read, so a short read shows up as a size that is too small and not as
    // trailing zeros.
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

void writeFile(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(f);
}

// Each thread has its own source file, drive, CXBFS object and channel number. The main thread
// touches the results only after both joins, so the checks need no locking.
TEST_F(HostPortTest, TwoChannelsDownloadImagesAtOnce)
{
    // HostFixture made the first call already, so this one reports 1.
    ASSERT_EQ(Fwl_FsInit(), 1u);
    ASSERT_EQ(TV_Init(2, noBurn, onProgress), 1u);
    // Changes from run to run, so the trace below names the seed of a failing run.
    const uint32_t seed = (uint32_t)GetTickCount();
    SCOPED_TRACE("seed " + std::to_string(seed));
    CImageCreate builder;
    const char letters[2] = {'X', 'Y'};
    // The first size, 3145828 bytes, ends 100 bytes into a sector and so tests the padding of the
    // tail. The second is a whole number of sectors.
    const size_t sizes[2] = {3 * 1048576 + 100, 2 * 1048576 + 4096};
    std::wstring sources[2], targets[2];
    std::vector<uint8_t> images[2];
    for (int i = 0; i < 2; ++i) {
        targets[i] = ImagePath(i ? L"sd2.img" : L"sd1.img");
        sources[i] = ImagePath(i ? L"src2.bin" : L"src1.bin");
        ASSERT_EQ(builder.Create(targets[i].c_str(), 8192, 512, 512, 2, letters[i]), 1u);
        images[i] = randomBytes(sizes[i], seed + i);
        writeFile(sources[i], images[i]);
        g_progress[i + 1] = 0;
    }
    // 9 is neither success nor failure, so a thread that never stored its result is noticed.
    uint32_t results[2] = {9, 9};
    std::thread channels[2];
    for (int i = 0; i < 2; ++i)
        channels[i] = std::thread([&, i] {
            HANDLE file = CreateFileW(sources[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            // The last field set to 1 asks for the direct write, the same choice
            // ImageOverAUsedVolumeForTheTools makes by its loop variable.
            T_FSA_IMG_INFO info{(uint32_t)sizes[i], (uint8_t)letters[i], 1, 1};
            CXBFS xbfs;
            results[i] = xbfs.DownloadImg((uint32_t)(i + 1), file, &info, 65536);
            CloseHandle(file);
        });
    for (auto& t : channels) t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 1u);
        EXPECT_EQ(g_progress[i + 1].load(), (uint32_t)sizes[i]) << "progress sums to the file size";
        ASSERT_TRUE(FS_UnMountMemDev((DriverID)(letters[i] - 'A')));
    }
    // The targets are read back only after the unmounts and this call, when nothing has them open
    // for writing.
    builder.CloseAll();
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> target = readFile(targets[i]);
        ASSERT_GE(target.size(), sizes[i]);
        EXPECT_TRUE(std::equal(images[i].begin(), images[i].end(), target.begin())) << "image " << i;
        // Rounds the size up to a full sector. For 3145828 that is 3146240, so 412 bytes must be
        // zero; the second size is already a multiple of 512 and the loop does not run.
        for (size_t k = sizes[i]; k < ((sizes[i] + 511) & ~(size_t)511) && k < target.size(); ++k)
            ASSERT_EQ(target[k], 0) << "tail byte " << k;
    }
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at)
{
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // not fit a signed int. The caller must make sure that at + 3 is inside the vector.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | ((uint32_t)bytes[at + 3] << 24);
}

// An image written over a FAT32 volume in use (mounted, its volume installed and written to since its
// format), directly and FAT-aware: the partition holds the image afterwards, and nothing of the old
// volume (its free count in the FSInfo record) is written over it when it is unmounted. With
// HALVANE_IMAGE_OUT set, image_tools_check.sh reads the partitions with fsck.fat and mtools.
TEST_F(HostPortTest, ImageOverAUsedVolumeForTheTools)
{
    ASSERT_EQ(Fwl_FsInit(), 1u);
    std::wstring out = Folder();
    if (const char* outVar = std::getenv("HALVANE_IMAGE_OUT")) {
        // Output then goes to the named folder, which TearDown does not remove, so the files are
        // still there for the tools.
        out.assign(outVar, outVar + strlen(outVar));
        out += L"\\";
    }
    constexpr uint32_t kKb = 65536;   // 64 MiB of 512-byte sectors: FAT32
    // The image: a tree of two files.
    CreateDirectoryW((out + L"tree").c_str(), nullptr);
    CreateDirectoryW((out + L"tree\\sub").c_str(), nullptr);
    writeFile(out + L"tree\\a.bin", randomBytes(300000, 1));
    writeFile(out + L"tree\\sub\\b.txt", std::vector<uint8_t>(13, 'b'));
    const std::wstring imagePath = out + L"image.img";
    CImageCreate builder;
    ASSERT_EQ(builder.Create(imagePath.c_str(), kKb, 512, 512, 2, 'P'), 1u);
    ASSERT_EQ(builder.AddFolder((out + L"tree").c_str(), "P:"), 1u);
    // Unmounted and closed before readFile, so that the copy in memory is the finished image.
    ASSERT_TRUE(FS_UnMountMemDev('P' - 'A'));
    ASSERT_TRUE(builder.CloseAll());
    const std::vector<uint8_t> image = readFile(imagePath);
    ASSERT_GT(image.size(), 1024u);
    // A FAT32 boot sector carries its type text at byte 82. Checking it first matters because the
    // free count read below exists only on FAT32.
    ASSERT_EQ(std::string(image.begin() + 82, image.begin() + 90), "FAT32   ");
    // The FSInfo record is in sector 1 with its free cluster count at offset 0x1E8, so the read
    // starts at byte 512 + 488 = 1000.
    const uint32_t imageFree = le32(image, 512 + 0x1E8);

    const std::vector<uint8_t> other = randomBytes(1 << 20, 2);
    writeFile(ImagePath(L"other.bin"), other);
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "FAT-aware");
        const std::wstring name = direct ? L"partition-direct.img" : L"partition-fat-aware.img";
        ASSERT_EQ(builder.Create((out + name).c_str(), kKb, 512, 512, 2, 'Q'), 1u);
        // Three files of 1 MiB, one in a folder, give the old volume a free count of its own and
        // leave it installed. Anything it wrote back later would then show in the partition.
        for (const char* path : {"Q:/one.bin", "Q:/two.bin", "Q:/dir/three.bin"})
            ASSERT_EQ(builder.CopyFile(ImagePath(L"other.bin").c_str(), path), 1u);
        HANDLE file = CreateFileW(imagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        T_FSA_IMG_INFO info{(uint32_t)image.size(), 'Q', 1, (uint8_t)(direct ? 1 : 0)};
        // Q stays mounted during the download, which is the situation under test. The unmount that
        // follows is where old state could reach the file.
        EXPECT_EQ(CXBFS().DownloadImg(1, file, &info, 65536), 1u);
        CloseHandle(file);
        ASSERT_TRUE(FS_UnMountMemDev('Q' - 'A'));
        ASSERT_TRUE(builder.CloseAll());
        const std::vector<uint8_t> partition = readFile(out + name);
        ASSERT_GE(partition.size(), image.size());
        if (direct) {
            // The size check above keeps this comparison inside the partition. The position of the
            // first difference is reported, which tells more than a plain mismatch.
            const size_t differs = std::mismatch(image.begin(), image.end(), partition.begin()).first - image.begin();
            EXPECT_EQ(differs, image.size()) << "the partition differs from the image at byte " << differs;
        } else {
            // The FAT-aware write is not held to byte equality, so only the free count is
            // compared. FAT32 uses 0xFFFFFFFF for a count that is not known, which is accepted as
            // well.
            const uint32_t free = le32(partition, 512 + 0x1E8);
            EXPECT_TRUE(free == 0xFFFFFFFFu || free == imageFree) << "free count " << free << ", image " << imageFree;
        }
        if (std::getenv("HALVANE_IMAGE_OUT")) {
            // Opened for appending, so the direct and the FAT-aware pass each add their own line.
            FILE* manifest = _wfopen((out + L"manifest.txt").c_str(), L"ab");
            ASSERT_NE(manifest, nullptr);
            std::fprintf(manifest, "%ls\t%llu\ttree\t-\n", name.c_str(), (unsigned long long)kKb * 1024);
            std::fclose(manifest);
        }
    }
}

// All cases write to the same mounted partition W of 2048 KiB, from one source file of 100000
// bytes. Only the total that exactly matches the file may succeed.
TEST_F(HostPortTest, DownloadOfAShortOrRefusedImageFails)
{
    ASSERT_EQ(Fwl_FsInit(), 1u);
    CImageCreate builder;
    ASSERT_EQ(builder.Create(ImagePath(L"short.img").c_str(), 2048, 512, 512, 2, 'W'), 1u);
    const std::wstring source = ImagePath(L"short.bin");
    writeFile(source, randomBytes(100000, 5));
    struct Case {
        const char* Name;
        uint32_t Total;
        // The oversized total is 2097153, one byte more than the partition holds, so it tests the
        // limit itself.
        uint32_t Want;
    } cases[] = {{"file shorter than the total", 150000, 0}, {"total of the file", 100000, 1},
                 {"image larger than the partition", 2048 * 1024 + 1, 0}, {"total 0", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new handle for each case starts at the beginning of the file, so what an earlier case
        // read does not shift the next one.
        HANDLE file = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        T_FSA_IMG_INFO info{c.Total, 'W', 0, 1};
        CXBFS xbfs;
        EXPECT_EQ(xbfs.DownloadImg(1, file, &info, 65536), c.Want);
        CloseHandle(file);
    }
    CXBFS xbfs;
    T_FSA_IMG_INFO info{512, 'W', 0, 1};
    // The total and drive are valid here, so the file handle alone has to cause the refusal.
    EXPECT_EQ(xbfs.DownloadImg(1, INVALID_HANDLE_VALUE, &info, 65536), 0u);
    EXPECT_EQ(xbfs.DownloadImg(1, GetCurrentProcess(), nullptr, 65536), 0u);
    // Succeeds only if the failed downloads left W mounted.
    ASSERT_TRUE(FS_UnMountMemDev('W' - 'A'));
    builder.CloseAll();
}

}  // namespace
