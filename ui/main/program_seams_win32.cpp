// The shipped program's seams: the system's drives and volumes, and the package among its resources.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
#include <winioctl.h>

#include <cwchar>
#include <vector>

#include "program_seams.h"
#include "removable_switch.h"
#include "update_package.h"

namespace {

// The disk device-interface class.
const GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The device number of a drive's disk (its physical drive), -1 when unknown.
long DiskNumber(char letter) {
    // Index 4 is the place of the X in \\.\X:, so 'E' gives \\.\E:. With no trailing backslash the
    // path names the volume itself, not its root folder.
    wchar_t path[] = L"\\\\.\\X:";
    path[4] = wchar_t(letter);
    // Access 0 is enough for the device-number query, and it needs no right to read the volume's
    // contents.
    HANDLE volume = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return -1;
    STORAGE_DEVICE_NUMBER number = {};
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                    &got, nullptr);
    CloseHandle(volume);
    return ok ? long(number.DeviceNumber) : -1;
}

// "USB\VID_1234&PID_5678\..." of the USB device above a disk's device node.
bool IdsOfUsbAncestor(DEVINST node, uint16_t* vid, uint16_t* pid) {
    // Starts at the disk's own node and climbs one parent at a time. At most 8 nodes are looked
    // at, so the walk ends even where no USB device lies above.
    for (int depth = 0; depth < 8; ++depth) {
        wchar_t id[MAX_DEVICE_ID_LEN] = {};
        if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return false;
        unsigned v = 0, p = 0;
        // The compared prefix includes the backslash, so a USBSTOR\... node fails here and its
        // parent is tried next. For USB\VID_1234&PID_5678\... both hex fields must be read, giving
        // 0x1234 and 0x5678; until then the outputs stay untouched.
        if (_wcsnicmp(id, L"USB\\", 4) == 0 && swscanf(id + 4, L"VID_%4x&PID_%4x", &v, &p) == 2) {
            *vid = uint16_t(v);
            *pid = uint16_t(p);
            return true;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return false;
        node = parent;
    }
    return false;
}

class Win32Seams : public ProgramSeams {
public:
    unsigned ListRemovableDrives(char* letters, unsigned size) override {
        const DWORD drives = GetLogicalDrives();
        unsigned count = 0;
        for (int i = 0; i < 26 && count < size; ++i) {
            // Bit 0 stands for A:, so i < 2 leaves out A: and B:. A mask of 0x1C has bits 2, 3 and
            // 4 set, and C:, D: and E: are then asked for their type.
            if (!(drives & (1u << i)) || i < 2) continue;
            wchar_t root[] = L"X:\\";
            root[0] = wchar_t(L'A' + i);
            if (GetDriveTypeW(root) == DRIVE_REMOVABLE) letters[count++] = char('A' + i);
        }
        return count;
    }

    // Letter and USB device are joined through the disk's device number: the letter gives a
    // number, the present disk with the same number gives a device node, and IdsOfUsbAncestor
    // reads the ids above it. Two letters on one disk therefore give the same ids.
    bool DriveUsbIds(char letter, uint16_t* vid, uint16_t* pid) override {
        const long number = DiskNumber(letter);
        if (number < 0) return false;
        HDEVINFO set = SetupDiGetClassDevsW(&kDiskInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return false;
        bool found = false;
        SP_DEVICE_INTERFACE_DATA iface = {};
        iface.cbSize = sizeof iface;
        for (DWORD k = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterface, k, &iface); ++k) {
            DWORD need = 0;
            // Called without a buffer only to learn the size, so its failure is expected and need
            // is what counts.
            SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
            if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
            std::vector<uint8_t> buffer(need);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            // cbSize is the size of the fixed structure, not of the longer buffer; the second call
            // fails with any other value.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA node = {};
            node.cbSize = sizeof node;
            if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, &node)) continue;
            HANDLE disk = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (disk == INVALID_HANDLE_VALUE) continue;
            STORAGE_DEVICE_NUMBER diskNumber = {};
            DWORD got = 0;
            const BOOL ok = DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &diskNumber,
                                            sizeof diskNumber, &got, nullptr);
            CloseHandle(disk);
            if (ok && long(diskNumber.DeviceNumber) == number) found = IdsOfUsbAncestor(node.DevInst, vid, pid);
        }
        // Failures inside the loop use continue rather than return, so the list is released here
        // on every path that opened it.
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

    VolumeOpener& Volumes() override { return SystemVolumes(); }

    int ImportBuiltInPackage(CBurnConfig& config, const wchar_t* configFile) override {
        CUpdate update;
        return update.ImportPackage(config, configFile, nullptr);
    }
};

}  // namespace

ProgramSeams& Seams() {
    static Win32Seams seams;
    return seams;
}
