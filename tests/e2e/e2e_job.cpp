// HalvaneE2EJob.exe: prepares the burn job of one end-to-end flow, as a production engineer would hand
// it to the line: the job's source files, config.txt in the data folder and the job as an update package
// that the program imports as its built-in job at start.
//
//   HalvaneE2EJob.exe --data DIR --source DIR --package FILE --medium nand|spinand|sd|spinor
//                     --platform linux|rtos --chip N --devices N [--udisk 0|1] [--online 0|1] [--pc-images 0|1]
//
// --passwords 1: password.cfg with the line's own settings passwords.
// --pc-images: the job of the RTOS chips whose devices are low-formatted from the PC: two partitions
// (C: "SYSTEM" FAT16 with the docs tree, D: FAT32 with a.txt) on a 1024-block NAND.
//
// The sources: producer.bin, BOOT.bin, two bins (KERNEL, ROOT), a file and a folder tree for the
// device's disk (a.txt; docs\b.txt, docs\deep\c.bin). Exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "password_store.h"
#include "test_job.h"

namespace {

struct Options {
    std::wstring data, source, package, medium = L"nand", platform = L"linux";
    unsigned chip = XB_FIR, devices = 1;
    bool udisk = false, online = false, pcImages = false, passwords = false;
};

bool Parse(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring key = argv[i], value = argv[i + 1];
        if (key == L"--data") o->data = value;
        else if (key == L"--source") o->source = value;
        else if (key == L"--package") o->package = value;
        else if (key == L"--medium") o->medium = value;
        else if (key == L"--platform") o->platform = value;
        else if (key == L"--chip") o->chip = unsigned(_wtoi(value.c_str()));
        else if (key == L"--devices") o->devices = unsigned(_wtoi(value.c_str()));
        else if (key == L"--udisk") o->udisk = value == L"1";
        else if (key == L"--online") o->online = value == L"1";
        else if (key == L"--pc-images") o->pcImages = value == L"1";
        else if (key == L"--passwords") o->passwords = value == L"1";
        else return false;
    }
    uint32_t medium = 0;
    return !o->data.empty() && !o->source.empty() && !o->package.empty() && o->devices >= 1 && o->devices <= 8 &&
           test_job::MediumOf(o->medium, &medium) && (o->platform == L"linux" || o->platform == L"rtos");
}

// The job of the chips whose devices are low-formatted from the PC: C: "SYSTEM" FAT16 with the docs tree,
// D: FAT32 with a.txt (on SD both partitions are plain).
void SetPcImagePartitions(const std::wstring& src, bool sd, CBurnConfig& c) {
    auto partition = [](char letter, uint32_t mb, uint32_t fs, uint8_t zoneType) {
        T_PARTION_INFO row = {};
        row.Disk_Name = uint8_t(letter);
        row.Size = mb;
        row.FSType = fs;
        row.ZoneType = zoneType;
        return row;
    };
    c.partitions = {partition('C', 16, 1, 0), partition('D', sd ? 24 : 40, 2, sd ? 0 : 1)};
    c.partitionSizes.assign(2, T_SPIFLASH_PARTION_INFO{});
    c.volumeLabels.assign(2, T_VOLUME_LABEL_ROW{});
    c.volumeLabels[0].Disk_Name = 'C';
    strcpy(c.volumeLabels[0].volume_lable, "SYSTEM");
    c.volumeLabels[1].Disk_Name = 'D';
    c.fsReserverBlock = 24;
    c.downloadToUdisk = {test_job::UdiskRow(src + L"docs", L"C:\\docs"), test_job::UdiskRow(src + L"a.txt", L"d:\\a.txt")};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        fwprintf(stderr, L"usage: HalvaneE2EJob --data DIR --source DIR --package FILE --medium M --platform P "
                         L"--chip N --devices N [--udisk 0|1] [--online 0|1] [--pc-images 0|1]\n");
        return 2;
    }
    // The sources, and the same files in the data folder's Update_Files: the window checks the job's files
    // when it is created, before it imports the package (which then puts the same files there).
    std::vector<test_job::JobFile> files = test_job::SmallJobFiles();
    files.push_back({L"docs\\deep\\c.bin", 70001, 7});
    CreateDirectoryW(o.data.c_str(), nullptr);
    if (!test_job::WriteJobFiles(files, {o.source, o.data + L"\\Update_Files"})) {
        fwprintf(stderr, L"cannot write the job's files under %ls and %ls\n", o.source.c_str(), o.data.c_str());
        return 1;
    }
    CDataFolder::SetDataFolderOverride(o.data);

    const std::wstring src = o.source + L"\\";
    test_job::JobShape shape;
    shape.devices = o.devices;
    shape.rtos = o.platform == L"rtos";
    shape.chip = o.chip;
    test_job::MediumOf(o.medium, &shape.medium);
    shape.chipNames = "LINE";
    shape.nandBlocks = o.pcImages ? 1024 : 256;
    shape.producer = src + L"producer.bin";
    shape.loader = src + L"BOOT.bin";
    CBurnConfig& c = g_burnConfig;
    test_job::ConfigureJob(shape, c);
    c.chipUdiskUpdate = o.udisk ? 1 : 0;
    c.onlineMakeImage = o.online ? 1 : 0;
    test_job::SetSmallJobRows(src, shape.rtos, c);
    if (o.pcImages) SetPcImagePartitions(src, o.medium == L"sd", c);

    std::wstring error;
    if (!test_job::SaveJob(c, o.data, o.package, "LINE", &error)) {
        fwprintf(stderr, L"%ls\n", error.c_str());
        return 1;
    }
    // The line's own settings passwords, as a password change leaves them in password.cfg.
    if (o.passwords) {
        CPasswordStore store(1000);
        if (!store.ChangePassword(0, L"line-producer", PasswordFilePath()) ||
            !store.ChangePassword(1, L"line-researcher", PasswordFilePath())) {
            fwprintf(stderr, L"cannot write password.cfg\n");
            return 1;
        }
    }
    wprintf(L"job: %u devices, %ls on %ls, chip %u, package %ls\n", o.devices, o.medium.c_str(), o.platform.c_str(),
            o.chip, o.package.c_str());
    return 0;
}
