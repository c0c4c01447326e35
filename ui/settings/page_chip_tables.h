// The three settings pages of the configuration's flash chip tables: NAND chips, SPI NAND chips
// and SPI NOR chips. Each page shows its table in an editable list (one row per chip, one column
// per field of the row record) and replaces the table with the list's rows when the settings are
// applied. The pages differ only in their template, label, list and row layout (ChipTableLayout).
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "burn_config.h"
#include "fw_propsheet.h"
#include "fw_string.h"
#include "list_ctrl_ex.h"

class CLang;

// How one column shows and stores its field of the row record.
enum class ChipCellFormat : uint8_t {
    Decimal,     // shown with "%d", read with the standard decimal conversion
    Hex,         // shown with "0x%x", read with CBurnConfig::ParseHex
    HexPadded,   // shown with "0x%.8X", read with CBurnConfig::ParseHex
    Descriptor,  // narrow text of the system code page, at most 31 bytes and a terminator
};

struct ChipColumn {
    const wchar_t* header;
    int width;           // pixels
    uint8_t offset;      // byte offset in the row record
    uint8_t size;        // 1, 2 or 4 bytes for numbers; the field's room for the descriptor
    ChipCellFormat format;
};

// The columns after "N.O." (list column i + 1 is columns[i]) and the row record's size.
struct ChipTableLayout {
    const ChipColumn* columns;
    int columnCount;
    size_t rowSize;
};

extern const ChipTableLayout kNandChipLayout;     // tag_Nand_Phy_Info
extern const ChipTableLayout kSpiNandChipLayout;  // tag_Nand_Phy_Info, fields it does not show stay 0
extern const ChipTableLayout kSpiNorChipLayout;   // T_SFLASH_PHY_INFO

// The cell text of one field of a row record.
CString FormatChipCell(const ChipColumn& column, const uint8_t* row);
// Stores a cell text into its field: a text that is not a number gives 0, a number wider than the
// field keeps its low bits, a descriptor is cut to its room without splitting a double-byte character.
void ParseChipCell(const ChipColumn& column, const wchar_t* text, uint8_t* row);

// The common page: a label and the list of one chip table.
class CPageChipTable : public CPropertyPage {
public:
    CPageChipTable(UINT templateId, UINT labelId, int labelText, UINT listId, const ChipTableLayout& layout,
                   const CLang& lang, CBurnConfig& config);

    // Fills the list from the configuration's table.
    void LoadConfig(CBurnConfig& config);
    // Replaces the configuration's table with the list's rows; 1.
    int SaveConfig(CBurnConfig& config);

    CListCtrlEx& List() { return m_list; }

protected:
    bool OnInitDialog() override;
    // The table's rows as bytes, and their replacement by count zero-filled rows (the first row's bytes).
    virtual size_t RowCount(const CBurnConfig& config) const = 0;
    virtual const uint8_t* Row(const CBurnConfig& config, size_t index) const = 0;
    virtual uint8_t* ResetRows(CBurnConfig& config, size_t count) = 0;

private:
    UINT m_labelId;
    int m_labelText;
    UINT m_listId;
    const ChipTableLayout& m_layout;
    const CLang& m_lang;
    CBurnConfig& m_config;
    CListCtrlEx m_list;
};

// A page over one of the configuration's tables of RowRecord.
template <typename RowRecord>
class CChipTablePage : public CPageChipTable {
public:
    using Table = std::vector<RowRecord> CBurnConfig::*;
    CChipTablePage(UINT templateId, UINT labelId, int labelText, UINT listId, const ChipTableLayout& layout,
                   Table table, const CLang& lang, CBurnConfig& config)
        : CPageChipTable(templateId, labelId, labelText, listId, layout, lang, config), m_table(table) {}

protected:
    size_t RowCount(const CBurnConfig& config) const override { return (config.*m_table).size(); }
    const uint8_t* Row(const CBurnConfig& config, size_t index) const override {
        return reinterpret_cast<const uint8_t*>(&(config.*m_table)[index]);
    }
    uint8_t* ResetRows(CBurnConfig& config, size_t count) override {
        (config.*m_table).assign(count, RowRecord{});
        return reinterpret_cast<uint8_t*>((config.*m_table).data());
    }

private:
    Table m_table;
};

// "Nandflash": the NAND chip table ("nand supported count").
class CPageNandflash : public CChipTablePage<tag_Nand_Phy_Info> {
public:
    CPageNandflash(const CLang& lang, CBurnConfig& config);
};

// "spi_nandflash": the SPI NAND chip table ("spinand supported count").
class CPageSpiNandflash : public CChipTablePage<tag_Nand_Phy_Info> {
public:
    CPageSpiNandflash(const CLang& lang, CBurnConfig& config);
};

// "SpiFlash": the SPI NOR chip table ("sflash supported count").
class CPageSpiflash : public CChipTablePage<T_SFLASH_PHY_INFO> {
public:
    CPageSpiflash(const CLang& lang, CBurnConfig& config);
};
