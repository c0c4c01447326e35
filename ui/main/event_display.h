// The burn event display: what each WM_BURN_EVENT code does to the channel's row, to frm_log.txt, to
// the counters and to the update flow, and the fail path every failure code takes.
//
// How the main window uses it: CMainFrame owns one CBurnEventDisplay, built with itself as the
// BurnEventHost, its MainWindowState, the run coordinator, the configuration, the catalogue and its
// main log. Its WM_BURN_EVENT handler returns OnBurnStatus(wParam, lParam). Its ResetBurnState (the end
// of a run) calls RunEnded() on the GUI thread, so that the next run may start its image thread.
//
// Everything here runs on the GUI thread, one event at a time in the order they were posted.
#pragma once

#include <windows.h>

#include <atomic>

#include "burn_config.h"
#include "burn_coordinator.h"
#include "channel_rows.h"
#include "lang.h"
#include "log_file.h"
#include "main_window_state.h"

// What a code of the table does: nothing but the "wp" line (Ignored), a status text, a failure, or
// the code's own handling (Special).
enum class BurnEventAction { Ignored, Status, Failure, Special };

struct BurnEventEntry {
    unsigned code;
    const char* logName;  // "IDS_..." as written into frm_log.txt; null for codes without a log line
    int textId;           // catalogue text
    BurnEventAction action;
    bool blue;            // a status that first turns the state colour blue (code 5: on LINUX only)
};

// The entry of a code; codes above 124 and the ignored codes give an Ignored entry.
BurnEventEntry FindBurnEvent(unsigned code);

// The main window's side of the event display.
class BurnEventHost {
public:
    virtual ~BurnEventHost() = default;
    // The channel list (null while there is none).
    virtual ChannelRows* Rows() = 0;
    // Update flow: message line 1308, Next/Exit button 1310 and its bar.
    virtual void SetMessageLine(const wchar_t* text) = 0;
    virtual void SetUpdateButtonText(const wchar_t* text) = 0;
    virtual void ShowButtonBar(bool show) = 0;
    // Status bar check boxes: 1290 (auto burn) is read, 1266 (online image) unchecked.
    virtual bool AutoBurnChecked() = 0;
    virtual void UncheckOnlineImage() = 0;
    virtual void StartAction() = 0;  // CMainFrame::OnTbtnStart
    virtual void UpdateCounters() = 0;
    virtual void RefreshTitle() = 0;
    virtual void SwitchUDisk(char letter) = 0;
    // Starts the online image thread for the channel (the RTOS variant when rtos); false when it could
    // not be started. The thread's handle is not kept.
    virtual bool StartImageThread(unsigned channel, bool rtos) = 0;
    // Posts WM_BURN_EVENT (wParam, code) to the main window again.
    virtual void RepostBurnEvent(WPARAM wParam, unsigned code) = 0;
    virtual void Pause(DWORD ms) { Sleep(ms); }
};

class CBurnEventDisplay {
public:
    CBurnEventDisplay(BurnEventHost& host, MainWindowState& state, BurnCoordinator& run, CBurnConfig& config,
                      const CLang& lang, CLogFile& log);

    // WM_BURN_EVENT: wParam = channel + 100 (for code 118 the drive letter), lParam = the code. Returns 0.
    LRESULT OnBurnStatus(WPARAM wParam, LPARAM lParam);
    // The fail path of a row with its failure text.
    void OnBurnFail(int row, const wchar_t* text);
    // The run ended (ResetBurnState): the next run may start an image thread again.
    void RunEnded() { m_imageThreadStarted = false; }

private:
    void OnReady(WPARAM wParam, int row);
    void OnDeviceGone();
    void OnSucceeded(int row);
    void OnChipEvent(unsigned code, int row);
    void OnImageStart(int row);
    void OnImagesFailed(int row);
    void ShowMacText(int row);
    void ShowSerialText(int row);
    void ShowStatus(int row, int textId, const char* logName);
    void LogTextLine(const CString& text, const char* logName);
    // Logs "S<old> -> S<to>" and sets the update state.
    void EnterState(int to);
    ChannelRows* Rows() { return m_host.Rows(); }
    bool AnyChannelAttached() const;

    BurnEventHost& m_host;
    MainWindowState& m_state;
    BurnCoordinator& m_run;
    CBurnConfig& m_config;
    const CLang& m_lang;
    CLogFile& m_log;
    // One image thread per run, even when a later channel's start re-arms the image state.
    std::atomic<bool> m_imageThreadStarted{false};
};
