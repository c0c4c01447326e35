// The program's one place for each question to the person at the screen: message boxes,
// file open and save dialogs, and folder browsing. Tests install a responder that answers
// instead of a person; without one the real Win32 dialogs are shown.
#pragma once

#include <windows.h>
#include <commdlg.h>  // OFN_* flags of FwFileDialogRequest

#include <functional>

#include "fw_string.h"

struct FwMessageBoxRequest {
    HWND owner;
    CString text;
    CString caption;
    UINT type;
};

struct FwFileDialogRequest {
    bool open;             // true: open, false: save as
    CString filter;        // "Name|*.ext|Other|*.*||" form
    CString defaultExt;
    CString initialName;   // preset file name
    DWORD flags;           // OFN_* flags
    HWND owner;
};

struct FwFolderRequest {
    HWND owner;
    CString title;
};

struct FwPromptResponder {
    // Each returns the answer the dialog would have given.
    std::function<int(const FwMessageBoxRequest&)> messageBox;              // IDOK, IDCANCEL, ...
    std::function<bool(const FwFileDialogRequest&, CString& path)> fileDialog;  // false: cancelled
    std::function<bool(const FwFolderRequest&, CString& folder)> browseFolder;  // false: cancelled
};

// Installs a responder (tests); pass an empty one to go back to the real dialogs.
void FwSetPromptResponder(FwPromptResponder responder);

int FwMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
// The application's message box with the application's title as caption.
int FwAppMessageBox(const wchar_t* text, UINT type = MB_OK);

// A file open/save dialog; path receives the chosen file. False when cancelled.
bool FwFileDialog(const FwFileDialogRequest& request, CString& path);

// Folder browsing; folder receives the chosen folder. False when cancelled.
bool FwBrowseForFolder(HWND owner, const wchar_t* title, CString& folder);
