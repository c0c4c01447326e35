// The world around the emulated Halvane.exe of the end-to-end suite: it builds the emulated USB bus,
// plugs and pulls the scenario's devices, injects its faults, and plays the operator through the
// window's own controls (the Next/Exit button, the menu commands, answers to the program's questions).
// After every round it writes down what a person could check, and nothing of the program's insides:
// the window's rows, counters and message line, and what each device holds (bins, files, boot area,
// named records and, when asked, its media as image files). A checker that took no part in the burn
// judges those files.
//
// Report layout: <report>\prompts.txt (every question and its answer), <report>\round<r>\results.txt,
// <report>\round<r>\device<k>\ (content.txt, bins\, images\, files\, boot.bin, *.img).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "e2e_scenario.h"
#include "emulated_bench.h"

namespace e2e {

class Host {
public:
    explicit Host(Scenario scenario);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Before the application starts: data folder, bus, answers to questions, the operator's thread.
    void Begin();
    // After the message loop ended: the thread is stopped and the device state saved.
    void End();

private:
    void Run();
    bool PlayRound(unsigned round);
    bool PlugDevices(unsigned round, HWND frame);
    bool PlugSeen(emu::DeviceId id, int port, HWND frame);
    bool WaitForEnd(unsigned round, HWND frame, int passBefore, int failBefore, bool* hung);
    void WriteRoundReport(unsigned round, HWND frame, bool hung, int passBefore, int failBefore);
    void WriteDevice(unsigned round, unsigned index);
    void PullDevices();
    void LoadState();
    void SaveState();
    void PowerCut();
    bool Stopping(DWORD waitMs) const { return m_thread.Stopping(waitMs); }
    std::wstring RoundFolder(unsigned round) const;

    Scenario m_scenario;
    emulated_bench::Bus m_bus;
    std::vector<emulated_bench::BusDevice> m_devices;  // the devices of the current round
    std::vector<emulated_bench::BusDevice> m_foreign;  // memory sticks of another maker, in for good
    emulated_bench::QuestionLog m_questions;  // prompts.txt
    unsigned m_round = 0;
    emulated_bench::OperatorThread m_thread;
};

// Reads HALVANE_E2E_SCENARIO; a scenario that does not read is reported in a message box and the
// program runs with no devices.
Scenario ScenarioFromEnvironment();

}  // namespace e2e
