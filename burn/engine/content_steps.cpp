// The medium content steps: reserved area, bins, partitions, volumes, images, files and the boot, and
// the device side of online image making.
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "burn_config.h"
#include "burn_steps.h"
#include "dunvex.h"
#include "step_support.h"
#include "text_convert.h"

using namespace burn_step;

namespace {

// Turns the run's file lists and the configured partitions into device commands, one step for each
// kind of content, and stops a step at the first entry that fails. Image making and downloading
// meet in the run's image state: Burn_OnlineMakingImage sets the jobs and waits for them, and on
// LINUX the image and file downloads wait for that state before they read the job list. Drive
// letters tie the jobs, partition rows and file lists together. Paths go into fixed request fields
// through PutPath and PutNarrow.
constexpr uint32_t kNandImagePiece = 0x20000;
constexpr uint32_t kSdImagePiece = 0x10000;
constexpr unsigned kMaxImageDrives = kImageJobsPerChannel;

// A fixed wide field as text (it need not end in a terminator).
std::wstring FieldText(const wchar_t* field, size_t room) {
    size_t n = 0;
    while (n < room && field[n] != 0) ++n;
    return std::wstring(field, n);
}

// Copies a path into a download request's field; false when it does not fit.
bool PutPath(wchar_t* field, size_t room, const std::wstring& path) {
    // The field must also hold a terminator, so room 260 takes at most 259 characters. An empty
    // path is refused too, which lets the image and file steps fail before the device call.
    if (path.empty() || path.size() >= room) return false;
    std::wmemset(field, 0, room);
    std::wmemcpy(field, path.data(), path.size());
    return true;
}

// Narrow text of a device path in a code page, cut to `room` - 1 bytes without splitting a character.
void PutNarrow(char* field, size_t room, const std::wstring& text, UINT codePage) {
    std::memset(field, 0, room);
    std::string narrow;
    const int bytes = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
        narrow.resize(size_t(bytes));
        WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), narrow.data(), bytes, nullptr, nullptr);
    }
    size_t keep = narrow.size() < room - 1 ? narrow.size() : room - 1;
    // Steps back over UTF-8 continuation bytes so that a cut character is dropped whole. With room
    // 260 and a three-byte character at bytes 258 to 260, keep starts at 259, finds a continuation
    // byte there, moves to 258, finds the lead byte and stops.
    if (codePage == CP_UTF8)
        while (keep > 0 && keep < narrow.size() && (uint8_t(narrow[keep]) & 0xC0) == 0x80) --keep;
    std::memcpy(field, narrow.data(), keep);
}

// Compares letters without regard to case and returns the first match. The pointer refers into
// rows, and index is written only on a match, so callers set it beforehand.
const T_PARTION_INFO* FindPartition(const std::vector<T_PARTION_INFO>& rows, wchar_t letter, int* index) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (std::towupper(wchar_t(rows[i].Disk_Name)) == std::towupper(letter)) {
            *index = int(i);
            return &rows[i];
        }
    }
    return nullptr;
}

// Every channel of a LINUX run downloads the images of the image-making channel: a channel that is not
// making them waits until they are made (or failed) while they are on their way.
bool WaitRunImages(unsigned channel) {
    BurnCoordinator& run = BurnRun();
    const DWORD start = GetTickCount();
    for (;;) {
        const int state = run.imageCreateState.load();
        // The states tested here are 1 for images being made, 2 for made and 3 for failed; a
        // finished state is answered before the time limit is looked at.
        if (state == 2) return true;
        if (state == 3) return false;
        // Making may be due but not begun yet. If channel 3 arrives first while channel 1 is in
        // the run and making is configured, it waits; channel 1 itself does not, as it would wait
        // for its own work. With nothing on its way the answer is true, and the downloads go on.
        const bool pending = state == 1 || (channel != 1 && g_burnConfig.onlineMakeImage != 0 && run.ChannelInRun(1));
        if (!pending) return true;
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 gives 32 ms.
        if (GetTickCount() - start >= run.Timings().eventWaitMs) return false;
        Sleep(run.Timings().pollMs);
    }
}

}  // namespace

bool BinReservedSize(float megabytes, uint32_t platformKind, uint32_t* size) {
    // Written as a negated test so that a NaN, for which this comparison is false, is refused
    // together with negative sizes.
    if (!(megabytes >= 0.0f) || megabytes >= 4096.0f) return false;
    if (platformKind == PLATFORM_LINUX) {
        // Adding 1023 before the shift rounds up to whole KB: 1.5 MB gives 1572864 bytes, 1573887
        // after the addition and 1536 KB, while a size of one byte gives 1024 and so 1 KB.
        const uint64_t bytes = uint64_t(double(megabytes) * 1024.0 * 1024.0 + 1023.0);
        *size = uint32_t(bytes) >> 10;
    } else {
        *size = uint32_t(megabytes);
    }
    return true;
}

// The caller's request is not initialized, so it is cleared first. bUpdateSelf is a setting of the
// whole configuration and does not depend on the row. The PC path stays wide, while file_name is
// narrowed to the ANSI code page and cut to its field.
void MakeDownloadBin(const T_DOWNLOAD_NAND_ROW& row, T_DOWNLOAD_BIN* request) {
    std::memset(request, 0, sizeof *request);
    request->bCompare = row.bCompare;
    request->bBackup = row.bBackup;
    request->bUpdateSelf = g_burnConfig.chipUpdateSelf;
    PutPath(request->pc_path, 262, DataPath(FieldText(row.pc_path, 260).c_str()));
    request->ld_addr = row.ld_addr;
    PutNarrow(request->file_name, sizeof request->file_name, FieldText(row.file_name, 260), CP_ACP);
}

int Burn_SetResvAreaSize(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    Post(mainWindow, channel, SET_RESV_AREA_START);
    StepLog log(logPath);
    log("++set resv area++\r\n");
    log("nonfs_res_size = %d\n", int(g_burnConfig.fsNonfsReserveSize));
    if (TV_SetResvAreaSize(channel, g_burnConfig.fsNonfsReserveSize, 1) != 1)
        return Fail(log, mainWindow, channel, SET_RESV_AREA_FAIL, "->fail!\r\n");
    return 1;
}

int Burn_DownloadBin(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    const std::vector<T_DOWNLOAD_NAND_ROW>& bins = BurnRun().Lists().nand;
    Post(mainWindow, channel, DOWNLOAD_BIN_START);
    StepLog log(logPath);
    log("++download bin++\r\n");
    log("download_nand_count = %d\n", int(bins.size()));
    for (const T_DOWNLOAD_NAND_ROW& row : bins) {
        T_DOWNLOAD_BIN request;
        MakeDownloadBin(row, &request);
        uint32_t reserved = 0;
        // The reserved size is set just before the download of the bin it belongs to. A size that
        // BinReservedSize refuses ends the step before the device gets a command for this bin,
        // with the reserved-area code rather than the bin code.
        if (!BinReservedSize(row.bin_len, g_burnConfig.platformKind, &reserved) ||
            TV_Set_BinResvSize(channel, reserved) != 1)
            return Fail(log, mainWindow, channel, SET_RESV_AREA_FAIL, "->fail!\r\n");
        if (TV_DownloadBin(channel, &request) != 1) return Fail(log, mainWindow, channel, DOWNLOAD_BIN_FAIL, "->fail!\r\n");
    }
    return 1;
}

int Burn_CreatePartion(unsigned channel, HWND mainWindow, const wchar_t* logPath, std::vector<T_PARTION_INFO>& rows) {
    const CBurnConfig& config = g_burnConfig;
    // The rows are the caller's: Burn_DownloadImg later searches this same copy for the drive
    // letters, and the device call works on it rather than on the shared configuration.
    rows = config.partitions;
    Post(mainWindow, channel, CREATE_PARTITION_START);
    StepLog log(logPath);
    log("++create partition++\r\n");
    log("format_count = %d, res_blocks = %d\n", int(rows.size()), int(config.fsReserverBlock));
    if (TV_CreatePartion(channel, rows.data(), unsigned(rows.size()), config.fsReserverBlock) != 1)
        return Fail(log, mainWindow, channel, CREATE_PARTITION_FAIL, "->fail!\r\n");
    return 1;
}

int Burn_CreatePartion_SpiFlash(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    const CBurnConfig& config = g_burnConfig;
    std::vector<T_SPIFLASH_PARTION_INFO> rows(config.partitions.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Copies as many bytes as the SPI row holds, so the two row types must keep the same
        // layout over that length. Size is then set from partitionSizes, or to 0 when that list is
        // shorter.
        std::memcpy(&rows[i], &config.partitions[i], sizeof rows[i]);
        rows[i].Size = i < config.partitionSizes.size() ? config.partitionSizes[i].Size : 0.0f;
    }
    Post(mainWindow, channel, CREATE_PARTITION_START);
    StepLog log(logPath);
    log("++create partition++\r\n");
    log("format_count = %d, res_blocks = %d\n", int(rows.size()), int(config.fsReserverBlock));
    if (TV_CreatePartion_SpiFlash(channel, rows.data(), unsigned(rows.size()), config.fsReserverBlock) != 1)
        return Fail(log, mainWindow, channel, CREATE_PARTITION_FAIL, "->fail!\r\n");
    return 1;
}

int Burn_CreateDiskVolume(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode) {
    const CBurnConfig& config = g_burnConfig;
    Post(mainWindow, channel, BURN_START_FORMAT);
    StepLog log(logPath);
    log("++format++\r\n");
    if (config.volumeLabels.empty()) return Fail(log, mainWindow, channel, BURN_FORMAT_FAIL, "->pVolumeLable null!\r\n");
    if (mode.burn_mode == 1) {
        for (size_t i = 0; i < config.partitions.size(); ++i) {
            T_FORMAT_DRIVER request = {};
            request.driver_name = config.partitions[i].Disk_Name;
            if (i < config.volumeLabels.size()) {
                const size_t n = text::FieldLength(config.volumeLabels[i].volume_lable, 12);
                std::memcpy(request.volume_label, config.volumeLabels[i].volume_lable, n);
            }
            log("%ddriver name=%c, label=%s\n", int(i), request.driver_name, request.volume_label);
            if (TV_FormatDriver(channel, &request) != 1) return Fail(log, mainWindow, channel, BURN_FORMAT_FAIL, "->fail\r\n");
        }
        return 1;
    }
    std::vector<char> letters;
    for (const T_PARTION_INFO& row : config.partitions) letters.push_back(char(row.Disk_Name));
    // The terminator is not counted: partitions C and D give the letters C, D, 0 and a count of 2.
    letters.push_back(0);
    if (TV_MountDriver(channel, letters.data(), unsigned(config.partitions.size())) != 1)
        return Fail(log, mainWindow, channel, BURN_FORMAT_FAIL, "->mount fail!\r\n");
    return 1;
}

std::wstring GetImageFilePath(const std::wstring& name, unsigned pageSize) {
    if (pageSize % 512 != 0 || name.empty()) return {};
    static const wchar_t* const kTags[] = {L"512", L"1k", L"2k", L"4k", L"8k"};
    unsigned n = 0;
    // Finds the tag index by halving the number of 512-byte units. 2048 gives 4, one halving and
    // index 2, which is 2k; 8192 gives 16, three halvings and index 4, which is 8k; 16384 reaches
    // 5, beyond the table. A page size of 0 or 512 stays at index 0.
    if (pageSize >= 1024) {
        unsigned value = (pageSize / 512) & 0x7F;
        for (n = 1; value > 3; ++n) value >>= 1;
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return name;
    if (n > 4) return {};
    std::wstring tag = kTags[n];
    for (wchar_t& c : tag) c = wchar_t(std::towupper(c));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((name + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::wstring result;
    do {
        const std::wstring entry = found.cFileName;
        if (entry == L"." || entry == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        std::wstring upper = entry;
        for (wchar_t& c : upper) c = wchar_t(std::towupper(c));
        // The tag may stand anywhere in the name, and the first match in the order the file system
        // lists them wins, so a folder should hold one file per tag.
        if (upper.find(tag) != std::wstring::npos) {
            result = name + L"\\" + entry;
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return result;
}

namespace {

// One image: its file for the page size, its partition, and the download.
int DownloadOneImage(unsigned channel, HWND mainWindow, StepLog& log, T_MODE_CONTROL mode,
                     const std::vector<T_PARTION_INFO>& rows, const std::wstring& source, wchar_t letter,
                     uint32_t compare, unsigned pageSize, uint32_t piece, char pcLetter, bool pcWriter) {
    // The file is looked up before the partition, so a missing image fails the step even when its
    // drive letter has no partition; a letter without a partition is only logged and counts as
    // done.
    const std::wstring file = GetImageFilePath(source, pageSize);
    if (file.empty()) return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->no image file!\r\n");
    int index = -1;
    const T_PARTION_INFO* row = FindPartition(rows, letter, &index);
    if (row == nullptr) {
        log("->Driver Name no matching!\r\n");
        return 1;
    }
    log("driver name:%c, driverNo:%d, mode:%d, UserZone:%d\r\n", char(letter), index, int(mode.burn_mode),
        int(row->bOpenZone));
    // Burn mode 2 leaves a partition with bOpenZone set untouched and reports success, so the
    // remaining images still go on.
    if (mode.burn_mode == 2 && row->bOpenZone != 0) return 1;
    log("DOWNLOAD IMG...\r\n");
    if (pcWriter) {
        OnlineImageService* online = BurnRun().OnlineImages();
        const PcImageWrite written =
            online != nullptr ? online->DownloadImg(channel, file.c_str(), pcLetter, compare, piece) : PcImageWrite::Failed;
        if (written == PcImageWrite::WriterNotReady)
            return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->fsa Init fail!\r\n");
        if (written != PcImageWrite::Written) return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->fail!\r\n");
        return 1;
    }
    T_DOWNLOAD_IMG request = {};
    request.bCompare = compare;
    request.driver_name = uint8_t(letter);
    if (!PutPath(request.pc_path, 260, file) || TV_DownloadImg(channel, &request) != 1)
        return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->fail!\r\n");
    return 1;
}

std::wstring ImageOfLetter(wchar_t letter) {
    wchar_t name[32];
    // Letter D gives Image\burnD.img in the data folder, the name under which both the PC route
    // and the LINUX pass look for a made image.
    swprintf(name, 32, L"Image\\burn%lc.img", letter);
    return DataPath(name);
}

}  // namespace

int Burn_DownloadImg(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode,
                     unsigned sectorSize, const T_NAND_PHY_INFO& nand, const std::vector<T_PARTION_INFO>& rows) {
    BurnCoordinator& run = BurnRun();
    const CBurnConfig& config = g_burnConfig;
    const bool pcImages = PcImages(channel);
    const std::vector<T_DOWNLOAD_UDISK_ROW>& images = run.Lists().images;
    Post(mainWindow, channel, DOWNLOAD_IMG_START);
    StepLog log(logPath);
    log("++download img++\r\n");
    const size_t count = pcImages ? rows.size() : images.size();
    log("download_MTD_num:%d\r\n", int(count));
    // Stays 0 for a medium that is neither NAND, SPI NAND nor SD, and GetImageFilePath then looks
    // for the 512 tag in a folder.
    unsigned pageSize = 0;
    uint32_t piece = 0;
    if (mode.eMedium == MEDIUM_NAND || mode.eMedium == MEDIUM_SPI_NAND) pageSize = nand.page_size, piece = kNandImagePiece;
    else if (mode.eMedium == MEDIUM_SD) pageSize = sectorSize, piece = kSdImagePiece;

    for (size_t i = 0; i < count; ++i) {
        std::wstring source;
        wchar_t letter = 0;
        uint32_t compare = 0;
        char pcLetter = 0;
        if (!pcImages) {
            const T_DOWNLOAD_UDISK_ROW& entry = images[i];
            source = DataPath(FieldText(entry.pc_path, 260).c_str());
            letter = entry.udisk_path[0];
            compare = entry.bCompare;
        } else {
            run.imageDownload[channel] = 1;
            letter = wchar_t(rows[i].Disk_Name);
            // The made image is the default; the first downloadToMtd entry with the same letter
            // replaces it and also brings its compare setting, which is otherwise 0.
            source = ImageOfLetter(letter);
            for (const T_DOWNLOAD_UDISK_ROW& mtd : config.downloadToMtd) {
                if (std::towupper(mtd.udisk_path[0]) == std::towupper(letter)) {
                    source = DataPath(FieldText(mtd.pc_path, 260).c_str());
                    compare = mtd.bCompare;
                    break;
                }
            }
            // The online image service writes into this channel's own PC-side volume of the partition.
            pcLetter = char(letter);
        }
        if (DownloadOneImage(channel, mainWindow, log, mode, rows, source, letter, compare, pageSize, piece, pcLetter,
                             pcImages) != 1)
            return 0;
    }

    if (IsLinux()) {
        // The wait comes after the listed images, so their download is not held up by images still
        // being made.
        if (!WaitRunImages(channel)) return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->images not made!\r\n");
        for (const ImageJob& job : run.MadeImageJobs()) {
            const wchar_t letter = wchar_t(job.letter);
            const std::wstring file = GetImageFilePath(ImageOfLetter(letter), pageSize);
            if (file.empty()) return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->no image file!\r\n");
            int index = -1;
            const T_PARTION_INFO* row = FindPartition(rows, letter, &index);
            if (row == nullptr) {
                log("->Driver Name no matching!\r\n");
                continue;
            }
            log("driver name:%c, driverNo:%d, mode:%d, UserZone:%d\r\n", char(letter), index, int(mode.burn_mode),
                int(row->bOpenZone));
            // In burn mode 2 made images are skipped whatever the partition, while the listed
            // images above are skipped only where bOpenZone is set.
            if (mode.burn_mode == 2) continue;
            T_DOWNLOAD_IMG request = {};
            request.bCompare = 1;
            request.driver_name = uint8_t(letter);
            if (!PutPath(request.pc_path, 260, file) || TV_DownloadImg(channel, &request) != 1)
                return Fail(log, mainWindow, channel, DOWNLOAD_IMG_FAIL, "->fail!\r\n");
        }
    }
    return 1;
}

int Burn_DownloadFile(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    const std::vector<T_DOWNLOAD_UDISK_ROW>& files = BurnRun().Lists().udisk;
    Post(mainWindow, channel, BURN_START_DOWNLOAD_FILE);
    StepLog log(logPath);
    log("++download disk file++\r\n");
    log("download_udisk_count:%d\r\n", int(files.size()));
    const bool linux = IsLinux();
    // The job list is read only after the images are made. Reading it earlier could let files of
    // an imaged drive be sent as well.
    if (linux && !WaitRunImages(channel)) return Fail(log, mainWindow, channel, BURN_DOWNLOAD_FILE_FAIL, "->images not made!\r\n");
    const std::vector<ImageJob> jobs = linux ? BurnRun().MadeImageJobs() : std::vector<ImageJob>{};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::wstring devicePath = FieldText(files[i].udisk_path, 260);
        const std::string shown = text::WideToNarrow(devicePath);
        log("download_udisk_count_%d: %s\r\n", int(i), shown.c_str());
        bool imaged = false;
        // The image thread takes a drive's files whatever the case of their letter; so does this skip.
        for (const ImageJob& job : jobs)
            if (!devicePath.empty() && std::towupper(devicePath[0]) == std::towupper(wchar_t(job.letter))) imaged = true;
        if (imaged) continue;
        T_DOWNLOAD_FILE request = {};
        request.bCompare = files[i].bCompare;
        PutNarrow(request.udisk_path, sizeof request.udisk_path, devicePath, linux ? CP_UTF8 : CP_ACP);
        if (!PutPath(request.pc_path, 261, DataPath(FieldText(files[i].pc_path, 260).c_str())) ||
            TV_DownloadFile(channel, &request) != 1)
            return Fail(log, mainWindow, channel, BURN_DOWNLOAD_FILE_FAIL, "->fail!\r\n");
    }
    return 1;
}

int Burn_DownloadBoot(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    const CBurnConfig& config = g_burnConfig;
    const uint32_t chip = WorkChip(channel);
    Post(mainWindow, channel, DOWNLOAD_BOOT_START);
    StepLog log(logPath);
    log("boot file path:%s\r\n", text::WideToNarrow(config.pathNandboot).c_str());
    std::wstring boot;
    // This chip type takes its boot from pathNandbootNew. On NAND the retry path must be accepted
    // first, or the boot is not sent.
    if (chip == XB_FIR_B) {
        if (config.chipMode == MEDIUM_NAND) {
            std::wstring retry = DataPath(config.pathNandRetry);
            if (TV_Get_nandretry_path(retry.data()) != 1)
                return Fail(log, mainWindow, channel, DOWNLOAD_BOOT_FAIL, "->TV_Get_nandretry_path fail!\r\n");
        }
        boot = DataPath(config.pathNandbootNew);
    } else {
        boot = DataPath(config.pathNandboot);
    }
    if (TV_DownloadBoot(channel, boot.data(), chip) != 1) return Fail(log, mainWindow, channel, DOWNLOAD_BOOT_FAIL, "->fail!\r\n");
    return 1;
}

int Burn_OnlineMakingImage(unsigned channel, HWND mainWindow, const wchar_t* logPath, unsigned secPerPage,
                           unsigned sectorSize, OnlineMedium* medium, T_MODE_CONTROL mode) {
    BurnCoordinator& run = BurnRun();
    CBurnConfig& config = g_burnConfig;
    const bool pcImages = PcImages(channel);
    // A PC-images channel makes images for itself; otherwise only channel 1 makes them, for the
    // whole run. Other channels return 1 at once, and on LINUX they wait later in WaitRunImages.
    if (!pcImages && !(channel == 1 && config.onlineMakeImage != 0)) return 1;
    StepLog log(logPath);
    if (!config.partitions.empty() && (mode.eMedium == MEDIUM_NAND || mode.eMedium == MEDIUM_SPI_NAND))
        log.Plain("enlarge size:%d\n", 0);
    log.Plain("++get disk info++\n");
    T_DRIVER_INFO drives[32] = {};
    unsigned int count = 0;
    unsigned result = 0;
    if (pcImages) {
        if (BurnMainWindow* window = run.Window()) window->SortPartitionLetters();
        OnlineImageService* online = run.OnlineImages();
        result = online != nullptr && medium != nullptr ? unsigned(online->GetLocalDiskInfo(*medium, &count, drives)) : 0;
    } else {
        result = TV_GetDiskInfo(channel, &count, drives);
    }
    if (result != 1) return Fail(log, mainWindow, channel, IMAGE_CREATE_FAIL, "->get disk info fail\n");
    if (count < 1 || count > kMaxImageDrives) return Fail(log, mainWindow, channel, IMAGE_CREATE_FAIL, "drvNum:%d\n", int(count));
    log.Plain("drvNum:%d\n", int(count));
    // The jobs must be in place before START_IMAGE_CREATE is posted, because that message sets the
    // making going and this thread then only waits for its end.
    run.SetImageJobs(channel, drives, count, secPerPage, sectorSize, 0, config.partitions);
    log.Plain("create image\n");
    Post(mainWindow, channel, START_IMAGE_CREATE);
    if (!run.WaitImageEvent()) return Fail(log, mainWindow, channel, IMAGE_CREATE_FAIL, "create time out\n");
    // Only images made in this run count: whatever else the event ended with, the files in the Image
    // folder may be an earlier making's.
    if (run.imageCreateState.load() != 2) return Fail(log, mainWindow, channel, IMAGE_CREATE_FAIL, "->images failed\n");
    log.Plain("++\xbe\xb5\xcf\xf1\xd6\xc6\xd7\xf7\xcd\xea\xb3\xc9++\n");
    Post(mainWindow, channel, IMAGE_CREATE_RESET);
    // Clearing the setting keeps channel 1 from making the images again in a later burn without PC
    // images. Channels still waiting are not misled, since WaitRunImages tests for state 2 before
    // it looks at this setting.
    config.onlineMakeImage = 0;
    return 1;
}
