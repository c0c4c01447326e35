/*
 * Runs the settings page for the chip family, RAM, medium, chip enables and what happens after a
 * burn. OnInitDialog fills the combos, LoadConfig moves the configuration into the controls, and
 * ValidateInput and SaveConfig take the controls back. Many clicks write m_config at once, because
 * the layout methods here and on the general page read their state from it; the remaining fields
 * are read in SaveConfig. The chip family decides whether the RAM and GPIO groups are shown and
 * where the rows below them stand, while the platform kind decides on the USB, PLL and after-burn
 * controls. Import and export share one RAM register list, kept between the two clicks.
 */
#include "page_hardware.h"

#include <windows.h>

#include <cwchar>

#include "burn_config.h"
#include "data_folder.h"
#include "fw_ddx.h"
#include "fw_prompts.h"
#include "lang.h"
#include "page_format.h"
#include "page_general.h"
#include "page_layout.h"
#include "resource.h"
#include "text_convert.h"

using hardware_input::RamWord;

namespace {

// Both values refer to the gap between the top of the chip combo and the top of the medium group.
// The dialog's layout must keep that gap above 59 when the rows are down and below 59 once 232 is
// taken off: a gap of 270, for example, becomes 38. A gap of exactly 59 counts as neither state,
// and ApplyChipLayout then moves nothing.
constexpr int kMovedThreshold = 59;
constexpr int kMoveDistance = 232;

// The RAM radios by "ram type" 0..7.
constexpr int kRamRadios[8] = {IDC_HW_RAM_MCP,     IDC_HW_RAM_SDRAM, IDC_HW_RAM_DDR16,  IDC_HW_RAM_DDR2_32,
                               IDC_HW_RAM_DDR2_16, IDC_HW_RAM_DDR32, IDC_HW_RAM_MDDR16, IDC_HW_RAM_MDDR32};

// The RAM and GPIO groups, hidden for the families without them.
constexpr int kRamAndGpio[] = {
    IDC_HW_RAM_GROUP,   IDC_HW_RAM_MCP,     IDC_HW_RAM_DDR16,  IDC_HW_RAM_DDR2_16, IDC_HW_RAM_MDDR16,
    IDC_HW_RAM_SDRAM,   IDC_HW_RAM_DDR32,   IDC_HW_RAM_DDR2_32, IDC_HW_RAM_MDDR32, IDC_HW_CLOCK_LABEL,
    IDC_HW_CLOCK,       IDC_HW_CLOCK_UNIT,  IDC_HW_SIZE_LABEL, IDC_HW_SIZE,       IDC_HW_ROW_LABEL,
    IDC_HW_ROW,         IDC_HW_IMPORT,      IDC_HW_BANK_LABEL, IDC_HW_BANK,       IDC_HW_COLUMN_LABEL,
    IDC_HW_COLUMN,      IDC_HW_EXPORT,      IDC_HW_GPIO_GROUP, IDC_HW_CHIPSEL_LABEL, IDC_HW_CHIPSEL,
    IDC_HW_CE2_LABEL,   IDC_HW_CE2,         IDC_HW_CE3_LABEL,  IDC_HW_CE3,        IDC_HW_LED,
    IDC_HW_LED_PIN};
// The array takes its size from the list, so an entry dropped or added by accident stops the build
// here instead of leaving a stray control on the page.
static_assert(std::size(kRamAndGpio) == 31);

// The rows below them, moved up while they are hidden.
constexpr int kLowerSet[] = {
    IDC_HW_MODE_GROUP, IDC_HW_MODE_NAND, IDC_HW_MODE_DEBUG, IDC_HW_MODE_SD, IDC_HW_MODE_SPI_NOR, IDC_HW_MODE_JTAG,
    IDC_HW_MODE_SPI_NAND, IDC_HW_TEST_RAM, IDC_HW_UPDATE_SELF, IDC_HW_UPDATE, IDC_HW_UDISK, IDC_HW_BURNED_GROUP,
    IDC_HW_BURNED_NONE, IDC_HW_GPIO_USED, IDC_HW_GPIO_NUMBER, IDC_HW_RTC, IDC_HW_BURNED_RESET, IDC_HW_GPIO_HIGH,
    IDC_HW_GPIO_UP, IDC_HW_GPIO_UP_EFF, IDC_HW_RTC_HIGH, IDC_HW_BURNED_POWER_OFF, IDC_HW_GPIO_LOW, IDC_HW_GPIO_DOWN,
    IDC_HW_GPIO_DOWN_EFF, IDC_HW_RTC_LOW};
// A control missing from this set would stay behind when its neighbours move by kMoveDistance.
static_assert(std::size(kLowerSet) == 26);

constexpr int kClockControls[] = {IDC_HW_CLOCK, IDC_HW_CLOCK_LABEL, IDC_HW_CLOCK_UNIT};

const wchar_t* const kChipRows[] = {L"XB_BAY", L"XB_ELM", L"XB_FIR", L"XB_ASH", L"XB_YEW"};
// ValidateInput also accepts 4 MB, which has no row here; such a size lives in the combo's edit as
// plain text.
const wchar_t* const kSizeRows[] = {L"8", L"16", L"32", L"64"};
// The positions in the row, column and bank lists are data, not just display order: RamWord holds
// row indexes, so "13" is 2 here, "9" is 2 among the columns and "8" is 1 among the banks.
// Inserting or reordering entries changes what an imported word selects and what an exported one
// says.
const wchar_t* const kRowRows[] = {L"11", L"12", L"13", L"14", L"15"};
const wchar_t* const kColumnRows[] = {L"7", L"8", L"9", L"10", L"11"};
const wchar_t* const kBankRows[] = {L"4", L"8"};
const wchar_t* const kChipSelRows[] = {L"1", L"2", L"4"};

const wchar_t* const kRamFileFilter = L"Text|*.TXT|All|*.*||";

// Clears the combo first, so filling it again gives no duplicates. The rows keep the given order
// only if the combo lacks the CBS_SORT style, and the RAM word's indexes depend on that order.
void Fill(const CPageHardware& page, int id, std::initializer_list<const wchar_t*> rows) {
    HWND combo = page.GetDlgItem(id);
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const wchar_t* row : rows) ::SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(row));
}

// Puts a text into a combo with an edit: its row when one reads exactly so, else the edit's text.
void SetComboText(const CPageHardware& page, int id, const CString& text) {
    HWND combo = page.GetDlgItem(id);
    // Starting at -1 searches from the first row. CB_FINDSTRINGEXACT compares whole strings but
    // ignores case.
    const LRESULT row = ::SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(text.c_str()));
    ::SendMessageW(combo, CB_SETCURSEL, WPARAM(row), 0);
    // Selecting row -1 has just cleared both the selection and the edit, so the free text has to
    // be set after it. A RAM size of 4 takes this path.
    if (row == CB_ERR) ::SetWindowTextW(combo, text.c_str());
}

// The row whose text equals the combo's text exactly; -1 for none.
int RowOfText(const CPageHardware& page, int id) {
    HWND combo = page.GetDlgItem(id);
    // Works from the edit's text and not from CB_GETCURSEL, since a value typed by hand need not
    // select its row.
    const CString text = FwWindowText(combo);
    if (text.empty()) return -1;
    const int count = int(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // Room for 64 characters and the terminator; longer rows are skipped so that CB_GETLBTEXT
        // can't write past the end. If a message fails, the buffer stays empty and can't match,
        // because an empty text has already returned.
        wchar_t row[65] = {};
        if (::SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0) > 64) continue;
        ::SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(row));
        if (text == row) return i;
    }
    return -1;
}

int Decimal(const CPageHardware& page, int id) { return text::ParseDecimal(page.GetDlgItemText(id)); }

bool Checked(const CPageHardware& page, int id) { return page.IsDlgButtonChecked(id) == BST_CHECKED; }

void SetCheck(const CPageHardware& page, int id, bool on) { page.CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }

// The file name part of a RAM register file's name ("ramconfig_ddr.txt").
CString BaseName(const wchar_t* name) {
    // A null name gives an empty text, which lets OnExport pass on the default file name without a
    // test of its own.
    if (!name) return L"";
    const wchar_t* slash = wcsrchr(name, L'\\');
    return slash ? slash + 1 : name;
}

}  // namespace

// Registers the handlers before the page has a window; the lambdas touch controls only when a
// notification arrives. The members they capture through "this" must therefore live as long as the
// page.
CPageHardware::CPageHardware(CBurnConfig& config, const CLang& lang)
    : CPropertyPage(IDD_PAGE_HARDWARE), m_config(config), m_lang(lang), m_ramList(std::make_unique<RamRegList>()) {
    *m_ramList = RamRegList{};
    OnControl(IDC_HW_CHIP, CBN_SELCHANGE, [this] { OnChipChosen(); });
    // The type is captured by value, so each radio keeps its own index into kRamRadios.
    for (int type = 0; type < 8; ++type) OnControl(UINT(kRamRadios[type]), BN_CLICKED, [this, type] { OnRamType(type); });
    OnControl(IDC_HW_CHIPSEL, CBN_SELCHANGE, [this] {
        const int row = m_chipSel.GetCurSel();
        // Reads the selected row's text, because at CBN_SELCHANGE the combo's own edit still shows
        // the previous choice. A count of 4 enables the CE2 and CE3 edits; 1, 2 or no selection
        // disables them.
        const int count = row >= 0 ? text::ParseDecimal(m_chipSel.GetLBText(row)) : 0;
        page_layout::Enable(*this, {IDC_HW_CE2, IDC_HW_CE3}, count >= 3);
    });
    OnControl(IDC_HW_LED, BN_CLICKED, [this] { EnableDlgItem(IDC_HW_LED_PIN, Checked(*this, IDC_HW_LED)); });
    // The flag tells OnMedium whether the general page has to be laid out again: the four flash
    // and card media ask for it, Debug and JTAG do not.
    const struct { int id; uint32_t mode; bool followsPlatform; } media[] = {
        {IDC_HW_MODE_NAND, MEDIUM_NAND, true},   {IDC_HW_MODE_SPI_NOR, MEDIUM_SPI_NOR, true},
        {IDC_HW_MODE_SD, MEDIUM_SD, true},       {IDC_HW_MODE_SPI_NAND, MEDIUM_SPI_NAND, true},
        {IDC_HW_MODE_DEBUG, MEDIUM_DEBUG, false}, {IDC_HW_MODE_JTAG, MEDIUM_JTAG, false}};
    for (const auto& m : media) {
        const int id = m.id;
        const uint32_t mode = m.mode;
        const bool follows = m.followsPlatform;
        OnControl(UINT(id), BN_CLICKED, [this, id, mode, follows] {
            // Acts only for the radio that ended up checked, so a notification from an unchecked
            // one can't overwrite the medium.
            if (Checked(*this, id)) OnMedium(mode, follows);
        });
    }
    OnControl(IDC_HW_UPDATE, BN_CLICKED, [this] {
        // Stored at once and before the call, because the general page's layout depends on "chip
        // update". That page may not have a window yet, hence the handle test.
        m_config.chipUpdate = Checked(*this, IDC_HW_UPDATE) ? 1 : 0;
        if (m_general && m_general->GetSafeHwnd()) m_general->ApplyPlatformLayout();
    });
    OnControl(IDC_HW_UDISK, BN_CLICKED, [this] { m_config.chipUdiskUpdate = Checked(*this, IDC_HW_UDISK) ? 1 : 0; });
    OnControl(IDC_HW_USB2, BN_CLICKED, [this] { m_config.chipUsb2 = Checked(*this, IDC_HW_USB2) ? 1 : 0; });
    OnControl(IDC_HW_PLL, BN_CLICKED, [this] { m_config.chipPllFrepChange = Checked(*this, IDC_HW_PLL) ? 1 : 0; });
    OnControl(IDC_HW_BURNED_NONE, BN_CLICKED, [this] { OnBurnedMode(1); });
    OnControl(IDC_HW_BURNED_RESET, BN_CLICKED, [this] { OnBurnedMode(2); });
    OnControl(IDC_HW_BURNED_POWER_OFF, BN_CLICKED, [this] { OnBurnedMode(3); });
    OnControl(IDC_HW_GPIO_USED, BN_CLICKED, [this] { OnGpioUsed(); });
    OnControl(IDC_HW_GPIO_UP, BN_CLICKED, [this] {
        // Up and Down each have their own effective-level box, and just the one belonging to the
        // checked direction is enabled.
        if (!Checked(*this, IDC_HW_GPIO_UP)) return;
        EnableDlgItem(IDC_HW_GPIO_UP_EFF, true);
        EnableDlgItem(IDC_HW_GPIO_DOWN_EFF, false);
    });
    OnControl(IDC_HW_GPIO_DOWN, BN_CLICKED, [this] {
        if (!Checked(*this, IDC_HW_GPIO_DOWN)) return;
        EnableDlgItem(IDC_HW_GPIO_DOWN_EFF, true);
        EnableDlgItem(IDC_HW_GPIO_UP_EFF, false);
    });
    OnControl(IDC_HW_RTC, BN_CLICKED, [this] {
        const bool on = Checked(*this, IDC_HW_RTC);
        // SaveConfig does not write rtc_used, so this click is where the page stores it; the RTC
        // level waits for SaveConfig.
        m_config.burned.rtc_used = on ? 1 : 0;
        page_layout::Enable(*this, {IDC_HW_RTC_HIGH, IDC_HW_RTC_LOW}, on);
    });
    OnControl(IDC_HW_IMPORT, BN_CLICKED, [this] { OnImport(); });
    OnControl(IDC_HW_EXPORT, BN_CLICKED, [this] { OnExport(); });
}

void CPageHardware::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_HW_CHIP, m_chip);
    DDX_Control(dx, IDC_HW_CHIPSEL, m_chipSel);
    // The clock is exchanged and range-checked while it is shown: a hidden clock is not used by the burn.
    if (!dx->m_bSaveAndValidate || page_layout::Shown(*this, IDC_HW_CLOCK)) {
        DDX_Text(dx, IDC_HW_CLOCK, m_clock);
        DDV_MinMaxUInt(dx, m_clock, 100, 400);
    }
    // The radio's position in its group is used directly as the MEDIUM_ value, both in LoadConfig
    // and in SaveConfig. The order of the radios in the dialog must therefore follow those values;
    // -1 means that none is checked.
    DDX_Radio(dx, IDC_HW_MODE_NAND, m_medium);
}

bool CPageHardware::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetLangTexts();
    Fill(*this, IDC_HW_CHIP, {kChipRows[0], kChipRows[1], kChipRows[2], kChipRows[3], kChipRows[4]});
    Fill(*this, IDC_HW_SIZE, {kSizeRows[0], kSizeRows[1], kSizeRows[2], kSizeRows[3]});
    Fill(*this, IDC_HW_ROW, {kRowRows[0], kRowRows[1], kRowRows[2], kRowRows[3], kRowRows[4]});
    Fill(*this, IDC_HW_COLUMN, {kColumnRows[0], kColumnRows[1], kColumnRows[2], kColumnRows[3], kColumnRows[4]});
    Fill(*this, IDC_HW_BANK, {kBankRows[0], kBankRows[1]});
    Fill(*this, IDC_HW_CHIPSEL, {kChipSelRows[0], kChipSelRows[1], kChipSelRows[2]});
    // Needs the filled combos, since SetComboText looks for matching rows.
    LoadConfig(m_config);
    // Opens ApplyPlatformLayout, which returns at once until the controls exist and hold their
    // values.
    m_created = true;
    // Comes after LoadConfig because loading may show the GPIO and RTC boxes through
    // ApplyAfterBurnRule, and on RTOS they have to end up hidden.
    ApplyPlatformLayout(m_config.platformKind);
    return true;
}

void CPageHardware::SetLangTexts() {
    const struct { int id; int text; } texts[] = {
        {IDC_HW_CHIP_LABEL, 150}, {IDC_HW_USB2, 151}, {IDC_HW_PLL, 152}, {IDC_HW_RAM_GROUP, 155},
        {IDC_HW_MODE_GROUP, 157}, {IDC_HW_BURNED_GROUP, 158}, {IDC_HW_IMPORT, 159}, {IDC_HW_EXPORT, 160},
        {IDC_HW_ROW_LABEL, 161}, {IDC_HW_COLUMN_LABEL, 162}, {IDC_HW_GPIO_GROUP, 156}, {IDC_HW_SIZE_LABEL, 168},
        {IDC_HW_CHIPSEL_LABEL, 172}};
    for (const auto& t : texts) SetDlgItemText(t.id, m_lang.GetString(t.text));
}

// Fills the page and refreshes the backup copies in the same pass. It is not a pure read:
// depending on the chip, it clears chipTestRam or chipUpdateSelf in the configuration.
// ApplyChipLayout, called near the end, works on m_config and not on the parameter, so the method
// expects both to be the same object.
void CPageHardware::LoadConfig(CBurnConfig& config) {
    // 1-3: chip family, USB 2.0 and PLL, RAM type (with their working copies).
    config.chipTypeBackup = config.chipType;
    SetComboText(*this, IDC_HW_CHIP, hardware_input::ChipFamilyText(config.chipType));
    config.chipUsb2Backup = config.chipUsb2;
    config.chipPllFrepChangeBackup = config.chipPllFrepChange;
    SetCheck(*this, IDC_HW_USB2, config.chipUsb2 != 0);
    SetCheck(*this, IDC_HW_PLL, config.chipPllFrepChange != 0);
    config.ramTypeBackup = config.ramType;
    // A stored type above 7 leaves all eight radios unchecked; CheckedRamType then returns -1, and
    // ValidateInput asks for a choice if the group is shown.
    for (int type = 0; type < 8; ++type) SetCheck(*this, kRamRadios[type], config.ramType == type);
    // Types 0 and 1 (MCP and SDRAM) have neither a clock nor register files. Types 2 to 7 have the
    // clock, but import and export only on XB_YEW and XB_ASH.
    if (config.ramType <= 1) {
        page_layout::Show(*this, {IDC_HW_CLOCK, IDC_HW_CLOCK_LABEL, IDC_HW_CLOCK_UNIT, IDC_HW_IMPORT, IDC_HW_EXPORT},
                          false);
    } else if (config.ramType <= 7) {
        page_layout::Show(*this, {IDC_HW_CLOCK, IDC_HW_CLOCK_LABEL, IDC_HW_CLOCK_UNIT}, true);
        EnableDlgItem(IDC_HW_CLOCK, true);
        const bool files = config.chipType == XB_YEW || config.chipType == XB_ASH;
        page_layout::Show(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, files);
        if (files) page_layout::Enable(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, true);
    }
    // 4-5: RAM geometry, chip enables, LED pin, clock.
    SetComboText(*this, IDC_HW_CHIPSEL, FormatString(L"%d", int(config.chipSelectNumber)));
    SetDlgItemText(IDC_HW_CE2, FormatString(L"%d", int(config.chipSelectNand2)));
    SetDlgItemText(IDC_HW_CE3, FormatString(L"%d", int(config.chipSelectNand3)));
    page_layout::Enable(*this, {IDC_HW_CE2, IDC_HW_CE3}, config.chipSelectNumber >= 3);
    SetCheck(*this, IDC_HW_LED, config.chipSelectGpio != 0);
    EnableDlgItem(IDC_HW_LED_PIN, config.chipSelectGpio != 0);
    SetComboText(*this, IDC_HW_SIZE, FormatString(L"%d", int(config.ramSize)));
    SetComboText(*this, IDC_HW_ROW, FormatString(L"%d", int(config.ramRow)));
    SetComboText(*this, IDC_HW_COLUMN, FormatString(L"%d", int(config.ramColumn)));
    SetComboText(*this, IDC_HW_BANK, FormatString(L"%d", int(config.ramBank)));
    m_clock = config.chipClock;
    SetDlgItemText(IDC_HW_LED_PIN, FormatString(L"%d", int(config.chipGpioPin)));
    // 6-7: the power-off GPIO.
    const T_BURNED_PARAM& b = config.burned;
    SetDlgItemText(IDC_HW_GPIO_NUMBER, FormatString(L"%d", int(b.gpio_num)));
    SetCheck(*this, IDC_HW_GPIO_USED, b.gpio_used != 0);
    SetCheck(*this, IDC_HW_GPIO_HIGH, b.gpio_level == 1);
    SetCheck(*this, IDC_HW_GPIO_LOW, b.gpio_level != 1);
    // A gpio_up of 0 or 1 means that the Up direction is in use and gives its level; SaveConfig
    // writes 255 into the direction not chosen. So gpio_up 255 with gpio_down 1 checks Down and
    // its effective box, while gpio_up 0 checks Up with its box clear.
    const bool up = b.gpio_up == 1 || b.gpio_up == 0;
    SetCheck(*this, IDC_HW_GPIO_UP, up);
    SetCheck(*this, IDC_HW_GPIO_DOWN, !up);
    SetCheck(*this, IDC_HW_GPIO_UP_EFF, b.gpio_up == 1);
    SetCheck(*this, IDC_HW_GPIO_DOWN_EFF, !up && b.gpio_down == 1);
    // 8-9: RTC wake-up and the after-burn mode (with their working copies).
    config.burnedBackup.rtc_used = b.rtc_used;
    SetCheck(*this, IDC_HW_RTC, b.rtc_used != 0);
    SetCheck(*this, IDC_HW_RTC_HIGH, b.rtc_level == 1);
    SetCheck(*this, IDC_HW_RTC_LOW, b.rtc_level != 1);
    config.burnedBackup.burned_mode = b.burned_mode;
    SetCheck(*this, IDC_HW_BURNED_NONE, b.burned_mode == 1);
    SetCheck(*this, IDC_HW_BURNED_RESET, b.burned_mode == 2);
    // A mode other than 1 or 2 is shown as power-off. The stored number stays as it is until a
    // radio is clicked, because SaveConfig does not write burned_mode.
    SetCheck(*this, IDC_HW_BURNED_POWER_OFF, b.burned_mode != 1 && b.burned_mode != 2);
    // Must follow the GPIO and RTC checks set above: the rule reads those boxes to decide which
    // detail controls to enable.
    ApplyAfterBurnRule(b.burned_mode != 1 && b.burned_mode != 2);
    // 10-13: medium and mode flags (with their working copies).
    m_medium = config.chipMode <= MEDIUM_SPI_NAND ? int(config.chipMode) : -1;
    config.chipModeBackup = config.chipMode;
    config.chipUpdateBackup = config.chipUpdate;
    SetCheck(*this, IDC_HW_UPDATE, config.chipUpdate != 0);
    page_layout::Show(*this, {IDC_HW_USB2, IDC_HW_PLL}, config.platformKind != PLATFORM_LINUX);
    config.chipUpdateSelfBackup = config.chipUpdateSelf;
    const uint32_t t = config.chipType;
    // The self-update and RAM-test flags exclude each other: each branch clears the one its chips
    // do not offer. ApplyChipLayout decides again below from the combo's text and has the last
    // word on what is visible.
    if (t == XB_BAY || t == XB_BAY_A || t == XB_ELM || t == XB_BAY_B || t == XB_BAYC) {
        ShowDlgItem(IDC_HW_UPDATE_SELF, true);
        config.chipTestRam = 0;
    } else {
        ShowDlgItem(IDC_HW_UPDATE_SELF, false);
        config.chipUpdateSelf = 0;
    }
    SetCheck(*this, IDC_HW_TEST_RAM, config.chipTestRam != 0);
    SetCheck(*this, IDC_HW_UPDATE_SELF, config.chipUpdateSelf != 0);
    config.chipUdiskUpdateBackup = config.chipUdiskUpdate;
    SetCheck(*this, IDC_HW_UDISK, config.chipUdiskUpdate != 0);
    // 14-15.
    ApplyChipLayout(FwWindowText(GetDlgItem(IDC_HW_CHIP)));
    // The clock and the medium have only been put into members so far; this exchange brings them
    // to the controls.
    UpdateData(false);
}

bool CPageHardware::RamGroupShown() const { return page_layout::Shown(*this, IDC_HW_RAM_GROUP); }

// Returns the first checked radio as the "ram type" number, or -1 when none is checked.
int CPageHardware::CheckedRamType() const {
    for (int type = 0; type < 8; ++type)
        if (Checked(*this, kRamRadios[type])) return type;
    return -1;
}

void CPageHardware::Refuse(int control, const wchar_t* message) {
    FwMessageBox(m_hWnd, message, GetCaption().c_str(), MB_OK | MB_ICONEXCLAMATION);
    // The focus is set after the message, since closing a message box gives the focus back to the
    // window that had it before.
    if (HWND h = GetDlgItem(control)) ::SetFocus(h);
}

// Stops at the first bad field, so the user sees one message at a time. The exchange comes first
// because it also refreshes m_medium, which is tested further down.
bool CPageHardware::ValidateInput() {
    if (!UpdateData(true)) return false;  // the clock's range message
    const CString chip = FwWindowText(GetDlgItem(IDC_HW_CHIP));
    uint32_t type = 0;
    // An empty chip text passes, because SaveConfig then keeps the configured type. Text that
    // names no known chip is refused.
    if (!chip.empty() && !hardware_input::ChipTypeOfText(chip, &type)) {
        Refuse(IDC_HW_CHIP, FormatString(L"Unknown chip type \"%s\": choose one of the list.", chip.c_str()).c_str());
        return false;
    }
    if (m_medium < 0) {
        Refuse(IDC_HW_MODE_NAND, L"Choose the medium (Nandflash, Spi Flash, SD Card, Debug, JTAG or Spi_Nand).");
        return false;
    }
    // For chips whose RAM group is hidden, the user could not correct a wrong value there, so
    // these fields are not checked.
    if (RamGroupShown()) {
        if (CheckedRamType() < 0) {
            Refuse(IDC_HW_RAM_MCP, L"Choose the RAM type.");
            return false;
        }
        // These combos accept typed text, so the number itself is tested and not the selected row.
        // A row count of 16, for instance, is refused although it can be typed.
        const struct { int id; bool (*valid)(int); const wchar_t* message; } ram[] = {
            {IDC_HW_SIZE, hardware_input::RamSizeValid, L"The RAM size must be 4, 8, 16, 32 or 64 MB."},
            {IDC_HW_ROW, hardware_input::RamRowValid, L"The RAM row count must be 11 to 15."},
            {IDC_HW_COLUMN, hardware_input::RamColumnValid, L"The RAM column count must be 7 to 11."},
            {IDC_HW_BANK, hardware_input::RamBankValid, L"The RAM bank count must be 4 or 8."}};
        for (const auto& r : ram) {
            if (!r.valid(Decimal(*this, r.id))) {
                Refuse(r.id, r.message);
                return false;
            }
        }
    }
    return true;
}

// Writes the controls into the configuration and returns 1 in every case. The RAM numbers are
// stored as read, so their ranges hold only if ValidateInput has passed before.
int CPageHardware::SaveConfig(CBurnConfig& config) {
    uint32_t type = config.chipType;
    // An empty or unknown text keeps the configured type.
    if (hardware_input::ChipTypeOfText(FwWindowText(GetDlgItem(IDC_HW_CHIP)), &type)) config.chipType = type;
    config.chipUboot = 1;
    config.chipUsb2 = Checked(*this, IDC_HW_USB2) ? 1 : 0;
    config.chipPllFrepChange = Checked(*this, IDC_HW_PLL) ? 1 : 0;
    // With no radio checked, the configured RAM type stays.
    if (const int ram = CheckedRamType(); ram >= 0) config.ramType = uint8_t(ram);
    config.ramSize = uint32_t(Decimal(*this, IDC_HW_SIZE));
    config.ramRow = uint32_t(Decimal(*this, IDC_HW_ROW));
    config.ramColumn = uint32_t(Decimal(*this, IDC_HW_COLUMN));
    config.ramBank = uint32_t(Decimal(*this, IDC_HW_BANK));
    config.chipSelectNumber = uint8_t(Decimal(*this, IDC_HW_CHIPSEL));
    // With one or two chip enables, the stored CE2 and CE3 numbers are left alone, so they are
    // back when the count is raised again. An empty edit is stored as 254.
    if (config.chipSelectNumber > 2) {
        const CString ce2 = GetDlgItemText(IDC_HW_CE2), ce3 = GetDlgItemText(IDC_HW_CE3);
        config.chipSelectNand2 = ce2.empty() ? 254 : uint8_t(text::ParseDecimal(ce2));
        config.chipSelectNand3 = ce3.empty() ? 254 : uint8_t(text::ParseDecimal(ce3));
    }
    config.chipSelectGpio = Checked(*this, IDC_HW_LED) ? 1 : 0;
    const CString pin = GetDlgItemText(IDC_HW_LED_PIN);
    // The pin counts only while the LED box is checked; otherwise 254 replaces it, and the next
    // LoadConfig shows that number in the edit.
    config.chipGpioPin = config.chipSelectGpio && !pin.empty() ? uint8_t(text::ParseDecimal(pin)) : 254;
    // If the exchange fails, the clock and the medium keep their configured values while the
    // remaining fields are still saved. A hidden clock is not written either.
    if (UpdateData(true)) {
        if (page_layout::Shown(*this, IDC_HW_CLOCK)) config.chipClock = m_clock;
        if (m_medium >= 0) config.chipMode = uint32_t(m_medium);
    }
    config.chipUpdate = Checked(*this, IDC_HW_UPDATE) ? 1 : 0;
    config.chipUdiskUpdate = Checked(*this, IDC_HW_UDISK) ? 1 : 0;
    config.chipUpdateSelf = Checked(*this, IDC_HW_UPDATE_SELF) ? 1 : 0;
    config.chipTestRam = Checked(*this, IDC_HW_TEST_RAM) ? 1 : 0;
    T_BURNED_PARAM& b = config.burned;
    // While the GPIO is unused, its number, level and direction keep their stored values. The
    // gpio_used flag itself was written by OnGpioUsed at the click.
    if (Checked(*this, IDC_HW_GPIO_USED)) {
        const CString number = GetDlgItemText(IDC_HW_GPIO_NUMBER);
        if (!number.empty()) b.gpio_num = uint32_t(text::ParseDecimal(number));
        b.gpio_level = Checked(*this, IDC_HW_GPIO_HIGH) ? 1 : 0;
        // Exactly one direction gets a real level and the other gets 255, the mark LoadConfig
        // relies on. Up checked with its box clear gives gpio_up 0 and gpio_down 255.
        if (Checked(*this, IDC_HW_GPIO_UP)) {
            b.gpio_up = Checked(*this, IDC_HW_GPIO_UP_EFF) ? 1 : 0;
            b.gpio_down = 255;
        } else {
            b.gpio_down = Checked(*this, IDC_HW_GPIO_DOWN_EFF) ? 1 : 0;
            b.gpio_up = 255;
        }
    }
    b.rtc_level = Checked(*this, IDC_HW_RTC_HIGH) ? 1 : 0;
    return 1;
}

// Judges by the real positions instead of a stored flag. The chip combo is not in kLowerSet and so
// serves as the fixed point, and taking the difference cancels the page's own position.
bool CPageHardware::RowsMovedUp() const {
    return page_layout::Top(*this, IDC_HW_MODE_GROUP) - page_layout::Top(*this, IDC_HW_CHIP) < kMovedThreshold;
}

void CPageHardware::ApplyChipLayout(const CString& chipText) {
    // Measured once before anything moves. Each branch moves the rows only if they are not yet in
    // its state, so going from XB_ELM to XB_BAY does not shift them twice.
    const int distance = page_layout::Top(*this, IDC_HW_MODE_GROUP) - page_layout::Top(*this, IDC_HW_CHIP);
    // Takes the text as a parameter, because during a selection change the combo's edit does not
    // yet hold the new family.
    if (chipText == L"XB_ELM" || chipText == L"XB_BAY") {
        for (int id : kRamAndGpio) ShowDlgItem(id, false);
        if (distance > kMovedThreshold) page_layout::MoveBy(*this, kLowerSet, -kMoveDistance);
        ShowDlgItem(IDC_HW_UPDATE_SELF, true);
        ShowDlgItem(IDC_HW_TEST_RAM, false);
        SetCheck(*this, IDC_HW_TEST_RAM, false);
        m_config.chipTestRam = 0;
    } else {
        ShowDlgItem(IDC_HW_UPDATE_SELF, false);
        SetCheck(*this, IDC_HW_UPDATE_SELF, false);
        m_config.chipUpdateSelf = 0;
        ShowDlgItem(IDC_HW_TEST_RAM, true);
        // The lower rows move down before the groups are shown, so the two do not overlap in
        // between.
        if (distance < kMovedThreshold) page_layout::MoveBy(*this, kLowerSet, kMoveDistance);
        for (int id : kRamAndGpio) ShowDlgItem(id, true);
    }
    // Has to follow the loops above: showing the RAM group also showed the clock and the file
    // buttons, which types 0 and 1, and in part XB_FIR, must lose again. It reads the type from
    // m_config, so that must be current. With XB_ELM or XB_BAY no case here shows anything, and
    // the controls stay hidden.
    const uint8_t ram = m_config.ramType;
    if (ram <= 1) {
        for (int id : kClockControls) ShowDlgItem(id, false);
        page_layout::Show(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, false);
    } else if (ram <= 7) {
        if (chipText == L"XB_YEW" || chipText == L"XB_ASH") {
            for (int id : kClockControls) ShowDlgItem(id, true);
            page_layout::Show(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, true);
            page_layout::Enable(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, true);
        } else if (chipText == L"XB_FIR") {
            for (int id : kClockControls) ShowDlgItem(id, true);
            page_layout::Show(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, false);
        }
    }
}

// RTOS shows USB 2.0 and PLL and hides the after-burn controls; Linux does the reverse. For
// another kind, both sets keep their visibility.
void CPageHardware::ApplyPlatformLayout(uint32_t platformKind) {
    if (!m_created) return;
    ShowDlgItem(IDC_HW_UDISK, true);
    SetCheck(*this, IDC_HW_UDISK, m_config.chipUdiskUpdate != 0);
    const std::initializer_list<int> afterBurn = {
        IDC_HW_BURNED_GROUP, IDC_HW_BURNED_NONE, IDC_HW_BURNED_RESET, IDC_HW_BURNED_POWER_OFF, IDC_HW_GPIO_USED,
        IDC_HW_GPIO_NUMBER,  IDC_HW_GPIO_HIGH,   IDC_HW_GPIO_UP,      IDC_HW_GPIO_UP_EFF,      IDC_HW_GPIO_DOWN_EFF,
        IDC_HW_GPIO_DOWN,    IDC_HW_GPIO_LOW,    IDC_HW_RTC,          IDC_HW_RTC_HIGH,         IDC_HW_RTC_LOW};
    if (platformKind == PLATFORM_RTOS) {
        page_layout::Show(*this, {IDC_HW_USB2, IDC_HW_PLL}, true);
        SetCheck(*this, IDC_HW_USB2, m_config.chipUsb2 != 0);
        SetCheck(*this, IDC_HW_PLL, m_config.chipPllFrepChange != 0);
        page_layout::Show(*this, afterBurn, false);
    } else if (platformKind == PLATFORM_LINUX) {
        page_layout::Show(*this, {IDC_HW_USB2, IDC_HW_PLL}, false);
        // Only visibility changes here; which of these controls are enabled remains as
        // ApplyAfterBurnRule left it.
        page_layout::Show(*this, afterBurn, true);
    }
}

void CPageHardware::OnChipChosen() {
    const int row = m_chip.GetCurSel();
    if (row < 0) return;
    const CString text = m_chip.GetLBText(row);
    uint32_t type = 0;
    // Stored before the general page is called, because its boot rows depend on the chip type.
    if (hardware_input::ChipTypeOfText(text, &type)) m_config.chipType = type;
    ApplyChipLayout(text);
    if (m_general && m_general->GetSafeHwnd()) m_general->ShowChipBootRows();
}

void CPageHardware::OnRamType(int ramType) {
    if (!Checked(*this, kRamRadios[ramType])) return;
    // Written at the click, since ApplyChipLayout and OnExport take the RAM type from m_config and
    // not from the radios.
    m_config.ramType = uint8_t(ramType);
    if (ramType <= 1) {
        page_layout::Show(*this, {IDC_HW_CLOCK, IDC_HW_CLOCK_LABEL, IDC_HW_CLOCK_UNIT, IDC_HW_IMPORT, IDC_HW_EXPORT},
                          false);
        return;
    }
    page_layout::Show(*this, {IDC_HW_CLOCK, IDC_HW_CLOCK_LABEL, IDC_HW_CLOCK_UNIT}, true);
    EnableDlgItem(IDC_HW_CLOCK, true);
    const bool files = m_config.chipType == XB_YEW || m_config.chipType == XB_ASH;
    page_layout::Show(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, files);
    if (files) page_layout::Enable(*this, {IDC_HW_IMPORT, IDC_HW_EXPORT}, true);
}

void CPageHardware::OnMedium(uint32_t mode, bool followsPlatform) {
    // Both copies are set before the other pages are told: their layout depends on the configured
    // medium, and m_medium keeps a later UpdateData(false) from checking the old radio again.
    m_config.chipMode = mode;
    m_medium = int(mode);
    if (followsPlatform && m_general && m_general->GetSafeHwnd()) {
        m_general->ApplyPlatformLayout();
        m_general->ShowChipBootRows();
    }
    if (m_format) m_format->ShowLowFormatButton();
}

void CPageHardware::OnBurnedMode(uint32_t mode) {
    m_config.burned.burned_mode = mode;
    // Of the three modes, 3 is power-off, the one that makes use of the GPIO and RTC settings.
    ApplyAfterBurnRule(mode == 3);
}

// Derives the enabled state from the boxes as they stand, so they must be set first. Turning the
// GPIO off disables the details but leaves their checks, which return when it is turned on again.
void CPageHardware::ApplyGpioDetail() {
    const bool on = Checked(*this, IDC_HW_GPIO_USED);
    page_layout::Enable(*this, {IDC_HW_GPIO_NUMBER, IDC_HW_GPIO_HIGH, IDC_HW_GPIO_LOW, IDC_HW_GPIO_UP, IDC_HW_GPIO_DOWN},
                        on);
    if (on) {
        page_layout::Show(*this, {IDC_HW_GPIO_UP_EFF, IDC_HW_GPIO_DOWN_EFF}, true);
        const bool up = Checked(*this, IDC_HW_GPIO_UP);
        EnableDlgItem(IDC_HW_GPIO_UP_EFF, up);
        EnableDlgItem(IDC_HW_GPIO_DOWN_EFF, !up);
    } else {
        page_layout::Enable(*this, {IDC_HW_GPIO_UP_EFF, IDC_HW_GPIO_DOWN_EFF}, false);
    }
}

// For power-off, each detail is enabled according to its own box, not wholesale; for the other
// modes everything is disabled and the checks stay. Switching away and back therefore restores the
// same picture.
void CPageHardware::ApplyAfterBurnRule(bool powerOff) {
    if (powerOff) {
        ShowDlgItem(IDC_HW_GPIO_USED, true);
        EnableDlgItem(IDC_HW_GPIO_USED, true);
        ApplyGpioDetail();
        ShowDlgItem(IDC_HW_RTC, true);
        EnableDlgItem(IDC_HW_RTC, true);
        page_layout::Enable(*this, {IDC_HW_RTC_HIGH, IDC_HW_RTC_LOW}, Checked(*this, IDC_HW_RTC));
    } else {
        page_layout::Enable(*this, {IDC_HW_GPIO_USED, IDC_HW_GPIO_NUMBER, IDC_HW_GPIO_HIGH, IDC_HW_GPIO_LOW,
                                    IDC_HW_GPIO_UP, IDC_HW_GPIO_DOWN, IDC_HW_GPIO_UP_EFF, IDC_HW_GPIO_DOWN_EFF,
                                    IDC_HW_RTC, IDC_HW_RTC_HIGH, IDC_HW_RTC_LOW},
                            false);
    }
}

void CPageHardware::OnGpioUsed() {
    m_config.burned.gpio_used = Checked(*this, IDC_HW_GPIO_USED) ? 1 : 0;
    ApplyGpioDetail();
}

// Collects the positions for the RAM word: bank "8", row "13" and column "9" give 1, 2 and 2. The
// kind is an index into kWordRamTypes, not the "ram type" number. The result is false if any part
// is -1, and the word must not be encoded then.
bool CPageHardware::BuildRamWord(RamWord& word) const {
    word.kind = -1;
    for (int k = 0; k < 8 && word.kind < 0; ++k)
        if (Checked(*this, kRamRadios[hardware_input::kWordRamTypes[k]])) word.kind = k;
    word.bankRow = RowOfText(*this, IDC_HW_BANK);
    word.rowRow = RowOfText(*this, IDC_HW_ROW);
    word.columnRow = RowOfText(*this, IDC_HW_COLUMN);
    return word.kind >= 0 && word.bankRow >= 0 && word.rowRow >= 0 && word.columnRow >= 0;
}

// The reverse of BuildRamWord, selecting by index. Checking a button or setting a selection from
// code sends no click or selection notification, so OnRamType does not run; the old radio, the
// configured type and the clock's enabled state are therefore handled here. The RAM size is not
// part of the word and stays.
void CPageHardware::ApplyRamWord(uint32_t value) {
    const RamWord w = hardware_input::DecodeRamWord(value);
    for (int id : kRamRadios) SetCheck(*this, id, false);
    const int ramType = hardware_input::kWordRamTypes[w.kind];
    SetCheck(*this, kRamRadios[ramType], true);
    m_config.ramType = uint8_t(ramType);
    EnableDlgItem(IDC_HW_CLOCK, hardware_input::KindUsesClock(w.kind));
    ::SendMessageW(GetDlgItem(IDC_HW_BANK), CB_SETCURSEL, WPARAM(w.bankRow), 0);
    ::SendMessageW(GetDlgItem(IDC_HW_ROW), CB_SETCURSEL, WPARAM(w.rowRow), 0);
    ::SendMessageW(GetDlgItem(IDC_HW_COLUMN), CB_SETCURSEL, WPARAM(w.columnRow), 0);
}

void CPageHardware::OnImport() {
    FwFileDialogRequest request{true, kRamFileFilter, L"", L"", OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                                m_hWnd};
    CString path;
    if (!FwFileDialog(request, path)) {
        FwMessageBox(m_hWnd, L"Nothing import", GetCaption().c_str(), MB_OK);
        return;
    }
    if (!ReadRamConfigList(path.c_str(), *m_ramList)) {
        FwMessageBox(m_hWnd, L"Import file fail,the file is not valid!", GetCaption().c_str(), MB_OK);
        return;
    }
    uint32_t value = 0;
    // A list without a register for the configured chip leaves the page unchanged but still counts
    // as imported.
    if (FindRamConfigRegisterIn(*m_ramList, m_config.chipType, &value)) ApplyRamWord(value);
    EnableDlgItem(IDC_HW_EXPORT, true);
    // From now on OnExport writes from this list instead of reading the default file.
    m_imported = true;
}

void CPageHardware::OnExport() {
    const wchar_t* defaultFile = RamConfigFileName(m_config.ramType);
    // Without an import, the default file for the RAM type supplies the register list. If it has a
    // word for the chip, that word also replaces the RAM kind, bank, row and column on the page
    // before they are read for the export.
    if (!m_imported && defaultFile) {
        const std::wstring path = CDataFolder::ResolveDataPath(defaultFile);
        uint32_t value = 0;
        if (!path.empty() && ReadRamConfigList(path.c_str(), *m_ramList) &&
            FindRamConfigRegisterIn(*m_ramList, m_config.chipType, &value))
            ApplyRamWord(value);
    }
    // A new file may be named: only its folder must exist, and an existing file is replaced after a question.
    FwFileDialogRequest request{false, kRamFileFilter, L"", BaseName(defaultFile),
                                OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, m_hWnd};
    CString path;
    if (!FwFileDialog(request, path)) {
        FwMessageBox(m_hWnd, L"Nothing Export", GetCaption().c_str(), MB_OK);
        return;
    }
    RamWord word;
    if (!BuildRamWord(word)) {
        // A kind, bank, row or column outside its list would spill into the neighbouring bits of the word.
        FwMessageBox(m_hWnd, L"Export refused: choose a RAM type, and a bank, row and column of their lists.",
                     GetCaption().c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The imported or default list supplies the registers, and the word encoded from the page's
    // current choice goes along with it.
    if (!WriteRamConfigList(m_config, path.c_str(), *m_ramList, hardware_input::EncodeRamWord(word)))
        FwMessageBox(m_hWnd, L"Export file fail, maybe no enough space!", GetCaption().c_str(), MB_OK);
}
