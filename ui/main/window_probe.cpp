/*
 * Finds the program's main window and its controls by enumeration, then reads or presses them with
 * window messages. FindControl is the base of the rest: FindMainWindow uses it to recognise the
 * frame, and the button, counter and list helpers use it to turn an id into a window. Nothing is
 * cached, so each call sees the windows as they are at that moment.
 */
#include "window_probe.h"

#include <commctrl.h>

#include "main_controls.h"

namespace window_probe {

namespace {

constexpr int kChannelList = 0xE900;  // the frame's first pane

}  // namespace

// EnumChildWindows also visits children of children, so the control may sit at any depth. The
// callback returns FALSE at the first match, which ends the walk.
HWND FindControl(HWND parent, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (GetDlgCtrlID(window) == s->id) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

HWND FindMainWindow() {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // No message is sent: the window may be in the middle of its creation.
            if (process == GetCurrentProcessId() && FindControl(window, main_ctl::kUpdateButton) != nullptr) {
                reinterpret_cast<Search*>(param)->found = window;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    DWORD_PTR got = 0;
    // The 512 counts the terminator, so at most 511 characters arrive. The timeout keeps the
    // calling thread from waiting forever on a busy window.
    if (window) SendMessageTimeoutW(window, WM_GETTEXT, 512, LPARAM(text), SMTO_ABORTIFHUNG, 5000, &got);
    return text;
}

// _wtoi reads leading digits and gives 0 when there are none, so a missing control and a shown 0
// look alike.
int Number(HWND frame, int id) { return _wtoi(Text(FindControl(frame, id)).c_str()); }

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so n leaves out a terminator and is the exact string size:
    // a lone U+00E9 gives n = 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool NextButtonShown(HWND frame) {
    HWND button = FindControl(frame, main_ctl::kUpdateButton);
    return button != nullptr && IsWindowVisible(button);
}

void ClickNextButton(HWND frame) {
    HWND button = FindControl(frame, main_ctl::kUpdateButton);
    // The click is posted to the button's parent, so the caller does not wait for the handler,
    // even if that opens a modal window.
    if (button)
        PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(main_ctl::kUpdateButton, BN_CLICKED), LPARAM(button));
}

UINT MenuCommand(HMENU menu, const std::wstring& text) {
    const int count = menu ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            // Depth first: 0 means that this pop-up lacks the item, and the search goes on with
            // the next one.
            if (const UINT id = MenuCommand(sub, text)) return id;
            continue;
        }
        wchar_t item[256] = {};
        GetMenuStringW(menu, UINT(i), item, 256, MF_BYPOSITION);
        // The whole text must match, including any ampersand and any shortcut text after a tab.
        if (text == item) return GetMenuItemID(menu, i);
    }
    return 0;
}

HWND ChannelList(HWND frame) { return FindControl(frame, kChannelList); }

int RowCount(HWND list) { return list ? int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0; }

std::wstring RowText(HWND list, int row, int column) {
    wchar_t text[256] = {};
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    // This message carries a plain pointer that Windows does not copy between processes, so the
    // list must belong to this process.
    SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), LPARAM(&item));
    return text;
}

}  // namespace window_probe
