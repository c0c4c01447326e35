#include "usb_dunvex.h"

USBDUNVEX_API void TV_GetUSBLibVersion(unsigned int* major, unsigned int* minor) {
    if (major == nullptr || minor == nullptr) return;
    *major = 1;
    *minor = 11;
}
