// Fixture for mount library tests: the library initialised with the test host for each test, every
// device unmounted and no block of any storage library left allocated (or freed twice) at its end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs_mount.h"
#include "low_format.h"
#include "test_host.h"
#include "test_medium.h"

class MountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testhost::FailAllocAfter(-1);
        testhost::ClearLog();
        cb_ = testhost::Callbacks();
        ASSERT_TRUE(FS_Init(&cb_, 64));
        badFrees_ = testhost::BadFrees();
    }
    void TearDown() override
    {
        testhost::FailAllocAfter(-1);
        FS_Deinit();
        EXPECT_EQ(testhost::LiveBlocks(), 0u) << LeakText();
        EXPECT_EQ(testhost::BadFrees(), badFrees_);
    }
    static std::string LeakText()
    {
        std::string text;
        for (const auto& site : testhost::LiveBlockSites()) text += site + "\n";
        return text;
    }
    // DriverIDs that have a partition medium, ascending.
    static std::vector<int> MountedIds()
    {
        std::vector<int> ids;
        T_DRIVER_REC rec{};
        for (bool ok = FS_GetFirstDriver(&rec); ok; ok = FS_GetNextDriver(&rec)) ids.push_back(rec.DriverID);
        return ids;
    }
    static T_MEDIUM* Ram(uint32_t sectors, uint8_t secBit = 9)
    {
        testhost::MediumOptions o;
        o.Sectors = sectors;
        o.SecBit = secBit;
        return testhost::NewRamMedium(o);
    }
    // Mounts a prepared medium (kept by the caller on failure).
    static DriverID MountPrepared(T_MEDIUM* medium, uint32_t* count, DriverID wanted = DRIVER_ID_NONE)
    {
        T_MEM_DEV_INFO info{};
        info.Kind = MEDIUM_KIND_MEMDEV;
        return FS_MountMemDev(&info, count, wanted, medium);
    }
    static T_LOWFORMAT_ROW Row(char letter, uint32_t mb, uint8_t open = 0, uint32_t fsType = 0)
    {
        T_LOWFORMAT_ROW r{};
        r.Disk_Name = (uint8_t)letter;
        r.bOpenZone = open;
        r.Size = mb;
        r.FSType = fsType;
        return r;
    }
    // Takes `zones` DriverIDs (1..25) with a memory device of as many 1 MB zones; its first DriverID,
    // or 255 when they are not free. Unmounting it gives them back.
    static DriverID HoldDriverIds(uint32_t zones)
    {
        std::vector<T_LOWFORMAT_ROW> rows;
        for (uint32_t z = 0; z < zones; ++z) rows.push_back(Row((char)('A' + z), 1));
        T_LOWFORMAT_MEDIUM device{};
        device.Type = 1;
        device.Medium = Ram(64 + zones * 2048);
        if (FS_LowFormat(rows.data(), zones, 0, 0, &device) == 1) return device.Type;
        device.Medium->Destroy(device.Medium);
        return DRIVER_ID_NONE;
    }

    T_FS_CALLBACK cb_{};
    size_t badFrees_ = 0;
};
