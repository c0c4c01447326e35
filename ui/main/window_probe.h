// The main window as an operator sees it, read and pressed from another thread of the same process:
// the hosts around the emulated program play the operator through these. The window is found by the
// Next/Exit button it holds and its controls by their ids; nothing but window messages reaches it.
#pragma once

#include <windows.h>

#include <string>

namespace window_probe {

// The top-level window of this process that holds the Next/Exit button; null while there is none.
HWND FindMainWindow();
// The first window below `parent` with this control id; null when there is none.
HWND FindControl(HWND parent, int id);

// A window's text; empty for a null window or one that does not answer within five seconds.
std::wstring Text(HWND window);
// The number a counter of the main window shows (0 when it shows none).
int Number(HWND frame, int id);
// UTF-8, as the reports write what the window shows.
std::string Narrow(const std::wstring& text);

// The Next/Exit button: whether it is shown, and a click on it as the mouse would send it.
bool NextButtonShown(HWND frame);
void ClickNextButton(HWND frame);

// The command of the menu item with this text (searched through every pop-up); 0 when there is none.
UINT MenuCommand(HMENU menu, const std::wstring& text);

// The channel list (the frame's first pane), its rows and the text of one of its cells.
HWND ChannelList(HWND frame);
int RowCount(HWND list);
std::wstring RowText(HWND list, int row, int column);

}  // namespace window_probe
