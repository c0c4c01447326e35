// The exports of USBDunvex.dll: thin calls into the transport; no exception leaves them.
#include "usb_dunvex.h"

#include "usb_transport.h"

using usbdunvex::Transport;

USBDUNVEX_API int TV_OpenUSB(wchar_t* path, E_USB_TYPE usb_type) {
    // Transport() is called inside the try, so an exception while the shared object is first built
    // is caught as well. The path stays writable because opening a bulk device lowercases it in
    // place.
    try {
        return Transport().Open(path, int(usb_type));
    } catch (...) {
        // The same value as "no device", so callers need only one test for failure.
        return -1;
    }
}

USBDUNVEX_API unsigned int TV_CloseUSB(int handle) {
    try {
        return Transport().Close(handle);
    } catch (...) {
        // An exception looks the same to the caller as an ordinary failure, here and in the
        // exports below that return 0.
        return 0;
    }
}

USBDUNVEX_API unsigned int TV_CommitDunvex(int handle, T_USB_DUNVEX* record) {
    try {
        return Transport().Commit(handle, record);
    } catch (...) {
        return 0;
    }
}

USBDUNVEX_API unsigned int TV_SendExSCSICommand(int disk_handle, unsigned char opcode, const unsigned char* payload,
                                                unsigned int count) {
    try {
        return Transport().SendExScsiCommand(disk_handle, opcode, payload, count);
    } catch (...) {
        return 0;
    }
}

USBDUNVEX_API unsigned int TV_RegisterDevice(HWND window, E_USB_TYPE usb_type) {
    try {
        return Transport().RegisterDevice(window, int(usb_type));
    } catch (...) {
        return 0;
    }
}

USBDUNVEX_API unsigned int TV_WriteData(int handle, const unsigned char* data, unsigned int length) {
    try {
        return Transport().WriteData(handle, data, length);
    } catch (...) {
        return 0;
    }
}

USBDUNVEX_API unsigned int TV_ReadData(int handle, unsigned char* buffer, unsigned int length) {
    try {
        return Transport().ReadData(handle, buffer, length);
    } catch (...) {
        return 0;
    }
}

USBDUNVEX_API void TV_GetUSBLibVersion(unsigned int* major, unsigned int* minor) {
    // Both pointers are needed: if either is null, neither number is written.
    if (major == nullptr || minor == nullptr) return;
    *major = 1;
    *minor = 11;
}
