// exFAT format details and FAT times: up-case table checksum, name hash, boot region backup and
// checksum sector, volume flags cleared at mount, the Gregorian leap rule.
#include <cstring>

#include "fs_fixture.h"
#include "storage/fs/driver.h"
#include "storage/fs/exfat_upcase.h"
#include "storage/fs/fdt.h"
#include "test_medium.h"

// Two tests compare pure calculations with fixed values and need no volume. The third formats a
// RAM medium, drops the driver, inspects the raw bytes, then alters one and mounts again. Its byte
// pointer looks into the medium's own memory, so the medium is destroyed last.
TEST(ExfatTables, UpCaseChecksumAndNameHash)
{
    uint8_t table[EXFAT_UPCASE_BYTES];
    ExFat_UpCaseBytes(table);
    EXPECT_EQ(ExFat_BootChecksum(table, EXFAT_UPCASE_BYTES), EXFAT_UPCASE_CHECKSUM);
    EXPECT_EQ(ExFat_UpCase(u'a'), u'A');
    EXPECT_EQ(ExFat_UpCase(u'\u00e9'), u'\u00c9');
    EXPECT_EQ(ExFat_NameHash(u"Readme.txt", 10), ExFat_NameHash(u"README.TXT", 10));
    EXPECT_NE(ExFat_NameHash(u"Readme.txt", 10), ExFat_NameHash(u"Readme.txs", 10));
}

TEST(FatTimes, LeapRule)
{
    uint32_t t, d;
    Fat_TimeFromSeconds(0, &t, &d);
    EXPECT_EQ(d, 0x0021u);
    EXPECT_EQ(t, 0u);
    auto dateOf = [](uint32_t days) {
        uint32_t tt, dd;
        // 3661 seconds is 01:01:01; FAT counts seconds in steps of two, so the odd one becomes 0.
        Fat_TimeFromSeconds(days * 86400u + 3661, &tt, &dd);
        EXPECT_EQ(tt, (1u << 11) | (1u << 5) | 0u);
        return dd;
    };
    // 2000-02-29 is day 7,364 from 1980-01-01; 2100-02-28 + 1 day is 2100-03-01.
    EXPECT_EQ(dateOf(7364), (20u << 9) | (2u << 5) | 29u);
    // 2100 divides by 100 but not by 400, so February has 28 days; a plain every-fourth-year rule
    // would give 29 February here.
    EXPECT_EQ(dateOf(43889), (120u << 9) | (3u << 5) | 1u);
}

class ExfatFormatTest : public FsTest {};

TEST_F(ExfatFormatTest, BackupRegionChecksumSectorAndVolumeFlags)
{
    T_MEDIUM* medium = testhost::NewRamMedium(testhost::MediumOptions{65536, 9, 0, MEDIUM_KIND_MEMDEV, false});
    T_DRIVER* volume = Driver_Format1(medium, 0, 65536, 0, FORMAT_EXFAT);
    ASSERT_NE(volume, nullptr);
    Driver_Destroy(volume);
    uint8_t* bytes = testhost::RamBytes(medium);
    EXPECT_EQ(std::memcmp(bytes, bytes + 12 * 512, 12 * 512), 0);
    // The first sector is summed with the flag set because exFAT leaves its volume flags and
    // percent-in-use bytes out of the checksum; setting byte 106 below therefore keeps the stored
    // sum valid.
    uint32_t sum = ExFat_BootChecksumAdd(0, bytes, 512, true);
    sum = ExFat_BootChecksumAdd(sum, bytes + 512, 10 * 512, false);
    // Sector 11 repeats the 4-byte sum across all 512 bytes: 128 copies.
    for (int i = 0; i < 128; ++i) {
        uint32_t v;
        std::memcpy(&v, bytes + 11 * 512 + 4 * i, 4);
        EXPECT_EQ(v, sum);
    }
    bytes[106] = 0x02;   // dirty: cleared and written back by the mount
    volume = Driver_Initial(medium, 0, nullptr);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(bytes[106], 0);
    EXPECT_EQ(volume->FsInfo->RootClus, 5u);
    Driver_Destroy(volume);
    medium->Destroy(medium);
}
