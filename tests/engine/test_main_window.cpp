/*
 * Collects burn messages on the test's thread and keeps them as records per channel that a test
 * can query. Pump alternates between draining the queue, asking `done` and ticking the
 * coordinator; dispatching leads to Proc, which finds its object through the window's user data.
 * OnEvent then stores the code, runs the fail path and calls the hooks, in that order. One mutex
 * guards the records, because Count can come from other threads, and it is not held during calls
 * to the coordinator or the hooks, so these may query the window.
 */
#include "test_main_window.h"

#include <string>

#include "burn_events.h"

namespace engine_test {

namespace {
constexpr wchar_t kClass[] = L"HalvaneEngineTestWindow";
}

TestMainWindow::TestMainWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    // Fails harmlessly when an earlier window has registered the class already, since the creation
    // below finds it by name.
    RegisterClassW(&wc);
    m_hwnd = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Messages sent during creation arrive before this pointer is set; Proc sees null then and
    // hands them to DefWindowProcW.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, LONG_PTR(this));
}

TestMainWindow::~TestMainWindow() {
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
}

LRESULT CALLBACK TestMainWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TestMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_BURN_EVENT) {
        // The sender adds 100 to the channel, so a wParam of 101 means channel 1.
        self->OnEvent(unsigned(wParam) - 100, unsigned(lParam));
        return 0;
    }
    if (self != nullptr && message == WM_BURN_PROGRESS) {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_progress[unsigned(wParam) - 100] = unsigned(lParam);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void TestMainWindow::OnEvent(unsigned channel, unsigned code) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes[channel].push_back(code);
        m_order.emplace_back(channel, code);
    }
    // FailPath runs for failure codes only, and its result decides the count: a failure on which
    // it did not act is not counted.
    if (IsBurnFailure(code) && BurnRun().FailPath(channel)) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_failures[channel];
    }
    if (code == START_IMAGE_CREATE && onImageStart) onImageStart(channel);
    if (onEvent) onEvent(channel, code);
}

void TestMainWindow::Count(const char* name) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_calls[name];
}

bool TestMainWindow::Pump(const std::function<bool()>& done, DWORD timeout_ms, DWORD tick_ms) {
    const DWORD start = GetTickCount();
    DWORD lastTick = start;
    for (;;) {
        Drain();
        if (done()) return true;
        const DWORD now = GetTickCount();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32.
        if (now - start >= timeout_ms) return false;
        if (now - lastTick >= tick_ms) {
            BurnRun().Tick();
            lastTick = now;
        }
        // Waits 5 ms at most, because `done` may depend on another thread that posts no message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

void TestMainWindow::Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::vector<unsigned> TestMainWindow::Codes(unsigned channel) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_codes.find(channel);
    // Uses find, as operator[] would add an entry and cannot be used in a const method.
    return found == m_codes.end() ? std::vector<unsigned>{} : found->second;
}

unsigned TestMainWindow::LastProgress(unsigned channel) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_progress.find(channel);
    return found == m_progress.end() ? 0 : found->second;
}

int TestMainWindow::IndexOf(unsigned channel, unsigned code) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_order[i] == std::make_pair(channel, code)) return int(i);
    return -1;
}

unsigned TestMainWindow::FailuresCounted(unsigned channel) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_failures.find(channel);
    return found == m_failures.end() ? 0 : found->second;
}

int TestMainWindow::Calls(const char* name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_calls.find(name);
    return found == m_calls.end() ? 0 : found->second;
}

void TestMainWindow::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_codes.clear();
    m_order.clear();
    m_failures.clear();
    m_progress.clear();
    m_calls.clear();
}

}  // namespace engine_test
