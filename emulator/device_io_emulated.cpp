// The emulated back end of the transport's device I/O seam: every call is answered by the emulated
// world of this process.
#include "device_io.h"
#include "world.h"

namespace usbio {
namespace {

constexpr uint32_t kNoSuchFile = 2;  // the system's "file not found"

// Holds no state of its own: handles, paths and windows all belong to the emulated world, and each
// override only converts types and error conventions.
class EmulatedDeviceIo : public DeviceIo {
public:
    bool EnumerateInterfaces(int usb_type, std::vector<Interface>& out) override {
        // The list is replaced, not extended. Finding no interface still counts as success, with
        // an empty list.
        out.clear();
        for (const auto& found : World().Interfaces(usb_type)) out.push_back(Interface{found.path, found.instance});
        return true;
    }

    Handle OpenInterface(const std::wstring& path) override { return World().OpenInterface(path); }
    Handle OpenVolume(wchar_t drive_letter, uint32_t* error) override {
        Handle handle = World().OpenVolume(drive_letter);
        // The error is written only on failure; a successful open leaves the caller's value alone.
        if (handle == kNoHandle && error) *error = kNoSuchFile;
        return handle;
    }

    bool Read(Handle handle, void* buffer, uint32_t length, uint32_t* moved) override {
        return World().Read(handle, static_cast<uint8_t*>(buffer), length, moved);
    }
    bool Write(Handle handle, const void* buffer, uint32_t length, uint32_t* moved) override {
        return World().Write(handle, static_cast<const uint8_t*>(buffer), length, moved);
    }

    bool ScsiPassThrough(Handle handle, ScsiRequest& request, uint32_t* error) override {
        uint32_t code = 0;
        bool ok = World().Scsi(handle, request.cdb, request.data_in, static_cast<uint8_t*>(request.data),
                               request.length, &code);
        // Success reports 0 whatever the world left in code, so a caller never sees a stale error
        // beside a true result.
        if (error) *error = ok ? 0 : code;
        return ok;
    }

    bool Close(Handle handle) override { return World().Close(handle); }
    EjectResult Eject(uint32_t instance) override {
        return World().Eject(instance) ? EjectResult::Ejected : EjectResult::Failed;
    }
    void* RegisterNotification(void* window, int usb_type) override {
        return World().RegisterWindow(window, usb_type);
    }
    void Sleep(uint32_t milliseconds) override { World().clock().Sleep(milliseconds); }

private:
    // Inside this class the unqualified name World means this function, hence the full emu::World
    // for the type.
    static emu::World& World() { return emu::World::Instance(); }
};

}  // namespace

DeviceIo& Backend() {
    // Built on the first call and shared by every later caller; C++ makes this initialisation
    // thread-safe.
    static EmulatedDeviceIo backend;
    return backend;
}

}  // namespace usbio
