/*
 * Turns the list sections of a CBurnConfig into text lines and back. WriteLists prints each list
 * as a count line, numbered rows and an empty line; ReadListLine takes one key with its value,
 * picks the list by the key's prefix, and either sizes the list or fills one row. A count line has
 * to come before its rows, because a row is looked up in the vector the count has sized and is
 * dropped when its number lies outside. Partition sizes and volume labels sit in vectors parallel
 * to the partitions, so the partition count sizes all three. FinishReading belongs after the last
 * line.
 */
#include "config_lists.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "text_convert.h"

namespace config_lists {
namespace {

void Line(std::wstring& out, const std::wstring& line) {
    out += line;
    out += L"\r\n";
}

std::wstring Wide(const char* narrow, size_t bytes) { return text::NarrowToWide(narrow, bytes); }

// Decimals to print a size with: those of its "%f" text without trailing zeros, or more where six
// decimals do not hold the value (a small or finely split size), so that reading it gives it back.
int Decimals(float value) {
    // The longest text is a sign, 39 digits, the point and 59 decimals: 100 characters, which fit.
    char printed[128];
    snprintf(printed, sizeof(printed), "%f", double(value));
    int decimals = CBurnConfig::CountDecimals(printed);
    // A NaN compares unequal to itself, so it would run the loop to its end.
    if (!std::isfinite(value)) return decimals;
    // Each pass prints one decimal more until the text converts back to the same float. For
    // 0.0000001 six decimals give zero, while the seventh gives the value back. Even the smallest
    // floats, about 1.4e-45, match before the limit of 60.
    for (; decimals < 60; ++decimals) {
        snprintf(printed, sizeof(printed), "%.*f", decimals, double(value));
        if (float(strtod(printed, nullptr)) == value) break;
    }
    return decimals;
}

// The whole-number part of a size in the 32-bit range (a size beyond it, or no number, gives its end or 0).
int32_t WholeNumber(float value) {
    if (std::isnan(value)) return 0;
    // The ends are tested before the cast because converting a float outside the int32_t range is
    // undefined. INT32_MAX itself has no exact float, hence the comparison with 2147483648. Inside
    // the range the cast drops the fraction towards zero: 12.75 gives 12 and -3.9 gives -3.
    if (value <= -2147483648.0f) return INT32_MIN;
    if (value >= 2147483648.0f) return INT32_MAX;
    return int32_t(value);
}

// The fields of a row value, taken from the left up to each comma; the last field is the rest.
class RowFields {
public:
    explicit RowFields(const std::wstring& value) : m_value(value) {}

    // A field before a comma; false (parsing stops) when no comma follows or the field is empty.
    bool Next(std::wstring& field) {
        size_t comma = m_value.find(L',', m_pos);
        // m_pos stays where it is on failure, so AtEmptyField and Rest can still examine the same
        // place and tell a last field from an empty one. A field of blanks, as in "1, ,x", does
        // not count as empty: it returns true with an empty text.
        if (comma == std::wstring::npos || comma == m_pos) return false;
        field = text::Trim(m_value.substr(m_pos, comma - m_pos));
        m_pos = comma + 1;
        return true;
    }
    // Skips a leading comma (an empty first field).
    bool SkipEmptyField() {
        if (m_pos < m_value.size() && m_value[m_pos] == L',') {
            ++m_pos;
            return true;
        }
        return false;
    }
    // True when the next field is empty (its comma follows the previous one at once): parsing of the row
    // stops there, so the rest is no field of its own.
    bool AtEmptyField() const { return m_pos < m_value.size() && m_value[m_pos] == L','; }
    // After a trailing comma m_pos equals the length, and the rest is then an empty text.
    std::wstring Rest() const { return text::Trim(m_value.substr(m_pos < m_value.size() ? m_pos : m_value.size())); }

private:
    std::wstring m_value;
    size_t m_pos = 0;
};

// Callers narrow the result to the width of their field, so 300 stored in a uint8_t becomes 44.
uint32_t Dec(const std::wstring& field) { return uint32_t(text::ParseDecimal(field)); }

uint32_t Hex(const std::wstring& field) { return CBurnConfig::ParseHex(text::AsciiOnly(field).c_str()); }

// Text without a number gives 0, but wcstod also accepts "inf" and "nan", which is why Decimals
// and WholeNumber have to cope with them.
float Float(const std::wstring& field) { return float(wcstod(field.c_str(), nullptr)); }

// Count lines: a negative count or one above the list's limit empties the list.
template <typename Row>
void Reallocate(std::vector<Row>& rows, const std::wstring& value, uint32_t limit) {
    int32_t count = text::ParseDecimal(value);
    // Old rows go even when the count is unchanged, so a repeated count line starts the list
    // afresh. With a limit of 8, a count of 8 gives eight value-initialised rows and a count of 9
    // gives none.
    rows.clear();
    rows.shrink_to_fit();
    if (count > 0 && uint32_t(count) <= limit) rows.assign(size_t(count), Row{});
}

// The row named by the number after a row key's prefix (leading blanks skipped); null outside the list.
template <typename Row>
Row* RowOf(std::vector<Row>& rows, const std::wstring& key, size_t prefixLength) {
    // The key must already be known to start with the prefix, and prefixLength must be that
    // prefix's exact length: "partition3" with 9 leaves "3", which is index 2. The pointer
    // returned is valid until the list is next resized.
    int32_t number = text::ParseDecimal(key.substr(prefixLength));
    if (number < 1 || size_t(number) > rows.size()) return nullptr;
    return &rows[size_t(number) - 1];
}

// Matching ignores case and whatever follows the first dot: "con .txt" is reduced to "CON" and
// matches, as does "com1.bin". "COM10" has five characters and "console.bin" a longer base, so
// both pass as ordinary names.
bool IsDeviceName(const std::wstring& name) {
    // The device part is the text before the first dot, without trailing blanks.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& ch : base) ch = wchar_t(towupper(ch));
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* device : kDevices)
        if (base == device) return true;
    // COM and LPT with a digit 0-9 or a superscript 1, 2 or 3.
    const bool digit = base.size() == 4 && ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00B9' ||
                                            base[3] == L'\u00B2' || base[3] == L'\u00B3');
    return digit && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    size_t n = wcslen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// ---- partitions and volume labels ----

void ReadPartitionRow(CBurnConfig& c, size_t index, const std::wstring& value) {
    // A row is filled from the left and keeps what was stored before parsing stopped. The index is
    // used for partitionSizes too, which relies on the partition count line having given both
    // vectors the same length.
    T_PARTION_INFO& row = c.partitions[index];
    RowFields fields(value);
    std::wstring f;
    // A blank letter is written as " , 1, ...", and once the value is trimmed it begins with the
    // comma. Next would take that for an empty field and stop, so this case is handled first.
    if (fields.SkipEmptyField()) row.Disk_Name = ' ';
    else if (fields.Next(f)) row.Disk_Name = f.empty() ? ' ' : uint8_t(f[0]);
    else return;
    if (!fields.Next(f)) return;
    row.bOpenZone = uint8_t(Dec(f));
    if (!fields.Next(f)) return;
    row.ProtectType = uint8_t(Dec(f));
    if (!fields.Next(f)) return;
    row.ZoneType = uint8_t(Dec(f));
    // Only one of the two size fields is filled. WriteLists asks the same question, so the answer
    // must be settled before rows are read and must still hold when they are written.
    if (c.FloatPartitionSizes()) c.partitionSizes[index].Size = Float(fields.Rest());
    else row.Size = Dec(fields.Rest());
}

void ReadLabelRow(CBurnConfig& c, size_t index, const std::wstring& value) {
    T_VOLUME_LABEL_ROW& row = c.volumeLabels[index];
    // The whole value is the label, so commas in it are kept. Eleven characters is the length of a
    // FAT volume label.
    CutInto(row.volume_lable, sizeof(row.volume_lable), text::Cut(value, 11));
    // The letter is provisional: a label row read before its partition row finds none yet, and
    // FinishReading sets it again.
    row.Disk_Name = index < c.partitions.size() ? char(c.partitions[index].Disk_Name) : 'A';
}

// ---- download lists ----

void ReadUdiskRow(T_DOWNLOAD_UDISK_ROW& row, const std::wstring& value) {
    RowFields fields(value);
    std::wstring f;
    if (!fields.Next(f)) return;
    row.bCompare = Dec(f);
    if (!fields.Next(f)) return;
    // Both paths are stored only once both are known: "1, a.bin" has no second comma, so it sets
    // bCompare and leaves the paths alone. The second path is the rest of the line and may contain
    // commas, the first may not.
    std::wstring device = fields.Rest();
    text::CopyWhole(row.pc_path, 260, f);
    text::CopyWhole(row.udisk_path, 260, device);
}

// wholeSizes: the platform's rows carry whole megabytes (anything but LINUX), so the size read keeps its
// whole-number part, the size the row is written with.
void ReadNandRow(T_DOWNLOAD_NAND_ROW& row, const std::wstring& value, bool wholeSizes) {
    RowFields fields(value);
    std::wstring f;
    if (!fields.Next(f)) return;
    row.bCompare = Dec(f);
    if (!fields.Next(f)) return;
    // Only the file name counts: the bin is always taken from the data folder's Update_Files. A row
    // without a file name, or with one that would not stay there, keeps no path.
    size_t slash = f.find_last_of(L"\\/");
    // A folder in the row is dropped: "D:\old\boot.bin" becomes "boot.bin" and is resolved under
    // the current data folder, so a configuration written under another folder still finds its
    // files here.
    const std::wstring file = slash == std::wstring::npos ? f : f.substr(slash + 1);
    std::wstring name = std::wstring(CDataFolder::kUpdateFilesFolder) + L"\\" + file;
    text::CopyWhole(row.pc_path, 260, IsSafeFileName(file) ? CDataFolder::ResolveDataPath(name.c_str()) : std::wstring());
    if (!fields.Next(f)) return;
    row.ld_addr = Hex(f);
    // The row may end early. With "1, a.bin, 0x100, boot" no comma follows "boot", so it is taken
    // as the last field and bBackup becomes 0. With "1, a.bin, 0x100,, 1" the field is empty, and
    // the row stops without touching either.
    if (!fields.Next(f)) {
        if (fields.AtEmptyField()) return;
        text::CopyWhole(row.file_name, 260, fields.Rest());
        row.bBackup = 0;
        return;
    }
    text::CopyWhole(row.file_name, 260, f);
    // The second short form ends with the backup flag: "..., boot, 1" stores 1 and a length of 0.
    if (!fields.Next(f)) {
        if (fields.AtEmptyField()) return;
        row.bBackup = Dec(fields.Rest());
        row.bin_len = 0;
        return;
    }
    row.bBackup = Dec(f);
    row.bin_len = Float(fields.Rest());
    // A length of 12.75 is kept as 12, the number WriteLists prints, so memory and file agree.
    if (wholeSizes) row.bin_len = float(WholeNumber(row.bin_len));
}

// ---- chip tables ----

void ReadNandChipRow(tag_Nand_Phy_Info& row, const std::wstring& value) {
    RowFields fields(value);
    std::wstring f;
    if (!fields.Next(f)) return;
    row.chip_id = Hex(f);
    // These pointer tables list the fields in column order. They must match the argument order of
    // the "nand%2d" format in WriteLists, or values land in the wrong fields.
    uint16_t* words[] = {&row.page_size, &row.page_per_blk, &row.blk_num, &row.group_blk_num, &row.plane_blk_num};
    for (uint16_t* w : words) {
        if (!fields.Next(f)) return;
        *w = uint16_t(Dec(f));
    }
    uint8_t* bytes[] = {&row.spare_size, &row.col_cycle, &row.col_mask, &row.row_cycle, &row.row_mask};
    for (uint8_t* b : bytes) {
        if (!fields.Next(f)) return;
        *b = uint8_t(Dec(f));
    }
    if (!fields.Next(f)) return;
    row.custom_nd = uint8_t(Hex(f));
    uint32_t* longs[] = {&row.flag, &row.cmd_len, &row.data_len};
    for (uint32_t* l : longs) {
        if (!fields.Next(f)) return;
        *l = Hex(f);
    }
    // The description is the last column, so it may contain commas.
    CutInto(row.des_str, sizeof(row.des_str), fields.Rest());
}

void ReadSpiNandChipRow(tag_Nand_Phy_Info& row, const std::wstring& value) {
    RowFields fields(value);
    std::wstring f;
    if (!fields.Next(f)) return;
    row.chip_id = Hex(f);
    // This table has no group_blk_num, cycle, mask or cmd_len columns; those fields keep what the
    // count line gave them.
    uint16_t* words[] = {&row.page_size, &row.page_per_blk, &row.blk_num, &row.plane_blk_num};
    for (uint16_t* w : words) {
        if (!fields.Next(f)) return;
        *w = uint16_t(Dec(f));
    }
    if (!fields.Next(f)) return;
    row.spare_size = uint8_t(Dec(f));
    if (!fields.Next(f)) return;
    row.custom_nd = uint8_t(Hex(f));
    if (!fields.Next(f)) return;
    row.flag = Hex(f);
    if (!fields.Next(f)) return;
    // data_len is decimal in this table but hexadecimal in the NAND one, and WriteLists prints
    // each accordingly.
    row.data_len = Dec(f);
    CutInto(row.des_str, sizeof(row.des_str), fields.Rest());
}

void ReadSpiNorChipRow(T_SFLASH_PHY_INFO& row, const std::wstring& value) {
    RowFields fields(value);
    std::wstring f;
    if (!fields.Next(f)) return;
    row.chip_id = Hex(f);
    uint32_t* longs[] = {&row.total_size, &row.page_size, &row.program_size, &row.erase_size, &row.clock};
    for (uint32_t* l : longs) {
        if (!fields.Next(f)) return;
        *l = Dec(f);
    }
    if (!fields.Next(f)) return;
    row.flag = uint8_t(Hex(f));
    if (!fields.Next(f)) return;
    row.protect_mask = uint8_t(Hex(f));
    // The description is followed by an optional erase size. "..., chip, 4" fills both, while
    // "..., chip" has no further comma, so the rest is the description and disk_erase_kb is left
    // alone. A comma inside the description would end it early.
    if (fields.Next(f)) {
        CutInto(row.des_str, sizeof(row.des_str), f);
        row.disk_erase_kb = uint8_t(Dec(fields.Rest()));
    } else if (!fields.AtEmptyField()) {
        CutInto(row.des_str, sizeof(row.des_str), fields.Rest());
    }
}

}  // namespace

// Partitions must stay ahead of the volume labels: reading a partition count line replaces the
// label list, so labels placed before it would be lost.
void WriteLists(const CBurnConfig& c, std::wstring& out) {
    using text::Format;
    const size_t partitionCount = c.partitions.size();

    Line(out, Format(L"partition count = %d", int(partitionCount)));
    for (size_t i = 0; i < partitionCount; ++i) {
        const T_PARTION_INFO& p = c.partitions[i];
        // A 0 passed to %lc would put a NUL character into the line.
        wchar_t letter = p.Disk_Name == 0 ? L' ' : wchar_t(p.Disk_Name);
        if (c.FloatPartitionSizes()) {
            // The parallel lists may be shorter than the partitions; a missing size is written as
            // 0 and a missing label as empty text.
            float size = i < c.partitionSizes.size() ? c.partitionSizes[i].Size : 0.0f;
            Line(out, Format(L"\tpartition%d = %lc, %d, %d, %d, %.*f", int(i + 1), letter, p.bOpenZone, p.ProtectType,
                             p.ZoneType, Decimals(size), double(size)));
        } else {
            // The unsigned size is printed as signed: 4294967295 appears as -1, and Dec wraps that
            // back to the same bits.
            Line(out, Format(L"\tpartition%d = %lc, %d, %d, %d, %d", int(i + 1), letter, p.bOpenZone, p.ProtectType,
                             p.ZoneType, int32_t(p.Size)));
        }
    }
    Line(out, L"");

    Line(out, Format(L"volume lable count = %d", int(partitionCount)));
    for (size_t i = 0; i < partitionCount; ++i) {
        std::wstring label = i < c.volumeLabels.size() ? Wide(c.volumeLabels[i].volume_lable, 12) : std::wstring();
        Line(out, Format(L"volume lable%d =  %ls", int(i + 1), label.c_str()));
    }
    Line(out, L"");

    Line(out, Format(L"download_to_udisk count = %d", int(c.downloadToUdisk.size())));
    for (size_t i = 0; i < c.downloadToUdisk.size(); ++i) {
        const T_DOWNLOAD_UDISK_ROW& r = c.downloadToUdisk[i];
        Line(out, Format(L"download_to_udisk%d = %d, %ls, %ls", int(i + 1), int32_t(r.bCompare), r.pc_path,
                         r.udisk_path));
    }
    Line(out, L"");

    Line(out, Format(L"download_to_nand count = %d", int(c.downloadToNand.size())));
    for (size_t i = 0; i < c.downloadToNand.size(); ++i) {
        const T_DOWNLOAD_NAND_ROW& r = c.downloadToNand[i];
        // Must agree with the wholeSizes argument ReadListLine passes to ReadNandRow. A length of
        // 12.5 is written as 12.5 for LINUX and as 12 otherwise, in the same column.
        if (c.platformKind == PLATFORM_LINUX)
            Line(out, Format(L"download_to_nand%d = %d, %ls, 0x%x, %ls, %d, %.*f", int(i + 1), int32_t(r.bCompare),
                             r.pc_path, r.ld_addr, r.file_name, int32_t(r.bBackup), Decimals(r.bin_len),
                             double(r.bin_len)));
        else
            Line(out, Format(L"download_to_nand%d = %d, %ls, 0x%x, %ls, %d, %d", int(i + 1), int32_t(r.bCompare),
                             r.pc_path, r.ld_addr, r.file_name, int32_t(r.bBackup), WholeNumber(r.bin_len)));
    }
    Line(out, L"");

    Line(out, Format(L"download_to_mtd count = %d", int(c.downloadToMtd.size())));
    for (size_t i = 0; i < c.downloadToMtd.size(); ++i) {
        const T_DOWNLOAD_UDISK_ROW& r = c.downloadToMtd[i];
        Line(out, Format(L"download_to_mtd%d = %d, %ls, %ls", int(i + 1), int32_t(r.bCompare), r.pc_path,
                         r.udisk_path));
    }
    Line(out, L"");

    Line(out, Format(L"nand supported count = %d", int(c.nandChips.size())));
    for (size_t i = 0; i < c.nandChips.size(); ++i) {
        const tag_Nand_Phy_Info& r = c.nandChips[i];
        // %2d pads the row number, giving "nand 1" and "nand10"; RowOf skips the blank when the
        // key is read.
        Line(out, Format(L"nand%2d = 0x%x, %4d, %3d, %d, %d, %d, %3d, %d, %d, %d, %3d, 0x%x, 0x%x, 0x%x, 0x%x, %ls",
                         int(i + 1), r.chip_id, r.page_size, r.page_per_blk, r.blk_num, r.group_blk_num,
                         r.plane_blk_num, r.spare_size, r.col_cycle, r.col_mask, r.row_cycle, r.row_mask,
                         unsigned(r.custom_nd), r.flag, r.cmd_len, r.data_len, Wide(r.des_str, 32).c_str()));
    }
    Line(out, L"");

    Line(out, Format(L"spinand supported count = %d", int(c.spiNandChips.size())));
    for (size_t i = 0; i < c.spiNandChips.size(); ++i) {
        const tag_Nand_Phy_Info& r = c.spiNandChips[i];
        Line(out, Format(L"spinand%2d = 0x%x, %4d, %3d, %d, %d, %3d, 0x%x, 0x%x, %d, %ls", int(i + 1), r.chip_id,
                         r.page_size, r.page_per_blk, r.blk_num, r.plane_blk_num, r.spare_size,
                         unsigned(r.custom_nd), r.flag, int32_t(r.data_len), Wide(r.des_str, 32).c_str()));
    }
    Line(out, L"");

    Line(out, Format(L"sflash supported count = %d", int(c.spiNorChips.size())));
    for (size_t i = 0; i < c.spiNorChips.size(); ++i) {
        const T_SFLASH_PHY_INFO& r = c.spiNorChips[i];
        // des_str is not the last column here, so its text has to meet the rule of
        // TextPlace::Field, not LastField.
        Line(out, Format(L"sflash%2d = 0x%x, %4d, %4d, %3d, %d, %d, 0x%x, 0x%x, %ls, %d", int(i + 1), r.chip_id,
                         int32_t(r.total_size), int32_t(r.page_size), int32_t(r.program_size), int32_t(r.erase_size),
                         int32_t(r.clock), unsigned(r.flag), unsigned(r.protect_mask), Wide(r.des_str, 32).c_str(),
                         int(r.disk_erase_kb)));
    }
    Line(out, L"");
}

void FinishReading(CBurnConfig& c) {
    for (size_t i = 0; i < c.partitions.size(); ++i) {
        // The blank is set before the letter is copied, so the label gets it too. With a count of
        // 3 and rows for only two partitions, the third ends up with a blank letter in both lists.
        if (c.partitions[i].Disk_Name == 0) c.partitions[i].Disk_Name = ' ';
        if (i < c.volumeLabels.size()) c.volumeLabels[i].Disk_Name = char(c.partitions[i].Disk_Name);
    }
}

void CutInto(wchar_t* field, size_t room, const std::wstring& value) {
    // One place is kept for the terminator, so room must be at least 1. Trimming follows the cut
    // because the cut can expose a blank: "ab cd" with a room of 4 becomes "ab ", then "ab".
    text::CopyCut(field, room, text::Trim(text::Cut(value, room - 1)));
}

void CutInto(char* field, size_t room, const std::wstring& value) {
    // Trimmed after the conversion too: a wide blank (U+2000, U+3000, ...) may become an ASCII blank.
    const std::string narrow = text::WideToNarrow(value);
    // Leading blanks go before the copy so that they use up none of the room; trailing ones go
    // after it, since cutting may leave new ones at the end.
    const size_t first = narrow.find_first_not_of(" \t\r\n");
    text::CopyCut(field, room, first == std::string::npos ? std::string() : narrow.substr(first));
    for (size_t n = strlen(field); n > 0 && strchr(" \t\r\n", field[n - 1]) != nullptr; --n) field[n - 1] = 0;
}

bool IsSafeFileName(const std::wstring& name) {
    if (name.find_first_not_of(L". ") == std::wstring::npos) return false;  // "", ".", "..", "..."
    for (wchar_t ch : name)
        if (ch < 0x20 || ch == L':' || ch == L'\\' || ch == L'/') return false;
    // Windows can open a device for such a name even behind a folder, so joining it to
    // Update_Files would not keep it there.
    return !IsDeviceName(name);
}

bool TextReadsBack(const std::wstring& text, TextPlace place) {
    for (wchar_t ch : text)
        if (ch < 0x20 || ch == 0x7F || (place == TextPlace::Field && ch == L',')) return false;
    // Testing for the space is enough, as tabs were already refused as control characters. For
    // example, "a,b" passes as LastField and fails as Field.
    return text.empty() || (text.front() != L' ' && text.back() != L' ');
}

// True means that the key belongs to a list, not that anything was stored: a row number outside
// its list is ignored and still gives true.
bool ReadListLine(CBurnConfig& c, const std::wstring& key, const std::wstring& value) {
    if (StartsWith(key, L"partition")) {
        if (key == L"partition count") {
            Reallocate(c.partitions, value, CBurnConfig::kMaxPartitions);
            // Sized from the resulting list, not from the value, so a refused count empties all
            // three lists.
            c.partitionSizes.assign(c.partitions.size(), T_SPIFLASH_PARTION_INFO{});
            c.volumeLabels.assign(c.partitions.size(), T_VOLUME_LABEL_ROW{});
        } else if (T_PARTION_INFO* row = RowOf(c.partitions, key, 9)) {
            ReadPartitionRow(c, size_t(row - c.partitions.data()), value);
        }
        return true;
    }
    if (StartsWith(key, L"volume lable")) {
        // The number in the value is ignored: there are as many labels as partitions. Labels read
        // earlier are cleared.
        if (key == L"volume lable count") c.volumeLabels.assign(c.partitions.size(), T_VOLUME_LABEL_ROW{});
        else if (T_VOLUME_LABEL_ROW* row = RowOf(c.volumeLabels, key, 12))
            ReadLabelRow(c, size_t(row - c.volumeLabels.data()), value);
        return true;
    }
    if (StartsWith(key, L"download")) {
        // The number passed to RowOf is the length of the name just tested: 17, 16 and 15
        // characters. The count key is compared first, since it shares the prefix with the rows.
        if (StartsWith(key, L"download_to_udisk")) {
            if (key == L"download_to_udisk count") Reallocate(c.downloadToUdisk, value, CBurnConfig::kMaxDownloadRows);
            else if (T_DOWNLOAD_UDISK_ROW* row = RowOf(c.downloadToUdisk, key, 17)) ReadUdiskRow(*row, value);
        } else if (StartsWith(key, L"download_to_nand")) {
            // platformKind must be set before these rows arrive, because it decides whether
            // fractions of a length survive.
            if (key == L"download_to_nand count") Reallocate(c.downloadToNand, value, CBurnConfig::kMaxDownloadRows);
            else if (T_DOWNLOAD_NAND_ROW* row = RowOf(c.downloadToNand, key, 16)) ReadNandRow(*row, value, c.platformKind != PLATFORM_LINUX);
        } else if (StartsWith(key, L"download_to_mtd")) {
            if (key == L"download_to_mtd count") Reallocate(c.downloadToMtd, value, CBurnConfig::kMaxDownloadRows);
            else if (T_DOWNLOAD_UDISK_ROW* row = RowOf(c.downloadToMtd, key, 15)) ReadUdiskRow(*row, value);
        }
        return true;
    }
    if (StartsWith(key, L"nand")) {
        if (key == L"nand supported count") Reallocate(c.nandChips, value, CBurnConfig::kMaxChipRows);
        else if (tag_Nand_Phy_Info* row = RowOf(c.nandChips, key, 4)) ReadNandChipRow(*row, value);
        return true;
    }
    // The prefix is compared from the start of the key, so "spinand1" never reaches the "nand"
    // branch above.
    if (StartsWith(key, L"spinand")) {
        if (key == L"spinand supported count") Reallocate(c.spiNandChips, value, CBurnConfig::kMaxChipRows);
        else if (tag_Nand_Phy_Info* row = RowOf(c.spiNandChips, key, 7)) ReadSpiNandChipRow(*row, value);
        return true;
    }
    if (StartsWith(key, L"sflash")) {
        if (key == L"sflash supported count") Reallocate(c.spiNorChips, value, CBurnConfig::kMaxChipRows);
        else if (T_SFLASH_PHY_INFO* row = RowOf(c.spiNorChips, key, 6)) ReadSpiNorChipRow(*row, value);
        return true;
    }
    // Nothing has been changed at this point, so the caller is free to treat the key as another
    // setting.
    return false;
}

}  // namespace config_lists
