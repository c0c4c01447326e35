// The SPI NOR flash burn and the read-back modes (bins and boot area; the whole SPI flash).
#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "address_pools.h"
#include "burn_config.h"
#include "burn_steps.h"
#include "dunvex.h"
#include "step_support.h"
#include "text_convert.h"

using namespace burn_step;

namespace {

constexpr unsigned kUploadBootFlag = 0x8000;
// Flash IDs are compared by their low 24 bits only: a device answer of 0xFF123456 and a row with
// 0x00123456 both reduce to 0x123456 and match.
constexpr uint32_t kSpiIdMask = 0xFFFFFF;

// Reads a fixed-size field that may be filled to its end without a terminator: the scan stops at
// `room`, so a full field gives all its characters and an empty one gives an empty string.
std::wstring FieldText(const wchar_t* field, size_t room) {
    size_t n = 0;
    while (n < room && field[n] != 0) ++n;
    return std::wstring(field, n);
}

// A read-back target under the chosen folder: the texts are appended as they stand.
std::wstring UploadPath(const wchar_t* folder, const std::wstring& tail) {
    // For the folder D:\out and the tail //PROG.bin, DataPath receives
    // D:\out//UploadBin//PROG.bin; an empty tail names the UploadBin folder itself.
    return DataPath((std::wstring(folder) + L"//UploadBin" + tail).c_str());
}

// Refuses an empty path and one that would leave no room for the terminator: with a room of 260,
// 259 characters fit and 260 do not. A refused path leaves the field untouched; an accepted one is
// followed by zeros to the field's end.
bool CopyPath(wchar_t* field, size_t room, const std::wstring& path) {
    if (path.empty() || path.size() >= room) return false;
    std::wmemset(field, 0, room);
    std::wmemcpy(field, path.data(), path.size());
    return true;
}

int DownloadSpiBoot(unsigned channel) {
    const CBurnConfig& config = g_burnConfig;
    const uint32_t chip = WorkChip(channel);
    // The boot file depends on the channel's working chip: XB_FIR_B takes pathNandbootNew, every
    // other chip pathNandboot. The string is a local non-const copy because TV_DownloadBoot is
    // handed its writable buffer.
    std::wstring boot = DataPath(chip == XB_FIR_B ? config.pathNandbootNew : config.pathNandboot);
    return TV_DownloadBoot(channel, boot.data(), chip) == 1 ? 1 : 0;
}

}  // namespace

int GetChannelAddrs(unsigned channel, HWND mainWindow, const wchar_t* logPath, ChannelAddrs& a) {
    // Set before the first request, so it stays true even when one of the two calls below fails.
    a.taken = true;
    if (Burn_GetMACInfo(channel, mainWindow, logPath, a.macLow, a.macFull, &a.macFromDevice, &a.macForced) != 1) {
        LogLine(logPath, "Burn_GetMACInfo fail!\r\n");
        return 0;
    }
    if (Burn_GetSERIALInfo(channel, mainWindow, logPath, a.serialLow, a.serialFull, &a.serialFromDevice,
                           &a.serialForced) != 1) {
        LogLine(logPath, "Burn_GetSERIALInfo fail!\r\n");
        return 0;
    }
    return 1;
}

// Writes the values that GetChannelAddrs put into the same `a`, so that call has to come first.
// The serial number is not attempted once the MAC has failed. Failures are only logged here; no
// event is posted.
int WriteChannelAddrs(unsigned channel, HWND mainWindow, const wchar_t* logPath, ChannelAddrs& a) {
    if (Burn_WriteMACInfo(channel, mainWindow, logPath, a.macLow, a.macFull, &a.macFromDevice, &a.macForced) != 1) {
        LogLine(logPath, "Burn_WriteMACInfo fail!\r\n");
        return 0;
    }
    if (Burn_WriteSERIALInfo(channel, mainWindow, logPath, a.serialLow, a.serialFull, &a.serialFromDevice,
                             &a.serialForced) != 1) {
        LogLine(logPath, "Burn_WriteSERIALInfo fail!\r\n");
        return 0;
    }
    return 1;
}

// `folder` must have room for MAX_PATH characters, as SHGetPathFromIDListW expects. Returns 1 only
// with a non-empty path; a cancelled dialog gives 0. An installed chooser replaces the dialog
// entirely.
int ChooseUploadFolder(wchar_t* folder) {
    folder[0] = 0;
    if (const auto& chooser = BurnRun().FolderChooser()) return chooser(folder) && folder[0] != 0 ? 1 : 0;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW info = {};
    info.hwndOwner = BurnRun().MainWindow();
    info.pidlRoot = nullptr;
    info.lpszTitle = L"\u9009\u62e9\u4e00\u4e2a\u6587\u4ef6\u5939\uff0c\u7136\u540e\u70b9\u51fb'\u786e\u5b9a'";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    int chosen = 0;
    if (LPITEMIDLIST list = SHBrowseForFolderW(&info)) {
        chosen = SHGetPathFromIDListW(list, folder) && folder[0] != 0 ? 1 : 0;
        // The shell allocates the item list and the caller has to free it, whether or not it
        // converted to a path.
        CoTaskMemFree(list);
    }
    // Balances only a successful CoInitializeEx, including S_FALSE for a thread that was already
    // initialized. If the thread runs in another apartment mode the call failed, and
    // uninitializing would drop a reference that is not ours.
    if (SUCCEEDED(com)) CoUninitialize();
    return chosen;
}

int UploadBinAndBoot(unsigned channel, HWND mainWindow, const wchar_t* folder) {
    Post(mainWindow, channel, BURN_START_DOWNLOAD_FILE);
    // The result is ignored because the folder may exist from an earlier read-back; the files in
    // it are then addressed the same way.
    CreateDirectoryW(UploadPath(folder, L"").c_str(), nullptr);
    for (const T_DOWNLOAD_NAND_ROW& row : BurnRun().Lists().nand) {
        const std::wstring name = FieldText(row.file_name, 260);
        T_UPLOAD_BIN request = {};
        const std::string narrow = text::WideToNarrow(name);
        // The request starts zeroed, so a short name is padded with zeros, while a longer one is
        // cut to kUploadBinNameSize bytes. The PC file below still gets the whole name.
        std::memcpy(request.bin_name, narrow.data(), narrow.size() < kUploadBinNameSize ? narrow.size() : kUploadBinNameSize);
        if (!CopyPath(request.pc_path, kUploadPathChars, UploadPath(folder, L"//" + name + L".bin")) ||
            TV_UploadBin(channel, &request) != 1) {
            Post(mainWindow, channel, BURN_DOWNLOAD_FILE_FAIL);
            return 0;
        }
    }
    // The boot area is read only after every bin has arrived; the first failure ends the read-back
    // and leaves the files already fetched in place.
    std::wstring boot = UploadPath(folder, L"//BOOT.bin");
    if (boot.empty() || TV_UploadBoot(channel, boot.data(), kUploadBootFlag) != 1) {
        Post(mainWindow, channel, BURN_DOWNLOAD_FILE_FAIL);
        return 0;
    }
    return 1;
}

int Burn_DebugMode(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    {
        // The inner block closes the log before the folder dialog opens, so the file is not held
        // while the user decides.
        StepLog log(logPath);
        log.Plain("upload bin\n");
    }
    wchar_t folder[MAX_PATH] = {};
    // Cancelling returns 0 without posting an event from here.
    if (ChooseUploadFolder(folder) != 1) return 0;
    return UploadBinAndBoot(channel, mainWindow, folder);
}

// Reads the flash as one image into UploadBin//spiflash.bin. `flashSize` is passed on unchanged;
// Burn_SpiFlashUpload supplies the total_size of the matched chip row.
int UploadSpiAllData(unsigned channel, HWND mainWindow, const wchar_t* folder, uint32_t flashSize) {
    Post(mainWindow, channel, BURN_START_DOWNLOAD_FILE);
    CreateDirectoryW(UploadPath(folder, L"").c_str(), nullptr);
    std::wstring path = UploadPath(folder, std::wstring(L"//") + L"spiflash" + L".bin");
    if (path.empty() || TV_Upload_SpiAlldata(channel, path.data(), flashSize) != 1) {
        Post(mainWindow, channel, BURN_DOWNLOAD_FILE_FAIL);
        return 0;
    }
    return 1;
}

int Burn_SpiDebugMode(unsigned channel, HWND mainWindow, const wchar_t* logPath, uint32_t flashSize) {
    {
        StepLog log(logPath);
        log.Plain("upload bin\n");
    }
    wchar_t folder[MAX_PATH] = {};
    if (ChooseUploadFolder(folder) != 1) return 0;
    return UploadSpiAllData(channel, mainWindow, folder, flashSize);
}

// Does nothing and reports success unless spiUploadMode is set. burn_spiflash calls it after
// closing the channel, so the chip parameters are sent again, from a copy because `row` is const.
int Burn_SpiFlashUpload(unsigned channel, HWND mainWindow, const wchar_t* logPath, const T_SFLASH_PHY_INFO& row) {
    if (!BurnRun().spiUploadMode.load()) return 1;
    Post(mainWindow, channel, UPLOAD_SPIFLASH_START);
    T_SFLASH_PHY_INFO param = row;
    if (TV_SetSPIParam(channel, &param) == 0) {
        Post(mainWindow, channel, SET_CHIP_PARAM_FAIL);
        return 0;
    }
    int result = 1;
    // A cancelled folder choice also returns 0 and is therefore reported as a failed upload. The
    // result is kept rather than returned at once, so that the channel is still closed below.
    if (Burn_SpiDebugMode(channel, mainWindow, logPath, row.total_size) != 1) {
        Post(mainWindow, channel, SPIFLASH_UPLAOD_FAIL);
        result = 0;
    }
    if (TV_Close(channel) != 1) {
        Post(mainWindow, channel, CLOSE_FAIL);
        return 0;
    }
    return result;
}

// Identifies the chip, takes the addresses, then writes bins, addresses, partitions with their
// content where configured, and boot last. Each failing step posts its code and returns 0 at once,
// so later steps can rely on the earlier ones.
int burn_spiflash(unsigned channel, HWND mainWindow, T_MODE_CONTROL mode, const wchar_t* logPath, ChannelAddrs& addrs) {
    BurnCoordinator& run = BurnRun();
    const CBurnConfig& config = g_burnConfig;
    Post(mainWindow, channel, GET_CHIP_ID_START);
    unsigned int id = 0, chips = 0;
    if (TV_GetFlashID(channel, 0xFE, 0xFE, &id, &chips) != 1) {
        LogLine(logPath, "->GetFlashID fail!\r\n");
        Post(mainWindow, channel, GET_CHIP_ID_FAIL);
        return 0;
    }
    const T_SFLASH_PHY_INFO* found = nullptr;
    for (const T_SFLASH_PHY_INFO& row : config.spiNorChips) {
        // The first matching row wins, so the order of spiNorChips decides between rows with equal
        // low 24 bits.
        if ((row.chip_id & kSpiIdMask) == (id & kSpiIdMask)) {
            found = &row;
            break;
        }
    }
    T_SFLASH_PHY_INFO chip = {};
    if (found != nullptr) chip = *found;
    // An unknown chip skips TV_SetSPIParam through the short circuit and shares its failure path;
    // the logged id tells which row is lacking.
    if (found == nullptr || TV_SetSPIParam(channel, &chip) == 0) {
        LogLine(logPath, "->set spi param fail! id = 0x%x\r\n", id);
        Post(mainWindow, channel, SET_CHIP_PARAM_FAIL);
        return 0;
    }
    // Bin read-back needs only the identified chip and its parameters: success is returned before
    // addresses are taken or anything is written, and the channel is not closed here.
    if (run.binUploadMode.load()) return 1;

    if (GetChannelAddrs(channel, mainWindow, logPath, addrs) != 1) return 0;

    Post(mainWindow, channel, DOWNLOAD_BIN_START);
    for (const T_DOWNLOAD_NAND_ROW& row : run.Lists().nand) {
        T_DOWNLOAD_BIN request;
        MakeDownloadBin(row, &request);
        // The reserved size has to be set before the download of the bin it belongs to. A bin_len
        // of 0 sends no reservation.
        if (row.bin_len != 0.0f) {
            uint32_t reserved = 0;
            if (!BinReservedSize(row.bin_len, config.platformKind, &reserved) ||
                TV_Set_BinResvSize(channel, reserved) != 1) {
                LogLine(logPath, "->fail!\r\n");
                Post(mainWindow, channel, SET_RESV_AREA_FAIL);
                return 0;
            }
        }
        if (TV_DownloadBin(channel, &request) != 1) {
            LogLine(logPath, "->fail!\r\n");
            Post(mainWindow, channel, DOWNLOAD_BIN_FAIL);
            return 0;
        }
    }
    if (WriteChannelAddrs(channel, mainWindow, logPath, addrs) != 1) return 0;

    // Only Linux with configured partitions gets partitions, images and files; every other case
    // goes straight to the boot.
    if (IsLinux() && !config.partitions.empty()) {
        if (Burn_CreatePartion_SpiFlash(channel, mainWindow, logPath) != 1) return 0;
        Post(mainWindow, channel, DOWNLOAD_IMG_START);
        for (const T_DOWNLOAD_UDISK_ROW& row : config.downloadToMtd) {
            T_DOWNLOAD_IMG request = {};
            request.bCompare = row.bCompare;
            // The drive is passed as the character code of the path's first letter: "C:" gives
            // 0x43.
            request.driver_name = uint8_t(row.udisk_path[0]);
            if (!CopyPath(request.pc_path, 260, DataPath(FieldText(row.pc_path, 260).c_str())) ||
                TV_DownloadImg(channel, &request) != 1) {
                LogLine(logPath, "->fail!\r\n");
                Post(mainWindow, channel, DOWNLOAD_IMG_FAIL);
                return 0;
            }
        }
        if (Burn_DownloadFile(channel, mainWindow, logPath) != 1) {
            Post(mainWindow, channel, BURN_DOWNLOAD_FILE_FAIL);
            return 0;
        }
        Post(mainWindow, channel, DOWNLOAD_BOOT_START);
        // In this branch burn_mode 2 or an empty downloadToNand leaves the boot unwritten,
        // although the start event has been posted; the other branch writes it unconditionally.
        if (mode.burn_mode != 2 && !config.downloadToNand.empty() && DownloadSpiBoot(channel) != 1) {
            LogLine(logPath, "->fail!\r\n");
            Post(mainWindow, channel, DOWNLOAD_BOOT_FAIL);
            return 0;
        }
    } else {
        Post(mainWindow, channel, DOWNLOAD_BOOT_START);
        if (DownloadSpiBoot(channel) != 1) {
            LogLine(logPath, "->fail!\r\n");
            Post(mainWindow, channel, DOWNLOAD_BOOT_FAIL);
            return 0;
        }
    }
    if (TV_Close(channel) != 1) {
        LogLine(logPath, "TV_Close fail!\r\n");
        Post(mainWindow, channel, CLOSE_FAIL);
        return 0;
    }
    return Burn_SpiFlashUpload(channel, mainWindow, logPath, chip);
}
