// Named records (MACADDR, SERADDR, ...) kept per device serial number. One store outlives every device
// object and session of the process, so a second burn of the same device reads back what the first one
// wrote. Thread-safe (one mutex, a leaf lock).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device_content.h"

namespace emu {

class RecordStore {
public:
    // The process-wide store that devices use unless given their own.
    static std::shared_ptr<RecordStore> Shared();

    void Put(const std::string& serial, const std::string& name, const NamedRecord& record);
    std::optional<NamedRecord> Get(const std::string& serial, const std::string& name) const;
    std::map<std::string, NamedRecord> All(const std::string& serial) const;
    void Forget(const std::string& serial);  // tests: start a serial afresh
    void Clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, NamedRecord>> records_;  // serial -> name -> record
};

}  // namespace emu
