// The MAC and serial address pools, config_addr.txt and the four address steps of a burn.
#include "address_pools.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "addr_form.h"
#include "data_folder.h"
#include "dunvex.h"
#include "log_file.h"
#include "text_convert.h"

namespace {

std::atomic<AddrBurnHooks*> g_hooks{nullptr};

void Post(HWND mainWindow, unsigned channel, unsigned code) {
    if (AddrBurnHooks* hooks = g_hooks.load()) hooks->PostBurnEvent(mainWindow, channel, code);
}

// Holds the pool mutex for a scope when the wait for it succeeded.
class PoolLock {
public:
    explicit PoolLock(HANDLE mutex) : m_mutex(mutex) {
        if (mutex == nullptr) return;
        const DWORD waited = WaitForSingleObject(mutex, addr_pool::kPoolWaitMs);
        m_owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~PoolLock() {
        if (m_owned) ReleaseMutex(m_mutex);
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
    bool owned() const { return m_owned; }

private:
    HANDLE m_mutex;
    bool m_owned = false;
};

void Copy(wchar_t* field, const wchar_t* value) { text::CopyCut(field, addr_pool::kTextChars, value); }

// One pool's fields and rules.
struct Pool {
    bool mac;
    const wchar_t* name;
    wchar_t* startLow;
    wchar_t* endLow;
    wchar_t* currentHigh;
    wchar_t* currentLow;
    wchar_t (*reuse)[31];
    wchar_t (*shown)[31];
};

Pool MacPool(CBurnConfig& c) {
    return {true, addr_pool::kMacName, c.macStartLow, c.macEndLow, c.macCurrentHigh, c.macCurrentLow, c.macSlots,
            c.macShown};
}
Pool SerialPool(CBurnConfig& c) {
    return {false, addr_pool::kSerialName, c.serialStartLow, c.serialEndLow, c.serialCurrentHigh, c.serialCurrentLow,
            c.serialSlots, c.serialShown};
}

// True for the MAC pool's name in config_addr.txt, false for the serial pool's.
bool IsMacName(const wchar_t* name) { return wcscmp(name, addr_pool::kMacName) == 0; }

// A low part in the pool's form as its number; false for any other text.
bool ParseLow(bool mac, const wchar_t* text, uint32_t* value) {
    return mac ? addr_form::ParseMacLow(text, value) : addr_form::ParseSerialLow(text, value);
}
bool ParseLow(const Pool& pool, const wchar_t* text, uint32_t* value) { return ParseLow(pool.mac, text, value); }

std::wstring Formed(const Pool& pool, uint32_t value) {
    return pool.mac ? addr_form::FormatMacLow(value) : addr_form::FormatSerialLow(value);
}

void SetLow(const Pool& pool, wchar_t* field, uint32_t value) { Copy(field, Formed(pool, value).c_str()); }

uint32_t LargestLow(const Pool& pool) { return pool.mac ? addr_form::kMacLowMax : addr_form::kSerialLowMax; }

// The pool's range [start, end) as numbers; false when a bound is not in the pool's form, and then the
// pool hands out nothing.
bool Range(const Pool& pool, uint32_t* start, uint32_t* end) {
    return ParseLow(pool, pool.startLow, start) && ParseLow(pool, pool.endLow, end);
}

// The next new value: the current low part, raised to the start when the range was moved above it.
int Next(const Pool& pool, wchar_t* out) {
    uint32_t start, end, current;
    if (!Range(pool, &start, &end) || !ParseLow(pool, pool.currentLow, &current)) return 0;
    if (current < start) current = start;
    if (current >= end) return 0;  // so current + 1 <= end stays in the form
    SetLow(pool, out, current);
    SetLow(pool, pool.currentLow, current + 1);
    return 1;
}

// A new value for a channel; the MAC pool never hands out 00:00:00.
int NextNonZero(const Pool& pool, wchar_t* out) {
    uint32_t value = 0;
    do {
        if (!Next(pool, out)) return 0;
        ParseLow(pool, out, &value);
    } while (pool.mac && value == 0);
    return 1;
}

std::wstring Key(const wchar_t* name, unsigned slot, wchar_t kind) {
    return text::Format(L"%ls_%d_%lc", name, int(slot), kind);
}

void ReadSlotFlag(const wchar_t* file, const wchar_t* name, wchar_t* out, unsigned slot) {
    out[0] = 0;
    if (file == nullptr || file[0] == 0) return;
    GetPrivateProfileStringW(addr_pool::kSection, Key(name, slot, L'F').c_str(), L"", out, addr_pool::kTextChars,
                             file);
}

// One slot of config_addr.txt as read.
struct SlotRecord {
    bool flagged = false;  // the flag is set: the slot is in use
    bool written = false;  // flagged "Y": the value is on a device
    bool valid = false;    // the value is in the pool's form
    uint32_t value = 0;
    wchar_t text[addr_pool::kTextChars] = {};
};

SlotRecord ReadSlot(const wchar_t* file, const wchar_t* name, unsigned slot) {
    SlotRecord record;
    wchar_t flag[addr_pool::kTextChars];
    ReadSlotFlag(file, name, flag, slot);
    if (flag[0] == 0) return record;
    record.flagged = true;
    record.written = flag[0] == L'Y';
    CBurnConfig::ReadAddrSlot(file, name, record.text, slot);
    record.valid = ParseLow(IsMacName(name), record.text, &record.value);
    return record;
}

// A value that more than one slot names (only a damaged or hand-edited file does) may be on a device: it
// counts as used. Before a slot stops naming such a value, every other slot that names it as free is
// flagged "Y", so that the value stays used once this slot holds another.
void KeepOverwrittenValueUsed(const wchar_t* file, const wchar_t* name, const wchar_t* newValue, unsigned slot) {
    const SlotRecord old = ReadSlot(file, name, slot);
    uint32_t next;
    if (!old.flagged || !old.valid || (ParseLow(IsMacName(name), newValue, &next) && next == old.value)) return;
    for (unsigned other = 0; other < unsigned(CBurnConfig::kPoolSlots); ++other) {
        if (other == slot) continue;
        const SlotRecord record = ReadSlot(file, name, other);
        if (record.flagged && record.valid && !record.written && record.value == old.value)
            WritePrivateProfileStringW(addr_pool::kSection, Key(name, other, L'F').c_str(), L"Y", file);
    }
}

int Take(CBurnConfig& config, const Pool& pool, wchar_t* out, unsigned channel) {
    if (out == nullptr || channel < 1 || channel > unsigned(CBurnConfig::kPoolSlots)) return 0;
    PoolLock lock(config.m_hPoolMutex);
    if (!lock.owned()) return 0;
    uint32_t start, end;
    if (!Range(pool, &start, &end)) return 0;
    wchar_t value[addr_pool::kTextChars];

    // 1. The channel's own given-back value (one below the start is replaced by a new value).
    wchar_t* own = pool.reuse[channel - 1];
    if (own[0] != 0) {
        Copy(value, own);
        own[0] = 0;
        uint32_t number;
        if (!ParseLow(pool, value, &number) || number < start) {
            if (!NextNonZero(pool, value)) return 0;
            ParseLow(pool, value, &number);
        }
        if (number >= end) return 0;
        Copy(out, value);
        return 1;
    }

    // 2. Another slot's given-back value: the two slots of the file swap what they record, so that the
    //    file still holds every value it held.
    const std::wstring file = addr_pool::FilePath();
    for (unsigned b = 0; b < unsigned(CBurnConfig::kPoolSlots); ++b) {
        if (pool.reuse[b][0] == 0) continue;
        Copy(value, pool.reuse[b]);
        pool.reuse[b][0] = 0;
        wchar_t held[addr_pool::kTextChars];
        CBurnConfig::ReadAddrSlot(file.c_str(), pool.name, held, channel - 1);
        CBurnConfig::WriteAddrSlot(file.c_str(), pool.name, L"Y", held, b);
        CBurnConfig::WriteAddrSlot(file.c_str(), pool.name, L"N", value, channel - 1);
        Copy(out, value);
        return 1;
    }

    // 3. A new value.
    return NextNonZero(pool, out);
}

// Puts values back into the reuse lists; the caller holds the pool mutex.
void ReturnLocked(CBurnConfig& config, const wchar_t* serial, const wchar_t* mac, unsigned slot) {
    if (mac != nullptr && mac[0] != 0 && config.macSlots[slot][0] == 0) Copy(config.macSlots[slot], mac);
    if (serial != nullptr && serial[0] != 0 && config.serialSlots[slot][0] == 0) Copy(config.serialSlots[slot], serial);
}

// The address steps run when their pool is on, except in an update of a medium other than SPI NOR.
// Giving values back follows the same rule, so that no value a step took is kept from the pool.
bool StepsApply(const CBurnConfig& config, uint32_t poolOn) {
    return poolOn != 0 && !(config.chipUpdate != 0 && config.chipMode != MEDIUM_SPI_NOR);
}

// ---- steps ----

struct StepKind {
    bool mac;
    const char* record;
    const char* readError;
    const char* beyond;
    const char* writeLine;
    unsigned read, readError_, pool, poolFail, show, writeStart, writeFail;
};

const StepKind kMacStep{true, "MACADDR", "read MAC ADDR is error from pexfile!\r\n", "MAC ADDR beyond the most addr!\r\n",
                        "++write mac add into pex file++\r\n", BURN_EVENT_MAC_READ, BURN_EVENT_MAC_READ_ERROR,
                        BURN_EVENT_MAC_POOL, BURN_EVENT_MAC_POOL_FAIL, BURN_EVENT_SHOW_MAC,
                        BURN_EVENT_WRITE_MAC_START, BURN_EVENT_WRITE_MAC_FAIL};
const StepKind kSerialStep{false, "SERADDR", "read serial ADDR is error from pexfile!\r\n",
                           "serial ADDR beyond the most addr!\r\n", "++write serial add into pex file++\r\n",
                           BURN_EVENT_SERIAL_READ, BURN_EVENT_SERIAL_READ_ERROR, BURN_EVENT_SERIAL_POOL,
                           BURN_EVENT_SERIAL_POOL_FAIL, BURN_EVENT_SHOW_SERIAL, BURN_EVENT_WRITE_SERIAL_START,
                           BURN_EVENT_WRITE_SERIAL_FAIL};

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Checks a record read from the device (`length` bytes arrived) and gives its text. Every check stays
// inside the bytes that arrived; the text must end within them.
bool DeviceValue(bool mac, const unsigned char* record, unsigned length, const wchar_t* startHigh, std::string& out) {
    if (length < addr_pool::kRecordTextOffset + 1) return false;
    const uint32_t count = uint32_t(record[0]) | uint32_t(record[1]) << 8 | uint32_t(record[2]) << 16 |
                           uint32_t(record[3]) << 24;
    const char* textStart = reinterpret_cast<const char*>(record + addr_pool::kRecordTextOffset);
    const size_t room = length - addr_pool::kRecordTextOffset;
    const size_t n = strnlen(textStart, room);
    if (n == room || n != count) return false;
    const size_t highChars = mac ? addr_pool::kMacHighChars : addr_pool::kSerialHighChars;
    for (size_t i = 0; i < highChars; ++i) {
        const wchar_t expected = startHigh[i];
        const wchar_t got = i < n ? wchar_t(static_cast<unsigned char>(textStart[i])) : 0;
        if (got != expected) return false;
        if (expected == 0) break;
    }
    for (size_t i = 0; i < n; ++i) {
        const bool colonPlace = mac && (i == 2 || i == 5 || i == 8 || i == 11 || i == 14);
        if (colonPlace ? textStart[i] != ':' : !IsAsciiAlnum(textStart[i])) return false;
    }
    out.assign(textStart, n);
    return true;
}

int GetInfo(const StepKind& kind, unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low,
            wchar_t* full, uint32_t* fromDevice, uint32_t* forced) {
    CBurnConfig& config = g_burnConfig;
    const Pool pool = kind.mac ? MacPool(config) : SerialPool(config);
    if (!StepsApply(config, kind.mac ? config.macAddrFlag : config.serialAddrFlag)) return 1;
    if (channel < 1 || channel > unsigned(CBurnConfig::kPoolSlots)) return 0;
    CLogFile log;
    log.Open(logPath);
    const size_t highChars = kind.mac ? addr_pool::kMacHighChars : addr_pool::kSerialHighChars;
    const size_t lowOffset = kind.mac ? highChars + 1 : highChars;
    const uint32_t forcedSetting = kind.mac ? config.foreWriteMac : config.foreWriteSerial;

    bool fromPool = true;
    if (forcedSetting != 0) {
        *forced = 1;
        Post(mainWindow, channel, kind.pool);
    } else {
        log.Print(CLogFile::kTime, "++read pex file++\r\n");
        unsigned char record[addr_pool::kRecordBytes] = {};
        unsigned int length = sizeof record;
        if (TV_ReadPEXFile(channel, kind.record, record, &length) == 1) {
            *fromDevice = 1;
            Post(mainWindow, channel, kind.read);
            std::string value;
            if (!DeviceValue(kind.mac, record, length, kind.mac ? config.macStartHigh : config.serialStartHigh, value)) {
                log.Print(CLogFile::kTime, "%s", kind.readError);
                Post(mainWindow, channel, kind.readError_);
                log.Close();
                return 0;
            }
            std::wstring wide = text::NarrowToWide(value.c_str(), value.size());
            wchar_t upper[addr_pool::kTextChars];
            Copy(upper, wide.c_str());
            CBurnConfig::ToUpper(upper, full);
            fromPool = false;
        } else {
            *fromDevice = 0;
            Post(mainWindow, channel, kind.pool);
        }
    }

    if (fromPool) {
        // The full value is the high part, (MAC) a colon and the low part; it must fit the device record,
        // and the high part must have its fixed length for the low part to be found in it again.
        wchar_t taken[addr_pool::kTextChars] = {};
        const bool highFits = wcslen(pool.currentHigh) == highChars;
        const int took = highFits ? (kind.mac ? TakeMacAddr(config, taken, channel)
                                              : TakeSerialAddr(config, taken, channel))
                                  : 0;
        const std::wstring value = std::wstring(pool.currentHigh) + (kind.mac ? L":" : L"") + taken;
        if (took == 1 && value.size() > addr_pool::kRecordMaxChars) {
            ReturnAddrs(config, kind.mac ? nullptr : taken, kind.mac ? taken : nullptr, channel - 1);
        }
        if (took != 1 || value.size() > addr_pool::kRecordMaxChars) {
            log.Print(CLogFile::kTime, "%s", kind.beyond);
            Post(mainWindow, channel, kind.poolFail);
            log.Close();
            return 0;
        }
        Copy(full, value.c_str());
    }
    Copy(low, wcslen(full) > lowOffset ? full + lowOffset : L"");
    Copy(pool.shown[channel - 1], low);
    Post(mainWindow, channel, kind.show);
    log.Close();
    return 1;
}

int WriteInfo(const StepKind& kind, unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low,
              wchar_t* full, uint32_t* fromDevice, uint32_t* forced) {
    CBurnConfig& config = g_burnConfig;
    if (!StepsApply(config, kind.mac ? config.macAddrFlag : config.serialAddrFlag)) return 1;
    CLogFile log;
    log.Open(logPath);
    unsigned char record[addr_pool::kRecordBytes];
    const bool built = addr_pool::BuildRecord(full, record);
    Post(mainWindow, channel, kind.writeStart);
    log.Print(CLogFile::kTime, "%s", kind.writeLine);
    if (!built || channel < 1 || channel > unsigned(CBurnConfig::kPoolSlots) ||
        TV_WritePEXFile(channel, kind.record, record, addr_pool::kRecordBytes, *forced) != 1) {
        log.Print(CLogFile::kTime, "->fail!\r\n");
        Post(mainWindow, channel, kind.writeFail);
        log.Close();
        return 0;
    }
    if (*fromDevice == 0) {
        // Like every slot write, under the pool mutex; written even when the wait times out, since the
        // value is on the device now and must never be handed out again.
        PoolLock lock(config.m_hPoolMutex);
        CBurnConfig::WriteAddrSlot(addr_pool::FilePath().c_str(), kind.mac ? addr_pool::kMacName : addr_pool::kSerialName,
                                   L"Y", low, channel - 1);
    }
    // The value is on the device now: from here on it is the device's own and never goes back.
    *fromDevice = 1;
    log.Close();
    return 1;
}

}  // namespace

void SetAddrBurnHooks(AddrBurnHooks* hooks) { g_hooks.store(hooks); }

namespace addr_pool {

std::wstring FilePath() { return CDataFolder::ResolveDataPath(kFileName); }

bool BuildRecord(const wchar_t* full, unsigned char record[kRecordBytes]) {
    std::memset(record, 0, kRecordBytes);
    const std::string narrow = text::AsciiOnly(full);
    if (narrow.size() > kRecordMaxChars) return false;
    const uint32_t n = uint32_t(narrow.size());
    record[0] = uint8_t(n), record[1] = uint8_t(n >> 8), record[2] = uint8_t(n >> 16), record[3] = uint8_t(n >> 24);
    std::memcpy(record + kRecordTextOffset, narrow.data(), narrow.size());
    return true;
}

}  // namespace addr_pool

// ---- config_addr.txt ----

void CBurnConfig::WriteAddrSlot(const wchar_t* file, const wchar_t* name, const wchar_t* flag, const wchar_t* value,
                                unsigned slot) {
    // An empty name would let the profile functions pick a file of their own.
    if (file == nullptr || file[0] == 0) return;
    KeepOverwrittenValueUsed(file, name, value, slot);
    WritePrivateProfileStringW(addr_pool::kSection, Key(name, slot, L'F').c_str(), flag, file);
    WritePrivateProfileStringW(addr_pool::kSection, Key(name, slot, L'A').c_str(), value, file);
}

void CBurnConfig::ReadAddrSlot(const wchar_t* file, const wchar_t* name, wchar_t* out, unsigned slot) {
    out[0] = 0;
    if (file == nullptr || file[0] == 0) return;
    GetPrivateProfileStringW(addr_pool::kSection, Key(name, slot, L'A').c_str(), L"", out, addr_pool::kTextChars,
                             file);
}

int CBurnConfig::LoadAddrPools(const wchar_t* file, const wchar_t* name, wchar_t (*reuse)[31], wchar_t* currentLow) {
    const bool mac = IsMacName(name);
    if (!mac && wcscmp(name, addr_pool::kSerialName) != 0) {
        MessageBoxW(nullptr, L"pBufAddr ERR!", nullptr, MB_OK);
        return 1;
    }
    const Pool pool = mac ? MacPool(*this) : SerialPool(*this);
    for (int i = 0; i < kPoolSlots; ++i) reuse[i][0] = 0;
    // Every slot is scanned (a slot never used may sit below one that holds the highest value) and none
    // is emptied, whatever the channel count: the highest value in the file is the pool's high-water mark.
    SlotRecord slots[kPoolSlots];
    bool any = false;
    bool anyValue = false;
    uint32_t largest = 0;
    for (unsigned i = 0; i < unsigned(kPoolSlots); ++i) {
        slots[i] = ReadSlot(file, name, i);
        if (!slots[i].flagged) continue;
        any = true;
        if (!slots[i].valid) {
            if (slots[i].text[0] != 0)
                addr_form::LogLine("config_addr.txt: %s_%u_A = %s is not a %s low part, ignored\r\n",
                                   text::AsciiOnly(name).c_str(), i, text::AsciiOnly(slots[i].text).c_str(),
                                   mac ? "MAC" : "serial");
            continue;
        }
        if (!anyValue || slots[i].value > largest) largest = slots[i].value;
        anyValue = true;
    }
    // Given back: every value that one slot alone names, not flagged "Y". A value that more than one slot
    // names may be on a device (the file was damaged or edited): it is used, and named once in the log.
    for (unsigned i = 0; i < unsigned(kPoolSlots); ++i) {
        if (!slots[i].valid) continue;
        unsigned copies = 0;
        bool seenBefore = false;
        for (unsigned j = 0; j < unsigned(kPoolSlots); ++j) {
            if (!slots[j].valid || slots[j].value != slots[i].value) continue;
            ++copies;
            seenBefore = seenBefore || j < i;
        }
        if (copies > 1) {
            if (!seenBefore)
                addr_form::LogLine("config_addr.txt: %s %s stands in %u slots: taken as used, never handed out\r\n",
                                   text::AsciiOnly(name).c_str(), text::AsciiOnly(Formed(pool, slots[i].value)).c_str(), copies);
            continue;
        }
        if (!slots[i].written) SetLow(pool, reuse[i], slots[i].value);
    }
    if (!any) {
        Copy(currentLow, pool.startLow);
        return 0;
    }
    // New values continue above the largest value of the file, or at the start when that is larger. When
    // the largest value has no successor the pool is used up: it stays current and is never handed out
    // (no end lies above it).
    uint32_t next = anyValue ? (largest < LargestLow(pool) ? largest + 1 : largest) : 0;
    uint32_t start;
    if (!anyValue || (ParseLow(pool, pool.startLow, &start) && start > next)) Copy(currentLow, pool.startLow);
    else SetLow(pool, currentLow, next);
    return 1;
}

// ---- pool operations ----

int NextMacAddr(CBurnConfig& config, wchar_t* out, wchar_t* current) {
    Pool pool = MacPool(config);
    pool.currentLow = current;
    return Next(pool, out);
}

int NextSerialAddr(CBurnConfig& config, wchar_t* out, wchar_t* current) {
    Pool pool = SerialPool(config);
    pool.currentLow = current;
    return Next(pool, out);
}

int TakeMacAddr(CBurnConfig& config, wchar_t* out, unsigned channel) { return Take(config, MacPool(config), out, channel); }

int TakeSerialAddr(CBurnConfig& config, wchar_t* out, unsigned channel) {
    return Take(config, SerialPool(config), out, channel);
}

void ReturnAddrs(CBurnConfig& config, const wchar_t* serial, const wchar_t* mac, unsigned slot) {
    if (slot >= unsigned(CBurnConfig::kPoolSlots)) return;
    PoolLock lock(config.m_hPoolMutex);
    if (lock.owned()) ReturnLocked(config, serial, mac, slot);
}

void ReleaseChannelAddrs(CBurnConfig& config, const wchar_t* serial, const wchar_t* mac, unsigned channel,
                         uint32_t serialFromDevice, uint32_t macFromDevice) {
    const bool inRange = channel >= 1 && channel <= unsigned(CBurnConfig::kPoolSlots);
    const bool serialSteps = StepsApply(config, config.serialAddrFlag);
    const bool macSteps = StepsApply(config, config.macAddrFlag);
    if (inRange && (serialSteps || macSteps)) {
        // A value that is the device's own (read from it, or written to it by this burn) never goes back.
        const wchar_t* serialBack = serialSteps && serialFromDevice == 0 && serial != nullptr ? serial : L"";
        const wchar_t* macBack = macSteps && macFromDevice == 0 && mac != nullptr ? mac : L"";
        // The slots are recorded in the same hold of the mutex as the give-back: a channel that takes a
        // given-back value next swaps the slots, and a later write here would overwrite that swap.
        PoolLock lock(config.m_hPoolMutex);
        if (lock.owned()) {
            ReturnLocked(config, serialBack, macBack, channel - 1);
            const std::wstring file = addr_pool::FilePath();
            if (serialBack[0] != 0)
                CBurnConfig::WriteAddrSlot(file.c_str(), addr_pool::kSerialName, L"N", serialBack, channel - 1);
            if (macBack[0] != 0) CBurnConfig::WriteAddrSlot(file.c_str(), addr_pool::kMacName, L"N", macBack, channel - 1);
        }
    }
    if (AddrBurnHooks* hooks = g_hooks.load()) hooks->EndFailedChannel(channel);
}

// ---- steps ----

int Burn_GetMACInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                    uint32_t* fromDevice, uint32_t* forced) {
    return GetInfo(kMacStep, channel, mainWindow, logPath, low, full, fromDevice, forced);
}

int Burn_GetSERIALInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                       uint32_t* fromDevice, uint32_t* forced) {
    return GetInfo(kSerialStep, channel, mainWindow, logPath, low, full, fromDevice, forced);
}

int Burn_WriteMACInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                      uint32_t* fromDevice, uint32_t* forced) {
    return WriteInfo(kMacStep, channel, mainWindow, logPath, low, full, fromDevice, forced);
}

int Burn_WriteSERIALInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                         uint32_t* fromDevice, uint32_t* forced) {
    return WriteInfo(kSerialStep, channel, mainWindow, logPath, low, full, fromDevice, forced);
}

int ResetAddrPool(CBurnConfig& config, bool mac, const wchar_t* startLow) {
    const Pool pool = mac ? MacPool(config) : SerialPool(config);
    PoolLock lock(config.m_hPoolMutex);
    if (!lock.owned()) return 0;
    Copy(pool.startLow, startLow);
    Copy(pool.currentLow, startLow);
    for (int slot = 0; slot < CBurnConfig::kPoolSlots; ++slot) pool.reuse[slot][0] = 0;
    const std::wstring file = addr_pool::FilePath();
    if (file.empty()) return 0;
    bool written = true;
    for (unsigned slot = 0; slot < unsigned(CBurnConfig::kPoolSlots); ++slot) {
        wchar_t flag[addr_pool::kTextChars];
        ReadSlotFlag(file.c_str(), pool.name, flag, slot);
        if (flag[0] == 0) continue;
        written = WritePrivateProfileStringW(addr_pool::kSection, Key(pool.name, slot, L'F').c_str(), L"",
                                             file.c_str()) &&
                  written;
        written = WritePrivateProfileStringW(addr_pool::kSection, Key(pool.name, slot, L'A').c_str(), L"",
                                             file.c_str()) &&
                  written;
    }
    return written ? 1 : 0;
}
