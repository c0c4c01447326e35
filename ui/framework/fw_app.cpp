/*
 * Runs the application from start-up to exit code and opens its single document. FwRunApp calls
 * InitInstance and then Run, which alternates between idle calls and PumpMessage until the quit
 * message arrives. File commands and the command line both end in the template's OpenDocumentFile,
 * which creates the document and frame when they are missing and reuses them afterwards. Settings
 * and the recent file list live in the registry under a path built from m_registryKey and
 * m_appName, so both must be set before the list is loaded.
 */
#include "fw_app.h"

#include <commdlg.h>
#include <shellapi.h>

#include "fw_frame.h"
#include "fw_ids.h"
#include "fw_prompts.h"
#include "fw_resource.h"

namespace {
CWinApp* g_app = nullptr;  // the one application object; set before any thread starts
}

CWinApp* FwGetApp() { return g_app; }

CWinApp::CWinApp(const wchar_t* appName) : m_appName(appName ? appName : L""), m_hInstance(GetModuleHandleW(nullptr)) {
    g_app = this;
    OnCommandId(ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommandId(ID_FILE_OPEN, [this] { OnFileOpen(); });
}

CWinApp::~CWinApp() {
    // Cleared only while it still points here, so destroying one object does not unregister
    // another constructed later.
    if (g_app == this) g_app = nullptr;
}

int FwRunApp(CWinApp& app) {
    // The name has to be settled before InitInstance, since the registry calls made from there
    // build their path from it.
    if (app.m_appName.empty()) app.m_appName = FwLoadString(FW_IDS_APP_TITLE);
    if (!app.InitInstance()) {
        if (app.m_pMainWnd) app.m_pMainWnd->DestroyWindow();
        // The message loop has not run here, so the base ExitInstance returns m_exitCode as
        // InitInstance left it, 0 by default.
        return app.ExitInstance();
    }
    return app.Run();
}

bool CWinApp::PreTranslateMessage(MSG* msg) {
    HWND top = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    return FwPreTranslateChain(msg, top);
}

bool CWinApp::PumpMessage() {
    MSG& msg = m_msgCur;
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
        m_exitCode = static_cast<int>(msg.wParam);
        return false;
    }
    // Copied: a handler may run a nested loop that takes further messages into m_msgCur.
    MSG handled = msg;
    if (!PreTranslateMessage(&handled)) {
        TranslateMessage(&handled);
        DispatchMessageW(&handled);
    }
    return true;
}

int CWinApp::Run() {
    long idleCount = 0;
    bool idle = true;
    POINT lastMouse{-1, -1};
    MSG peeked;
    for (;;) {
        // With an empty queue, OnIdle(0) updates the bars and returns true, then OnIdle(1) returns
        // false and ends the pass. PumpMessage then blocks in GetMessageW instead of spinning.
        // PM_NOREMOVE leaves a message found here for PumpMessage to take.
        while (idle && !PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) idle = false;
        }
        do {
            if (!PumpMessage()) return ExitInstance();
            // Paints and mouse moves that do not move do not restart the idle pass; the message
            // judged is the one just handled, not the one last peeked at.
            const MSG& msg = m_msgCur;
            bool restarts = msg.message != WM_PAINT && msg.message != 0x0118 /* system timer */;
            if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
                // Windows can send a mouse move although the pointer stayed put, so the position
                // decides and not the message alone.
                restarts = msg.pt.x != lastMouse.x || msg.pt.y != lastMouse.y;
                lastMouse = msg.pt;
            }
            if (restarts) {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    }
}

bool CWinApp::OnIdle(long count) {
    if (count == 0) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd); frame && frame->m_hWnd) frame->OnIdleUpdateCmdUI();
        return true;
    }
    return false;
}

void CWinApp::AddDocTemplate(std::unique_ptr<CSingleDocTemplate> tmpl) { m_template = std::move(tmpl); }

void CWinApp::OnFileNew() {
    if (m_template) m_template->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() {
    FwFileDialogRequest request{true, L"All Files (*.*)|*.*||", L"", L"", OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                                m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr};
    CString path;
    if (!FwFileDialog(request, path)) return;
    // Only a path that really opened enters the recent list.
    if (m_template && m_template->OpenDocumentFile(path.c_str())) AddToRecentFileList(path.c_str());
}

bool CWinApp::ProcessShellCommand(const wchar_t* commandLine) {
    int argc = 0;
    CString file;
    // The test for an empty string matters: CommandLineToArgvW answers one with the path of the
    // running program, which would then be opened as a document.
    if (commandLine && *commandLine) {
        LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
        if (argv) {
            // The first token is taken as the document, so the caller passes the command line
            // without the program name. Further tokens are ignored.
            if (argc > 0) file = argv[0];
            LocalFree(argv);
        }
    }
    if (!m_template) return false;
    return m_template->OpenDocumentFile(file.empty() ? nullptr : file.c_str()) != nullptr;
}

void CWinApp::SetRegistryKey(const wchar_t* key) { m_registryKey = key ? key : L""; }

CString CWinApp::GetProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* def) const {
    if (m_registryKey.empty()) return CString(def);
    CString path = FormatString(L"Software\\%s\\%s\\%s", m_registryKey.c_str(), m_appName.c_str(), section);
    wchar_t value[1024] = {};
    // One character is held back, leaving room for 1023 with the terminator. A longer value makes
    // the call fail and gives the default, not a cut string.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), entry, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return CString(def);
    return CString(value);
}

bool CWinApp::WriteProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* value) const {
    if (m_registryKey.empty()) return false;
    CString path = FormatString(L"Software\\%s\\%s\\%s", m_registryKey.c_str(), m_appName.c_str(), section);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
    LONG rc = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Must run before AddToRecentFileList has any effect, because that method returns at once while
// m_maxRecentFiles is 0. Empty entries are skipped, so a gap in the stored numbers closes up in
// memory.
void CWinApp::LoadStdProfileSettings(UINT maxRecentFiles) {
    m_maxRecentFiles = maxRecentFiles;
    m_recentFiles.clear();
    for (UINT i = 1; i <= maxRecentFiles; ++i) {
        CString f = GetProfileString(L"Recent File List", FormatString(L"File%u", i).c_str());
        if (!f.empty()) m_recentFiles.push_back(f);
    }
}

// Moves the path to the front, ignoring case when it looks for an earlier entry. With a limit of 4
// and the list A, B, C, D, opening C gives C, A, B, D; opening E after that gives E, C, A, B and
// drops D.
void CWinApp::AddToRecentFileList(const wchar_t* path) {
    if (m_maxRecentFiles == 0) return;
    for (auto it = m_recentFiles.begin(); it != m_recentFiles.end(); ++it) {
        if (it->CompareNoCase(path) == 0) {
            m_recentFiles.erase(it);
            break;
        }
    }
    m_recentFiles.insert(m_recentFiles.begin(), CString(path));
    if (m_recentFiles.size() > m_maxRecentFiles) m_recentFiles.resize(m_maxRecentFiles);
    // An insertion shifts the positions, so the whole list is written again. Names count from
    // File1, as LoadStdProfileSettings reads them.
    for (size_t i = 0; i < m_recentFiles.size(); ++i)
        WriteProfileString(L"Recent File List", FormatString(L"File%u", unsigned(i + 1)).c_str(), m_recentFiles[i].c_str());
}

bool CDocument::OnNewDocument() {
    m_pathName.clear();
    m_title = L"Untitled";
    return true;
}

// Records the path and title only and reads nothing from the file; loading contents is up to an
// override. For C:\data\a.txt the last backslash is at 7, so the title is a.txt.
bool CDocument::OnOpenDocument(const wchar_t* path) {
    m_pathName = path;
    CString p(path);
    int slash = p.ReverseFind(L'\\');
    m_title = slash >= 0 ? p.Mid(slash + 1) : p;
    return true;
}

CSingleDocTemplate::CSingleDocTemplate(UINT resourceId, DocFactory doc, FrameFactory frame, ViewFactory view)
    : m_nIDResource(resourceId), m_newDoc(std::move(doc)), m_newFrame(std::move(frame)), m_newView(std::move(view)) {}

CSingleDocTemplate::~CSingleDocTemplate() = default;

// For "Main\nDoc\nFilter" and index 1, the first newline is at 4, so start becomes 5; the next is
// at 8, and Mid(5, 3) gives "Doc". An index past the last part gives an empty string.
CString CSingleDocTemplate::GetDocString(int index) const {
    CString all = FwLoadString(m_nIDResource);
    int start = 0;
    for (int i = 0; i < index; ++i) {
        start = all.Find(L'\n', start);
        if (start < 0) return CString();
        ++start;
    }
    int end = all.Find(L'\n', start);
    return end < 0 ? all.Mid(start) : all.Mid(start, end - start);
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const wchar_t* path) {
    bool created = false;
    // The document outlives a failed open and a closed frame; later calls load into this same
    // object.
    if (!m_document) {
        m_document.reset(m_newDoc());
        if (!m_document) return nullptr;
        m_document->m_pDocTemplate = this;
    }
    if (!m_frame || !m_frame->m_hWnd) {
        CFrameWnd* frame = m_newFrame();
        if (!frame) return nullptr;
        CCreateContext ctx{m_newView, m_document.get()};
        if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &ctx))
            return nullptr;  // the frame has deleted itself
        m_frame = frame;
        created = true;
        if (CWinApp* app = FwGetApp(); app && !app->m_pMainWnd) app->m_pMainWnd = frame;
    }
    // The frame already exists when the document loads, so a failed load must undo it, but only if
    // this call created it. A frame from an earlier call stays open.
    bool ok = path ? m_document->OnOpenDocument(path) : m_document->OnNewDocument();
    if (!ok) {
        if (created) {
            m_frame->DestroyWindow();  // the frame deletes itself
            m_frame = nullptr;
        }
        return nullptr;
    }
    // Comes after the load, so the first update of the views finds the document filled.
    m_frame->InitialUpdateFrame(m_document.get(), true);
    return m_document.get();
}
