// Delivery of the world's notices to windows (internal to the world). The Windows build sends
// WM_DEVICECHANGE (window_notices_win32.cpp); elsewhere registrations are only recorded.
#pragma once

#include <memory>

#include "notices.h"

namespace emu {

class WindowNotices : public NoticeListener {
public:
    // Registers a window for notices of a bulk class; returns a nonzero cookie, null on failure.
    virtual void* Register(void* window, int usb_type) = 0;
    // Forgets every registration.
    virtual void Clear() = 0;
};

std::unique_ptr<WindowNotices> MakeWindowNotices();

}  // namespace emu
