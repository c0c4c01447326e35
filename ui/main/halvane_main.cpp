#include <windows.h>

#include "dunvex.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    unsigned int major = 0, minor = 0, build = 0, usbMajor = 0, usbMinor = 0;
    TV_GetVersion(&major, &minor, &build);
    TV_GetUSBLibVersion(&usbMajor, &usbMinor);
    return 0;
}
