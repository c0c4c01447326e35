#include "fault_plan.h"

namespace emu {

namespace {

bool ValidAt(FaultKind kind, FaultPhase phase) {
    switch (kind) {
        case FaultKind::ShortTransfer: return phase == FaultPhase::DataIn;
        case FaultKind::WrongStatus:
        case FaultKind::ShortStatus: return phase == FaultPhase::Status;
        default: return true;
    }
}

// The phase at which a rule without a phase of its own hits: the first where its kind applies, so
// that one exchange counts once.
FaultPhase FirstPhase(FaultKind kind) {
    switch (kind) {
        case FaultKind::ShortTransfer: return FaultPhase::DataIn;
        case FaultKind::WrongStatus:
        case FaultKind::ShortStatus: return FaultPhase::Status;
        default: return FaultPhase::Command;
    }
}

}  // namespace

double FaultPlan::Next() {
    // xorshift64*: small, deterministic for a seed.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    uint64_t v = state_ * 2685821657736338717ull;
    return double(v >> 11) / double(uint64_t(1) << 53);
}

bool FaultPlan::Take(int code, uint32_t p1, FaultPhase phase, FaultKind* kind) {
    for (Entry& e : rules_) {
        const FaultRule& r = e.rule;
        if (r.code != kFaultCodeAny && r.code != code) continue;
        if (r.p1 >= 0 && uint32_t(r.p1) != p1) continue;
        if ((r.phase == FaultPhase::Any ? FirstPhase(r.kind) : r.phase) != phase) continue;
        if (!ValidAt(r.kind, phase)) continue;
        if (r.times >= 0 && e.used >= r.times) continue;
        if (e.seen < r.skip) {
            ++e.seen;
            continue;
        }
        if (r.probability < 1.0 && Next() >= r.probability) continue;
        ++e.used;
        ++hits_;
        *kind = r.kind;
        return true;
    }
    return false;
}

}  // namespace emu
