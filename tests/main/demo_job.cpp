// HalvaneDemoJob.exe: prepares a demo burn job that the emulated devices accept, for ./run and the
// end-to-end tests.
//
//   HalvaneDemoJob.exe --data <folder> --source <folder> --package <file.upd> [--medium nand|spinand|sd|spinor]
//                      [--devices N]
//
// Writes the job's source files (producer, loader, two bins, a file and a folder with a file) under
// --source and also into the data folder's Update_Files, the job's config.txt
// into the data folder --data (channel count N, chip type, platform and
// chip tables), and the job itself as an update package --package: the program imports that package
// as its built-in job at start. Exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <string>

#include "demo_job_writer.h"
#include "test_job.h"

int wmain(int argc, wchar_t** argv) {
    DemoJob job;
    std::wstring &data = job.data, &source = job.source, &package = job.package, &medium = job.medium;
    unsigned& devices = job.devices;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring key = argv[i], value = argv[i + 1];
        if (key == L"--data") data = value;
        else if (key == L"--source") source = value;
        else if (key == L"--package") package = value;
        else if (key == L"--medium") medium = value;
        else if (key == L"--devices") devices = unsigned(_wtoi(value.c_str()));
    }
    uint32_t kind = 0;
    if (data.empty() || source.empty() || package.empty() || devices < 1 || devices > 8 ||
        !test_job::MediumOf(medium, &kind)) {
        fwprintf(stderr, L"usage: HalvaneDemoJob --data DIR --source DIR --package FILE [--medium nand|spinand|sd|spinor] "
                         L"[--devices 1..8]\n");
        return 2;
    }
    std::wstring error;
    if (!WriteDemoJob(job, &error)) {
        fwprintf(stderr, L"%ls\n", error.c_str());
        return 1;
    }
    wprintf(L"demo job: %u devices, medium %ls, package %ls\n", devices, medium.c_str(), package.c_str());
    return 0;
}
