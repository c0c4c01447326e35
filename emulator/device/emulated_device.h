// One emulated device behind the DevicePort: the chip's boot ROM (64-byte packets on the bulk pipe,
// vendor CDBs on the removable-disk form, the identification command, registers, sparse RAM, download,
// memory reads, run), the producer that runs after it (every producer command with its state), and the
// device's media (NAND, SPI NOR, SPI NAND, SD). The wire formats are decoded here on their own, from the
// tables, never with the host's encoders.
//
// Thread safety: every DevicePort call and every inspection call takes the device's one mutex (a leaf:
// the device never calls out while holding it). The medium accessors hand out the media themselves;
// use them only while no other thread drives the device.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_content.h"
#include "device_port.h"
#include "fault_plan.h"
#include "flash_media.h"
#include "nand_medium.h"
#include "record_store.h"

namespace emu {

enum class PlatformKind { Linux = 1, Rtos = 2 };

// What runs on the device.
enum class Stage {
    NormalFirmware,  // the device's own firmware as a removable disk: fails identification, takes 0xCC
    BootRom,
    Producer,
};

// Where the device comes back after it left the bus.
struct Comeback {
    bool comes_back = true;
    Presence presence = Presence::BulkProducer;
    int usb_type = 0;  // bulk interface type (0, 1, 3, 4); 2 for a disk
    Stage stage = Stage::Producer;
    uint32_t delay_ms = 200;
};

// How a long producer job answers the progress poll 0x66.
struct ProgressPlan {
    uint32_t busy_polls = 0;  // answers "busy" this many times first
    bool fails = false;       // then 2 (failed) instead of 1 (finished)
};

struct SpiNorConfig {
    uint32_t size_bytes = 4u << 20;
    uint32_t erase_size = 4096;
};

struct DeviceConfig {
    std::string serial = "EMU00000001";
    PlatformKind platform = PlatformKind::Linux;
    uint32_t seed = 1;  // fault probabilities and torn operations

    // How the device first shows itself (Arrived() without a pending comeback starts here, too).
    Presence presence = Presence::Disk;
    int usb_type = 2;
    Stage stage = Stage::BootRom;

    // Comebacks. Run on LINUX, and the high-speed switch: the producer on the bulk pipe.
    Comeback after_run{true, Presence::BulkProducer, 0, Stage::Producer, 200};
    Comeback after_high_speed{true, Presence::BulkProducer, 0, Stage::Producer, 200};
    // A run at one of these addresses (the clock-change program) comes back as it was, in the ROM.
    std::vector<uint32_t> rom_program_addresses{0x48000000};
    uint32_t rom_program_delay_ms = 200;
    Comeback after_reset{true, Presence::Disk, 2, Stage::BootRom, 200};
    Comeback after_eject{true, Presence::Disk, 2, Stage::NormalFirmware, 200};
    Comeback after_switch{true, Presence::Disk, 2, Stage::BootRom, 200};  // the 0xCC switch command

    // Registers that read as these values until written (the chip-identification registers).
    std::map<uint32_t, uint32_t> registers{
        {0x6228, 0x56455141},      // "AQEV" little-endian: chip type 10
        {0x400000, 0x20120300},    // version register (type 13)
        {0x8000000, 0x20130100},   // version register (type 16)
    };

    // Connection test 0x02: when set, other words fail the command.
    bool check_handshake = false;
    uint32_t handshake1 = 0, handshake2 = 0;
    // Removable-disk switch: the 5 payload bytes the normal firmware expects.
    std::array<uint8_t, 5> switch_payload{0x48, 0x4C, 0x56, 0x4E, 0x45};

    // Flash ids. NAND: chip enable 1 always answers flash_ids[0]; chip enable 2 answers flash_ids[1]
    // when p1 of 0x04 equals ce2_gpio, chip enable 3 answers flash_ids[2] when p2 equals ce3_gpio. The
    // chip count is the number of chip enables that answer chip 1's id. p1 = p2 = 0xFE asks the SPI flash unless the mode word set a NAND medium.
    std::vector<uint32_t> flash_ids{0xDA94D7ADu};
    std::vector<uint32_t> flash_high_ids{0x00000095u};
    uint8_t ce2_gpio = 0xFF, ce3_gpio = 0xFF;
    uint32_t spi_flash_id = 0x001740EFu;
    uint32_t spi_flash_high_id = 0;

    // Media (absent when not set).
    std::optional<NandGeometry> nand{NandGeometry{}};
    std::optional<NandGeometry> spi_nand;
    std::optional<SpiNorConfig> spi_nor{SpiNorConfig{}};
    std::optional<uint32_t> sd_sectors{65536};
    uint32_t sd_reported_sector_bytes = 0;  // the SD sector size the 0x6E record reports; 0: the card's own

    uint32_t first_fs_block = 16;     // 0x6E value for NAND / SPI NAND
    uint32_t first_fs_sector = 2048;  // 0x6E value for SD
    uint32_t fs_start_pos = 16;       // 0x33
    uint32_t nand_character_bits = 0;  // ChipCharacterBits of the 0x6E record

    // Where the burn writes the channel number into RAM before the producer runs (chip types 8 and 15;
    // 11 and 16): 0x64 answers the first of these words that was written, unless 0x67 announced one.
    std::vector<uint32_t> channel_id_addresses{0x80100000, 0x30100000};

    // Progress polls after 0x07, 0x09, 0x18 (by code; codes not listed finish at once).
    std::map<uint8_t, ProgressPlan> progress;
};

// One register write seen by the boot ROM.
struct RegisterWrite {
    uint32_t address;
    uint32_t value;
};

// A span of RAM that was written.
struct RamRange {
    uint32_t address;
    uint32_t length;
};

// One exchange the device saw, in order (for tests that check what the host sent).
struct CommandTrace {
    Stage stage;
    bool disk_form;   // SCSI pass-through (else bulk pipe)
    int code;         // command code (boot-ROM exchanges: their code as in fault_plan.h)
    uint32_t p1, p2;
    uint32_t length;  // data length of the exchange
    bool ok;          // the device answered success
};

class EmulatedDevice : public DevicePort {
public:
    explicit EmulatedDevice(const DeviceConfig& config, std::shared_ptr<RecordStore> records = nullptr);
    ~EmulatedDevice() override;
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    // --- DevicePort
    Presence presence() const override;
    int usb_type() const override;
    bool BulkOut(const uint8_t* data, size_t length) override;
    size_t BulkIn(uint8_t* buffer, size_t length) override;
    bool Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length) override;
    Departure TakeDeparture() override;
    void Arrived(Presence presence, int usb_type) override;
    bool Eject() override;

    // --- Test control
    const std::string& serial() const { return config_.serial; }
    const DeviceConfig& config() const { return config_; }
    Stage stage() const;
    void AddFault(const FaultRule& rule);
    void ClearFaults();
    void SetProgress(uint8_t code, const ProgressPlan& plan);
    // Power cycle: RAM, registers and the producer session are lost; media, content and records stay.
    void PowerCycle();

    // --- Inspection (copies)
    std::vector<uint8_t> ReadRam(uint32_t address, uint32_t length) const;  // unwritten bytes read 0
    std::vector<RamRange> RamRanges() const;
    std::vector<RegisterWrite> RegisterWrites() const;
    uint32_t Word(uint32_t address) const;  // a register or RAM word as the ROM would read it
    uint32_t last_run_address() const;
    uint32_t run_count() const;
    ProducerSettings Settings() const;
    DeviceContent Content() const;
    std::optional<StoredBin> Bin(const std::string& name) const;
    BootArea Boot() const;
    std::map<std::string, NamedRecord> Records() const;
    std::vector<CommandTrace> Trace() const;
    uint32_t TraceCount(int code) const;  // exchanges of this code in the trace, without a copy
    void ClearTrace();
    uint32_t channel_number() const;  // what 0x64 would answer now

    // --- Media (null when absent). See the thread-safety note above.
    NandMedium* nand();
    NandMedium* spi_nand();
    SpiNorMedium* spi_nor();
    SdMedium* sd();
    // Saves every present medium into folder as nand.img, spinand.img, spinor.img, sd.img; Load reads
    // those that exist.
    bool SaveMedia(const std::string& folder) const;
    bool LoadMedia(const std::string& folder);

private:
    class Impl;
    DeviceConfig config_;  // the Impl reads it; SetProgress changes it under the mutex
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;  // guards impl_'s state; leaf lock
};

}  // namespace emu
