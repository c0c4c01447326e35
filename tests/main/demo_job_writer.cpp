#include "demo_job_writer.h"

#include <windows.h>

#include "burn_config.h"
#include "data_folder.h"
#include "test_job.h"

bool WriteDemoJob(const DemoJob& job, std::wstring* error) {
    test_job::JobShape shape;
    if (!test_job::MediumOf(job.medium, &shape.medium)) {
        *error = L"no such medium: " + job.medium;
        return false;
    }
    CreateDirectoryW(job.data.c_str(), nullptr);
    CDataFolder::SetDataFolderOverride(job.data);

    // The job's files: written under the source folder and, because the window checks them at its
    // creation before it imports the package (which then puts the same files there), into Update_Files.
    const std::vector<test_job::JobFile> files =
        job.benchmark ? test_job::BenchmarkJobFiles() : test_job::SmallJobFiles();
    if (!test_job::WriteJobFiles(files, {job.source, job.data + L"\\Update_Files"})) {
        *error = L"cannot write the job's files under " + job.source;
        return false;
    }

    // An SD job is the RTOS platform's; every other medium the Linux platform's.
    const std::wstring src = job.source + L"\\";
    shape.devices = job.devices;
    shape.rtos = shape.medium == MEDIUM_SD;
    shape.chip = shape.rtos ? XB_ELM : XB_FIR;
    shape.waitSeconds = job.waitSeconds;
    shape.chipNames = "DEMO";
    shape.producer = src + L"producer.bin";
    shape.loader = src + L"BOOT.bin";
    CBurnConfig& c = g_burnConfig;
    test_job::ConfigureJob(shape, c);
    if (job.benchmark) {
        c.downloadToNand.clear();
        for (unsigned i = 0; i < test_job::kBenchmarkBins; ++i)
            c.downloadToNand.push_back(test_job::BenchmarkBinRow(src, i, shape.rtos));
        c.downloadToUdisk = {test_job::UdiskRow(src + L"data", L"C:/data")};
        c.downloadToMtd = {};
    } else {
        test_job::SetSmallJobRows(src, shape.rtos, c);
    }
    return test_job::SaveJob(c, job.data, job.package, "DEMO", error);
}
