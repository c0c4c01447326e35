// Windows build: the world's notices become WM_DEVICECHANGE messages. A bulk device's arrival or removal
// goes to the windows registered for its interface class with a DEV_BROADCAST_DEVICEINTERFACE_W; a
// removable disk's goes to every top-level window of the process with a DEV_BROADCAST_VOLUME.
// The system sends these messages (their lParam points to the record, so they cannot be posted): so do
// we, from the world's scheduler thread, with a time-out so that a window thread that does not pump
// messages delays the world's events but cannot stop them. No lock is held while sending.
#include <windows.h>
#include <dbt.h>

#include <memory>
#include <mutex>
#include <vector>

#include "window_notices.h"
#include "world.h"

namespace emu {
namespace {

constexpr UINT kSendTimeoutMs = 5000;

void Send(HWND window, WPARAM event, const void* record) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record), SMTO_ABORTIFHUNG,
                        kSendTimeoutMs, &answer);
}

bool ParseGuid(const wchar_t* text, GUID& out) {
    unsigned long d1;
    unsigned int d2, d3, b[8];
    if (swscanf(text, L"{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                &b[5], &b[6], &b[7]) != 11)
        return false;
    out.Data1 = d1;
    out.Data2 = WORD(d2);
    out.Data3 = WORD(d3);
    for (int i = 0; i < 8; ++i) out.Data4[i] = BYTE(b[i]);
    return true;
}

class PostedWindowNotices : public WindowNotices {
public:
    void* Register(void* window, int usb_type) override {
        if (!window || !IsWindow(static_cast<HWND>(window))) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.push_back(Registration{static_cast<HWND>(window), usb_type});
        return reinterpret_cast<void*>(uintptr_t(registrations_.size()));
    }

    void Clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.clear();
    }

    void OnNotice(const Notice& notice) override {
        WPARAM event = notice.kind == NoticeKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        if (notice.disk) {
            if (notice.drive_letter < L'A' || notice.drive_letter > L'Z') return;
            DEV_BROADCAST_VOLUME record = {};
            record.dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
            record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
            record.dbcv_unitmask = 1u << (notice.drive_letter - L'A');
            std::vector<HWND> windows;
            EnumWindows(CollectOwnWindows, reinterpret_cast<LPARAM>(&windows));
            for (HWND window : windows) Send(window, event, &record);
            return;
        }
        GUID interface_class;
        const wchar_t* class_text = World::InterfaceClass(notice.usb_type);
        if (!class_text || !ParseGuid(class_text, interface_class)) return;
        size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                      (notice.interface_path.size() + 1) * sizeof(wchar_t);
        std::vector<uint64_t> storage((size + 7) / 8, 0);
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        record->dbcc_size = DWORD(size);
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_classguid = interface_class;
        memcpy(record->dbcc_name, notice.interface_path.c_str(), (notice.interface_path.size() + 1) * sizeof(wchar_t));
        std::vector<HWND> windows;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Registration& registration : registrations_)
                if (registration.usb_type == notice.usb_type) windows.push_back(registration.window);
        }
        for (HWND window : windows) Send(window, event, record);
    }

private:
    struct Registration {
        HWND window;
        int usb_type;
    };

    static BOOL CALLBACK CollectOwnWindows(HWND window, LPARAM param) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
    }

    std::mutex mutex_;  // leaf
    std::vector<Registration> registrations_;
};

}  // namespace

std::unique_ptr<WindowNotices> MakeWindowNotices() { return std::make_unique<PostedWindowNotices>(); }

}  // namespace emu
