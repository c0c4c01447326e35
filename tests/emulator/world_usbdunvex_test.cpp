// End to end through the transport's own code: the emulated variant of USBDunvex.dll (the shipped
// sources over the emulated device I/O back end) drives an emulated device in the emulated world, the
// way dunvex does: identify the removable disk, write RAM registers, download, verify and run a
// producer, see the device leave and come back as a bulk device that answers 0x64, store bins, a boot
// area and named records; a second session of the same device reads them back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "usb_dunvex.h"
#include "world.h"

namespace {

using emu::NoticeKind;
using emu::Presence;
using emu::World;

constexpr uint32_t kWait = 20000;  // real ms: reached only when something is broken
constexpr uint32_t kProducerAddress = 0x30000000;
constexpr uint32_t kChannelIdAddress = 0x80100000;
constexpr uint32_t kChannel = 3;

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// One command record as dunvex builds it; returns TV_CommitDunvex's answer, the result word in *result.
unsigned Commit(int handle, uint8_t cmd, uint32_t direction, uint32_t p1, uint32_t p2, void* buffer = nullptr,
                uint32_t length = 0, uint32_t* result = nullptr) {
    T_USB_DUNVEX record = {};
    record.cmd = cmd;
    record.direction = direction;
    record.param1 = p1;
    record.param2 = p2;
    record.buffer = static_cast<uint8_t*>(buffer);
    record.length = length;
    unsigned ok = TV_CommitDunvex(handle, &record);
    if (result) *result = record.result;
    return ok;
}

// Sends a start record and its data in pieces, closed by an empty piece.
bool Download(int handle, uint8_t start, uint8_t data, std::vector<uint8_t> header, const std::vector<uint8_t>& bytes,
              size_t piece) {
    if (!Commit(handle, start, DIR_OUT, 0, 0, header.data(), uint32_t(header.size()))) return false;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::vector<uint8_t> chunk(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
        if (!Commit(handle, data, DIR_OUT, 0, 0, chunk.data(), uint32_t(chunk.size()))) return false;
    }
    return Commit(handle, data, DIR_OUT, 0, 0) == 1;
}

std::vector<uint8_t> Name(const std::string& text, size_t size) {
    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), text.data(), std::min(size, text.size()));
    return out;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 7 + seed + (i >> 8));
    return out;
}

class UsbDunvexOverWorld : public ::testing::Test {
protected:
    void SetUp() override {
        world.Reset();
        world.clock().SetScalePercent(5);
        hub = world.AddHub(world.AddController(0), 2);
        emu::DeviceConfig config;
        config.serial = "EMU-E2E-0001";
        device = std::make_shared<emu::EmulatedDevice>(config);
        emu::DeviceSpec spec;
        spec.serial = config.serial;
        id = world.AddDevice(device, spec);
        notices = std::make_unique<emu::NoticeQueue>();
    }
    void TearDown() override {
        notices.reset();
        world.Reset();
    }

    // Plugs the device in (powered up: boot ROM as a removable disk) and opens its drive.
    int PlugAndOpenDisk() {
        if (!world.Plug(id, hub, 3)) return -1;
        emu::Notice arrival;
        if (!notices->WaitFor(NoticeKind::Arrival, id, kWait, &arrival) || !arrival.disk) return -1;
        wchar_t path[] = L"?:";
        path[0] = arrival.drive_letter;
        return TV_OpenUSB(path, USB_TYPE_DISK);
    }

    // Boot-ROM stage up to the producer's return as a bulk device of type 0; returns its open handle.
    int StartProducer(int disk, const std::vector<uint8_t>& producer) {
        std::vector<uint8_t> copy = producer;
        if (!Commit(disk, CMD_WRITE_REG, DIR_NONE, kChannelIdAddress, kChannel)) return -1;
        if (!Commit(disk, CMD_DOWNLOAD_START, DIR_NONE, kProducerAddress, uint32_t(copy.size()))) return -1;
        if (!Commit(disk, CMD_DOWNLOAD_DATA, DIR_OUT, kProducerAddress, uint32_t(copy.size()), copy.data(),
                    uint32_t(copy.size())))
            return -1;
        std::vector<uint8_t> back(copy.size());
        if (!Commit(disk, CMD_READ_MEMORY, DIR_IN, kProducerAddress, 1, back.data(), uint32_t(back.size())) ||
            back != producer)
            return -1;
        if (!Commit(disk, CMD_RUN, DIR_NONE, kProducerAddress, 0)) return -1;
        emu::Notice arrival;
        if (!notices->WaitFor(NoticeKind::Removal, id, kWait) ||
            !notices->WaitFor(NoticeKind::Arrival, id, kWait, &arrival) || arrival.disk || arrival.usb_type != 0)
            return -1;
        TV_CloseUSB(disk);
        std::vector<wchar_t> path(arrival.interface_path.begin(), arrival.interface_path.end());
        path.push_back(0);
        return TV_OpenUSB(path.data(), USB_TYPE_BULK0);
    }

    World& world = World::Instance();
    emu::HubId hub = 0;
    std::shared_ptr<emu::EmulatedDevice> device;
    emu::DeviceId id = 0;
    std::unique_ptr<emu::NoticeQueue> notices;
};

TEST_F(UsbDunvexOverWorld, BurnSessionThenReadBackInASecondSession) {
    const std::vector<uint8_t> producer = Pattern(5000, 1);  // a whole piece and a padded remainder
    const std::vector<uint8_t> bios = Pattern(70000, 2);     // more than one 65,536-byte read-back piece
    const std::vector<uint8_t> boot = Pattern(9000, 3);
    const std::string mac = "00:11:22:33:44:55";

    // --- First session.
    int disk = PlugAndOpenDisk();
    ASSERT_NE(disk, -1) << "identification of the removable disk failed";
    ASSERT_EQ(Commit(disk, CMD_WRITE_REG, DIR_NONE, 0x08000004, 0x12345678), 1u);
    uint32_t value = 0;
    ASSERT_EQ(Commit(disk, CMD_READ_REG, DIR_NONE, 0x6228, 0, nullptr, 0, &value), 1u);
    EXPECT_EQ(value, 0x56455141u);  // "AQEV"
    bool seen = false;
    for (const auto& write : device->RegisterWrites()) seen |= write.address == 0x08000004 && write.value == 0x12345678;
    EXPECT_TRUE(seen);

    int bulk = StartProducer(disk, producer);
    ASSERT_NE(bulk, -1) << "the producer did not come back as a bulk device";
    EXPECT_EQ(device->stage(), emu::Stage::Producer);
    EXPECT_EQ(device->ReadRam(kProducerAddress, uint32_t(producer.size())), producer);
    uint8_t channel[4] = {};
    ASSERT_EQ(Commit(bulk, CMD_GET_CHANNEL_ID, DIR_IN, 0, 0, channel, 4), 1u);
    EXPECT_EQ(Get32(channel), kChannel);

    std::vector<uint8_t> header(28, 0);
    Put32(header.data(), uint32_t(bios.size()));
    Put32(header.data() + 4, 0x80008000);
    std::memcpy(header.data() + 8, "BIOS", 4);
    header[24] = 1;  // backup
    ASSERT_TRUE(Download(bulk, CMD_BIN_START, CMD_BIN_DATA, header, bios, 4096));
    std::vector<uint8_t> total(4);
    Put32(total.data(), uint32_t(boot.size()));
    ASSERT_TRUE(Download(bulk, CMD_BOOT_START, CMD_BOOT_DATA, total, boot, 65536));
    std::vector<uint8_t> name = Name("MACADDR", 8);
    ASSERT_EQ(Commit(bulk, CMD_WRITE_PEX, DIR_OUT, 0, 0, name.data(), 8), 1u);
    std::vector<uint8_t> record(mac.begin(), mac.end());
    ASSERT_EQ(Commit(bulk, CMD_WRITE_PEX, DIR_OUT, 1, 1, record.data(), uint32_t(record.size())), 1u);
    ASSERT_EQ(Commit(bulk, CMD_CLOSE, DIR_NONE, 0, 0), 1u);

    auto stored = device->Bin("BIOS");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->link_address, 0x80008000u);
    EXPECT_EQ(stored->backup, 1);
    EXPECT_EQ(stored->bytes, bios);
    EXPECT_EQ(device->Boot().bytes, boot);

    // Closing a bulk device ejects it (the transport's eject thread): it leaves the bus.
    EXPECT_EQ(TV_CloseUSB(bulk), 1u);
    ASSERT_TRUE(notices->WaitFor(NoticeKind::Removal, id, kWait));
    EXPECT_GE(world.EjectRequests(), 1u);

    // --- Second session: the same device, powered up again.
    world.Unplug(id);
    device->PowerCycle();
    notices = std::make_unique<emu::NoticeQueue>();
    disk = PlugAndOpenDisk();
    ASSERT_NE(disk, -1);
    bulk = StartProducer(disk, producer);
    ASSERT_NE(bulk, -1);

    std::vector<uint8_t> bin_name = Name("BIOS", 16);
    ASSERT_EQ(Commit(bulk, CMD_UPLOAD_BIN_SELECT, DIR_OUT, 0, 0, bin_name.data(), 16), 1u);
    uint8_t length[4] = {};
    ASSERT_EQ(Commit(bulk, CMD_UPLOAD_BIN_LENGTH, DIR_IN, 0, 0, length, 4), 1u);
    ASSERT_EQ(Get32(length), bios.size());
    std::vector<uint8_t> read(bios.size());
    for (size_t at = 0; at < read.size(); at += 65536) {
        uint32_t piece = uint32_t(std::min<size_t>(65536, read.size() - at));
        ASSERT_EQ(Commit(bulk, CMD_UPLOAD_DATA, DIR_IN, 0, 0, read.data() + at, piece), 1u);
    }
    EXPECT_EQ(read, bios);

    std::vector<uint8_t> boot_name = Name("BOOTBIN", 16);
    ASSERT_EQ(Commit(bulk, CMD_UPLOAD_BOOT_SELECT, DIR_OUT, 0, 0, boot_name.data(), 16), 1u);
    ASSERT_EQ(Commit(bulk, CMD_UPLOAD_BOOT_LENGTH, DIR_IN, 0, 0, length, 4), 1u);
    ASSERT_EQ(Get32(length), boot.size());
    std::vector<uint8_t> boot_read(boot.size());
    ASSERT_EQ(Commit(bulk, CMD_UPLOAD_BOOT_DATA, DIR_IN, 0, 0, boot_read.data(), uint32_t(boot_read.size())), 1u);
    EXPECT_EQ(boot_read, boot);

    ASSERT_EQ(Commit(bulk, CMD_READ_PEX, DIR_OUT, 0, 0, name.data(), 8), 1u);
    std::vector<uint8_t> pex(512, 0);
    ASSERT_EQ(Commit(bulk, CMD_READ_PEX, DIR_IN, 1, 0, pex.data(), uint32_t(pex.size())), 1u);
    ASSERT_EQ(Get32(pex.data()), mac.size());
    EXPECT_EQ(std::string(pex.begin() + 4, pex.begin() + 4 + mac.size()), mac);
    EXPECT_EQ(TV_CloseUSB(bulk), 1u);
}

TEST_F(UsbDunvexOverWorld, HandlesOfADepartedDeviceFail) {
    int disk = PlugAndOpenDisk();
    ASSERT_NE(disk, -1);
    int bulk = StartProducer(disk, Pattern(512, 9));
    ASSERT_NE(bulk, -1);
    // The disk handle was closed by StartProducer; its value is not handed out again.
    EXPECT_NE(bulk, disk);
    ASSERT_TRUE(world.Unplug(id));
    uint8_t channel[4] = {};
    EXPECT_EQ(Commit(bulk, CMD_GET_CHANNEL_ID, DIR_IN, 0, 0, channel, 4), 0u);
    EXPECT_EQ(TV_CloseUSB(bulk), 1u);  // closing still succeeds; the eject finds no device
}

TEST_F(UsbDunvexOverWorld, IdentificationIsTriedTenTimes) {
    // The transport's pauses between tries go through the world's clock.
    struct Case {
        int32_t failures;
        bool opens;
    } cases[] = {{9, true}, {10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        emu::FaultRule rule;
        rule.code = emu::kFaultCodeIdentify;
        rule.kind = emu::FaultKind::Fail;
        rule.times = c.failures;
        device->ClearFaults();
        device->AddFault(rule);
        int disk = PlugAndOpenDisk();
        EXPECT_EQ(disk != -1, c.opens);
        if (disk != -1) TV_CloseUSB(disk);
        ASSERT_TRUE(world.Unplug(id));
        ASSERT_TRUE(notices->WaitFor(NoticeKind::Removal, id, kWait));
    }
}

TEST_F(UsbDunvexOverWorld, DeviceThatDropsOffMidCommandFailsIt) {
    int disk = PlugAndOpenDisk();
    ASSERT_NE(disk, -1);
    int bulk = StartProducer(disk, Pattern(512, 4));
    ASSERT_NE(bulk, -1);
    emu::FaultRule rule;
    rule.code = CMD_GET_CHANNEL_ID;
    rule.kind = emu::FaultKind::Unplug;
    device->AddFault(rule);
    uint8_t channel[4] = {};
    EXPECT_EQ(Commit(bulk, CMD_GET_CHANNEL_ID, DIR_IN, 0, 0, channel, 4), 0u);
    ASSERT_TRUE(notices->WaitFor(NoticeKind::Removal, id, kWait));
    emu::DeviceInfo info;
    ASSERT_TRUE(world.Describe(id, info));
    EXPECT_FALSE(info.present);
    EXPECT_FALSE(info.plugged);  // it does not come back
    EXPECT_EQ(TV_CloseUSB(bulk), 1u);
}

}  // namespace
