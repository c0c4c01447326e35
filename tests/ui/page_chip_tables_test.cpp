// The chip table pages: the cell codec of the three row layouts, and the pages inside a tree
// property sheet, filled from the configuration and written back on OK only.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "burn_config.h"
#include "fw_app.h"
#include "fw_dialog.h"
#include "lang.h"
#include "page_chip_tables.h"
#include "resource.h"
#include "ui_test_driver.h"

namespace {

// Constructed during static initialisation, so the application object exists before the first test
// opens a dialog.
CWinApp theApp(L"ChipPageTest");

constexpr UINT kHostDialog = 3190;

// Looks a column up by its exact, case-sensitive header. A missing header marks the test as failed
// but does not stop it, so the first column is returned to keep the reference valid. That needs a
// layout with at least one column.
const ChipColumn& ColumnNamed(const ChipTableLayout& layout, const wchar_t* header) {
    for (int i = 0; i < layout.columnCount; ++i)
        if (std::wcscmp(layout.columns[i].header, header) == 0) return layout.columns[i];
    ADD_FAILURE() << "no column " << testing::PrintToString(std::wstring(header));
    return layout.columns[0];
}

// ---- cell codec ----

TEST(ChipCellCodec, NumbersAreReadAsTheirColumnsSayAndCutToTheirFields) {
    // The stored value is what the field holds when widened to 32 bits. 70000 & 0xFFFF gives 4464,
    // 300 - 256 gives 44, and -1294967296 + 2^32 gives 3000000000, so a size printed as a signed
    // number survives the way back.
    struct Case {
        const ChipTableLayout* layout;
        const wchar_t* column;
        const wchar_t* text;
        uint32_t stored;
    } cases[] = {
        {&kNandChipLayout, L"ChipID", L"0x98F1801D", 0x98F1801Du},
        {&kNandChipLayout, L"ChipID", L"98f1801d", 0x98F1801Du},  // no prefix: the same value
        {&kNandChipLayout, L"Flag", L"0X00000120", 0x120u},
        {&kNandChipLayout, L"Page Size", L"2048", 2048u},
        {&kNandChipLayout, L"Page Size", L"70000", 70000u & 0xFFFFu},  // low bits of a 16-bit field
        {&kNandChipLayout, L"Spare size", L"300", 44u},                // low bits of an 8-bit field
        {&kNandChipLayout, L"Spare size", L"64abc", 64u},              // digits up to the first other character
        {&kNandChipLayout, L"Spare size", L"abc", 0u},                 // not a number
        {&kNandChipLayout, L"Page Size", L"", 0u},
        {&kNandChipLayout, L"Command length", L"zz", 0u},               // no hexadecimal digit
        {&kSpiNorChipLayout, L"Total_Size", L"-1294967296", 3000000000u},  // "%d" of a large size reads back
        {&kSpiNorChipLayout, L"Protect Mask", L"0x1ff", 0xFFu},
        {&kSpiNorChipLayout, L"disk_Esize(K)", L"4", 4u},
    };
    for (const Case& c : cases) {
        const ChipColumn& col = ColumnNamed(*c.layout, c.column);
        uint8_t row[64];
        // The 64 bytes cover the longer of the two row sizes. The 0xEE filler differs from the
        // zero that bad text gives, so a field left unwritten and a byte written outside the field
        // both show up.
        std::memset(row, 0xEE, sizeof row);
        ParseChipCell(col, c.text, row);
        // Cleared first because only col.size bytes are copied in: on a little-endian machine they
        // land in the low end and the upper bytes must read as zero. The numeric columns used here
        // are at most 4 bytes wide.
        uint32_t value = 0;
        std::memcpy(&value, row + col.offset, col.size);
        EXPECT_EQ(value, c.stored) << testing::PrintToString(std::wstring(c.column)) << " "
                                   << testing::PrintToString(std::wstring(c.text));
        // Only the field itself is written.
        for (size_t i = 0; i < sizeof row; ++i) {
            if (i < col.offset || i >= size_t(col.offset) + col.size) {
                ASSERT_EQ(row[i], 0xEE) << i;
            }
        }
    }
}

// Each column has its own format, even for fields of the same meaning. Chip ids are lower-case
// hexadecimal without padding, the NAND flag is padded to eight upper-case digits, and the SPI NOR
// flag is unpadded. The single data_len of 50000000 appears as 0x02FAF080 under "Data length" and
// as a decimal under "clock", because both NAND layouts describe the same struct.
TEST(ChipCellCodec, FieldsAreShownInTheirColumnsFormats) {
    tag_Nand_Phy_Info nand{};
    nand.chip_id = 0xECDA1095;
    nand.page_size = 2048;
    nand.spare_size = 224;
    nand.flag = 0x1A0;
    nand.data_len = 50000000;
    std::strcpy(nand.des_str, "K9F2G08");
    const auto* row = reinterpret_cast<const uint8_t*>(&nand);
    EXPECT_EQ(FormatChipCell(ColumnNamed(kNandChipLayout, L"ChipID"), row), L"0xecda1095");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kNandChipLayout, L"Page Size"), row), L"2048");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kNandChipLayout, L"Spare size"), row), L"224");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kNandChipLayout, L"Flag"), row), L"0x000001A0");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kNandChipLayout, L"Data length"), row), L"0x02FAF080");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kSpiNandChipLayout, L"clock"), row), L"50000000");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kNandChipLayout, L"Descriptor string"), row), L"K9F2G08");

    T_SFLASH_PHY_INFO nor{};
    nor.total_size = 3000000000u;
    nor.flag = 0x0C;
    std::memset(nor.des_str, 'A', sizeof nor.des_str);  // no terminator: shown up to the field's end
    const auto* norRow = reinterpret_cast<const uint8_t*>(&nor);
    // The size is shown as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296. The
    // parsing test reads this same text back.
    EXPECT_EQ(FormatChipCell(ColumnNamed(kSpiNorChipLayout, L"Total_Size"), norRow), L"-1294967296");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kSpiNorChipLayout, L"Flag"), norRow), L"0xc");
    EXPECT_EQ(FormatChipCell(ColumnNamed(kSpiNorChipLayout, L"Descriptor string"), norRow), CString(std::wstring(32, L'A').c_str()));
}

// The descriptor field is 32 bytes. A text of 40 characters is cut to its first 31, and byte 31
// becomes the terminator. The second parse reuses the same row, so bytes 5 to 31 would still hold
// digits of the long text if the field were not cleared.
TEST(ChipCellCodec, DescriptorKeepsItsFirst31BytesAndATerminator) {
    for (const ChipTableLayout* layout : {&kNandChipLayout, &kSpiNorChipLayout}) {
        const ChipColumn& col = ColumnNamed(*layout, L"Descriptor string");
        uint8_t row[64];
        std::memset(row, 0xEE, sizeof row);
        ParseChipCell(col, L"0123456789012345678901234567890123456789", row);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + col.offset)), "0123456789012345678901234567890");
        EXPECT_EQ(row[col.offset + 31], 0);
        ParseChipCell(col, L"short", row);  // the rest of the field is cleared
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + col.offset)), "short");
        for (int i = 5; i < 32; ++i) ASSERT_EQ(row[col.offset + i], 0) << i;
    }
}

// The order matters beyond looks: the page tests address cells by number, and list column i + 1
// shows layout column i because list column 0 holds the row number. "Spare size" is seventh in the
// NAND layout, hence list column 7.
TEST(ChipCellCodec, LayoutsHaveTheirColumnsInOrder) {
    auto headers = [](const ChipTableLayout& l) {
        std::wstring all;
        for (int i = 0; i < l.columnCount; ++i) all += std::wstring(l.columns[i].header) + L"|";
        return all;
    };
    EXPECT_EQ(headers(kNandChipLayout),
              L"ChipID|Page Size|Page per block|Total block number|Group block number|Plane block number|"
              L"Spare size|Column address cycle|Last column addrress cycle mask bit|Row address cycle|"
              L"Last row address cycle mask bit|Custom nandflash|Flag|Command length|Data length|Descriptor string|");
    EXPECT_EQ(headers(kSpiNandChipLayout),
              L"ChipID|Page Size|Page per block|Total block number|Plane block number|Spare size|Custom nandflash|"
              L"Flag|clock|Descriptor string|");
    EXPECT_EQ(headers(kSpiNorChipLayout),
              L"ChipID|Total_Size|Page Size|Program Size|Erase Size|Clock|Flag|Protect Mask|Descriptor string|"
              L"disk_Esize(K)|");
    // The fixed 64-byte buffers of the codec tests depend on these sizes, so a longer row needs
    // larger buffers there.
    EXPECT_EQ(kNandChipLayout.rowSize, 64u);
    EXPECT_EQ(kSpiNorChipLayout.rowSize, 60u);
}

// ---- the pages in a sheet ----

// The settings dialog's part: a sheet of the three pages; OK saves the pages that were shown.
class PagesHost : public CDialog {
public:
    // The pages take the config parameter and not config_, since members are initialised in
    // declaration order and config_ is bound last.
    PagesHost(const CLang& lang, CBurnConfig& config)
        : CDialog(kHostDialog), nand(lang, config), spiNand(lang, config), spiNor(lang, config), config_(config) {}
    CTreePropSheet sheet;
    CPageNandflash nand;
    CPageSpiNandflash spiNand;
    CPageSpiflash spiNor;

protected:
    // The pages are added and the tree mode is set before the sheet's window is created as a child
    // of this dialog.
    bool OnInitDialog() override {
        for (CPropertyPage* p : Pages()) sheet.AddPage(p);
        sheet.SetTreeViewMode(true, true, false);
        // WS_EX_CONTROLPARENT lets the dialog's keyboard navigation move into the controls inside
        // the sheet.
        if (!sheet.Create(this, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT)) return false;
        return CDialog::OnInitDialog();
    }
    // Saving comes before the base call, which closes the dialog, because the rows are read from
    // list controls that must still exist. A page without a window is skipped: it has no list rows
    // to read, and its table in the configuration must stay as it was.
    void OnOK() override {
        for (CPageChipTable* p : Pages())
            if (p->GetSafeHwnd()) p->SaveConfig(config_);
        CDialog::OnOK();
    }

private:
    // The order here sets the page indexes that Select uses: 0 for NAND, 1 for SPI NAND, 2 for SPI
    // NOR.
    std::array<CPageChipTable*, 3> Pages() { return {&nand, &spiNand, &spiNor}; }
    // Refers to the fixture's configuration, so what OnOK saves can be checked after the host is
    // gone.
    CBurnConfig& config_;
};

// The fixture is built anew for each test, so edits saved by one test do not reach the next.
// Within one test, successive RunHost calls share the same configuration.
class ChipPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        lang.LoadDefaultTexts();
        tag_Nand_Phy_Info a{};
        a.chip_id = 0xECDA1095;
        a.page_size = 2048;
        a.page_per_blk = 64;
        a.blk_num = 2048;
        a.group_blk_num = 2048;
        a.plane_blk_num = 1024;
        a.spare_size = 64;
        a.col_cycle = 2;
        a.row_cycle = 3;
        a.flag = 0x120;
        a.cmd_len = 0x11;
        a.data_len = 0x22;
        std::strcpy(a.des_str, "K9F2G08");
        // The second row differs from the first only in id and descriptor, and its short id shows
        // that the id column adds no leading zeros.
        tag_Nand_Phy_Info b = a;
        b.chip_id = 0x2C;
        std::strcpy(b.des_str, "MT29F");
        config.nandChips = {a, b};
        tag_Nand_Phy_Info s = a;  // carries values in the fields the SPI NAND page does not show
        s.chip_id = 0xC8F1;
        // The SPI NAND page shows this field in its "clock" column.
        s.data_len = 50000000;
        config.spiNandChips = {s};
        T_SFLASH_PHY_INFO n{};
        n.chip_id = 0xEF4018;
        n.total_size = 16 << 20;
        n.page_size = 256;
        n.program_size = 256;
        n.erase_size = 4096;
        n.clock = 20000000;
        n.flag = 0x3;
        n.protect_mask = 0x1C;
        n.disk_erase_kb = 4;
        std::strcpy(n.des_str, "W25Q128");
        config.spiNorChips = {n};
    }

    // Runs the host modally; fn acts inside it and ends it with OK or Cancel.
    INT_PTR RunHost(std::function<void(PagesHost&)> fn) {
        // The callback is queued first because DoModal blocks until the dialog ends. Capturing
        // host and fn by reference works since both outlive that call. fn must end the dialog or
        // post IDOK, otherwise DoModal does not return.
        PagesHost host(lang, config);
        RunLater([&] { fn(host); });
        return host.DoModal();
    }
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    static void Select(PagesHost& host, int page) { ASSERT_TRUE(host.sheet.SetActivePage(page)); }
    // Goes through the in-place editor as a user would, then pumps messages so that posted work is
    // finished before the cell is checked. The cell keeps the text exactly as typed: "300" stays
    // "300" in the list even for an 8-bit field, and is cut only when the page is saved.
    static void EditCell(CListCtrlEx& list, int row, int col, const wchar_t* text) {
        CListCellEdit* editor = list.EditCell(row, col);
        ASSERT_NE(editor, nullptr);
        editor->SetWindowText(text);
        editor->EndEdit();
        PumpMessages();
        ASSERT_EQ(list.GetItemText(row, col), text);
    }

    CLang lang;
    CBurnConfig config;
};

TEST_F(ChipPagesTest, ListsAreFilledFromTheConfiguration) {
    EXPECT_EQ(RunHost([](PagesHost& host) {
                  CListCtrlEx& l = host.nand.List();
                  EXPECT_EQ(host.nand.GetDlgItemText(IDC_NANDFLASH_LABEL), L"Nandflash List: ");
                  EXPECT_EQ(l.GetDlgCtrlID(), IDC_NANDFLASH_LIST);
                  EXPECT_EQ(l.GetExtendedStyle() & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT),
                            DWORD(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT));
                  // Sixteen layout columns plus the row number in column 0. The other two pages
                  // have ten layout columns and so eleven in the list.
                  ASSERT_EQ(l.GetColumnCount(), 17);
                  EXPECT_EQ(l.GetColumnWidth(0), 40);
                  EXPECT_EQ(l.GetColumnWidth(1), 90);
                  EXPECT_EQ(l.GetColumnWidth(16), 130);
                  ASSERT_EQ(l.GetItemCount(), 2);
                  // In list column order: the row number, then the fields set in SetUp. The zeros
                  // are the two mask fields and the custom flag, which SetUp leaves cleared.
                  const wchar_t* first[] = {L"1", L"0xecda1095", L"2048", L"64", L"2048", L"2048", L"1024", L"64",
                                            L"2", L"0", L"3", L"0", L"0", L"0x00000120", L"0x00000011",
                                            L"0x00000022", L"K9F2G08"};
                  for (int c = 0; c < 17; ++c) EXPECT_EQ(l.GetItemText(0, c), first[c]) << c;
                  EXPECT_EQ(l.GetItemText(1, 0), L"2");
                  EXPECT_EQ(l.GetItemText(1, 1), L"0x2c");
                  EXPECT_EQ(l.GetItemText(1, 16), L"MT29F");

                  Select(host, 1);
                  CListCtrlEx& sn = host.spiNand.List();
                  EXPECT_EQ(host.spiNand.GetDlgItemText(IDC_SPINANDFLASH_LABEL), L"SpiNandflash List: ");
                  ASSERT_EQ(sn.GetColumnCount(), 11);
                  ASSERT_EQ(sn.GetItemCount(), 1);
                  EXPECT_EQ(sn.GetItemText(0, 1), L"0xc8f1");
                  // Column 9 is "clock", filled from data_len.
                  EXPECT_EQ(sn.GetItemText(0, 9), L"50000000");

                  Select(host, 2);
                  CListCtrlEx& nor = host.spiNor.List();
                  EXPECT_EQ(host.spiNor.GetDlgItemText(IDC_SPIFLASH_LABEL), L"Spiflash list:");
                  ASSERT_EQ(nor.GetColumnCount(), 11);
                  const wchar_t* norRow[] = {L"1", L"0xef4018", L"16777216", L"256", L"256", L"4096",
                                             L"20000000", L"0x3", L"0x1c", L"W25Q128", L"4"};
                  for (int c = 0; c < 11; ++c) EXPECT_EQ(nor.GetItemText(0, c), norRow[c]) << c;
                  // Ends the dialog directly, so OnOK does not run and nothing is saved.
                  host.EndDialog(IDCANCEL);
              }),
              IDCANCEL);
}

TEST_F(ChipPagesTest, CellEditsReachTheConfigurationOnOkOnly) {
    // Cancel: the edits stay in the page.
    EXPECT_EQ(RunHost([](PagesHost& host) {
                  // Column 7 is "Spare size". The typed text is lost with this host, so the second
                  // run starts again from 64.
                  EditCell(host.nand.List(), 0, 7, L"300");
                  host.EndDialog(IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(config.nandChips.size(), 2u);
    EXPECT_EQ(config.nandChips[0].spare_size, 64);

    // OK: hexadecimal and decimal cells are read back into the rows.
    EXPECT_EQ(RunHost([](PagesHost& host) {
                  CListCtrlEx& l = host.nand.List();
                  EditCell(l, 0, 1, L"98f1");       // chip id without its prefix
                  EditCell(l, 0, 2, L"4096");
                  EditCell(l, 0, 7, L"300");        // too wide for 8 bits: its low bits
                  EditCell(l, 0, 3, L"lots");       // not a number: 0
                  // The largest 32-bit value, which a signed conversion could not hold.
                  EditCell(l, 0, 13, L"0xFFFFFFFF");
                  EditCell(l, 1, 16, L"0123456789012345678901234567890123456789");
                  // Sent as a command so that OnOK runs and saves; EndDialog(IDOK) would close
                  // without saving. Posting lets this callback return before the dialog handles
                  // it.
                  PostMessageW(host.m_hWnd, WM_COMMAND, IDOK, 0);
              }),
              IDOK);
    ASSERT_EQ(config.nandChips.size(), 2u);
    const tag_Nand_Phy_Info& a = config.nandChips[0];
    EXPECT_EQ(a.chip_id, 0x98F1u);
    EXPECT_EQ(a.page_size, 4096);
    EXPECT_EQ(a.spare_size, 44);
    EXPECT_EQ(a.page_per_blk, 0);
    EXPECT_EQ(a.flag, 0xFFFFFFFFu);
    EXPECT_EQ(a.blk_num, 2048);  // untouched cells keep their values
    EXPECT_EQ(a.cmd_len, 0x11u);
    EXPECT_STREQ(a.des_str, "K9F2G08");
    EXPECT_STREQ(config.nandChips[1].des_str, "0123456789012345678901234567890");
    EXPECT_EQ(config.nandChips[1].chip_id, 0x2Cu);
    // Pages never shown leave their tables alone.
    EXPECT_EQ(config.spiNorChips.size(), 1u);
    // Saving the SPI NAND page would have set cmd_len to zero, as that page has no column for it.
    // The surviving 0x11 therefore shows that the page was not saved.
    EXPECT_EQ(config.spiNandChips[0].cmd_len, 0x11u);
}

TEST_F(ChipPagesTest, SavedRowsFollowTheListsRows) {
    EXPECT_EQ(RunHost([](PagesHost& host) {
                  // Every NAND row removed.
                  host.nand.List().DeleteAllItems();
                  // A SPI NAND row saved by its page: the NAND-only fields are zero.
                  Select(host, 1);
                  // A SPI NOR row added with only an id and a descriptor.
                  Select(host, 2);
                  CListCtrlEx& nor = host.spiNor.List();
                  // Goes in after the existing row 0, with its row number as the text of column 0.
                  // Cells not set here stay empty and are read as zero on saving.
                  const int r = nor.InsertItem(1, L"2");
                  nor.SetItemText(r, 1, L"0xC22018");
                  // Column 9 is the descriptor in the SPI NOR list, followed by "disk_Esize(K)" in
                  // column 10.
                  nor.SetItemText(r, 9, L"MX25L128");
                  PostMessageW(host.m_hWnd, WM_COMMAND, IDOK, 0);
              }),
              IDOK);
    // An emptied list gives an empty table; the old rows are not kept.
    EXPECT_TRUE(config.nandChips.empty());

    ASSERT_EQ(config.spiNandChips.size(), 1u);
    const tag_Nand_Phy_Info& s = config.spiNandChips[0];
    EXPECT_EQ(s.chip_id, 0xC8F1u);
    EXPECT_EQ(s.page_size, 2048);
    EXPECT_EQ(s.plane_blk_num, 1024);
    EXPECT_EQ(s.data_len, 50000000u);
    EXPECT_EQ(s.flag, 0x120u);
    // These fields have no column on the SPI NAND page. SetUp gave the row a group count of 2048,
    // 2 column cycles, 3 row cycles and command length 0x11, so the zeros show that a saved row is
    // built from its cells alone and not merged with the old one.
    EXPECT_EQ(s.group_blk_num, 0);
    EXPECT_EQ(s.col_cycle, 0);
    EXPECT_EQ(s.col_mask, 0);
    EXPECT_EQ(s.row_cycle, 0);
    EXPECT_EQ(s.row_mask, 0);
    EXPECT_EQ(s.cmd_len, 0u);

    ASSERT_EQ(config.spiNorChips.size(), 2u);
    // The untouched row makes the round trip through its text: 16 << 20 is shown as 16777216 and
    // read back unchanged.
    EXPECT_EQ(config.spiNorChips[0].total_size, 16u << 20);
    EXPECT_EQ(config.spiNorChips[0].disk_erase_kb, 4);
    const T_SFLASH_PHY_INFO& added = config.spiNorChips[1];
    EXPECT_EQ(added.chip_id, 0xC22018u);
    EXPECT_STREQ(added.des_str, "MX25L128");
    EXPECT_EQ(added.total_size, 0u);
    EXPECT_EQ(added.flag, 0);
    // No column of the SPI NOR layout covers this field, so it must come out as zero and not as
    // leftover memory.
    EXPECT_EQ(added.reserved, 0);
}

}  // namespace
