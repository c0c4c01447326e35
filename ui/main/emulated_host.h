// The host around bin-emu's Halvane.exe: what the environment asks of an emulated run. It builds the
// emulated USB tree, plugs the asked number of emulated devices in once the main window waits for them,
// and, on request, plays the operator (presses Next once every device is ready, waits for every row to
// end, saves a screenshot of the window and closes it). At the end it writes what each device holds
// into a report folder, for a checker that did not take part in the burn.
//
// Environment:
//   HALVANE_EMU_DEVICES   number of devices to plug in (0: none)
//   HALVANE_EMU_MEDIUM    nand | spinand | sd | spinor: the media the devices carry
//   HALVANE_EMU_DATA      data folder to use instead of the per-user one
//   HALVANE_EMU_PACKAGE   the built-in job's package file (see program_seams_emulated.cpp)
//   HALVANE_EMU_REPORT    folder that receives results.txt, window.bmp and device<n>\ (content)
//   HALVANE_EMU_AUTOPILOT 1: play the operator and close the window at the end
//   HALVANE_EMU_SCALE     the world's time scale in percent (default 20)
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "emulated_bench.h"

struct EmulatedHostOptions {
    unsigned devices = 0;
    std::wstring medium = L"nand";
    std::wstring dataFolder;
    std::wstring report;
    bool autopilot = false;
    unsigned scalePercent = 20;
};

EmulatedHostOptions ReadEmulatedHostOptions();

class EmulatedHost {
public:
    explicit EmulatedHost(EmulatedHostOptions options);
    ~EmulatedHost();
    EmulatedHost(const EmulatedHost&) = delete;
    EmulatedHost& operator=(const EmulatedHost&) = delete;

    // Before the application starts: the data folder and the emulated USB tree; the host's thread.
    void Begin();
    // After the message loop ended: the thread is stopped and the report written.
    void End();

private:
    void HostThread();
    bool PlugDevices();
    void Autopilot();
    void WriteReport();

    EmulatedHostOptions m_options;
    emulated_bench::Bus m_bus;
    std::vector<emulated_bench::BusDevice> m_devices;  // written by the host's thread until it stops
    emulated_bench::OperatorThread m_thread;
};
