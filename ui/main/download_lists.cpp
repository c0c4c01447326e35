/*
 * Turns the configured file lists into the working lists of the next burn, checks that the source
 * files can be opened, and sums their sizes into groups. PrepareDownloadLists runs the whole
 * sequence: it expands U-disk folders, hands the lists to the coordinator, and then has
 * CheckBurnFiles walk the same lists and publish the totals. During a burn OnBurnProgress divides
 * a channel's reported byte count by those totals, so a wrong sum shows up as a wrong percent. The
 * saved base per channel carries the end of the first phase into the second when images made on
 * the PC are burnt.
 */
#include "download_lists.h"

#include <cstring>

#include "data_folder.h"
#include "fw_prompts.h"
#include "fw_string.h"
#include "scoped_handle.h"
#include "text_convert.h"

namespace {

constexpr size_t kPathField = 260;

// Stops at the field's end as well as at a zero, so a field filled to its last character is not
// read past.
std::wstring FieldText(const wchar_t* field, size_t room) {
    size_t n = 0;
    while (n < room && field[n] != 0) ++n;
    return std::wstring(field, n);
}

void ShowMessage(const wchar_t* format, const std::wstring& path) {
    FwAppMessageBox(FormatString(format, path.c_str()).c_str(), MB_OK);
}

enum class PathKind { Missing, File, Folder };

// Every failure to read the attributes counts as Missing, a denied access as well as an absent
// file.
PathKind KindOf(const std::wstring& path) {
    if (path.empty()) return PathKind::Missing;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

// Opens a file for reading (others may read and write it). Null handle when it cannot be opened.
HANDLE OpenForReading(const std::wstring& path) {
    // Failure is reported as INVALID_HANDLE_VALUE, the same value CreateFileW gives. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened this way either, and GetFileInfoInDir
    // relies on that to pass over sub-folders.
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool SizeOf(HANDLE file, uint64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value)) return false;
    *size = uint64_t(value.QuadPart);
    return true;
}

// Folder and name joined with a backslash, unless the folder ends with one.
std::wstring JoinPc(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

double Ratio(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

}  // namespace

// Picks one formula by platform, chip and phase. An online-image burn has two phases: up to 20
// percent for boot and image bytes, then 80 more for the online bytes. With boot 2, image 8 and
// online 40, a count of 5 gives 5 / 10 * 20 = 10; a count of 10 gives 20, which is saved; a count
// of 22 in the second phase gives (22 - 2) / 40 * 80 + 20 = 60.
int BurnProgressPercent(const ByteTotals& totals, const ProgressInput& in, int* savedBase) {
    // The arithmetic is done in double so that bytes minus boot can become negative; in unsigned
    // 64-bit numbers it would wrap to a huge value and show 100.
    const double bytes = double(in.bytes);
    const double boot = double(totals.boot), image = double(totals.image), udisk = double(totals.udisk);
    double percent = 0;
    // Ratio already returns 0 for a zero divisor, but the second phase adds its base to that, so
    // the case is remembered separately to make the result 0 there too.
    bool divisorZero = false;
    bool firstPhase = false;
    if (in.platform == PLATFORM_RTOS && (in.workChip == 13 || in.workChip == 14)) {
        if (in.chipUpdate) {
            divisorZero = boot == 0;
            percent = Ratio(bytes, boot) * 100;
        } else if (in.imageDownload) {
            divisorZero = totals.online == 0;
            // The count is cumulative and includes the boot bytes, which are taken off because
            // only online bytes belong to this phase.
            percent = Ratio(bytes - boot, double(totals.online)) * 80 + *savedBase;
        } else {
            divisorZero = image + boot == 0;
            percent = Ratio(bytes, image + boot) * 20;
            firstPhase = true;
        }
    } else if (in.platform == PLATFORM_LINUX && in.medium == MEDIUM_SPI_NOR) {
        const double all = boot + image + udisk + double(in.spiExtra);
        divisorZero = all == 0;
        percent = Ratio(bytes, all) * 100;
    } else {
        divisorZero = boot + image + udisk == 0;
        percent = Ratio(bytes, boot + image + udisk) * 100;
    }
    int result = 0;
    if (!divisorZero) {
        // Clamping comes before the conversion to int, which drops the fraction: 999 of 1000 bytes
        // show 99, not 100.
        if (percent > 100) result = 100;
        else if (percent < 0) result = 0;  // the second phase starts below its base until the boot bytes passed
        else result = int(percent);
    }
    // Each first-phase report overwrites the base, so the last one before the switch is what the
    // second phase starts from.
    if (firstPhase) *savedBase = result;
    return result;
}

// Adds to the caller's counters without clearing them, which lets the recursion share them. The
// caller therefore starts count and total at 0 and smallest at the largest value.
int GetFileInfoInDir(const std::wstring& folder, unsigned* count, uint64_t* total, uint64_t* smallest) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(JoinPc(folder, L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    do {
        const std::wstring name = found.cFileName;
        // Entering "." or ".." would walk the same folder or its parent again without end. In a
        // do-while, continue goes on to FindNextFileW, so the walk still advances.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = JoinPc(folder, name);
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (smallest != nullptr || !isFolder) {
            ScopedHandle file(OpenForReading(path));
            if (!file.valid()) continue;  // an entry that cannot be opened is skipped
            uint64_t size = 0;
            if (!SizeOf(file.get(), &size)) {
                ShowMessage(L"GetFileInfoInDir Cannot find file: %s", path);
                result = 0;
                break;
            }
            if (total) *total += size;
            if (count) ++*count;
            if (smallest && size < *smallest) *smallest = size;
        } else if (GetFileInfoInDir(path, count, total, smallest) == 0) {
            result = 0;
            break;
        }
    } while (FindNextFileW(search, &found));
    // The breaks on failure also arrive here, so the search handle is closed on every way out of
    // the loop.
    FindClose(search);
    return result;
}

bool ExpandUDiskFolder(const std::wstring& pcFolder, const std::wstring& deviceFolder, uint32_t flag,
                       std::vector<T_DOWNLOAD_UDISK_ROW>& list) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(JoinPc(pcFolder, L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    bool fits = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // All levels of the recursion append to the same list, so this test limits the total and
        // not just one folder.
        if (list.size() >= kMaxUDiskEntries) break;
        const std::wstring pcPath = JoinPc(pcFolder, name);
        // Device paths use a forward slash: folder "/app" and name "a.bin" give "/app/a.bin",
        // while folder "/" gives "/a.bin" without doubling the slash.
        const std::wstring devicePath =
            (!deviceFolder.empty() && deviceFolder.back() == L'/') ? deviceFolder + name : deviceFolder + L"/" + name;
        T_DOWNLOAD_UDISK_ROW entry = {};
        entry.bCompare = flag;
        if (!text::CopyWhole(entry.pc_path, kPathField, pcPath) ||
            !text::CopyWhole(entry.udisk_path, kPathField, devicePath)) {
            fits = false;  // a cut path would name another file: the entry is left out
            continue;
        }
        // A folder gets an entry of its own, placed before the entries of its contents.
        list.push_back(entry);
        // The recursive call stands on the left of && so that it runs even when an earlier path
        // did not fit; the other way round, the sub-folder's files would be dropped.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            fits = ExpandUDiskFolder(pcPath, devicePath, flag, list) && fits;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return fits;
}

bool CDownloadLists::PrepareDownloadLists() {
    // The channel workers read the lists and the configuration without a lock.
    if (m_run.burnRunning.load() || m_run.RunningChannels() > 0) return false;
    // Built in a local object and assigned to m_lists only when finished. The configured lists
    // themselves stay as they are, so a later call expands the folders afresh.
    BurnDownloadLists lists;
    lists.nand = m_config.downloadToNand;
    lists.images = m_config.downloadToMtd;
    bool complete = true;
    bool reported = false;
    for (const T_DOWNLOAD_UDISK_ROW& configured : m_config.downloadToUdisk) {
        const std::wstring path = CDataFolder::ResolveDataPath(FieldText(configured.pc_path, kPathField).c_str());
        const PathKind kind = KindOf(path);
        if (kind == PathKind::Folder) {
            const std::wstring device = FieldText(configured.udisk_path, kPathField);
            if (!ExpandUDiskFolder(path, device, configured.bCompare, lists.udisk)) {
                complete = false;
                ShowMessage(L"Cannot find the path: %s", path);
            }
            // A configured folder is replaced by its contents and gets no entry itself, unlike the
            // sub-folders found inside it.
            continue;
        }
        // A missing source stays in the list, so that a burn can never end without it.
        if (kind == PathKind::Missing && !reported) {
            // Only the first missing source is named here, to avoid one message box per entry. The
            // resolved path can be empty, and the configured text is shown then.
            ShowMessage(L"Cannot find the path: %s", path.empty() ? FieldText(configured.pc_path, kPathField) : path);
            reported = true;
        }
        if (lists.udisk.size() < kMaxUDiskEntries) lists.udisk.push_back(configured);
    }
    // Must precede CheckBurnFiles, which reads m_lists and not the configured lists.
    m_lists = lists;
    m_run.SetDownloadLists(m_lists);
    const int checked = CheckBurnFiles();
    // CheckBurnFiles sets the flag from the files alone; it is set again here so that a path too
    // long for its field also blocks the burn.
    m_checkPassed = checked == 1 && complete;
    m_config.PatchBootCmdline();
    return m_checkPassed;
}

// Opening the file tests that it can be read, not just that it exists. The separate shown text
// lets the message name something when the resolved path is empty.
bool CDownloadLists::FileFound(const std::wstring& path, const std::wstring& shown, uint64_t* size) {
    ScopedHandle file(OpenForReading(path));
    if (!file.valid() || !SizeOf(file.get(), size)) {
        ShowMessage(L"Cannot find file: %s", shown);
        return false;
    }
    return true;
}

void CDownloadLists::ReadProducerRecord(const std::wstring& path) {
    unsigned char head[52] = {};
    DWORD got = 0;
    ScopedHandle file(OpenForReading(path));
    // ReadFile also succeeds on a file shorter than asked, so the byte count is compared too. The
    // 52 bytes are 32 skipped, 4 of tag and 16 of record.
    const bool read = file.valid() && ReadFile(file.get(), head, sizeof head, &got, nullptr) && got == sizeof head;
    static_assert(sizeof m_config.producerRecord == 16);
    // Without the tag the record is zeroed, so the values of a previously chosen producer file do
    // not linger.
    if (read && std::memcmp(head + 32, "BURN", 4) == 0)
        std::memcpy(m_config.producerRecord, head + 36, sizeof m_config.producerRecord);
    else
        std::memset(m_config.producerRecord, 0, sizeof m_config.producerRecord);
}

// Adds to *group entry by entry, so after a failure it holds the sum of the entries before the
// failing one.
bool CDownloadLists::CheckImageList(uint64_t* group) {
    for (const T_DOWNLOAD_UDISK_ROW& entry : m_lists.images) {
        const std::wstring path = CDataFolder::ResolveDataPath(FieldText(entry.pc_path, kPathField).c_str());
        const std::wstring shown = path.empty() ? FieldText(entry.pc_path, kPathField) : path;
        switch (KindOf(path)) {
        case PathKind::Missing:
            ShowMessage(L"Cannot find file: %s", shown);
            return false;
        case PathKind::Folder: {
            // A folder of images (one per page size): the burn sends one of them, counted by the smallest.
            unsigned count = 0;
            // Starting at the maximum lets the first file's size replace it. Files of 3, 5 and 4
            // MB add 3 MB to the group.
            uint64_t total = 0, smallest = UINT64_MAX;
            if (GetFileInfoInDir(path, &count, &total, &smallest) == 0) return false;
            // In a folder without files smallest still holds UINT64_MAX, and adding that would
            // ruin the sum.
            if (count > 0) *group += smallest;
            break;
        }
        case PathKind::File: {
            uint64_t size = 0;
            if (!FileFound(path, shown, &size)) return false;
            *group += size;
            break;
        }
        }
    }
    return true;
}

bool CDownloadLists::CheckUDiskList(uint64_t* group) {
    for (const T_DOWNLOAD_UDISK_ROW& entry : m_lists.udisk) {
        const std::wstring configured = FieldText(entry.pc_path, kPathField);
        const std::wstring path = CDataFolder::ResolveDataPath(configured.c_str());
        switch (KindOf(path)) {
        case PathKind::Missing:
            ShowMessage(L"Cannot find file: %s", configured);
            return false;
        case PathKind::Folder:
            break;  // its files are entries of their own; the folder itself transfers nothing
        case PathKind::File: {
            uint64_t size = 0;
            if (!FileFound(path, path, &size)) return false;
            *group += size;
            break;
        }
        }
    }
    return true;
}

int CDownloadLists::CheckBurnFiles() {
    // This medium needs none of the files; the call returns before the reset below, so the totals
    // keep their earlier values.
    if (m_config.chipMode == MEDIUM_JTAG) {
        m_checkPassed = true;
        return 1;
    }
    // The online total and the saved bases go back to 0 as well, since they belong to the burn the
    // old totals described.
    m_boot = m_image = m_udisk = m_online = 0;
    for (auto& base : m_savedBase) base = 0;
    m_checkPassed = false;
    uint64_t boot = 0, image = 0, udisk = 0;
    // Each group is published as far as it was summed, also when the check stops.
    auto publish = [&] {
        m_boot = boot;
        m_image = image;
        m_udisk = udisk;
    };
    auto failed = [&] {
        publish();
        return 0;
    };

    const std::wstring producer = CDataFolder::ResolveDataPath(m_config.pathProducer);
    uint64_t size = 0;
    if (!FileFound(producer, producer.empty() ? m_config.pathProducer : producer, &size)) return failed();
    boot += size;
    ReadProducerRecord(producer);

    // With MEDIUM_DEBUG only the producer file is needed, and the boot total is then its size
    // alone.
    if (m_config.chipMode != MEDIUM_DEBUG) {
        std::wstring bootFile = CDataFolder::ResolveDataPath(m_config.pathNandboot);
        // Tries the first boot file silently; only if it cannot be opened does the second path
        // take over, and a message then names that one. The handle stays open while FileFound
        // opens the same file again, which the read sharing in OpenForReading permits.
        ScopedHandle first(OpenForReading(bootFile));
        if (!first.valid()) bootFile = CDataFolder::ResolveDataPath(m_config.pathNandbootNew);
        if (!FileFound(bootFile, bootFile.empty() ? m_config.pathNandbootNew : bootFile, &size)) return failed();
        boot += size;

        // The read-retry file is required only for these two chip types on NAND, and counts as
        // boot bytes.
        if ((m_config.chipType == 11 || m_config.chipType == 16) && m_config.chipMode == MEDIUM_NAND) {
            const std::wstring retry = CDataFolder::ResolveDataPath(m_config.pathNandRetry);
            if (!FileFound(retry, retry.empty() ? m_config.pathNandRetry : retry, &size)) return failed();
            boot += size;
        }
        for (const T_DOWNLOAD_NAND_ROW& bin : m_lists.nand) {
            const std::wstring path = CDataFolder::ResolveDataPath(FieldText(bin.pc_path, kPathField).c_str());
            if (!FileFound(path, path.empty() ? FieldText(bin.pc_path, kPathField) : path, &size)) return failed();
            boot += size;
        }
        if (!CheckImageList(&image)) return failed();
        if (!CheckUDiskList(&udisk)) return failed();
        // The two module files only have to exist: their sizes enter no total, so they do not move
        // the percent.
        if (m_config.moduleDownloadMode != 0) {
            const std::wstring fls = CDataFolder::ResolveDataPath(m_config.modulePathFls);
            if (KindOf(fls) != PathKind::File) {
                ShowMessage(L"Cannot find fls file: %s", fls.empty() ? m_config.modulePathFls : fls);
                return failed();
            }
            const std::wstring eep = CDataFolder::ResolveDataPath(m_config.modulePathEep);
            if (KindOf(eep) != PathKind::File) {
                ShowMessage(L"Cannot find eep file: %s", eep.empty() ? m_config.modulePathEep : eep);
                return failed();
            }
        }
    }
    publish();
    m_checkPassed = true;
    return 1;
}

// Each value is read atomically but the set is not: online bytes added meanwhile by the image
// thread may or may not be included.
ByteTotals CDownloadLists::Totals() const {
    ByteTotals totals;
    totals.boot = m_boot;
    totals.image = m_image;
    totals.udisk = m_udisk;
    totals.online = m_online;
    for (unsigned ch = 0; ch <= kBurnChannels; ++ch) totals.savedBase[ch] = m_savedBase[ch];
    return totals;
}

uint64_t CDownloadLists::SpiPartitionBytes() const {
    double megabytes = 0;
    for (const T_SPIFLASH_PARTION_INFO& row : m_config.partitionSizes) megabytes += double(row.Size);
    // The sizes are in megabytes, so a sum of 16 gives 16777216 bytes. A sum that is not positive
    // gives 0, as a negative double must not be converted to an unsigned type.
    return megabytes > 0 ? uint64_t(megabytes * 1048576.0) : 0;
}

LRESULT CDownloadLists::OnBurnProgress(WPARAM wParam, LPARAM lParam, ChannelRows* rows) {
    // Channel 1 arrives as 101 and becomes row 0. A wParam of 100 gives channel 0, and smaller
    // ones wrap to huge unsigned numbers, so the range test rejects both before any array is
    // indexed.
    const int row = int(wParam) - 101;
    const unsigned channel = unsigned(row + 1);
    const bool known = channel >= 1 && channel <= kBurnChannels;
    ProgressInput input;
    input.platform = m_config.platformKind;
    input.medium = m_config.chipMode;
    input.workChip = known ? m_run.workChipType[channel].load() : 0;
    input.chipUpdate = m_config.chipUpdate != 0;
    input.imageDownload = known && m_run.imageDownload[channel].load() != 0;
    input.spiExtra = SpiPartitionBytes();
    input.bytes = uint32_t(lParam);  // the message carries the count as 32 bits
    const ByteTotals totals = Totals();
    // The base is copied out of the atomic because the formula takes a plain int pointer, then
    // stored back in case the first phase changed it.
    int base = known ? m_savedBase[channel].load() : 0;
    const int percent = BurnProgressPercent(totals, input, &base);
    if (known) m_savedBase[channel] = base;
    // For an unknown channel the row is passed on all the same, because ChannelRows ignores rows
    // outside the list.
    if (rows) rows->SetProgress(row, percent);
    return 0;
}
