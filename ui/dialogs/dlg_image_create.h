// DlgImageCreate: turns a PC folder into a FAT/exFAT image file. The operator gives the source folder,
// the destination folder, the image name, the capacity in MB and the page and sector sizes; Begin
// checks them, measures the folder on the GUI thread, then a worker thread builds
// <destination>\<name>.img with the PC image builder while a one-second timer shows the percent and the
// elapsed time. End stops a running copy at its next piece, waits for the worker and closes.
//
// Image creation is one at a time in the process (ImageCreationLock): Begin is refused while a burn runs
// or another image is being made. The image is mounted under the first free DriverID, and the worker
// unmounts only what it mounted.
//
// Threads: the worker touches no window. It asks the GUI thread, by sent messages, to start and stop the
// timer and to show its outcome; the GUI thread reads the builder's byte count (atomic) in the timer.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "fw_dialog.h"
#include "fw_string.h"
#include "image_create.h"

class CBurnConfig;
class CLang;

class DlgImageCreate : public CDialog {
public:
    // The largest source folder an image takes, whatever its capacity.
    static constexpr uint64_t kMaxSourceBytes = uint64_t(4) << 30;

    // burnActive: true while a burn runs (called on the GUI thread and on the worker; must be thread-safe).
    DlgImageCreate(const CBurnConfig& config, const CLang& lang, std::function<bool()> burnActive,
                   CWnd* parent = nullptr);
    ~DlgImageCreate() override;

    // Counts the files and bytes of a folder tree (entries whose name begins with a dot are left out, as
    // the image builder leaves them out; reparse points are not entered). A file that cannot be opened
    // is skipped; one whose size cannot be read is named in a message box. 1 when the whole tree was
    // walked, 0 otherwise (also for a missing folder).
    static int GetFileInfoInDir(const std::wstring& folder, uint32_t* fileCount, uint64_t* totalBytes);

    // The worker is running (tests wait on it).
    bool WorkerRunning() const { return !m_workerFinished.load(); }
    // Bytes the worker has copied into the image so far.
    uint64_t BytesCopied() const { return m_builder.m_nBytesCopied.load(); }
    // The DriverID letter the last image was mounted under (0 before the first).
    char MountLetter() const { return m_letter.load(); }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    enum WorkerStep : WPARAM { kStartTimer = 1, kStopTimer = 2, kFinished = 3 };
    enum Outcome : LPARAM { kFailed = 0, kMade = 1, kCancelled = 2 };

    void SetLangTexts();
    void SetDefaults();
    void OnBrowseSource();
    void OnBrowseDest();
    void ChoosePath(int control, CString& member);
    void OnPageSizeChange();
    void OnBtnCreate();
    // Reads and checks the fields; false (after telling the operator) when one is empty or refused.
    bool ReadFields();
    void OnTimer();
    void OnWorkerStep(WPARAM step, LPARAM outcome);
    void SetStatus(int textId);

    static DWORD WINAPI WorkerProc(void* self);
    void CreateImageThread();
    // Builds the image; the letter it mounted (0 when it left nothing mounted) goes to *mounted.
    bool BuildImage(const std::wstring& path, char* mounted);

    const CBurnConfig& m_config;
    const CLang& m_lang;
    std::function<bool()> m_burnActive;

    CImageCreate m_builder;
    UINT_PTR m_timerId = 0;
    unsigned m_elapsed = 0;
    uint64_t m_totalBytes = 0;
    std::atomic<bool> m_workerFinished{true};
    std::atomic<char> m_letter{0};
    HANDLE m_worker = nullptr;
    bool m_closing = false;

    // The fields as Begin read them (the worker reads them while it runs; the GUI thread does not change
    // them then).
    CString m_source, m_dest, m_name;
    uint32_t m_capacityMb = 0, m_pageSize = 0, m_sectorSize = 0;
};
