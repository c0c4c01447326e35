/*
 * Every question goes first to the matching callback of the installed responder, whose answer is
 * returned unchanged; the Win32 dialog appears only when that callback is empty. The callbacks are
 * tested one by one, so a responder may answer message boxes and leave files and folders to the
 * real dialogs.
 */
#include "fw_prompts.h"

#include <commdlg.h>
#include <shlobj.h>

#include <vector>

#include "fw_app.h"

namespace {
// Set and read on the GUI thread only.
FwPromptResponder& Responder() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static FwPromptResponder responder;
    return responder;
}
}  // namespace

void FwSetPromptResponder(FwPromptResponder responder) { Responder() = std::move(responder); }

int FwMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    FwMessageBoxRequest request{owner, text ? text : L"", caption ? caption : L"", type};
    if (Responder().messageBox) return Responder().messageBox(request);
    return MessageBoxW(owner, request.text.c_str(), request.caption.c_str(), type);
}

int FwAppMessageBox(const wchar_t* text, UINT type) {
    CWinApp* app = FwGetApp();
    HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    // With a dialog open over the main window the box has to belong to that dialog; owned by the
    // main window, it would leave the dialog enabled.
    if (owner) owner = GetLastActivePopup(owner);
    return FwMessageBox(owner, text, app ? app->m_appName.c_str() : L"", type);
}

bool FwFileDialog(const FwFileDialogRequest& request, CString& path) {
    if (Responder().fileDialog) return Responder().fileDialog(request, path);
    // The filter uses '|' between its parts; the dialog wants zero characters.
    std::vector<wchar_t> filter(request.filter.begin(), request.filter.end());
    for (auto& c : filter) {
        if (c == L'|') c = L'\0';
    }
    // The list must end with an empty string, hence two zeros: "A|*.a" becomes A, 0, *.a, 0, 0.
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    std::vector<wchar_t> name(MAX_PATH * 4, L'\0');
    // The last element is held back and stays zero, so a name that is too long is cut but still
    // terminated.
    wcsncpy(name.data(), request.initialName.c_str(), name.size() - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = request.owner;
    ofn.lpstrFilter = request.filter.empty() ? nullptr : filter.data();
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = static_cast<DWORD>(name.size());
    ofn.lpstrDefExt = request.defaultExt.empty() ? nullptr : request.defaultExt.c_str();
    ofn.Flags = request.flags | OFN_EXPLORER;
    BOOL ok = request.open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    if (!ok) return false;
    path = name.data();
    return true;
}

bool FwBrowseForFolder(HWND owner, const wchar_t* title, CString& folder) {
    if (Responder().browseFolder) return Responder().browseFolder({owner, title ? title : L""}, folder);
    wchar_t display[MAX_PATH] = {};
    BROWSEINFOW bi{};
    bi.hwndOwner = owner;
    bi.pszDisplayName = display;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (!pidl) return false;
    wchar_t path[MAX_PATH] = {};
    bool ok = SHGetPathFromIDListW(pidl, path) != FALSE;
    // The caller owns the item list, so it is freed whether or not it gave a path.
    CoTaskMemFree(pidl);
    if (ok) folder = path;
    return ok;
}
