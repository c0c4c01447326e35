// CUpdateBase: tells a device that shows as a removable disk in its normal firmware to restart into its
// burn mode. It opens the drive's volume, sends the vendor switch command through USBDunvex's
// TV_SendExSCSICommand and closes the volume; the device then leaves and comes back as a burn device.
#pragma once

#include <cstdint>

// Opens and closes volumes as the switch needs them ("\\?\X:", reading and writing, shared, existing
// only). The program uses SystemVolumes(); tests hand in volumes of an emulated world.
class VolumeOpener {
public:
    virtual ~VolumeOpener() = default;
    // The handle as a plain integer, -1 when the volume cannot be opened.
    virtual int Open(wchar_t driveLetter) = 0;
    virtual void Close(int handle) = 0;
};
VolumeOpener& SystemVolumes();

class CUpdateBase {
public:
    static constexpr unsigned char kSwitchOpcode = 0xCC;
    static constexpr unsigned kSwitchPayloadBytes = 5;
    // The handshake the device family's firmware checks before it switches.
    static constexpr unsigned char kSwitchPayload[kSwitchPayloadBytes] = {0x48, 0x4C, 0x56, 0x4E, 0x45};

    explicit CUpdateBase(VolumeOpener& volumes = SystemVolumes());
    // Closes a volume still open.
    virtual ~CUpdateBase();
    CUpdateBase(const CUpdateBase&) = delete;
    CUpdateBase& operator=(const CUpdateBase&) = delete;

    // 1 when the drive's volume is open (a volume already open is closed first), else 0.
    int OpenVolume(wchar_t driveLetter);
    // The result of TV_SendExSCSICommand (handle, 0xCC, payload, 5): 1 on success; 0 without a call when
    // no volume is open. The answer is not read.
    unsigned SendSwitchCommand();
    // Closes the volume when one is open; the handle is -1 afterwards.
    void CloseVolume();

    int volumeHandle() const { return m_hVolume; }

private:
    VolumeOpener& m_volumes;
    int m_hVolume;  // -1: none open
};
