// The settings dialog as an operator uses it: opened through the login, pages selected in the tree,
// controls edited by keystrokes and clicks, OK or Cancel pressed; then config.txt is written as the
// Config command writes it and compared with the configuration tests' golden file.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "dlg_config.h"
#include "dlg_password.h"
#include "dunvex.h"
#include "fw_app.h"
#include "fw_prompts.h"
#include "lang.h"
#include "page_layout.h"
#include "password_store.h"
#include "ram_reg_table.h"
#include "resource.h"
#include "settings_host.h"
#include "ui_test_driver.h"
#include "ui_test_folder.h"

namespace {

// Being at namespace scope, the application object exists before the first test opens a dialog.
CWinApp theApp(L"SettingsDialogTest");

constexpr uint32_t kFastIterations = 1000;
// The data folder as it is spelled in the golden file, without a closing backslash. Golden() puts
// the test's own folder in its place, so this text has to match the file exactly.
const std::wstring kGoldenRoot = L"C:\\Users\\golden\\Documents\\Halvane";

// Callbacks for TV_Init that do no work; the tests set the channel count but start no burn.
int BurnEntry(unsigned int) { return 1; }
void ProgressEntry(unsigned int, unsigned int) {}

// The main window's part, as the dialog sees it.
class TestHost : public ISettingsHost {
public:
    bool BurnRunning() const override { return running; }
    // The count is recorded and handed to dunvex even when `refuse` is set; the flag only turns
    // the answer into false. A test of the refusal therefore still sees which count the dialog
    // asked for.
    bool ApplyChannelCount(unsigned count) override {
        counts.push_back(count);
        return TV_Init(count, BurnEntry, ProgressEntry) == 1 && !refuse;
    }
    // Counts the requests without erasing, so a test can tell that the page asked and how often.
    void RequestEraseRun() override { ++eraseRequests; }
    bool running = false;
    bool refuse = false;
    std::vector<unsigned> counts;
    int eraseRequests = 0;
};

// Takes the file's bytes as UTF-16 units without converting them, so a byte order mark stays in
// the text and an odd last byte is dropped. A file that cannot be opened gives "<missing>", which
// differs from an empty file. RamLines relies on the bytes being unchanged and casts them back to
// narrow text.
std::wstring ReadText(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return L"<missing>";
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(h);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), got / 2);
    return text;
}

// Writes one byte per character with no mark and no newline translation, so line ends must be
// spelled out as \r\n by the caller.
void WriteNarrow(const std::wstring& path, const std::string& text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again; `from` must not be empty. Text without a match comes back unchanged, which makes
// an outdated golden line show up as a failed comparison.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Turns the source folder from the environment into a Windows path. A Unix path gets the drive Z:,
// under which Wine shows the root folder: "/work/repo" becomes "Z:\work\repo", and `relative` is
// then added behind a backslash.
std::wstring SourceFile(const std::wstring& relative) {
    wchar_t root[MAX_PATH] = {};
    GetEnvironmentVariableW(L"HALVANE_SOURCE_DIR", root, MAX_PATH);
    std::wstring path = root;
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& ch : path)
        if (ch == L'/') ch = L'\\';
    return path + L"\\" + relative;
}

// ---- driving controls as a person would ----

void Click(const CWnd& wnd, int id) { wnd.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)wnd.GetDlgItem(id)); }

// A click with the mouse on a check box or radio button (its check changes, then its parent hears).
void Press(const CWnd& page, int id) { SendMessageW(page.GetDlgItem(id), BM_CLICK, 0, 0); }

// Sends one WM_CHAR for each character, so the edit's length limit and key filters act as they do
// for a typist. Text put in with SetWindowText or SetDlgItemText skips those keystrokes, which is
// how the tests bring in values that could not be typed.
void Type(HWND edit, const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, WPARAM(c), 1);
}

// Selects the whole text and types over it.
void Retype(const CWnd& page, int id, const std::wstring& text) {
    HWND edit = page.GetDlgItem(id);
    // The whole text is selected so that a single backspace empties the edit. The new text then
    // starts from an empty field, and a filter judges each key without remains of the old value.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CHAR, VK_BACK, 1);
    Type(edit, text);
}

void Choose(const CWnd& page, int id, const wchar_t* row) {
    HWND combo = page.GetDlgItem(id);
    // Finds the row by its whole text, not by its beginning, searching from the top. A missing row
    // is a fatal failure that leaves this function before the selection changes.
    const LRESULT index = SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(row));
    ASSERT_NE(index, CB_ERR) << testing::PrintToString(std::wstring(row));
    SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
    // CB_SETCURSEL sends no notification to the parent, so the selection change is reported by
    // hand; without it the page would not react to the new row.
    page.SendMessage(WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(combo));
}

// Walks the root item and its siblings, so the labels come in the order shown and items below
// another item are not listed.
std::vector<CString> TreeLabels(CTreePropSheet& sheet) {
    std::vector<CString> labels;
    CTreeCtrl& tree = sheet.GetPageTree();
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextSiblingItem(item))
        labels.push_back(tree.GetItemText(item));
    return labels;
}

// Selects a page by clicking its label in the tree.
void SelectPage(CDlgConfig& dlg, const wchar_t* label) {
    CTreeCtrl& tree = dlg.Sheet().GetPageTree();
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextSiblingItem(item)) {
        if (tree.GetItemText(item) == label) {
            tree.SelectItem(item);
            return;
        }
    }
    // A label that is not in the tree fails the test but does not stop the script, which goes on
    // with the page that was active.
    ADD_FAILURE() << "no page " << testing::PrintToString(std::wstring(label));
}

// The focus of a combo box can sit in its inner edit, so a child of the control counts as well.
bool HasFocus(HWND control) {
    HWND focus = GetFocus();
    return focus && (focus == control || IsChild(control, focus));
}

int Top(const CWnd& page, int id) { return page_layout::Top(page, id); }

// Shown by its own style (its page may be behind another one).
bool Shown(const CWnd& page, int id) { return page_layout::Shown(page, id); }

// True when the screen shows the edit's own background inside it (the page is not painted over).
bool PaintedOnScreen(CDialog& dlg, HWND edit) {
    // Repaints the dialog and its children at once and empties the message queue before a pixel is
    // read, since the check looks at the screen and not at the window's state.
    RedrawWindow(dlg.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    PumpMessages();
    RECT r;
    GetWindowRect(edit, &r);
    HDC screen = GetDC(nullptr);
    // Samples 4 pixels left of the right edge at half height, away from short text at the left.
    const COLORREF inside = GetPixel(screen, r.right - 4, (r.top + r.bottom) / 2);
    ReleaseDC(nullptr, screen);
    // If edits and dialogs had the same background colour the pixel could not tell them apart, so
    // the answer is then false.
    return inside == GetSysColor(COLOR_WINDOW) && GetSysColor(COLOR_WINDOW) != GetSysColor(COLOR_BTNFACE);
}

// Gives each test its own data folder, password file and default configuration. A test usually
// logs in, runs the dialog with a script and then looks at `config`, at the text of config.txt and
// at what `host` recorded. Settings may be called several times in a test; `config` and `host`
// carry over from one run to the next.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        ASSERT_EQ(lang.LoadDefaultTexts(), 1);
        // Drops the closing backslash, so the folder has the same form as kGoldenRoot and can
        // replace it in the golden text.
        folder = temp.path().substr(0, temp.path().size() - 1);
        // Set before the configuration is made, so that defaults taken from the data folder lie
        // under the temporary one.
        CDataFolder::SetDataFolderOverride(folder);
        // The RAM register table is shared by the whole process; without the reset a table read by
        // an earlier test would still be there.
        ResetRamRegTable();
        config = std::make_unique<CBurnConfig>();
        ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"prod-pw", temp / L"password.cfg"));
        ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_RESEARCHER, L"Res-Pw", temp / L"password.cfg"));
        // Starts dunvex with the default count of 3 channels, which the channel count test takes
        // as its starting point.
        ASSERT_EQ(TV_Init(config->deviceChannel, BurnEntry, ProgressEntry), 1u);
    }
    void TearDown() override {
        // The responder goes first because its functions may refer to locals of a test that has
        // already ended; a prompt raised while the messages are pumped must not reach them.
        FwSetPromptResponder({});
        PumpMessages();
        CDataFolder::SetDataFolderOverride(L"");
    }

    // The login as the main window runs it: true when the chosen user's password was entered.
    bool Login(int userText, const wchar_t* password) {
        // `userText` is the catalogue number of the user's name: 43 picks the producer and 44 the
        // researcher, whose passwords SetUp stored. The dialog opens with 43 preset, and the
        // script then selects the wanted row by its text.
        CDlgPassword dlg(lang);
        dlg.m_strUser = lang.GetString(43);
        // Queued before DoModal, which does not return until the dialog closes.
        RunLater([&] {
            HWND combo = dlg.GetDlgItem(IDC_LOGIN_USER);
            SendMessageW(combo, CB_SETCURSEL,
                         WPARAM(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(lang.GetString(userText).c_str()))), 0);
            Type(dlg.GetDlgItem(IDC_LOGIN_PASSWORD), password);
            Click(dlg, IDOK);
        });
        // The password is verified only after OK. A failed login returns before restrictedUser is
        // touched, so the rights of an earlier login remain.
        if (dlg.DoModal() != IDOK || !store.Verify(dlg.m_nUser, dlg.m_strPassword)) return false;
        // This flag decides which pages the settings dialog offers: 1 leaves General and Download,
        // 0 shows all seven.
        config->restrictedUser = dlg.m_nUser == PASSWORD_USER_PRODUCER ? 1 : 0;
        return true;
    }

    // Runs the dialog with a script that the modal loop runs once the dialog shows.
    INT_PTR Settings(const std::function<void(CDlgConfig&)>& script) {
        CDlgConfig dlg(*config, lang, host);
        RunLater([&] { script(dlg); });
        const INT_PTR result = dlg.DoModal();
        // The script refers to `dlg`, so work still queued is run while the dialog object exists.
        // This matters when DoModal returns without opening a window, as it does while a burn
        // runs.
        PumpMessages();
        return result;
    }

    // config.txt as the Config command writes it after the dialog.
    std::wstring ConfigText() {
        // Writes the configuration as it is now over the previous config.txt, so two calls around
        // a dialog compare the state before and after it.
        const std::wstring path = temp / L"config.txt";
        EXPECT_EQ(config->WriteConfigFile(path.c_str()), 1);
        return ReadText(path);
    }
    // The configuration tests' golden file of a fresh configuration, for this test's data folder.
    std::wstring Golden() {
        const std::wstring text = ReadText(SourceFile(L"tests\\burn\\data\\config_default.txt"));
        // Names the real cause when the source folder is not set or the file is absent, ahead of
        // the long text comparison that would fail as well.
        EXPECT_NE(text, L"<missing>");
        return Replaced(text, kGoldenRoot, folder);
    }

    // Declared first and therefore destroyed last, after the other members of the fixture.
    TempFolder temp;
    std::wstring folder;
    CLang lang;
    CPasswordStore store{kFastIterations};
    std::unique_ptr<CBurnConfig> config;
    TestHost host;
};

TEST_F(SettingsDialogTest, TheLoginDecidesThePagesAndOkSavesOnlyPagesThatWereOpened) {
    // 44 is the researcher, while the password belongs to the producer.
    EXPECT_FALSE(Login(44, L"prod-pw"));  // the other user's password

    ASSERT_TRUE(Login(43, L"prod-pw"));
    MessageBoxRecorder boxes;
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  EXPECT_EQ(dlg.GetWindowText(), L"Configuration");
                  EXPECT_EQ(dlg.GetDlgItemText(IDOK), L"OK");
                  EXPECT_EQ(dlg.GetDlgItemText(IDCANCEL), L"Cancel");
                  EXPECT_EQ(TreeLabels(dlg.Sheet()), (std::vector<CString>{L"General", L"Download"}));
                  EXPECT_EQ(dlg.Sheet().GetActivePage(), &dlg.General());
                  EXPECT_EQ(dlg.Download().GetSafeHwnd(), nullptr);  // made when first selected
                  EXPECT_TRUE(PaintedOnScreen(dlg, dlg.General().GetDlgItem(IDC_GEN_PROJECT)));
                  Retype(dlg.General(), IDC_GEN_PROJECT, L"Widget");
                  Click(dlg, IDOK);
              }),
              IDOK);
    EXPECT_TRUE(boxes.seen.empty());
    // One line differs from a fresh configuration, which shows that OK wrote General's edit and
    // that the unopened Download page changed nothing.
    EXPECT_EQ(ConfigText(), Replaced(Golden(), L"project name = TRILO", L"project name = Widget"));

    // `config` still holds the name from the first run, so the researcher's OK without edits must
    // leave "Widget" in the file.
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  EXPECT_EQ(TreeLabels(dlg.Sheet()),
                            (std::vector<CString>{L"General", L"Download", L"HardWare", L"Format", L"Nandflash",
                                                  L"spi_nandflash", L"SpiFlash"}));
                  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{
                           &dlg.Download(), &dlg.Hardware(), &dlg.Format(), &dlg.Nandflash()})
                      EXPECT_EQ(page->GetSafeHwnd(), nullptr);
                  // The sheet fits inside the dialog, above its buttons.
                  CRect sheet = dlg.Sheet().GetWindowRect(), ok;
                  ::GetWindowRect(dlg.GetDlgItem(IDOK), &ok);
                  // Both rectangles are in screen coordinates, so their edges can be compared
                  // directly.
                  EXPECT_LT(sheet.bottom, ok.top);
                  EXPECT_LE(sheet.right, dlg.GetWindowRect().right);
                  Click(dlg, IDOK);
              }),
              IDOK);
    EXPECT_EQ(ConfigText(), Replaced(Golden(), L"project name = TRILO", L"project name = Widget"));
    // Each OK hands the count to the host, even though it stayed at 3.
    EXPECT_EQ(host.counts, (std::vector<unsigned>{3, 3}));
}

TEST_F(SettingsDialogTest, TheChannelCountReachesDunvex) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    // Channel 4 lies beyond the 3 channels set up so far, so the call gives 0; the same call for
    // channel 5 succeeds once the new count has been applied.
    EXPECT_EQ(TV_DownloadImg_length(4, 0), 0u);
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  Retype(dlg.General(), IDC_GEN_CHANNELS, L"5");
                  Click(dlg, IDOK);
              }),
              IDOK);
    EXPECT_EQ(ConfigText(), Replaced(Golden(), L"device channel = 3", L"device channel = 5"));
    EXPECT_EQ(host.counts, std::vector<unsigned>{5});
    EXPECT_EQ(TV_DownloadImg_length(5, 0), 1u);  // dunvex serves channels 1 to 5 now
    EXPECT_EQ(TV_DownloadImg_length(6, 0), 0u);

    // 0 is saved as 1; a library that refuses the count is reported, the settings stay saved.
    host.refuse = true;
    MessageBoxRecorder boxes;
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  Retype(dlg.General(), IDC_GEN_CHANNELS, L"0");
                  Click(dlg, IDOK);
              }),
              IDOK);
    EXPECT_EQ(config->deviceChannel, 1u);
    EXPECT_EQ(host.counts.back(), 1u);
    // The single message is the report of the refused count; OK still closes the dialog and keeps
    // the value.
    EXPECT_EQ(boxes.seen.size(), 1u);

    // While a burn runs the dialog does not open.
    host.running = true;
    // DoModal gives IDCANCEL without making a window, and the script, run afterwards, finds no
    // handle.
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) { EXPECT_EQ(dlg.GetSafeHwnd(), nullptr); }), IDCANCEL);
    // The two entries are 5 and 1 from the runs above; the run that did not open added none.
    EXPECT_EQ(host.counts.size(), 2u);
}

// A project name longer than its 63 characters is cut between characters, never inside a surrogate pair, so
// that the configuration file written from it reads back.
TEST_F(SettingsDialogTest, LongProjectNameIsCutBetweenCharacters) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    // The emoji takes two UTF-16 units. The first name is 62 + 2 = 64 units, so a cut at 63 would
    // split the pair and just the 62 letters stay. The second is 62 + 1 + 2 = 65 units, and its
    // first 63 end neatly after the Q.
    const std::wstring whole(62, L'P');
    for (const std::wstring& typed : {whole + L"\U0001F600", whole + L"Q\U0001F600"}) {
        EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                      ::SetWindowTextW(dlg.General().GetDlgItem(IDC_GEN_PROJECT), typed.c_str());
                      Click(dlg, IDOK);
                  }),
                  IDOK);
        // The 63rd unit would be the first half of the pair: the pair is left out whole.
        EXPECT_EQ(std::wstring(config->projectName), typed.size() == 64 ? whole : whole + L"Q");
        const std::wstring path = temp / L"config.txt";
        ASSERT_EQ(config->WriteConfigFile(path.c_str()), 1);
        // A fresh object reads the file, so the name compared comes from the file and not from
        // memory.
        CBurnConfig back;
        EXPECT_EQ(back.ReadConfigFile(path.c_str()), 1);
        EXPECT_EQ(std::wstring(back.projectName), std::wstring(config->projectName));
    }
}

// Every refused input keeps the dialog open with its page shown and the focus on the control; a
// Cancel afterwards leaves config.txt byte for byte as it was.
TEST_F(SettingsDialogTest, RefusedInputsKeepTheDialogOpenAndTheFileUnchanged) {
    // One refused input: `prepare` shapes the configuration before the dialog opens, `edit` makes
    // the input in it, and `page` with `control` name where the dialog must put the operator. The
    // page is given as a function because it belongs to a dialog that does not exist yet when the
    // table is built.
    struct Case {
        const char* name;
        std::function<void(CBurnConfig&)> prepare;
        std::function<void(CDlgConfig&)> edit;
        std::function<CPropertyPage&(CDlgConfig&)> page;
        int control;
    };
    auto general = [](CDlgConfig& d) -> CPropertyPage& { return d.General(); };
    auto hardware = [](CDlgConfig& d) -> CPropertyPage& { return d.Hardware(); };
    auto format = [](CDlgConfig& d) -> CPropertyPage& { return d.Format(); };
    auto nothing = [](CBurnConfig&) {};
    // The MAC rows are hidden on RTOS, so the case needs LINUX with MAC addresses on. The default
    // prefix is then refused as it stands, with no edit.
    auto linuxWithMac = [](CBurnConfig& c) {
        wcscpy(c.platformName, L"LINUX");
        c.platformKind = PLATFORM_LINUX;
        c.macAddrFlag = 1;
    };
    // XB_YEW with RAM type 3 makes the DDR clock and the RAM rows count, which the default chip
    // does not.
    auto yewDdr = [](CBurnConfig& c) {
        c.chipType = XB_YEW;
        c.ramType = 3;
    };
    // Retype sends keys through the edit's filters, while SetDlgItemText and SetItemText put in
    // values that keystrokes might not produce, such as pasted text. Some values are wrong in the
    // configuration already, so selecting the page is the whole edit.
    const Case cases[] = {
        {"nine channels", nothing, [](CDlgConfig& d) { Retype(d.General(), IDC_GEN_CHANNELS, L"9"); }, general,
         IDC_GEN_CHANNELS},
        {"default MAC prefix has the group bit", linuxWithMac, [](CDlgConfig&) {}, general, IDC_GEN_MAC_START_HIGH},
        {"pasted serial number with a letter", [](CBurnConfig& c) { c.serialAddrFlag = 1; },
         [](CDlgConfig& d) { d.General().SetDlgItemText(IDC_GEN_SERIAL_START_LOW, L"1a3456"); }, general,
         IDC_GEN_SERIAL_START_LOW},
        {"General refused while another page shows", nothing,
         [](CDlgConfig& d) {
             // General is made wrong and then left, so the refusal has to bring it back from
             // behind Format.
             d.General().SetDlgItemText(IDC_GEN_CHANNELS, L"12");
             SelectPage(d, L"Format");
         },
         general, IDC_GEN_CHANNELS},
        {"unknown chip text", nothing,
         [](CDlgConfig& d) {
             SelectPage(d, L"HardWare");
             d.Hardware().SetDlgItemText(IDC_HW_CHIP, L"XB_OAKY");
         },
         hardware, IDC_HW_CHIP},
        {"DDR clock below 100", yewDdr,
         [](CDlgConfig& d) {
             SelectPage(d, L"HardWare");
             Retype(d.Hardware(), IDC_HW_CLOCK, L"99");
         },
         hardware, IDC_HW_CLOCK},
        {"RAM row 16", yewDdr,
         [](CDlgConfig& d) {
             SelectPage(d, L"HardWare");
             d.Hardware().SetDlgItemText(IDC_HW_ROW, L"16");
         },
         hardware, IDC_HW_ROW},
        {"medium outside 0 to 5", [](CBurnConfig& c) { c.chipMode = 9; },
         [](CDlgConfig& d) { SelectPage(d, L"HardWare"); }, hardware, IDC_HW_MODE_NAND},
        {"RAM type above 7", [](CBurnConfig& c) { c.chipType = XB_YEW; c.ramType = 9; },
         [](CDlgConfig& d) { SelectPage(d, L"HardWare"); }, hardware, IDC_HW_RAM_MCP},
        {"label with a dot", nothing,
         [](CDlgConfig& d) {
             SelectPage(d, L"Format");
             d.Format().List().SetItemText(1, 6, L"SYS.1");
         },
         format, IDC_FORMAT_LIST},
        {"drive letter twice", nothing,
         [](CDlgConfig& d) {
             SelectPage(d, L"Format");
             // Row 0 already has the letter C; the lower-case c must count as the same drive.
             d.Format().List().SetItemText(3, 1, L"c");
         },
         format, IDC_FORMAT_LIST},
        {"zero size", nothing,
         [](CDlgConfig& d) {
             SelectPage(d, L"Format");
             d.Format().List().SetItemText(0, 5, L"0");
         },
         format, IDC_FORMAT_LIST},
        {"reserve blocks 0", nothing,
         [](CDlgConfig& d) {
             SelectPage(d, L"Format");
             Retype(d.Format(), IDC_FORMAT_RESERVE, L"0");
         },
         format, IDC_FORMAT_RESERVE},
    };
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config = std::make_unique<CBurnConfig>();
        // The login set this flag on the object just replaced, so it is set again here; the Format
        // and HardWare pages depend on it.
        config->restrictedUser = 0;
        c.prepare(*config);
        // Taken after `prepare`, because some cases change settings that are written to the file.
        const std::wstring before = ConfigText();
        MessageBoxRecorder boxes;
        EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                      c.edit(dlg);
                      // Counted after the edit, since typing or changing pages may show messages
                      // of its own; just the one caused by OK is under test.
                      const size_t seen = boxes.seen.size();
                      Click(dlg, IDOK);
                      EXPECT_EQ(boxes.seen.size(), seen + 1);  // one message names the refusal
                      CPropertyPage& page = c.page(dlg);
                      EXPECT_EQ(dlg.Sheet().GetActivePage(), &page);
                      EXPECT_TRUE(HasFocus(page.GetDlgItem(c.control)));
                      Click(dlg, IDCANCEL);
                  }),
                  IDCANCEL);
        EXPECT_EQ(ConfigText(), before);
    }
    // No case got past OK, so the host was not asked to apply a count.
    EXPECT_TRUE(host.counts.empty());
}

TEST_F(SettingsDialogTest, CancelPutsBackWhatPagesWroteAtOnceButKeepsThePhysicalFormatRequest) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    // Message boxes raised on the way are answered with OK.
    MessageBoxRecorder boxes(IDOK);
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  SelectPage(dlg, L"Format");
                  CPageFormat& format = dlg.Format();
                  EXPECT_TRUE(Shown(format, IDC_FORMAT_LOW_FORMAT));  // NAND
                  Click(format, IDC_FORMAT_LOW_FORMAT);
                  EXPECT_EQ(host.eraseRequests, 1);

                  SelectPage(dlg, L"HardWare");
                  CPageHardware& hw = dlg.Hardware();
                  // The medium is written to the configuration at once and the Format page follows
                  // it, although HardWare is the page in front: its physical format button goes
                  // for SPI NOR and comes back for SPI NAND.
                  Press(hw, IDC_HW_MODE_SPI_NOR);
                  EXPECT_EQ(config->chipMode, uint32_t(MEDIUM_SPI_NOR));
                  EXPECT_FALSE(Shown(format, IDC_FORMAT_LOW_FORMAT));
                  Press(hw, IDC_HW_MODE_SPI_NAND);
                  EXPECT_TRUE(Shown(format, IDC_FORMAT_LOW_FORMAT));
                  Choose(hw, IDC_HW_CHIP, L"XB_YEW");
                  EXPECT_EQ(config->chipType, uint32_t(XB_YEW));
                  Press(hw, IDC_HW_RAM_DDR2_32);
                  EXPECT_EQ(config->ramType, 3);
                  Press(hw, IDC_HW_UPDATE);
                  EXPECT_EQ(config->chipUpdate, 1u);

                  SelectPage(dlg, L"General");
                  // The after-burn controls pressed below belong to the LINUX layout, so the
                  // platform changes before them.
                  Choose(dlg.General(), IDC_GEN_PLATFORM, L"LINUX");
                  EXPECT_EQ(config->platformKind, uint32_t(PLATFORM_LINUX));
                  EXPECT_STREQ(config->platformName, L"LINUX");
                  SelectPage(dlg, L"HardWare");
                  Press(hw, IDC_HW_BURNED_POWER_OFF);
                  // The box starts checked, so one press clears it and gpio_used goes from 1 to 0.
                  Press(hw, IDC_HW_GPIO_USED);
                  EXPECT_EQ(config->burned.burned_mode, 3u);
                  EXPECT_EQ(config->burned.gpio_used, 0u);
                  Click(dlg, IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(config->chipMode, uint32_t(MEDIUM_NAND));
    EXPECT_EQ(config->chipType, uint32_t(XB_BAY));
    EXPECT_EQ(config->platformKind, uint32_t(PLATFORM_RTOS));
    EXPECT_STREQ(config->platformName, L"RTOS");
    EXPECT_EQ(config->burned.gpio_used, 1u);
    // The checks above name the fields one by one; the whole text covers those not listed, such as
    // the update flag and the RAM type.
    EXPECT_EQ(ConfigText(), Golden());
    EXPECT_EQ(host.eraseRequests, 1);  // asked at once; Cancel does not take it back
    EXPECT_TRUE(host.counts.empty());
}

TEST_F(SettingsDialogTest, FormatRowsAreSavedAsTyped) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  SelectPage(dlg, L"Format");
                  CListCtrlEx& list = dlg.Format().List();
                  ASSERT_EQ(list.GetItemCount(), 5);
                  EXPECT_EQ(list.GetItemText(4, 2), L"YES");
                  list.SetItemText(0, 1, L"f");  // saved upper-case
                  list.SetItemText(0, 6, L"DATA_1");
                  list.SetItemText(1, 5, L"1.5");  // a whole number of MB on NAND
                  Click(dlg, IDOK);
              }),
              IDOK);
    std::wstring want = Golden();
    want = Replaced(want, L"partition1 = C, 0, 0, 0, 20", L"partition1 = F, 0, 0, 0, 20");
    // The 1.5 typed into the size column is saved as 1, its fraction dropped.
    want = Replaced(want, L"partition2 = D, 0, 0, 0, 20", L"partition2 = D, 0, 0, 0, 1");
    want = Replaced(want, L"volume lable1 =  \r\n", L"volume lable1 =  DATA_1\r\n");
    EXPECT_EQ(ConfigText(), want);
    EXPECT_EQ(config->volumeLabels[0].Disk_Name, 'F');  // the label row keeps its letter
    EXPECT_EQ(config->volumeLabels[4].Disk_Name, 'B');
}

TEST_F(SettingsDialogTest, PlatformLayoutMovesTheLowerRowsOnceEachWay) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    MessageBoxRecorder boxes;
    Settings([&](CDlgConfig& dlg) {
        CPageGeneral& g = dlg.General();
        // RTOS (the default): the command-line and MAC rows are hidden, the rows below moved up.
        EXPECT_TRUE(g.RowsMovedUp());
        EXPECT_FALSE(Shown(g, IDC_GEN_MAC_GROUP));
        // Measured in the RTOS layout, as the base for the distances below.
        const int serialUp = Top(g, IDC_GEN_SERIAL_GROUP), vidUp = Top(g, IDC_GEN_VID);
        Choose(g, IDC_GEN_PLATFORM, L"LINUX");
        EXPECT_FALSE(g.RowsMovedUp());
        // Both the serial group and the VID row move by the same 210, so the lower rows keep their
        // spacing.
        EXPECT_EQ(Top(g, IDC_GEN_SERIAL_GROUP) - serialUp, 210);
        EXPECT_EQ(Top(g, IDC_GEN_VID) - vidUp, 210);
        EXPECT_TRUE(Shown(g, IDC_GEN_MAC_GROUP));
        EXPECT_TRUE(Shown(g, IDC_GEN_CMDLINE_DATA));
        Choose(g, IDC_GEN_PLATFORM, L"RTOS");
        Choose(g, IDC_GEN_PLATFORM, L"RTOS");  // twice: moved once
        // Equal to the first measurement, which shows that the second choice of RTOS did not move
        // the rows up again.
        EXPECT_EQ(Top(g, IDC_GEN_SERIAL_GROUP), serialUp);
        EXPECT_EQ(Top(g, IDC_GEN_VID), vidUp);

        // On RTOS the update flag switches the serial pool off.
        Press(g, IDC_GEN_SERIAL_FLAG);
        EXPECT_EQ(g.IsDlgButtonChecked(IDC_GEN_SERIAL_FLAG), UINT(BST_CHECKED));
        SelectPage(dlg, L"HardWare");
        Press(dlg.Hardware(), IDC_HW_UPDATE);
        EXPECT_EQ(g.IsDlgButtonChecked(IDC_GEN_SERIAL_FLAG), UINT(BST_UNCHECKED));
        EXPECT_FALSE(::IsWindowEnabled(g.GetDlgItem(IDC_GEN_SERIAL_FLAG)));
        // The boot rows of XB_FIR follow the chip and the medium.
        EXPECT_FALSE(Shown(g, IDC_GEN_BOOT_NEW));
        // The medium is still the default NAND, which the retry row needs as well as the chip;
        // both rows are on General while the choice is made on HardWare.
        Choose(dlg.Hardware(), IDC_HW_CHIP, L"XB_FIR");
        EXPECT_TRUE(Shown(g, IDC_GEN_BOOT_NEW));
        EXPECT_TRUE(Shown(g, IDC_GEN_RETRY));  // NAND
        Click(dlg, IDCANCEL);
    });
}

TEST_F(SettingsDialogTest, ChipFamiliesShowTheirGroupsAndUnknownTypesAreKept) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    config->chipType = XB_BAY_B;  // a variant of XB_BAY
    config->ramType = 3;
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  SelectPage(dlg, L"HardWare");
                  CPageHardware& hw = dlg.Hardware();
                  EXPECT_EQ(hw.GetDlgItemText(IDC_HW_CHIP), L"XB_BAY");
                  EXPECT_TRUE(hw.RowsMovedUp());
                  EXPECT_FALSE(Shown(hw, IDC_HW_RAM_GROUP));
                  // Measured while the RAM group is hidden and the rows below it have moved up.
                  const int modeUp = Top(hw, IDC_HW_MODE_GROUP), rtcUp = Top(hw, IDC_HW_RTC_LOW);
                  Choose(hw, IDC_HW_CHIP, L"XB_YEW");
                  // Showing the RAM group pushes the medium and clock rows down by 232; the return
                  // to XB_BAY must undo exactly that.
                  EXPECT_EQ(Top(hw, IDC_HW_MODE_GROUP) - modeUp, 232);
                  EXPECT_EQ(Top(hw, IDC_HW_RTC_LOW) - rtcUp, 232);
                  EXPECT_TRUE(Shown(hw, IDC_HW_RAM_GROUP));
                  EXPECT_TRUE(Shown(hw, IDC_HW_IMPORT));
                  Choose(hw, IDC_HW_CHIP, L"XB_FIR");  // the same kind: nothing moves
                  EXPECT_EQ(Top(hw, IDC_HW_MODE_GROUP) - modeUp, 232);
                  EXPECT_FALSE(Shown(hw, IDC_HW_IMPORT));
                  Choose(hw, IDC_HW_CHIP, L"XB_BAY");
                  EXPECT_EQ(Top(hw, IDC_HW_MODE_GROUP), modeUp);
                  Click(dlg, IDOK);
              }),
              IDOK);
    EXPECT_EQ(config->chipType, uint32_t(XB_BAY));  // the variant is saved as its family

    // A type outside the page's families shows no name and is kept, not replaced by another.
    config->chipType = XB_OAK;
    // The empty chip text is accepted here because the page itself showed it for a type it does
    // not list, whereas a typed name that it does not know is refused.
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  SelectPage(dlg, L"HardWare");
                  EXPECT_EQ(dlg.Hardware().GetDlgItemText(IDC_HW_CHIP), L"");
                  Click(dlg, IDOK);
              }),
              IDOK);
    EXPECT_EQ(config->chipType, uint32_t(XB_OAK));
}

TEST_F(SettingsDialogTest, HardwareControlsFollowThePlatformAndSaveTheirSettings) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    wcscpy(config->platformName, L"LINUX");
    config->platformKind = PLATFORM_LINUX;
    config->chipType = XB_YEW;
    config->ramType = 3;
    // With one chip enable the second and third selects are not in use. Their values 7 and 9 are
    // distinctive, so a save that overwrote them would show.
    config->chipSelectNumber = 1;
    config->chipSelectNand2 = 7;
    config->chipSelectNand3 = 9;
    config->chipSelectGpio = 1;
    config->chipGpioPin = 5;
    config->burned.burned_mode = 3;
    config->burned.gpio_used = 1;
    // 255 marks the direction that is not used: here "down" is in use with level 1. Pressing "up"
    // and its level box swaps the two, and the saved pair becomes up 1, down 255.
    config->burned.gpio_up = 255;
    config->burned.gpio_down = 1;
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  SelectPage(dlg, L"HardWare");
                  CPageHardware& hw = dlg.Hardware();
                  // LINUX: no USB 2.0 and PLL boxes, the after-burn group shown.
                  EXPECT_FALSE(Shown(hw, IDC_HW_USB2));
                  EXPECT_TRUE(Shown(hw, IDC_HW_BURNED_GROUP));
                  EXPECT_EQ(hw.IsDlgButtonChecked(IDC_HW_GPIO_DOWN), UINT(BST_CHECKED));
                  EXPECT_EQ(hw.IsDlgButtonChecked(IDC_HW_GPIO_DOWN_EFF), UINT(BST_CHECKED));
                  EXPECT_FALSE(::IsWindowEnabled(hw.GetDlgItem(IDC_HW_CE2)));  // one chip enable
                  Press(hw, IDC_HW_LED);  // off: the pin is saved as 254
                  EXPECT_FALSE(::IsWindowEnabled(hw.GetDlgItem(IDC_HW_LED_PIN)));
                  Choose(hw, IDC_HW_SIZE, L"64");
                  Press(hw, IDC_HW_GPIO_UP);
                  Press(hw, IDC_HW_GPIO_UP_EFF);
                  // A controller word of SDRAM or m_DDR_32 runs without the DDR clock.
                  hw.ApplyRamWord(3u);
                  EXPECT_FALSE(::IsWindowEnabled(hw.GetDlgItem(IDC_HW_CLOCK)));
                  hw.ApplyRamWord(7u);
                  EXPECT_FALSE(::IsWindowEnabled(hw.GetDlgItem(IDC_HW_CLOCK)));
                  // Kind 0 with entry 2 in both the column bits (from bit 10) and the row bits
                  // (from bit 13). The column is 7 plus its entry and the row 11 plus its entry,
                  // so OK saves column 9 and row 13, checked below.
                  hw.ApplyRamWord(0u | (2u << 10) | (2u << 13));
                  EXPECT_TRUE(::IsWindowEnabled(hw.GetDlgItem(IDC_HW_CLOCK)));
                  // RTOS: the other way round.
                  SelectPage(dlg, L"General");
                  Choose(dlg.General(), IDC_GEN_PLATFORM, L"RTOS");
                  EXPECT_TRUE(Shown(hw, IDC_HW_USB2));
                  EXPECT_FALSE(Shown(hw, IDC_HW_BURNED_GROUP));
                  // Back to LINUX before OK, so the settings are saved for the platform they were
                  // made on; the trip through RTOS must not lose them.
                  Choose(dlg.General(), IDC_GEN_PLATFORM, L"LINUX");
                  Click(dlg, IDOK);
              }),
              IDOK);
    // Switching the LED off clears the flag and replaces pin 5 with 254.
    EXPECT_EQ(config->chipSelectGpio, 0);
    EXPECT_EQ(config->chipGpioPin, 254);
    EXPECT_EQ(config->chipSelectNand2, 7);  // not used with one chip enable: kept
    EXPECT_EQ(config->chipSelectNand3, 9);
    EXPECT_EQ(config->ramSize, 64u);
    EXPECT_EQ(config->ramType, 3);
    EXPECT_EQ(config->ramRow, 13u);
    EXPECT_EQ(config->ramColumn, 9u);
    EXPECT_EQ(config->chipUboot, 1u);
    EXPECT_EQ(config->burned.gpio_up, 1);
    EXPECT_EQ(config->burned.gpio_down, 255);
    EXPECT_EQ(config->chipType, uint32_t(XB_YEW));
}

// A RAM register file in the writer's form with the controller register and one other register.
std::string RamFile(uint32_t controller) {
    char text[256];
    // The value of 0x2000e000 varies from test to test; the second register is fixed, so a test
    // can see that it passes through an import and export unchanged.
    snprintf(text, sizeof text,
             "# test\r\n[CONFIG_DATA]\r\n0x2000e000, 0x%08x,    //remark\r\n0x08000004, 0x00005025,    //remark\r\n[END]\r\n",
             controller);
    return text;
}

// Reads a RAM register file's data lines on its own (address, value).
std::vector<std::pair<uint32_t, uint32_t>> RamLines(const std::wstring& path) {
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    std::wstring text = ReadText(path);
    // ReadText packed two bytes into each wide character; the cast gives the original narrow bytes
    // back, so the length doubles.
    std::string narrow(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    bool data = false;
    size_t at = 0;
    while (at < narrow.size()) {
        size_t end = narrow.find('\n', at);
        // A last line without a newline ends at the end of the text, and `at` then moves past it,
        // which ends the loop.
        if (end == std::string::npos) end = narrow.size();
        const std::string line = narrow.substr(at, end - at);
        at = end + 1;
        // The markers count only at the start of a line. Pairs are collected between them, and a
        // line there that is not two hexadecimal numbers is skipped.
        if (line.rfind("[CONFIG_DATA]", 0) == 0) data = true;
        else if (line.rfind("[END]", 0) == 0) data = false;
        else if (data) {
            unsigned a = 0, v = 0;
            if (sscanf(line.c_str(), "0x%x, 0x%x", &a, &v) == 2) lines.push_back({a, v});
        }
    }
    return lines;
}

TEST_F(SettingsDialogTest, RamImportAndExportRoundTripWithoutTouchingTheRunningTable) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    config->chipType = XB_YEW;
    config->ramType = 3;  // DDR2_32
    // m_DDR_16 (kind 6), bank 8 (row 1), column 10 (row 3), row 12 (row 1).
    const uint32_t imported = 0x12340000u | 6u | (1u << 9) | (3u << 10) | (1u << 13);
    const std::wstring source = temp / L"ram_in.txt", target = temp / L"ram_out.txt", bad = temp / L"bad.txt";
    // The controller word comes to 0x12342E06. Its upper half lies outside the fields the page
    // edits, so it shows whether an export keeps the bits it does not own.
    WriteNarrow(source, RamFile(imported));
    WriteNarrow(bad, "not a ram file\r\n");
    // The data folder's file for DDR2: DDR16 (kind 5), bank 4, column 9, row 15.
    const uint32_t ddr2Default = 0xABCD0000u | 5u | (2u << 10) | (4u << 13);
    CreateDirectoryW((temp / L"ramconfig").c_str(), nullptr);
    WriteNarrow(temp / L"ramconfig\\ramconfig_ddr2.txt", RamFile(ddr2Default));
    const std::wstring first = temp / L"ram_first.txt";
    // Paths for the coming file dialogs, used from the front; with none left a dialog counts as
    // cancelled. `asked` records each request, cancelled or not, so its indexes follow the order
    // of the clicks.
    std::vector<std::wstring> answers;
    std::vector<FwFileDialogRequest> asked;
    std::vector<CString> messages;
    FwPromptResponder responder;
    responder.fileDialog = [&](const FwFileDialogRequest& q, CString& path) {
        asked.push_back(q);
        if (answers.empty()) return false;
        path = answers.front();
        answers.erase(answers.begin());
        return true;
    };
    responder.messageBox = [&](const FwMessageBoxRequest& q) {
        messages.push_back(q.text);
        return IDOK;
    };
    FwSetPromptResponder(responder);
    T_RAM_REG table[kRamRegSlots];
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  SelectPage(dlg, L"HardWare");
                  CPageHardware& hw = dlg.Hardware();
                  // Export before any import starts from the RAM type's own file in the data folder.
                  answers = {first};
                  // The export reads the DDR2 file first, so the page now shows that file's word
                  // and no longer the configured RAM type.
                  Click(hw, IDC_HW_EXPORT);
                  ASSERT_EQ(asked.size(), 1u);
                  EXPECT_EQ(asked[0].initialName, L"ramconfig_ddr2.txt");
                  EXPECT_EQ(hw.IsDlgButtonChecked(IDC_HW_RAM_DDR16), UINT(BST_CHECKED));  // its word: DDR16
                  EXPECT_EQ(hw.GetDlgItemText(IDC_HW_ROW), L"15");
                  EXPECT_EQ(CopyRamRegTable(table), 0u);
                  // Restarts the numbering: the cancelled import is request 0, the bad file 1, the
                  // good file 2 and the next export 3.
                  asked.clear();
                  Click(hw, IDC_HW_IMPORT);  // cancelled
                  answers = {bad};
                  Click(hw, IDC_HW_IMPORT);
                  // Neither the cancelled nor the invalid import fills the shared table; each is
                  // answered with its own message.
                  EXPECT_EQ(messages, (std::vector<CString>{L"Nothing import", L"Import file fail,the file is not valid!"}));
                  answers = {source};
                  Click(hw, IDC_HW_IMPORT);
                  ASSERT_EQ(asked.size(), 3u);
                  EXPECT_TRUE(asked[2].open);
                  EXPECT_EQ(asked[2].filter, L"Text|*.TXT|All|*.*||");
                  EXPECT_EQ(hw.IsDlgButtonChecked(IDC_HW_RAM_MDDR16), UINT(BST_CHECKED));
                  EXPECT_EQ(hw.IsDlgButtonChecked(IDC_HW_RAM_DDR2_32), UINT(BST_UNCHECKED));
                  EXPECT_EQ(config->ramType, 6);
                  EXPECT_EQ(hw.GetDlgItemText(IDC_HW_BANK), L"8");
                  EXPECT_EQ(hw.GetDlgItemText(IDC_HW_COLUMN), L"10");
                  EXPECT_EQ(hw.GetDlgItemText(IDC_HW_ROW), L"12");
                  EXPECT_EQ(CopyRamRegTable(table), 0u);  // the table a burn reads is untouched

                  // Bank 4 clears bit 9 of the imported word, so the export must differ from the
                  // import in that bit.
                  Choose(hw, IDC_HW_BANK, L"4");
                  answers = {target};
                  Click(hw, IDC_HW_EXPORT);
                  ASSERT_EQ(asked.size(), 4u);
                  EXPECT_FALSE(asked[3].open);
                  EXPECT_EQ(asked[3].initialName, L"ramconfig_m_ddr.txt");  // by the RAM type the import set
                  EXPECT_FALSE(asked[3].flags & OFN_FILEMUSTEXIST);  // a new file can be named
                  EXPECT_EQ(CopyRamRegTable(table), 0u);

                  // A bank that is no row of its list would spill into the next bits: refused.
                  DeleteFileW(target.c_str());
                  hw.SetDlgItemText(IDC_HW_BANK, L"5");
                  answers = {target};
                  messages.clear();
                  Click(hw, IDC_HW_EXPORT);
                  EXPECT_EQ(messages.size(), 1u);
                  EXPECT_FALSE(Exists(target));
                  hw.SetDlgItemText(IDC_HW_BANK, L"4");
                  // Set anew, whether or not the refused export used up its answer. This export
                  // recreates the file that is checked after the dialog.
                  answers = {target};
                  Click(hw, IDC_HW_EXPORT);
                  Click(dlg, IDCANCEL);
              }),
              IDCANCEL);
    const auto firstLines = RamLines(first);
    ASSERT_EQ(firstLines.size(), 2u);
    EXPECT_EQ(firstLines[0].second, ddr2Default);  // written back with the word it was read with
    const auto lines = RamLines(target);
    ASSERT_EQ(lines.size(), 2u);
    const uint32_t word = 6u | (3u << 10) | (1u << 13);  // bank 4 now
    EXPECT_EQ(lines[0].first, 0x2000E000u);
    // The mask 0xFE07 covers the kind in bits 0 to 2 and the bank, column and row in bits 9 to 15.
    // With bank 4 those fields make 0x2C06, and with the rest of the imported word the result is
    // 0x12342C06.
    EXPECT_EQ(lines[0].second, (imported & ~0xFE07u) | word);
    EXPECT_EQ(lines[1], std::make_pair(0x08000004u, 0x00005025u));
    EXPECT_EQ(CopyRamRegTable(table), 0u);
    EXPECT_EQ(config->ramType, 3);  // Cancel put the RAM type back
    // The exported file reads back as a RAM register file.
    ASSERT_EQ(ReadRamConfigFile(target.c_str()), 1);
    uint32_t value = 0;
    ASSERT_EQ(FindRamConfigRegister(XB_YEW, &value), 1);
    EXPECT_EQ(value, lines[0].second);
    ResetRamRegTable();
}

std::wstring Profile(const std::wstring& file, const wchar_t* key) {
    wchar_t value[64] = {};
    GetPrivateProfileStringW(L"config_addr", key, L"<none>", value, 64, file.c_str());
    return value;
}

TEST_F(SettingsDialogTest, MacResetEmptiesThePoolAtOnceAndStaysAfterCancel) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    wcscpy(config->platformName, L"LINUX");
    config->platformKind = PLATFORM_LINUX;
    config->macAddrFlag = 1;
    wcscpy(config->macStartHigh, L"02:1B:2C");
    wcscpy(config->macEndHigh, L"02:1B:2C");
    wcscpy(config->macSlots[2], L"00:00:07");
    const std::wstring file = temp / L"config_addr.txt";
    // Slots 0 and 3 have the flags Y and N, so the reset is tried on both states. The serial
    // entries are there to show that it stays within the MAC pool.
    WritePrivateProfileStringW(L"config_addr", L"mac_current_low_0_F", L"Y", file.c_str());
    WritePrivateProfileStringW(L"config_addr", L"mac_current_low_0_A", L"00:00:05", file.c_str());
    WritePrivateProfileStringW(L"config_addr", L"mac_current_low_3_F", L"N", file.c_str());
    WritePrivateProfileStringW(L"config_addr", L"mac_current_low_3_A", L"00:00:06", file.c_str());
    WritePrivateProfileStringW(L"config_addr", L"serial_current_low_0_F", L"Y", file.c_str());
    WritePrivateProfileStringW(L"config_addr", L"serial_current_low_0_A", L"000005", file.c_str());
    MessageBoxRecorder boxes;
    EXPECT_EQ(Settings([&](CDlgConfig& dlg) {
                  CPageGeneral& g = dlg.General();
                  // With an incomplete address the reset shows message 256 and leaves the file
                  // alone; the complete one that follows gives message 270.
                  Retype(g, IDC_GEN_MAC_START_LOW, L"00:10");  // not yet a value of the pool
                  Click(g, IDC_GEN_MAC_RESET);
                  ASSERT_EQ(boxes.seen.size(), 1u);
                  EXPECT_EQ(boxes.seen[0].text, lang.GetString(256));
                  EXPECT_EQ(Profile(file, L"mac_current_low_0_F"), L"Y");
                  Retype(g, IDC_GEN_MAC_START_LOW, L"00:10:20");
                  EXPECT_EQ(g.GetDlgItemText(IDC_GEN_MAC_START_LOW), L"00:10:20");
                  Click(g, IDC_GEN_MAC_RESET);
                  ASSERT_EQ(boxes.seen.size(), 2u);
                  EXPECT_EQ(boxes.seen[1].text, lang.GetString(270));
                  Click(dlg, IDCANCEL);
              }),
              IDCANCEL);
    // The keys are still in the file, but with empty values.
    for (const wchar_t* key : {L"mac_current_low_0_F", L"mac_current_low_0_A", L"mac_current_low_3_F",
                               L"mac_current_low_3_A"})
        EXPECT_EQ(Profile(file, key), L"") << testing::PrintToString(std::wstring(key));
    EXPECT_EQ(Profile(file, L"serial_current_low_0_F"), L"Y");  // the other pool is left alone
    EXPECT_EQ(Profile(file, L"serial_current_low_0_A"), L"000005");
    EXPECT_STREQ(config->macStartLow, L"00:10:20");  // kept by Cancel
    // The reset also moves the current address to the new start, and Cancel does not undo that
    // either.
    EXPECT_STREQ(config->macCurrentLow, L"00:10:20");
    EXPECT_STREQ(config->macSlots[2], L"");  // the reuse list is empty

    // A config_addr.txt that cannot be written (here: its path would be too long) is reported.
    CDataFolder::SetDataFolderOverride(folder + L"\\" + std::wstring(250, L'x'));
    MessageBoxRecorder more;
    // The start address stored by the first run is complete, so this reset needs no typing and
    // goes on to the file.
    Settings([&](CDlgConfig& dlg) {
        Click(dlg.General(), IDC_GEN_MAC_RESET);
        ASSERT_EQ(more.seen.size(), 1u);
        // The wording is left open; the message must not be the one for success and must carry the
        // stop icon.
        EXPECT_NE(more.seen[0].text, lang.GetString(270));
        EXPECT_TRUE(more.seen[0].type & MB_ICONSTOP);
        Click(dlg, IDCANCEL);
    });
}

TEST_F(SettingsDialogTest, EditsFilterWhatIsTyped) {
    ASSERT_TRUE(Login(44, L"Res-Pw"));
    wcscpy(config->platformName, L"LINUX");
    config->platformKind = PLATFORM_LINUX;
    // Both number pools are switched on, as their edits are among those typed into.
    config->macAddrFlag = config->serialAddrFlag = 1;
    // What is typed, what the edit then holds and how many messages appear. The PID takes four
    // hexadecimal digits, so the fifth key of "e1012" is dropped with a message. In a MAC address
    // "0a-1" becomes "0A:1", with a message for the hyphen, while the serial prefix turns a hyphen
    // into 0 silently.
    const struct {
        int id;
        const wchar_t* typed;
        const wchar_t* shown;
        int messages;
    } cases[] = {
        {IDC_GEN_RUN_ADDR, L"8g1", L"81", 0},
        {IDC_GEN_RUN_ADDR, L"123456789", L"12345678", 0},
        {IDC_GEN_CMDLINE_ADDR, L"3040z", L"3040", 0},
        {IDC_GEN_PID, L"e1012", L"e101", 1},
        {IDC_GEN_SERIAL_START_LOW, L"12a3", L"123", 0},
        {IDC_GEN_SERIAL_START_HIGH, L"ab-", L"AB0", 0},
        {IDC_GEN_SERIAL_START_HIGH, L"ab-c", L"ABC", 0},  // the replacement is selected: the next key overwrites it
        {IDC_GEN_MAC_START_LOW, L"0a-1", L"0A:1", 1},
        {IDC_GEN_MAC_END_LOW, L"ff:ff:ff", L"FF:FF:FF", 0},
    };
    Settings([&](CDlgConfig& dlg) {
        CPageGeneral& g = dlg.General();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
            // A new recorder for each case, so its count starts at zero.
            MessageBoxRecorder boxes;
            Retype(g, c.id, c.typed);
            EXPECT_EQ(g.GetDlgItemText(c.id), c.shown);
            EXPECT_EQ(int(boxes.seen.size()), c.messages);
        }
        // A file picked inside the program's folder is kept relative to it.
        std::vector<FwFileDialogRequest> asked;
        FwPromptResponder responder;
        responder.fileDialog = [&](const FwFileDialogRequest& q, CString& path) {
            asked.push_back(q);
            // The first dialog answers with a file below the program's folder and the second with
            // one elsewhere. The first edit then shows the path without the folder, and the second
            // keeps the full path.
            path = asked.size() == 1 ? CString(config->programFolder) + L"Update_Files\\producer.bin"
                                     : CString(L"D:\\boot\\BOOT.bin");
            return true;
        };
        FwSetPromptResponder(responder);
        Click(g, IDC_GEN_PRODUCER_BROWSE);
        Click(g, IDC_GEN_BOOT_BROWSE);
        // Taken away before `asked` goes out of scope, since the responder refers to it.
        FwSetPromptResponder({});
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].filter, L"BIN Files (*.bin;*.nb0)|*.bin;*.nb0|All Files (*.*)|*.*||");
        EXPECT_EQ(asked[0].defaultExt, L"bin");
        EXPECT_EQ(g.GetDlgItemText(IDC_GEN_PRODUCER), L"Update_Files\\producer.bin");
        EXPECT_EQ(g.GetDlgItemText(IDC_GEN_BOOT), L"D:\\boot\\BOOT.bin");
        Click(dlg, IDCANCEL);
    });
}

}  // namespace
