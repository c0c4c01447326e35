/*
 * Moves the three download lists between the configuration and editable list controls, in both
 * directions. OnInitDialog attaches the controls, creates their columns and then calls LoadConfig,
 * since cells can be filled only once the columns exist. On the way back, ReadLists turns the
 * cells into fresh row vectors, and SaveConfig moves those into the configuration once every text
 * has fitted; ValidateInput does the same reading and discards the rows. The U-disk and MTD lists
 * share one row type, one column set and one pair of fill and read helpers. Yes/no cells hold
 * catalogue texts, so filling and reading must use the same language.
 */
#include "page_download.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "burn_config.h"
#include "fw_prompts.h"
#include "lang.h"
#include "resource.h"
#include "update_package_format.h"

namespace {

// Catalogue texts of the page.
constexpr int kTextUdiskLabel = 128;
constexpr int kTextNandLabel = 129;
constexpr int kTextMtdLabel = 130;
constexpr int kTextNumber = 131;
constexpr int kTextCompare = 132;
constexpr int kTextCompareYes = 133;
constexpr int kTextCompareNo = 134;
constexpr int kTextPcPath = 135;
constexpr int kTextDownloadFile = 136;
constexpr int kTextDownloadDirectory = 137;
constexpr int kTextUdiskPath = 138;
constexpr int kTextDiskName = 143;
constexpr int kTextLinkAddress = 144;
constexpr int kTextFileName = 145;
constexpr int kTextBackup = 146;
constexpr int kTextBackupYes = 147;
constexpr int kTextBackupNo = 148;
constexpr int kTextAreaSize = 149;

// Columns of the U-disk and MTD lists.
enum UdiskColumn { kUdiskNumber, kUdiskCompare, kUdiskPcPath, kUdiskDevicePath };
// Columns of the flash list.
enum NandColumn { kNandNumber, kNandCompare, kNandPcPath, kNandLinkAddress, kNandFileName, kNandBackup, kNandAreaSize };

// A row field has 260 characters, one of which is the terminator.
constexpr int kMaxRowTextChars = 259;

// Each choice ends with a bar, the last one too, so the texts "Yes" and "No" give "Yes|No|".
CString TwoChoices(const CLang& lang, int first, int second) {
    return FormatString(L"%s|%s|", lang.GetString(first).c_str(), lang.GetString(second).c_str());
}

// Serves both the U-disk and the MTD list. The flag fits is only ever cleared here, so a caller
// can set it once and pass it through several reads.
void ReadUdiskRows(const CListCtrlEx& list, const CLang& lang, std::vector<T_DOWNLOAD_UDISK_ROW>& rows,
                   bool& fits) {
    const CString yes = lang.GetString(kTextCompareYes);
    // Starting from value-initialised rows drops whatever the vector held before.
    rows.assign(static_cast<size_t>(list.GetItemCount()), T_DOWNLOAD_UDISK_ROW{});
    for (size_t i = 0; i < rows.size(); ++i) {
        T_DOWNLOAD_UDISK_ROW& row = rows[i];
        const int r = static_cast<int>(i);
        // The cell is compared with the translated word; any other text, an empty cell included,
        // counts as no.
        row.bCompare = list.GetItemText(r, kUdiskCompare) == yes ? 1 : 0;
        // The copy stands left of the && so that it runs even when an earlier text has already
        // failed.
        fits = download_cells::CopyRowText(list.GetItemText(r, kUdiskPcPath), row.pc_path) && fits;
        fits = download_cells::CopyRowText(list.GetItemText(r, kUdiskDevicePath), row.udisk_path) && fits;
    }
}

// The number column is not read: the order of the rows alone decides their place in the vector.
void ReadNandRows(const CListCtrlEx& list, const CLang& lang, std::vector<T_DOWNLOAD_NAND_ROW>& rows, bool& fits) {
    const CString compareYes = lang.GetString(kTextCompareYes);
    // The backup column has its own pair of catalogue texts, which may differ from those of the
    // compare column.
    const CString backupYes = lang.GetString(kTextBackupYes);
    rows.assign(static_cast<size_t>(list.GetItemCount()), T_DOWNLOAD_NAND_ROW{});
    for (size_t i = 0; i < rows.size(); ++i) {
        T_DOWNLOAD_NAND_ROW& row = rows[i];
        const int r = static_cast<int>(i);
        row.bCompare = list.GetItemText(r, kNandCompare) == compareYes ? 1 : 0;
        fits = download_cells::CopyRowText(list.GetItemText(r, kNandPcPath), row.pc_path) && fits;
        // The two numeric cells cannot clear fits; text without a number is not refused here.
        row.ld_addr = download_cells::ParseLinkAddress(list.GetItemText(r, kNandLinkAddress).c_str());
        fits = download_cells::CopyRowText(list.GetItemText(r, kNandFileName), row.file_name) && fits;
        row.bBackup = list.GetItemText(r, kNandBackup) == backupYes ? 1 : 0;
        row.bin_len = download_cells::ParseAreaSize(list.GetItemText(r, kNandAreaSize).c_str());
    }
}

}  // namespace

namespace download_cells {

// Outside LINUX the cast cuts the fraction towards zero, so 2.75 is shown as "2".
CString AreaSizeText(float sizeMb, bool linux) {
    if (!linux) return FormatString(L"%d", static_cast<int>(sizeMb));
    // Large enough for any finite float: at most a sign, 39 digits, the point, six decimals and
    // the terminator, 48 bytes.
    char text[64];
    // This text only serves to find the precision: 1.5 becomes "1.500000", and the number of
    // decimals counted in it formats the final text.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(sizeMb));
    return FormatString(L"%.*f", CBurnConfig::CountDecimals(text), static_cast<double>(sizeMb));
}

// Reading stops at the first character that cannot belong to the number, so "12.5 MB" gives 12.5.
float ParseAreaSize(const wchar_t* text) {
    return static_cast<float>(std::wcstod(text, nullptr));
}

uint32_t ParseLinkAddress(const wchar_t* text) {
    return CBurnConfig::ParseHex(WideToNarrow(text).c_str());
}

// The length is checked before anything is written: 259 characters are copied, 260 are refused
// rather than cut.
bool CopyRowText(const CString& text, wchar_t (&field)[260]) {
    if (text.size() > static_cast<size_t>(kMaxRowTextChars)) return false;
    // wcsncpy fills the rest of the field with zeros, so nothing of an earlier, longer text
    // remains behind the new one.
    wcsncpy(field, text.c_str(), 260);
    field[259] = L'\0';
    return true;
}

}  // namespace download_cells

CPageDownload::CPageDownload(CBurnConfig& config, const CLang& lang)
    : CPropertyPage(IDD_DOWNLOAD), m_config(config), m_lang(lang) {}

bool CPageDownload::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetLangTexts();
    // The list objects need their windows before any column or style call below can reach them.
    m_listUdisk.SubclassDlgItem(IDC_DOWNLOAD_UDISK, this);
    m_listNand.SubclassDlgItem(IDC_DOWNLOAD_NAND, this);
    m_listMtd.SubclassDlgItem(IDC_DOWNLOAD_MTD, this);
    SetUpUdiskColumns(m_listUdisk, kTextUdiskPath);
    // The MTD list reuses the U-disk columns; only the heading of the last one differs.
    SetUpUdiskColumns(m_listMtd, kTextDiskName);
    SetUpNandColumns();
    LoadConfig(m_config);
    return true;
}

void CPageDownload::SetLangTexts() {
    SetDlgItemText(IDC_DOWNLOAD_UDISK_LABEL, m_lang.GetString(kTextUdiskLabel));
    SetDlgItemText(IDC_DOWNLOAD_NAND_LABEL, m_lang.GetString(kTextNandLabel));
    SetDlgItemText(IDC_DOWNLOAD_MTD_LABEL, m_lang.GetString(kTextMtdLabel));
}

void CPageDownload::SetUpUdiskColumns(CListCtrlEx& list, int deviceHeaderText) {
    list.SetLang(&m_lang);
    // The new styles are added to the present ones, so styles set elsewhere stay.
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    list.InsertColumn(kUdiskNumber, m_lang.GetString(kTextNumber), LVCFMT_LEFT, 40);
    list.InsertColumn(kUdiskCompare, m_lang.GetString(kTextCompare), LVCFMT_LEFT, 60);
    list.InsertColumn(kUdiskPcPath, m_lang.GetString(kTextPcPath), LVCFMT_LEFT, 150);
    list.InsertColumn(kUdiskDevicePath, m_lang.GetString(deviceHeaderText), LVCFMT_LEFT, 150);
    list.SetColumnType(kUdiskCompare, CListCtrlEx::kChoiceColumn,
                       TwoChoices(m_lang, kTextCompareYes, kTextCompareNo).c_str());
    list.SetColumnType(kUdiskPcPath, CListCtrlEx::kPathColumn,
                       TwoChoices(m_lang, kTextDownloadFile, kTextDownloadDirectory).c_str());
    list.SetColumnType(kUdiskDevicePath, CListCtrlEx::kPlainColumn, L"");
}

void CPageDownload::SetUpNandColumns() {
    CListCtrlEx& list = m_listNand;
    list.SetLang(&m_lang);
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // The order must match NandColumn, because the index in this table becomes the column number
    // used for reading and writing cells.
    const struct { int text; int width; } columns[] = {
        {kTextNumber, 40}, {kTextCompare, 60}, {kTextPcPath, 150}, {kTextLinkAddress, 100},
        {kTextFileName, 90}, {kTextBackup, 60}, {kTextAreaSize, 150}};
    for (int c = 0; c < static_cast<int>(std::size(columns)); ++c)
        list.InsertColumn(c, m_lang.GetString(columns[c].text), LVCFMT_LEFT, columns[c].width);
    list.SetColumnType(kNandCompare, CListCtrlEx::kChoiceColumn,
                       TwoChoices(m_lang, kTextCompareYes, kTextCompareNo).c_str());
    // Only a file can be chosen here, while the path column of the other two lists offers a
    // directory as well.
    list.SetColumnType(kNandPcPath, CListCtrlEx::kPathColumn,
                       FormatString(L"%s|", m_lang.GetString(kTextDownloadFile).c_str()).c_str());
    list.SetColumnType(kNandBackup, CListCtrlEx::kChoiceColumn,
                       TwoChoices(m_lang, kTextBackupYes, kTextBackupNo).c_str());
    for (int c : {kNandLinkAddress, kNandFileName, kNandAreaSize})
        list.SetColumnType(c, CListCtrlEx::kPlainColumn, L"");
}

int CPageDownload::LoadConfig(CBurnConfig& config) {
    const CString compareYes = m_lang.GetString(kTextCompareYes);
    const CString compareNo = m_lang.GetString(kTextCompareNo);
    // Clearing the list first lets LoadConfig run again without doubling the rows.
    auto fillUdisk = [&](CListCtrlEx& list, const std::vector<T_DOWNLOAD_UDISK_ROW>& rows) {
        list.DeleteAllItems();
        for (size_t i = 0; i < rows.size(); ++i) {
            const int r = static_cast<int>(i);
            // The row must be inserted before its other cells can be set; the shown number starts
            // at 1, the index at 0.
            list.InsertItem(r, FormatString(L"%d", r + 1));
            list.SetItemText(r, kUdiskCompare, rows[i].bCompare ? compareYes : compareNo);
            list.SetItemText(r, kUdiskPcPath, rows[i].pc_path);
            list.SetItemText(r, kUdiskDevicePath, rows[i].udisk_path);
        }
    };
    fillUdisk(m_listUdisk, config.downloadToUdisk);

    const bool linux = config.platformKind == PLATFORM_LINUX;
    m_listNand.DeleteAllItems();
    for (size_t i = 0; i < config.downloadToNand.size(); ++i) {
        const T_DOWNLOAD_NAND_ROW& row = config.downloadToNand[i];
        const int r = static_cast<int>(i);
        m_listNand.InsertItem(r, FormatString(L"%d", r + 1));
        m_listNand.SetItemText(r, kNandCompare, row.bCompare ? compareYes : compareNo);
        m_listNand.SetItemText(r, kNandPcPath, row.pc_path);
        m_listNand.SetItemText(r, kNandLinkAddress, FormatString(L"0x%x", row.ld_addr));
        m_listNand.SetItemText(r, kNandFileName, row.file_name);
        m_listNand.SetItemText(r, kNandBackup, m_lang.GetString(row.bBackup ? kTextBackupYes : kTextBackupNo));
        m_listNand.SetItemText(r, kNandAreaSize, download_cells::AreaSizeText(row.bin_len, linux));
    }

    fillUdisk(m_listMtd, config.downloadToMtd);
    return 1;
}

bool CPageDownload::ReadLists(std::vector<T_DOWNLOAD_UDISK_ROW>& udisk, std::vector<T_DOWNLOAD_NAND_ROW>& nand,
                              std::vector<T_DOWNLOAD_UDISK_ROW>& mtd) {
    bool fits = true;
    ReadUdiskRows(m_listUdisk, m_lang, udisk, fits);
    ReadNandRows(m_listNand, m_lang, nand, fits);
    ReadUdiskRows(m_listMtd, m_lang, mtd, fits);
    // The flag covers all three lists, so several overlong texts still give a single message.
    if (!fits) {
        FwMessageBox(m_hWnd, L"A path or name in the download lists is longer than 259 characters.",
                     GetCaption().c_str(), MB_OK | MB_ICONWARNING);
    }
    return fits;
}

// The rows are read into locals and dropped, which keeps this check identical to the one in
// SaveConfig.
bool CPageDownload::ValidateInput() {
    std::vector<T_DOWNLOAD_UDISK_ROW> udisk, mtd;
    std::vector<T_DOWNLOAD_NAND_ROW> nand;
    return ReadLists(udisk, nand, mtd);
}

int CPageDownload::SaveConfig(CBurnConfig& config) {
    // Everything is read and checked before the configuration changes.
    std::vector<T_DOWNLOAD_UDISK_ROW> udisk, mtd;
    std::vector<T_DOWNLOAD_NAND_ROW> nand;
    if (!ReadLists(udisk, nand, mtd)) return 0;
    // A bin name that an update package cannot carry whole is saved, with a warning: an export refuses it.
    for (const T_DOWNLOAD_NAND_ROW& row : nand) {
        if (update_format::FitsBinNameField(row.file_name)) continue;
        FwMessageBox(m_hWnd,
                     FormatString(L"The bin name \"%s\" takes more than 15 bytes of the system code page: an update "
                                  L"package cannot carry it and an export will refuse it.",
                                  row.file_name).c_str(),
                     GetCaption().c_str(), MB_OK | MB_ICONWARNING);
        // One warning is enough: the first such name ends the search, and saving goes on.
        break;
    }
    // Nothing below can refuse any more, so the three lists change together or not at all.
    config.downloadToUdisk = std::move(udisk);
    config.downloadToNand = std::move(nand);
    config.downloadToMtd = std::move(mtd);
    return 1;
}
