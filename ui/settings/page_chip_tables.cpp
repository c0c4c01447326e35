// The chip table pages: the column layouts of the three row records, the cell codec and the page.
#include "page_chip_tables.h"

#include <commctrl.h>

#include <cstring>
#include <string>

#include "dunvex_records.h"
#include "lang.h"
#include "resource.h"
#include "text_convert.h"

namespace {

using F = ChipCellFormat;

constexpr int kNumberColumnWidth = 40;
constexpr int kColumnWidth = 90;
constexpr int kDescriptorWidth = 130;

// Offset and size come from the record's declaration, so a column follows a member that moves or
// changes width. Both are narrowed to uint8_t, so a member listed here must start within the first
// 256 bytes and be at most 255 bytes long.
#define NAND_FIELD(member) uint8_t(offsetof(tag_Nand_Phy_Info, member)), uint8_t(sizeof(tag_Nand_Phy_Info::member))
#define SFLASH_FIELD(member) uint8_t(offsetof(T_SFLASH_PHY_INFO, member)), uint8_t(sizeof(T_SFLASH_PHY_INFO::member))

// Filling and saving the list walk the same array, so reordering entries moves columns on screen
// but leaves the stored bytes where they are.
const ChipColumn kNandColumns[] = {
    {L"ChipID", kColumnWidth, NAND_FIELD(chip_id), F::Hex},
    {L"Page Size", kColumnWidth, NAND_FIELD(page_size), F::Decimal},
    {L"Page per block", kColumnWidth, NAND_FIELD(page_per_blk), F::Decimal},
    {L"Total block number", kColumnWidth, NAND_FIELD(blk_num), F::Decimal},
    {L"Group block number", kColumnWidth, NAND_FIELD(group_blk_num), F::Decimal},
    {L"Plane block number", kColumnWidth, NAND_FIELD(plane_blk_num), F::Decimal},
    {L"Spare size", kColumnWidth, NAND_FIELD(spare_size), F::Decimal},
    {L"Column address cycle", kColumnWidth, NAND_FIELD(col_cycle), F::Decimal},
    {L"Last column addrress cycle mask bit", kColumnWidth, NAND_FIELD(col_mask), F::Decimal},
    {L"Row address cycle", kColumnWidth, NAND_FIELD(row_cycle), F::Decimal},
    {L"Last row address cycle mask bit", kColumnWidth, NAND_FIELD(row_mask), F::Decimal},
    {L"Custom nandflash", kColumnWidth, NAND_FIELD(custom_nd), F::Decimal},
    {L"Flag", kColumnWidth, NAND_FIELD(flag), F::HexPadded},
    {L"Command length", kColumnWidth, NAND_FIELD(cmd_len), F::HexPadded},
    {L"Data length", kColumnWidth, NAND_FIELD(data_len), F::HexPadded},
    {L"Descriptor string", kDescriptorWidth, NAND_FIELD(des_str), F::Descriptor},
};

// SPI NAND rows hold the clock where NAND rows hold the data length.
const ChipColumn kSpiNandColumns[] = {
    {L"ChipID", kColumnWidth, NAND_FIELD(chip_id), F::Hex},
    {L"Page Size", kColumnWidth, NAND_FIELD(page_size), F::Decimal},
    {L"Page per block", kColumnWidth, NAND_FIELD(page_per_blk), F::Decimal},
    {L"Total block number", kColumnWidth, NAND_FIELD(blk_num), F::Decimal},
    {L"Plane block number", kColumnWidth, NAND_FIELD(plane_blk_num), F::Decimal},
    {L"Spare size", kColumnWidth, NAND_FIELD(spare_size), F::Decimal},
    {L"Custom nandflash", kColumnWidth, NAND_FIELD(custom_nd), F::Decimal},
    {L"Flag", kColumnWidth, NAND_FIELD(flag), F::HexPadded},
    {L"clock", kColumnWidth, NAND_FIELD(data_len), F::Decimal},
    {L"Descriptor string", kDescriptorWidth, NAND_FIELD(des_str), F::Descriptor},
};

// Flag is unpadded in this table: a value of 16 shows as 0x10, where the two tables above show
// 0x00000010.
const ChipColumn kSpiNorColumns[] = {
    {L"ChipID", kColumnWidth, SFLASH_FIELD(chip_id), F::Hex},
    {L"Total_Size", kColumnWidth, SFLASH_FIELD(total_size), F::Decimal},
    {L"Page Size", kColumnWidth, SFLASH_FIELD(page_size), F::Decimal},
    {L"Program Size", kColumnWidth, SFLASH_FIELD(program_size), F::Decimal},
    {L"Erase Size", kColumnWidth, SFLASH_FIELD(erase_size), F::Decimal},
    {L"Clock", kColumnWidth, SFLASH_FIELD(clock), F::Decimal},
    {L"Flag", kColumnWidth, SFLASH_FIELD(flag), F::Hex},
    {L"Protect Mask", kColumnWidth, SFLASH_FIELD(protect_mask), F::Hex},
    {L"Descriptor string", kColumnWidth, SFLASH_FIELD(des_str), F::Descriptor},
    {L"disk_Esize(K)", kColumnWidth, SFLASH_FIELD(disk_erase_kb), F::Decimal},
};

#undef NAND_FIELD
#undef SFLASH_FIELD

// Copies through memcpy because the field is reached as raw bytes, and reading through a cast
// pointer could break alignment and aliasing rules. Any size other than 1 or 2 reads four bytes,
// so a number column must be 1, 2 or 4 bytes wide.
uint32_t ReadField(const uint8_t* field, uint8_t size) {
    switch (size) {
    case 1: return field[0];
    case 2: { uint16_t v; std::memcpy(&v, field, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, field, 4); return v; }
    }
}

// Writes just the field's own bytes and leaves its neighbours alone. The cast drops high bits: 300
// is 0x12C, so a one-byte field receives 0x2C, which is 44.
void WriteField(uint8_t* field, uint8_t size, uint32_t value) {
    switch (size) {
    case 1: field[0] = uint8_t(value); break;
    case 2: { const uint16_t v = uint16_t(value); std::memcpy(field, &v, 2); break; }
    default: std::memcpy(field, &value, 4); break;
    }
}

}  // namespace

// SaveConfig uses the last value as the step from one record to the next, so it must be the size
// of the record type held by the page's table.
const ChipTableLayout kNandChipLayout{kNandColumns, int(std::size(kNandColumns)), sizeof(tag_Nand_Phy_Info)};
const ChipTableLayout kSpiNandChipLayout{kSpiNandColumns, int(std::size(kSpiNandColumns)),
                                         sizeof(tag_Nand_Phy_Info)};
const ChipTableLayout kSpiNorChipLayout{kSpiNorColumns, int(std::size(kSpiNorColumns)), sizeof(T_SFLASH_PHY_INFO)};

CString FormatChipCell(const ChipColumn& column, const uint8_t* row) {
    const uint8_t* field = row + column.offset;
    switch (column.format) {
    case F::Descriptor:
        return CString(text::NarrowToWide(reinterpret_cast<const char*>(field), column.size).c_str());
    case F::Hex: return FormatString(L"0x%x", unsigned(ReadField(field, column.size)));
    case F::HexPadded: return FormatString(L"0x%.8X", unsigned(ReadField(field, column.size)));
    case F::Decimal: break;
    }
    // Four-byte values are shown signed: 0xFFFFFFFF appears as -1, and storing -1 gives the same
    // bits again. Narrower fields are widened with zeros, so a one-byte 255 stays 255.
    return FormatString(L"%d", int(int32_t(ReadField(field, column.size))));
}

// Mirrors FormatChipCell through the same column entry. A format added to one needs its
// counterpart in the other, or a cell would not survive being shown and saved.
void ParseChipCell(const ChipColumn& column, const wchar_t* cell, uint8_t* row) {
    uint8_t* field = row + column.offset;
    switch (column.format) {
    case F::Descriptor:
        text::CopyCut(reinterpret_cast<char*>(field), column.size, text::WideToNarrow(cell));
        return;
    case F::Hex:
    case F::HexPadded:
        WriteField(field, column.size, CBurnConfig::ParseHex(text::AsciiOnly(cell).c_str()));
        return;
    case F::Decimal:
        WriteField(field, column.size, uint32_t(text::ParseDecimal(cell)));
        return;
    }
}

// The layout, language and configuration are kept as references and must outlive the page. The
// stored configuration serves the first fill in OnInitDialog; LoadConfig and SaveConfig work on
// the one passed to them.
CPageChipTable::CPageChipTable(UINT templateId, UINT labelId, int labelText, UINT listId,
                               const ChipTableLayout& layout, const CLang& lang, CBurnConfig& config)
    : CPropertyPage(templateId),
      m_labelId(labelId),
      m_labelText(labelText),
      m_listId(listId),
      m_layout(layout),
      m_lang(lang),
      m_config(config) {}

bool CPageChipTable::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetDlgItemText(int(m_labelId), m_lang.GetString(m_labelText));
    // The order below matters: the list object must be attached to its control before columns can
    // be added, and the columns must exist before LoadConfig puts texts into them.
    m_list.SubclassDlgItem(m_listId, this);
    m_list.SetLang(&m_lang);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // Column 0 holds a running number that is no part of the record, so field i sits in list
    // column i + 1 and SaveConfig skips column 0.
    m_list.InsertColumn(0, L"N.O.", LVCFMT_LEFT, kNumberColumnWidth);
    m_list.SetColumnType(0, CListCtrlEx::kPlainColumn, L"");
    for (int i = 0; i < m_layout.columnCount; ++i) {
        m_list.InsertColumn(i + 1, m_layout.columns[i].header, LVCFMT_LEFT, m_layout.columns[i].width);
        m_list.SetColumnType(i + 1, CListCtrlEx::kPlainColumn, L"");
    }
    LoadConfig(m_config);
    return true;
}

// Inserts rows from index 0 without clearing the list, so it expects an empty one, as it is when
// OnInitDialog calls it.
void CPageChipTable::LoadConfig(CBurnConfig& config) {
    const size_t count = RowCount(config);
    for (size_t r = 0; r < count; ++r) {
        const int item = m_list.InsertItem(int(r), FormatString(L"%d", int(r + 1)));
        const uint8_t* row = Row(config, r);
        for (int i = 0; i < m_layout.columnCount; ++i)
            m_list.SetItemText(item, i + 1, FormatChipCell(m_layout.columns[i], row));
    }
}

// Rebuilds the table from the list alone: a row gone from the list is gone from the table, and
// record bytes without a column come back as zero instead of keeping their earlier values.
int CPageChipTable::SaveConfig(CBurnConfig& config) {
    const int count = m_list.GetItemCount();
    // A count of zero or less empties the table. The returned pointer may then be null, but the
    // loop does not run and it is not used.
    uint8_t* rows = ResetRows(config, size_t(count > 0 ? count : 0));
    for (int r = 0; r < count; ++r) {
        // The records lie back to back in the vector, so row 2 starts two record sizes in. The
        // pointer holds because nothing resizes the table during the loop.
        uint8_t* row = rows + size_t(r) * m_layout.rowSize;
        for (int i = 0; i < m_layout.columnCount; ++i)
            ParseChipCell(m_layout.columns[i], m_list.GetItemText(r, i + 1), row);
    }
    return 1;
}

// The number after the label's control id selects the label text in the language catalogue.
CPageNandflash::CPageNandflash(const CLang& lang, CBurnConfig& config)
    : CChipTablePage(IDD_PAGE_NANDFLASH, IDC_NANDFLASH_LABEL, 194, IDC_NANDFLASH_LIST, kNandChipLayout,
                     &CBurnConfig::nandChips, lang, config) {}

// Uses the same record type as the NAND page, so the compiler would accept either table here. The
// layout and the member pointer must be changed together to keep the two apart.
CPageSpiNandflash::CPageSpiNandflash(const CLang& lang, CBurnConfig& config)
    : CChipTablePage(IDD_PAGE_SPINANDFLASH, IDC_SPINANDFLASH_LABEL, 195, IDC_SPINANDFLASH_LIST, kSpiNandChipLayout,
                     &CBurnConfig::spiNandChips, lang, config) {}

// The layout describes T_SFLASH_PHY_INFO and the table holds that type; a layout of another record
// would make SaveConfig step through the rows at the wrong distance.
CPageSpiflash::CPageSpiflash(const CLang& lang, CBurnConfig& config)
    : CChipTablePage(IDD_PAGE_SPIFLASH, IDC_SPIFLASH_LABEL, 196, IDC_SPIFLASH_LIST, kSpiNorChipLayout,
                     &CBurnConfig::spiNorChips, lang, config) {}
