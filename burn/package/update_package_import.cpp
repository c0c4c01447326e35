// CUpdate: the import of a package. Three phases: the package is read and checked whole (nothing is
// written), its files are extracted into a staging folder beside Update_Files, then the staged entries
// take the place of Update_Files' entries of the same names and the configuration takes the package's
// settings and rows. A failure in the last phase puts the earlier entries and settings back.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <cwchar>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "package_resource.h"
#include "text_convert.h"
#include "update_package.h"
#include "update_package_format.h"
#include "update_package_io.h"
#include "update_package_settings.h"

using namespace update_format;
using update_io::PackageFile;

namespace {

// The staging and the saved-entries folders; as long as "Update_Files", so a name that fits in one fits
// in all three.
constexpr const wchar_t* kStageFolder = L"Update_Stage";
constexpr const wchar_t* kSavedFolder = L"Update_Saved";
static_assert(sizeof(L"Update_Stage") == sizeof(L"Update_Files") && sizeof(L"Update_Saved") == sizeof(L"Update_Files"));

// A file to extract: its region of the package and its name in the extraction folder.
struct Extraction {
    std::wstring name;
    uint32_t offset;
    uint32_t size;
};

// Everything an import takes from a package, checked.
struct Parsed {
    T_UPDATE_HEADER header{};
    std::vector<uint8_t> partitionRows;
    std::vector<T_VOLUME_LABEL_ROW> labels;
    std::vector<T_DOWNLOAD_NAND_ROW> bins;
    std::vector<T_DOWNLOAD_UDISK_ROW> udisk;
    std::vector<Extraction> extractions;  // producer, boot, bins, device-disk files
    bool hasCheck = false;
    std::vector<uint8_t> check;
};

class Reader {
public:
    Reader(PackageFile& file) : m_file(file), m_size(file.Size()) {}

    bool InFile(uint32_t offset, uint64_t length) const { return length == 0 || offset + length <= m_size; }

    bool Region(uint32_t offset, uint64_t length, std::vector<uint8_t>& out) {
        if (!InFile(offset, length)) return false;
        out.resize(size_t(length));
        return length == 0 || m_file.ReadAt(offset, out.data(), uint32_t(length));
    }

    bool Parse(const std::wstring& folder, bool linuxForm, Parsed& p);

private:
    // A name from the package, joined to the extraction folder; false when it would leave it or not fit.
    bool Join(const std::wstring& folder, const std::wstring& name, const wchar_t* suffix, std::wstring& path) {
        if (!IsSafePackageName(name)) return false;
        path = folder + name + suffix;
        return path.size() <= CDataFolder::kMaxPath;
    }
    // A narrow text field holds its terminator (a field filled to its end is damage).
    template <size_t N>
    static bool Terminated(const char (&field)[N]) {
        return text::FieldLength(field, N) < N;
    }
    template <typename Entry>
    static bool Sealed(const Entry& entry) {
        return entry.checksum == UpdateChecksum(&entry, offsetof(Entry, checksum));
    }
    template <typename Entry>
    bool ParseBins(const std::wstring& folder, Parsed& p);

    PackageFile& m_file;
    uint64_t m_size;
};

template <typename Entry>
bool Reader::ParseBins(const std::wstring& folder, Parsed& p) {
    std::vector<uint8_t> table;
    if (!Region(p.header.bin_offset, uint64_t(p.header.bin_count) * sizeof(Entry), table)) return false;
    for (uint32_t i = 0; i < p.header.bin_count; ++i) {
        Entry e;
        memcpy(&e, &table[size_t(i) * sizeof(Entry)], sizeof(Entry));
        if (!Sealed(e) || !InFile(e.data_offset, e.file_size) || !Terminated(e.file_name)) return false;
        std::wstring name = text::NarrowToWide(e.file_name, kBinNameField);
        T_DOWNLOAD_NAND_ROW row{};
        std::wstring path;
        if (!IsCarriedBinName(name) || !Join(folder, name, L".bin", path)) return false;
        row.bCompare = e.bCompare;
        row.bBackup = e.bBackup;
        row.ld_addr = e.ld_addr;
        row.bin_len = float(e.bin_len);
        text::CopyCut(row.file_name, 260, name);
        text::CopyCut(row.pc_path, 260, path);
        p.bins.push_back(row);
        p.extractions.push_back({name + L".bin", e.data_offset, e.file_size});
    }
    return true;
}

bool Reader::Parse(const std::wstring& folder, bool linuxForm, Parsed& p) {
    T_UPDATE_HEADER& h = p.header;
    if (m_size < sizeof(h) || !m_file.ReadAt(0, &h, sizeof(h))) return false;
    if (memcmp(h.magic, kMagic, sizeof(kMagic)) != 0 || h.chip_offset > kChipTableOffset || !Sealed(h)) return false;
    if (h.partition_count > kMaxPartitions) return false;
    if (!Region(h.partition_offset, uint64_t(h.partition_count) * kPartitionRowSize, p.partitionRows)) return false;
    // Every partition has a drive letter A to Z (config.txt would read any other byte back as another), and
    // a float size (LINUX with SPI NOR) is a number.
    const bool floatSizes = linuxForm && h.chip_mode == MEDIUM_SPI_NOR;
    for (uint32_t i = 0; i < h.partition_count; ++i) {
        const uint8_t* row = &p.partitionRows[size_t(i) * kPartitionRowSize];
        float size;
        memcpy(&size, row + offsetof(T_SPIFLASH_PARTION_INFO, Size), sizeof(size));
        if (!IsDriveLetter(row[0]) || (floatSizes && std::isnan(size))) return false;
    }
    // Labels as config.txt holds them: the text, zero after it, and the letter of the partition row (which
    // the reader gives every label).
    p.labels.assign(h.partition_count, T_VOLUME_LABEL_ROW{});
    if (h.label_offset != 0) {
        std::vector<uint8_t> labels;
        if (!Region(h.label_offset, uint64_t(h.partition_count) * kLabelRowSize, labels)) return false;
        for (uint32_t i = 0; i < h.partition_count; ++i) {
            T_VOLUME_LABEL_ROW row;
            memcpy(&row, &labels[size_t(i) * kLabelRowSize], kLabelRowSize);
            if (!Terminated(row.volume_lable)) return false;
            const std::wstring label = text::NarrowToWide(row.volume_lable, sizeof(row.volume_lable));
            if (!IsCarriedVolumeLabel(label)) return false;
            text::CopyCut(p.labels[i].volume_lable, sizeof(row.volume_lable), std::string(row.volume_lable));
        }
    }
    for (uint32_t i = 0; i < h.partition_count; ++i) p.labels[i].Disk_Name = char(p.partitionRows[size_t(i) * kPartitionRowSize]);
    if (!InFile(h.producer_offset, h.producer_size) || !InFile(h.boot_offset, h.boot_size)) return false;
    p.extractions.push_back({L"producer.bin", h.producer_offset, h.producer_size});
    p.extractions.push_back({L"BOOT.bin", h.boot_offset, h.boot_size});

    if (!(linuxForm ? ParseBins<T_UPDATE_BIN_LINUX>(folder, p) : ParseBins<T_UPDATE_BIN_RTOS>(folder, p))) return false;

    std::vector<uint8_t> table;
    if (!Region(h.udisk_dir_offset, uint64_t(h.udisk_dir_count) * sizeof(T_UPDATE_UDISK_DIR), table)) return false;
    for (uint32_t i = 0; i < h.udisk_dir_count; ++i) {
        T_UPDATE_UDISK_DIR e;
        memcpy(&e, &table[size_t(i) * sizeof(e)], sizeof(e));
        T_DOWNLOAD_UDISK_ROW row{};
        std::wstring path;
        if (!Sealed(e) || !Terminated(e.name) || !Terminated(e.udisk_path)) return false;
        const std::wstring name = text::NarrowToWide(e.name, kNameField);
        const std::wstring device = text::NarrowToWide(e.udisk_path, kNameField);
        if (!IsCarriedEntryName(name) || !IsCarriedDevicePath(device) || !Join(folder, name, L"", path)) return false;
        row.bCompare = e.bCompare;
        text::CopyCut(row.pc_path, 260, path);
        text::CopyCut(row.udisk_path, 260, device);
        p.udisk.push_back(row);
    }
    if (!Region(h.udisk_file_offset, uint64_t(h.udisk_file_count) * sizeof(T_UPDATE_UDISK_FILE), table)) return false;
    for (uint32_t i = 0; i < h.udisk_file_count; ++i) {
        T_UPDATE_UDISK_FILE e;
        memcpy(&e, &table[size_t(i) * sizeof(e)], sizeof(e));
        std::wstring name = text::NarrowToWide(e.name, kNameField);
        std::wstring path;
        if (!Sealed(e) || !Terminated(e.name) || !InFile(e.data_offset, e.size) || !Join(folder, name, L"", path))
            return false;
        p.extractions.push_back({name, e.data_offset, e.size});
    }

    T_UPDATE_TRAILER trailer;
    if (m_size >= sizeof(trailer) && m_file.ReadAt(m_size - sizeof(trailer), &trailer, sizeof(trailer)) &&
        memcmp(trailer.magic, kTrailerMagic, sizeof(kTrailerMagic)) == 0) {
        p.hasCheck = true;
        p.check.assign(trailer.check, trailer.check + kCheckStringSize);
    }
    return true;
}

// The top-level entries of a folder (files and folders).
std::vector<std::wstring> TopLevelNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Moves staged entries into the extraction folder, keeping what they replace until Finish or Undo.
class Commit {
public:
    Commit(std::wstring stage, std::wstring target, std::wstring saved)
        : m_stage(std::move(stage)), m_target(std::move(target)), m_saved(std::move(saved)) {}

    bool Run() {
        CreateDirectoryW(m_target.c_str(), nullptr);
        if (!CreateDirectoryW(m_saved.c_str(), nullptr)) return false;
        for (const std::wstring& name : TopLevelNames(m_stage)) {
            Moved moved{name, Exists(m_target + name)};
            if (moved.hadOld && !MoveFileW((m_target + name).c_str(), (m_saved + name).c_str())) return Undo();
            m_moved.push_back(moved);
            if (!MoveFileW((m_stage + name).c_str(), (m_target + name).c_str())) return Undo();
        }
        return true;
    }

    // Puts every replaced entry back; false.
    bool Undo() {
        for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) {
            std::wstring target = m_target + it->name;
            if (Exists(m_saved + it->name)) {
                update_io::RemoveTree(target);
                MoveFileW((m_saved + it->name).c_str(), target.c_str());
            } else if (!it->hadOld) {
                update_io::RemoveTree(target);
            }
        }
        m_moved.clear();
        Finish();
        return false;
    }

    void Finish() {
        update_io::RemoveTree(Unslashed(m_saved));
        update_io::RemoveTree(Unslashed(m_stage));
    }

private:
    struct Moved {
        std::wstring name;
        bool hadOld;
    };
    static std::wstring Unslashed(const std::wstring& folder) { return folder.substr(0, folder.size() - 1); }

    std::wstring m_stage, m_target, m_saved;
    std::vector<Moved> m_moved;
};

// The configuration fields an import replaces, kept so that a failed commit can put them back.
struct ImportedState {
    uint32_t settings[std::size(kUpdateHeaderSettings)];
    std::wstring pathProducer, pathNandboot;
    std::vector<T_PARTION_INFO> partitions;
    std::vector<T_SPIFLASH_PARTION_INFO> partitionSizes;
    std::vector<T_VOLUME_LABEL_ROW> volumeLabels;
    std::vector<T_DOWNLOAD_NAND_ROW> downloadToNand;
    std::vector<T_DOWNLOAD_UDISK_ROW> downloadToUdisk;
    std::vector<uint8_t> packageCheck;

    void Save(const CBurnConfig& c) {
        for (size_t i = 0; i < std::size(kUpdateHeaderSettings); ++i) settings[i] = c.*kUpdateHeaderSettings[i].config;
        pathProducer = c.pathProducer;
        pathNandboot = c.pathNandboot;
        partitions = c.partitions;
        partitionSizes = c.partitionSizes;
        volumeLabels = c.volumeLabels;
        downloadToNand = c.downloadToNand;
        downloadToUdisk = c.downloadToUdisk;
        packageCheck = c.packageCheck;
    }
    void Restore(CBurnConfig& c) const {
        for (size_t i = 0; i < std::size(kUpdateHeaderSettings); ++i) c.*kUpdateHeaderSettings[i].config = settings[i];
        text::CopyCut(c.pathProducer, 261, pathProducer);
        text::CopyCut(c.pathNandboot, 261, pathNandboot);
        c.partitions = partitions;
        c.partitionSizes = partitionSizes;
        c.volumeLabels = volumeLabels;
        c.downloadToNand = downloadToNand;
        c.downloadToUdisk = downloadToUdisk;
        c.packageCheck = packageCheck;
    }
};

void Apply(const Parsed& p, const std::wstring& folder, CBurnConfig& c) {
    const T_UPDATE_HEADER& h = p.header;
    for (const UpdateHeaderSetting& s : kUpdateHeaderSettings) c.*s.config = h.*s.header;
    text::CopyCut(c.pathProducer, 261, folder + L"producer.bin");
    text::CopyCut(c.pathNandboot, 261, folder + L"BOOT.bin");
    c.partitions.assign(h.partition_count, T_PARTION_INFO{});
    c.partitionSizes.assign(h.partition_count, T_SPIFLASH_PARTION_INFO{});
    for (uint32_t i = 0; i < h.partition_count; ++i) {
        memcpy(&c.partitions[i], &p.partitionRows[size_t(i) * kPartitionRowSize], kPartitionRowSize);
        memcpy(&c.partitionSizes[i], &p.partitionRows[size_t(i) * kPartitionRowSize], kPartitionRowSize);
    }
    c.volumeLabels = p.labels;
    c.downloadToNand = p.bins;
    c.downloadToUdisk = p.udisk;
    if (p.hasCheck) c.packageCheck = p.check;
}

}  // namespace

int CUpdate::ImportPackage(CBurnConfig& config, const wchar_t* configFileName, HMODULE module) {
    std::wstring copy = CDataFolder::ResolveDataPath(L"vvv.upd");
    if (copy.empty()) return 0;
    int result = 0;
    if (CopyPackageResource(module, kUpdatePackageResourceType, kUpdatePackageResourceId, copy))
        result = ImportPackageFile(config, copy, configFileName);
    DeleteFileW(copy.c_str());
    return result;
}

int CUpdate::ImportPackageFile(CBurnConfig& config, const std::wstring& packagePath, const wchar_t* configFileName) {
    std::wstring dataFolder = CDataFolder::DataFolderPath();
    if (dataFolder.empty() || configFileName == nullptr || configFileName[0] == 0) return 0;
    m_extractFolder = dataFolder + L"\\" + CDataFolder::kUpdateFilesFolder + L"\\";
    const std::wstring stage = dataFolder + L"\\" + kStageFolder + L"\\";
    const std::wstring saved = dataFolder + L"\\" + kSavedFolder + L"\\";

    // 1. Read and check the whole package.
    Parsed parsed;
    {
        PackageFile package;
        if (!package.Open(packagePath)) return 0;
        Reader reader(package);
        if (!reader.Parse(m_extractFolder, config.platformKind == PLATFORM_LINUX, parsed)) return 0;

        // 2. Extract into the staging folder.
        Commit commit(stage, m_extractFolder, saved);
        commit.Finish();  // leftovers of an earlier import that did not end
        if (!CreateDirectoryW(stage.c_str(), nullptr)) return 0;
        for (const Extraction& e : parsed.extractions) {
            if (!package.Extract(e.offset, e.size, stage + e.name)) {
                commit.Finish();
                return 0;
            }
        }
    }

    // 3. Replace: the entries of Update_Files, then the configuration and its file.
    Commit commit(stage, m_extractFolder, saved);
    if (!commit.Run()) return 0;
    ImportedState before;
    before.Save(config);
    Apply(parsed, m_extractFolder, config);
    if (!config.WriteConfigFile(configFileName)) {
        before.Restore(config);
        return commit.Undo();
    }
    commit.Finish();
    return 1;
}
