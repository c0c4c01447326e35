// The main window's part in the emulated world: a device notice handed to dunvex as the window hands a
// device change to it (an arrival to TV_AttachUSB, a removal to TV_DetachUSB).
//
// Inline, so each program's call goes to the dunvex it links: the emulated dunvex.dll, or dunvex's
// objects linked in.
#pragma once

#include <string>
#include <vector>

#include "dunvex.h"
#include "world.h"

namespace test_emu {

// What TV_AttachUSB or TV_DetachUSB returned (for an arrival: the channel bound, 0 for none).
inline unsigned DeliverNotice(const emu::Notice& notice) {
    const std::wstring path = notice.disk ? std::wstring{notice.drive_letter, L':'} : notice.interface_path;
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(0);
    const E_USB_TYPE type = E_USB_TYPE(notice.disk ? USB_TYPE_DISK : notice.usb_type);
    return notice.kind == emu::NoticeKind::Removal ? TV_DetachUSB(buffer.data(), type)
                                                   : TV_AttachUSB(buffer.data(), type);
}

}  // namespace test_emu
