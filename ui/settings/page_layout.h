// Small layout helpers of the settings pages: showing, enabling and moving groups of controls by id.
// Positions are the page's client coordinates in pixels; moves keep each control's size and Z order.
#pragma once

#include <initializer_list>

#include "fw_wnd.h"

namespace page_layout {

inline void Show(const CWnd& page, std::initializer_list<int> ids, bool show) {
    for (int id : ids) page.ShowDlgItem(id, show);
}

inline void Enable(const CWnd& page, std::initializer_list<int> ids, bool on) {
    for (int id : ids) page.EnableDlgItem(id, on);
}

inline void Check(const CWnd& page, std::initializer_list<int> ids, bool on) {
    for (int id : ids) page.CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED);
}

// True when the control itself is shown (its page may be hidden behind another page).
inline bool Shown(const CWnd& page, int id) {
    return (::GetWindowLongW(page.GetDlgItem(id), GWL_STYLE) & WS_VISIBLE) != 0;
}

// The control's top edge in the page's client coordinates.
inline int Top(const CWnd& page, int id) {
    RECT r{};
    ::GetWindowRect(page.GetDlgItem(id), &r);
    page.ScreenToClient(&r);
    return r.top;
}

template <typename Ids>
void MoveBy(const CWnd& page, const Ids& ids, int dy) {
    for (int id : ids) {
        HWND control = page.GetDlgItem(id);
        if (!control) continue;
        RECT r{};
        ::GetWindowRect(control, &r);
        page.ScreenToClient(&r);
        ::SetWindowPos(control, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    page.Invalidate();
}

}  // namespace page_layout
