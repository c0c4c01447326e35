// CPageDownload: the settings page "Download". It edits the configuration's three download lists:
// files and folders copied onto the device's user disk (download_to_udisk), bin files written into
// areas of the flash (download_to_nand) and the MTD list (download_to_mtd), each in an editable list
// (CListCtrlEx), which does all of the in-place editing, choices, path menus and row adding/removal.
// GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "burn_records.h"

#include "fw_propsheet.h"
#include "fw_string.h"
#include "list_ctrl_ex.h"

class CBurnConfig;
class CLang;

class CPageDownload : public CPropertyPage {
public:
    // The page reads and writes config; its texts come from lang. Both outlive the page.
    CPageDownload(CBurnConfig& config, const CLang& lang);

    // Fills the three lists from the configuration's rows.
    int LoadConfig(CBurnConfig& config);
    // Replaces the configuration's three row lists by the lists' rows: 1. A path or name longer than
    // a row keeps (259 characters) is refused with a message: 0, and the configuration is unchanged.
    int SaveConfig(CBurnConfig& config);
    // The check of SaveConfig alone: false (after the message) when a path or name does not fit its row.
    bool ValidateInput();

    CListCtrlEx& UdiskList() { return m_listUdisk; }
    CListCtrlEx& NandList() { return m_listNand; }
    CListCtrlEx& MtdList() { return m_listMtd; }

protected:
    bool OnInitDialog() override;

private:
    void SetLangTexts();
    void SetUpUdiskColumns(CListCtrlEx& list, int deviceHeaderText);
    void SetUpNandColumns();
    // Reads the three lists into rows; false (after the message) when a text does not fit its row.
    bool ReadLists(std::vector<T_DOWNLOAD_UDISK_ROW>& udisk, std::vector<T_DOWNLOAD_NAND_ROW>& nand,
                   std::vector<T_DOWNLOAD_UDISK_ROW>& mtd);

    CBurnConfig& m_config;
    const CLang& m_lang;
    CListCtrlEx m_listUdisk;  // 1011
    CListCtrlEx m_listNand;   // 1012
    CListCtrlEx m_listMtd;    // 1095
};

// Conversions of the flash list's cells (no window needed).
namespace download_cells {
// The area size as shown: on LINUX with as many decimals as it needs, elsewhere as a whole number.
CString AreaSizeText(float sizeMb, bool linux);
// The area size of a cell: its decimal number, or 0 when it holds none.
float ParseAreaSize(const wchar_t* text);
// The link address of a cell, hexadecimal with or without "0x".
uint32_t ParseLinkAddress(const wchar_t* text);
// Copies text into a 260-character row field; false (field untouched) when it does not fit.
bool CopyRowText(const CString& text, wchar_t (&field)[260]);
}  // namespace download_cells
