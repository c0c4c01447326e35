/*
 * Sends the switch command to a drive through a volume handle that CUpdateBase holds between
 * calls, with -1 meaning none. OpenVolume must succeed before SendSwitchCommand does anything, and
 * CloseVolume or the destructor gives the handle back to the opener that made it.
 */
#include "removable_switch.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "data_folder.h"
#include "log_file.h"
#include "usb_dunvex.h"

namespace {

class Win32Volumes : public VolumeOpener {
public:
    // Opening a volume for writing needs an administrator token (the program's manifest asks for one);
    // a volume that does not open is named in the main log with the system's reason.
    int Open(wchar_t driveLetter) override {
        wchar_t path[] = L"\\\\?\\X:";
        // Index 4 is the X in \\?\X:. Without a trailing backslash the path names the volume
        // itself, not its root folder.
        path[4] = driveLetter;
        HANDLE volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        // Windows handles carry 32 significant bits, so the int keeps them and Close widens it
        // back with its sign.
        if (volume != INVALID_HANDLE_VALUE) return int(reinterpret_cast<intptr_t>(volume));
        // Read first, since the path and log calls below may overwrite it.
        const DWORD error = GetLastError();
        const std::wstring logPath = CDataFolder::ResolveDataPath(L"log\\frm_log.txt");
        if (logPath.empty()) return -1;
        CLogFile log;
        log.Open(logPath.c_str());
        log.Print(0, "OpenVolume %c: CreateFile failed, GetLastError: %lu\r\n", char(driveLetter),
                  static_cast<unsigned long>(error));
        return -1;
    }
    void Close(int handle) override { CloseHandle(reinterpret_cast<HANDLE>(intptr_t(handle))); }
};

}  // namespace

VolumeOpener& SystemVolumes() {
    static Win32Volumes volumes;
    return volumes;
}

CUpdateBase::CUpdateBase(VolumeOpener& volumes) : m_volumes(volumes), m_hVolume(-1) {}

CUpdateBase::~CUpdateBase() { CloseVolume(); }

int CUpdateBase::OpenVolume(wchar_t driveLetter) {
    CloseVolume();
    m_hVolume = m_volumes.Open(driveLetter);
    return m_hVolume != -1 ? 1 : 0;
}

unsigned CUpdateBase::SendSwitchCommand() {
    if (m_hVolume == -1) return 0;
    return TV_SendExSCSICommand(m_hVolume, kSwitchOpcode, kSwitchPayload, kSwitchPayloadBytes) == 1 ? 1 : 0;
}

void CUpdateBase::CloseVolume() {
    if (m_hVolume == -1) return;
    m_volumes.Close(m_hVolume);
    // Makes a second close, such as the destructor's, do nothing.
    m_hVolume = -1;
}
