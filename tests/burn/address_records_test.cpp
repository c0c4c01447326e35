// The address steps against an emulated device: the records "MACADDR" and "SERADDR" written, read back on
// the next burn, forced over, refused when malformed, and never given back once on the device.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "address_pools.h"
#include "burn_config.h"
#include "burn_test_files.h"
#include "data_folder.h"
#include "readback_fixture.h"

namespace {

// The burn events the steps posted, in order.
class EventLog : public AddrBurnHooks {
public:
    void PostBurnEvent(HWND, unsigned, unsigned code) override {
        // The mutex lets a post and a Take overlap, so the order seen by the test is the order in
        // which the posts got the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes.push_back(code);
    }
    void EndFailedChannel(unsigned) override {}
    std::vector<unsigned> Take() {
        std::lock_guard<std::mutex> lock(m_lock);
        // Exchanging with an empty vector clears the log under the same lock, so each call returns
        // only the codes posted since the previous one.
        return std::exchange(m_codes, {});
    }

private:
    std::mutex m_lock;
    std::vector<unsigned> m_codes;
};

// One channel's values as the burn procedure keeps them.
struct Value {
    wchar_t low[31] = {};
    // The arrays start zeroed, which lets a test tell a step that gave no text (L"") from one that
    // filled it in.
    wchar_t full[31] = {};
    // Both flags are filled by the get step and passed on to the write step, so one Value must go
    // through the get and write of the same pass.
    uint32_t fromDevice = 0;
    uint32_t forced = 0;
};

// Builds the 30 bytes of a record: the count in byte 0, zeros in bytes 1 to 3, the text from byte
// 4, zeros to the end. A 17-character MAC fills bytes 4 to 20. At most 26 characters fit, and a
// text of exactly 26 leaves no zero after it.
std::vector<uint8_t> Record(const std::string& text, uint32_t count) {
    std::vector<uint8_t> bytes(30, 0);
    bytes[0] = uint8_t(count);
    std::memcpy(bytes.data() + 4, text.data(), std::min<size_t>(text.size(), 26));
    return bytes;
}

class AddressRecords : public readback_test::ReadbackHost {
protected:
    void SetUp() override {
        ReadbackHost::SetUp();
        std::wstring folder = burn_test::FreshFolder(L"records");
        log = folder + L"ch_log.txt";
        // FreshFolder returns a trailing backslash. The log path above needs it, so it is cut off
        // only afterwards, for the override.
        folder.pop_back();
        CDataFolder::SetDataFolderOverride(folder);
        Restart();
        SetAddrBurnHooks(&events);
    }
    void TearDown() override {
        // The hooks point at a member of this fixture, so they are cleared before it is destroyed.
        SetAddrBurnHooks(nullptr);
        CDataFolder::SetDataFolderOverride(L"");
        ReadbackHost::TearDown();
    }
    // The pools as a fresh start of the program leaves them (config_addr.txt loaded).
    void Restart(unsigned channels = 8) {
        CBurnConfig& c = g_burnConfig;
        // The defaults come first, since they would overwrite the settings below. The pools are
        // loaded last, from the file that earlier takes and burns of the same test left behind.
        c.SetDefaults();
        c.deviceChannel = channels;
        c.macAddrFlag = 1;
        c.serialAddrFlag = 1;
        wcscpy(c.macEndLow, L"00:01:00");
        wcscpy(c.serialEndLow, L"000100");
        const std::wstring file = addr_pool::FilePath();
        c.LoadAddrPools(file.c_str(), addr_pool::kMacName, c.macSlots, c.macCurrentLow);
        c.LoadAddrPools(file.c_str(), addr_pool::kSerialName, c.serialSlots, c.serialCurrentLow);
    }
    // Each test passes its own serial, so no two of them present the same device.
    void PlugSerial(const std::string& serial) {
        emu::DeviceConfig config = NandDevice();
        config.serial = serial;
        Plug(config);
    }
    // The four address steps on a channel, as one burn runs them; the results in order.
    std::vector<int> Steps(unsigned ch, Value& mac, Value& serial) {
        // A braced list is evaluated from left to right, unlike function arguments, so both gets
        // run before the writes that use their values. Nothing stops at a failure: all four steps
        // run and each result is kept.
        return {Burn_GetMACInfo(ch, nullptr, log.c_str(), mac.low, mac.full, &mac.fromDevice, &mac.forced),
                Burn_GetSERIALInfo(ch, nullptr, log.c_str(), serial.low, serial.full, &serial.fromDevice, &serial.forced),
                Burn_WriteMACInfo(ch, nullptr, log.c_str(), mac.low, mac.full, &mac.fromDevice, &mac.forced),
                Burn_WriteSERIALInfo(ch, nullptr, log.c_str(), serial.low, serial.full, &serial.fromDevice,
                                     &serial.forced)};
    }
    std::wstring Slot(const wchar_t* name, unsigned slot, wchar_t kind) {
        wchar_t key[64], out[64] = {};
        // Slot(L"mac_current_low", 2, L'F') reads the key "mac_current_low_2_F". A key that is not
        // there comes back as an empty string.
        swprintf(key, 64, L"%ls_%u_%lc", name, slot, kind);
        GetPrivateProfileStringW(L"config_addr", key, L"", out, 64, addr_pool::FilePath().c_str());
        return out;
    }

    EventLog events;
    std::wstring log;
};

TEST_F(AddressRecords, WrittenToTheDeviceAndReadBackOnTheNextBurn) {
    PlugSerial("POOLS-RW");
    // The device session stays open over both passes: the second one is the device's next burn.
    Value mac, serial, mac2, serial2;
    std::vector<int> first, second;
    std::vector<unsigned> firstEvents;
    std::map<std::string, emu::NamedRecord> records;
    Burn(15, [&](unsigned ch) {
        first = Steps(ch, mac, serial);
        firstEvents = events.Take();
        // Copied between the passes, because the second pass writes the records again.
        records = Device().Records();
        second = Steps(ch, mac2, serial2);
    });
    EXPECT_EQ(first, std::vector<int>(4, 1));
    EXPECT_STREQ(mac.full, L"01:02:03:00:00:01");
    EXPECT_STREQ(mac.low, L"00:00:01");
    EXPECT_STREQ(serial.full, L"AABBCCXXDD000000");
    EXPECT_STREQ(serial.low, L"000000");
    // Both gets run before both writes, so the first four codes belong to the gets and 83 and 85
    // to the writes.
    EXPECT_EQ(firstEvents, (std::vector<unsigned>{102, 104, 105, 107, 83, 85}));
    ASSERT_EQ(records.count("MACADDR"), 1u);
    ASSERT_EQ(records.count("SERADDR"), 1u);
    // The count is the length of the text: 17 for the MAC with its colons, 16 for the serial's ten
    // high and six low characters.
    EXPECT_EQ(records["MACADDR"].bytes, Record("01:02:03:00:00:01", 17));
    EXPECT_EQ(records["MACADDR"].value, 0u);  // not forced
    EXPECT_EQ(records["SERADDR"].bytes, Record("AABBCCXXDD000000", 16));
    // Channels count from 1, slots from 0.
    const unsigned slot = channel() - 1;
    EXPECT_EQ(Slot(L"mac_current_low", slot, L'F'), L"Y");
    EXPECT_EQ(Slot(L"mac_current_low", slot, L'A'), L"00:00:01");
    EXPECT_EQ(Slot(L"serial_current_low", slot, L'F'), L"Y");
    EXPECT_STREQ(g_burnConfig.macShown[slot], L"00:00:01");

    // The next burn of the same device reads its values back; the pools are not touched.
    EXPECT_EQ(second, std::vector<int>(4, 1));
    EXPECT_STREQ(mac2.full, L"01:02:03:00:00:01");
    EXPECT_STREQ(mac2.low, L"00:00:01");
    EXPECT_STREQ(serial2.full, L"AABBCCXXDD000000");
    EXPECT_EQ(mac2.fromDevice, 1u);
    // Compared with the first pass, only the opening code of each get differs: 98 instead of 102
    // for the MAC, 100 instead of 105 for the serial.
    EXPECT_EQ(events.Take(), (std::vector<unsigned>{98, 104, 100, 107, 83, 85}));
    // An untouched MAC pool stands at 00:00:00, yet its first value is 00:00:01, which leaves
    // 00:00:02 here. The serial pool hands out 000000 first and moves on to 000001. A second take
    // would have moved both further.
    EXPECT_STREQ(g_burnConfig.macCurrentLow, L"00:00:02");
    EXPECT_STREQ(g_burnConfig.serialCurrentLow, L"000001");
    EXPECT_EQ(Device().Records()["MACADDR"].bytes, Record("01:02:03:00:00:01", 17));
}

TEST_F(AddressRecords, ForcedWritesAPoolValueOverTheDevicesRecord) {
    PlugSerial("POOLS-FORCED");
    Value mac, serial, mac2, serial2;
    std::vector<int> first, second;
    Burn(15, [&](unsigned ch) {
        first = Steps(ch, mac, serial);
        // Set between the passes, so the first stores 00:00:01 normally and the second must take
        // 00:00:02 although the device already has a value. The flag covers the MAC alone.
        g_burnConfig.foreWriteMac = 1;
        second = Steps(ch, mac2, serial2);
    });
    // The second pass shows a forced overwrite only if the first one really stored its records.
    ASSERT_EQ(first, std::vector<int>(4, 1));
    EXPECT_EQ(second, std::vector<int>(4, 1));
    EXPECT_STREQ(mac2.full, L"01:02:03:00:00:02");
    EXPECT_EQ(mac2.forced, 1u);
    auto records = Device().Records();
    EXPECT_EQ(records["MACADDR"].bytes, Record("01:02:03:00:00:02", 17));
    EXPECT_EQ(records["MACADDR"].value, 1u);   // the forced parameter of the record write
    EXPECT_EQ(records["SERADDR"].value, 0u);   // the serial was read back and written unforced
    EXPECT_EQ(Device().Records()["SERADDR"].bytes, Record("AABBCCXXDD000000", 16));
}

TEST_F(AddressRecords, MalformedDeviceRecordsFailTheBurn) {
    PlugSerial("POOLS-BAD");
    // text and count make up the planted record, mac selects the record name and the get step, and
    // result and full are what that step must return and fill in.
    struct Case { const char* what; std::string text; uint32_t count; bool mac; int result; const wchar_t* full; };
    // The high parts must match the pools' 01:02:03 and AABBCCXXDD. A count of 16 fails a MAC even
    // when its text is right, and the 26-character text fills the record so that no zero ends it.
    const Case cases[] = {
        {"MAC high part differs", "01:02:04:00:00:01", 17, true, 0, L""},
        {"MAC count differs", "01:02:03:00:00:01", 16, true, 0, L""},
        {"MAC separator not a colon", "01:02:03:00-00:01", 17, true, 0, L""},
        {"MAC without terminator", "01:02:03:00:00:01AAAAAAAAA", 26, true, 0, L""},
        {"MAC lower case is upper-cased", "01:02:03:0a:0b:0c", 17, true, 1, L"01:02:03:0A:0B:0C"},
        {"serial high part differs", "AABBCCXXDE000001", 16, false, 0, L""},
        {"serial with a dash", "AABBCCXXDD-00001", 16, false, 0, L""},
        {"serial good", "AABBCCXXDD000042", 16, false, 1, L"AABBCCXXDD000042"},
    };
    // Every case has its own Value, so a text from an earlier case cannot show up in a later one.
    std::vector<Value> values(std::size(cases));
    std::vector<int> results;
    std::vector<std::vector<unsigned>> posted;
    Burn(15, [&](unsigned ch) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            Value& v = values[i];
            std::vector<uint8_t> bytes = Record(c.text, c.count);
            // The record is planted directly on the device, replacing the one the previous case
            // left under that name.
            TV_WritePEXFile(ch, c.mac ? "MACADDR" : "SERADDR", bytes.data(), 30, 0);
            results.push_back(c.mac ? Burn_GetMACInfo(ch, nullptr, log.c_str(), v.low, v.full, &v.fromDevice, &v.forced)
                                    : Burn_GetSERIALInfo(ch, nullptr, log.c_str(), v.low, v.full, &v.fromDevice,
                                                         &v.forced));
            posted.push_back(events.Take());
        }
    });
    // Checked before the loop indexes the vectors, which are empty if the callback never ran.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(results[i], c.result) << c.what;
        EXPECT_STREQ(values[i].full, c.full) << c.what;
        // A get that finds a record opens with 98 or 100. It then posts 104 or 107 if it accepts
        // the record, 99 or 101 if it refuses it.
        const std::vector<unsigned> expected =
            c.result == 1 ? std::vector<unsigned>{c.mac ? 98u : 100u, c.mac ? 104u : 107u}
                          : std::vector<unsigned>{c.mac ? 98u : 100u, c.mac ? 99u : 101u};
        EXPECT_EQ(posted[i], expected) << c.what;
    }
    EXPECT_STREQ(g_burnConfig.macCurrentLow, L"00:00:00");  // no pool value was taken
}

TEST_F(AddressRecords, AValueOnTheDeviceIsNeverHandedOutAgain) {
    PlugSerial("POOLS-ONCE");
    Value mac, serial;
    int getMac = 0, getSerial = 0, writeMac = 0;
    // Burn_WriteSERIALInfo is left out on purpose: the serial has been taken from its pool but is
    // not on the device.
    Burn(15, [&](unsigned ch) {
        getMac = Burn_GetMACInfo(ch, nullptr, log.c_str(), mac.low, mac.full, &mac.fromDevice, &mac.forced);
        getSerial = Burn_GetSERIALInfo(ch, nullptr, log.c_str(), serial.low, serial.full, &serial.fromDevice,
                                       &serial.forced);
        writeMac = Burn_WriteMACInfo(ch, nullptr, log.c_str(), mac.low, mac.full, &mac.fromDevice, &mac.forced);
    });
    ASSERT_EQ(getMac + getSerial + writeMac, 3);
    ASSERT_EQ(Device().Records().count("MACADDR"), 1u);
    // The serial write fails: the burn gives its values back, but the MAC is on the device already.
    ReleaseChannelAddrs(g_burnConfig, serial.low, mac.low, channel(), serial.fromDevice, mac.fromDevice);
    const unsigned slot = channel() - 1;
    // The MAC slot is emptied, so its value cannot be reused, while the serial slot keeps 000000
    // for the next burn. The file agrees: F is Y for the MAC and N for the serial.
    EXPECT_STREQ(g_burnConfig.macSlots[slot], L"");
    EXPECT_STREQ(g_burnConfig.serialSlots[slot], L"000000");
    EXPECT_EQ(Slot(L"mac_current_low", slot, L'F'), L"Y");
    EXPECT_EQ(Slot(L"serial_current_low", slot, L'F'), L"N");
    // A restart with one channel, then another with eight: every channel's values are new.
    for (unsigned channels : {1u, 8u}) {
        Restart(channels);
        // Takes for all eight channels even after the restart with one, so the written value must
        // not reappear in a slot outside the configured count either.
        for (unsigned ch = 1; ch <= 8; ++ch) {
            wchar_t out[31] = {};
            ASSERT_EQ(TakeMacAddr(g_burnConfig, out, ch), 1);
            EXPECT_STRNE(out, mac.low) << channels << " channels, channel " << ch;
        }
    }
}

}  // namespace
