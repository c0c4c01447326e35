// Memory-device mounts: where the zones come from, DriverIDs, volumes installed on first use,
// initialisation, and undoing a mount that fails half-way.
#include <algorithm>

#include "device_image.h"
#include "mount_fixture.h"
#include "storage/fs/driver.h"
#include "storage/fs/file.h"

namespace {

using image::Zone;

// RAM devices get a zone table, an MBR or neither, are mounted, and are then examined through the
// partition media and DriverIDs that result. Sectors are stamped beforehand, so reading the first
// sector of a partition tells where it lies on the device. A mount that succeeds takes the medium
// over and its unmount ends it, while a refused medium stays with the test, which mounts it again
// or destroys it. Later tests follow volumes through install, format and uninstall, check the
// start-up of the library, mount from a device record, and make allocations fail during a mount.
class MemDevTest : public MountTest {
protected:
    // A stamped RAM device of `sectors` sectors.
    static T_MEDIUM* Device(uint32_t sectors)
    {
        T_MEDIUM* m = Ram(sectors);
        image::Stamp(m);
        return m;
    }
    // SecBit is the power of two of the sector size: with 9, sector 3 starts at byte 1536. The
    // sector number is not checked against the device.
    static uint8_t* Sector(T_MEDIUM* m, uint32_t s) { return testhost::RamBytes(m) + ((size_t)s << m->SecBit); }
    // (first device sector, sectors) of each mounted partition, read through its medium.
    static std::vector<std::pair<uint32_t, uint32_t>> Partitions(DriverID first, uint32_t count)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t i = 0; i < count; ++i) {
            T_DRIVER_REC rec{};
            // A partition that cannot be looked up or read empties the whole list, so the
            // comparison with the expected partitions fails.
            if (!FS_GetDriver(&rec, (DriverID)(first + i))) return {};
            // The buffer holds 512 bytes, so this helper is for media with sectors of that size.
            std::vector<uint8_t> sector(512);
            if (rec.medium->Read(rec.medium, sector.data(), 0, 1) != 1) return {};
            out.emplace_back(image::StampOf(sector.data()), rec.medium->Capacity);
        }
        return out;
    }
};

TEST_F(MemDevTest, ZonesComeFromTableThenMbrThenWholeDevice)
{
    using Parts = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* Name;
        void (*Build)(T_MEDIUM*);
        Parts Expected;
    };
    // Boot bytes 0x00 and 0x80 are accepted; 0x12 voids the whole MBR, not just its entry, and the
    // 4096 sectors become one partition.
    const Case cases[] = {
        {"table wins over a valid MBR",
         [](T_MEDIUM* m) {
             image::PutMbrEntry(Sector(m, 0), 0, 0x80, 0x0B, 100, 1000);
             image::PutTable(Sector(m, 1), {Zone{64, 512}, Zone{576, 2000}});
         },
         {{64, 512}, {576, 2000}}},
        {"MBR primaries at their own LBA",
         [](T_MEDIUM* m) {
             image::PutMbrEntry(Sector(m, 0), 0, 0x00, 0x0C, 100, 1000);
             // Slot 1 stays empty: a gap between the primaries is skipped and does not end the
             // search.
             image::PutMbrEntry(Sector(m, 0), 2, 0x00, 0x06, 2000, 300);
             image::PutMbrEntry(Sector(m, 0), 3, 0x80, 0x07, 3000, 400);
         },
         {{100, 1000}, {2000, 300}, {3000, 400}}},
        {"extended chain relative to the extended start",
         [](T_MEDIUM* m) {
             image::PutMbrEntry(Sector(m, 0), 0, 0x80, 0x0B, 64, 500);
             image::PutMbrEntry(Sector(m, 0), 1, 0x00, 0x0F, 1000, 3000);
             image::PutMbrEntry(Sector(m, 1000), 0, 0, 0x0B, 10, 100);     // 1010
             image::PutMbrEntry(Sector(m, 1000), 1, 0, 0x05, 500, 600);     // next table at 1500
             image::PutMbrEntry(Sector(m, 1500), 0, 0, 0x0B, 20, 200);     // 1520
             // Links count from the extended start and not from the table that holds them: 1000 +
             // 1200 = 2200, where counting from 1500 would give 2700. The partition entries count
             // from their own table, as 1500 + 20 = 1520.
             image::PutMbrEntry(Sector(m, 1500), 1, 0, 0x05, 1200, 800);    // next table at 2200
             image::PutMbrEntry(Sector(m, 2200), 0, 0, 0x0B, 30, 300);     // 2230
         },
         {{64, 500}, {1010, 100}, {1520, 200}, {2230, 300}}},
        {"a chain that loops ends at the sector read before",
         [](T_MEDIUM* m) {
             image::PutMbrEntry(Sector(m, 0), 0, 0x80, 0x0B, 64, 500);
             image::PutMbrEntry(Sector(m, 0), 1, 0x00, 0x05, 1000, 3000);
             image::PutMbrEntry(Sector(m, 1000), 0, 0, 0x0B, 10, 100);
             image::PutMbrEntry(Sector(m, 1000), 1, 0, 0x05, 500, 600);
             image::PutMbrEntry(Sector(m, 1500), 0, 0, 0x0B, 20, 200);
             image::PutMbrEntry(Sector(m, 1500), 1, 0, 0x05, 0, 600);   // back to 1000
         },
         {{64, 500}, {1010, 100}, {1520, 200}}},
        {"table without zones falls back to the MBR",
         [](T_MEDIUM* m) {
             image::PutMbrEntry(Sector(m, 0), 0, 0x80, 0x0B, 128, 256);
             image::PutTable(Sector(m, 1), {});
         },
         {{128, 256}}},
        {"no table and no MBR: the whole device", [](T_MEDIUM*) {}, {{0, 4096}}},
        {"MBR with a bad boot byte is not one", [](T_MEDIUM* m) { image::PutMbrEntry(Sector(m, 0), 0, 0x12, 0x0B, 128, 256); },
         {{0, 4096}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        T_MEDIUM* m = Device(4096);
        c.Build(m);
        uint32_t count = 0;
        const DriverID first = MountPrepared(m, &count);
        // The unmount at the end of each case gives the DriverID back, so the next case starts at
        // 0 again.
        ASSERT_EQ(first, 0);
        EXPECT_EQ(Partitions(first, count), c.Expected);
        EXPECT_TRUE(FS_UnMountMemDev(first));
    }
}

TEST_F(MemDevTest, SmallestPartitionIs36Sectors)
{
    for (uint32_t sectors : {35u, 36u}) {
        T_MEDIUM* m = Device(4096);
        // The first zone is large enough in both rounds. One zone that is too small refuses the
        // whole mount, so the good zone is not mounted on its own.
        image::PutTable(Sector(m, 1), {Zone{64, 100}, Zone{200, sectors}});
        uint32_t count = 0;
        const DriverID first = MountPrepared(m, &count);
        if (sectors == 35) {
            EXPECT_EQ(first, DRIVER_ID_NONE);
            // 0x23 is the 35 sectors of the second zone.
            EXPECT_TRUE(testhost::LogContains("mount - FS_CreatePartition()::Error! After adjust, SecCnt = 0x23\r\n"));
            EXPECT_TRUE(MountedIds().empty());
            m->Destroy(m);   // a prepared medium stays the caller's
        } else {
            EXPECT_EQ(count, 2u);
            EXPECT_TRUE(FS_UnMountMemDev(first));
        }
    }
    // A zone running past the end is cut to it.
    T_MEDIUM* m = Device(4096);
    image::PutTable(Sector(m, 1), {Zone{4000, 500}});
    uint32_t count = 0;
    const DriverID first = MountPrepared(m, &count);
    // From sector 4000 the device has 4096 - 4000 = 96 sectors left of the 500 asked for.
    EXPECT_EQ(Partitions(first, count), (std::vector<std::pair<uint32_t, uint32_t>>{{4000, 96}}));
}

TEST_F(MemDevTest, TwentySixDevicesMountAndTheTwentySeventhChangesNothing)
{
    std::vector<int> all;
    for (int i = 0; i < 26; ++i) {
        uint32_t count = 0;
        // Without a table or an MBR a device is one partition and takes one DriverID, so 26
        // devices use up 0 to 25.
        ASSERT_EQ(MountPrepared(Device(64), &count), i);
        all.push_back(i);
    }
    T_MEDIUM* extra = Device(64);
    // Counted after the extra device is made, so an equal number later means that the refused
    // mount kept no block.
    const size_t withExtra = testhost::LiveBlocks();
    // Starts at 7 so that the 0 checked below must have been written by the refused mount.
    uint32_t count = 7;
    EXPECT_EQ(MountPrepared(extra, &count), DRIVER_ID_NONE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(MountedIds(), all);
    EXPECT_EQ(testhost::LiveBlocks(), withExtra);

    // Unmounting one device gives its DriverID back, and only that one.
    EXPECT_TRUE(FS_UnMountMemDev(9));
    T_DRIVER_REC rec{};
    EXPECT_FALSE(FS_GetDriver(&rec, 9));
    EXPECT_FALSE(FS_UnMountMemDev(9));
    // The medium refused above is still usable, and 9 is the only DriverID free.
    EXPECT_EQ(MountPrepared(extra, &count), 9);
    EXPECT_EQ(MountedIds(), all);
}

TEST_F(MemDevTest, ZoneCountAndWantedDriverIdLimits)
{
    auto zones = [](uint32_t n) {
        std::vector<Zone> z;
        // Zones of 64 sectors lie end to end from sector 64. Even 26 of them end at 64 + 26 * 64 =
        // 1728, inside the 4096 sectors, so it is their number that decides.
        for (uint32_t i = 0; i < n; ++i) z.push_back(Zone{64 + 64 * i, 64});
        return z;
    };
    T_MEDIUM* m = Device(4096);
    image::PutTable(Sector(m, 1), zones(26));
    uint32_t count = 0;
    EXPECT_EQ(MountPrepared(m, &count), DRIVER_ID_NONE);   // a run holds at most 25 DriverIDs
    // The refused mount left the medium to the test, so its table can be written anew and mounted.
    image::PutTable(Sector(m, 1), zones(25));
    EXPECT_EQ(MountPrepared(m, &count), 0);
    EXPECT_EQ(count, 25u);
    // The last DriverID of the run serves as well as the first: the partitions 0 to 24 go
    // together.
    EXPECT_TRUE(FS_UnMountMemDev(24));
    EXPECT_TRUE(MountedIds().empty());

    T_MEDIUM* a = Device(4096);
    image::PutTable(Sector(a, 1), zones(3));
    EXPECT_EQ(MountPrepared(a, &count, 5), 5);
    EXPECT_EQ(MountedIds(), (std::vector<int>{5, 6, 7}));
    T_MEDIUM* b = Device(4096);
    // A wanted DriverID that is taken refuses the mount; the partition is not moved to a free one.
    EXPECT_EQ(MountPrepared(b, &count, 7), DRIVER_ID_NONE);    // in use
    EXPECT_EQ(MountPrepared(b, &count, 25), 25);
    T_MEDIUM* c = Device(4096);
    image::PutTable(Sector(c, 1), zones(2));
    EXPECT_EQ(MountPrepared(c, &count, 25), DRIVER_ID_NONE);   // past the last DriverID
    // Two zones need two DriverIDs in a row, and 0 to 4 are free, so they get 0 and 1.
    EXPECT_EQ(MountPrepared(c, &count), 0);                    // the lowest free run
    EXPECT_EQ(MountedIds(), (std::vector<int>{0, 1, 5, 6, 7, 25}));
}

TEST_F(MemDevTest, VolumeInstalledOnFirstUseAndFailedUntilFormatted)
{
    T_MEDIUM* m = Ram(16384);
    const T_LOWFORMAT_ROW rows[] = {Row('A', 2, 1), Row('B', 4)};
    T_LOWFORMAT_MEDIUM device{};
    device.Type = 1;
    device.Medium = m;
    ASSERT_EQ(FS_LowFormat(rows, 2, 0, 0, &device), 1u);
    // Type goes in as the kind of device and comes back as the first DriverID, so it must be set
    // again before the record is used for another low format.
    ASSERT_EQ(device.Type, 0);

    // Nothing formatted yet: the install fails once and is not tried again.
    EXPECT_EQ(FS_EnsureDriver(1), nullptr);
    const uint64_t reads = testhost::StateOf(m).ReadCalls;
    EXPECT_EQ(FS_EnsureDriver(1), nullptr);
    // An unchanged count shows that the second call answers from the recorded failure without
    // touching the medium.
    EXPECT_EQ(testhost::StateOf(m).ReadCalls, reads);
    EXPECT_EQ(FS_EnsureDriver(2), nullptr);   // not mounted

    // Formatting also lifts the failed mark; without that the next FS_EnsureDriver would go on
    // returning null.
    ASSERT_TRUE(FS_FormatDriver(1, 0));
    ASSERT_TRUE(FS_FormatDriver(0, 0));
    T_DRIVER* volume = FS_EnsureDriver(1);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(FS_EnsureDriver(1), volume);
    // Set to 1 so that the 0 checked below must come from the call.
    uint32_t high = 1;
    EXPECT_GT(FS_GetDriverFreeSize(1, &high), 3u * 1024 * 1024);
    EXPECT_EQ(high, 0u);

    // Files go through the drive letters to their own partition.
    const char text[] = "partition B";
    T_FILE* f = File_OpenAsc(nullptr, "B:/note.txt", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    // sizeof counts the closing zero byte, 12 bytes in all, so the text read back is a complete
    // string for the comparison.
    EXPECT_EQ(File_Write(f, text, sizeof text), sizeof text);
    File_Close(f);
    f = File_OpenAsc(nullptr, "A:/note.txt", FILE_MODE_READ);
    // A handle alone does not prove that the file exists, so File_IsFile decides, and a handle
    // that was returned is still closed.
    EXPECT_FALSE(f && File_IsFile(f));
    if (f) File_Close(f);
    f = File_OpenAsc(nullptr, "B:/note.txt", FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    char back[sizeof text] = {};
    EXPECT_EQ(File_Read(f, back, sizeof back), sizeof text);
    EXPECT_STREQ(back, text);
    File_Close(f);

    // Unmounting DriverID 0 takes partition 1 with it, though that one has a volume installed.
    EXPECT_TRUE(FS_UnMountMemDev(0));
    EXPECT_EQ(Driver_GetMounted(1), nullptr);
    EXPECT_FALSE(FS_FormatDriver(1, 0));
}

// The medium under an installed volume is overwritten (as an image write does): uninstalling the volume
// lets the next use install what the medium holds now, also after a failed install; without it the
// old volume stays in use.
TEST_F(MemDevTest, UninstalledVolumeGivesWayToWhatTheMediumHoldsNow)
{
    T_MEDIUM* m = Ram(16384);
    uint32_t count = 0;
    const DriverID id = MountPrepared(m, &count);
    ASSERT_NE(id, DRIVER_ID_NONE);
    const size_t bytes = (size_t)16384 << 9;
    const auto exists = [](const char* path) {
        T_FILE* f = File_OpenAsc(nullptr, path, FILE_MODE_READ);
        const bool file = f && File_IsFile(f);
        if (f) File_Close(f);
        return file;
    };
    ASSERT_TRUE(FS_FormatDriver(id, 0));
    T_FILE* f = File_OpenAsc(nullptr, "A:/new.txt", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    File_Close(f);
    // The volume is uninstalled before the copy is taken, so that the bytes kept do not depend on
    // a volume still in use.
    ASSERT_TRUE(FS_UninstallDriver(id));
    const std::vector<uint8_t> withNew(testhost::RamBytes(m), testhost::RamBytes(m) + bytes);

    // A blank medium under the installed volume: the volume stays until it is uninstalled, and then
    // none can be installed.
    ASSERT_NE(FS_EnsureDriver(id), nullptr);
    // The bytes change behind the back of the installed volume, which has no way to notice; hence
    // the next call still returns it.
    std::fill(testhost::RamBytes(m), testhost::RamBytes(m) + bytes, 0);
    EXPECT_NE(FS_EnsureDriver(id), nullptr);
    ASSERT_TRUE(FS_UninstallDriver(id));
    EXPECT_EQ(FS_EnsureDriver(id), nullptr);
    // A volume that wrote anything back while being uninstalled would damage the new content, so
    // the 8 MiB must still be zero.
    EXPECT_TRUE(std::all_of(testhost::RamBytes(m), testhost::RamBytes(m) + bytes, [](uint8_t b) { return b == 0; }))
        << "the old volume wrote to the medium";
    // The volume with new.txt written over it: installed on the next use, the failed install forgotten.
    std::copy(withNew.begin(), withNew.end(), testhost::RamBytes(m));
    // The medium holds a good volume again, but the failed install is remembered until
    // FS_UninstallDriver clears it. That call succeeds here although no volume is installed.
    EXPECT_EQ(FS_EnsureDriver(id), nullptr);
    ASSERT_TRUE(FS_UninstallDriver(id));
    EXPECT_TRUE(exists("A:/new.txt"));
    EXPECT_FALSE(FS_UninstallDriver((DriverID)(id + 1)));
    EXPECT_TRUE(FS_UnMountMemDev(id));
    EXPECT_FALSE(FS_UninstallDriver(id));
}

TEST_F(MemDevTest, InitialisationChecksTheHostTable)
{
    EXPECT_FALSE(FS_Init(&cb_, 64));   // a second call
    // The library must be closed first; otherwise the calls below would be refused for being
    // second calls and not for their tables.
    FS_Deinit();
    EXPECT_FALSE(FS_Init(nullptr, 64));
    for (int slot : {3, 24, 9, 17}) {
        T_FS_CALLBACK cb = cb_;
        // The table is treated as an array of pointers, so a slot number is the position of a
        // member in T_FS_CALLBACK and shifts when members are added or moved.
        void** slots = (void**)&cb;
        slots[slot] = nullptr;
        EXPECT_FALSE(FS_Init(&cb, 64)) << slot;
    }
    // Optional slots may be empty.
    T_FS_CALLBACK cb = cb_;
    cb.fRamRealloc = nullptr;
    cb.fSlot19 = nullptr;
    cb.fRandSeed = nullptr;
    cb.fRand = nullptr;
    cb.fCrtThread = nullptr;
    cb.fSlot23 = nullptr;
    // Success here also shows that the refused calls above left the library closed, since a second
    // FS_Init is refused.
    EXPECT_TRUE(FS_Init(&cb, 64));
    EXPECT_TRUE(testhost::LogContains("Mount_Lib_V2.0.24 \r\n"));
}

// Memory devices described by a record: the device's routines reach their store through Priv once
// the caller has set it, and through the device being mounted before that.
struct RecordDevice {
    std::vector<uint8_t> Bytes;
    uint32_t SectorBytes;
    static thread_local RecordDevice* Mounting;
    // The medium is made inside the mount, so its Priv is still null when the mount first reads
    // through it. Mounting must be set for that time, and Priv before any later access.
    static RecordDevice* Of(T_MEDIUM* m) { return m->Priv ? (RecordDevice*)m->Priv : Mounting; }
    static uint32_t Read(T_MEDIUM* m, uint8_t* buffer, uint32_t first, uint32_t count)
    {
        RecordDevice* d = Of(m);
        // Nothing checks the range, so first + count must stay within Bytes.
        std::memcpy(buffer, d->Bytes.data() + (size_t)first * d->SectorBytes, (size_t)count * d->SectorBytes);
        return count;
    }
    static uint32_t Write(T_MEDIUM* m, const uint8_t* buffer, uint32_t first, uint32_t count)
    {
        RecordDevice* d = Of(m);
        std::memcpy(d->Bytes.data() + (size_t)first * d->SectorBytes, buffer, (size_t)count * d->SectorBytes);
        return count;
    }
};
thread_local RecordDevice* RecordDevice::Mounting = nullptr;

TEST_F(MemDevTest, DeviceRecordGivesTheMediumItsGeometry)
{
    struct Case {
        uint8_t Kind;
        uint32_t SectorBytes;
        bool Accepted;
        uint8_t SecPerPageBit;
    };
    // 1000 and 1536 are no powers of two, though 1536 is a multiple of 512; 256 and 8192 are
    // powers of two but still refused. Kind 3 gives a SecPerPageBit of 5 with either accepted
    // size, Kind 2 gives 0.
    for (const Case c : {Case{3, 512, true, 5}, Case{2, 512, true, 0}, Case{3, 4096, true, 5}, Case{3, 1000, false, 0},
                         Case{3, 1536, false, 0}, Case{3, 8192, false, 0}, Case{3, 256, false, 0}}) {
        SCOPED_TRACE(c.SectorBytes);
        RecordDevice dev{std::vector<uint8_t>((size_t)c.SectorBytes * 256), c.SectorBytes};
        RecordDevice::Mounting = &dev;
        T_MEM_DEV_INFO info{0, c.Kind, c.SectorBytes, 256, nullptr, RecordDevice::Read, RecordDevice::Write};
        uint32_t count = 0;
        const DriverID id = FS_MountDevice(&info, &count, DRIVER_ID_NONE);
        // From here on an access finds its store through Priv only, which is set below once the
        // mount has succeeded.
        RecordDevice::Mounting = nullptr;
        ASSERT_EQ(id != DRIVER_ID_NONE, c.Accepted);
        if (!c.Accepted) {
            EXPECT_EQ(info.medium, nullptr);
            continue;
        }
        info.medium->Priv = &dev;
        T_DRIVER_REC rec{};
        ASSERT_TRUE(FS_GetDriver(&rec, id));
        EXPECT_EQ(rec.medium->Kind, c.Kind);
        EXPECT_EQ(rec.medium->SecPerPageBit, c.SecPerPageBit);
        // SecBit must be the exact power: 9 for 512 bytes and 12 for 4096.
        EXPECT_EQ(1u << rec.medium->SecBit, c.SectorBytes);
        // The device's own medium has the kind for memory devices, while the partition medium
        // above carries the Kind from the record.
        EXPECT_EQ(info.medium->Kind, MEDIUM_KIND_MEMDEV);
        EXPECT_TRUE(FS_UnMountMemDev(id));
    }

    // Sizes of 0: the template medium is copied.
    T_MEDIUM templ{};
    templ.SecBit = 11;
    templ.Capacity = 1024;
    templ.Read = RecordDevice::Read;
    templ.Write = RecordDevice::Write;
    // With a sector size of 0 the geometry comes from the template: the 500 sectors given here are
    // ignored, Capacity is set to 0 and the medium has the 1024 of the template.
    T_MEM_DEV_INFO info{0, 2, 0, 500, &templ, nullptr, nullptr};
    uint32_t count = 0;
    RecordDevice dev{std::vector<uint8_t>(2048 * 1024), 2048};
    RecordDevice::Mounting = &dev;
    const DriverID id = FS_MountDevice(&info, &count, 3);
    RecordDevice::Mounting = nullptr;
    ASSERT_EQ(id, 3);
    EXPECT_EQ(info.Capacity, 0u);
    // The mount works on a copy, so the template remains the caller's and may live on the stack.
    EXPECT_NE(info.medium, &templ);
    EXPECT_EQ(info.medium->Capacity, 1024u);
    EXPECT_EQ(info.medium->SecBit, 11);
    EXPECT_TRUE(FS_UnMountMemDev(3));
}

TEST_F(MemDevTest, MountFailingAtAnyAllocationLeavesNothingBehind)
{
    // Every allocation a mount makes fails in turn; each failure must undo the rest.
    bool mountedOnce = false;
    // n allocations succeed before one fails. The loop ends with the first n that lets the mount
    // through; 40 only bounds it, and the last check fails if that is too few.
    for (long n = 0; n < 40 && !mountedOnce; ++n) {
        SCOPED_TRACE(n);
        T_MEDIUM* m = Device(8192);
        image::PutTable(Sector(m, 1), {Zone{64, 1000}, Zone{1088, 1000}, Zone{2112, 3000}});
        const size_t before = testhost::LiveBlocks();
        testhost::FailAllocAfter(n);
        uint32_t count = 0;
        const DriverID first = MountPrepared(m, &count);
        // Failures are switched off before the checks, which need memory themselves for another
        // device and its mount.
        testhost::FailAllocAfter(-1);
        if (first == DRIVER_ID_NONE) {
            EXPECT_TRUE(MountedIds().empty());
            EXPECT_EQ(testhost::LiveBlocks(), before);
            // No DriverID was left reserved: all 25 can still be taken in one run.
            T_MEDIUM* big = Device(4096);
            std::vector<Zone> z;
            for (uint32_t i = 0; i < 25; ++i) z.push_back(Zone{64 + 64 * i, 64});
            image::PutTable(Sector(big, 1), z);
            // DriverID 0 as the first of 25 proves that 0 to 24 are free; had 0 stayed reserved,
            // the run could start at 1 at the earliest.
            EXPECT_EQ(MountPrepared(big, &count), 0);
            EXPECT_TRUE(FS_UnMountMemDev(0));
            m->Destroy(m);
        } else {
            mountedOnce = true;
            EXPECT_EQ(count, 3u);
            EXPECT_TRUE(FS_UnMountMemDev(first));
        }
    }
    EXPECT_TRUE(mountedOnce);
}

}  // namespace
