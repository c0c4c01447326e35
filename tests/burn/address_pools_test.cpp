// The MAC and serial pools: value arithmetic, taking and giving back, config_addr.txt and its loading.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addr_form.h"
#include "address_pools.h"
#include "burn_config.h"
#include "burn_test_files.h"
#include "data_folder.h"

namespace {

// A configuration with both pools on and config_addr.txt in a fresh data folder of the test.
class Pools : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring folder = burn_test::FreshFolder(L"pools");
        folder.pop_back();
        CDataFolder::SetDataFolderOverride(folder);
        file = addr_pool::FilePath();
        Fresh();
    }
    void TearDown() override { CDataFolder::SetDataFolderOverride(L""); }

    // A new configuration object (the program after a restart), with the pools' settings of the test.
    void Fresh(const wchar_t* macStart = L"00:00:00", const wchar_t* macEnd = L"00:00:05",
               const wchar_t* serialStart = L"000000", const wchar_t* serialEnd = L"000003") {
        config = std::make_unique<CBurnConfig>();
        config->macAddrFlag = 1;
        config->serialAddrFlag = 1;
        wcscpy(config->macStartLow, macStart);
        wcscpy(config->macEndLow, macEnd);
        wcscpy(config->serialStartLow, serialStart);
        wcscpy(config->serialEndLow, serialEnd);
        wcscpy(config->macCurrentLow, macStart);
        wcscpy(config->serialCurrentLow, serialStart);
    }
    // Start-up loading of both pools, as the application's initialisation does it.
    void Load() {
        config->LoadAddrPools(file.c_str(), addr_pool::kMacName, config->macSlots, config->macCurrentLow);
        config->LoadAddrPools(file.c_str(), addr_pool::kSerialName, config->serialSlots, config->serialCurrentLow);
    }
    std::wstring TakeMac(unsigned channel) {
        wchar_t out[31] = {};
        return TakeMacAddr(*config, out, channel) == 1 ? out : L"<none>";
    }
    std::wstring TakeSerial(unsigned channel) {
        wchar_t out[31] = {};
        return TakeSerialAddr(*config, out, channel) == 1 ? out : L"<none>";
    }
    std::wstring Slot(const wchar_t* name, unsigned slot, wchar_t kind) {
        wchar_t key[64], out[64] = {};
        swprintf(key, 64, L"%ls_%u_%lc", name, slot, kind);
        GetPrivateProfileStringW(L"config_addr", key, L"<missing>", out, 64, file.c_str());
        return out;
    }
    // What the write step records once a value reached its device.
    void Written(unsigned channel, const std::wstring& value) {
        CBurnConfig::WriteAddrSlot(file.c_str(), addr_pool::kMacName, L"Y", value.c_str(), channel - 1);
    }

    std::unique_ptr<CBurnConfig> config;
    std::wstring file;
};

// Low parts in their pools' forms: read as numbers (either letter case), formed in upper case; any other
// text is no value of the pool.
TEST(AddrValues, LowPartsAndTheirNumbers) {
    struct Case { bool mac; const wchar_t* text; int64_t number; const wchar_t* formed = nullptr; } cases[] = {
        {true, L"00:00:00", 0, L"00:00:00"}, {true, L"00:00:0A", 10, L"00:00:0A"}, {true, L"0a:0b:ff", 0x0A0BFF, L"0A:0B:FF"},
        {true, L"FF:FF:FF", 0xFFFFFF, L"FF:FF:FF"}, {true, L"01:00:00", 0x10000, L"01:00:00"},
        {true, L"1", -1}, {true, L"000003", -1}, {true, L"0:0:0", -1}, {true, L"00-00-00", -1}, {true, L"00:00:0G", -1},
        {true, L"00:00:000", -1}, {true, L" 0:00:00", -1}, {true, L"", -1}, {true, L"zz:not a mac", -1},
        {false, L"000000", 0, L"000000"}, {false, L"001000", 1000, L"001000"}, {false, L"999999", 999999, L"999999"},
        {false, L"1000", -1}, {false, L"0000001", -1}, {false, L"00000a", -1}, {false, L"-00001", -1}, {false, L" 00001", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        uint32_t number = 0;
        const bool parsed = c.mac ? addr_form::ParseMacLow(c.text, &number) : addr_form::ParseSerialLow(c.text, &number);
        EXPECT_EQ(parsed, c.number >= 0);
        if (!parsed) continue;
        EXPECT_EQ(number, uint32_t(c.number));
        EXPECT_EQ(c.mac ? addr_form::FormatMacLow(number) : addr_form::FormatSerialLow(number), c.formed);
    }
}

TEST(AddrValues, DeviceRecordLayout) {
    unsigned char record[30];
    ASSERT_TRUE(addr_pool::BuildRecord(L"01:02:03:00:00:0A", record));
    const unsigned char expected[30] = {17, 0, 0, 0, '0', '1', ':', '0', '2', ':', '0', '3', ':',
                                        '0', '0', ':', '0', '0', ':', '0', 'A', 0};
    EXPECT_EQ(0, memcmp(record, expected, 30));
    EXPECT_TRUE(addr_pool::BuildRecord(std::wstring(25, L'A').c_str(), record));
    EXPECT_EQ(record[29], 0);
    EXPECT_FALSE(addr_pool::BuildRecord(std::wstring(26, L'A').c_str(), record));  // no room for its terminator
}

TEST_F(Pools, NewValuesSkipZeroMacAndNeverReachTheEnd) {
    // Channel: MAC, serial. The MAC pool skips 00:00:00; the serial pool does not; end values never go out.
    struct Row { unsigned channel; const wchar_t* mac; const wchar_t* serial; } rows[] = {
        {1, L"00:00:01", L"000000"}, {2, L"00:00:02", L"000001"}, {3, L"00:00:03", L"000002"},
        {4, L"00:00:04", L"<none>"}, {5, L"<none>", L"<none>"}, {1, L"<none>", L"<none>"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TakeMac(r.channel), r.mac) << r.channel;
        EXPECT_EQ(TakeSerial(r.channel), r.serial) << r.channel;
    }
    EXPECT_STREQ(config->macCurrentLow, L"00:00:05");
    EXPECT_STREQ(config->serialCurrentLow, L"000003");
    wchar_t out[31] = {};
    EXPECT_EQ(TakeMacAddr(*config, out, 0), 0);
    EXPECT_EQ(TakeMacAddr(*config, out, 33), 0);
}

TEST_F(Pools, GivenBackValuesComeFirstAndSwapsAreRecorded) {
    Fresh(L"00:00:10", L"00:01:00");
    // Each step: who acts, what happens, the MAC the channel gets (or gives back).
    EXPECT_EQ(TakeMac(2), L"00:00:10");
    ReleaseChannelAddrs(*config, L"", L"00:00:10", 2, 0, 0);  // channel 2 failed
    EXPECT_STREQ(config->macSlots[1], L"00:00:10");
    EXPECT_EQ(Slot(L"mac_current_low", 1, 'F'), L"N");
    EXPECT_EQ(TakeMac(2), L"00:00:10");                          // its own given-back value
    EXPECT_STREQ(config->macSlots[1], L"");
    ReleaseChannelAddrs(*config, L"", L"00:00:10", 2, 0, 0);
    Written(3, L"00:00:0F");                                     // what channel 3's slot held before
    EXPECT_EQ(TakeMac(3), L"00:00:10");                          // another channel gets it, file swapped
    EXPECT_EQ(Slot(L"mac_current_low", 1, 'F'), L"Y");
    EXPECT_EQ(Slot(L"mac_current_low", 1, 'A'), L"00:00:0F");
    EXPECT_EQ(Slot(L"mac_current_low", 2, 'F'), L"N");
    EXPECT_EQ(Slot(L"mac_current_low", 2, 'A'), L"00:00:10");
    EXPECT_EQ(TakeMac(4), L"00:00:11");                          // nothing given back: a new value

    // A given-back value below the start (the range was moved up) is replaced by the next new value.
    wcscpy(config->macSlots[4], L"00:00:01");
    EXPECT_EQ(TakeMac(5), L"00:00:12");
    // One that is not below the end any more is not handed out.
    wcscpy(config->macSlots[5], L"00:01:00");
    EXPECT_EQ(TakeMac(6), L"<none>");
}

TEST_F(Pools, ReleaseGivesBackOnlyPoolValuesNotTheDevicesOwn) {
    struct Case {
        const char* what;
        uint32_t serialFromDevice, macFromDevice, chipUpdate, chipMode;
        const wchar_t* macBack;     // the MAC reuse slot afterwards
        const wchar_t* serialBack;  // the serial reuse slot afterwards
    } cases[] = {
        {"both from the pool", 0, 0, 0, MEDIUM_NAND, L"00:00:03", L"000007"},
        {"MAC is the device's", 0, 1, 0, MEDIUM_NAND, L"", L"000007"},
        {"serial is the device's", 1, 0, 0, MEDIUM_NAND, L"00:00:03", L""},
        {"update of SPI NOR (steps ran)", 0, 0, 1, MEDIUM_SPI_NOR, L"00:00:03", L"000007"},
        {"update of NAND (steps did not run)", 0, 0, 1, MEDIUM_NAND, L"", L""},
    };
    struct Ends : AddrBurnHooks {
        void PostBurnEvent(HWND, unsigned, unsigned) override {}
        void EndFailedChannel(unsigned channel) override { ended.push_back(channel); }
        std::vector<unsigned> ended;
    } hooks;
    SetAddrBurnHooks(&hooks);
    for (const Case& c : cases) {
        Fresh();
        config->chipUpdate = c.chipUpdate;
        config->chipMode = c.chipMode;
        ReleaseChannelAddrs(*config, L"000007", L"00:00:03", 3, c.serialFromDevice, c.macFromDevice);
        EXPECT_STREQ(config->macSlots[2], c.macBack) << c.what;
        EXPECT_STREQ(config->serialSlots[2], c.serialBack) << c.what;
    }
    SetAddrBurnHooks(nullptr);
    EXPECT_EQ(hooks.ended, std::vector<unsigned>(5, 3u));
}

TEST_F(Pools, LoadingTakesTheHighestValueAndGivenBackOnes) {
    struct Case {
        const char* file;          // config_addr.txt
        const wchar_t* current;    // the MAC pool's current low part afterwards
        int result;
        std::vector<std::pair<int, const wchar_t*>> reuse;
    } cases[] = {
        {"[config_addr]\r\nmac_current_low_0_F=Y\r\nmac_current_low_0_A=AA:00:10\r\n"
         "mac_current_low_1_F=N\r\nmac_current_low_1_A=AA:00:20\r\n"
         "mac_current_low_2_F=Y\r\nmac_current_low_2_A=AA:00:05\r\n",
         L"AA:00:21", 1, {{1, L"AA:00:20"}}},
        // A slot never used below the highest one does not end the scan.
        {"[config_addr]\r\nmac_current_low_0_F=Y\r\nmac_current_low_0_A=00:00:02\r\n"
         "mac_current_low_5_F=Y\r\nmac_current_low_5_A=00:0a:ff\r\n"
         "mac_current_low_7_F=X\r\nmac_current_low_7_A=00:00:03\r\n",
         L"00:0B:00", 1, {{7, L"00:00:03"}}},
        {"", L"00:00:00", 0, {}},
        // Only a given-back value: new values continue above it.
        {"[config_addr]\r\nmac_current_low_3_F=N\r\nmac_current_low_3_A=00:00:01\r\n", L"00:00:02", 1, {{3, L"00:00:01"}}},
    };
    for (const Case& c : cases) {
        burn_test::WriteBytes(file, c.file);
        Fresh();
        EXPECT_EQ(config->LoadAddrPools(file.c_str(), addr_pool::kMacName, config->macSlots, config->macCurrentLow),
                  c.result) << c.file;
        EXPECT_STREQ(config->macCurrentLow, c.current) << c.file;
        for (int i = 0; i < CBurnConfig::kPoolSlots; ++i) {
            auto found = std::find_if(c.reuse.begin(), c.reuse.end(), [&](auto& p) { return p.first == i; });
            EXPECT_STREQ(config->macSlots[i], found == c.reuse.end() ? L"" : found->second) << c.file << " slot " << i;
        }
    }
    // A start above everything in the file wins.
    burn_test::WriteBytes(file, "[config_addr]\r\nmac_current_low_3_F=N\r\nmac_current_low_3_A=00:00:01\r\n");
    Fresh(L"00:00:40", L"00:01:00");
    Load();
    EXPECT_STREQ(config->macCurrentLow, L"00:00:40");
}

// Files that this program would not write, and bounds a user may well type: values are compared as
// numbers, a value recorded as written in any slot never comes back, a value is given back once, and
// what is not in the pool's form is ignored.
TEST_F(Pools, DamagedFilesNeverHandOutAValueTwice) {
    struct Case {
        const char* what;
        bool mac;
        const char* file;                  // config_addr.txt
        std::vector<std::wstring> handed;  // what channels 1, 2, 3, ... take in turn after the restart
    } cases[] = {
        {"written in one slot, given back in another", true,
         "mac_current_low_0_F=Y\r\nmac_current_low_0_A=00:00:03\r\nmac_current_low_1_F=N\r\nmac_current_low_1_A=00:00:03\r\n",
         {L"00:00:04", L"00:00:05"}},
        {"given back in two slots", true,
         "mac_current_low_0_F=N\r\nmac_current_low_0_A=00:00:02\r\nmac_current_low_1_F=N\r\nmac_current_low_1_A=00:00:02\r\n",
         {L"00:00:03", L"00:00:04", L"00:00:05"}},
        {"written in lower case, given back in upper case", true,
         "mac_current_low_0_F=Y\r\nmac_current_low_0_A=00:00:0a\r\nmac_current_low_1_F=N\r\nmac_current_low_1_A=00:00:0A\r\n",
         {L"00:00:0B", L"00:00:0C"}},
        {"a short value beside a larger one", false,
         "serial_current_low_0_F=Y\r\nserial_current_low_0_A=1\r\nserial_current_low_1_F=Y\r\nserial_current_low_1_A=000002\r\n",
         {L"000003", L"000004"}},
        {"given-back values that are no MAC", true,
         "mac_current_low_3_F=N\r\nmac_current_low_3_A=zz:not a mac\r\nmac_current_low_5_F=N\r\nmac_current_low_5_A=00:00:0G\r\n",
         {L"00:00:01", L"00:00:02"}},
        {"a given-back serial of seven digits", false,
         "serial_current_low_2_F=N\r\nserial_current_low_2_A=0000001\r\n", {L"000000", L"000001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        burn_test::WriteBytes(file, std::string("[config_addr]\r\n") + c.file);
        Fresh(L"00:00:00", L"00:00:10", L"000000", L"000010");
        Load();
        std::vector<std::wstring> handed;
        for (unsigned channel = 1; channel <= c.handed.size(); ++channel)
            handed.push_back(c.mac ? TakeMac(channel) : TakeSerial(channel));
        EXPECT_EQ(handed, c.handed);
    }
    // What is ignored is named in the main log.
    const std::wstring data = file.substr(0, file.size() - wcslen(addr_pool::kFileName));
    CreateDirectoryW((data + L"log").c_str(), nullptr);
    burn_test::WriteBytes(file, "[config_addr]\r\nmac_current_low_3_F=N\r\nmac_current_low_3_A=zz:not a mac\r\n");
    Load();
    EXPECT_NE(burn_test::ReadBytes(data + L"log\\frm_log.txt").find("mac_current_low_3_A = zz:not a mac is not a MAC low part"),
              std::string::npos);
}

// A value that more than one slot names (a damaged or hand-edited file) may be on a device already: it is
// never handed out, and stays so while the channels overwrite those slots with the values they burn next,
// over restarts. Each start names it once in the main log.
TEST_F(Pools, ValueInTwoSlotsIsNeverHandedOutAgain) {
    const char* const kSlot0 = "serial_current_low_0_F=N\r\nserial_current_low_0_A=000005\r\n";
    const char* const kSlot1 = "serial_current_low_1_F=N\r\nserial_current_low_1_A=000005\r\n";
    struct Case { const char* what; std::string slots; } cases[] = {
        {"given back in two slots", std::string(kSlot0) + kSlot1},
        {"written in the first slot, given back in the second",
         std::string("serial_current_low_0_F=Y\r\nserial_current_low_0_A=000005\r\n") + kSlot1},
        {"given back in the first slot, written in the second",
         std::string(kSlot0) + "serial_current_low_1_F=Y\r\nserial_current_low_1_A=000005\r\n"},
        {"a blank-padded copy", std::string(kSlot0) + "serial_current_low_1_F = N \r\nserial_current_low_1_A =  000005  \r\n"},
        {"an unknown flag", std::string("serial_current_low_0_F=X\r\nserial_current_low_0_A=000005\r\n") + kSlot1},
        {"three slots", std::string(kSlot0) + kSlot1 + "serial_current_low_2_F=N\r\nserial_current_low_2_A=000005\r\n"},
    };
    const std::wstring data = file.substr(0, file.size() - wcslen(addr_pool::kFileName));
    CreateDirectoryW((data + L"log").c_str(), nullptr);
    const std::wstring log = data + L"log\\frm_log.txt";
    auto named = [&] {
        const std::string text = burn_test::ReadBytes(log);
        size_t count = 0;
        for (size_t at = text.find("000005"); at != std::string::npos; at = text.find("000005", at + 1)) ++count;
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A value above the duplicate's, so that the duplicate lies below the pool's high-water mark.
        burn_test::WriteBytes(file, "[config_addr]\r\n" + c.slots +
                                        "serial_current_low_7_F=Y\r\nserial_current_low_7_A=000009\r\n");
        std::set<std::wstring> handed = {L"000005", L"000009"};
        // Three starts in which channel 1 burns two values, then one in which channels 1 to 3 do.
        bool first = true;
        for (unsigned channels : {1u, 1u, 1u, 3u}) {
            Fresh(L"000000", L"000100", L"000000", L"000100");
            const size_t before = named();
            Load();
            if (first) {
                EXPECT_EQ(named() - before, 1u) << "the duplicate is named once in the main log";
            }
            first = false;
            for (unsigned channel = 1; channel <= channels; ++channel)
                for (int i = 0; i < 2; ++i) {
                    const std::wstring v = TakeSerial(channel);
                    ASSERT_NE(v, L"<none>");
                    EXPECT_TRUE(handed.insert(v).second)
                        << "handed out again: " << std::string(v.begin(), v.end()) << " (channel " << channel << ")";
                    CBurnConfig::WriteAddrSlot(file.c_str(), addr_pool::kSerialName, L"Y", v.c_str(), channel - 1);
                }
        }
    }
}

// Bounds that are not in the pool's form ("serial start low = 1000", a value a user may well type) make
// the pool hand out nothing instead of guessing; the step fails with its pool code.
TEST_F(Pools, BoundsNotInThePoolsFormHandOutNothing) {
    struct Case {
        const wchar_t *macStart, *macEnd, *serialStart, *serialEnd;
        bool macTakes, serialTakes;
    } cases[] = {
        {L"00:00:00", L"00:00:05", L"1000", L"999999", true, false},
        {L"00:00:00", L"00:00:05", L"000000", L"99999", true, false},
        {L"00:00:00", L"00:00:05", L"00000a", L"999999", true, false},
        {L"0:0:0", L"00:00:05", L"000000", L"000003", false, true},
        {L"00:00:00", L"FF:FF:FF:FF", L"000000", L"000003", false, true},
        {L"00-00-00", L"00:00:05", L"000000", L"000003", false, true},
        {L"", L"00:00:05", L"", L"000003", false, false},
        {L"00:00:10", L"00:00:10", L"000003", L"000003", false, false},  // empty ranges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.macStart << " " << c.macEnd << " " << c.serialStart << " " << c.serialEnd);
        Fresh(c.macStart, c.macEnd, c.serialStart, c.serialEnd);
        Load();
        EXPECT_EQ(TakeMac(1) != L"<none>", c.macTakes);
        EXPECT_EQ(TakeSerial(1) != L"<none>", c.serialTakes);
    }

    // Read from config.txt, such a bound is named in the main log; the serial step fails with its pool code.
    const std::wstring data = file.substr(0, file.size() - wcslen(addr_pool::kFileName));
    CreateDirectoryW((data + L"log").c_str(), nullptr);
    burn_test::WriteBytes(data + L"config.txt", burn_test::Utf16(L"serial addr flag = 1\r\nfore write serial addr = 1\r\n"
                                                                  L"serial start low = 1000\r\n"));
    ASSERT_EQ(g_burnConfig.ReadConfigFile(L"config.txt"), 1);
    EXPECT_NE(burn_test::ReadBytes(data + L"log\\frm_log.txt").find("serial start low = 1000 is not six decimal digits"),
              std::string::npos);
    struct Events : AddrBurnHooks {
        void PostBurnEvent(HWND, unsigned, unsigned code) override { codes.push_back(code); }
        void EndFailedChannel(unsigned) override {}
        std::vector<unsigned> codes;
    } events;
    SetAddrBurnHooks(&events);
    wchar_t low[31] = {}, full[31] = {};
    uint32_t fromDevice = 0, forced = 0;
    EXPECT_EQ(Burn_GetSERIALInfo(1, nullptr, (data + L"log\\ch1.txt").c_str(), low, full, &fromDevice, &forced), 0);
    SetAddrBurnHooks(nullptr);
    g_burnConfig.SetDefaults();
    EXPECT_EQ(events.codes, (std::vector<unsigned>{BURN_EVENT_SERIAL_POOL, BURN_EVENT_SERIAL_POOL_FAIL}));
}

TEST_F(Pools, WrittenValuesNeverComeAgainAfterRestartsAndFewerChannels) {
    Fresh(L"00:00:00", L"00:01:00");
    config->deviceChannel = 8;
    // Channels 1..8 each burn a device; channels 2 and 5 fail once and burn again. The highest values
    // sit in the slots of the channels that a smaller channel count no longer has.
    std::set<std::wstring> written;
    for (unsigned channel = 1; channel <= 8; ++channel) {
        std::wstring mac = TakeMac(channel);
        if (channel == 2 || channel == 5) {
            ReleaseChannelAddrs(*config, L"", mac.c_str(), channel, 0, 0);
            mac = TakeMac(channel);
        }
        Written(channel, mac);
        written.insert(mac);
    }
    ASSERT_EQ(written.size(), 8u);
    // Two restarts with one channel, then one with eight. Each time every channel takes three values and
    // the program ends before any of them reaches a device (the file keeps what it held).
    for (unsigned channels : {1u, 1u, 8u}) {
        Fresh(L"00:00:00", L"00:00:40");
        config->deviceChannel = channels;
        Load();
        for (unsigned channel = 1; channel <= channels; ++channel) {
            std::wstring v;
            for (int i = 0; i < 3; ++i) {
                v = TakeMac(channel);
                ASSERT_NE(v, L"<none>");
                EXPECT_EQ(written.count(v), 0u) << "written value handed out again: " << std::string(v.begin(), v.end());
            }
        }
    }
}

TEST_F(Pools, EightThreadsGetDistinctValues) {
    Fresh(L"00:00:00", L"FF:FF:FF", L"000000", L"999999");
    constexpr int kTakes = 100;
    std::vector<std::vector<std::wstring>> macs(8), serials(8);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTakes; ++i) {
                wchar_t mac[31] = {}, serial[31] = {};
                if (TakeMacAddr(*config, mac, t + 1) == 1) macs[t].push_back(mac);
                if (TakeSerialAddr(*config, serial, t + 1) == 1) serials[t].push_back(serial);
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<std::wstring> allMacs, allSerials;
    for (unsigned t = 0; t < 8; ++t) {
        EXPECT_EQ(macs[t].size(), size_t(kTakes));
        EXPECT_EQ(serials[t].size(), size_t(kTakes));
        allMacs.insert(macs[t].begin(), macs[t].end());
        allSerials.insert(serials[t].begin(), serials[t].end());
    }
    EXPECT_EQ(allMacs.size(), size_t(8 * kTakes));
    EXPECT_EQ(allSerials.size(), size_t(8 * kTakes));
}

// Channels fail (giving their values back) and burn (writing them) at once; a given-back value taken by
// another channel is swapped in the file while the giver records its own slot. After the threads end the
// program restarts from config_addr.txt: no value on a device may be handed out again.
TEST_F(Pools, EightThreadsFailingAndWritingNeverShareAWrittenValue) {
    Fresh(L"00:00:00", L"FF:FF:FF");
    std::vector<std::vector<std::wstring>> written(8);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const unsigned channel = t + 1;
            for (int i = 0; i < 40; ++i) {
                wchar_t mac[31] = {};
                if (TakeMacAddr(*config, mac, channel) != 1) continue;
                if ((i + t) % 3 == 0) {
                    ReleaseChannelAddrs(*config, L"", mac, channel, 0, 0);
                } else {
                    Written(channel, mac);
                    written[t].push_back(mac);
                }
            }
        });
    for (std::thread& t : threads) t.join();
    std::multiset<std::wstring> all;
    for (const auto& list : written) all.insert(list.begin(), list.end());
    for (const std::wstring& v : all) EXPECT_EQ(all.count(v), 1u) << v.c_str();

    Fresh(L"00:00:00", L"FF:FF:FF");
    config->deviceChannel = 8;
    Load();
    for (int round = 0; round < 8; ++round)
        for (unsigned channel = 1; channel <= 8; ++channel) {
            const std::wstring v = TakeMac(channel);
            EXPECT_EQ(all.count(v), 0u) << "written value handed out again after a restart: " << std::string(v.begin(), v.end());
        }
}

// A give-back records the channel's slot before the pool mutex is released: whoever takes the mutex next
// (another channel swapping that very value into its own slot) already finds the slot written, so a late
// write can never overwrite the swap.
TEST_F(Pools, GiveBackRecordsItsSlotUnderThePoolMutex) {
    Fresh(L"00:00:00", L"FF:FF:FF");
    // A larger file makes each profile write take longer, as on a slow disk.
    std::string padding = "[padding]\r\n";
    for (int i = 0; i < 3000; ++i) padding += "key" + std::to_string(i) + "=some value of the padding section\r\n";
    burn_test::WriteBytes(file, padding);
    int late = 0;
    for (int round = 0; round < 10; ++round) {
        const std::wstring mac = TakeMac(1);
        ASSERT_NE(mac, L"<none>");
        const std::string recorded = "mac_current_low_0_A=" + std::string(mac.begin(), mac.end()) + "\r\n";
        // The test holds the mutex while the giver starts, so that it waits for the mutex right behind it.
        ASSERT_EQ(WaitForSingleObject(config->m_hPoolMutex, INFINITE), WAIT_OBJECT_0);
        std::thread giver([&] { ReleaseChannelAddrs(*config, L"", mac.c_str(), 1, 0, 0); });
        Sleep(20);
        ReleaseMutex(config->m_hPoolMutex);
        while (std::atomic_ref<wchar_t>(config->macSlots[0][0]).load() == 0) Sleep(0);  // the giver holds it now
        ASSERT_EQ(WaitForSingleObject(config->m_hPoolMutex, INFINITE), WAIT_OBJECT_0);
        if (burn_test::ReadBytes(file).find(recorded) == std::string::npos) ++late;
        ReleaseMutex(config->m_hPoolMutex);
        giver.join();
        EXPECT_EQ(TakeMac(1), mac);  // its own given-back value
    }
    EXPECT_EQ(late, 0) << "slot written after the pool mutex was released";
}

TEST_F(Pools, FileContents) {
    Fresh(L"00:00:00", L"00:01:00");
    const std::wstring a = TakeMac(1), b = TakeMac(2);
    Written(1, a);
    ReleaseChannelAddrs(*config, L"000000", b.c_str(), 2, 0, 0);
    EXPECT_EQ(burn_test::ReadBytes(file),
              "[config_addr]\r\n"
              "mac_current_low_0_F=Y\r\n"
              "mac_current_low_0_A=00:00:01\r\n"
              "serial_current_low_1_F=N\r\n"
              "serial_current_low_1_A=000000\r\n"
              "mac_current_low_1_F=N\r\n"
              "mac_current_low_1_A=00:00:02\r\n");
}

TEST_F(Pools, MutexTimeOutTakesAndGivesBackNothing) {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        WaitForSingleObject(config->m_hPoolMutex, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(config->m_hPoolMutex);
    });
    WaitForSingleObject(held, INFINITE);
    EXPECT_EQ(TakeMac(1), L"<none>");
    ReturnAddrs(*config, L"000001", L"00:00:01", 0);
    EXPECT_STREQ(config->macSlots[0], L"");
    EXPECT_STREQ(config->macCurrentLow, L"00:00:00");
    SetEvent(release);
    holder.join();
    CloseHandle(held);
    CloseHandle(release);
    EXPECT_EQ(TakeMac(1), L"00:00:01");  // the mutex was given back after the time-outs
}

}  // namespace
