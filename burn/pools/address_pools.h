// The MAC and serial address pools: two ranges of values between a configured start and end, handed to
// the burn channels in ascending order, given back by failed burns and handed out again first. The
// pools' state lives in CBurnConfig (current values, reuse lists, shown lists) and, per slot, in
// config_addr.txt of the data folder, which CBurnConfig::LoadAddrPools reads at start-up.
//
// Rule kept throughout: a value once written to a device is never handed out again, across failures,
// restarts and changes of the channel count. So LoadAddrPools scans every slot of the file and never
// empties one, a value recorded "Y" in any slot never enters the reuse lists, nor does a value that more
// than one slot names (a damaged or edited file: it may be on a device; named once in the main log); a
// slot write never drops such a value's last "used" record (the other slots naming it are flagged "Y"
// first), and a value that a burn wrote to its device counts as the device's own from then on. Values are
// compared as numbers (addr_form.h); a slot value not in its pool's form is ignored (and logged), and a
// pool whose start or end is not in its form hands out nothing.
//
// Locking: CBurnConfig::m_hPoolMutex (waits of kPoolWaitMs) guards the current values and the reuse
// lists, and every config_addr.txt write: the swap of a take, the "N" records of a give-back (in the same
// hold as the give-back itself) and the "Y" record of a written value. It is a leaf lock: nothing else is
// taken while it is held.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "burn_config.h"

// Burn event codes the address steps post (the burn-event list's numbers).
enum : unsigned {
    BURN_EVENT_WRITE_MAC_START = 83, BURN_EVENT_WRITE_MAC_FAIL = 84,
    BURN_EVENT_WRITE_SERIAL_START = 85, BURN_EVENT_WRITE_SERIAL_FAIL = 86,
    BURN_EVENT_MAC_READ = 98, BURN_EVENT_MAC_READ_ERROR = 99,
    BURN_EVENT_SERIAL_READ = 100, BURN_EVENT_SERIAL_READ_ERROR = 101,
    BURN_EVENT_MAC_POOL = 102, BURN_EVENT_MAC_POOL_FAIL = 103, BURN_EVENT_SHOW_MAC = 104,
    BURN_EVENT_SERIAL_POOL = 105, BURN_EVENT_SERIAL_POOL_FAIL = 106, BURN_EVENT_SHOW_SERIAL = 107,
};

// What the address steps need from the burn's surroundings. The burn-events module installs the
// program's implementation; until one is installed, events go nowhere and the channel's end does nothing
// more. Both are called on channel worker threads and must not throw.
class AddrBurnHooks {
public:
    virtual ~AddrBurnHooks() = default;
    // Posts a burn event of the channel to the main window.
    virtual void PostBurnEvent(HWND mainWindow, unsigned channel, unsigned code) = 0;
    // The rest of a failed burn's clean-up: the channel's remote NAND buffers, its image-download flag
    // and the burn-running flag.
    virtual void EndFailedChannel(unsigned channel) = 0;
};
// Installs the hooks (null: none). Call before any burn starts.
void SetAddrBurnHooks(AddrBurnHooks* hooks);

namespace addr_pool {

constexpr DWORD kPoolWaitMs = 5000;
constexpr const wchar_t* kFileName = L"config_addr.txt";
constexpr const wchar_t* kSection = L"config_addr";
constexpr const wchar_t* kMacName = L"mac_current_low";
constexpr const wchar_t* kSerialName = L"serial_current_low";
constexpr int kTextChars = 31;        // every pool text: 30 characters and a terminator
constexpr int kMacHighChars = 8;      // "01:02:03"
constexpr int kSerialHighChars = 10;  // "AABBCCXXDD"

// The device records "MACADDR" / "SERADDR": the full value's character count (32-bit little-endian),
// then the value as narrow text with its terminator, the rest 0.
constexpr unsigned kRecordBytes = 30;
constexpr unsigned kRecordTextOffset = 4;
constexpr unsigned kRecordMaxChars = kRecordBytes - kRecordTextOffset - 1;  // 25
static_assert(kRecordMaxChars == 25, "a record holds at most 25 characters");

// config_addr.txt in the data folder (empty when the data folder is unknown).
std::wstring FilePath();

// Builds the 30-byte device record of a full value; false when it does not fit.
bool BuildRecord(const wchar_t* full, unsigned char record[kRecordBytes]);

}  // namespace addr_pool

// ---- Pool operations (on the configuration's pool fields) ----
// 1 and the next new value in out (the current low part moves on), 0 when the pool is used up.
int NextMacAddr(CBurnConfig& config, wchar_t* out, wchar_t* current);
int NextSerialAddr(CBurnConfig& config, wchar_t* out, wchar_t* current);
// 1 and a value for the channel (1..32), 0 when none is left or the pool mutex was not obtained.
int TakeMacAddr(CBurnConfig& config, wchar_t* out, unsigned channel);
int TakeSerialAddr(CBurnConfig& config, wchar_t* out, unsigned channel);
// Puts values back into the reuse lists at `slot` (each only when that reuse slot is empty; an empty
// value is skipped). Nothing is put back when the pool mutex is not obtained.
void ReturnAddrs(CBurnConfig& config, const wchar_t* serial, const wchar_t* mac, unsigned slot);
// Everything a failed burn does with its values: each pool value that is not the device's own goes back
// into its reuse list and is recorded "N" in the channel's slot; then the burn's own clean-up (hooks).
void ReleaseChannelAddrs(CBurnConfig& config, const wchar_t* serial, const wchar_t* mac, unsigned channel,
                         uint32_t serialFromDevice, uint32_t macFromDevice);

// ---- Burn steps (on g_burnConfig): 1 success or nothing to do, 0 failure (logged and posted) ----
// low: the channel's low part (31 characters); full: its full value (31); fromDevice: the value is the
// device's own; forced: a pool value is written over the device's record.
int Burn_GetMACInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                    uint32_t* fromDevice, uint32_t* forced);
int Burn_GetSERIALInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                       uint32_t* fromDevice, uint32_t* forced);
// After a successful write the value is the device's own: *fromDevice becomes 1, so that a later failure
// of the same burn never gives it back to the pool.
int Burn_WriteMACInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                      uint32_t* fromDevice, uint32_t* forced);
int Burn_WriteSERIALInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath, wchar_t* low, wchar_t* full,
                         uint32_t* fromDevice, uint32_t* forced);

// The settings' reset of a pool ("current = start"), on the GUI thread while no burn runs: under the pool
// mutex the range's start low part and the pool's current low part take startLow, the pool's reuse list is
// emptied, and every slot of config_addr.txt whose flag is set is written with an empty flag and value.
// 1 done; 0 when the mutex was not obtained (nothing changed) or a write of config_addr.txt failed.
int ResetAddrPool(CBurnConfig& config, bool mac, const wchar_t* startLow);
