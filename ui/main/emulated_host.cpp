/*
 * Plugs emulated devices in beside the running main window and can play the operator by reading
 * and pressing that window's controls. Begin prepares the data folder, the bus and the prompt
 * answers, then starts the thread, which waits for the Next button, plugs the devices and runs the
 * autopilot. The polling loops wait through OperatorThread::Stopping, so End can break them off.
 * m_devices belongs to that thread until End has joined it; after that WriteReport reads it.
 */
#include "emulated_host.h"

#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "data_folder.h"
#include "emulated_device.h"
#include "fw_prompts.h"
#include "main_controls.h"
#include "window_probe.h"

using namespace main_ctl;
using namespace emulated_bench;
using namespace window_probe;

namespace {

emu::DeviceConfig DeviceFor(const std::wstring& medium, unsigned index) {
    // The base of 100000 keeps the number at six digits and the index makes it unique: index 0
    // gives HLV100000, index 3 gives HLV100003.
    emu::DeviceConfig config = BootRomDisk("HLV" + std::to_string(100000 + index),
                                           medium == L"sd" ? emu::PlatformKind::Rtos : emu::PlatformKind::Linux);
    // "nand", "spinor" and unknown texts take neither branch, so they give the same Linux device
    // without a SPI NAND geometry set here.
    if (medium == L"spinand") config.spi_nand = emu::NandGeometry{};
    return config;
}

bool SaveWindowBitmap(HWND window, const std::wstring& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The window DC covers the title bar and borders too, which matches the size taken from
    // GetWindowRect.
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
        // GDI may hold drawing calls back in a batch; the flush makes sure the copy has reached
        // `bits` before they are read directly.
        GdiFlush();
        // The old bitmap goes back first, because a bitmap still selected into a DC cannot be
        // deleted.
        SelectObject(memory, old);
        // Rows of a DIB are padded to a multiple of four bytes: a width of 801 gives 2403 bytes of
        // pixels and a stride of 2404. The section's memory has the same padding, so it can be
        // written in one piece.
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

// results.txt: the counters, the burn's time and each row's place in the window and its status.
void WriteResults(HWND frame, ULONGLONG burnMs, const std::wstring& path) {
    std::string results;
    char line[600];
    RECT window;
    GetWindowRect(frame, &window);
    HWND list = ChannelList(frame);
    const int rows = RowCount(list);
    snprintf(line, sizeof line, "pass %d\nfail %d\nburn %d\nrows %d\nburn_ms %lu\n", Number(frame, kPass),
             Number(frame, kFail), Number(frame, kBurnCount), rows, static_cast<unsigned long>(burnMs));
    results += line;
    for (int row = 0; row < rows; ++row) {
        RECT r = {};
        // The message reads from `left` which part of the row is wanted, then overwrites the
        // rectangle with the answer.
        r.left = LVIR_LABEL;
        SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), LPARAM(&r));
        // Turns list coordinates into screen ones, the rectangle being passed as two points. Less
        // the window's own corner they become places in window.bmp: a left edge at 130 in a window
        // at 100 is written as 30.
        MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
        snprintf(line, sizeof line, "row %d %ld %ld %ld %ld %s\n", row, r.left - window.left, r.top - window.top,
                 r.right - window.left, r.bottom - window.top, Narrow(RowText(list, row, 3)).c_str());
        results += line;
    }
    WriteBytes(path, results.data(), results.size());
}

}  // namespace

EmulatedHostOptions ReadEmulatedHostOptions() {
    EmulatedHostOptions options;
    options.devices = unsigned(_wtoi(Environment(L"HALVANE_EMU_DEVICES").c_str()));
    // The hub has eight ports. A negative number is caught as well: -1 becomes 4294967295 as
    // unsigned, then 8. Unset or non-numeric text gives 0, no devices.
    if (options.devices > 8) options.devices = 8;
    if (!Environment(L"HALVANE_EMU_MEDIUM").empty()) options.medium = Environment(L"HALVANE_EMU_MEDIUM");
    options.dataFolder = Environment(L"HALVANE_EMU_DATA");
    options.report = Environment(L"HALVANE_EMU_REPORT");
    options.autopilot = Environment(L"HALVANE_EMU_AUTOPILOT") == L"1";
    const std::wstring scale = Environment(L"HALVANE_EMU_SCALE");
    if (!scale.empty()) options.scalePercent = unsigned(_wtoi(scale.c_str()));
    // An unset variable keeps the default of 20, while "0" or text that is no number ends up as 1,
    // so the scale is never zero.
    if (options.scalePercent == 0) options.scalePercent = 1;
    return options;
}

EmulatedHost::EmulatedHost(EmulatedHostOptions options) : m_options(std::move(options)) {}

EmulatedHost::~EmulatedHost() { End(); }

void EmulatedHost::Begin() {
    if (!m_options.dataFolder.empty()) CDataFolder::SetDataFolderOverride(m_options.dataFolder);
    m_bus.Open(m_options.scalePercent);
    if (!m_options.report.empty()) CreateDirectoryW(m_options.report.c_str(), nullptr);
    if (m_options.autopilot) {
        // Nobody is at the screen: every question is answered with OK and kept in the report.
        FwPromptResponder responder;
        // The lambda owns its copy of the log, since it is called long after Begin has returned.
        responder.messageBox = [log = QuestionLog(m_options.report)](const FwMessageBoxRequest& request) {
            log.Add(Narrow(request.text.c_str()) + "\n");
            return IDOK;
        };
        FwSetPromptResponder(responder);
    }
    // Started last, because the thread uses the bus and the options at once.
    m_thread.Start([this] { HostThread(); });
}

void EmulatedHost::HostThread() {
    // Returning early ends the body, but the thread's handle stays open, so End still sees a
    // started thread and writes the report.
    if (m_options.devices == 0) return;
    if (!PlugDevices()) return;
    if (m_options.autopilot) Autopilot();
}

bool EmulatedHost::PlugDevices() {
    // The devices come once the update flow waits for them (its Next button is shown).
    for (;;) {
        if (m_thread.Stopping(100)) return false;
        HWND frame = FindMainWindow();
        if (frame && NextButtonShown(frame)) break;
    }
    for (unsigned i = 0; i < m_options.devices; ++i) {
        // The device is kept before it is plugged in, so one the hub refuses still appears in the
        // report. Index 0 goes to port 1.
        m_devices.push_back(m_bus.Add(std::make_shared<emu::EmulatedDevice>(DeviceFor(m_options.medium, i))));
        if (!m_bus.Plug(m_devices.back().id, int(i + 1))) return false;
    }
    return true;
}

void EmulatedHost::Autopilot() {
    HWND frame = FindMainWindow();
    const int devices = int(m_options.devices);
    // Every device ready, then Next.
    while (Number(frame, kCurrentLink) < devices)
        if (m_thread.Stopping(100)) return;
    const ULONGLONG started = GetTickCount64();
    ClickNextButton(frame);
    // Every started channel ends, by success or failure.
    while (Number(frame, kPass) + Number(frame, kFail) < devices)
        if (m_thread.Stopping(20)) return;
    // Taken before the pause below, so the repaint time does not count as burn time.
    const ULONGLONG burnMs = GetTickCount64() - started;
    Sleep(1500);  // the last repaints

    if (!m_options.report.empty()) {
        SaveWindowBitmap(frame, m_options.report + L"\\window.bmp");
        WriteResults(frame, burnMs, m_options.report + L"\\results.txt");
    }
    // Posted, not sent: the thread goes on to its end without waiting for the window to close, and
    // End can then join it.
    PostMessageW(frame, WM_CLOSE, 0, 0);
}

void EmulatedHost::End() {
    // Stop returns true once per started thread, so the destructor's call after an explicit End
    // writes no second report.
    if (m_thread.Stop()) WriteReport();
}

void EmulatedHost::WriteReport() {
    if (m_options.report.empty()) return;
    // Folder numbers start at 1 and match the hub ports: the device in port 1 is written to
    // device1.
    for (size_t k = 0; k < m_devices.size(); ++k)
        WriteContent(*m_devices[k].model, m_options.report + L"\\device" + std::to_wstring(k + 1));
}
