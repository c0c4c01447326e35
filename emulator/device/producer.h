// The producer: the RAM-resident burn agent that runs after the boot ROM's run command. It answers
// every producer command code with its effect on the device's state, independent of the transport
// (the device frames commands from the bulk pipe or from vendor CDBs and hands them here).
// Not thread-safe: the owning device serialises every access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_content.h"
#include "emulated_device.h"
#include "flash_media.h"
#include "nand_medium.h"
#include "record_store.h"
#include "sparse_memory.h"

namespace emu {

// What the producer works on; owned by the device.
struct ProducerEnv {
    const DeviceConfig* config = nullptr;
    DeviceContent* content = nullptr;
    ProducerSettings* settings = nullptr;
    SparseMemory* ram = nullptr;
    RecordStore* records = nullptr;
    NandMedium* nand = nullptr;
    NandMedium* spi_nand = nullptr;
    SpiNorMedium* spi_nor = nullptr;
    SdMedium* sd = nullptr;
};

enum class DataDirection { None, In, Out };

struct ProducerAnswer {
    bool ok = true;             // success byte of the status block
    uint32_t result = 0;        // result word of the status block
    std::vector<uint8_t> data;  // data in: exactly the length asked
    enum class Leave { None, HighSpeed, Reset } leave = Leave::None;
};

class Producer {
public:
    explicit Producer(const ProducerEnv& env) : env_(env) {}

    // Direction of the data phase of a command, as the device knows it from the code and phase.
    // None for the codes without a data phase even when length is not 0 (the device refuses those).
    static DataDirection DirectionOf(uint8_t code, uint32_t p1, uint32_t length);
    // True for the codes after which no status block follows (the device leaves the bus).
    static bool LeavesWithoutStatus(uint8_t code) { return code == 0x01 || code == 0x21; }

    // One command: out = the host's data (direction Out), in_length = the bytes asked (direction In).
    ProducerAnswer Handle(uint8_t code, uint32_t p1, uint32_t p2, const uint8_t* out, uint32_t out_length,
                          uint32_t in_length);

    // A new producer session: transfers in progress, selections and jobs are forgotten.
    void NewSession();
    uint32_t ChannelNumber() const;

private:
    struct MediumRequest {
        bool valid = false;
        uint8_t code = 0;
        uint32_t chip = 0, units = 0, block = 0, page = 0, spare_length = 0, page_count = 0, layer = 0;
        std::vector<uint8_t> spare;
        uint32_t data_length = 0;
        bool done = false;
        uint32_t result = 0;
    };
    struct Job {
        bool active = false;
        uint32_t busy_left = 0;
        bool fails = false;
    };
    enum class Medium { Nand, SpiNor, Sd, SpiNand, Other };

    Medium CurrentMedium() const;
    NandMedium* CurrentNand() const;
    uint32_t DrivePages(const PartitionRow& row) const;  // the size a drive row of 0x27 gives
    void StartJob(uint8_t code);
    bool ParseMediumRequest(uint8_t code, const uint8_t* out, uint32_t length, uint32_t p2);
    uint32_t GlobalBlock(uint32_t chip, uint32_t block) const;
    bool MediumWrite(const uint8_t* data, uint32_t length, uint32_t* result);
    bool MediumRead(std::vector<uint8_t>* in, uint32_t in_length);
    bool PlaceOnSpiNor(uint32_t offset, const std::vector<uint8_t>& bytes, uint32_t* next);

    ProducerEnv env_;
    // Session state.
    std::string pending_record_;    // 0x2C / 0x6A name phase
    std::string current_bin_;       // 0x10 .. 0x11
    char current_image_ = 0;        // 0x14 .. 0x15
    std::string current_file_;      // 0x18 .. 0x19
    int client_copy_ = -1;          // 0x2D/0x2F .. 0x2E/0x30
    bool boot_open_ = false;        // 0x0C .. 0x0D
    std::string selected_bin_;      // 0x1C
    uint32_t bin_cursor_ = 0;
    bool boot_selected_ = false;    // 0x6B
    uint32_t boot_cursor_ = 0;
    bool spi_reading_ = false;      // 0x35 .. 0x36
    uint32_t spi_cursor_ = 0, spi_total_ = 0;
    uint32_t sd_first_ = 0, sd_count_ = 0;  // 0x34 request
    MediumRequest request_;
    uint32_t spare_cursor_ = 0;     // 0x7F batches
    Job job_;
    uint32_t spi_next_offset_ = 0;  // where the next bin goes on SPI NOR
};

}  // namespace emu
