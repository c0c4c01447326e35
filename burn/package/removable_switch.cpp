#include "removable_switch.h"

#include <windows.h>

#include <cstdint>

#include "usb_dunvex.h"

namespace {

class Win32Volumes : public VolumeOpener {
public:
    int Open(wchar_t driveLetter) override {
        wchar_t path[] = L"\\\\?\\X:";
        path[4] = driveLetter;
        HANDLE volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        return volume == INVALID_HANDLE_VALUE ? -1 : int(reinterpret_cast<intptr_t>(volume));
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
    m_hVolume = -1;
}
