// The demo burn job of ./run and of the main window's tests: source files that the emulated devices
// accept (producer, loader, two bins, a file and a folder with a file), the data folder's config.txt and
// Update_Files, and the job as an update package that the program imports as its built-in job.
#pragma once

#include <string>

struct DemoJob {
    std::wstring data;     // the data folder
    std::wstring source;   // where the job's source files are written
    std::wstring package;  // the update package
    std::wstring medium = L"nand";  // nand | spinand | sd | spinor
    unsigned devices = 4;  // the configuration's channel count
    unsigned waitSeconds = 5;  // how long a channel waits for its device to come back
    // The burn engine benchmark's job instead: four 4 MiB bins, 500 files of 1 to 17 KB, a 256 KiB loader.
    bool benchmark = false;
};

// Writes the job; false with a reason in *error.
bool WriteDemoJob(const DemoJob& job, std::wstring* error);
