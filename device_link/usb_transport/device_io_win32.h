// Inside the Win32 back end of the device I/O seam: the decisions it takes on its own (how a SCSI
// pass-through buffer reaches the adapter, what an eject request's answer means, which interfaces an
// enumeration keeps) as plain functions, and the one place where tests shorten its bulk time-out. Not
// exported: only programs that link the back end's objects reach it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "device_io.h"

namespace usbio::win32 {

// --- Bulk pipes. Every read and write of a bulk device waits this long for the device; a request still
// pending then is cancelled, and the call fails once the cancel has completed (one failed try of the
// transport). Generous enough for the longest device operation behind a status block.
constexpr uint32_t kBulkTimeoutMs = 60000;
// The time-out in force. The shipped library never changes it.
std::atomic<uint32_t>& BulkTimeoutMs();

// --- SCSI pass-through direct. What the adapter behind a disk takes in one request, as its storage
// adapter descriptor reports it. A zero maximum means the adapter states none.
struct AdapterLimits {
    uint32_t alignment_mask = 0;      // the data buffer's address & mask must be 0
    uint32_t max_transfer = 0;        // bytes in one request
    uint32_t max_physical_pages = 0;  // pages the data buffer may touch
};
// Limits assumed when an adapter cannot be asked: any buffer that is not page-aligned is copied.
AdapterLimits UnknownAdapterLimits(uint32_t page_size);

enum class BufferPlan {
    AsIs,    // the caller's buffer goes to the adapter
    Bounce,  // the data goes through a page-aligned buffer of the back end
    Refuse,  // one request cannot carry it: longer than the adapter's maximum, even page-aligned
};
// How `length` bytes at `address` reach an adapter with these limits.
BufferPlan PlanDirectBuffer(const AdapterLimits& limits, uintptr_t address, uint32_t length, uint32_t page_size);

// Runs send(buffer) with the data of a direct request placed as PlanDirectBuffer says: the caller's buffer
// itself, or a page-aligned copy (filled from the caller's data before a data-out request, copied back
// into it after a data-in request that succeeded). A refused or unplaceable request fails without calling
// send, with the system error number in *error.
bool WithAdapterBuffer(const AdapterLimits& limits, void* data, uint32_t length, bool data_in,
                       const std::function<bool(void* buffer)>& send, uint32_t* error);

// --- SCSI pass-through (buffered): the request's header is 44 bytes, sense data follows at 48 and the data
// at 80, with room for 192 bytes. Bytes handed to the driver with the request: the header alone for
// data-in, the header up to the end of the outgoing data for data-out; 0 when the data does not fit.
constexpr uint32_t kBufferedDataRoom = 192;
uint32_t BufferedInputLength(bool data_in, uint32_t length);

// --- Device eject: what one request's answer (a CONFIGRET and a PNP_VETO_TYPE) means.
EjectResult ClassifyEject(uint32_t config_result, int veto_type);

// --- Interface enumeration. The present interfaces of a class, walked by index: enumerate(index) tells
// whether an interface with that index exists (and the walk ends at the first that does not: then no_more()
// tells whether that was the end of the list rather than a failure); detail(index, out) fills one
// interface and fails for one that went away meanwhile, which the walk skips. False on a failed walk.
bool CollectInterfaces(const std::function<bool(uint32_t index)>& enumerate, const std::function<bool()>& no_more,
                       const std::function<bool(uint32_t index, Interface& out)>& detail,
                       std::vector<Interface>& out);

}  // namespace usbio::win32
