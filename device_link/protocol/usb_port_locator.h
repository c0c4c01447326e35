// The USB port locator: which port of which host controller a removable disk sits on, how many devices of
// the product are plugged in, whether a drive belongs to another product, and the per-letter attach
// flags. It walks the USB tree through usbtopo::Backend(); everything here is the same code for every
// back end.
//
// Port location: "\\.\HCD<n>" followed by "\Port<p>" for every port from the root hub down to the device,
// e.g. \\.\HCD0\Port3\Port2. Two arrivals are on the same port exactly when their locations are equal.
//
// Runs on the caller's thread; calls are serialised by the locator's own lock (a leaf: nothing else is
// locked while it is held, except the log).
#pragma once

#include <string>

#include "usb_topology.h"

namespace dunvex {

// Locates the USB port of drive "X:" (the path's first character). Returns the device's own port number
// (> 0) and fills location; <= 0 on failure (logged).
int LocateUsbPort(const wchar_t* drive_path, std::wstring& location);

// Locates the USB port of a vendor bulk device by its device-interface path ("\\?\usb#vid_...#<instance>#
// {class}", which names the device's instance id): its own port number (> 0) and its location; <= 0
// when the path names no device on a port. Needs no disk query, no registry value and no pause.
int LocateInterfacePort(const wchar_t* interface_path, std::wstring& location);

// Attach flag of a drive letter (A-Z; other characters are ignored).
void ClearDriveAttachFlag(wchar_t letter);
void ClearDriveAttachFlags();

// The same, over an explicit topology (the exports use usbtopo::Backend()).
int LocateUsbPort(usbtopo::Topology& topology, const wchar_t* drive_path, std::wstring& location);
int LocateInterfacePort(usbtopo::Topology& topology, const wchar_t* interface_path, std::wstring& location);
// The device instance id an interface path names ("USB\VID_..\<instance>" in the path's case); empty
// when the path is not of that form.
std::wstring InstanceIdOfInterfacePath(const std::wstring& interface_path);
unsigned CountProductDevices(usbtopo::Topology& topology, unsigned pid, unsigned vid);
unsigned IsOtherProduct(usbtopo::Topology& topology, const wchar_t* drive_path, unsigned pid, unsigned vid);

// Product ids that count as the product whatever product id is asked for.
constexpr unsigned kAlwaysCountedPids[] = {0x038D, 0x038E};

}  // namespace dunvex
