/*
 * Runs test steps on the GUI thread through a message-only window. RunLater posts a heap copy of a
 * function, and DriverProc calls it when the active loop dispatches the message, even a modal
 * loop. MessageBoxRecorder answers message boxes for as long as it lives.
 */
#include "ui_test_driver.h"

namespace {
constexpr UINT kRunMessage = WM_APP + 77;

LRESULT CALLBACK DriverProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kRunMessage) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lParam);
        (*fn)();
        // RunLater handed over ownership with the message, so the copy is freed here after its
        // call.
        delete fn;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND DriverWindow() {
    static HWND hwnd = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DriverProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HalvaneTestDriver";
        RegisterClassW(&wc);
        return CreateWindowW(L"HalvaneTestDriver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return hwnd;
}
}  // namespace

void RunLater(std::function<void()> fn) {
    PostMessageW(DriverWindow(), kRunMessage, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

MessageBoxRecorder::MessageBoxRecorder(int answer) : answer_(answer) {
    FwPromptResponder responder;
    // The responder captures this, so the destructor has to remove it before the recorder is gone.
    responder.messageBox = [this](const FwMessageBoxRequest& request) {
        seen.push_back(request);
        return answer_;
    };
    FwSetPromptResponder(responder);
}

MessageBoxRecorder::~MessageBoxRecorder() { FwSetPromptResponder({}); }
