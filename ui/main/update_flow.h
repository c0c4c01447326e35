// The end user's update flow: after the built-in package is imported the main window guides one device
// through Next/Exit with a message line, one button and the list's guide picture.
//
// States (MainWindowState::updateState): -1 nothing imported; 0 waiting; 1 a device is ready, waiting
// for Next; 2 Next pressed, waiting for the device; 3 burning; 4 success; 5 failure. Every transition is
// logged in frm_log.txt as "S<old> -> S<new>". The import, the button and the start action are handled
// here; the burn's ready, gone, success and failure events move the state in the event display.
//
// GUI thread only.
#pragma once

#include "fw_string.h"
#include "log_file.h"
#include "main_window_state.h"

class UpdateFlowWindow {
public:
    virtual ~UpdateFlowWindow() = default;
    virtual CString UpdateText(int index) = 0;              // the update texts in the user's language
    virtual void SetMessageLine(const CString& text) = 0;   // line 1308
    virtual void SetButtonText(const CString& text) = 0;    // button 1310
    virtual void ShowButtonBar(bool show) = 0;
    virtual void ShowConnectPicture() = 0;                  // the view's connect picture, row 0 redrawn
    virtual void CloseWindow() = 0;                         // ends the program
    virtual void StartBurn() = 0;                           // the start action
};

class UpdateFlow {
public:
    // Update text indexes.
    enum Text { kWaiting = 0, kNext = 1, kConnect = 2, kBurning = 3, kSuccess = 4, kExit = 5, kFailure = 6,
                kRetry = 7, kImportFailed = 8 };

    UpdateFlow(UpdateFlowWindow& window, MainWindowState& state, CLogFile& log)
        : m_window(window), m_state(state), m_log(log) {}

    // The import of the built-in package ended.
    void Imported(bool ok);
    // Button 1310.
    void ButtonPressed();
    // The start action: S3.
    void Started();
    // The start action started no channel and posted no switch: nothing will come (S5).
    void NothingStarted();

private:
    void Enter(int state);

    UpdateFlowWindow& m_window;
    MainWindowState& m_state;
    CLogFile& m_log;
};
