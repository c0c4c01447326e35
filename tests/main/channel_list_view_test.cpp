// The channel list: elapsed-time texts, the progress cell drawn into a memory DC, and the real view in
// a frame (rows and their texts, redraws, the seven-column layout, the guide pictures).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>

#include "channel_list_view.h"
#include "fw_app.h"
#include "fw_gdi.h"

namespace {

CWinApp theApp(L"Channel list test");

// A 32-bit memory surface whose pixels the test reads.
class Surface {
public:
    // The bitmap is made to match the screen, because one made to match a fresh memory DC would be
    // monochrome. RGB(1, 2, 3) then marks every pixel as untouched, and the tests look for it
    // where nothing may be drawn.
    Surface(int width, int height) : m_dc(nullptr), w(width), h(height) {
        HDC screen = GetDC(nullptr);
        m_bitmap.CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        m_dc.SelectBitmap(m_bitmap);
        CRect all(0, 0, width, height);
        m_dc.FillSolidRect(all, RGB(1, 2, 3));
    }
    HDC dc() { return m_dc; }
    COLORREF At(int x, int y) { return GetPixel(m_dc, x, y); }

private:
    CBitmap m_bitmap;
    // Declared after the bitmap and so destroyed before it, which means that the bitmap is no
    // longer selected in a living DC when it is deleted.
    CMemoryDC m_dc;

public:
    int w, h;
};

// Compares the channels one by one. The bytes are widened to int before the subtraction, so a
// negative difference does not wrap.
bool Near(COLORREF a, COLORREF b, int tolerance) {
    return abs(GetRValue(a) - GetRValue(b)) <= tolerance && abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Minutes and seconds are padded to two digits and hours are not: 3725 is 1 * 3600 + 2 * 60 + 5
// and reads "1:02:05". The 3599 is the last second before the hour changes.
TEST(ElapsedTime, HoursMinutesAndSecondsWithZeros) {
    const std::pair<unsigned, const wchar_t*> cases[] = {
        {0, L"0:00:00"}, {65, L"0:01:05"}, {3599, L"0:59:59"}, {3725, L"1:02:05"}, {36000, L"10:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(CTaviskView::FormatElapsed(c.first), c.second) << c.first;
}

TEST(ProgressCell, SplitsTheBarAndColoursTheTextOnEachSide) {
    // The narrow 50-pixel cell of the seven-column layout, at 37 %: the text straddles the split.
    Surface s(50, 32);
    const COLORREF bar = RGB(18, 184, 255), onBar = RGB(255, 255, 255), onEmpty = RGB(0, 0, 0);
    DrawProgressCell(s.dc(), CRect(0, 0, 50, 32), 37, bar, onBar, onEmpty);
    // Frame 5 pixels in, inside from 6; split at 6 + 37 % of 38 = 20.
    EXPECT_EQ(s.At(3, 3), RGB(1, 2, 3));
    EXPECT_EQ(s.At(5, 16), RGB(0, 0, 0));  // the frame, drawn with the default black pen
    EXPECT_EQ(s.At(7, 7), bar);
    // Pixels 19 and 20 lie on either side of the split. The inside runs from 6 to 43, 38 pixels
    // wide, and 38 * 37 / 100 is 14 in whole numbers, so the bar covers 6 to 19.
    EXPECT_EQ(s.At(19, 7), bar);
    EXPECT_EQ(s.At(20, 7), kBarEmptyColour);
    EXPECT_EQ(s.At(43, 7), kBarEmptyColour);
    // Each side holds its fill and its text colour, or a blend of the two at the glyphs' edges.
    auto between = [](COLORREF c, COLORREF a, COLORREF b) {
        // Each colour channel is tested by itself and in either order of the limits, so text
        // smoothing that blends red, green and blue by different amounts passes too.
        auto in = [](int v, int x, int y) { return v >= std::min(x, y) && v <= std::max(x, y); };
        return in(GetRValue(c), GetRValue(a), GetRValue(b)) && in(GetGValue(c), GetGValue(a), GetGValue(b)) &&
               in(GetBValue(c), GetBValue(a), GetBValue(b));
    };
    int textOnBar = 0, textOnEmpty = 0;
    // Covers just the inside of the frame, 6 to 25 down and 6 to 43 across, so the black frame is
    // not taken for text.
    for (int y = 6; y < 26; ++y) {
        for (int x = 6; x < 44; ++x) {
            const COLORREF c = s.At(x, y);
            if (x < 20) {
                EXPECT_TRUE(between(c, bar, onBar)) << x << "," << y << " " << std::hex << c;
                textOnBar += c != bar;
            } else {
                EXPECT_TRUE(between(c, kBarEmptyColour, onEmpty)) << x << "," << y << " " << std::hex << c;
                textOnEmpty += c != kBarEmptyColour;
            }
        }
    }
    // Without these two checks a cell that drew no text at all would pass the colour tests above.
    EXPECT_GT(textOnBar, 0);
    EXPECT_GT(textOnEmpty, 0);
}

// The view counts the rows it draws.
class CountingView : public CTaviskView {
public:
    int draws[8] = {};
    void DrawItem(DRAWITEMSTRUCT* dis) override {
        // itemID is unsigned, so an index of -1 becomes a huge number and stays out of the array.
        // Such an item is not counted but is still passed on to the view.
        if (dis->itemID < 8) ++draws[dis->itemID];
        CTaviskView::DrawItem(dis);
    }
};

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.deviceChannel = 3;
        if (!theApp.GetDocTemplate())
            theApp.AddDocTemplate(std::make_unique<CSingleDocTemplate>(
                1, [] { return new CDocument; }, [] { return new CFrameWnd; },
                [this] {
                    auto* v = new CountingView;
                    v->SetConfig(&config);
                    return v;
                }));
        theApp.OnFileNew();
        frame = dynamic_cast<CFrameWnd*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        view = dynamic_cast<CountingView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        // A fixed size keeps the column widths and the centre of the picture independent of the
        // desktop's choice of window size.
        frame->SetWindowPos(nullptr, 0, 0, 800, 600, SWP_NOZORDER);
        Pump();
    }
    void TearDown() override {
        if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
        Pump();
        MSG quit;
        // Closing the main window can leave a quit message behind. The queue belongs to the thread
        // and outlasts the test, so the message is taken out before the next test pumps.
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A quit message is dropped and the loop goes on, so that closing one frame does not
            // cut short the handling of later messages.
            if (msg.message == WM_QUIT) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (view) view->UpdateWindow();
    }
    // Call it after a Pump: paints that are still pending would otherwise be counted for the next
    // step.
    void ClearDraws() {
        for (int& d : view->draws) d = 0;
    }

    CBurnConfig config;
    CFrameWnd* frame = nullptr;
    CountingView* view = nullptr;
};

TEST_F(ViewTest, RowsHoldTheChannelsTextsAndIgnoreOtherRows) {
    CListCtrl& list = view->GetListCtrl();
    ASSERT_EQ(list.GetItemCount(), 3);
    EXPECT_TRUE(list.GetStyle() & LVS_NOCOLUMNHEADER);
    EXPECT_TRUE(list.GetStyle() & LVS_OWNERDRAWFIXED);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(view->RowText(row, kColumnName), FormatString(L"Device%d", row));
        EXPECT_EQ(view->RowText(row, kColumnElapsed), L"0:00:00");
        const T_ITEM_PROP* prop = view->ItemProp(row);
        ASSERT_NE(prop, nullptr);
        EXPECT_EQ(prop->progress, 0);
        EXPECT_EQ(prop->state, RGB(100, 100, 100));
        EXPECT_EQ(prop->bar, RGB(18, 184, 255));
    }
    // The rows are owner-drawn, so their height has to come from the view. The picture tests below
    // rely on it for their y positions.
    CRect first;
    ASSERT_TRUE(list.GetItemRect(0, &first, LVIR_BOUNDS));
    EXPECT_EQ(first.Height(), kRowHeight);

    view->SetStatusText(1, L"Download bin");
    view->SetSerialText(1, L"SN0001");
    view->SetMacText(1, L"00:11:22:33:44:55");
    // Both forms of the time are checked afterwards: the cell's text "0:01:05" and the plain 65 in
    // the row's properties.
    view->SetElapsedTime(1, 65);
    view->SetStateColour(1, kWorkingBlue);
    EXPECT_EQ(view->RowText(1, kColumnStatus), L"Download bin");
    EXPECT_EQ(view->RowText(1, kColumnSerial), L"SN0001");
    EXPECT_EQ(view->RowText(1, kColumnMac), L"00:11:22:33:44:55");
    EXPECT_EQ(view->RowText(1, kColumnElapsed), L"0:01:05");
    EXPECT_EQ(view->ItemProp(1)->elapsed, 65u);
    EXPECT_EQ(view->ItemProp(1)->state, kWorkingBlue);

    // With three rows the valid indexes are 0 to 2, so 3 is the first one past the end. The
    // setters must ignore such a row without adding one, which the item count confirms.
    for (int row : {-1, 3, 100}) {
        view->SetStatusText(row, L"x");
        view->SetProgress(row, 50);
        view->SetBarColour(row, kFailureRed);
        view->SetElapsedTime(row, 9);
        EXPECT_EQ(view->ItemProp(row), nullptr);
    }
    EXPECT_EQ(list.GetItemCount(), 3);

    // A reset makes the rows again for the current channel count.
    config.deviceChannel = 5;
    // Row 1 still had its status text from above; finding it empty afterwards proves that the rows
    // are new and not just extended by two.
    view->ResetRows(5);
    EXPECT_EQ(list.GetItemCount(), 5);
    EXPECT_TRUE(view->RowText(1, kColumnStatus).empty());
    EXPECT_EQ(view->RowText(4, kColumnName), L"Device4");
}

TEST_F(ViewTest, AnUnchangedProgressDoesNotRedrawTheRow) {
    // The first setting and its repaint are done before the counts are cleared, so only the
    // repeated value of 40 is measured.
    view->SetProgress(2, 40);
    Pump();
    ClearDraws();
    view->SetProgress(2, 40);
    Pump();
    EXPECT_EQ(view->draws[2], 0);
    view->SetProgress(2, 41);
    Pump();
    // Asks for at least one draw and not for exactly one, because Windows may paint a row more
    // than once.
    EXPECT_GE(view->draws[2], 1);
    EXPECT_EQ(view->ItemProp(2)->progress, 41);
}

TEST_F(ViewTest, TheSevenColumnLayoutDrawsTheBarInItsNarrowFirstColumn) {
    CListCtrl& list = view->GetListCtrl();
    CRect before;
    ASSERT_TRUE(list.GetItemRect(0, &before, LVIR_LABEL));
    // Before the change the first column takes most of the 800-pixel frame; afterwards its label
    // must fit in 50.
    EXPECT_GE(before.Width(), 600);
    view->SetStatusText(0, L"old");
    view->BuildColumns();
    ASSERT_EQ(list.GetColumnCount(), 7);
    const int widths[7] = {50, 80, 200, 250, 80, 150, 150};
    for (int col = 0; col < 7; ++col) EXPECT_EQ(list.GetColumnWidth(col), widths[col]) << col;
    EXPECT_EQ(list.GetItemCount(), 3);
    // BuildColumns makes the rows again, so a text set earlier is gone and has to be set anew, as
    // "new" is below.
    EXPECT_TRUE(view->RowText(0, kColumnStatus).empty());
    CRect label;
    ASSERT_TRUE(list.GetItemRect(0, &label, LVIR_LABEL));
    // The label may be a little narrower than its 50-pixel column, hence a range instead of one
    // width.
    EXPECT_LE(label.Width(), 50);
    EXPECT_GE(label.Width(), 40);
    view->SetStatusText(0, L"new");
    EXPECT_EQ(view->RowText(0, kColumnStatus), L"new");
}

TEST_F(ViewTest, TheGuidePictureLiesBehindTheRows) {
    const CRect client = view->GetClientRect();
    Surface s(client.Width(), 420);
    DRAWITEMSTRUCT dis = {};
    dis.CtlType = ODT_LISTVIEW;
    // Row 2 is the last of the three and the only one drawn here, so the band of row 1 can change
    // only if the picture spills into it.
    dis.itemID = 2;
    dis.hDC = s.dc();
    view->GetListCtrl().GetItemRect(2, &dis.rcItem, LVIR_BOUNDS);
    view->DrawItem(&dis);
    // Row 1 (y 32..63) keeps what was there; below the rows the picture shows.
    const int x = client.Width() / 2;
    // This point is 5 pixels below the picture's top edge, so it keeps the marker colour only
    // because the picture leaves out the area of the rows.
    EXPECT_EQ(s.At(x, kGuidePictureTop + 5), RGB(1, 2, 3));
    EXPECT_NE(s.At(x, 200), RGB(1, 2, 3));
}

TEST_F(ViewTest, TheGuidePictureShowsUntilARowLeavesZero) {
    // With a single row, row 0 is also the last one, and the list covers as little of the picture
    // as possible.
    config.deviceChannel = 1;
    view->ResetRows(1);
    const CRect client = view->GetClientRect();
    Surface s(client.Width(), 420);
    DRAWITEMSTRUCT dis = {};
    dis.CtlType = ODT_LISTVIEW;
    dis.itemID = 0;
    dis.hDC = s.dc();
    view->GetListCtrl().GetItemRect(0, &dis.rcItem, LVIR_BOUNDS);
    // The power-off picture: the device's grey body below the rows, centred in the view.
    const int left = (client.Width() - kGuidePictureSide) / 2;
    // The sample points are given on a grid of 160 units and scaled to the picture's side.
    // Multiplying first keeps the whole-number division exact enough: with a side of 320, 60 would
    // become 120.
    const int bodyX = left + 60 * kGuidePictureSide / 160, bodyY = kGuidePictureTop + 130 * kGuidePictureSide / 160;
    view->DrawItem(&dis);
    EXPECT_TRUE(Near(s.At(bodyX, bodyY), RGB(70, 76, 84), 24)) << std::hex << s.At(bodyX, bodyY);
    // Two pixels left of the picture nothing may be drawn, which ties down the centring as well as
    // the colour.
    EXPECT_EQ(s.At(left - 2, bodyY), RGB(1, 2, 3));

    // The connect picture after Next: its green + button.
    view->SetGuidePicture(1);
    // Draws onto the same surface, so the second picture has to cover the first for the button's
    // green to show.
    view->DrawItem(&dis);
    const int buttonX = left + 66 * kGuidePictureSide / 160, buttonY = kGuidePictureTop + 124 * kGuidePictureSide / 160;
    EXPECT_TRUE(Near(s.At(buttonX, buttonY), RGB(0, 179, 90), 24)) << std::hex << s.At(buttonX, buttonY);

    // Once the row moves, the picture is no longer drawn.
    Surface after(client.Width(), 420);
    dis.hDC = after.dc();
    view->SetProgress(0, 1);
    view->DrawItem(&dis);
    EXPECT_EQ(after.At(buttonX, buttonY), RGB(1, 2, 3));
}

}  // namespace
