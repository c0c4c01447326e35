// Fault injection for one emulated device: rules that hit a command code at a phase of its exchange,
// deterministic for a given seed. The device consults the plan at every phase.
// Not thread-safe: the owning device serialises every access.
#pragma once

#include <cstdint>
#include <vector>

namespace emu {

// Codes for exchanges that have no command code of their own.
constexpr int kFaultCodeAny = -1;
constexpr int kFaultCodeIdentify = 0x100;  // identification command of the disk form
constexpr int kFaultCodeSwitch = 0x1CC;    // removable-disk switch command (0xCC)
// Boot-ROM exchanges use their command codes: 0x23 write register, 0x24 download start, 0x25 download
// data, 0x26 run, 0x2A register read (a read of exactly 64 bytes), 0x65 memory read (every read).

enum class FaultPhase {
    Any,      // the first phase where the kind applies (Command; DataIn for ShortTransfer; Status for
              // WrongStatus and ShortStatus), so each exchange counts once
    Command,  // the packet, command block or CDB arrives
    DataOut,  // host-to-device data
    DataIn,   // device-to-host data (boot-ROM replies included)
    Status,   // the 13-byte status block (bulk producer only)
};

enum class FaultKind {
    Fail,          // the command fails: status byte 0 on bulk, a failed request on the disk form
    ShortTransfer, // data in: only half of the bytes (rounded down) are sent
    Stall,         // the pipe stalls: BulkOut false / nothing to read / the SCSI request fails
    WrongStatus,   // the status block carries a wrong result word (bitwise inverted), success kept
    ShortStatus,   // the status block is 12 bytes long
    Unplug,        // the device leaves the bus and does not come back
};

struct FaultRule {
    int code = kFaultCodeAny;
    int64_t p1 = -1;       // -1: any parameter 1
    FaultPhase phase = FaultPhase::Any;
    FaultKind kind = FaultKind::Fail;
    uint32_t skip = 0;     // let this many matching exchanges pass first
    int32_t times = 1;     // hits before the rule is spent; -1: unlimited
    double probability = 1.0;  // per matching exchange, drawn from the device's seeded generator
};

class FaultPlan {
public:
    explicit FaultPlan(uint32_t seed = 1) : state_(seed ? seed : 1) {}
    void Add(const FaultRule& rule) { rules_.push_back({rule, 0, 0}); }
    void Clear() { rules_.clear(); }
    void Reseed(uint32_t seed) { state_ = seed ? seed : 1; }
    // The fault for this exchange, if one hits; only faults valid at the phase are considered.
    bool Take(int code, uint32_t p1, FaultPhase phase, FaultKind* kind);
    uint32_t hits() const { return hits_; }

private:
    struct Entry {
        FaultRule rule;
        uint32_t seen;
        int32_t used;
    };
    double Next();  // uniform in [0, 1)
    std::vector<Entry> rules_;
    uint64_t state_;
    uint32_t hits_ = 0;
};

}  // namespace emu
