// CWinApp, CDocument and CSingleDocTemplate: the application object with its message loop
// and idle pass, and the single-document template that creates document, frame and view.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fw_wnd.h"

class CFrameWnd;
class CView;
class CDocument;
class CSingleDocTemplate;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    ~CWinApp() override;

    virtual bool InitInstance() { return true; }
    virtual int ExitInstance() { return m_exitCode; }
    // The message loop: each message goes through the pre-translate chain; when the queue is
    // empty, OnIdle runs with a rising count until it returns false.
    virtual int Run();
    // Count 0 updates the main frame's bars; returns true while it wants more idle calls.
    virtual bool OnIdle(long count);
    virtual bool PreTranslateMessage(MSG* msg);
    // Takes one message (kept in m_msgCur) and handles it; false when the loop should end.
    bool PumpMessage();

    void AddDocTemplate(std::unique_ptr<CSingleDocTemplate> tmpl);
    CSingleDocTemplate* GetDocTemplate() const { return m_template.get(); }
    // Standard handlers of ID_FILE_NEW and ID_FILE_OPEN (registered by the constructor).
    void OnFileNew();
    void OnFileOpen();
    // The framework's command-line handling: no argument creates a new document, one argument
    // opens it. False when that fails.
    bool ProcessShellCommand(const wchar_t* commandLine);

    // Registry: HKCU\Software\<key>\<application name>.
    void SetRegistryKey(const wchar_t* key);
    void LoadStdProfileSettings(UINT maxRecentFiles = 4);
    void AddToRecentFileList(const wchar_t* path);
    CString GetProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* def = L"") const;
    bool WriteProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* value) const;
    void EnableContainment() {}

    CWnd* m_pMainWnd = nullptr;
    CString m_appName;
    CString m_registryKey;
    HINSTANCE m_hInstance;
    std::vector<CString> m_recentFiles;
    UINT m_maxRecentFiles = 0;
    int m_exitCode = 0;
    MSG m_msgCur{};  // the message PumpMessage took last

private:
    std::unique_ptr<CSingleDocTemplate> m_template;
};

// The one application object (set by its constructor).
CWinApp* FwGetApp();
// Runs the application: InitInstance, then the message loop, then ExitInstance.
int FwRunApp(CWinApp& app);

class CDocument : public CCmdTarget {
public:
    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const wchar_t* path);
    virtual void OnCloseDocument() {}
    void SetTitle(const wchar_t* title) { m_title = title; }
    const CString& GetTitle() const { return m_title; }
    const CString& GetPathName() const { return m_pathName; }
    CSingleDocTemplate* m_pDocTemplate = nullptr;

protected:
    CString m_title;
    CString m_pathName;
};

// What a frame needs to create its view.
struct CCreateContext {
    std::function<CView*()> newView;
    CDocument* document = nullptr;
};

class CSingleDocTemplate {
public:
    using DocFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CFrameWnd*()>;
    using ViewFactory = std::function<CView*()>;

    CSingleDocTemplate(UINT resourceId, DocFactory doc, FrameFactory frame, ViewFactory view);
    ~CSingleDocTemplate();
    // Creates (first time) document, frame and view; a null path makes a new document.
    CDocument* OpenDocumentFile(const wchar_t* path);
    // Part n (0 window title, 1 document name, ...) of the template's "\n"-separated string.
    CString GetDocString(int index) const;
    CDocument* GetDocument() const { return m_document.get(); }
    CFrameWnd* GetFrame() const { return m_frame; }
    // Called by the frame when its window is gone.
    void ForgetFrame(CFrameWnd* frame) {
        if (m_frame == frame) m_frame = nullptr;
    }
    UINT m_nIDResource;

private:
    DocFactory m_newDoc;
    FrameFactory m_newFrame;
    ViewFactory m_newView;
    std::unique_ptr<CDocument> m_document;
    CFrameWnd* m_frame = nullptr;  // deletes itself when its window is destroyed
};
