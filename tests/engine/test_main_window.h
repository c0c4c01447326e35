// The tests' main window: a message-only window on the test's thread that records every burn event in
// the order it was posted and runs the fail path for failure codes, as the program's main window does;
// it also records the operations the burn calls on the channel threads. Pump() runs its message loop
// and drives the 1-second timer's ticks at a test pace.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "burn_coordinator.h"

namespace engine_test {

class TestMainWindow : public BurnMainWindow {
public:
    TestMainWindow();
    ~TestMainWindow() override;
    TestMainWindow(const TestMainWindow&) = delete;
    TestMainWindow& operator=(const TestMainWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }

    // Runs the message loop until `done` holds or `timeout_ms` passed; a tick every `tick_ms`.
    bool Pump(const std::function<bool()>& done, DWORD timeout_ms, DWORD tick_ms = 50);
    void Drain();  // handles what is already posted

    std::vector<unsigned> Codes(unsigned channel) const;
    // Where a channel's code came in the order of all events (-1: never).
    int IndexOf(unsigned channel, unsigned code) const;
    unsigned FailuresCounted(unsigned channel) const;  // fail paths that acted
    unsigned LastProgress(unsigned channel) const;     // the last WM_BURN_PROGRESS byte count
    int Calls(const char* name) const;
    void Clear();

    // Called on the test thread when a channel posts code 52 (the image thread would start here).
    std::function<void(unsigned channel)> onImageStart;
    // Called on the test thread after every event was handled (the fail path included).
    std::function<void(unsigned channel, unsigned code)> onEvent;

    // BurnMainWindow
    void SetChannelBusy(unsigned channel) override { Count("SetChannelBusy"); }
    void ClearChannelBusy(unsigned channel) override { Count("ClearChannelBusy"); }
    void DisableControls() override { Count("DisableControls"); }
    void ResetBurnState() override { Count("ResetBurnState"); }
    void RefreshTitle() override { Count("RefreshTitle"); }
    void SortPartitionLetters() override { Count("SortPartitionLetters"); }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnEvent(unsigned channel, unsigned code);
    void Count(const char* name);

    HWND m_hwnd = nullptr;
    mutable std::mutex m_lock;  // leaf: guards the records below
    std::map<unsigned, std::vector<unsigned>> m_codes;
    std::vector<std::pair<unsigned, unsigned>> m_order;  // (channel, code) as they came
    std::map<unsigned, unsigned> m_failures;
    std::map<unsigned, unsigned> m_progress;
    std::map<std::string, int> m_calls;
};

}  // namespace engine_test
