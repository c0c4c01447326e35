/*
 * Emulates one device from normal firmware or boot ROM to the running producer, as the host meets
 * it on a bulk pipe or behind SCSI commands. EmulatedDevice locks mutex_ and forwards to Impl,
 * which takes no lock itself. Requests are checked, matched against the fault rules, run and
 * traced: ROM commands work on ram_, producer commands go through Producer::Handle. Bulk answers
 * wait in out_ for BulkIn, SCSI answers go straight into the caller's buffer. A device leaves the
 * bus through Leave; the world collects the departure with TakeDeparture, and Arrived brings the
 * device back in its next stage.
 */
#include "emulated_device.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "dunvex_wire.h"  // only the identification texts
#include "producer.h"
#include "sparse_memory.h"
#include "wire_layout.h"

namespace emu {

using namespace wire;

namespace {

constexpr uint8_t kNormalFirmwareAnswer[] = "NORMAL-FIRMWARE-DISK";

}  // namespace

// Holds the device's state without a lock of its own, so its methods must run while the owning
// EmulatedDevice holds mutex_. The media and the other stores are declared before producer_, which
// is given raw pointers to them, so the producer is destroyed first.
class EmulatedDevice::Impl {
public:
    Impl(const DeviceConfig& config, std::shared_ptr<RecordStore> records)
        : config_(config), records_(records ? std::move(records) : RecordStore::Shared()), faults_(config.seed) {
        if (config.nand) nand_ = std::make_unique<NandMedium>(*config.nand);
        if (config.spi_nand) spi_nand_ = std::make_unique<NandMedium>(*config.spi_nand);
        if (config.spi_nor) spi_nor_ = std::make_unique<SpiNorMedium>(config.spi_nor->size_bytes, config.spi_nor->erase_size);
        if (config.sd_sectors) sd_ = std::make_unique<SdMedium>(*config.sd_sectors);
        ProducerEnv env;
        env.config = &config_;
        env.content = &content_;
        env.settings = &settings_;
        env.ram = &ram_;
        env.records = records_.get();
        env.nand = nand_.get();
        env.spi_nand = spi_nand_.get();
        env.spi_nor = spi_nor_.get();
        env.sd = sd_.get();
        producer_ = std::make_unique<Producer>(env);
        presence_ = config.presence;
        usb_type_ = config.usb_type;
        stage_ = config.stage;
    }

    // --- Bulk pipe.
    bool BulkOut(const uint8_t* data, size_t length);
    size_t BulkIn(uint8_t* buffer, size_t length);
    bool Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length);
    void Arrived(Presence presence, int usb_type);
    bool Eject();
    void PowerCycle();

    uint32_t Word(uint32_t address) const {
        uint8_t b[4];
        ReadSpace(address, b, 4);
        return U32(b);
    }

    // Refers to EmulatedDevice's own copy, not to the caller's argument, so it outlives the call,
    // and a change made by SetProgress is visible here and through env.config without rebuilding
    // anything.
    const DeviceConfig& config_;
    std::shared_ptr<RecordStore> records_;
    FaultPlan faults_;
    std::unique_ptr<NandMedium> nand_, spi_nand_;
    std::unique_ptr<SpiNorMedium> spi_nor_;
    std::unique_ptr<SdMedium> sd_;
    SparseMemory ram_;
    std::vector<RegisterWrite> register_writes_;
    DeviceContent content_;
    ProducerSettings settings_;
    std::unique_ptr<Producer> producer_;
    std::vector<CommandTrace> trace_;
    std::map<int, uint32_t> traceCounts_;  // exchanges per code in trace_
    uint32_t last_run_ = 0, runs_ = 0;

    Presence presence_;
    int usb_type_;
    Stage stage_;
    bool gone_ = false;  // left the bus, not yet back
    bool dead_ = false;  // unplugged for good
    // What TakeDeparture hands to the world, once. comeback_ keeps the same departure for Arrived,
    // because the stage to resume in has no field in Departure.
    Departure departure_;
    bool has_comeback_ = false;
    Comeback comeback_;

private:
    // Bulk framing state.
    std::vector<uint8_t> in_;  // bytes received and not yet framed
    std::vector<uint8_t> out_;  // bytes waiting for the host
    // Bytes of out_ before this position have been read by the host; Queue throws them away once
    // nothing unread is left.
    size_t out_pos_ = 0;
    uint32_t download_address_ = 0, download_left_ = 0;  // boot ROM after 0x3F
    bool have_block_ = false;  // producer: command block received, waiting for its data
    uint8_t code_ = 0;
    uint32_t p1_ = 0, p2_ = 0, length_ = 0;
    // Makes the current bulk command take its normal course, data phase and status included, but
    // report failure without reaching Producer::Handle.
    bool fail_command_ = false;

    void ResetPipes() {
        in_.clear();
        out_.clear();
        out_pos_ = 0;
        download_left_ = 0;
        have_block_ = false;
    }
    void Queue(const uint8_t* data, size_t length) {
        if (out_pos_ == out_.size()) {
            out_.clear();
            out_pos_ = 0;
        }
        out_.insert(out_.end(), data, data + length);
    }
    void Leave(const Comeback& comeback) {
        // A second departure replaces one not yet taken. stage_ stays as it is until Arrived
        // applies comeback.stage. For a device that is not to return, has_comeback_ ends up false,
        // so a later Arrived treats it as a fresh power-up.
        departure_ = Departure{};
        departure_.leaving = true;
        departure_.comes_back = comeback.comes_back;
        departure_.comes_back_as = comeback.presence;
        departure_.usb_type = comeback.usb_type;
        departure_.delay_ms = comeback.delay_ms;
        has_comeback_ = comeback.comes_back;
        comeback_ = comeback;
        gone_ = true;
        if (!comeback.comes_back) dead_ = true;
        ResetPipes();
    }
    void Unplug() {
        Comeback never;
        never.comes_back = false;
        Leave(never);
    }
    // A fault for this exchange, if one hits; Unplug is acted on here.
    bool Fault(int code, uint32_t p1, FaultPhase phase, FaultKind* kind) {
        if (!faults_.Take(code, p1, phase, kind)) return false;
        if (*kind == FaultKind::Unplug) Unplug();
        return true;
    }
    void Trace(int code, uint32_t p1, uint32_t p2, uint32_t length, bool ok, bool disk) {
        // stage_ is read at this moment, so a command that changes the stage has to be traced
        // first, as kRomRun is before Run.
        trace_.push_back(CommandTrace{stage_, disk, code, p1, p2, length, ok});
        ++traceCounts_[code];
    }
    void ReadSpace(uint32_t address, uint8_t* data, size_t length) const {
        ram_.Read(address, data, length);
        // Registers that were never written read their reset values.
        for (const auto& [reg, value] : config_.registers) {
            for (uint32_t i = 0; i < 4; ++i) {
                uint32_t a = reg + i;
                // The subtraction wraps in 32 bits, so a register byte below address becomes a
                // huge offset and fails the range test. Example: register 0x1000 with value
                // 0x11223344, read of 4 bytes at 0x1002: register bytes 0 and 1 are skipped, byte
                // 2 puts 0x22 at offset 0 and byte 3 puts 0x11 at offset 1. WasWritten is asked
                // per byte, so a half-written register mixes written and reset bytes.
                uint64_t offset = uint64_t(uint32_t(a - address));
                if (offset < length && !ram_.WasWritten(a, 1)) data[offset] = uint8_t(value >> (8 * i));
            }
        }
    }
    void Run(uint32_t address);
    void StartProducerSession(bool fresh) {
        if (fresh) settings_ = ProducerSettings{};
        producer_->NewSession();
    }
    void CheckPower() {
        if ((nand_ && nand_->powered_off()) || (spi_nand_ && spi_nand_->powered_off())) {
            // Without the dead_ test a later call would post the same departure again after the
            // world had taken it.
            if (!dead_) Unplug();
        }
    }

    bool RomPacket(const uint8_t* p);
    bool ProducerStream();
    void FinishProducerCommand(const uint8_t* out, uint32_t out_length);
    bool ScsiProducer(const uint8_t* cdb, bool data_in, uint8_t* data, uint32_t length);
    bool ScsiRom(const uint8_t* cdb, bool data_in, uint8_t* data, uint32_t length);
};

void EmulatedDevice::Impl::Run(uint32_t address) {
    last_run_ = address;
    ++runs_;
    if (std::find(config_.rom_program_addresses.begin(), config_.rom_program_addresses.end(), address) !=
        config_.rom_program_addresses.end()) {
        // A small program (the clock change): the device comes back as it was, still in the ROM.
        Comeback same{true, presence_, usb_type_, Stage::BootRom, config_.rom_program_delay_ms};
        Leave(same);
        return;
    }
    if (config_.platform == PlatformKind::Linux) {
        Leave(config_.after_run);
        return;
    }
    // RTOS: the producer goes on over the same link.
    stage_ = Stage::Producer;
    StartProducerSession(true);
    // Bytes sent behind the run packet in the same transfer are dropped, so the producer starts at
    // a block boundary.
    ResetPipes();
}

bool EmulatedDevice::Impl::RomPacket(const uint8_t* p) {
    // The template: 0x60 everywhere but the fields; the unused fields of a sub-command stay 0x60.
    uint8_t sub = p[kPacketSub];
    // Decides which fields may differ from the fill byte. A run packet carries just the address,
    // so its length and value bytes must all be fill; a download may set the length but not the
    // value.
    bool uses_length = sub == kRomDownload || sub == kRomRead;
    bool uses_value = sub == kRomWriteRegister;
    for (size_t i = 0; i < kPacketSize; ++i) {
        bool field = i == kPacketMark0 || i == kPacketMark1 || i == kPacketTail0 || i == kPacketTail1 ||
                     (i >= kPacketSub && i < kPacketLength) ||
                     (uses_length && i >= kPacketLength && i < kPacketValue) ||
                     (uses_value && i >= kPacketValue && i < kPacketTail0);
        if (!field && p[i] != kPacketFill) return false;
    }
    if (p[kPacketMark0] != 0x52 || p[kPacketMark1] != 0x00 || p[kPacketTail0] != 0x13 || p[kPacketTail1] != 0x14)
        return false;
    uint32_t address = U32(p + kPacketAddress);
    uint32_t length = uses_length ? U32(p + kPacketLength) : 0;
    uint32_t value = uses_value ? U32(p + kPacketValue) : 0;
    int code = sub == kRomWriteRegister ? 0x23 : sub == kRomDownload ? 0x24 : sub == kRomRun ? 0x26
             : sub == kRomRead ? (length == 64 ? 0x2A : 0x65) : -1;
    if (code < 0) return false;
    FaultKind kind;
    // The 64-byte read has its own number, 0x2A, but a rule for 0x65 covers it as well; that rule
    // is asked when no 0x2A rule has hit.
    if (Fault(code, address, FaultPhase::Command, &kind) || (code == 0x2A && Fault(0x65, address, FaultPhase::Command, &kind))) {
        Trace(code, address, value, length, false, false);
        return false;  // stall (or gone)
    }
    switch (sub) {
        case kRomWriteRegister:
            ram_.WriteWord(address, value);
            register_writes_.push_back({address, value});
            Trace(code, address, value, 0, true, false);
            if (usb_type_ == 0) {  // only interface type 0 answers a register write
                uint8_t reply[kPacketSize] = {};
                Put32(reply, value);
                // The register is already written and traced here, so a fault spoils just the
                // answer: ShortTransfer queues half of it, the other kinds queue nothing, and the
                // packet still counts as accepted.
                if (Fault(code, address, FaultPhase::DataIn, &kind)) {
                    if (kind == FaultKind::ShortTransfer) Queue(reply, kPacketSize / 2);
                } else {
                    Queue(reply, kPacketSize);
                }
            }
            return true;
        case kRomDownload:
            download_address_ = address;
            // Arms BulkOut to take the next bytes as memory content instead of packets. With
            // length 0 nothing is armed and the next bytes are parsed as a packet again.
            download_left_ = length;
            Trace(code, address, length, 0, true, false);
            return true;
        case kRomRun:
            Trace(code, address, 0, 0, true, false);
            Run(address);
            return true;
        case kRomRead: {
            std::vector<uint8_t> bytes(length);
            ReadSpace(address, bytes.data(), length);
            Trace(code, address, 0, length, true, false);
            if (Fault(code, address, FaultPhase::DataIn, &kind) ||
                (code == 0x2A && Fault(0x65, address, FaultPhase::DataIn, &kind))) {
                if (kind == FaultKind::ShortTransfer) Queue(bytes.data(), length / 2);
            } else {
                Queue(bytes.data(), length);
            }
            return true;
        }
    }
    return false;
}

bool EmulatedDevice::Impl::BulkOut(const uint8_t* data, size_t length) {
    if (gone_ || dead_ || presence_ == Presence::Disk) return false;
    if (stage_ == Stage::BootRom) {
        if (download_left_ && in_.empty()) {
            // Download data: placed consecutively from the download address. One transfer is one
            // piece and is placed whole, also when it reaches past the announced length (the RAM
            // test's last pattern block does).
            FaultKind kind;
            if (Fault(0x25, download_address_, FaultPhase::DataOut, &kind) ||
                Fault(0x25, download_address_, FaultPhase::Command, &kind)) {
                Trace(0x25, download_address_, 0, uint32_t(length), false, false);
                return false;
            }
            ram_.Write(download_address_, data, length);
            Trace(0x25, download_address_, 0, uint32_t(length), true, false);
            download_address_ += uint32_t(length);
            // Clamped because a piece may be longer than announced: with 100 left and 512
            // arriving, all 512 are stored, the address moves by 512 and the count becomes 0
            // instead of wrapping.
            download_left_ -= uint32_t(std::min<size_t>(length, download_left_));
            return true;
        }
        in_.insert(in_.end(), data, data + length);
        while (in_.size() >= kPacketSize) {
            // The packet is copied out and erased before it is handled, because RomPacket can
            // reach ResetPipes, which clears in_ and would leave a pointer into it dangling.
            std::vector<uint8_t> packet(in_.begin(), in_.begin() + kPacketSize);
            in_.erase(in_.begin(), in_.begin() + kPacketSize);
            if (!RomPacket(packet.data())) {
                in_.clear();
                return false;
            }
            if (gone_) return true;
            if (download_left_ && !in_.empty()) {
                std::vector<uint8_t> rest;
                // Bytes behind a download packet are its first data. in_ must be empty before the
                // call, or BulkOut would append them to it and parse them as packets.
                rest.swap(in_);
                return BulkOut(rest.data(), rest.size());
            }
        }
        return true;
    }
    if (stage_ != Stage::Producer) return false;
    if (have_block_ && in_.empty() && length >= length_) {
        // The whole data phase in one transfer (the usual case): handled where it lies, no copy.
        FinishProducerCommand(data, length_);
        if (gone_ || length == length_) return true;
        // What follows the data belongs to the next command block: with length_ 512 and a transfer
        // of 600 bytes, 88 go on to in_.
        data += length_;
        length -= length_;
    }
    in_.insert(in_.end(), data, data + length);
    return ProducerStream();
}

// Alternates between a command block and its data until in_ holds too little for the next step.
// That is no error: it returns true and the bytes wait for the next transfer. Several commands in
// one transfer run one after another.
bool EmulatedDevice::Impl::ProducerStream() {
    for (;;) {
        if (!have_block_) {
            if (in_.size() < kBlockSize) return true;
            const uint8_t* b = in_.data();
            for (size_t i = 0; i < kBlockSize; ++i) {
                bool field = (i >= kBlockLength && i < kBlockLength + 4) || i == kBlockCode ||
                             (i >= kBlockParam1 && i < kBlockParam2 + 4);
                if (!field && b[i] != 0) {
                    in_.clear();
                    return false;  // not a command block: stall
                }
            }
            length_ = U32(b + kBlockLength);
            code_ = b[kBlockCode];
            p1_ = U32(b + kBlockParam1);
            p2_ = U32(b + kBlockParam2);
            // b points into in_, so the fields have to be copied out before this erase.
            in_.erase(in_.begin(), in_.begin() + kBlockSize);
            // A new block cancels what is still unread of the previous answer, so the host has to
            // read an answer before it sends the next block.
            out_.clear();
            out_pos_ = 0;
            FaultKind kind;
            fail_command_ = false;
            if (Fault(code_, p1_, FaultPhase::Command, &kind)) {
                // Fail lets the command go on to a status that reports failure; the other kinds
                // end it here with a stall.
                if (kind != FaultKind::Fail) {
                    Trace(code_, p1_, p2_, length_, false, false);
                    in_.clear();
                    return false;
                }
                fail_command_ = true;
            }
            have_block_ = true;
            DataDirection dir = Producer::DirectionOf(code_, p1_, length_);
            if (dir == DataDirection::None && length_) fail_command_ = true;  // a code without data
            if (dir == DataDirection::Out) {
                // Decided as soon as the block is in, whether or not its data has arrived. A stall
                // also has to reset have_block_, or the next block would be swallowed as this
                // command's data.
                if (Fault(code_, p1_, FaultPhase::DataOut, &kind)) {
                    if (kind != FaultKind::Fail) {
                        Trace(code_, p1_, p2_, length_, false, false);
                        have_block_ = false;
                        in_.clear();
                        return false;
                    }
                    fail_command_ = true;
                }
                continue;
            }
            FinishProducerCommand(nullptr, 0);
            if (gone_) return true;
            continue;
        }
        // Waiting for the data of a host-to-device command.
        if (in_.size() < length_) return true;
        std::vector<uint8_t> payload(in_.begin(), in_.begin() + length_);
        // Taken out of in_ before the command runs, since a command that leaves the bus empties
        // in_ through ResetPipes.
        in_.erase(in_.begin(), in_.begin() + length_);
        FinishProducerCommand(payload.data(), length_);
        if (gone_) return true;
    }
}

// Runs a complete command and queues the answer in the order the host reads it: data, then the
// status block. have_block_ is cleared first, so whichever way the function ends, the next bytes
// count as a new block.
void EmulatedDevice::Impl::FinishProducerCommand(const uint8_t* out, uint32_t out_length) {
    have_block_ = false;
    DataDirection dir = Producer::DirectionOf(code_, p1_, length_);
    uint32_t in_length = dir == DataDirection::In ? length_ : 0;
    ProducerAnswer answer;
    if (fail_command_) {
        answer.ok = false;
    } else {
        answer = producer_->Handle(code_, p1_, p2_, out, out_length, in_length);
    }
    answer.data.resize(in_length, 0);  // the data phase is always exactly the length asked
    // Records the producer's own result; faults injected into the data or status below do not
    // change the entry.
    Trace(code_, p1_, p2_, length_, answer.ok, false);
    FaultKind kind;
    if (in_length) {
        // Unless fail_command_ was set, the producer has already handled the command here, so the
        // host loses the answer but the device keeps the effect.
        if (Fault(code_, p1_, FaultPhase::DataIn, &kind)) {
            if (kind == FaultKind::ShortTransfer) Queue(answer.data.data(), in_length / 2);
            return;  // short or stalled: no status follows
        }
        Queue(answer.data.data(), in_length);
    }
    // A command that leaves the bus sends no status, and Leave also discards the data queued just
    // above.
    if (answer.leave == ProducerAnswer::Leave::HighSpeed) {
        Leave(config_.after_high_speed);
        return;
    }
    if (answer.leave == ProducerAnswer::Leave::Reset) {
        Leave(config_.after_reset);
        return;
    }
    uint8_t status[kStatusSize] = {};
    Put32(status + kStatusResult, answer.result);
    status[kStatusSuccess] = answer.ok ? 1 : 0;
    size_t status_length = kStatusSize;
    // Result and success byte are spoiled separately: WrongStatus inverts the result, so 0 becomes
    // 0xFFFFFFFF, and keeps the success byte, while Fail clears the success byte and keeps the
    // result.
    if (Fault(code_, p1_, FaultPhase::Status, &kind)) {
        switch (kind) {
            case FaultKind::Fail: status[kStatusSuccess] = 0; break;
            case FaultKind::WrongStatus: Put32(status + kStatusResult, ~answer.result); break;
            case FaultKind::ShortStatus: status_length = kStatusSize - 1; break;
            default: return;  // stall or unplug: no status
        }
    }
    Queue(status, status_length);
    // Comes after the status is queued: if a NAND medium reports that it is powered off, Unplug
    // empties the pipe and the host gets no status for this command.
    CheckPower();
}

size_t EmulatedDevice::Impl::BulkIn(uint8_t* buffer, size_t length) {
    if (gone_ || dead_) return 0;
    // What does not fit stays queued: with 30 bytes pending and reads of 20, the host gets 20,
    // then 10, then 0.
    size_t n = std::min(length, out_.size() - out_pos_);
    if (n) std::memcpy(buffer, out_.data() + out_pos_, n);
    out_pos_ += n;
    return n;
}

// Sorts a disk request by its opcode. The switch command is looked at first, identify is answered
// whatever the stage, the normal firmware refuses what remains, and the rest goes to the producer
// or the ROM.
bool EmulatedDevice::Impl::Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length) {
    if (gone_ || dead_ || presence_ != Presence::Disk) return false;
    FaultKind kind;
    if (cdb[0] == kSwitchOpcode) {
        if (Fault(kFaultCodeSwitch, 0, FaultPhase::Command, &kind)) return false;
        // Accepted in the normal firmware alone, with the configured payload right behind the
        // opcode and zeros from byte 6 on. Anything else is traced as failed and the device stays
        // on the bus.
        bool ok = stage_ == Stage::NormalFirmware && std::equal(config_.switch_payload.begin(), config_.switch_payload.end(), cdb + 1) &&
                  std::all_of(cdb + 6, cdb + kCdbSize, [](uint8_t b) { return b == 0; });
        Trace(kFaultCodeSwitch, 0, 0, length, ok, true);
        if (!ok) return false;
        if (data_in && data) std::memset(data, 0, length);
        Leave(config_.after_switch);
        return true;
    }
    if (cdb[0] != kCdbOpcode) return false;
    uint8_t sub = cdb[kCdbSub];
    if (sub == kCdbIdentify) {
        if (Fault(kFaultCodeIdentify, 0, FaultPhase::Command, &kind)) return false;
        bool ok = data_in && length == kIdentifyAnswerSize &&
                  std::memcmp(cdb + kIdentifyText, dunvex_wire::kIdentifyVendorText, kIdentifyTextSize) == 0 &&
                  std::all_of(cdb + kIdentifyText + kIdentifyTextSize, cdb + kCdbSize, [](uint8_t b) { return b == 0; });
        Trace(kFaultCodeIdentify, 0, 0, length, ok, true);
        if (!ok) return false;
        std::memset(data, 0, length);
        if (stage_ == Stage::NormalFirmware) {
            std::memcpy(data, kNormalFirmwareAnswer, sizeof(kNormalFirmwareAnswer));
        } else {
            std::memcpy(data, dunvex_wire::kIdentifyAnswerPrefix, dunvex_wire::kIdentifyAnswerPrefixSize);
        }
        // This interface has no way to return a shorter count, so a short transfer shows as a
        // zeroed second half: of 512 bytes, 256 to 511 would be 0. ScsiProducer and ScsiRom do the
        // same for their reads.
        if (Fault(kFaultCodeIdentify, 0, FaultPhase::DataIn, &kind)) {
            if (kind == FaultKind::ShortTransfer) std::memset(data + length / 2, 0, length - length / 2);
            else return false;
        }
        return true;
    }
    if (stage_ == Stage::NormalFirmware) return false;
    // kRomRun is tested by itself so that it reaches the ROM even when its value contains the
    // kCdbProducer bit.
    if ((sub & kCdbProducer) && sub != kRomRun) return ScsiProducer(cdb, data_in, data, length);
    return ScsiRom(cdb, data_in, data, length);
}

bool EmulatedDevice::Impl::ScsiProducer(const uint8_t* cdb, bool data_in, uint8_t* data, uint32_t length) {
    if (stage_ != Stage::Producer) return false;
    for (size_t i = 2; i < kCdbSize; ++i) {
        if ((i < kCdbParam1 || i >= kCdbParam2 + 4) && cdb[i] != 0) return false;
    }
    // Removes the top bit, which leaves the code in the numbering of the bulk command block:
    // sub-command 0x89 becomes code 0x09.
    uint8_t code = cdb[kCdbSub] & 0x7F;
    uint32_t p1 = U32(cdb + kCdbParam1), p2 = U32(cdb + kCdbParam2);
    FaultKind kind;
    bool fail = false, short_in = false;
    auto check = [&](FaultPhase phase) {
        if (!Fault(code, p1, phase, &kind)) return;
        if (kind == FaultKind::ShortTransfer) short_in = true;
        else fail = true;  // no status block on this transport: status faults fail the request
    };
    // The phases are all asked before the producer runs, so a failing request leaves the
    // producer's state alone. On the bulk pipe, data-in and status faults hit after the command
    // has been handled.
    check(FaultPhase::Command);
    if (length) check(data_in ? FaultPhase::DataIn : FaultPhase::DataOut);
    check(FaultPhase::Status);
    DataDirection dir = Producer::DirectionOf(code, p1, length);
    if (length && (dir == DataDirection::None || (dir == DataDirection::In) != data_in)) fail = true;  // wrong direction for the code
    if (fail) {
        Trace(code, p1, p2, length, false, true);
        return false;
    }
    ProducerAnswer answer = producer_->Handle(code, p1, p2, data_in ? nullptr : data, data_in ? 0 : length,
                                              data_in ? length : 0);
    Trace(code, p1, p2, length, answer.ok, true);
    if (data_in && length) {
        answer.data.resize(length, 0);
        std::memcpy(data, answer.data.data(), length);
        if (short_in) std::memset(data + length / 2, 0, length - length / 2);
    }
    // The data already lies in the caller's buffer, so unlike on the bulk pipe it survives the
    // departure, and the request still returns the producer's result.
    if (answer.leave == ProducerAnswer::Leave::HighSpeed) Leave(config_.after_high_speed);
    else if (answer.leave == ProducerAnswer::Leave::Reset) Leave(config_.after_reset);
    CheckPower();
    return answer.ok;  // no status block on this transport: a failed command fails the request
}

bool EmulatedDevice::Impl::ScsiRom(const uint8_t* cdb, bool data_in, uint8_t* data, uint32_t length) {
    if (stage_ != Stage::BootRom) return false;
    uint8_t sub = cdb[kCdbSub];
    uint32_t address = U32(cdb + kCdbParam1), value = U32(cdb + kCdbParam2);
    uint8_t flag = cdb[kCdbFlag];
    for (size_t i = 2; i < kCdbSize; ++i) {
        bool field = (i >= kCdbParam1 && i < kCdbParam2 + 4) || i == kCdbFlag;
        if (!field && cdb[i] != 0) return false;
    }
    // A download request brings its own address and data, so there is no separate 0x24 step here
    // and the piece is listed as 0x25 directly. The 64-byte read is recognised by the byte count
    // in the second parameter.
    int code = sub == kRomWriteRegister ? 0x23 : sub == kRomDownload ? 0x25 : sub == kRomRun ? 0x26
             : sub == kRomRead ? (value == 64 ? 0x2A : 0x65) : -1;
    if (code < 0) return false;
    FaultKind kind;
    bool faulted = Fault(code, address, FaultPhase::Command, &kind) ||
                   (length && Fault(code, address, data_in ? FaultPhase::DataIn : FaultPhase::DataOut, &kind));
    // A short transfer is let through to the switch, where kRomRead fills the buffer and then
    // blanks its second half; the other kinds fail the request before it touches memory.
    if (faulted && kind != FaultKind::ShortTransfer) {
        Trace(code, address, value, length, false, true);
        return false;
    }
    switch (sub) {
        case kRomWriteRegister:
            if (length || flag) return false;
            ram_.WriteWord(address, value);
            register_writes_.push_back({address, value});
            Trace(code, address, value, 0, true, true);
            return true;
        case kRomDownload:
            // Write memory: the piece's byte count in p2; flag 0x68 on the first piece of a download.
            if (data_in || length != value || (flag != 0 && flag != kCdbFirstDownload)) return false;
            ram_.Write(address, data, length);
            Trace(code, address, value, length, true, true);
            return true;
        case kRomRun:
            if (length || flag) return false;
            Trace(code, address, 0, 0, true, true);
            // On the RTOS platform stage_ becomes Producer while presence_ stays Disk, so the
            // requests that follow go to ScsiProducer.
            Run(address);
            return true;
        case kRomRead:
            if (!data_in || length != value || (flag != 0 && flag != kCdbFirstRead)) return false;
            ReadSpace(address, data, length);
            if (faulted) std::memset(data + length / 2, 0, length - length / 2);
            Trace(code, address, value, length, true, true);
            return true;
    }
    return false;
}

void EmulatedDevice::Impl::Arrived(Presence presence, int usb_type) {
    presence_ = presence;
    usb_type_ = usb_type;
    gone_ = false;
    dead_ = false;
    ResetPipes();
    if (has_comeback_) {
        has_comeback_ = false;
        Stage before = stage_;
        stage_ = comeback_.stage;
        if (stage_ == Stage::Producer) {
            // After the high-speed switch the same producer goes on (it keeps the announced channel);
            // after a run a fresh one starts.
            StartProducerSession(before != Stage::Producer);
        } else {
            // Back in the ROM or the normal firmware. Only the clock-change program, which returns to
            // the ROM it came from, leaves RAM as it was.
            if (!(stage_ == Stage::BootRom && before == Stage::BootRom)) ram_.Clear();
            settings_ = ProducerSettings{};
            producer_->NewSession();
        }
        return;
    }
    // A plug without a pending comeback: the device powers up.
    ram_.Clear();
    settings_ = ProducerSettings{};
    producer_->NewSession();
    // A disk may be in the ROM, the producer or the normal firmware, so its stage comes from the
    // configuration; a bulk presence settles the stage by itself and overrides it.
    stage_ = config_.stage;
    if (presence == Presence::BulkProducer) stage_ = Stage::Producer;
    if (presence == Presence::BulkBootRom) stage_ = Stage::BootRom;
}

bool EmulatedDevice::Impl::Eject() {
    if (gone_ || dead_) return false;
    Leave(config_.after_eject);
    return true;
}

// Restarts the device in its configured presence and stage without a trip over the bus. Unlike
// Arrived it also drops a departure the world has not taken and a pending comeback, so neither can
// act on the restarted device.
void EmulatedDevice::Impl::PowerCycle() {
    ram_.Clear();
    settings_ = ProducerSettings{};
    producer_->NewSession();
    ResetPipes();
    stage_ = config_.stage;
    presence_ = config_.presence;
    usb_type_ = config_.usb_type;
    gone_ = dead_ = has_comeback_ = false;
    departure_ = Departure{};
}

// --- EmulatedDevice

EmulatedDevice::EmulatedDevice(const DeviceConfig& config, std::shared_ptr<RecordStore> records)
    : config_(config), impl_(std::make_unique<Impl>(config_, std::move(records))) {}

// Defined here because destroying impl_ needs the complete Impl, which exists in this source file
// alone.
EmulatedDevice::~EmulatedDevice() = default;

Presence EmulatedDevice::presence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->presence_;
}

int EmulatedDevice::usb_type() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->usb_type_;
}

bool EmulatedDevice::BulkOut(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->BulkOut(data, length);
}

size_t EmulatedDevice::BulkIn(uint8_t* buffer, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->BulkIn(buffer, length);
}

bool EmulatedDevice::Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A data phase needs a buffer; refusing null here lets Impl fill or read data by length
    // without testing it again.
    if (length && !data) return false;
    return impl_->Scsi(cdb, data_in, data, length);
}

Departure EmulatedDevice::TakeDeparture() {
    std::lock_guard<std::mutex> lock(mutex_);
    Departure d = impl_->departure_;
    // Cleared so that a departure is reported once; the device itself stays off the bus until
    // Arrived or PowerCycle.
    impl_->departure_ = Departure{};
    return d;
}

void EmulatedDevice::Arrived(Presence presence, int usb_type) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->Arrived(presence, usb_type);
}

bool EmulatedDevice::Eject() {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->Eject();
}

Stage EmulatedDevice::stage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->stage_;
}

void EmulatedDevice::AddFault(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->faults_.Add(rule);
}

void EmulatedDevice::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->faults_.Clear();
}

void EmulatedDevice::SetProgress(uint8_t code, const ProgressPlan& plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.progress[code] = plan;
}

void EmulatedDevice::PowerCycle() {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->PowerCycle();
}

std::vector<uint8_t> EmulatedDevice::ReadRam(uint32_t address, uint32_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out(length);
    // Reads the bare RAM. Word goes through ReadSpace instead and so also shows the reset values
    // of configured registers.
    impl_->ram_.Read(address, out.data(), length);
    return out;
}

std::vector<RamRange> EmulatedDevice::RamRanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RamRange> out;
    for (auto [address, length] : impl_->ram_.Ranges()) out.push_back({address, length});
    return out;
}

std::vector<RegisterWrite> EmulatedDevice::RegisterWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->register_writes_;
}

uint32_t EmulatedDevice::Word(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->Word(address);
}

uint32_t EmulatedDevice::last_run_address() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->last_run_;
}

uint32_t EmulatedDevice::run_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->runs_;
}

ProducerSettings EmulatedDevice::Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->settings_;
}

DeviceContent EmulatedDevice::Content() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->content_;
}

std::optional<StoredBin> EmulatedDevice::Bin(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = impl_->content_.bins.find(name);
    if (it == impl_->content_.bins.end()) return std::nullopt;
    return it->second;
}

BootArea EmulatedDevice::Boot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->content_.boot;
}

std::map<std::string, NamedRecord> EmulatedDevice::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Named records live in the record store under the serial, so they are not part of Content()
    // and PowerCycle leaves them alone.
    return impl_->records_->All(config_.serial);
}

std::vector<CommandTrace> EmulatedDevice::Trace() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->trace_;
}

uint32_t EmulatedDevice::TraceCount(int code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = impl_->traceCounts_.find(code);
    return found == impl_->traceCounts_.end() ? 0 : found->second;
}

void EmulatedDevice::ClearTrace() {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->trace_.clear();
    impl_->traceCounts_.clear();
}

uint32_t EmulatedDevice::channel_number() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->producer_->ChannelNumber();
}

// The media are created in the constructor and not replaced later, so these pointers stay the same
// for the life of the device and can be read without the lock. A medium missing from the
// configuration gives null.
NandMedium* EmulatedDevice::nand() { return impl_->nand_.get(); }
NandMedium* EmulatedDevice::spi_nand() { return impl_->spi_nand_.get(); }
SpiNorMedium* EmulatedDevice::spi_nor() { return impl_->spi_nor_.get(); }
SdMedium* EmulatedDevice::sd() { return impl_->sd_.get(); }

bool EmulatedDevice::SaveMedia(const std::string& folder) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::filesystem::path dir(folder);
    bool ok = true;
    // Save stands before ok in the condition so that the remaining media are still saved after one
    // has failed.
    if (impl_->nand_) ok = impl_->nand_->Save((dir / "nand.img").string()) && ok;
    if (impl_->spi_nand_) ok = impl_->spi_nand_->Save((dir / "spinand.img").string()) && ok;
    if (impl_->spi_nor_) ok = impl_->spi_nor_->Save((dir / "spinor.img").string()) && ok;
    if (impl_->sd_) ok = impl_->sd_->Save((dir / "sd.img").string()) && ok;
    return ok;
}

bool EmulatedDevice::LoadMedia(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::filesystem::path dir(folder);
    bool ok = true;
    auto load = [&](auto* medium, const char* name) {
        std::filesystem::path p = dir / name;
        // A medium without an image in the folder keeps its contents and counts as success. The
        // names have to match those SaveMedia writes.
        if (medium && std::filesystem::exists(p)) ok = medium->Load(p.string()) && ok;
    };
    load(impl_->nand_.get(), "nand.img");
    load(impl_->spi_nand_.get(), "spinand.img");
    load(impl_->spi_nor_.get(), "spinor.img");
    load(impl_->sd_.get(), "sd.img");
    return ok;
}

}  // namespace emu
