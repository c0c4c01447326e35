/*
 * Keeps named records per device serial in memory, where one mutex guards the two-level map and
 * reads hand out copies, so callers hold nothing that a later write could change.
 */
#include "record_store.h"

namespace emu {

// Built on the first call, and concurrent first calls still get the same store.
std::shared_ptr<RecordStore> RecordStore::Shared() {
    static std::shared_ptr<RecordStore> store = std::make_shared<RecordStore>();
    return store;
}

void RecordStore::Put(const std::string& serial, const std::string& name, const NamedRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the serial's map on first use; an existing name is overwritten.
    records_[serial][name] = record;
}

std::optional<NamedRecord> RecordStore::Get(const std::string& serial, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto device = records_.find(serial);
    if (device == records_.end()) return std::nullopt;
    auto record = device->second.find(name);
    if (record == device->second.end()) return std::nullopt;
    return record->second;
}

// An unknown serial gives an empty map, the same as one without records.
std::map<std::string, NamedRecord> RecordStore::All(const std::string& serial) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto device = records_.find(serial);
    return device == records_.end() ? std::map<std::string, NamedRecord>{} : device->second;
}

void RecordStore::Forget(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.erase(serial);
}

void RecordStore::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

}  // namespace emu
