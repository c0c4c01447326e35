// bin-emu's Halvane.exe: the program over the emulated libraries, with the emulated host around it.
#include <windows.h>

#include "app.h"
#include "emulated_host.h"

namespace {
CTaviskApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    EmulatedHost host(ReadEmulatedHostOptions());
    host.Begin();
    const int result = RunHalvane(theApp);
    host.End();
    return result;
}
