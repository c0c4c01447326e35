// Handles of the emulated world and the operations on them.
#include <cwctype>

#include "world.h"
#include "world_state.h"

namespace emu {

// Opens handles to emulated devices and carries reads, writes, SCSI commands and ejects to the
// device models. An open matches a present device and records its id and current epoch in the
// shared handle table. Each transfer looks its handle up, takes the device's I/O lock and checks
// the epoch again before it calls the model. The world's mutex guards the tables and is released
// while a model runs.
bool SameTextNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// Values step by four from 0x1000 (0x1000, 0x1004 and so on). Close does not give one back, so a
// stale value cannot reach a newer opening.
Handle WorldState::NewHandle(DeviceId device, uint64_t epoch, bool volume) {
    Handle handle = next_handle;
    next_handle += 4;
    handles[handle] = HandleEntry{device, epoch, volume};
    return handle;
}

namespace {

void SetError(uint32_t* error, uint32_t value) {
    if (error) *error = value;
}

}  // namespace

Handle World::OpenInterface(const std::wstring& path) {
    WorldState& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [id, node] : s.devices) {
        if (!node->present || node->interface_path.empty() || !SameTextNoCase(node->interface_path, path)) continue;
        // A handle left open across a departure has an older epoch and does not block reopening.
        // Volume handles of the current epoch do.
        for (auto& [handle, entry] : s.handles)
            if (entry.device == id && entry.epoch == node->epoch) return kNoHandle;  // opened without sharing
        return s.NewHandle(id, node->epoch, false);
    }
    return kNoHandle;
}

Handle World::OpenVolume(wchar_t letter) {
    WorldState& s = *state_;
    letter = wchar_t(std::towupper(letter));
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [id, node] : s.devices) {
        // Zero means no drive letter, so asking for letter 0 must not match a device without one.
        if (!node->present || node->drive_letter != letter || letter == 0) continue;
        return s.NewHandle(id, node->epoch, true);
    }
    return kNoHandle;
}

// Only the table entry goes; an operation that has already copied it in OnDevice runs on.
bool World::Close(Handle handle) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->handles.erase(handle) == 1;
}

DeviceId World::DeviceOfHandle(Handle handle) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->handles.find(handle);
    return it == state_->handles.end() ? 0 : it->second.device;
}

namespace {

// One operation on the device behind a handle: checks that the device is still the one the handle was
// opened on, runs `operation` on the device model under the device's I/O lock, then takes the
// device's Departure.
template <typename Operation>
bool OnDevice(WorldState& s, Handle handle, bool want_volume, uint32_t* error, Operation operation) {
    std::shared_ptr<DeviceNode> node;
    HandleEntry entry;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end() || it->second.volume != want_volume) {
            SetError(error, World::kErrorInvalidHandle);
            return false;
        }
        entry = it->second;
        // The shared pointer keeps the node alive once the mutex is released, which must happen
        // before io is taken to keep the lock order.
        node = s.Node(entry.device);
    }
    if (!node) {
        SetError(error, World::kErrorDeviceNotConnected);
        return false;
    }
    std::lock_guard<std::mutex> io(node->io);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // While this call waited for io the device may have left and returned: a handle of epoch 5
        // must fail on a device now at epoch 7.
        if (!node->present || node->epoch != entry.epoch) {
            SetError(error, World::kErrorDeviceNotConnected);
            return false;
        }
    }
    bool ok = operation(*node->model);
    s.AfterOperation(*node);
    if (!ok) SetError(error, World::kErrorGenFailure);
    return ok;
}

}  // namespace

bool World::Write(Handle handle, const uint8_t* data, uint32_t length, uint32_t* moved, uint32_t* error) {
    if (moved) *moved = 0;
    return OnDevice(*state_, handle, false, error, [&](DevicePort& device) {
        if (!device.BulkOut(data, length)) return false;
        if (moved) *moved = length;
        return true;
    });
}

bool World::Read(Handle handle, uint8_t* buffer, uint32_t length, uint32_t* moved, uint32_t* error) {
    if (moved) *moved = 0;
    return OnDevice(*state_, handle, false, error, [&](DevicePort& device) {
        size_t count = device.BulkIn(buffer, length);
        if (count > length) count = length;
        if (moved) *moved = uint32_t(count);
        // An empty read counts as a failure, reported as kErrorGenFailure with a moved count of 0.
        return count != 0;
    });
}

// Needs a handle from OpenVolume, whereas Read and Write refuse those with kErrorInvalidHandle.
bool World::Scsi(Handle handle, const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length,
                 uint32_t* error) {
    return OnDevice(*state_, handle, true, error,
                    [&](DevicePort& device) { return device.Scsi(cdb, data_in, data, length); });
}

bool World::Eject(uint32_t instance) {
    WorldState& s = *state_;
    std::shared_ptr<DeviceNode> node;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.eject_requests++;
        // Instance 0 matches no device, though the request has already been counted.
        for (auto& [id, candidate] : s.devices)
            if (candidate->present && candidate->instance == instance && instance != 0) node = candidate;
    }
    if (!node) return false;
    std::lock_guard<std::mutex> io(node->io);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The node was chosen before io was held, so it may have left or changed its instance
        // number since.
        if (!node->present || node->instance != instance) return false;
    }
    // The device decides: it accepts (and then wants to leave, see its Departure) or vetoes.
    bool accepted = node->model->Eject();
    s.AfterOperation(*node);
    return accepted;
}

uint32_t World::EjectRequests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->eject_requests;
}

}  // namespace emu
