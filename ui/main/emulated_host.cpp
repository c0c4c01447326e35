#include "emulated_host.h"

#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data_folder.h"
#include "emulated_device.h"
#include "fw_prompts.h"
#include "main_controls.h"
#include "world.h"

using namespace main_ctl;

struct EmulatedHost::Devices {
    std::vector<std::shared_ptr<emu::EmulatedDevice>> models;
    std::vector<emu::DeviceId> ids;
    emu::HubId hub = 0;
};

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value) : std::wstring();
}

emu::DeviceConfig DeviceFor(const std::wstring& medium, unsigned index) {
    emu::DeviceConfig config;
    config.serial = "HLV" + std::to_string(100000 + index);
    config.platform = medium == L"sd" ? emu::PlatformKind::Rtos : emu::PlatformKind::Linux;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::BootRom;
    config.registers[0x8000000] = 0x20120000;  // chip type 11 stays 11
    // After its burn a device is ejected (LINUX) or reset (RTOS) and stays away, keeping what it holds.
    config.after_eject.comes_back = false;
    config.after_reset.comes_back = false;
    if (medium == L"spinand") config.spi_nand = emu::NandGeometry{};
    return config;
}

// The top-level window of this process with the main window's title.
HWND FindMainWindow() {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // The stored title: no message is sent to a window that may be in the middle of its creation.
            wchar_t title[64] = {};
            if (process == GetCurrentProcessId() && InternalGetWindowText(window, title, 64) > 0 &&
                wcscmp(title, L"Pellaton Halvane") == 0) {
                reinterpret_cast<Search*>(param)->found = window;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

// The window of a dialog-bar control of the main window (searched among its children).
HWND FindControl(HWND frame, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        frame,
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (GetDlgCtrlID(window) == s->id) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    DWORD_PTR got = 0;
    if (window) SendMessageTimeoutW(window, WM_GETTEXT, 512, LPARAM(text), SMTO_ABORTIFHUNG, 2000, &got);
    return text;
}

int Number(HWND frame, int id) { return _wtoi(Text(FindControl(frame, id)).c_str()); }

std::string Narrow(const std::wstring& text) {
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out - 1, nullptr, nullptr);
    return out;
}

bool SaveWindowBitmap(HWND window, const std::wstring& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
        GdiFlush();
        SelectObject(memory, old);
        const DWORD stride = DWORD((width * 3 + 3) & ~3), size = stride * DWORD(height);
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + size;
        info.bmiHeader.biSizeImage = size;
        HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ok && out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ok = WriteFile(out, &file, sizeof file, &written, nullptr) &&
                 WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
                 WriteFile(out, bits, size, &written, nullptr);
        }
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return ok;
}

bool WriteBytes(const std::wstring& path, const void* data, size_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = size == 0 || WriteFile(file, data, DWORD(size), &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
}

}  // namespace

EmulatedHostOptions ReadEmulatedHostOptions() {
    EmulatedHostOptions options;
    options.devices = unsigned(_wtoi(Env(L"HALVANE_EMU_DEVICES").c_str()));
    if (options.devices > 8) options.devices = 8;
    if (!Env(L"HALVANE_EMU_MEDIUM").empty()) options.medium = Env(L"HALVANE_EMU_MEDIUM");
    options.dataFolder = Env(L"HALVANE_EMU_DATA");
    options.report = Env(L"HALVANE_EMU_REPORT");
    options.autopilot = Env(L"HALVANE_EMU_AUTOPILOT") == L"1";
    if (!Env(L"HALVANE_EMU_SCALE").empty()) options.scalePercent = unsigned(_wtoi(Env(L"HALVANE_EMU_SCALE").c_str()));
    if (options.scalePercent == 0) options.scalePercent = 1;
    return options;
}

EmulatedHost::EmulatedHost(EmulatedHostOptions options) : m_options(std::move(options)), m_devices(new Devices) {}

EmulatedHost::~EmulatedHost() {
    End();
    delete m_devices;
}

void EmulatedHost::Begin() {
    if (!m_options.dataFolder.empty()) CDataFolder::SetDataFolderOverride(m_options.dataFolder);
    emu::World& world = emu::World::Instance();
    world.clock().SetScalePercent(m_options.scalePercent);
    m_devices->hub = world.AddController(0, 8);
    if (!m_options.report.empty()) CreateDirectoryW(m_options.report.c_str(), nullptr);
    if (m_options.autopilot) {
        // Nobody is at the screen: every question is answered with OK and kept in the report.
        const std::wstring prompts = m_options.report.empty() ? L"" : m_options.report + L"\\prompts.txt";
        FwPromptResponder responder;
        responder.messageBox = [prompts](const FwMessageBoxRequest& request) {
            if (!prompts.empty()) {
                HANDLE file = CreateFileW(prompts.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
                if (file != INVALID_HANDLE_VALUE) {
                    const std::string line = Narrow(request.text) + "\n";
                    DWORD written = 0;
                    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
                    CloseHandle(file);
                }
            }
            return IDOK;
        };
        FwSetPromptResponder(responder);
    }
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
}

DWORD WINAPI EmulatedHost::ThreadEntry(void* self) {
    static_cast<EmulatedHost*>(self)->HostThread();
    return 0;
}

void EmulatedHost::HostThread() {
    if (m_options.devices == 0) return;
    if (!PlugDevices()) return;
    if (m_options.autopilot) Autopilot();
}

bool EmulatedHost::PlugDevices() {
    // The devices come once the update flow waits for them (its Next button is shown).
    HWND frame = nullptr;
    for (;;) {
        if (WaitForSingleObject(m_stop, 100) == WAIT_OBJECT_0) return false;
        frame = FindMainWindow();
        HWND next = frame ? FindControl(frame, kUpdateButton) : nullptr;
        if (next && IsWindowVisible(next)) break;
    }
    emu::World& world = emu::World::Instance();
    for (unsigned i = 0; i < m_options.devices; ++i) {
        auto model = std::make_shared<emu::EmulatedDevice>(DeviceFor(m_options.medium, i));
        emu::DeviceSpec spec;
        spec.serial = model->serial();
        const emu::DeviceId id = world.AddDevice(model, spec);
        if (!world.Plug(id, m_devices->hub, int(i + 1))) return false;
        m_devices->models.push_back(model);
        m_devices->ids.push_back(id);
    }
    return true;
}

void EmulatedHost::Autopilot() {
    HWND frame = FindMainWindow();
    const int devices = int(m_options.devices);
    // Every device ready, then Next.
    while (Number(frame, kCurrentLink) < devices)
        if (WaitForSingleObject(m_stop, 100) == WAIT_OBJECT_0) return;
    HWND next = FindControl(frame, kUpdateButton);
    const ULONGLONG started = GetTickCount64();
    PostMessageW(GetParent(next), WM_COMMAND, MAKEWPARAM(kUpdateButton, BN_CLICKED), LPARAM(next));
    // Every started channel ends, by success or failure.
    while (Number(frame, kPass) + Number(frame, kFail) < devices)
        if (WaitForSingleObject(m_stop, 20) == WAIT_OBJECT_0) return;
    const ULONGLONG burnMs = GetTickCount64() - started;
    Sleep(1500);  // the last repaints

    if (!m_options.report.empty()) {
        SaveWindowBitmap(frame, m_options.report + L"\\window.bmp");
        std::string results;
        char line[600];
        RECT window;
        GetWindowRect(frame, &window);
        HWND list = FindControl(frame, 0xE900);
        const int rows = list ? int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
        snprintf(line, sizeof line, "pass %d\nfail %d\nburn %d\nrows %d\nburn_ms %lu\n", Number(frame, kPass),
                 Number(frame, kFail), Number(frame, kBurnCount), rows, static_cast<unsigned long>(burnMs));
        results += line;
        for (int row = 0; row < rows; ++row) {
            RECT r = {};
            r.left = LVIR_LABEL;
            SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), LPARAM(&r));
            MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
            wchar_t status[256] = {};
            LVITEMW item = {};
            item.iSubItem = 3;
            item.pszText = status;
            item.cchTextMax = 256;
            SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), LPARAM(&item));
            snprintf(line, sizeof line, "row %d %ld %ld %ld %ld %s\n", row, r.left - window.left, r.top - window.top,
                     r.right - window.left, r.bottom - window.top, Narrow(status).c_str());
            results += line;
        }
        WriteBytes(m_options.report + L"\\results.txt", results.data(), results.size());
    }
    PostMessageW(frame, WM_CLOSE, 0, 0);
}

void EmulatedHost::End() {
    if (m_thread != nullptr) {
        SetEvent(m_stop);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_stop);
        m_thread = m_stop = nullptr;
        WriteReport();
    }
}

void EmulatedHost::WriteReport() {
    if (m_options.report.empty()) return;
    for (size_t k = 0; k < m_devices->models.size(); ++k) {
        const std::wstring folder = m_options.report + L"\\device" + std::to_wstring(k + 1);
        CreateDirectoryW(folder.c_str(), nullptr);
        const emu::DeviceContent content = m_devices->models[k]->Content();
        std::string index;
        CreateDirectoryW((folder + L"\\bins").c_str(), nullptr);
        for (const auto& [name, bin] : content.bins) {
            WriteBytes(folder + L"\\bins\\" + std::wstring(name.begin(), name.end()), bin.bytes.data(), bin.bytes.size());
            index += "bin\t" + name + "\t" + std::to_string(bin.complete) + "\n";
        }
        CreateDirectoryW((folder + L"\\images").c_str(), nullptr);
        for (const auto& [letter, image] : content.images) {
            WriteBytes(folder + L"\\images\\" + std::wstring(1, wchar_t(letter)) + L".img", image.bytes.data(),
                       image.bytes.size());
            index += std::string("image\t") + letter + "\t" + std::to_string(image.complete) + "\n";
        }
        CreateDirectoryW((folder + L"\\files").c_str(), nullptr);
        unsigned n = 0;
        for (const auto& [path, file] : content.files) {
            ++n;
            if (!file.folder())
                WriteBytes(folder + L"\\files\\" + std::to_wstring(n) + L".bin", file.bytes.data(), file.bytes.size());
            index += "file\t" + std::to_string(n) + "\t" + (file.folder() ? "folder" : "file") + "\t" +
                     std::to_string(file.complete) + "\t" + path + "\n";
        }
        WriteBytes(folder + L"\\boot.bin", content.boot.bytes.data(), content.boot.bytes.size());
        index += "boot\t" + std::to_string(content.boot.complete) + "\n";
        for (const auto& [name, record] : m_devices->models[k]->Records()) {
            std::string value;
            for (size_t i = 4; i < record.bytes.size() && record.bytes[i] != 0; ++i) value += char(record.bytes[i]);
            index += "record\t" + name + "\t" + value + "\n";
        }
        WriteBytes(folder + L"\\content.txt", index.data(), index.size());
    }
}
