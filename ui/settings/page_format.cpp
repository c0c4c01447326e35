/*
 * Shows the partition list and two reserve sizes of the configuration and writes them back after
 * checking. Cells stay plain text on the page: LoadConfig formats them, ReadRows collects them,
 * and format_rows validates and stores them. SaveConfig always runs ValidateInput first, so a
 * refusal leaves the configuration as it was. The low-format button only passes a request to the
 * host, and it is shown according to the chip mode.
 */
#include "page_format.h"

#include <windows.h>
#include <commctrl.h>

#include "burn_config.h"
#include "fw_prompts.h"
#include "lang.h"
#include "resource.h"
#include "settings_host.h"
#include "text_convert.h"

namespace {

// The order must agree with the column table in OnInitDialog and with the order in which ReadRows
// fills a row.
enum Column { kNumber, kLetter, kUserDisk, kInfor, kAttribute, kSize, kLabel };

// These words must match the choices given to the column in OnInitDialog. A value outside 0 to 2
// leaves the cell empty.
const wchar_t* InforText(uint8_t value) {
    switch (value) {
    case 0: return L"NORMAL";
    case 1: return L"CHECK";
    case 2: return L"READONLY";
    default: return L"";
    }
}

const wchar_t* AttributeText(uint8_t value) { return value == 0 ? L"PRIMARY" : value == 1 ? L"SLAVE" : L""; }

}  // namespace

CPageFormat::CPageFormat(CBurnConfig& config, const CLang& lang, ISettingsHost* host)
    : CPropertyPage(IDD_PAGE_FORMAT), m_config(config), m_lang(lang), m_host(host) {
    OnControl(IDC_FORMAT_LOW_FORMAT, BN_CLICKED, [this] { OnLowFormat(); });
}

bool CPageFormat::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetDlgItemText(IDC_FORMAT_LIST_LABEL, m_lang.GetString(184));
    SetDlgItemText(IDC_FORMAT_RESERVE_LABEL, m_lang.GetString(192));
    SetDlgItemText(IDC_FORMAT_NONFS_LABEL, m_lang.GetString(193));
    SetDlgItemText(IDC_FORMAT_LOW_FORMAT, m_lang.GetString(321));
    m_list.SubclassDlgItem(IDC_FORMAT_LIST, this);
    m_list.SetLang(&m_lang);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // The position in this table is the column index, so an entry moved here needs the same move
    // in Column.
    const struct { int text; int width; } columns[] = {{185, 40}, {186, 50}, {187, 70}, {188, 80},
                                                       {189, 80}, {190, 100}, {191, 60}};
    for (int c = 0; c < int(std::size(columns)); ++c)
        m_list.InsertColumn(c, m_lang.GetString(columns[c].text), LVCFMT_LEFT, columns[c].width);
    m_list.SetColumnType(kLetter, CListCtrlEx::kPlainColumn, L"");
    m_list.SetColumnType(kUserDisk, CListCtrlEx::kChoiceColumn, L"YES|NO|");
    m_list.SetColumnType(kInfor, CListCtrlEx::kChoiceColumn, L"NORMAL|CHECK|READONLY|");
    m_list.SetColumnType(kAttribute, CListCtrlEx::kChoiceColumn, L"PRIMARY|SLAVE|");
    m_list.SetColumnType(kSize, CListCtrlEx::kPlainColumn, L"");
    m_list.SetColumnType(kLabel, CListCtrlEx::kPlainColumn, L"");
    LoadConfig(m_config);
    // Must be set before the next call, which returns at once while the flag is false.
    m_created = true;
    ShowLowFormatButton();
    return true;
}

void CPageFormat::LoadConfig(CBurnConfig& config) {
    m_list.DeleteAllItems();
    for (size_t i = 0; i < config.partitions.size(); ++i) {
        const T_PARTION_INFO& p = config.partitions[i];
        const int r = int(i);
        m_list.InsertItem(r, FormatString(L"%d", r + 1));
        m_list.SetItemText(r, kLetter, FormatString(L"%c", wchar_t(towupper(p.Disk_Name))));
        m_list.SetItemText(r, kUserDisk, p.bOpenZone ? L"YES" : L"NO");
        m_list.SetItemText(r, kInfor, InforText(p.ProtectType));
        m_list.SetItemText(r, kAttribute, AttributeText(p.ZoneType));
        m_list.SetItemText(r, kSize, format_rows::SizeText(config, i));
        // There may be fewer labels than partitions; the rows beyond them keep an empty label
        // cell.
        if (i < config.volumeLabels.size()) {
            const T_VOLUME_LABEL_ROW& label = config.volumeLabels[i];
            m_list.SetItemText(r, kLabel, text::NarrowToWide(label.volume_lable, sizeof(label.volume_lable)).c_str());
        }
    }
    SetDlgItemText(IDC_FORMAT_NONFS, FormatString(L"%d", int(config.fsNonfsReserveSize)));
    SetDlgItemText(IDC_FORMAT_RESERVE, FormatString(L"%d", int(config.fsReserverBlock)));
}

// Cells are taken as they stand, without conversion, so the check and the storing work on the same
// texts.
std::vector<format_rows::Row> CPageFormat::ReadRows() const {
    std::vector<format_rows::Row> rows(size_t(m_list.GetItemCount()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = int(i);
        rows[i] = {m_list.GetItemText(r, kLetter), m_list.GetItemText(r, kUserDisk),
                   m_list.GetItemText(r, kInfor),  m_list.GetItemText(r, kAttribute),
                   m_list.GetItemText(r, kSize),   m_list.GetItemText(r, kLabel)};
    }
    return rows;
}

bool CPageFormat::ValidateInput() {
    format_rows::Refusal refusal;
    if (!format_rows::Validate(ReadRows(), m_config.FloatPartitionSizes(), m_lang, refusal)) {
        FwMessageBox(m_hWnd, refusal.message.c_str(), GetCaption().c_str(), MB_OK);
        m_list.SetFocus();
        // A negative row means that the refusal belongs to no single row; then only the list gets
        // the focus.
        if (refusal.row >= 0) {
            m_list.SetItemState(refusal.row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_list.EnsureVisible(refusal.row, false);
        }
        return false;
    }
    // A zero is refused as well as a negative number.
    if (text::ParseDecimal(GetDlgItemText(IDC_FORMAT_RESERVE)) <= 0) {
        FwMessageBox(m_hWnd, L"FS Reserver Blocks must be at least 1.", GetCaption().c_str(), MB_OK);
        // The whole text is selected, so that typing replaces the refused value.
        HWND edit = GetDlgItem(IDC_FORMAT_RESERVE);
        ::SetFocus(edit);
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        return false;
    }
    return true;
}

int CPageFormat::SaveConfig(CBurnConfig& config) {
    // Both the rows and the reserve blocks are checked before the first write.
    if (!ValidateInput()) return 0;
    format_rows::Store(ReadRows(), config.FloatPartitionSizes(), config);
    // ValidateInput does not look at this edit, so unlike the reserve blocks it may be stored as
    // 0.
    config.fsNonfsReserveSize = uint32_t(text::ParseDecimal(GetDlgItemText(IDC_FORMAT_NONFS)));
    config.fsReserverBlock = uint32_t(text::ParseDecimal(GetDlgItemText(IDC_FORMAT_RESERVE)));
    return 1;
}

void CPageFormat::ShowLowFormatButton() {
    // Callers may come before the dialog exists; OnInitDialog then makes up for the call.
    if (!m_created) return;
    ShowDlgItem(IDC_FORMAT_LOW_FORMAT, m_config.chipMode == MEDIUM_NAND || m_config.chipMode == MEDIUM_SPI_NAND);
}

void CPageFormat::OnLowFormat() {
    // Closing or cancelling the question ends here without a request.
    if (FwMessageBox(m_hWnd, m_lang.GetString(315).c_str(), GetCaption().c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) !=
        IDOK)
        return;
    // Nothing is formatted at this point; the host is only told of the wish.
    if (m_host) m_host->RequestEraseRun();
}
