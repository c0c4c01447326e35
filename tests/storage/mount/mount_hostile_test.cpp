// Partition tables and MBRs that a device or an image file may hold, however damaged: each is
// either refused or mounted inside the device, without reading past a buffer (the sanitizers watch)
// and without leaving a DriverID or a block behind.
#include <cstdlib>
#include <random>
#include <string>

#include "device_image.h"
#include "mount_fixture.h"

namespace {

using image::Zone;

// Partition tables and MBRs are written straight into the bytes of a small RAM device, which is
// then mounted, checked and unmounted. One device serves a whole test: it is zeroed, filled and
// mounted again, which works because its medium carries no Destroy. The first test runs fixed
// cases with a known number of partitions and, where given, an expected log text; the second
// damages sound layouts at random from a seed. Both use the same mount check, which turns a
// refusal into -1 and expects no DriverID to remain after either outcome.
constexpr uint32_t kSectors = 512;

// A device the mount does not own: its medium has no Destroy, so it outlives each mount.
class KeptDevice {
public:
    KeptDevice() : ram_(newRam())
    {
        medium_ = *ram_;
        medium_.Destroy = nullptr;
        // Priv of the copy now holds the RAM medium, so Read and Write must pass that medium on
        // and not the copy: the RAM routines would otherwise be given a Priv that is not their
        // own.
        medium_.Priv = ram_;
        medium_.Read = [](T_MEDIUM* m, uint8_t* b, uint32_t f, uint32_t c) {
            T_MEDIUM* ram = (T_MEDIUM*)m->Priv;
            return ram->Read(ram, b, f, c);
        };
        medium_.Write = [](T_MEDIUM* m, const uint8_t* b, uint32_t f, uint32_t c) {
            T_MEDIUM* ram = (T_MEDIUM*)m->Priv;
            return ram->Write(ram, b, f, c);
        };
        medium_.Flush = nullptr;
    }
    ~KeptDevice() { ram_->Destroy(ram_); }
    // A copied object would destroy the same RAM medium a second time.
    KeptDevice(const KeptDevice&) = delete;
    KeptDevice& operator=(const KeptDevice&) = delete;
    T_MEDIUM* Medium() { return &medium_; }
    uint8_t* Sector(uint32_t s) { return testhost::RamBytes(ram_) + (size_t)s * 512; }
    uint64_t Reads() { return testhost::StateOf(ram_).ReadCalls; }
    void Clear() { std::memset(Sector(0), 0, (size_t)kSectors * 512); }

private:
    static T_MEDIUM* newRam()
    {
        testhost::MediumOptions o;
        o.Sectors = kSectors;
        return testhost::NewRamMedium(o);
    }
    T_MEDIUM* ram_;
    T_MEDIUM medium_;
};

class HostileTest : public MountTest {
protected:
    // Mounts the device; when that succeeds, checks that every partition lies inside it and unmounts.
    // Returns the number of partitions, or -1 when the mount was refused.
    int MountAndCheck(KeptDevice& dev)
    {
        uint32_t count = 0;
        const DriverID first = MountPrepared(dev.Medium(), &count);
        if (first == DRIVER_ID_NONE) {
            EXPECT_TRUE(MountedIds().empty());
            return -1;
        }
        // The checks here are EXPECTs because the ASSERT macros return without a value and do not
        // compile in a function that returns int.
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 25u);
        uint8_t sector[512];
        for (uint32_t i = 0; i < count; ++i) {
            T_DRIVER_REC rec{};
            EXPECT_TRUE(FS_GetDriver(&rec, (DriverID)(first + i)));
            EXPECT_GE(rec.medium->Capacity, 36u);
            // The bound is tested from both sides: with a Capacity of 36, sector 35 must be read
            // and sector 36 must give 0 sectors.
            EXPECT_EQ(rec.medium->Read(rec.medium, sector, rec.medium->Capacity - 1, 1), 1u);
            EXPECT_EQ(rec.medium->Read(rec.medium, sector, rec.medium->Capacity, 1), 0u);
        }
        EXPECT_TRUE(FS_UnMountMemDev(first));
        EXPECT_TRUE(MountedIds().empty());
        return (int)count;
    }
};

TEST_F(HostileTest, DamagedTablesAndChainsAreRefusedOrBounded)
{
    struct Case {
        const char* Name;
        void (*Build)(KeptDevice&);
        int Partitions;   // -1: refused
        const char* Log;
    };
    // A zone of 0xFFFFFFF0 sectors from 100 ends at 84 in 32-bit arithmetic, so a plain sum would
    // look in range; only 412 of the 512 sectors remain from there. An MBR whose one entry lies
    // outside the device refuses the mount and does not fall back to the whole device. A null Log
    // leaves the message unchecked.
    const Case cases[] = {
        {"Zone_Cnt 27", [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{64, 64}}, 27); }, -1,
         "FS_newMountMemDev(): Zone_Cnt>DRIVER_ID_MAX!\n"},
        {"Zone_Cnt 255", [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{64, 64}}, 255, 16 * 256); }, -1, nullptr},
        {"TotalLen too small", [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{64, 64}, Zone{128, 64}}, 2, 32); },
         -1, "does not match Zone_Cnt"},
        {"TotalLen huge", [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{64, 64}}, 1, 0xFFFFFFFFll); }, -1, nullptr},
        {"a zone of 10 sectors", [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{64, 100}, Zone{200, 10}}); }, -1,
         "After adjust"},
        {"a zone beyond the device", [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{kSectors, 100}}); }, -1,
         "StartSec"},
        {"a count that wraps 32 bits is cut to the end",
         [](KeptDevice& d) { image::PutTable(d.Sector(1), {Zone{100, 0xFFFFFFF0u}}); }, 1, nullptr},
        {"an MBR partition beyond the device",
         [](KeptDevice& d) { image::PutMbrEntry(d.Sector(0), 0, 0x80, 0x0B, 0xFFFFFF00u, 100); }, -1, nullptr},
        {"an extended table that links to itself",
         [](KeptDevice& d) {
             image::PutMbrEntry(d.Sector(0), 0, 0x80, 0x0B, 64, 100);
             image::PutMbrEntry(d.Sector(0), 1, 0, 0x05, 200, 300);
             image::PutMbrEntry(d.Sector(200), 0, 0, 0x0B, 10, 40);
             // A link counts from the start of the extended partition, so 0 leads back to sector
             // 200. The primary and the logical partition at 210 were found before the loop and
             // stay.
             image::PutMbrEntry(d.Sector(200), 1, 0, 0x05, 0, 300);
         },
         2, "read before"},
        {"an extended chain longer than 26 tables",
         [](KeptDevice& d) {
             image::PutMbrEntry(d.Sector(0), 0, 0x80, 0x0B, 32, 36);
             image::PutMbrEntry(d.Sector(0), 1, 0, 0x0F, 100, 400);
             for (uint32_t t = 0; t < 40; ++t) {
                 // A logical start counts from its own table, so 100 + t + 300 - t is sector 400
                 // for t = 0, 1 and 2. With the primary that makes 4 partitions, well under the
                 // limit of 25, so it is the length of the chain that ends the walk.
                 if (t < 3) image::PutMbrEntry(d.Sector(100 + t), 0, 0, 0x0B, 300 - t, 36);
                 image::PutMbrEntry(d.Sector(100 + t), 1, 0, 0x05, t + 1, 1);
             }
         },
         4, "tables, walk ends"},
        {"an extended start beyond the device",
         [](KeptDevice& d) {
             image::PutMbrEntry(d.Sector(0), 0, 0x80, 0x0B, 64, 100);
             image::PutMbrEntry(d.Sector(0), 1, 0, 0x05, 0xFFFFFFF0u, 300);
         },
         1, nullptr},
        {"an extended table without signature ends the chain",
         [](KeptDevice& d) {
             image::PutMbrEntry(d.Sector(0), 0, 0x80, 0x0B, 64, 100);
             image::PutMbrEntry(d.Sector(0), 1, 0, 0x05, 200, 300);
             image::PutMbrEntry(d.Sector(200), 0, 0, 0x0B, 10, 40);
             // Offset 511 holds the second signature byte, 0xAA. Without it the table at 200 does
             // not count, and its partition at 210 is not mounted.
             d.Sector(200)[511] = 0;
         },
         1, nullptr},
    };
    KeptDevice dev;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        dev.Clear();
        testhost::ClearLog();
        c.Build(dev);
        // The counter runs on over the cases, so only the difference belongs to this mount.
        const uint64_t reads = dev.Reads();
        EXPECT_EQ(MountAndCheck(dev), c.Partitions);
        // Sector 1, the MBR and at most 25 further tables, plus two reads per partition checked.
        EXPECT_LE(dev.Reads() - reads, 27u + 2u * (c.Partitions < 0 ? 0 : c.Partitions));
        if (c.Log) {
            bool found = false;
            for (const std::string& line : testhost::Log()) found = found || line.find(c.Log) != std::string::npos;
            EXPECT_TRUE(found) << c.Log;
        }
    }
}

TEST_F(HostileTest, RandomlyDamagedTablesAndMbrs)
{
    const char* seedText = std::getenv("HALVANE_MOUNT_SEED");
    const char* roundsText = std::getenv("HALVANE_MOUNT_MUTATIONS");
    // Base 0 lets the seed be given in decimal or as 0x hex.
    const uint32_t seed = seedText ? (uint32_t)std::strtoul(seedText, nullptr, 0) : 20240601u;
    // Text that is no number gives 0 rounds, and the two expectations at the end then fail.
    const int rounds = roundsText ? std::atoi(roundsText) : 3000;
    // One generator runs through the rounds, so a round is repeated by starting again from round 0
    // with the same seed.
    std::mt19937 rng(seed);
    KeptDevice dev;
    int mounted = 0, refused = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) +
                     " (HALVANE_MOUNT_SEED to repeat)");
        dev.Clear();
        // A sound start: a table, or an MBR with an extended chain.
        if (rng() % 2) {
            image::PutTable(dev.Sector(1), {Zone{32, 64}, Zone{96, 100}, Zone{196, 36}});
        } else {
            image::PutMbrEntry(dev.Sector(0), 0, 0x80, 0x0B, 32, 64);
            image::PutMbrEntry(dev.Sector(0), 1, 0, 0x05, 200, 300);
            image::PutMbrEntry(dev.Sector(200), 0, 0, 0x0B, 10, 40);
            // The link leads to 200 + 60 = 260, where the next table puts its partition at 260 + 4
            // = 264.
            image::PutMbrEntry(dev.Sector(200), 1, 0, 0x05, 60, 100);
            image::PutMbrEntry(dev.Sector(260), 0, 0, 0x0B, 4, 50);
        }
        // Damage: bytes of the table header and entries, the MBR entries, the extended tables.
        const int flips = 1 + (int)(rng() % 8);
        for (int k = 0; k < flips; ++k) {
            // Offset and length in bytes from sector 0. From 0x1BE, 66 bytes are the four 16-byte
            // entries and the two signature bytes, up to the end of the sector.
            static const uint32_t regions[][2] = {{512, 80}, {0x1BE, 66}, {200 * 512 + 0x1BE, 66}, {260 * 512 + 0x1BE, 66}};
            const auto& r = regions[rng() % 4];
            // Two times in three the byte gets a random value, otherwise one of its bits flips.
            // The random value may equal the old one, and the region may be one the chosen layout
            // leaves empty.
            uint8_t* at = dev.Sector(0) + r[0] + rng() % r[1];
            *at = (rng() % 3) ? (uint8_t)rng() : (uint8_t)(*at ^ (1u << (rng() % 8)));
        }
        const int n = MountAndCheck(dev);
        (n < 0 ? refused : mounted)++;
        if (HasFailure()) {
            ADD_FAILURE() << "first failing seed " << seed << " round " << round;
            break;
        }
    }
    // Both outcomes occur, so the damage reaches the checks.
    EXPECT_GT(mounted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
