// The end-to-end suite's Halvane.exe: the emulated variant of the program (the same application over
// the emulated dunvex.dll and USBDunvex.dll) with the scenario's world and operator around it.
#include <windows.h>

#include "app.h"
#include "e2e_host.h"

namespace {
CTaviskApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    e2e::Host host(e2e::ScenarioFromEnvironment());
    host.Begin();
    const int result = RunHalvane(theApp);
    host.End();
    return result;
}
