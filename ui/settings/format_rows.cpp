/*
 * Checks partition rows typed as text and turns them into three parallel configuration vectors,
 * where one index means the same partition in each. Validate stops at the first refusal. Store
 * refuses nothing and falls back to defaults, so it belongs after a Validate that passed with the
 * same floatSizes value. Both read letters, names and labels through the same helpers, so what is
 * checked is what gets stored.
 */
#include "format_rows.h"

#include <cwctype>
#include <string>

#include "burn_config.h"
#include "lang.h"
#include "page_download.h"
#include "text_convert.h"

namespace format_rows {

namespace {

constexpr size_t kLabelBytes = 11;
// A name's position in its list is the number Store writes to ProtectType or ZoneType, so
// reordering the names changes the stored meaning.
constexpr const wchar_t* kInfor[] = {L"NORMAL", L"CHECK", L"READONLY"};
constexpr const wchar_t* kAttribute[] = {L"PRIMARY", L"SLAVE"};

int IndexOf(const CString& text, const wchar_t* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (text == names[i]) return i;
    return -1;
}

// The label as stored: its first 11 bytes in the narrow code page.
std::string NarrowLabel(const CString& label) {
    char field[kLabelBytes + 1];
    text::CopyCut(field, sizeof(field), text::WideToNarrow(label));
    return std::string(field);
}

// Just the first character counts, so "c:" gives 'C'. An empty cell gives 0, which the A to Z
// check refuses.
wchar_t Letter(const CString& cell) { return cell.empty() ? L'\0' : wchar_t(std::towupper(cell.GetAt(0))); }

}  // namespace

bool Validate(const std::vector<Row>& rows, bool floatSizes, const CLang& lang, Refusal& refusal) {
    auto refuse = [&](int row, int column, CString message) {
        refusal.row = row;
        refusal.column = column;
        refusal.message = std::move(message);
        return false;
    };
    // Labels of all rows come first, so a bad label in row 5 is reported ahead of a bad letter in
    // row 1. The test sees the cut label: a '.' past byte 11 is accepted because it is never
    // stored.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (NarrowLabel(rows[i].label).find_first_of(":*?\\\"<>|.") != std::string::npos)
            return refuse(int(i), 6, lang.GetString(324));
    }
    if (rows.size() > kMaxPartitions)
        return refuse(-1, 0, FormatString(L"At most %u partitions can be burned.", unsigned(kMaxPartitions)));
    bool used[26] = {};
    int sharing = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const int n = int(i) + 1;
        const wchar_t letter = Letter(r.letter);
        if (letter < L'A' || letter > L'Z')
            return refuse(int(i), 1, FormatString(L"Partition %d: the drive letter must be A to Z.", n));
        if (used[letter - L'A'])
            return refuse(int(i), 1, FormatString(L"Partition %d: the drive letter %c is used twice.", n, letter));
        used[letter - L'A'] = true;
        if (IndexOf(r.infor, kInfor, 3) < 0)
            return refuse(int(i), 3, FormatString(L"Partition %d: Infor must be NORMAL, CHECK or READONLY.", n));
        const int attribute = IndexOf(r.attribute, kAttribute, 2);
        if (attribute < 0)
            return refuse(int(i), 4, FormatString(L"Partition %d: Attibute must be PRIMARY or SLAVE.", n));
        // Counts the SLAVE rows since the last PRIMARY: PRIMARY, SLAVE, SLAVE gives 0, 1, 2. A
        // fifth SLAVE in a run gives 5 and is refused.
        sharing = attribute == 0 ? 0 : sharing + 1;
        if (sharing > kMaxSharingRows)
            return refuse(int(i), 4,
                          FormatString(L"Partition %d: a PRIMARY partition is followed by at most %d SLAVE partitions.",
                                       n, kMaxSharingRows));
        if (!floatSizes && text::ParseDecimal(r.size) <= 0)
            return refuse(int(i), 5, FormatString(L"Partition %d: the size must be at least 1 MB.", n));
    }
    return true;
}

void Store(const std::vector<Row>& rows, bool floatSizes, CBurnConfig& config) {
    // Assigning fresh records drops the old rows and keeps the three vectors equally long.
    config.partitions.assign(rows.size(), T_PARTION_INFO{});
    config.partitionSizes.assign(rows.size(), T_SPIFLASH_PARTION_INFO{});
    config.volumeLabels.assign(rows.size(), T_VOLUME_LABEL_ROW{});
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        T_PARTION_INFO& p = config.partitions[i];
        p.Disk_Name = uint8_t(Letter(r.letter));
        p.bOpenZone = r.userDisk == L"YES" ? 1 : 0;
        const int infor = IndexOf(r.infor, kInfor, 3);
        // An unknown name falls back to 2, READONLY; an unknown attribute below falls back to 0,
        // PRIMARY.
        p.ProtectType = uint8_t(infor < 0 ? 2 : infor);
        const int attribute = IndexOf(r.attribute, kAttribute, 2);
        p.ZoneType = uint8_t(attribute < 0 ? 0 : attribute);
        if (floatSizes) config.partitionSizes[i].Size = download_cells::ParseAreaSize(r.size.c_str());
        else p.Size = uint32_t(text::ParseDecimal(r.size));
        T_VOLUME_LABEL_ROW& label = config.volumeLabels[i];
        label.Disk_Name = char(p.Disk_Name);  // the row keeps its letter, as a read of config.txt gives it
        text::CopyCut(label.volume_lable, kLabelBytes + 1, NarrowLabel(r.label));
    }
}

CString SizeText(const CBurnConfig& config, size_t i) {
    if (config.FloatPartitionSizes())
        return i < config.partitionSizes.size() ? download_cells::AreaSizeText(config.partitionSizes[i].Size, true)
                                                : CString(L"0");
    // This branch reads the partition directly, so i must be below the partition count; the branch
    // above shows "0" for a missing size row.
    return FormatString(L"%d", int(config.partitions[i].Size));
}

}  // namespace format_rows
