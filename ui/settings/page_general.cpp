/*
 * Edits the general settings: project, platform, COM port, boot files, command line, USB ids and
 * the MAC and serial number ranges. LoadConfig fills the controls and SaveConfig validates and
 * writes them back, while edits are corrected during typing by Filter, which m_loading and
 * m_filtering silence during the page's own writes. Choosing a platform changes m_config at once,
 * because ApplyPlatformLayout takes the platform from there when it shows, moves and enables
 * controls. That layout can clear the MAC and serial check boxes, so their state must be read
 * after it. Resetting an address pool also takes effect at once, without waiting for SaveConfig.
 */
#include "page_general.h"

#include <windows.h>

#include <cwchar>

#include "address_pools.h"
#include "burn_config.h"
#include "config_snapshot.h"
#include "fw_ddx.h"
#include "fw_prompts.h"
#include "lang.h"
#include "page_hardware.h"
#include "page_layout.h"
#include "resource.h"
#include "text_convert.h"

using general_input::FilterResult;

namespace {

// Pixels between the serial group and the top line that tell the two layouts apart, and the move.
constexpr int kMovedThreshold = 59;
// The same distance is used up and down, so switching platforms back and forth returns the
// controls to their places. It must stay large enough for one move to carry the gap across the
// threshold.
constexpr int kMoveDistance = 210;
// The limit applied while typing into the command line edit, in characters; SaveConfig limits the
// stored text separately, in bytes.
constexpr int kCmdlineChars = 118;

// The controls that move with the platform layout, in this order.
constexpr int kMovedSet[] = {
    IDC_GEN_SERIAL_GROUP, IDC_GEN_SERIAL_FLAG, IDC_GEN_SERIAL_FORCE, IDC_GEN_SERIAL_RESET,
    IDC_GEN_SERIAL_START_HIGH_LABEL, IDC_GEN_SERIAL_START_HIGH, IDC_GEN_SERIAL_START_LOW_LABEL,
    IDC_GEN_SERIAL_START_LOW, IDC_GEN_SERIAL_END_HIGH_LABEL, IDC_GEN_SERIAL_END_HIGH, IDC_GEN_SERIAL_END_LOW_LABEL,
    IDC_GEN_SERIAL_END_LOW, IDC_GEN_RUN_ADDR_LABEL, IDC_GEN_RUN_ADDR_0X, IDC_GEN_RUN_ADDR, IDC_GEN_PRODUCER_LABEL,
    IDC_GEN_PRODUCER, IDC_GEN_PRODUCER_BROWSE, IDC_GEN_BOOT_LABEL, IDC_GEN_BOOT, IDC_GEN_BOOT_BROWSE,
    IDC_GEN_BOOT_NEW_LABEL, IDC_GEN_BOOT_NEW, IDC_GEN_BOOT_NEW_BROWSE, IDC_GEN_RETRY_LABEL, IDC_GEN_RETRY,
    IDC_GEN_RETRY_BROWSE, IDC_GEN_WAIT_LABEL, IDC_GEN_WAIT, IDC_GEN_PID_LABEL, IDC_GEN_PID, IDC_GEN_VID_LABEL,
    IDC_GEN_VID};
// Catches a control lost from or added to the set by accident; a deliberate change must adjust the
// number.
static_assert(std::size(kMovedSet) == 33);

// The spelling must be exactly the one KindOfName compares with, or a chosen platform would not be
// recognised.
constexpr const wchar_t* kPlatformNames[] = {L"LINUX", L"RTOS"};

// The platform kind of a name (exact comparison); 0 for any other name.
uint32_t KindOfName(const wchar_t* name) {
    if (wcscmp(name, L"LINUX") == 0) return PLATFORM_LINUX;
    if (wcscmp(name, L"RTOS") == 0) return PLATFORM_RTOS;
    // Callers take 0 as "not recognised" and then leave the stored platformKind alone.
    return 0;
}

const wchar_t* const kPlatformError = L"planform tpye is error,please check config planform tpye";

CString Narrow(const char* s) { return CString(text::NarrowToWide(s, 129)); }

// An edit's text as a whole decimal setting (leading digits; none gives 0).
uint32_t Decimal(const CPageGeneral& page, int id) { return uint32_t(text::ParseDecimal(page.GetDlgItemText(id))); }

uint32_t Hex(const CPageGeneral& page, int id) {
    return CBurnConfig::ParseHex(text::WideToNarrow(page.GetDlgItemText(id)).c_str());
}

}  // namespace

// Only registers handlers; they run later, when the dialog's controls send their notifications.
CPageGeneral::CPageGeneral(CBurnConfig& config, const CLang& lang)
    : CPropertyPage(IDD_PAGE_GENERAL), m_config(config), m_lang(lang) {
    OnControl(IDC_GEN_PRODUCER_BROWSE, BN_CLICKED, [this] { OnBrowse(IDC_GEN_PRODUCER); });
    OnControl(IDC_GEN_BOOT_BROWSE, BN_CLICKED, [this] { OnBrowse(IDC_GEN_BOOT); });
    OnControl(IDC_GEN_BOOT_NEW_BROWSE, BN_CLICKED, [this] { OnBrowse(IDC_GEN_BOOT_NEW); });
    OnControl(IDC_GEN_RETRY_BROWSE, BN_CLICKED, [this] { OnBrowse(IDC_GEN_RETRY); });
    OnControl(IDC_GEN_COM_OPEN, BN_CLICKED, [this] { OnComOpen(); });
    // The two edits follow the check box directly, as the last step of ApplyPlatformLayout also
    // makes them do.
    OnControl(IDC_GEN_CMDLINE_SUPPORT, BN_CLICKED, [this] {
        page_layout::Enable(*this, {IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA},
                            IsDlgButtonChecked(IDC_GEN_CMDLINE_SUPPORT) == BST_CHECKED);
    });
    OnControl(IDC_GEN_MAC_FLAG, BN_CLICKED, [this] { OnMacFlag(); });
    OnControl(IDC_GEN_SERIAL_FLAG, BN_CLICKED, [this] { OnSerialFlag(); });
    OnControl(IDC_GEN_PLATFORM, CBN_SELCHANGE, [this] { OnPlatformChosen(); });
    OnControl(IDC_GEN_MAC_RESET, BN_CLICKED, [this] { OnResetPool(true); });
    OnControl(IDC_GEN_SERIAL_RESET, BN_CLICKED, [this] { OnResetPool(false); });

    using Rule = FilterResult (*)(const CPageGeneral&, const CString&);
    // A rule is a plain function pointer, so these lambdas may capture nothing; what they need
    // from the page comes in as the first argument.
    const Rule hex8 = [](const CPageGeneral&, const CString& t) { return general_input::FilterHex(t, 8, nullptr); };
    // Unlike the eight-digit rule, this one passes a message for text that is too long.
    const Rule hex4 = [](const CPageGeneral&, const CString& t) {
        return general_input::FilterHex(t, 4, L"lenght more than 4");
    };
    const Rule cmdline = [](const CPageGeneral&, const CString& t) { return general_input::FilterLength(t, kCmdlineChars); };
    const Rule digits = [](const CPageGeneral&, const CString& t) { return general_input::FilterDigits(t); };
    const Rule prefix = [](const CPageGeneral&, const CString& t) { return general_input::FilterPrefix(t); };
    const Rule mac = [](const CPageGeneral& p, const CString& t) {
        return general_input::FilterMac(t, p.m_lang.GetString(256).c_str());
    };
    // Each edit listed here is corrected on every change; edits such as the COM numbers and the
    // wait time have no rule.
    const struct { int id; Rule rule; } filters[] = {
        {IDC_GEN_RUN_ADDR, hex8}, {IDC_GEN_CMDLINE_ADDR, hex8}, {IDC_GEN_CMDLINE_DATA, cmdline},
        {IDC_GEN_MAC_START_HIGH, mac}, {IDC_GEN_MAC_START_LOW, mac}, {IDC_GEN_MAC_END_HIGH, mac},
        {IDC_GEN_MAC_END_LOW, mac}, {IDC_GEN_SERIAL_START_HIGH, prefix}, {IDC_GEN_SERIAL_END_HIGH, prefix},
        {IDC_GEN_SERIAL_START_LOW, digits}, {IDC_GEN_SERIAL_END_LOW, digits}, {IDC_GEN_PID, hex4},
        {IDC_GEN_VID, hex4}};
    for (const auto& f : filters) {
        // The values are copied because the table and the loop variable are gone by the time the
        // handler runs.
        const int id = f.id;
        const Rule rule = f.rule;
        OnControl(UINT(id), EN_CHANGE, [this, id, rule] { Filter(id, rule); });
    }
}

// Only the platform box and the eight address parts pass through the data exchange; the other
// controls are read and written directly. Each length check follows the exchange of its own edit
// and must stay next to it.
void CPageGeneral::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_GEN_PLATFORM, m_platform);
    DDX_Text(dx, IDC_GEN_MAC_START_HIGH, m_macStartHigh);
    DDV_MaxChars(dx, m_macStartHigh, 8);
    DDX_Text(dx, IDC_GEN_MAC_START_LOW, m_macStartLow);
    DDV_MaxChars(dx, m_macStartLow, 8);
    DDX_Text(dx, IDC_GEN_MAC_END_HIGH, m_macEndHigh);
    DDV_MaxChars(dx, m_macEndHigh, 8);
    DDX_Text(dx, IDC_GEN_MAC_END_LOW, m_macEndLow);
    DDV_MaxChars(dx, m_macEndLow, 8);
    DDX_Text(dx, IDC_GEN_SERIAL_START_HIGH, m_serialStartHigh);
    // The serial number is split into a prefix of up to 10 characters and a counting part of up to
    // 6; OnResetPool requires the latter to be exactly 6 digits.
    DDV_MaxChars(dx, m_serialStartHigh, 10);
    DDX_Text(dx, IDC_GEN_SERIAL_START_LOW, m_serialStartLow);
    DDV_MaxChars(dx, m_serialStartLow, 6);
    DDX_Text(dx, IDC_GEN_SERIAL_END_HIGH, m_serialEndHigh);
    DDV_MaxChars(dx, m_serialEndHigh, 10);
    DDX_Text(dx, IDC_GEN_SERIAL_END_LOW, m_serialEndLow);
    DDV_MaxChars(dx, m_serialEndLow, 6);
}

bool CPageGeneral::OnInitDialog() {
    // Keeps the filters quiet while the dialog is being built.
    m_loading = true;
    // The platform box is attached in DoDataExchange, so it can be used only after the base class
    // has set the dialog up.
    CPropertyPage::OnInitDialog();
    SetLangTexts();
    m_platform.ResetContent();
    // The names must be in the box before LoadConfig tries to select one of them.
    for (const wchar_t* name : kPlatformNames) m_platform.AddString(name);
    m_loading = false;
    LoadConfig(m_config);
    return true;
}

void CPageGeneral::SetLangTexts() {
    // Pairs a control with its catalogue text; the four browse buttons share text 123.
    const struct { int id; int text; } texts[] = {
        {IDC_GEN_PROJECT_LABEL, 99}, {IDC_GEN_CHANNELS_LABEL, 100}, {IDC_GEN_PLATFORM_LABEL, 101},
        {IDC_GEN_COM_OPEN, 102}, {IDC_GEN_COM_COUNT_LABEL, 103}, {IDC_GEN_COM_BASE_LABEL, 104},
        {IDC_GEN_COM_BAUD_LABEL, 105}, {IDC_GEN_CMDLINE_SUPPORT, 106}, {IDC_GEN_CMDLINE_ADDR_LABEL, 107},
        {IDC_GEN_CMDLINE_DATA_LABEL, 108}, {IDC_GEN_MAC_FLAG, 109}, {IDC_GEN_MAC_FORCE, 110},
        {IDC_GEN_MAC_RESET, 111}, {IDC_GEN_MAC_START_LOW_LABEL, 112}, {IDC_GEN_MAC_END_LOW_LABEL, 113},
        {IDC_GEN_SERIAL_FLAG, 114}, {IDC_GEN_SERIAL_FORCE, 115}, {IDC_GEN_SERIAL_RESET, 116},
        {IDC_GEN_SERIAL_START_LOW_LABEL, 117}, {IDC_GEN_SERIAL_END_LOW_LABEL, 118},
        {IDC_GEN_MAC_START_HIGH_LABEL, 119}, {IDC_GEN_MAC_END_HIGH_LABEL, 120},
        {IDC_GEN_SERIAL_START_HIGH_LABEL, 121}, {IDC_GEN_SERIAL_END_HIGH_LABEL, 122},
        {IDC_GEN_PRODUCER_BROWSE, 123}, {IDC_GEN_BOOT_BROWSE, 123}, {IDC_GEN_BOOT_NEW_BROWSE, 123},
        {IDC_GEN_RETRY_BROWSE, 123}, {IDC_GEN_PRODUCER_LABEL, 124}, {IDC_GEN_BOOT_LABEL, 125},
        {IDC_GEN_BOOT_NEW_LABEL, 126}};
    for (const auto& t : texts) SetDlgItemText(t.id, m_lang.GetString(t.text));
}

void CPageGeneral::LoadConfig(CBurnConfig& config) {
    // Writing an edit raises its change notification, so without this flag the filters would run
    // on every loaded value.
    m_loading = true;
    SetDlgItemText(IDC_GEN_PROJECT, config.projectName);
    SetDlgItemText(IDC_GEN_CHANNELS, FormatString(L"%u", config.deviceChannel));

    // Taken before the user can choose a platform, since OnPlatformChosen overwrites platformName
    // without waiting for SaveConfig.
    wmemcpy(config.platformNameBackup, config.platformName, 65);
    // SelectString ignores case and accepts a mere beginning: "lin" would select LINUX. The exact
    // comparison then removes the selection, and it is not reached when nothing was found.
    if (m_platform.SelectString(-1, config.platformName) == CB_ERR ||
        m_platform.GetLBText(m_platform.GetCurSel()) != config.platformName)
        m_platform.SetCurSel(-1);

    CheckDlgButton(IDC_GEN_COM_OPEN, config.comOpen ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(IDC_GEN_COM_COUNT, FormatString(L"%u", config.comCount));
    SetDlgItemText(IDC_GEN_COM_BASE, FormatString(L"%u", config.comBase));
    SetDlgItemText(IDC_GEN_COM_BAUD, FormatString(L"%u", config.comBaudRate));
    page_layout::Show(*this, {IDC_GEN_COM_COUNT, IDC_GEN_COM_BASE, IDC_GEN_COM_BAUD}, config.comOpen != 0);
    page_layout::Enable(*this, {IDC_GEN_COM_COUNT, IDC_GEN_COM_BASE, IDC_GEN_COM_BAUD}, config.comOpen != 0);

    SetDlgItemText(IDC_GEN_PRODUCER, config.pathProducer);
    SetDlgItemText(IDC_GEN_BOOT, config.pathNandboot);
    SetDlgItemText(IDC_GEN_BOOT_NEW, config.pathNandbootNew);
    SetDlgItemText(IDC_GEN_RETRY, config.pathNandRetry);
    // Padded to eight digits, so 0x8000 appears as "00008000"; the command line address below is
    // not padded.
    SetDlgItemText(IDC_GEN_RUN_ADDR, FormatString(L"%08x", config.producerRunAddr));
    SetDlgItemText(IDC_GEN_CMDLINE_ADDR, FormatString(L"%x", config.cmdlineAddress));
    SetDlgItemText(IDC_GEN_CMDLINE_DATA, Narrow(config.cmdlineData));
    CheckDlgButton(IDC_GEN_CMDLINE_SUPPORT, config.cmdlineSupport ? BST_CHECKED : BST_UNCHECKED);
    page_layout::Enable(*this, {IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA}, config.cmdlineSupport != 0);

    // The kind comes from the stored name and not from the box, so an unknown name is reported
    // even though the box is simply left without a selection.
    const uint32_t kind = KindOfName(config.platformName);
    if (kind == PLATFORM_LINUX) {
        page_layout::Show(*this, {IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA}, true);
        page_layout::Enable(*this, {IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA}, true);
    } else if (kind == PLATFORM_RTOS) {
        page_layout::Show(*this, {IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA}, false);
    } else {
        FwMessageBox(m_hWnd, kPlatformError, GetCaption().c_str(), MB_OK);
    }
    // After an unknown name the previous kind stays in force, and loading continues.
    if (kind) config.platformKind = kind;
    ApplyPlatformLayout();

    SetDlgItemText(IDC_GEN_WAIT, FormatString(L"%d", int(config.waitTime)));

    const bool macOn = config.macAddrFlag != 0;
    CheckDlgButton(IDC_GEN_MAC_FLAG, macOn ? BST_CHECKED : BST_UNCHECKED);
    // The force box is shown as set only together with its main flag, whatever the configuration
    // holds.
    CheckDlgButton(IDC_GEN_MAC_FORCE, macOn && config.foreWriteMac ? BST_CHECKED : BST_UNCHECKED);
    page_layout::Enable(*this, {IDC_GEN_MAC_FORCE, IDC_GEN_MAC_START_HIGH, IDC_GEN_MAC_START_LOW, IDC_GEN_MAC_END_HIGH,
                                IDC_GEN_MAC_END_LOW, IDC_GEN_MAC_RESET},
                        macOn);
    // These assignments change only the members; UpdateData(false) below carries them into the
    // edits.
    m_macStartHigh = config.macStartHigh;
    m_macStartLow = config.macStartLow;
    m_macEndHigh = config.macEndHigh;
    m_macEndLow = config.macEndLow;

    const bool serialOn = config.serialAddrFlag != 0;
    CheckDlgButton(IDC_GEN_SERIAL_FLAG, serialOn ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_GEN_SERIAL_FORCE, serialOn && config.foreWriteSerial ? BST_CHECKED : BST_UNCHECKED);
    page_layout::Enable(*this, {IDC_GEN_SERIAL_FORCE, IDC_GEN_SERIAL_START_HIGH, IDC_GEN_SERIAL_START_LOW,
                                IDC_GEN_SERIAL_END_HIGH, IDC_GEN_SERIAL_END_LOW, IDC_GEN_SERIAL_RESET},
                        serialOn);
    m_serialStartHigh = config.serialStartHigh;
    m_serialStartLow = config.serialStartLow;
    m_serialEndHigh = config.serialEndHigh;
    m_serialEndLow = config.serialEndLow;
    // Must follow all eight assignments, as it writes every member to its edit at once.
    UpdateData(false);
    // The layout may have switched the flags off (RTOS, update or SPI NOR).
    ApplyPlatformLayout();

    // Depends on the chip type and mode and not on the platform, so it is separate from the
    // layout.
    ShowChipBootRows();
    SetDlgItemText(IDC_GEN_PID, FormatString(L"%04x", config.usbPid));
    SetDlgItemText(IDC_GEN_VID, FormatString(L"%04x", config.usbVid));
    m_loading = false;
}

// Reads the controls as they are now instead of the exchanged members, which may be older. COM
// base and baud rate are left out, so Validate does not see them.
general_input::Fields CPageGeneral::ReadFields() const {
    general_input::Fields f;
    f.channels = GetDlgItemText(IDC_GEN_CHANNELS);
    f.comOpen = IsDlgButtonChecked(IDC_GEN_COM_OPEN) == BST_CHECKED;
    f.comCount = GetDlgItemText(IDC_GEN_COM_COUNT);
    f.macOn = IsDlgButtonChecked(IDC_GEN_MAC_FLAG) == BST_CHECKED;
    f.macStartHigh = GetDlgItemText(IDC_GEN_MAC_START_HIGH);
    f.macStartLow = GetDlgItemText(IDC_GEN_MAC_START_LOW);
    f.macEndHigh = GetDlgItemText(IDC_GEN_MAC_END_HIGH);
    f.macEndLow = GetDlgItemText(IDC_GEN_MAC_END_LOW);
    f.serialOn = IsDlgButtonChecked(IDC_GEN_SERIAL_FLAG) == BST_CHECKED;
    f.serialStartHigh = GetDlgItemText(IDC_GEN_SERIAL_START_HIGH);
    f.serialStartLow = GetDlgItemText(IDC_GEN_SERIAL_START_LOW);
    f.serialEndHigh = GetDlgItemText(IDC_GEN_SERIAL_END_HIGH);
    f.serialEndLow = GetDlgItemText(IDC_GEN_SERIAL_END_LOW);
    return f;
}

void CPageGeneral::Refuse(const general_input::Refusal& refusal) {
    FwMessageBox(m_hWnd, refusal.message.c_str(), GetCaption().c_str(), MB_OK);
    // A refusal whose control does not exist still shows its message; only the focus and selection
    // are skipped.
    if (HWND control = GetDlgItem(refusal.control)) {
        ::SetFocus(control);
        ::SendMessageW(control, EM_SETSEL, 0, -1);
    }
}

bool CPageGeneral::ValidateInput() {
    // The exchange comes first and ends the check by itself when it fails, so the field rules run
    // only on texts of permitted length.
    if (!UpdateData(true)) return false;  // a text longer than its edit keeps
    general_input::Refusal refusal;
    if (general_input::Validate(ReadFields(), m_lang, refusal)) return true;
    Refuse(refusal);
    return false;
}

int CPageGeneral::SaveConfig(CBurnConfig& config) {
    // Up to here nothing is written, so 0 means an unchanged configuration.
    if (!ValidateInput()) return 0;
    // At most 63 characters are kept, although the field has room for 65.
    text::CopyCut(config.projectName, 65, text::Cut(GetDlgItemText(IDC_GEN_PROJECT), 63));
    config.deviceChannel = general_input::ClampedCount(GetDlgItemText(IDC_GEN_CHANNELS));
    const int platform = m_platform.GetCurSel();
    // Without a selection the stored name is kept, which is how an unrecognised name survives a
    // save.
    if (platform >= 0) text::CopyCut(config.platformName, 65, text::Cut(m_platform.GetLBText(platform), 63));

    config.comOpen = IsDlgButtonChecked(IDC_GEN_COM_OPEN) == BST_CHECKED ? 1 : 0;
    // With the port off, the earlier count, base and baud rate remain, and OnComOpen can show them
    // again.
    if (config.comOpen) {
        config.comCount = general_input::ClampedCount(GetDlgItemText(IDC_GEN_COM_COUNT));
        config.comBase = Decimal(*this, IDC_GEN_COM_BASE);
        config.comBaudRate = Decimal(*this, IDC_GEN_COM_BAUD);
    }

    // Paths are cut to 259 characters; a longer one is shortened without a message.
    text::CopyCut(config.pathProducer, 261, text::Cut(GetDlgItemText(IDC_GEN_PRODUCER), 259));
    text::CopyCut(config.pathNandboot, 261, text::Cut(GetDlgItemText(IDC_GEN_BOOT), 259));
    text::CopyCut(config.pathNandbootNew, 261, text::Cut(GetDlgItemText(IDC_GEN_BOOT_NEW), 259));
    text::CopyCut(config.pathNandRetry, 261, text::Cut(GetDlgItemText(IDC_GEN_RETRY), 259));
    config.producerRunAddr = Hex(*this, IDC_GEN_RUN_ADDR);
    config.cmdlineAddress = Hex(*this, IDC_GEN_CMDLINE_ADDR);
    // At most 128 bytes, never ending inside a double-byte character.
    text::CopyCut(config.cmdlineData, sizeof(config.cmdlineData), text::WideToNarrow(GetDlgItemText(IDC_GEN_CMDLINE_DATA)));

    // An unknown name brings a message but does not stop the save; the old kind remains.
    if (const uint32_t kind = KindOfName(config.platformName)) config.platformKind = kind;
    else FwMessageBox(m_hWnd, kPlatformError, GetCaption().c_str(), MB_OK);
    ApplyPlatformLayout();

    config.waitTime = Decimal(*this, IDC_GEN_WAIT);
    config.usbPid = Hex(*this, IDC_GEN_PID);
    config.usbVid = Hex(*this, IDC_GEN_VID);

    // Read after ApplyPlatformLayout on purpose: that call can clear the MAC and serial boxes, and
    // the flags saved below must reflect it.
    const general_input::Fields f = ReadFields();
    // MakeUpper works on a temporary copy because f is const. Storing capitals makes the text
    // comparison further down follow hexadecimal order, since digits sort before capital letters.
    text::CopyCut(config.macStartHigh, 31, CString(f.macStartHigh).MakeUpper());
    text::CopyCut(config.macStartLow, 31, CString(f.macStartLow).MakeUpper());
    text::CopyCut(config.macEndHigh, 31, CString(f.macEndHigh).MakeUpper());
    text::CopyCut(config.macEndLow, 31, CString(f.macEndLow).MakeUpper());
    text::CopyCut(config.serialStartHigh, 31, CString(f.serialStartHigh).MakeUpper());
    // The counting part of a serial number is limited to digits, so it has no case to unify.
    text::CopyCut(config.serialStartLow, 31, f.serialStartLow);
    text::CopyCut(config.serialEndHigh, 31, CString(f.serialEndHigh).MakeUpper());
    text::CopyCut(config.serialEndLow, 31, f.serialEndLow);
    // The pools' current values move to the start of their ranges (never back below a value handed out).
    {
        // The pool values are changed only while this mutex is held; if the wait runs out, they
        // stay as they were and the save goes on.
        const DWORD waited = WaitForSingleObject(config.m_hPoolMutex, addr_pool::kPoolWaitMs);
        // An abandoned mutex also belongs to this thread now, so it too must be released.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            wmemcpy(config.macCurrentHigh, config.macStartHigh, 31);
            if (wcscmp(config.macCurrentLow, config.macStartLow) <= 0) wmemcpy(config.macCurrentLow, config.macStartLow, 31);
            wmemcpy(config.serialCurrentHigh, config.serialStartHigh, 31);
            // The comparison is by text, which equals numeric order for values of the same length.
            // With the start at "000100", a current value of "000050" is raised to "000100", while
            // "000150" stays.
            if (wcscmp(config.serialCurrentLow, config.serialStartLow) <= 0)
                wmemcpy(config.serialCurrentLow, config.serialStartLow, 31);
            ReleaseMutex(config.m_hPoolMutex);
        }
    }

    config.macAddrFlag = f.macOn ? 1 : 0;
    // Force is stored only together with its main flag, matching what LoadConfig shows.
    config.foreWriteMac = f.macOn && IsDlgButtonChecked(IDC_GEN_MAC_FORCE) == BST_CHECKED ? 1 : 0;
    config.serialAddrFlag = f.serialOn ? 1 : 0;
    config.foreWriteSerial = f.serialOn && IsDlgButtonChecked(IDC_GEN_SERIAL_FORCE) == BST_CHECKED ? 1 : 0;
    ShowChipBootRows();
    return 1;
}

// The layout is measured from the controls themselves, so there is no separate state that could
// disagree with the screen.
bool CPageGeneral::RowsMovedUp() const {
    return page_layout::Top(*this, IDC_GEN_SERIAL_GROUP) - page_layout::Top(*this, IDC_GEN_LINE_TOP) < kMovedThreshold;
}

// Works in three stages: the platform's own controls, then the restrictions of chip and update,
// then the edits that depend on check boxes. Later stages override earlier ones, so their order
// matters. A kind that is neither LINUX nor RTOS skips the first stage and keeps the present
// positions.
void CPageGeneral::ApplyPlatformLayout() {
    using page_layout::Show;
    const uint32_t kind = m_config.platformKind;
    if (kind == PLATFORM_LINUX) {
        Show(*this, {IDC_GEN_CMDLINE_SUPPORT, IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA, IDC_GEN_MAC_FLAG,
                     IDC_GEN_SERIAL_FLAG},
             true);
        page_layout::Enable(*this, {IDC_GEN_CMDLINE_SUPPORT, IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA,
                                    IDC_GEN_MAC_FLAG, IDC_GEN_SERIAL_FLAG},
                            true);
        Show(*this, {IDC_GEN_CMDLINE_ADDR_LABEL, IDC_GEN_CMDLINE_ADDR_0X, IDC_GEN_CMDLINE_DATA_LABEL, IDC_GEN_LINE_MID,
                     IDC_GEN_LINE_TOP, IDC_GEN_MAC_START_HIGH, IDC_GEN_MAC_START_LOW, IDC_GEN_MAC_END_HIGH,
                     IDC_GEN_MAC_END_LOW, IDC_GEN_MAC_FORCE, IDC_GEN_MAC_RESET, IDC_GEN_MAC_START_HIGH_LABEL,
                     IDC_GEN_MAC_START_LOW_LABEL, IDC_GEN_MAC_END_HIGH_LABEL, IDC_GEN_MAC_END_LOW_LABEL,
                     IDC_GEN_MAC_GROUP},
             true);
        // The hardware page is optional here; when it is set, it switches its layout together with
        // this one.
        if (m_hardware) m_hardware->ApplyPlatformLayout(PLATFORM_LINUX);
        // The test makes repeated calls harmless: LoadConfig calls this method twice, and the
        // second call must not move the controls again.
        if (RowsMovedUp()) page_layout::MoveBy(*this, kMovedSet, kMoveDistance);
    } else if (kind == PLATFORM_RTOS) {
        Show(*this, {IDC_GEN_CMDLINE_SUPPORT, IDC_GEN_CMDLINE_ADDR_LABEL, IDC_GEN_CMDLINE_ADDR_0X, IDC_GEN_CMDLINE_ADDR,
                     IDC_GEN_CMDLINE_DATA_LABEL, IDC_GEN_CMDLINE_DATA, IDC_GEN_LINE_MID, IDC_GEN_LINE_TOP,
                     IDC_GEN_MAC_FLAG, IDC_GEN_MAC_GROUP, IDC_GEN_MAC_START_HIGH, IDC_GEN_MAC_START_LOW,
                     IDC_GEN_MAC_END_HIGH, IDC_GEN_MAC_END_LOW, IDC_GEN_MAC_FORCE, IDC_GEN_MAC_RESET,
                     IDC_GEN_MAC_START_HIGH_LABEL, IDC_GEN_MAC_START_LOW_LABEL, IDC_GEN_MAC_END_HIGH_LABEL,
                     IDC_GEN_MAC_END_LOW_LABEL},
             false);
        // Hidden boxes would still be read by ReadFields, so they are cleared to make the MAC
        // range count as off.
        page_layout::Check(*this, {IDC_GEN_MAC_FLAG, IDC_GEN_MAC_FORCE}, false);
        if (m_hardware) m_hardware->ApplyPlatformLayout(PLATFORM_RTOS);
        if (!RowsMovedUp()) page_layout::MoveBy(*this, kMovedSet, -kMoveDistance);
        Show(*this, {IDC_GEN_SERIAL_FLAG}, true);
        // Only a preliminary state: the restrictions below may disable the flag again.
        page_layout::Enable(*this, {IDC_GEN_SERIAL_FLAG}, true);
    }
    const bool update = m_config.chipUpdate == 1 && m_config.chipMode != MEDIUM_SPI_NOR;
    // On RTOS with SPI NOR the flags are blocked whether or not an update is set.
    const bool spiNorOnRtos = m_config.chipMode == MEDIUM_SPI_NOR && kind == PLATFORM_RTOS;
    // LINUX is exempt from both conditions. With RTOS on NAND and chipUpdate at 1, for example,
    // both flags are disabled and cleared.
    if (kind != PLATFORM_LINUX && (update || spiNorOnRtos)) {
        page_layout::Enable(*this, {IDC_GEN_SERIAL_FLAG, IDC_GEN_MAC_FLAG}, false);
        page_layout::Check(*this, {IDC_GEN_SERIAL_FLAG, IDC_GEN_SERIAL_FORCE, IDC_GEN_MAC_FLAG, IDC_GEN_MAC_FORCE},
                           false);
    }
    // Comes last because it follows the boxes as they now stand. In the LINUX branch the two edits
    // were just enabled, but with the support box unchecked they end up disabled.
    page_layout::Enable(*this, {IDC_GEN_CMDLINE_ADDR, IDC_GEN_CMDLINE_DATA},
                        IsDlgButtonChecked(IDC_GEN_CMDLINE_SUPPORT) == BST_CHECKED);
    page_layout::Enable(*this, {IDC_GEN_MAC_START_HIGH, IDC_GEN_MAC_START_LOW, IDC_GEN_MAC_END_HIGH, IDC_GEN_MAC_END_LOW,
                                IDC_GEN_MAC_FORCE, IDC_GEN_MAC_RESET},
                        IsDlgButtonChecked(IDC_GEN_MAC_FLAG) == BST_CHECKED);
    page_layout::Enable(*this, {IDC_GEN_SERIAL_START_HIGH, IDC_GEN_SERIAL_START_LOW, IDC_GEN_SERIAL_END_HIGH,
                                IDC_GEN_SERIAL_END_LOW, IDC_GEN_SERIAL_FORCE, IDC_GEN_SERIAL_RESET},
                        IsDlgButtonChecked(IDC_GEN_SERIAL_FLAG) == BST_CHECKED);
}

// The second boot file is for the two FIR chip types; the retry file additionally needs NAND as
// the medium.
void CPageGeneral::ShowChipBootRows() {
    const bool fir = m_config.chipType == XB_FIR || m_config.chipType == XB_FIR_B;
    page_layout::Show(*this, {IDC_GEN_BOOT_NEW_LABEL, IDC_GEN_BOOT_NEW, IDC_GEN_BOOT_NEW_BROWSE}, fir);
    page_layout::Show(*this, {IDC_GEN_RETRY_LABEL, IDC_GEN_RETRY, IDC_GEN_RETRY_BROWSE},
                      fir && m_config.chipMode == MEDIUM_NAND);
}

void CPageGeneral::OnPlatformChosen() {
    const int row = m_platform.GetCurSel();
    // Clearing the selection is not a choice, so the configuration stays as it is.
    if (row < 0) return;
    const CString name = m_platform.GetLBText(row);
    // The kind must be stored before the layout call below, which reads it from m_config.
    if (const uint32_t kind = KindOfName(name)) m_config.platformKind = kind;
    text::CopyCut(m_config.platformName, 65, text::Cut(name, 63));
    ApplyPlatformLayout();
}

void CPageGeneral::OnComOpen() {
    const bool on = IsDlgButtonChecked(IDC_GEN_COM_OPEN) == BST_CHECKED;
    // The edits are refilled from the configuration at each click, so numbers typed but not yet
    // saved are replaced.
    SetDlgItemText(IDC_GEN_COM_COUNT, FormatString(L"%u", m_config.comCount));
    SetDlgItemText(IDC_GEN_COM_BASE, FormatString(L"%u", m_config.comBase));
    SetDlgItemText(IDC_GEN_COM_BAUD, FormatString(L"%u", m_config.comBaudRate));
    page_layout::Show(*this, {IDC_GEN_COM_COUNT, IDC_GEN_COM_BASE, IDC_GEN_COM_BAUD}, on);
    // LoadConfig disables these edits when the port is off, so showing them is not enough to make
    // them usable.
    if (on) page_layout::Enable(*this, {IDC_GEN_COM_COUNT, IDC_GEN_COM_BASE, IDC_GEN_COM_BAUD}, true);
}

void CPageGeneral::OnMacFlag() {
    const bool on = IsDlgButtonChecked(IDC_GEN_MAC_FLAG) == BST_CHECKED;
    page_layout::Enable(*this, {IDC_GEN_MAC_START_HIGH, IDC_GEN_MAC_START_LOW, IDC_GEN_MAC_END_HIGH, IDC_GEN_MAC_END_LOW,
                                IDC_GEN_MAC_FORCE, IDC_GEN_MAC_RESET},
                        on);
    // Force has no meaning without its flag, so turning the flag off clears it; turning the flag
    // on again leaves it unchecked.
    if (!on) CheckDlgButton(IDC_GEN_MAC_FORCE, BST_UNCHECKED);
}

// Mirrors OnMacFlag for the serial range, including the clearing of its force box.
void CPageGeneral::OnSerialFlag() {
    const bool on = IsDlgButtonChecked(IDC_GEN_SERIAL_FLAG) == BST_CHECKED;
    page_layout::Enable(*this, {IDC_GEN_SERIAL_START_HIGH, IDC_GEN_SERIAL_START_LOW, IDC_GEN_SERIAL_END_HIGH,
                                IDC_GEN_SERIAL_END_LOW, IDC_GEN_SERIAL_FORCE, IDC_GEN_SERIAL_RESET},
                        on);
    if (!on) CheckDlgButton(IDC_GEN_SERIAL_FORCE, BST_UNCHECKED);
}

void CPageGeneral::OnBrowse(int edit) {
    FwFileDialogRequest request{true, L"BIN Files (*.bin;*.nb0)|*.bin;*.nb0|All Files (*.*)|*.*||", L"bin", L"",
                                OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, m_hWnd};
    CString path;
    // When no file is chosen, the edit keeps its path.
    if (!FwFileDialog(request, path)) return;
    // Inside the program's folder the path is kept relative to it.
    const size_t folder = wcslen(m_config.programFolder);
    // Case is ignored in the comparison. With the folder "D:\Tool\", eight characters long, the
    // choice "d:\tool\bin\a.bin" becomes "bin\a.bin". An empty folder text or a path outside the
    // folder leaves the full path.
    if (folder > 0 && path.size() > folder && _wcsnicmp(path.c_str(), m_config.programFolder, folder) == 0)
        path = path.Mid(int(folder));
    SetDlgItemText(edit, path);
}

// Only the low part of the range is checked and handed to the reset; the high part stays out of
// it.
void CPageGeneral::OnResetPool(bool mac) {
    const int edit = mac ? IDC_GEN_MAC_START_LOW : IDC_GEN_SERIAL_START_LOW;
    const CString start = GetDlgItemText(edit);
    // The start must be a value of the pool's form before it becomes the current value.
    bool valid = mac ? general_input::IsMacText(start) : start.GetLength() == 6;
    // A serial start needs exactly six digits: "000120" passes, while "120" fails on its length
    // and "12a456" on its letter.
    for (wchar_t c : start)
        if (!mac && (c < L'0' || c > L'9')) valid = false;
    if (!valid) {
        general_input::Refusal refusal;
        refusal.control = edit;
        refusal.message = mac ? m_lang.GetString(256) : CString(L"the serial number must hold digits 0~9 only");
        Refuse(refusal);
        return;
    }
    // Brought to the same capital form that SaveConfig stores.
    const CString value = mac ? CString(start).MakeUpper() : start;
    // Works on m_config immediately, before the page is saved.
    const int done = ResetAddrPool(m_config, mac, value.c_str());
    if (m_snapshot) {
        // The reset stays when the dialog is cancelled.
        if (mac) m_snapshot->KeepMacStartLow(m_config);
        else m_snapshot->KeepSerialStartLow(m_config);
    }
    if (done) {
        FwMessageBox(m_hWnd, m_lang.GetString(mac ? 270 : 271).c_str(), GetCaption().c_str(), MB_OK);
    } else {
        FwMessageBox(m_hWnd, L"The address pool could not be reset: config_addr.txt was not written.",
                     GetCaption().c_str(), MB_OK | MB_ICONSTOP);
    }
}

// Runs after each change of a filtered edit and writes back a corrected text only when the rule
// asks for one.
void CPageGeneral::Filter(int edit, FilterResult (*rule)(const CPageGeneral&, const CString&)) {
    // The second flag stops the recursion: setting the text below sends another change
    // notification before the call returns.
    if (m_loading || m_filtering || !m_hWnd) return;
    const FilterResult r = rule(*this, GetDlgItemText(edit));
    // Leaving accepted text alone also leaves the caret where the user is typing.
    if (!r.changed) return;
    m_filtering = true;
    // Replacing the text loses the caret position, so the selection given by the rule is set right
    // afterwards.
    HWND control = GetDlgItem(edit);
    ::SetWindowTextW(control, r.text.c_str());
    ::SendMessageW(control, EM_SETSEL, WPARAM(r.selStart), LPARAM(r.selEnd));
    m_filtering = false;
    // Shown last, so the edit already holds the corrected text and filtering works again while the
    // message is open.
    if (!r.message.empty()) FwMessageBox(m_hWnd, r.message.c_str(), GetCaption().c_str(), MB_OK);
}
