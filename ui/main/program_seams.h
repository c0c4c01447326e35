// Where the main window meets the machine's removable drives and the program's built-in job. The
// shipped program links the Win32 implementation (program_seams_win32.cpp); the emulated variant in
// bin-emu links the emulator's (program_seams_emulated.cpp), so that an emulated device shows the same
// drive letter here as it does to dunvex and USBDunvex. Device-change notices need no seam: the
// system (or the emulated world) sends WM_DEVICECHANGE to the main window, which registers for the
// bulk device classes through USBDunvex's TV_RegisterDevice.
#pragma once

#include <cstdint>

class CBurnConfig;
class VolumeOpener;

class ProgramSeams {
public:
    virtual ~ProgramSeams() = default;
    // Letters of the removable drives from C: on, ascending; at most `size`. The count.
    virtual unsigned ListRemovableDrives(char* letters, unsigned size) = 0;
    // The USB vendor and product id of the device behind a drive; false when it is not a USB device.
    virtual bool DriveUsbIds(char letter, uint16_t* vid, uint16_t* pid) = 0;
    // Opens and closes the volumes that the removable-disk switch talks to.
    virtual VolumeOpener& Volumes() = 0;
    // Imports the program's built-in update package into the configuration and the data folder, then
    // writes the configuration into configFile. 1 or 0.
    virtual int ImportBuiltInPackage(CBurnConfig& config, const wchar_t* configFile) = 0;
};

ProgramSeams& Seams();
