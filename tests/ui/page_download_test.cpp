// The Download settings page inside a small tree property sheet: the lists filled from the
// configuration, edits (typed, chosen and picked through the answered file dialog) written back
// only by SaveConfig, rows added and removed, texts following the loaded language, and paths or
// names longer than a row keeps refused whole.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "burn_config.h"
#include "fw_app.h"
#include "fw_propsheet.h"
#include "fw_prompts.h"
#include "lang.h"
#include "page_download.h"
#include "resource.h"
#include "ui_test_driver.h"
#include "ui_test_folder.h"

namespace {

// Drives a real page window through posted mouse and keyboard messages, direct cell edits and
// answered prompts, then compares the lists and the saved rows with known values. The fixture
// holds a configuration and a text catalogue; a test adjusts them first, then calls Open, which
// builds the page from them inside a host window. From there edits live in the list cells until
// SaveConfig turns the cell texts back into rows. Input helpers run the message queue dry before
// they return, so a test can check the result on its next line. The application object is at
// namespace scope so that it exists before a test creates a window.
CWinApp theApp(L"PageDownloadTest");

// Zero-based column indices, shared by the U-disk and MTD lists; in the MTD list kDevicePath is
// the "Disk Name" column.
enum UdiskCol { kNo, kCompare, kPcPath, kDevicePath };
// The order must match the NAND list's headings from left to right, because CellPoint also adds up
// widths by these indices.
enum NandCol { kNandNo, kNandCompare, kNandPcPath, kNandAddr, kNandName, kNandBackup, kNandSize };

// Also builds MTD rows, which have the same type. wcscpy does not check lengths, so the texts
// passed in must fit the row's arrays with their terminators.
T_DOWNLOAD_UDISK_ROW UdiskRow(uint32_t compare, const wchar_t* pc, const wchar_t* device) {
    T_DOWNLOAD_UDISK_ROW row{};
    row.bCompare = compare;
    wcscpy(row.pc_path, pc);
    wcscpy(row.udisk_path, device);
    return row;
}

// The two flags come first, unlike the column order: NandRow(1, 0, ...) is compare YES and backup
// NO.
T_DOWNLOAD_NAND_ROW NandRow(uint32_t compare, uint32_t backup, const wchar_t* pc, uint32_t addr,
                            const wchar_t* name, float size) {
    T_DOWNLOAD_NAND_ROW row{};
    row.bCompare = compare;
    row.bBackup = backup;
    wcscpy(row.pc_path, pc);
    row.ld_addr = addr;
    wcscpy(row.file_name, name);
    row.bin_len = size;
    return row;
}

TEST(DownloadCells, AreaSizeLinkAddressAndRowTexts) {
    // The fraction is shown only on Linux. Elsewhere it is dropped, not rounded: 1.5 gives "1".
    // Whole sizes carry no decimal point on either platform.
    const struct { float size; bool linux; const wchar_t* shown; } sizes[] = {
        {1.5f, true, L"1.5"}, {1.5f, false, L"1"}, {2.0f, true, L"2"}, {0.25f, true, L"0.25"},
        {16.0f, false, L"16"}, {0.0f, true, L"0"}};
    for (const auto& c : sizes)
        EXPECT_EQ(download_cells::AreaSizeText(c.size, c.linux), c.shown) << c.size << " linux " << c.linux;

    // Addresses are hexadecimal with or without the prefix, so "80000" is 0x80000 (524288) and not
    // decimal 80000. An empty text or a bare prefix gives 0.
    const struct { const wchar_t* text; uint32_t value; } addresses[] = {
        {L"0x80000", 0x80000}, {L"80000", 0x80000}, {L"0X1f", 0x1F}, {L"", 0}, {L"0x", 0}};
    for (const auto& c : addresses)
        EXPECT_EQ(download_cells::ParseLinkAddress(c.text), c.value) << testing::PrintToString(std::wstring(c.text));

    EXPECT_FLOAT_EQ(download_cells::ParseAreaSize(L"1.5"), 1.5f);
    EXPECT_FLOAT_EQ(download_cells::ParseAreaSize(L"8"), 8.0f);
    // Text that does not start with a number counts as size 0, the same as an empty cell.
    EXPECT_FLOAT_EQ(download_cells::ParseAreaSize(L"MB"), 0.0f);
    EXPECT_FLOAT_EQ(download_cells::ParseAreaSize(L""), 0.0f);

    // 260 elements hold 259 characters and the terminator, which makes 259 the longest accepted
    // text and 260 the first refused one.
    wchar_t field[260];
    wcscpy(field, L"old");
    EXPECT_TRUE(download_cells::CopyRowText(CString(L'a', 259), field));
    EXPECT_EQ(wcslen(field), 259u);
    // Puts the marker back, so that the refusal below can be seen to leave the destination
    // untouched.
    wcscpy(field, L"old");
    EXPECT_FALSE(download_cells::CopyRowText(CString(L'a', 260), field));
    EXPECT_STREQ(field, L"old");  // refused, not cut
}

// A top-level window holding a tree property sheet with the Download page.
class SheetHost : public CWnd {
public:
    CTreePropSheet sheet;
};

// SetUp creates no window, so a test can still change the platform or load a language before Open;
// the page takes both into account when it fills its lists.
class PageDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list and tree view classes must be registered before the sheet and page create such
        // controls.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        lang.LoadDefaultTexts();
        config.platformKind = PLATFORM_LINUX;
        config.downloadToUdisk = {UdiskRow(1, L"Update_Files\\res", L"B:/res"),
                                  UdiskRow(0, L"C:\\data\\a.txt", L"B:/a.txt")};
        // The rows cover compare only, backup only and neither. The 1.5 tells the platforms' size
        // formats apart, and the zeros check how an address and a size of 0 are shown.
        config.downloadToNand = {NandRow(1, 0, L"Update_Files\\kernel.bin", 0x30000, L"KERNEL", 1.5f),
                                 NandRow(0, 1, L"Update_Files\\mmi.bin", 0x80000, L"MMIMAGE", 8.0f),
                                 NandRow(0, 0, L"x.bin", 0, L"X", 0.0f)};
        config.downloadToMtd = {UdiskRow(0, L"Update_Files\\root.img", L"A")};
    }
    void TearDown() override {
        // The responder is global and its lambdas capture the test body's locals by reference.
        // Those locals are gone by now, so it is cleared before window teardown can run more code.
        FwSetPromptResponder({});
        // The window is destroyed while the page object still exists; the check covers a test in
        // which the host was never created.
        if (host.GetSafeHwnd()) host.DestroyWindow();
        // Clears out messages left by the destruction, since the next test uses the same thread's
        // queue.
        Pump();
    }
    // The order matters: the page and the view mode are given to the sheet before its window is
    // created, and the host must exist first as the sheet's parent.
    void Open() {
        page = std::make_unique<CPageDownload>(config, lang);
        host.sheet.AddPage(page.get());
        host.sheet.SetTreeViewMode(true, true, false);
        // Win32 takes a system colour as a class brush in the form of its index plus one.
        const wchar_t* cls = CWnd::RegisterClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr);
        // WS_EX_CONTROLPARENT, here and on the sheet, lets dialog keyboard navigation go down into
        // the nested child windows.
        ASSERT_TRUE(host.CreateEx(WS_EX_CONTROLPARENT, cls, L"Host", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                  CRect(0, 0, 900, 700), nullptr, 0));
        ASSERT_TRUE(host.sheet.Create(&host, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT));
        // Creating the sheet must also create the page's window, because the tests use its
        // controls straight after Open.
        ASSERT_NE(page->GetSafeHwnd(), nullptr);
        SetForegroundWindow(host.m_hWnd);
        Pump();
    }
    // Handles what is queued now and returns when the queue is empty; it does not wait for later
    // messages.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The framework's own translation gets each message first, then dialog navigation, and
            // only what neither consumes is dispatched. The handle is checked again for each
            // message because a handler may have destroyed the host.
            if (host.GetSafeHwnd() && FwPreTranslateChain(&msg, host.m_hWnd)) continue;
            if (host.GetSafeHwnd() && IsDialogMessageW(host.m_hWnd, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Joins text and width, such as "PC Path/150", so that one comparison checks both.
    static CString Heading(const CListCtrl& list, int col) {
        wchar_t text[128] = {};
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = text;
        c.cchTextMax = 128;
        list.GetColumn(col, &c);
        return FormatString(L"%s/%d", text, c.cx);
    }
    // Returns client coordinates 10 pixels inside the cell at half the row's height. For column 2
    // after widths 40 and 60, x is the row's left edge + 100 + 10. The sum holds while the columns
    // are displayed in index order.
    static POINT CellPoint(const CListCtrlEx& list, int row, int col) {
        CRect r;
        list.GetItemRect(row, &r, LVIR_BOUNDS);
        int x = r.left;
        for (int c = 0; c < col; ++c) x += list.GetColumnWidth(c);
        return {x + 10, (r.top + r.bottom) / 2};
    }
    // Posted rather than sent, so that the click passes through Pump's translation steps. On a
    // path cell this opens a menu, so CloseMenuWhenOpen has to be called first or nothing would
    // end the menu.
    void DoubleClick(CListCtrlEx& list, POINT p) {
        PostMessageW(list.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        Pump();
    }
    void Key(HWND to, UINT vk) {
        // A key message's lParam carries the scan code from bit 16 up and the repeat count, here
        // 1, in its low bits.
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(to, WM_KEYDOWN, vk, scan | 1);
        Pump();
        // Bits 30 and 31 mark a key that was down and is now being released.
        PostMessageW(to, WM_KEYUP, vk, scan | 1 | (3u << 30));
        Pump();
    }
    // Records the path menu's items once it shows and ends it, so that its command can be sent on its own.
    void CloseMenuWhenOpen(int tries = 1000) {
        // Looks for the menu once and, if it is not visible yet, queues itself again with one try
        // fewer. The work has to run later because the menu opens only after the caller's click.
        RunLater([this, tries] {
            // #32768 is the window class Windows gives to popup menus.
            HWND popup = FindWindowW(L"#32768", nullptr);
            if (popup && IsWindowVisible(popup)) {
                HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
                // Without a menu handle the loop is skipped and nothing is recorded, but the menu
                // is still ended.
                for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
                    wchar_t text[64] = {};
                    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
                    menuItems.push_back(text);
                }
                EndMenu();
            } else if (tries > 0) {
                CloseMenuWhenOpen(tries - 1);
            } else {
                // With the tries used up, a menu that was not recognised is ended anyway, so that
                // the test fails on its expectations instead of hanging.
                EndMenu();
            }
        });
    }
    // Grows with each menu seen; a test that opens a second one clears it in between.
    std::vector<CString> menuItems;

    // Members are destroyed in reverse order, so the page goes before the configuration and the
    // texts it was built from.
    CLang lang;
    CBurnConfig config;
    SheetHost host;
    std::unique_ptr<CPageDownload> page;
};

TEST_F(PageDownloadTest, ListsAreFilledFromTheConfiguration) {
    Open();
    EXPECT_EQ(page->GetCaption(), L"Download");
    EXPECT_EQ(page->GetDlgItemText(IDC_DOWNLOAD_UDISK_LABEL), L"Download to U Disk");
    EXPECT_EQ(page->GetDlgItemText(IDC_DOWNLOAD_NAND_LABEL), L"Download to flash");
    EXPECT_EQ(page->GetDlgItemText(IDC_DOWNLOAD_MTD_LABEL), L"Download to MTD");

    CListCtrlEx& udisk = page->UdiskList();
    CListCtrlEx& mtd = page->MtdList();
    CListCtrlEx& nand = page->NandList();
    EXPECT_EQ(udisk.GetDlgCtrlID(), IDC_DOWNLOAD_UDISK);
    EXPECT_EQ(mtd.GetDlgCtrlID(), IDC_DOWNLOAD_MTD);
    EXPECT_EQ(nand.GetDlgCtrlID(), IDC_DOWNLOAD_NAND);
    for (CListCtrlEx* l : {&udisk, &mtd, &nand}) {
        EXPECT_TRUE(l->GetExtendedStyle() & LVS_EX_GRIDLINES);
        EXPECT_TRUE(l->GetExtendedStyle() & LVS_EX_FULLROWSELECT);
    }

    // The U-disk and MTD lists differ only in their last heading.
    const std::vector<CString> udiskHeads = {L"N.O./40", L"bCompare/60", L"PC Path/150", L"UDisk Path/150"};
    const std::vector<CString> mtdHeads = {L"N.O./40", L"bCompare/60", L"PC Path/150", L"Disk Name/150"};
    const std::vector<CString> nandHeads = {L"N.O./40", L"bCompare/60", L"PC Path/150", L"Link Address/100",
                                            L"File Name/90", L"bBackup/60", L"bin area size(MB)/150"};
    ASSERT_EQ(udisk.GetColumnCount(), 4);
    ASSERT_EQ(mtd.GetColumnCount(), 4);
    ASSERT_EQ(nand.GetColumnCount(), 7);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Heading(udisk, c), udiskHeads[c]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Heading(mtd, c), mtdHeads[c]);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(Heading(nand, c), nandHeads[c]);
    // The kind decides how a cell is edited: from a list of choices, through the path menu, or as
    // typed text.
    EXPECT_EQ(udisk.GetColumnKind(kCompare), CListCtrlEx::kChoiceColumn);
    EXPECT_EQ(udisk.GetColumnKind(kPcPath), CListCtrlEx::kPathColumn);
    EXPECT_EQ(udisk.GetColumnKind(kDevicePath), CListCtrlEx::kPlainColumn);
    EXPECT_EQ(nand.GetColumnKind(kNandBackup), CListCtrlEx::kChoiceColumn);
    EXPECT_EQ(nand.GetColumnKind(kNandAddr), CListCtrlEx::kPlainColumn);

    const std::vector<std::vector<CString>> udiskRows = {{L"1", L"YES", L"Update_Files\\res", L"B:/res"},
                                                         {L"2", L"NO", L"C:\\data\\a.txt", L"B:/a.txt"}};
    // Flags appear as words, row numbers start at 1, and a zero address still gets its prefix:
    // "0x0".
    const std::vector<std::vector<CString>> nandRows = {
        {L"1", L"YES", L"Update_Files\\kernel.bin", L"0x30000", L"KERNEL", L"NO", L"1.5"},
        {L"2", L"NO", L"Update_Files\\mmi.bin", L"0x80000", L"MMIMAGE", L"YES", L"8"},
        {L"3", L"NO", L"x.bin", L"0x0", L"X", L"NO", L"0"}};
    ASSERT_EQ(udisk.GetItemCount(), 2);
    ASSERT_EQ(nand.GetItemCount(), 3);
    ASSERT_EQ(mtd.GetItemCount(), 1);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(udisk.GetItemText(r, c), udiskRows[r][c]) << r << "," << c;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(nand.GetItemText(r, c), nandRows[r][c]) << r << "," << c;
    EXPECT_EQ(mtd.GetItemText(0, kNo), L"1");
    EXPECT_EQ(mtd.GetItemText(0, kDevicePath), L"A");
}

TEST_F(PageDownloadTest, AreaSizeOnRtosIsAWholeNumber) {
    // Must come before Open, which fills the size cells in the platform's format.
    config.platformKind = PLATFORM_RTOS;
    Open();
    EXPECT_EQ(page->NandList().GetItemText(0, kNandSize), L"1");
    EXPECT_EQ(page->NandList().GetItemText(1, kNandSize), L"8");
}

TEST_F(PageDownloadTest, EditsReachTheConfigurationOnlyThroughSaveConfig) {
    Open();
    CListCtrlEx& udisk = page->UdiskList();
    CListCtrlEx& nand = page->NandList();
    CListCtrlEx& mtd = page->MtdList();

    // A path picked through the file dialog of the path menu.
    const CString chosen = L"D:\\images\\boot.bin";
    std::vector<FwFileDialogRequest> asked;
    FwPromptResponder responder;
    // Takes the place of the file dialog: it records the request, hands back the path and returns
    // true as if the user had confirmed.
    responder.fileDialog = [&](const FwFileDialogRequest& q, CString& path) {
        asked.push_back(q);
        path = chosen;
        return true;
    };
    FwSetPromptResponder(responder);
    // Queued before the double click, because the menu must be closed from within the Pump that
    // opens it.
    CloseMenuWhenOpen();
    DoubleClick(nand, CellPoint(nand, 1, kNandPcPath));
    // The menu was ended without a choice, so its first command is sent directly. It acts on the
    // cell that was double-clicked, which is why row 1 changes.
    nand.SendMessage(WM_COMMAND, CListCtrlEx::kFirstPathCommand, 0);
    Pump();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(nand.GetItemText(1, kNandPcPath), chosen);
    EXPECT_EQ(menuItems, std::vector<CString>{L"Download File"});  // bins only: no folder

    // The U-disk list's path menu offers files and folders; a folder is taken as chosen.
    responder.browseFolder = [&](const FwFolderRequest&, CString& path) {
        path = L"D:\\res";
        return true;
    };
    FwSetPromptResponder(responder);
    menuItems.clear();
    CloseMenuWhenOpen();
    DoubleClick(udisk, CellPoint(udisk, 0, kPcPath));
    // Commands follow the menu order: the first is the file entry, and + 1 is the directory entry.
    udisk.SendMessage(WM_COMMAND, CListCtrlEx::kFirstPathCommand + 1, 0);
    Pump();
    EXPECT_EQ(menuItems, (std::vector<CString>{L"Download File", L"Download Directory"}));
    EXPECT_EQ(udisk.GetItemText(0, kPcPath), L"D:\\res");

    // Typed and chosen texts.
    nand.SetItemText(0, kNandCompare, L"NO");
    nand.SetItemText(0, kNandAddr, L"40000");     // digits alone
    nand.SetItemText(1, kNandAddr, L"0x40000");   // the same value
    nand.SetItemText(1, kNandBackup, L"yes");      // not the catalogue's text: 0
    nand.SetItemText(2, kNandBackup, L"YES");
    nand.SetItemText(2, kNandSize, L"2.25");
    nand.SetItemText(2, kNandName, L"NEWNAME");
    udisk.SetItemText(1, kCompare, L"YES");
    udisk.SetItemText(1, kDevicePath, L"B:/b.txt");
    mtd.SetItemText(0, kDevicePath, L"C");

    // Nothing is written before SaveConfig: the settings dialog's Cancel leaves the configuration as it was.
    EXPECT_EQ(config.downloadToNand[1].pc_path, CString(L"Update_Files\\mmi.bin"));
    // The cell already says NO, yet the stored flag is still 1.
    EXPECT_EQ(config.downloadToNand[0].bCompare, 1u);
    EXPECT_EQ(config.downloadToMtd[0].udisk_path, CString(L"A"));

    ASSERT_EQ(page->SaveConfig(config), 1);
    ASSERT_EQ(config.downloadToNand.size(), 3u);
    // Taken only after SaveConfig, since replacing the rows can move the vector's storage.
    const T_DOWNLOAD_NAND_ROW* n = config.downloadToNand.data();
    EXPECT_EQ(n[0].bCompare, 0u);
    EXPECT_EQ(n[0].ld_addr, 0x40000u);
    // A cell nobody edited must survive the trip through text: 1.5 is shown as "1.5" and read back
    // as 1.5.
    EXPECT_FLOAT_EQ(n[0].bin_len, 1.5f);
    EXPECT_EQ(CString(n[1].pc_path), chosen);
    EXPECT_EQ(n[1].ld_addr, 0x40000u);
    EXPECT_EQ(n[1].bBackup, 0u);
    EXPECT_EQ(n[2].bBackup, 1u);
    EXPECT_FLOAT_EQ(n[2].bin_len, 2.25f);
    EXPECT_EQ(CString(n[2].file_name), L"NEWNAME");
    ASSERT_EQ(config.downloadToUdisk.size(), 2u);
    EXPECT_EQ(config.downloadToUdisk[0].bCompare, 1u);
    EXPECT_EQ(CString(config.downloadToUdisk[0].pc_path), L"D:\\res");
    EXPECT_EQ(config.downloadToUdisk[1].bCompare, 1u);
    EXPECT_EQ(CString(config.downloadToUdisk[1].udisk_path), L"B:/b.txt");
    EXPECT_EQ(CString(config.downloadToUdisk[1].pc_path), L"C:\\data\\a.txt");
    ASSERT_EQ(config.downloadToMtd.size(), 1u);
    EXPECT_EQ(CString(config.downloadToMtd[0].udisk_path), L"C");
    EXPECT_EQ(CString(config.downloadToMtd[0].pc_path), L"Update_Files\\root.img");
}

TEST_F(PageDownloadTest, RowsAddedAndRemovedChangeTheCounts) {
    Open();
    CListCtrlEx& udisk = page->UdiskList();
    CListCtrlEx& mtd = page->MtdList();
    CListCtrlEx& nand = page->NandList();

    // A double click just below the last row appends a numbered row.
    CRect last;
    udisk.GetItemRect(1, &last, LVIR_BOUNDS);
    // Half a row height below the last row is where the next row would be; 60 pixels from the left
    // lies in the compare column, which spans 40 to 100.
    DoubleClick(udisk, {last.left + 60, last.bottom + last.Height() / 2});
    ASSERT_EQ(udisk.GetItemCount(), 3);
    EXPECT_EQ(udisk.GetItemText(2, kNo), L"3");
    udisk.SetItemText(2, kPcPath, L"new.txt");

    // Delete removes the selected row.
    nand.SetFocus();
    // Sets both states and names both in the mask, so that row 0 is selected and also holds the
    // focus when Delete arrives.
    nand.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Key(nand.m_hWnd, VK_DELETE);
    ASSERT_EQ(nand.GetItemCount(), 2);
    mtd.DeleteAllItems();

    ASSERT_EQ(page->SaveConfig(config), 1);
    ASSERT_EQ(config.downloadToUdisk.size(), 3u);
    EXPECT_EQ(CString(config.downloadToUdisk[2].pc_path), L"new.txt");
    EXPECT_EQ(config.downloadToUdisk[2].bCompare, 0u);  // an empty choice cell
    ASSERT_EQ(config.downloadToNand.size(), 2u);
    // Row 0 (KERNEL) was removed, so the former second row is now first.
    EXPECT_EQ(CString(config.downloadToNand[0].file_name), L"MMIMAGE");
    EXPECT_TRUE(config.downloadToMtd.empty());  // an empty list saves a count of 0
}

TEST_F(PageDownloadTest, OverlongPathOrNameIsRefusedAndNothingIsSaved) {
    Open();
    const CString longest(L'p', 259);
    const CString tooLong(L'p', 260);
    // Lists the six free-text columns that are stored in fixed arrays, two for each list.
    struct Case {
        CListCtrlEx* list;
        int col;
    } cases[] = {{&page->UdiskList(), kPcPath}, {&page->UdiskList(), kDevicePath},
                 {&page->NandList(), kNandPcPath}, {&page->NandList(), kNandName},
                 {&page->MtdList(), kPcPath}, {&page->MtdList(), kDevicePath}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list->GetDlgCtrlID() << " column " << c.col);
        page->UdiskList().SetItemText(0, kCompare, L"NO");  // an edit elsewhere that must not be saved
        const CString before = c.list->GetItemText(0, c.col);
        c.list->SetItemText(0, c.col, tooLong);
        // Created anew in each round, so the expected single message box belongs to this case
        // alone.
        MessageBoxRecorder boxes;
        EXPECT_EQ(page->SaveConfig(config), 0);
        EXPECT_EQ(boxes.seen.size(), 1u);
        // The stored flag started as 1 and its cell now says NO. Finding 1 shows that a refusal in
        // any of the lists, even the last, also holds back valid edits in the others.
        EXPECT_EQ(config.downloadToUdisk[0].bCompare, 1u);
        EXPECT_EQ(config.downloadToUdisk.size(), 2u);
        EXPECT_EQ(config.downloadToNand.size(), 3u);
        EXPECT_EQ(config.downloadToMtd.size(), 1u);
        // Restores the valid text, so that the next case can fail only because of its own cell.
        c.list->SetItemText(0, c.col, before);
    }
    // The longest text a row keeps is saved whole.
    page->NandList().SetItemText(0, kNandPcPath, longest);
    MessageBoxRecorder boxes;
    ASSERT_EQ(page->SaveConfig(config), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CString(config.downloadToNand[0].pc_path), longest);
}

// A bin name that an update package cannot carry whole is saved, with a warning (the export refuses it).
TEST_F(PageDownloadTest, BinNamesAnUpdatePackageCannotCarryAreSavedWithAWarning) {
    Open();
    // 15 characters pass and 16 bring the warning. The third name has only three characters, so
    // its non-ASCII letters are what cause the warning.
    struct Case {
        const wchar_t* name;
        bool warned;
    } cases[] = {{L"ABCDEFGHIJKLMNO", false}, {L"ABCDEFGHIJKLMNOP", true}, {L"P\u4e2d\u6587", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        page->NandList().SetItemText(1, kNandName, c.name);
        MessageBoxRecorder boxes;
        ASSERT_EQ(page->SaveConfig(config), 1);
        EXPECT_EQ(boxes.seen.size(), c.warned ? 1u : 0u);
        // The warning does not shorten or alter the name; it is stored as typed.
        EXPECT_EQ(CString(config.downloadToNand[1].file_name), c.name);
    }
}

// Relies on Windows' two-byte wchar_t. It adds neither a byte order mark nor a terminator.
std::string Utf16(const std::wstring& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

TEST_F(PageDownloadTest, ChoicesAndFlagsFollowTheLoadedLanguage) {
    TempFolder dir;
    std::wstring body;
    for (int k = 0; k < CLang::kTextCount; ++k) body += std::to_wstring(k) + L" \"de" + std::to_wstring(k) + L"\"\r\n";
    const std::wstring file = dir / L"de.txt";
    {
        // Opened without sharing, so the handle has to be closed before LoadLangFile can open the
        // file.
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // FF FE is the UTF-16 little-endian byte order mark.
        const std::string bytes = std::string("\xFF\xFE", 2) + Utf16(body);
        DWORD done = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
        CloseHandle(h);
    }
    // Loaded before Open, so that the labels and cells are created with these texts.
    ASSERT_EQ(lang.LoadLangFile(file.c_str()), 1);
    Open();
    CListCtrlEx& nand = page->NandList();
    EXPECT_EQ(page->GetDlgItemText(IDC_DOWNLOAD_NAND_LABEL), L"de129");
    // Compare uses entries 133 for yes and 134 for no, while backup has its own pair, 147 and 148.
    EXPECT_EQ(nand.GetItemText(0, kNandCompare), L"de133");
    EXPECT_EQ(nand.GetItemText(1, kNandCompare), L"de134");
    EXPECT_EQ(nand.GetItemText(1, kNandBackup), L"de147");
    EXPECT_EQ(nand.GetItemText(0, kNandBackup), L"de148");

    // The drop-down offers the language's texts, and saving compares with them.
    nand.SetFocus();
    // Opens the cell's editor, which brings up the drop-down list checked below.
    nand.EditCellByKeyboard(1, kNandCompare);
    Pump();
    CComboBox& choices = nand.ChoiceList();
    ASSERT_NE(choices.m_hWnd, nullptr);
    ASSERT_EQ(choices.GetCount(), 2);
    EXPECT_EQ(choices.GetLBText(0), L"de133");
    EXPECT_EQ(choices.GetLBText(1), L"de134");
    nand.SetItemText(1, kNandCompare, L"de133");
    nand.SetItemText(0, kNandCompare, L"YES");  // the English text is not this language's YES
    ASSERT_EQ(page->SaveConfig(config), 1);
    EXPECT_EQ(config.downloadToNand[0].bCompare, 0u);
    EXPECT_EQ(config.downloadToNand[1].bCompare, 1u);
    // The backup cells were not touched: "de147" is read back as 1 and "de148" as 0, each compared
    // with its own column's texts.
    EXPECT_EQ(config.downloadToNand[1].bBackup, 1u);
    EXPECT_EQ(config.downloadToNand[0].bBackup, 0u);
}

}  // namespace
