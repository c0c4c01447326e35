// Halvane.exe: the program's entry point and its one application object.
#include <windows.h>

#include "app.h"

namespace {
CTaviskApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunHalvane(theApp); }
