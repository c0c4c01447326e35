// CUpdate: construction and the export of a package.
#include "update_package.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "text_convert.h"
#include "update_package_format.h"
#include "update_package_io.h"
#include "update_package_settings.h"

using namespace update_format;
using update_io::FoundFile;
using update_io::PackageFile;

namespace {

void ShowMessageBox(const wchar_t* text) { MessageBoxW(nullptr, text, nullptr, MB_OK | MB_ICONERROR); }

// "Cannot open file: %s".
const wchar_t kOpenFileFailed[] = L"\u6253\u5f00\u6587\u4ef6:%ls\u5931\u8d25";
// Names the package cannot carry as they are (the device would receive, or an import would read back,
// another text).
const wchar_t kBinNameTooLong[] = L"The bin name \"%ls\" is longer than 15 bytes: an update package cannot carry it.";
const wchar_t kNameNotCarried[] = L"The name \"%ls\" cannot be carried in an update package.";
const wchar_t kLetterNotCarried[] = L"Partition %ls has no drive letter from A to Z: an update package cannot carry it.";

// A running offset in the package; false once it leaves the 32-bit range.
bool Advance(uint64_t& at, uint64_t size) {
    at += AlignUp(size);
    return at <= UINT32_MAX;
}

// A PC path without trailing backslashes.
std::wstring Trimmed(const wchar_t* path) {
    std::wstring result = path;
    while (!result.empty() && (result.back() == L'\\' || result.back() == L'/')) result.pop_back();
    return result;
}

// The name after the last backslash.
std::wstring ItemName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Narrow text of the system code page in a field of `room` bytes; false when it does not convert whole or
// does not fit with its terminator.
bool PutName(char* field, size_t room, const std::wstring& name) {
    std::string narrow;
    if (!ExactNarrow(name, narrow) || narrow.size() >= room) return false;
    text::CopyCut(field, room, narrow);
    return true;
}

// Removes the file at the package path unless the export finished: a failed export leaves no file there,
// neither a partial package nor an earlier one it was to replace.
class RemoveUnlessDone {
public:
    explicit RemoveUnlessDone(const wchar_t* path) : m_path(path) {}
    ~RemoveUnlessDone() {
        if (!m_done) DeleteFileW(m_path);
    }
    RemoveUnlessDone(const RemoveUnlessDone&) = delete;
    RemoveUnlessDone& operator=(const RemoveUnlessDone&) = delete;
    void Done() { m_done = true; }

private:
    const wchar_t* m_path;
    bool m_done = false;
};

template <typename Entry>
void Seal(Entry& entry) {
    entry.checksum = UpdateChecksum(&entry, offsetof(Entry, checksum));
}

template <typename Entry>
void PutBin(Entry& e, const T_DOWNLOAD_NAND_ROW& row, uint32_t size, uint32_t offset) {
    e.bCompare = uint8_t(row.bCompare);
    e.bBackup = uint8_t(row.bBackup);
    e.ld_addr = row.ld_addr;
    e.file_size = size;
    e.data_offset = offset;
    std::string name;
    ExactNarrow(std::wstring(row.file_name, wcsnlen(row.file_name, 260)), name);  // checked before the export began
    text::CopyCut(e.file_name, kBinNameField, name);
}

// The whole MB of a reserved size, as its low 8 bits (out-of-range values give 0).
uint8_t WholeMegabytes(float size) {
    if (!(size > -2147483648.0f && size < 2147483648.0f)) return 0;
    return uint8_t(int32_t(size));
}

}  // namespace

CUpdate::CUpdate() : m_dataOffset(0), m_messageSink(ShowMessageBox) {}

CUpdate::~CUpdate() = default;

int CUpdate::ExportPackage(const CBurnConfig& config, const wchar_t* packagePath, const std::string& checkString) {
    if (packagePath == nullptr || packagePath[0] == 0) return 0;
    RemoveUnlessDone removal(packagePath);
    const uint32_t partitionCount = uint32_t(config.partitions.size());
    if (partitionCount > kMaxPartitions) return 0;  // the rows would run into the chip table
    const bool linuxForm = config.platformKind == PLATFORM_LINUX;
    const uint32_t binEntrySize = linuxForm ? sizeof(T_UPDATE_BIN_LINUX) : sizeof(T_UPDATE_BIN_RTOS);
    const auto& chips = config.chipMode == MEDIUM_SPI_NAND ? config.spiNandChips : config.nandChips;
    auto openFailed = [this](const std::wstring& path) {
        m_messageSink(text::Format(kOpenFileFailed, path.c_str()).c_str());
        return 0;
    };

    // The device-disk files of every row, in row order.
    const auto& udisk = config.downloadToUdisk;
    std::vector<std::wstring> rowPaths(udisk.size());
    std::vector<std::vector<FoundFile>> rowFiles(udisk.size());
    uint64_t fileCount = 0;
    for (size_t i = 0; i < udisk.size(); ++i) {
        rowPaths[i] = Trimmed(udisk[i].pc_path);
        if (!update_io::CollectFiles(rowPaths[i], rowFiles[i])) return openFailed(rowPaths[i]);
        fileCount += rowFiles[i].size();
    }
    if (!udisk.empty() && rowFiles[0].empty()) return 0;

    // Every text the package carries into a configuration must read back there as it is: checked before
    // anything is written. Bin names are never cut to their field.
    auto refuse = [this](const wchar_t* format, const std::wstring& name) {
        m_messageSink(text::Format(format, name.c_str()).c_str());
        return 0;
    };
    for (const T_DOWNLOAD_NAND_ROW& row : config.downloadToNand) {
        const std::wstring name(row.file_name, wcsnlen(row.file_name, 260));
        std::string narrow;
        if (ExactNarrow(name, narrow) && narrow.size() >= kBinNameField) return refuse(kBinNameTooLong, name);
        if (!IsCarriedBinName(name)) return refuse(kNameNotCarried, name);
    }
    std::vector<std::wstring> entryNames;
    for (size_t i = 0; i < udisk.size(); ++i) {
        std::wstring item = ItemName(rowPaths[i]);
        std::wstring name = item;
        for (const std::wstring& earlier : entryNames)
            if (_wcsicmp(earlier.c_str(), item.c_str()) == 0) {
                name = text::Format(L"UDISK%d_", int(i + 1)) + item;
                break;
            }
        entryNames.push_back(name);
        const std::wstring device(udisk[i].udisk_path, wcsnlen(udisk[i].udisk_path, 260));
        if (!IsCarriedEntryName(name)) return refuse(kNameNotCarried, name);
        if (!IsCarriedDevicePath(device)) return refuse(kNameNotCarried, device);
    }
    for (uint32_t i = 0; i < partitionCount; ++i)
        if (!IsDriveLetter(config.partitions[i].Disk_Name))
            return refuse(kLetterNotCarried, std::to_wstring(i + 1));
    for (uint32_t i = 0; i < partitionCount && i < config.volumeLabels.size(); ++i) {
        const std::wstring label = text::NarrowToWide(config.volumeLabels[i].volume_lable, 12);
        if (!IsCarriedVolumeLabel(label)) return refuse(kNameNotCarried, label);
    }

    // Header and region offsets.
    T_UPDATE_HEADER header{};
    memcpy(header.magic, kMagic, sizeof(kMagic));
    header.partition_count = partitionCount;
    header.partition_offset = kPartitionRowsOffset;
    header.chip_count = uint32_t(chips.size());
    header.chip_offset = kChipTableOffset;
    header.udisk_dir_count = uint32_t(udisk.size());
    header.udisk_file_count = uint32_t(fileCount);
    header.bin_count = uint32_t(config.downloadToNand.size());
    for (const UpdateHeaderSetting& s : kUpdateHeaderSettings) header.*s.header = config.*s.config;
    uint64_t at = kChipTableOffset;
    bool fits = Advance(at, uint64_t(chips.size()) * kChipRowSize);
    header.udisk_dir_offset = uint32_t(at);
    fits = fits && Advance(at, uint64_t(udisk.size()) * sizeof(T_UPDATE_UDISK_DIR));
    header.udisk_file_offset = uint32_t(at);
    fits = fits && Advance(at, fileCount * sizeof(T_UPDATE_UDISK_FILE));
    header.label_offset = uint32_t(at);
    fits = fits && Advance(at, uint64_t(partitionCount) * kLabelRowSize);
    header.bin_offset = uint32_t(at);
    fits = fits && Advance(at, uint64_t(header.bin_count) * binEntrySize);
    header.producer_offset = uint32_t(at);
    if (!fits) return 0;

    PackageFile package;
    if (!package.Create(packagePath)) return 0;

    // Partition rows (the SPI flash form when sizes are floats), volume labels, chip table.
    std::vector<uint8_t> rows(size_t(partitionCount) * kPartitionRowSize);
    for (uint32_t i = 0; i < partitionCount; ++i) {
        const void* row = &config.partitions[i];
        T_SPIFLASH_PARTION_INFO spiRow;
        if (config.FloatPartitionSizes() && i < config.partitionSizes.size()) {
            // The SPI flash form carries the partition's letter too: config.txt keeps only its size.
            spiRow = config.partitionSizes[i];
            spiRow.Disk_Name = config.partitions[i].Disk_Name;
            row = &spiRow;
        }
        memcpy(&rows[size_t(i) * kPartitionRowSize], row, kPartitionRowSize);
    }
    std::vector<T_VOLUME_LABEL_ROW> labels(partitionCount, T_VOLUME_LABEL_ROW{});
    for (uint32_t i = 0; i < partitionCount && i < config.volumeLabels.size(); ++i) labels[i] = config.volumeLabels[i];
    if (!package.WriteAt(kPartitionRowsOffset, rows.data(), uint32_t(rows.size())) ||
        !package.WriteAt(header.label_offset, labels.data(), uint32_t(labels.size() * kLabelRowSize)) ||
        !package.WriteAt(kChipTableOffset, chips.data(), uint32_t(chips.size() * kChipRowSize)))
        return 0;

    // Producer and boot.
    bool cannotOpen = false;
    std::wstring producer = CDataFolder::ResolveDataPath(config.pathProducer);
    if (!package.CopyIn(producer, header.producer_offset, &header.producer_size, &cannotOpen))
        return cannotOpen ? openFailed(producer) : 0;
    if (!Advance(at, header.producer_size)) return 0;
    header.boot_offset = uint32_t(at);
    std::wstring boot = CDataFolder::ResolveDataPath(config.pathNandboot);
    if (!package.CopyIn(boot, header.boot_offset, &header.boot_size, &cannotOpen))
        return cannotOpen ? openFailed(boot) : 0;
    if (!Advance(at, header.boot_size)) return 0;
    m_dataOffset = uint32_t(at);

    // Bins and their table.
    std::vector<uint8_t> binTable(size_t(header.bin_count) * binEntrySize);
    for (uint32_t i = 0; i < header.bin_count; ++i) {
        const T_DOWNLOAD_NAND_ROW& row = config.downloadToNand[i];
        uint32_t size = 0;
        if (!package.CopyIn(row.pc_path, m_dataOffset, &size, &cannotOpen))
            return cannotOpen ? openFailed(row.pc_path) : 0;
        uint8_t* slot = &binTable[size_t(i) * binEntrySize];
        if (linuxForm) {
            T_UPDATE_BIN_LINUX e{};
            PutBin(e, row, size, m_dataOffset);
            e.bin_len = row.bin_len;
            Seal(e);
            memcpy(slot, &e, sizeof(e));
        } else {
            T_UPDATE_BIN_RTOS e{};
            PutBin(e, row, size, m_dataOffset);
            e.bin_len = WholeMegabytes(row.bin_len);
            Seal(e);
            memcpy(slot, &e, sizeof(e));
        }
        if (wcscmp(row.file_name, L"ImageRes") == 0) {
            header.imageres_offset = m_dataOffset;
            header.imageres_size = size;
        } else if (wcscmp(row.file_name, L"PROG") == 0) {
            header.prog_offset = m_dataOffset;
            header.prog_size = size;
        }
        if (!Advance(at, size)) return 0;
        m_dataOffset = uint32_t(at);
    }
    if (!package.WriteAt(header.bin_offset, binTable.data(), uint32_t(binTable.size()))) return 0;

    // Device-disk content: file data, then the folder and file tables.
    std::vector<T_UPDATE_UDISK_DIR> dirs(udisk.size(), T_UPDATE_UDISK_DIR{});
    std::vector<T_UPDATE_UDISK_FILE> files;
    files.reserve(size_t(fileCount));
    for (size_t i = 0; i < udisk.size(); ++i) {
        const std::wstring& name = entryNames[i];
        dirs[i].bCompare = udisk[i].bCompare;
        if (!PutName(dirs[i].name, kNameField, name) ||
            !PutName(dirs[i].udisk_path, kNameField, std::wstring(udisk[i].udisk_path, wcsnlen(udisk[i].udisk_path, 260))))
            return 0;
        Seal(dirs[i]);
        for (const FoundFile& found : rowFiles[i]) {
            T_UPDATE_UDISK_FILE entry{};
            const std::wstring fileName = name + found.path.substr(rowPaths[i].size());
            if (!PutName(entry.name, kNameField, fileName)) return refuse(kNameNotCarried, fileName);
            entry.data_offset = m_dataOffset;
            if (!package.CopyIn(found.path, m_dataOffset, &entry.size, &cannotOpen))
                return cannotOpen ? openFailed(found.path) : 0;
            if (!Advance(at, entry.size)) return 0;
            m_dataOffset = uint32_t(at);
            Seal(entry);
            files.push_back(entry);
        }
    }
    if (!package.WriteAt(header.udisk_dir_offset, dirs.data(), uint32_t(dirs.size() * sizeof(T_UPDATE_UDISK_DIR))) ||
        !package.WriteAt(header.udisk_file_offset, files.data(), uint32_t(files.size() * sizeof(T_UPDATE_UDISK_FILE))))
        return 0;

    // Header, then the trailer at the end of the file.
    Seal(header);
    T_UPDATE_TRAILER trailer{};
    memcpy(trailer.magic, kTrailerMagic, sizeof(kTrailerMagic));
    memcpy(trailer.check, checkString.data(), checkString.size() < kCheckStringSize ? checkString.size() : kCheckStringSize);
    if (!package.WriteAt(0, &header, sizeof(header)) || !package.Append(&trailer, sizeof(trailer))) return 0;
    package.Close();
    removal.Done();
    return 1;
}
